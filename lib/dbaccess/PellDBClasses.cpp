/*
 * Implements the engine over one backend object, which SetConnectionType replaces whenever the
 * connection type changes. SetServerType is the entry point: for LOCAL it reads the registry to
 * choose the protocol and server name, and any other type is used as given. Most operations reach
 * the database through the backend inside RunReported, so a thrown database error becomes a report
 * under the operation's name and a failed result. Alias, table and server-name queries return
 * nothing when there is no backend. Both CreateTable and RestructureTable end in
 * createFromDictionary, which scripts the table from its definitions and runs the script in one
 * transaction.
 */
#include "PellDBClasses.h"

#include "PellPluginEngines.h"
#include "PellSQLDialect.h"
#include "PellSysUtils.h"
#include "Registry.h"

TDBEngine::TDBEngine() = default;

// The backend is released last because Close, which runs first, still calls into it.
TDBEngine::~TDBEngine() {
  Close();
  tables_.reset();
  queries_.reset();
  detachDataSets();
  backend_.reset();
}

// Close runs first so that no connection of the old type stays open. When ReadServerSettings fails
// for LOCAL, the connection type becomes stNone, and Open then returns false without a report.
void TDBEngine::SetServerType(int type) {
  Close();
  ServerType = type;
  if (type != stLocal) {
    SetConnectionType(type);
    return;
  }
  int best = stNone;
  QString name;
  if (ReadServerSettings(best, name)) {
    SetConnectionType(best);
    SetServerName(name);
  } else {
    SetConnectionType(stNone);
  }
}

// Every type change builds a new backend. Closing first shuts the old backend down before the
// assignment destroys it. When there is no backend, Open reports the server as unreachable.
void TDBEngine::SetConnectionType(int type) {
  Close();
  ConnectionType = type;
  backend_ = PellDBBackends::Create(type);
}

// Only PIPE and TCPIP keep a configurable name. SHARED has a fixed caption, and DIRECT takes the
// first entry of GetServerNames, or an empty name when that list is empty.
QString TDBEngine::GetServerName() {
  switch (ConnectionType) {
    case stPipe:
    case stTcpIp:
      return serverName_;
    case stShared:
      return QStringLiteral("Local server");
    case stDirect: {
      QStringList names;
      GetServerNames(names);
      return names.isEmpty() ? QString() : names.front();
    }
    default:
      return {};
  }
}

// Types without a server name ignore the call, and SHARED always stores an empty name. A name that
// differs from the current one only in letter case changes nothing. Otherwise an open engine is
// closed, renamed and reopened, so the backend connects to the new server.
void TDBEngine::SetServerName(const QString& name) {
  if (ConnectionType != stPipe && ConnectionType != stShared && ConnectionType != stTcpIp) return;
  QString value = ConnectionType == stShared ? QString() : name;
  if (value.compare(serverName_, Qt::CaseInsensitive) == 0) return;
  bool wasActive = GetActive();
  if (wasActive) Close();
  serverName_ = value;
  if (backend_) backend_->SetServerName(value);
  if (wasActive) Open();
}

bool TDBEngine::GetActive() const { return backend_ && backend_->IsActive(); }

// Inverse of GetProtocolName. The match is case-sensitive, so "pipe" gives stNone.
int TDBEngine::ProtocolFromName(const QString& name) const {
  if (name == "LOCAL") return stLocal;
  if (name == "PIPE") return stPipe;
  if (name == "SHARED") return stShared;
  if (name == "TCPIP") return stTcpIp;
  if (name == "DIRECT") return stDirect;
  if (name == "SERVER") return stServer;
  return stNone;
}

