/*
 * Lays out the byte blocks that carry plug-in messages: the alias request and four-byte reply of
 * message 437 and the fixed 281-byte end-message record, each string stored as a CP1250 length
 * byte followed by its characters. The plug-in engines carry no state of their own beyond the
 * attached backend and the active flag. Each send first passes CheckStarted and then hands the
 * message number and bytes to the backend's PluginRequest or PluginPost.
 */
#include "PellPluginEngines.h"

#include <QtEndian>

#include "Cp1250.h"
#include "PellDBBackend.h"
#include "PellDBConnection.h"

namespace PellPluginMessages {

// The left(255) cut keeps the length within one byte and the copy within the 256-byte block: "ABC"
// gives byte 0 = 3, bytes 1 to 3 the letters, and the rest zero.
QByteArray EncodeTablesInUseRequest(const QString& alias) {
  QByteArray out(TablesInUseRequestSize, '\0');
  QByteArray bytes = Cp1250::encode(alias).left(255);
  out[0] = char(quint8(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), out.begin() + 1);
  return out;
}

QString DecodeTablesInUseRequest(const QByteArray& request) {
  if (request.isEmpty()) return {};
  // The length byte is capped by the bytes present, so a 10-byte block claiming 200 characters
  // decodes only 9.
  int length = std::min<int>(quint8(request[0]), int(request.size()) - 1);
  return Cp1250::decode(request.constData() + 1, length);
}

// The value 1 is written as the bytes 01 00 00 00.
QByteArray EncodeTablesInUseReply(qint32 value) {
  QByteArray out(4, '\0');
  qToLittleEndian<qint32>(value, out.data());
  return out;
}

bool DecodeTablesInUseReply(const QByteArray& reply, qint32* value) {
  if (reply.size() < 4) return false;
  *value = qFromLittleEndian<qint32>(reply.constData());
  return true;
}

}  // namespace PellPluginMessages

// The caller must size Out so that offset + 1 + capacity fits, because only the text is cut, never
// the write position.
static void putShortString(QByteArray& out, int offset, int capacity, const QString& text) {
  QByteArray bytes = Cp1250::encode(text).left(capacity);
  out[offset] = char(quint8(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), out.begin() + offset + 1);
}

// The layout is the name length at 0, the name in 1 to 20, Result in 21 to 24, the alias length at
// 25 and the alias in 26 to 280; 26 + 255 = 281 = Size.
QByteArray TProgramPerformedPluginRequest::Encode() const {
  QByteArray out(Size, '\0');
  putShortString(out, 0, 20, ProgramName.toUpper());
  qToLittleEndian<qint32>(Result, out.data() + 21);
  putShortString(out, 25, 255, Alias);
  return out;
}

TProgramPerformedPluginRequest TProgramPerformedPluginRequest::Decode(const QByteArray& bytes) {
  TProgramPerformedPluginRequest r;
  // A block shorter than Size yields a default record (empty strings, Result 0), never a partly
  // read one.
  if (bytes.size() < Size) return r;
  // The name length is clamped to 20 so that a bad length byte cannot run into Result; the alias
  // needs no clamp, since 26 + 255 ends exactly at Size.
  r.ProgramName = Cp1250::decode(bytes.constData() + 1, std::min<int>(quint8(bytes[0]), 20));
  r.Result = qFromLittleEndian<qint32>(bytes.constData() + 21);
  r.Alias = Cp1250::decode(bytes.constData() + 26, quint8(bytes[25]));
  return r;
}

void TPellBasePluginEngine::CheckStarted() const {
  if (!active_ || !backend_) throw EDatabaseError(-1, QStringLiteral("Zásuvný databázový stroj není aktivní"));
}

bool TPellBasePluginEngine::ProcessRequest(int messageId, const QByteArray& request, QByteArray& reply) {
  CheckStarted();
  return backend_->PluginRequest(messageId, request, reply);
}

void TPellBasePluginEngine::ProcessPost(int messageId, const QByteArray& request) {
  CheckStarted();
  backend_->PluginPost(messageId, request);
}

// Reply is overwritten only when the backend handled the message; on false the caller's buffer is
// left as it was.
bool TPellRemotePluginEngine::SendRequest(int messageId, const QByteArray& request, QByteArray* reply) {
  CheckStarted();
  if (reply) {
    QByteArray answer;
    bool ok = ProcessRequest(messageId, request, answer);
    if (ok) *reply = answer;
    return ok;
  }
  ProcessPost(messageId, request);
  return true;
}
