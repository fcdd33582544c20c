// The classes the programs use: TDBEngine, TPellTable, TPellQuery, TPellSQLObject.
//
// TDBEngine is the engine interface (PellDBEngines.h) over the backend that
// serves the connection type: DIRECT (and LOCAL when the registry allows only
// the embedded engine) is the embedded SQLite backend; the server protocols
// PIPE, SHARED and TCPIP are served by the PostgreSQL backend (PellPgEngine.h).
// A server that cannot be reached is reported with code 3. Callers see no
// product types.
//
// Owned by a database manager or by whoever creates it for a task; one thread.
#pragma once

#include <memory>

#include "PellDBBackend.h"
#include "PellDBEngines.h"
#include "PellDBTables.h"
#include "PellSQL.h"

class TDBEngine : public TPellBaseDBEngine {
 public:
  TDBEngine();
  ~TDBEngine() override;

  void SetServerType(int type) override;
  QString GetServerName() override;
  void SetServerName(const QString& name) override;
  bool GetActive() const override;
  // The backends' lost connection and unreachable server become 2 and 3.
  int TranslateErrorCode(int code) const override { return PellDBErrors::TranslateEngineCode(code); }
  int ProtocolFromName(const QString& name) const override;
  int GetDefaultServerType() const override { return stPipe; }
  QString GetDefaultServerName() override { return GetLocalServerName(); }
  void ReadProtocols(TRegistry& registry, std::vector<int>& protocols) const override;
  bool ReadServerIdent(TRegistry& registry, int& type, QString& name) const override;
  bool Open() override;
  void Close() override;
  bool ExistsAlias(const QString& alias) override;
  bool AddAlias(const QString& alias, const QString& path, bool replace) override;
  bool AddPrivateAlias(const QString& alias, const QString& path) override;
  bool DeleteAlias(const QString& alias) override;
  QString GetAliasPath(const QString& alias) override;
  void PostServerMessage() override;
  void AttachPluginEngine(TPellBasePluginEngine* pluginEngine) override;
  QString GetProtocolName(int type) const override;
  QString GetProtocolCaption(int type) const override;
  void GetProtocolNames(std::vector<TProtocolName>& list, bool withDirect) const override;
  void GetProtocols(std::vector<TDBProtocol>& list, bool withoutDirect) const override;
  void GetServerNames(QStringList& list) override;
  void GetAliasNames(QStringList& list, bool withHidden) override;
  void GetTableNames(const QString& alias, QStringList& list, bool all) override;
  // The extension of table images.
  QString GetTableFileExt() const override { return QStringLiteral(".tbl"); }
  QString GetLocalServerName() const override;
  QString GetLocalPipePath() const override;
  bool CreateTable(TDataSet* dataSet, const QString& newName = {}) override;
  bool RestructureTable(TDataSet* dataSet) override;
  // Request 437: true when the answer says no table of the profile is in use.
  bool TablesNotInUse() override;

  TDBConnection* ConnectionFor(const QString& alias) override;

  // The type actually connected: ServerType, or for LOCAL the one chosen from the registry.
  int ConnectionType = stNone;
  void SetConnectionType(int type);
  bool AliasHoldsTable(const QString& alias, const QString& table) override;
  bool IsConnectedToServer() const override;

 private:
  bool createFromDictionary(TPellBaseTable* table, const QString& name, bool keepRows);

  std::unique_ptr<TDBBackend> backend_;
  QString serverName_;
};