// A protocol counts only when its value exists and reads true. BestProtocol receives them in the
// order PIPE, TCPIP, SHARED.
void TDBEngine::ReadProtocols(TRegistry& registry, std::vector<int>& protocols) const {
  protocols.clear();
  auto allowed = [&](const char* value) {
    return registry.ValueExists(QLatin1String(value)) && registry.ReadBool(QLatin1String(value), false);
  };
  if (allowed("Protocol_Pipe")) protocols.push_back(stPipe);
  if (allowed("Protocol_TCPIP")) protocols.push_back(stTcpIp);
  if (allowed("Protocol_Shared")) protocols.push_back(stShared);
}

// The name is the ident, then "@", then the computer name. For example, ServerIdent "Main" on
// computer "PC1" gives "Main@PC1", and an empty ServerIdent gives "Pellane@PC1". The name is
// filled even when the result is false.
bool TDBEngine::ReadServerIdent(TRegistry& registry, int& type, QString& name) const {
  QString ident = registry.ReadString(QStringLiteral("ServerIdent"));
  if (ident.isEmpty()) ident = QStringLiteral("Pellane");
  name = ident + '@' + PellSysUtils::GetLocalComputerName();
  std::vector<int> protocols;
  ReadProtocols(registry, protocols);
  type = BestProtocol(protocols);
  // A machine without a database server: the embedded engine serves LOCAL.
  if (type == stNone && registry.ValueExists(QStringLiteral("Protocol_Direct")) &&
      registry.ReadBool(QStringLiteral("Protocol_Direct"), false))
    type = stDirect;
  return type != stNone;
}

// Gives false without a report for stNone. A missing backend is reported as unreachable under the
// protocol's name. Otherwise the result is true only when the backend's Open throws no database
// error.
bool TDBEngine::Open() {
  if (ConnectionType == stNone) return false;
  if (!backend_) {
    ReportError(PellDBErrors::ServerNotReachable, QStringLiteral("Pro protokol %1 není k dispozici žádný databázový server").arg(GetProtocolName(ConnectionType)),
                QStringLiteral("OpenEngine"));
    return false;
  }
  return RunReported(*this, QStringLiteral("OpenEngine"), [&] { backend_->Open(); });
}

// The base class's Close runs before the backend's. A failing backend close is reported, not
// thrown.
void TDBEngine::Close() {
  TPellBaseDBEngine::Close();
  if (!backend_) return;
  RunReported(*this, QStringLiteral("Close"), [&] { backend_->Close(); });
}

// Throws instead of reporting, so callers must run it inside RunReported or a try block. An empty
// alias means the profile's ProfilName.
TDBConnection* TDBEngine::ConnectionFor(const QString& alias) {
  if (!backend_) throw EDatabaseError(PellDBErrors::ServerNotReachable, QStringLiteral("Databázový stroj nemá spojení se serverem"));
  if (!backend_->IsActive()) throw EDatabaseError(-1, QStringLiteral("Databázový stroj není otevřen"));
  return backend_->Connection(alias.isEmpty() ? ProfilName : alias);
}

bool TDBEngine::ExistsAlias(const QString& alias) {
  if (!backend_) return false;
  return RunReported(*this, QStringLiteral("ExistsAlias"), [&] { return backend_->ExistsAlias(alias); });
}

// Opens the backend on demand. An existing local alias replaced with the same path succeeds
// without change. With a different path, the alias's datasets are closed before it is deleted and
// re-added. An existing alias without replace gives false. Unlike RunReported, this also catches
// and reports std::exception.
bool TDBEngine::AddAlias(const QString& alias, const QString& path, bool replace) {
  if (path.isEmpty() || !backend_) return false;
  try {
    if (!backend_->IsActive()) backend_->Open();
    bool exists = backend_->ExistsAlias(alias);
    // A server's alias is its database: it is kept, never replaced.
    if (exists && backend_->IsRemote()) return replace;
    if (exists && replace) {
      if (backend_->AliasPath(alias) == path) return true;  // already so
      closeDataSetsOf(alias);
      backend_->DeleteAlias(alias);
      exists = false;
    }
    if (exists) return false;
    backend_->AddAlias(alias, path);
    return true;
  } catch (const EDatabaseError& e) {
    ReportError(e.Code, e.Message, QStringLiteral("AddAlias"));
    return false;
  } catch (const std::exception& e) {
    ReportError(-1, QString::fromUtf8(e.what()), QStringLiteral("AddAlias"));
    return false;
  }
}

