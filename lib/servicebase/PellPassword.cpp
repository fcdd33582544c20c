/*
 * Scrambles stored passwords with a 256-byte table: the registry value "ImapTable" when it has
 * exactly 256 bytes, else a permutation built once in code. EncodePassword writes a random start
 * index, each CP1250 byte XOR the table entry at a running index, the next entry as end marker,
 * and random filler. pwdDecode walks the same index and stops at the first pair equal to the table
 * entry. Decoding errors are thrown internally with a code and caught in pwdDecode, so none leaves
 * it.
 */
#include "PellPassword.h"

#include <QRandomGenerator>

#include "Cp1250.h"
#include "PellCotx.h"
#include "PellDebug.h"
#include "PellTessaryConstants.h"
#include "Registry.h"

namespace PellPassword {

namespace {

// The built-in table: a fixed permutation of the 256 byte values.
QByteArray builtInTable() {
  QByteArray table(256, '\0');
  for (int i = 0; i < 256; ++i) table[i] = char(i);
  quint32 state = 0x48E2A5C1u;
  // A Fisher–Yates shuffle driven by an xorshift generator with a fixed seed, so every process
  // builds the same permutation.
  for (int i = 255; i > 0; --i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    std::swap(table[i], table[int(state % quint32(i + 1))]);
  }
  return table;
}

[[noreturn]] void fail(int code) {
  throw EDbg::CreateParams(QString(), {QStringLiteral("ErrorCode")}, {code}, QStringLiteral("pwdDecode"));
}

}  // namespace

QByteArray PasswordTable() {
  // The registry is read on every call, so a changed value takes effect without a restart; only
  // the built-in fallback is cached.
  TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
  if (reg.OpenKeyReadOnly(PellTessaryConstants::RegistryServer + QStringLiteral("Keys"))) {
    const QByteArray table = reg.ReadBinary(QStringLiteral("ImapTable"));
    if (table.size() == 256) return table;
  }
  static const QByteArray table = builtInTable();
  return table;
}

bool pwdDecode(const QString& stored, QString& clear) {
  clear.clear();
  try {
    const QByteArray table = PasswordTable();
    if (stored.size() < 7) fail(0);
    int index = PellCotx::HexByte(stored, 0);
    if (index < 0) fail(1);
    QByteArray bytes;
    // Worked example: an empty password with three filler digits is 2+2+3 = 7 characters, so pairs
    // = (7-2)/2-1 = 1 and pair 0 is the end marker; longer filler only adds pairs after the
    // marker, which the loop returns before reaching.
    const qsizetype pairs = (stored.size() - 2) / 2 - 1;
    for (qsizetype p = 0; p < pairs; ++p) {
      const int value = PellCotx::HexByte(stored, 2 + 2 * p);
      if (value < 0) fail(2);
      const int entry = quint8(table[index]);
      // A byte equal to its table entry would decode to zero, which the encoder never writes, so
      // the first such pair is the end.
      if (value == entry) {
        clear = Cp1250::decode(bytes);
        return true;
      }
      bytes += char(value ^ entry);
      index = (index + 1) % 256;
    }
    fail(3);
  } catch (const EDbg& e) {
    PellDebug::LogException(e, {}, QStringLiteral("pwdDecode"));
    clear.clear();
    return false;
  }
}

QString DecodePassword(const QString& stored) {
  QString clear;
  pwdDecode(stored, clear);
  return clear;
}

QString EncodePassword(const QString& clear) {
  const QByteArray table = PasswordTable();
  QRandomGenerator* random = QRandomGenerator::system();
  int index = int(random->bounded(256));
  // Always two digits, because pwdDecode reads the start index from the first two characters.
  QString out = QStringLiteral("%1").arg(index, 2, 16, QLatin1Char('0'));
  for (char c : Cp1250::encode(clear)) {
    if (c == 0) break;  // a zero byte would read as the end marker
    out += QStringLiteral("%1").arg(quint8(c) ^ quint8(table[index]), 2, 16, QLatin1Char('0'));
    index = (index + 1) % 256;
  }
  out += QStringLiteral("%1").arg(quint8(table[index]), 2, 16, QLatin1Char('0'));
  // bounded(4) yields 0..3, so three to six filler digits follow the marker.
  const int filler = 3 + int(random->bounded(4));
  for (int i = 0; i < filler; ++i) out += QString::number(random->bounded(16), 16);
  return out.toUpper();
}

}  // namespace PellPassword
