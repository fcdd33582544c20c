// The database engine interface, database profiles and the database manager.
//
// TPellBaseDBEngine is the one door to a profile: it turns a profile path
// (protocol, server and alias) into a connection, keeps the alias, hands out
// named table and query objects bound to it, creates, restructures and lists
// tables and aliases, and reports every database error through its four events.
// Programs use TDBEngine (PellDBClasses.h), which chooses the backend by the
// connection type; nothing here names a database product.
//
// Profile paths: "PROTOCOL://SERVER\ALIAS"; for DIRECT the part after "://" is
// the profile's folder, whose last name is the alias ("DIRECT:///data/Firma").
// Paths are upper-cased when parsed, except the folder of a DIRECT path, which
// keeps its case and may use "/" (Linux folders are case-sensitive).
//
// A database profile (TPellBaseDBProfil) opens its engine on its path and reads
// its identity from SITESET; TPellDBManager owns one engine and one SQL builder.
// A profile never owns its engine: the owner attaches it by reference (for a
// scope: TEngineAttachment) and detaches it before the engine goes; a profile
// destroyed with its engine attached closes the engine.
// The engine closes and detaches every table and query it initialised when it
// closes or dies. One thread per engine.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "PellBaseClasses.h"
#include "PellDBTables.h"

class TRegistry;
class TPellBasePluginEngine;
class TPellSQLObject;
class TDBEngine;

enum TDBServerType : int {
  stNone = -1,
  stPipe = 0,
  stShared = 1,
  stTcpIp = 2,
  stDirect = 3,
  stLocal = 4,
  stServer = 9,
};

// A protocol descriptor of GetProtocols.
struct TDBProtocol {
  QStringList Servers;  // never filled by this layer
  int Kind = stNone;
  bool Reserved = false;
  QString Caption;
};

// An entry of GetProtocolNames: the name with its server type.
struct TProtocolName {
  QString Name;
  int Type;
};

class TPellBaseDBEngine : public TDBSession {
 public:
  TPellBaseDBEngine();
  ~TPellBaseDBEngine() override;
  TPellBaseDBEngine(const TPellBaseDBEngine&) = delete;
  TPellBaseDBEngine& operator=(const TPellBaseDBEngine&) = delete;