// The alias's datasets are closed before the backend repoints it, whether or not the alias
// existed.
bool TDBEngine::AddPrivateAlias(const QString& alias, const QString& path) {
  if (path.isEmpty() || !backend_) return false;
  return RunReported(*this, QStringLiteral("AddAlias"), [&] {
    closeDataSetsOf(alias);
    backend_->AddPrivateAlias(alias, path);
    return true;
  });
}

// The result is whether the alias is absent afterwards, so deleting a missing alias gives true.
bool TDBEngine::DeleteAlias(const QString& alias) {
  if (!backend_) return false;
  return RunReported(*this, QStringLiteral("DeleteAlias"), [&] {
    if (backend_->ExistsAlias(alias)) {
      closeDataSetsOf(alias);
      backend_->DeleteAlias(alias);
    }
    return !backend_->ExistsAlias(alias);
  });
}

QString TDBEngine::GetAliasPath(const QString& alias) {
  if (!backend_) return {};
  return RunReported(*this, QStringLiteral("GetAliasPath"), [&] { return backend_->AliasPath(alias); });
}

bool TDBEngine::AliasHoldsTable(const QString& alias, const QString& table) {
  if (!backend_) return false;
  return RunReported(*this, QStringLiteral("GetTableNames"), [&] { return backend_->AliasHasTable(alias, table); });
}

// All four must hold: a backend exists, it is remote, it is open, and the base class's Connected
// flag is set.
bool TDBEngine::IsConnectedToServer() const { return backend_ && backend_->IsRemote() && backend_->IsActive() && Connected; }

// The plugin is a local object bound to this backend. It is deactivated after the send even when
// the send failed, because RunReported catches the database error.
void TDBEngine::PostServerMessage() {
  TPellRemotePluginEngine plugin;
  AttachPluginEngine(&plugin);
  RunReported(*this, QStringLiteral("PostServerMessage"), [&] {
    plugin.SetActive(true);
    plugin.SendMessage(PellPluginMessages::PostNoData);
  });
  plugin.SetActive(false);
}

// The plugin receives the raw backend pointer, which changes with the next SetConnectionType. The
// alias sent is ProfilName, or Alias when ProfilName is empty.
void TDBEngine::AttachPluginEngine(TPellBasePluginEngine* pluginEngine) {
  if (!pluginEngine) return;
  pluginEngine->SetBackend(backend_.get());
  if (backend_) backend_->SetPluginAlias(ProfilName.isEmpty() ? Alias : ProfilName);
}

// Gives false when the engine is not open. The request names Alias, falling back to ProfilName,
// which is the reverse of AttachPluginEngine's precedence. A failed send, an undecodable reply or
// a nonzero value all leave the result false.
bool TDBEngine::TablesNotInUse() {
  if (!backend_ || !backend_->IsActive()) return false;
  TPellRemotePluginEngine plugin;
  AttachPluginEngine(&plugin);
  bool notInUse = false;
  RunReported(*this, QStringLiteral("TablesNotInUse"), [&] {
    plugin.SetActive(true);
    QByteArray reply;
    QString alias = Alias.isEmpty() ? ProfilName : Alias;
    if (plugin.SendRequest(PellPluginMessages::TablesInUse, PellPluginMessages::EncodeTablesInUseRequest(alias), &reply)) {
      qint32 value = 1;
      // A reply shorter than four bytes counts as "in use".
      notInUse = PellPluginMessages::DecodeTablesInUseReply(reply, &value) && value == 0;
    }
  });
  plugin.SetActive(false);
  return notInUse;
}

