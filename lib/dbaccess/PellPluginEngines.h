// Plug-in messaging with the database server.
//
// The tools talk to the database server's plug-in over the engine's own
// connection: a message number with a block of bytes, as a request waiting
// for a reply or as a post. Three messages exist: 434 (a post without data),
// 435 (the end message, TProgramPerformedPluginRequest) and 437 (are tables of
// a profile in use?). Over the embedded engine posts are not sent and 437 is
// answered by a lock probe of the backend (PellSqliteEngine.h).
//
// A plug-in engine is created, attached to a database engine
// (TDBEngine::AttachPluginEngine), activated, used and freed within one call,
// on the caller's thread. Failures of the transport are thrown as
// EDatabaseError to the sender, which reports them.
#pragma once

#include <QByteArray>
#include <QString>

class TDBBackend;

namespace PellPluginMessages {

constexpr int PostNoData = 434;
constexpr int EndMessage = 435;
constexpr int TablesInUse = 437;
constexpr int TablesInUseRequestSize = 256;

// 256 bytes: the alias as a short string (length byte, then at most 255 CP1250
// characters), the rest zero.
QByteArray EncodeTablesInUseRequest(const QString& alias);
QString DecodeTablesInUseRequest(const QByteArray& request);
QByteArray EncodeTablesInUseReply(qint32 value);
// False for a reply shorter than four bytes; only the first four bytes count.
bool DecodeTablesInUseReply(const QByteArray& reply, qint32* value);

}  // namespace PellPluginMessages

// The end message record: 281 bytes, little-endian.
struct TProgramPerformedPluginRequest {
  static constexpr int Size = 281;
  QString ProgramName;  // upper case, at most 20 characters are sent
  qint32 Result = 0;    // 0 success, 1 failure, 2 cancelled by the user
  QString Alias;        // at most 255 characters are sent

  QByteArray Encode() const;
  static TProgramPerformedPluginRequest Decode(const QByteArray& bytes);
};

class TPellBasePluginEngine {
 public:
  TPellBasePluginEngine() = default;
  virtual ~TPellBasePluginEngine() = default;
  TPellBasePluginEngine(const TPellBasePluginEngine&) = delete;
  TPellBasePluginEngine& operator=(const TPellBasePluginEngine&) = delete;

  // Set by the database engine; null when the engine has no connection.
  void SetBackend(TDBBackend* backend) { backend_ = backend; }
  bool Active() const { return active_; }
  void SetActive(bool value) { active_ = value; }

  // Sends the request and waits for the reply; true when the server answered.
  bool ProcessRequest(int messageId, const QByteArray& request, QByteArray& reply);
  void ProcessPost(int messageId, const QByteArray& request);
  // Throws EDatabaseError unless the engine is active and attached.
  void CheckStarted() const;
  virtual bool bpeIsRemote() const { return false; }

 private:
  TDBBackend* backend_ = nullptr;
  bool active_ = false;
};

class TPellAbstractPluginEngine : public TPellBasePluginEngine {};

class TPellRemotePluginEngine : public TPellAbstractPluginEngine {
 public:
  bool bpeIsRemote() const override { return true; }
  // With Reply: a request whose answer lands in Reply; without: a post (true).
  bool SendRequest(int messageId, const QByteArray& request, QByteArray* reply);
  // A post without data.
  bool SendMessage(int messageId) { return SendRequest(messageId, {}, nullptr); }
};