  // Virtual operations, in the order of the engine interface.
  virtual void SetServerType(int type) { ServerType = type; }
  virtual QString GetServerName() { return {}; }
  virtual void SetServerName(const QString& name) = 0;
  virtual QString GetProfilPath() const { return ProfilPath; }
  virtual void SetProfilPath(const QString& path);
  virtual bool GetActive() const { return false; }
  virtual int TranslateErrorCode(int code) const { return code; }
  virtual int ProtocolFromName(const QString& name) const;
  virtual int GetDefaultServerType() const = 0;
  virtual QString GetDefaultServerName() = 0;
  // Allowed server protocols of the registry key, in the order PIPE, TCPIP, SHARED.
  virtual void ReadProtocols(TRegistry& registry, std::vector<int>& protocols) const;
  virtual bool ReadServerIdent(TRegistry& registry, int& type, QString& name) const;
  virtual bool Open() = 0;
  virtual void Close();
  virtual bool ExistsAlias(const QString& alias) = 0;
  virtual bool AddAlias(const QString& alias, const QString& path, bool replace) = 0;
  // An alias this engine alone knows: nothing is written to the alias store.
  virtual bool AddPrivateAlias(const QString& alias, const QString& path) { return AddAlias(alias, path, true); }
  virtual bool DeleteAlias(const QString& alias) = 0;
  virtual QString GetAliasPath(const QString& alias) = 0;
  virtual void PostServerMessage() = 0;
  virtual void InitTable(TPellBaseTable* table, const QString& aliasName, const QString& tableName,
                         const QString& indexName);
  virtual void InitQuery(TPellBaseQuery* query, const QString& aliasName);
  virtual void AttachPluginEngine(TPellBasePluginEngine* pluginEngine) = 0;
  virtual QString GetProtocolName(int type) const = 0;
  virtual QString GetProtocolCaption(int type) const = 0;
  virtual void GetProtocolNames(std::vector<TProtocolName>& list, bool withDirect) const { (void)withDirect, list.clear(); }
  virtual void GetProtocols(std::vector<TDBProtocol>& list, bool withoutDirect) const { (void)withoutDirect, list.clear(); }
  virtual void GetServerNames(QStringList& list) { list.clear(); }
  virtual void GetAliasNames(QStringList& list, bool withHidden) { (void)withHidden, list.clear(); }
  virtual void GetTableNames(const QString& alias, QStringList& list, bool all) = 0;
  virtual QString GetTableFileExt() const = 0;
  virtual QString GetLocalServerName() const = 0;
  virtual QString GetLocalPipePath() const = 0;
  // Creates NewName (empty: the data set's own table) from the data set's data
  // dictionary: its FieldDefs and IndexDefs when filled, else those of its
  // existing table. An existing table of that name is replaced.
  virtual bool CreateTable(TDataSet* dataSet, const QString& newName = {}) = 0;
  // Brings the data set's table to its FieldDefs and IndexDefs, keeping the rows
  // (columns matched by name).
  virtual bool RestructureTable(TDataSet* dataSet) = 0;
  virtual bool TablesNotInUse() { return false; }
  // Whether the alias's database exists and holds the table (nothing is created).
  virtual bool AliasHoldsTable(const QString& alias, const QString& table) { (void)alias, (void)table; return false; }
  // Connected to a database server in another process (the end message goes there).
  virtual bool IsConnectedToServer() const { return false; }

  // Names and paths.
  void SetProfilName(const QString& name);
  void SetAlias(const QString& name);
  QString GetServerCaption();
  void ParseProfilPath(const QString& path, QString& server, int& type, QString& alias) const;
  QString BuildProfilPath(int type, const QString& server, const QString& alias);
  QString GetFullProfilPath(const QString& alias);
  void ApplyProfilPath(const QString& path, TPellBaseDBEngine* modelEngine);

  bool ExistsTable(const QString& tableName);
  // The engine's table object of that name (or TableName), the same object for
  // the same name without case; initialised on every request.
  TPellTable* AddTable(const QString& name, const QString& tableName);
  TPellQuery* AddQuery(const QString& name);
  // Only tests call it: the lookup twin of AddTable.
  TPellTable* GetTable(const QString& name) const;  // null when none
  bool OpenCorrect();
  void ReportError(int code, const QString& message, const QString& operation);
  bool ReadServerSettings(int& type, QString& name) const;
  static int ProtocolPriority(int type);
  static int BestProtocol(const std::vector<int>& protocols);
  // The local server's protocol and name from the registry; false (nothing
  // changed) when they name no usable protocol. Without any server key (a fresh
  // machine) the embedded engine serves LOCAL (DIRECT).
  bool SetLocalServer();
  // What LOCAL is on a machine without server settings: DIRECT, "Pellane@<host>".
  static bool NoServerKey(int& type, QString& name);

  // Transactions on the profile's database (the engine's ProfilName). A durable
  // one is on disk when Commit returns, also on the embedded engine.
  bool StartTransaction(bool durable = false);
  // A transaction that only reads and sees one state of the database (backup).
  bool StartReadTransaction();
  bool Commit();
  bool Rollback();
  bool InTransaction();
  // Until the open transaction ends, the table layer's posts (and the writes of
  // queries that defer theirs) may be sent to a database server in batches,
  // without a round trip each (TDBConnection::BatchWrites). REQUIRES: StartTransaction.
  bool BatchWrites();

  // Holds the profile's table against other writers until the transaction
  // ends (readers go on). REQUIRES: StartTransaction.
  bool LockTableAgainstWriters(const QString& tableName);