QString TDBEngine::GetProtocolName(int type) const {
  switch (type) {
    case stPipe: return QStringLiteral("PIPE");
    case stShared: return QStringLiteral("SHARED");
    case stTcpIp: return QStringLiteral("TCPIP");
    case stDirect: return QStringLiteral("DIRECT");
    case stLocal: return QStringLiteral("LOCAL");
    case stServer: return QStringLiteral("SERVER");
    default: return {};
  }
}

// Display captions for the same types as GetProtocolName; an unknown type gives an empty caption.
QString TDBEngine::GetProtocolCaption(int type) const {
  switch (type) {
    case stPipe: return QStringLiteral("Pipe line");
    case stShared: return QStringLiteral("Shared memory");
    case stTcpIp: return QStringLiteral("TCP/IP");
    case stDirect: return QStringLiteral("DIRECT");
    case stLocal: return QStringLiteral("Lokální server");
    case stServer: return QStringLiteral("SERVER");
    default: return {};
  }
}

// Lists LOCAL, TCP/IP and PIPE in that order, and DIRECT only when withDirect is set; SHARED is
// never offered.
void TDBEngine::GetProtocolNames(std::vector<TProtocolName>& list, bool withDirect) const {
  list.clear();
  list.push_back({QStringLiteral("Local"), stLocal});
  list.push_back({QStringLiteral("TCP/IP"), stTcpIp});
  list.push_back({QStringLiteral("Pipe"), stPipe});
  if (withDirect) list.push_back({QStringLiteral("Direct"), stDirect});
}

// Offers the same choices as GetProtocolNames, but the flag is inverted: withoutDirect false adds
// DIRECT.
void TDBEngine::GetProtocols(std::vector<TDBProtocol>& list, bool withoutDirect) const {
  list.clear();
  auto add = [&](const char* caption, int kind) {
    TDBProtocol p;
    p.Caption = QLatin1String(caption);
    p.Kind = kind;
    list.push_back(p);
  };
  add("Local", stLocal);
  add("TCP/IP", stTcpIp);
  add("Pipe", stPipe);
  if (!withoutDirect) add("Direct", stDirect);
}

// A LOCAL server type lists only its caption, and SHARED lists only its fixed name; neither asks
// the backend.
void TDBEngine::GetServerNames(QStringList& list) {
  list.clear();
  if (ServerType == stLocal) {
    list << GetServerCaption();
    return;
  }
  if (ConnectionType == stShared) {
    list << GetServerName();
    return;
  }
  if (!backend_) return;
  RunReported(*this, QStringLiteral("GetServerNames"), [&] { list << backend_->ServerNames(); });
}

// Skips the "!System" alias in any letter case. Unless withHidden is set, it also skips aliases
// that the profile class calls hidden.
void TDBEngine::GetAliasNames(QStringList& list, bool withHidden) {
  list.clear();
  if (!GetActive()) return;
  RunReported(*this, QStringLiteral("GetAliasNames"), [&] {
    for (const QString& alias : backend_->AliasNames()) {
      if (alias.compare(QLatin1String("!System"), Qt::CaseInsensitive) == 0) continue;
      if (!withHidden && TPellBaseProfil::IsHiddenAlias(alias)) continue;
      list << alias;
    }
  });
}

// The alias is passed to the backend as given, with no ProfilName fallback. Names starting with
// "$" or "#" are left out unless all is set, and every name is returned upper-cased.
void TDBEngine::GetTableNames(const QString& alias, QStringList& list, bool all) {
  list.clear();
  if (!GetActive()) return;
  RunReported(*this, QStringLiteral("GetTableNames"), [&] {
    for (const QString& name : backend_->Connection(alias)->TableNames()) {
      if (!all && (name.startsWith('$') || name.startsWith('#'))) continue;
      list << name.toUpper();
    }
  });
}

QString TDBEngine::GetLocalServerName() const {
  return QStringLiteral("Pellane@") + PellSysUtils::GetLocalComputerName();
}

QString TDBEngine::GetLocalPipePath() const { return QStringLiteral("PIPE://") + GetLocalServerName() + '\\'; }

