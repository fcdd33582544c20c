// Access to profiles of the previous major version (read only).
//
// The old database engine is reached through TffEngine, a narrow interface that
// offers what the upgrade tool needs and nothing more: a client connection by
// protocol kind and server name, the servers a protocol reaches, the aliases of
// a server and their folders, and tables opened by alias and table name, read
// forward with an optional key range on the first key field of their primary
// index. A reader of the old engine's own files can replace the stand-in.
//
// The stand-in (CreateStandInEngine): an old profile is a folder holding one
// SQLite file per table, <TABLE>.ffd, with the table of that name inside; the
// servers and their aliases are listed in an INI file (OldServers.ini in the
// program home unless another file is given):
//   [Servers]          NAME=TCPIP,IPXSPX   (the protocols that reach the server)
//   [Aliases]          ALIAS=folder         (the single-user engine of this machine)
//   [Aliases NAME]     ALIAS=folder         (the aliases of server NAME)
// Names compare without case. The files are opened read-only.
//
// TFlashFilerObject keeps the protocol and server of the old profile being read
// and connects the engine to it; TffTable is one old table through it. The
// upgrade manager owns one of each; everything runs on the caller's thread.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <stdexcept>

enum TffProtocolType : int { ptSingleUser = 0, ptTCPIP = 1, ptIPXSPX = 2, ptNetBIOS = 3, ptRegistry = 4 };

// Splits an old profile path "PROTOCOL://SERVER\ALIAS" (upper-cased first):
// the protocol kind is the result; without "://" it is ptRegistry, and without a
// backslash after the server both server and alias stay empty.
TffProtocolType ParseProfilPath(const QString& path, QString& server, QString& alias);

// An error of the old engine (a table that cannot be opened or read).
class EffError : public std::runtime_error {
 public:
  explicit EffError(const QString& message) : std::runtime_error(message.toStdString()), Message(message) {}
  QString Message;
};

// One old table opened for forward reading. Field names compare without case.
class TffCursor {
 public:
  virtual ~TffCursor() = default;
  virtual bool Eof() const = 0;
  virtual void Next() = 0;  // raises EffError when reading fails
  virtual qint64 RecordCount() const = 0;
  virtual QStringList FieldNames() const = 0;
  virtual int FieldIndex(const QString& name) const = 0;  // -1 when missing
  // NULL as an invalid QVariant; integers qint64, floats double, text QString,
  // binary QByteArray (dates are stored as day numbers, as the new engine keeps them).
  virtual QVariant Value(int index) const = 0;
};

struct TffRange {
  bool Active = false;
  QVariant Low, High;  // on the first key field of the primary index, both ends included
};

class TffEngine {
 public:
  virtual ~TffEngine() = default;
  // False when the protocol does not reach the server.
  virtual bool Connect(TffProtocolType protocol, const QString& server) = 0;
  virtual void Disconnect() = 0;
  virtual QStringList ServerNames(TffProtocolType protocol) const = 0;
  virtual QStringList AliasNames() const = 0;                    // of the connected server
  virtual QString AliasPath(const QString& alias) const = 0;     // empty when unknown
  // Index: empty for the natural order, or the primary index "FF$PRIMARY".
  // Raises EffError when the table cannot be opened.
  virtual std::unique_ptr<TffCursor> OpenTable(const QString& alias, const QString& table, const QString& index,
                                               const TffRange& range) = 0;
};

// The stand-in over SQLite files; catalogue empty: OldServers.ini in the program home.
std::unique_ptr<TffEngine> CreateStandInEngine(const QString& catalogue = QString());
QString DefaultOldServersFile();

extern const QString ffPrimaryIndex;  // "FF$PRIMARY"

class TFlashFilerObject {
 public:
  explicit TFlashFilerObject(std::unique_ptr<TffEngine> engine = nullptr);
  ~TFlashFilerObject();
  TFlashFilerObject(const TFlashFilerObject&) = delete;
  TFlashFilerObject& operator=(const TFlashFilerObject&) = delete;

  void SetProtocol(TffProtocolType protocol);
  void SetServerName(const QString& name);
  void SetConnected(bool value);
  bool Connect();  // false when the engine refuses
  void Disconnect();
  // Parses the path, selects its protocol and server and returns its alias.
  QString OpenProfilPath(const QString& path);
  QString GetAliasPath(const QString& alias) const;

  TffEngine& Engine() const { return *engine_; }
  TffProtocolType Protocol() const { return protocol_; }
  bool Connected = false;
  QString ServerName;

 private:
  std::unique_ptr<TffEngine> engine_;
  TffProtocolType protocol_ = ptSingleUser;
};

// One old table read through a TFlashFilerObject.
class TffTable {
 public:
  explicit TffTable(TFlashFilerObject* owner) : owner_(owner) {}

  // Gives the table its alias, table and index names (empty names are kept).
  void Bind(const QString& tableName, const QString& indexName, const QString& databaseName);
  void SetRange(const QVariant& low, const QVariant& high);
  void CancelRange() { range_ = TffRange(); }
  void Open();  // raises EffError
  void Close() { cursor_.reset(); }
  bool Active() const { return bool(cursor_); }
  bool Eof() const { return !cursor_ || cursor_->Eof(); }
  void Next() { if (cursor_) cursor_->Next(); }
  qint64 RecordCount() const { return cursor_ ? cursor_->RecordCount() : 0; }
  bool HasField(const QString& name) const { return cursor_ && cursor_->FieldIndex(name) >= 0; }
  // NULL for a missing field.
  QVariant FieldByName(const QString& name) const;
  QStringList FieldNames() const { return cursor_ ? cursor_->FieldNames() : QStringList(); }

  QString DatabaseName, TableName, IndexName;

 private:
  TFlashFilerObject* owner_;
  TffRange range_;
  std::unique_ptr<TffCursor> cursor_;
};

// Opens an old table; false when that fails. The error text goes to OnDebug when
// one is given (the programs give it under /DEBUG) and to *Reason.
bool OpenOldTable(TffTable& table, const std::function<void(const QString&)>& onDebug = {}, QString* reason = nullptr);