  // Table images: one table written out as a standalone file with its columns,
  // indexes and rows, and read back (replacing the table) into the profile.
  // ImageName names the table in the image (empty: its own name).
  bool SaveTableImage(const QString& tableName, const QString& fileName, const QString& imageName = {});
  bool LoadTableImage(const QString& fileName, const QString& tableName);
  // The images of several tables, each into Folder as its name and the
  // table-file extension, as SaveTableImage; on the embedded engine, while this
  // connection has not written in its transaction (so, in a restore, before the
  // first table is replaced), SQLite copies the rows itself into tables made as
  // the profile's own are. Bulk names a table the caller expects to hold most
  // of the profile: there its image may be a copy of the whole database with
  // the other tables dropped, much cheaper than its rows copied one by one.
  // Likes[i] (when given) is an image that may hold TableNames[i] as the
  // profile holds it (the archive's, to be loaded next; TDBConnection::FillImages).
  bool SaveTableImages(const QStringList& tableNames, const QString& folder, const QString& bulk = {},
                       const QList<TTableImageFacts>& likes = {});

  // TDBSession
  void AttachDataSet(TDataSet* dataSet) override;
  void DetachDataSet(TDataSet* dataSet) override;

  TOnErrorEngine OnErrorEngine;
  TOnErrorTable OnErrorTable;
  TOnErrorQuery OnErrorQuery;
  TTextEvent OnError;
  int ServerType = stNone;
  QString ProfilName;
  QString Alias;
  QString ProfilPath;
  int LastErrorCode = 0;
  // The technical reason (the server's or the library's words) of the last error
  // reported by the engine or one of its tables or queries; a caller clears it
  // before the step whose failure it wants to explain.
  QString LastErrorMessage;
  bool Connected = true;
  // A DIRECT path opens its folder through a private alias (AddPrivateAlias): a
  // program that only looks at a profile registers nothing, so no other program
  // finds the folder among the profiles of the machine.
  bool PrivateFolderAliases = false;

 protected:
  // The connection of the profile's database for engine-level work; throws.
  TDBConnection* profileConnection();
  virtual bool readTransaction(TDBConnection* conn);
  void closeDataSets();
  // Closes the tables and queries on the alias (before its connection goes).
  void closeDataSetsOf(const QString& alias);
  // What InitTable and InitQuery both set: the session and the alias (empty:
  // the engine's); a data set's text error event goes to the engine's.
  void initDataSet(TPellDBDataSet* dataSet, const QString& aliasName);
  TTextEvent errorTextEvent();
  void detachDataSets();
  // Folder and alias text of a DIRECT path as written (case kept).
  static bool splitDirectPath(const QString& rest, QString& folder, QString& alias);

  std::unique_ptr<TPellTableList> tables_;
  std::unique_ptr<TPellQueryList> queries_;
  QSet<TDataSet*> dataSets_;
};

// --- Database profiles -------------------------------------------------------------

class TPellBaseDBProfil : public TPellBaseProfil {
 public:
  TPellBaseDBProfil() = default;
  ~TPellBaseDBProfil() override;

  // The engine the profile works through; not owned. Null until one is
  // attached: a profile read from an INI file or from a site list has none.
  TPellBaseDBEngine* DBEngine() const { return engine_; }
  // Attaches the engine; its owner keeps it alive while it is attached (the
  // profile closes it when destroyed).
  void SetDBEngine(TPellBaseDBEngine& engine) { engine_ = &engine; }
  // Works through the engine of another profile (none if that one has none).
  void UseEngineOf(const TPellBaseDBProfil& other) { engine_ = other.engine_; }
  // Forgets the engine without closing it: the engine stays open for its owner
  // or goes before the profile.
  void DetachDBEngine() { engine_ = nullptr; }
  virtual bool GetActive() const { return Active; }
  virtual void DoOpenProfil(TDataSet* dataSet);
  virtual void Close() { Active = false; }
  virtual bool Validate();
  void Assign(const TPellBaseProfil& source) override;