// Everything runs under one transaction guard, so any statement that throws rolls the whole change
// back. With keepRows and an existing table, the new definition is built as name$RESTRUCTURE. The
// columns shared with the old table are copied, the old table is dropped and the copy is renamed.
// Indexes are scripted under the final name and created last.
bool TDBEngine::createFromDictionary(TPellBaseTable* table, const QString& name, bool keepRows) {
  TDBConnection* conn = ConnectionFor(table->GetProfilName());
  const TPellSQLDialect& dialect = conn->Dialect();
  TPellSQLObject sql;
  // Messages from building the scripts become thrown database errors, so they abort the
  // transaction.
  sql.OnMessage = [](const QString& text) { throw EDatabaseError(-1, text); };
  TTableDescriptor old;
  // CreateTable passes keepRows false, which skips Describe and always writes straight under the
  // name.
  bool exists = keepRows && conn->Describe(name, old);
  QString target = exists ? name + QStringLiteral("$RESTRUCTURE") : name;
  QStringList tableLines, indexLines;
  sql.CreateTableScript(tableLines, table, target);
  sql.CreateIndexesScript(indexLines, table, name);
  TTransactionGuard transaction(*conn);
  conn->Execute(dialect.Translate(tableLines.join('\n')).Text);
  if (exists) {
    QStringList common;
    // Example: old columns A, B, C and new columns A, C, D copy only A and C.
    for (const TFieldDef& def : table->FieldDefs)
      if (old.Fields.IndexOf(def.Name) >= 0) common << dialect.QuoteIdentifier(def.Name);
    if (!common.isEmpty())
      conn->Execute(QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3")
                        .arg(dialect.QuoteIdentifier(target), common.join(", "), dialect.QuoteIdentifier(old.Name)));
    // old.Name is the stored name that Describe found, in its own letter case.
    conn->Execute(QStringLiteral("DROP TABLE %1").arg(dialect.QuoteIdentifier(old.Name)));
    conn->Execute(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(dialect.QuoteIdentifier(target), dialect.QuoteIdentifier(name)));
  }
  if (!indexLines.isEmpty()) conn->Execute(dialect.Translate(indexLines.join('\n')).Text);
  transaction.Commit();
  return true;
}

// Only TPellBaseTable datasets are handled. A table without field definitions is opened first to
// load them, and a failed open gives false. At the end the table's open or closed state is
// restored.
bool TDBEngine::CreateTable(TDataSet* dataSet, const QString& newName) {
  auto* table = dynamic_cast<TPellBaseTable*>(dataSet);
  if (!table) return false;
  bool wasActive = table->Active();
  if (table->FieldDefs.empty() && !wasActive && !table->OpenTable()) return false;
  QString name = newName.isEmpty() ? table->GetTableName() : newName;
  // The object's own table is replaced: close it meanwhile.
  if (name.compare(table->GetTableName(), Qt::CaseInsensitive) == 0) table->Close();
  const bool ok = RunReported(*this, QStringLiteral("CreateTable"), [&] { return createFromDictionary(table, name, false); });
  if (wasActive && !table->Active()) table->OpenTable();
  if (!wasActive && table->Active()) table->Close();
  return ok;
}

bool TDBEngine::RestructureTable(TDataSet* dataSet) {
  auto* table = dynamic_cast<TPellBaseTable*>(dataSet);
  if (!table) return false;
  bool wasActive = table->Active();
  // The definitions are kept across Close, so the edited ones, not whatever Close leaves, are
  // scripted.
  TFieldDefs fields = table->FieldDefs;
  TIndexDefs indexes = table->IndexDefs;
  table->Close();
  table->FieldDefs = fields;
  table->IndexDefs = indexes;
  const bool ok =
      RunReported(*this, QStringLiteral("RestructureTable"), [&] { return createFromDictionary(table, table->GetTableName(), true); });
  if (wasActive) table->OpenTable();
  return ok;
}