  bool OpenDBEngine();
  bool ReadSiteSet();
  bool OpenProfil();
  bool OpenTable(TPellBaseTable* table) { return table && table->OpenTable(); }
  // What a failed step on this profile is to say: Text, then the engine's reason
  // for the last failure when it reported one.
  QString WithEngineReason(const QString& text) const;
  // Registers Alias (or the last folder name of AliasPath) for AliasPath.
  // Only tests call it.
  bool CreateAlias();

  bool Active = false;
  bool SiteSetRead = false;

 private:
  TPellBaseDBEngine* engine_ = nullptr;
};

// Attaches an engine to a profile for a scope and detaches it (without
// closing it) when the scope ends, also when it is left early.
class TEngineAttachment {
 public:
  TEngineAttachment(TPellBaseDBProfil& profil, TPellBaseDBEngine& engine) : profil_(profil) {
    profil.SetDBEngine(engine);
  }
  ~TEngineAttachment() { profil_.DetachDBEngine(); }
  TEngineAttachment(const TEngineAttachment&) = delete;
  TEngineAttachment& operator=(const TEngineAttachment&) = delete;

 private:
  TPellBaseDBProfil& profil_;
};

class TPellBaseDBProfilList : public TPellBaseProfilList {
 public:
  // A list whose profiles get no engine (sites read from a table).
  TPellBaseDBProfilList() = default;
  // A list whose profiles work through the engine (not owned; it outlives the list).
  explicit TPellBaseDBProfilList(TPellBaseDBEngine& engine) : engine_(&engine) {}
  ~TPellBaseDBProfilList() override;

  TPellBaseDBProfil* GetItem(int index) const { return static_cast<TPellBaseDBProfil*>(TPellBaseProfilList::GetItem(index)); }
  virtual void Clear();
  std::unique_ptr<TPellBaseProfil> DoCreateProfil() const override { return std::make_unique<TPellBaseDBProfil>(); }
  std::unique_ptr<TPellBaseProfil> CreateProfil() const override;
  void RemoveProfil(TPellBaseProfil* profil) override;
  // Every alias of the engine (also "$" ones, never "!System") whose database has SITESET.
  virtual void LoadProfiles();

  TPellBaseDBEngine* DBEngine() const { return engine_; }
  // The aliases the last LoadProfiles could not look into, each as "ALIAS: reason":
  // a profile missing from the list may be one of them.
  QStringList Unreadable;

 private:
  TPellBaseDBEngine* const engine_ = nullptr;
};

// --- The database manager ------------------------------------------------------------

class TPellDBManager : public TPellBaseManager {
 public:
  TPellDBManager();
  ~TPellDBManager() override;

  virtual void SetOnErrorEngine(TOnErrorEngine handler);
  virtual void SetOnErrorTable(TOnErrorTable handler);
  virtual void SetOnErrorQuery(TOnErrorQuery handler);
  virtual void IniDBEngines();
  // The end message to send at the end of a run; none here.
  virtual void DoSendEndMessageToServer(QByteArray& request, int& size, TPellBaseDBEngine*& engine, QString& name);
  void SetOnError(TTextEvent callback) override;
  void IniDBEngine(TPellBaseDBEngine* engine);
  // Sends the end message (435) with the program's result; nothing without a
  // request or a connected database server. Failures go to OnError.
  void SendEndMessageToServer(int result);

  TDBEngine* DBEngine() const { return engine_.get(); }
  TPellSQLObject* SQLObject() const { return sql_.get(); }

  TOnErrorEngine OnErrorEngine;
  TOnErrorTable OnErrorTable;
  TOnErrorQuery OnErrorQuery;

 private:
  std::unique_ptr<TDBEngine> engine_;
  std::unique_ptr<TPellSQLObject> sql_;
};

// True when the folder holds no file matching the mask (sub-folders do not count).
bool DirectoryIsEmpty(const QString& folder, const QString& mask);
