/*
 * Implements an engine that owns named tables and queries, tracks every other data set attached to
 * it, and connects their error hooks to its own events. It turns profile paths into a server type,
 * server name and alias, and runs transactions and table-image copies, with failures reported
 * under an operation label. Profiles open their engine and read the SITESET table to learn their
 * number, name and version, and the profile list makes one profile per alias that holds that
 * table. The manager owns one engine and forwards its error events to whatever hooks the manager
 * holds when each error happens.
 */
#include "PellDBEngines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QScopeGuard>
#include <QThread>

#include "FileSystem.h"
#include "PellDBBackend.h"
#include "PellDBClasses.h"
#include "PellEngineConstants.h"
#include "PellPluginEngines.h"
#include "PellSQL.h"
#include "PellSQLDialect.h"
#include "PellSysUtils.h"
#include "ProcessControl.h"
#include "Registry.h"

namespace {

const QString kServerKey = QStringLiteral("\\SOFTWARE\\PELLANE\\Server\\");

}  // namespace

// --- Engine interface: names, paths, objects ---------------------------------------

TPellBaseDBEngine::TPellBaseDBEngine()
    : tables_(std::make_unique<TPellTableList>()), queries_(std::make_unique<TPellQueryList>()) {}

// The named tables and queries are destroyed first, and their destructors detach them from this
// engine. The data sets still attached are then detached, so none keeps a session pointer or hooks
// that capture this engine.
TPellBaseDBEngine::~TPellBaseDBEngine() {
  // The named objects die with the engine; the others only lose it.
  tables_.reset();
  queries_.reset();
  detachDataSets();
}

// Parses with no model engine, so parts missing from the path fall back to this engine's defaults.
// ApplyProfilPath then replaces ProfilPath with the rebuilt form.
void TPellBaseDBEngine::SetProfilPath(const QString& path) {
  ProfilPath = path;
  ApplyProfilPath(path, nullptr);
}

// The base version recognises no protocol: every prefix gives stNone, so ApplyProfilPath falls
// back to the default server type.
int TPellBaseDBEngine::ProtocolFromName(const QString& name) const {
  (void)name;
  return stNone;
}

void TPellBaseDBEngine::ReadProtocols(TRegistry& registry, std::vector<int>& protocols) const {
  (void)registry;
  protocols.clear();
}

// The base version reads nothing and returns false, so ReadServerSettings and SetLocalServer fail
// whenever the server key exists.
bool TPellBaseDBEngine::ReadServerIdent(TRegistry& registry, int& type, QString& name) const {
  (void)registry, (void)type, (void)name;
  return false;
}

// Named tables and queries are closed through their lists, then every other attached data set.
void TPellBaseDBEngine::Close() {
  if (tables_) tables_->CloseAll();
  if (queries_) queries_->CloseAll();
  closeDataSets();
}

void TPellBaseDBEngine::AttachDataSet(TDataSet* dataSet) { dataSets_.insert(dataSet); }
void TPellBaseDBEngine::DetachDataSet(TDataSet* dataSet) { dataSets_.remove(dataSet); }

void TPellBaseDBEngine::closeDataSets() {
  // A copy is iterated, so the loop is unaffected if closing a data set changes dataSets_.
  const QSet<TDataSet*> sets = dataSets_;
  for (TDataSet* ds : sets) ds->Close();
}

// A data set with no profile name, or one that is not a TPellDBDataSet, counts as belonging to the
// engine's ProfilName. The match ignores case, so alias "Sales" closes a set named "SALES".
void TPellBaseDBEngine::closeDataSetsOf(const QString& alias) {
  const QSet<TDataSet*> sets = dataSets_;
  for (TDataSet* ds : sets) {
    QString name;
    if (auto* set = dynamic_cast<TPellDBDataSet*>(ds)) name = set->GetProfilName();
    if (name.isEmpty()) name = ProfilName;
    if (name.compare(alias, Qt::CaseInsensitive) == 0) ds->Close();
  }
}

void TPellBaseDBEngine::detachDataSets() {
  const QSet<TDataSet*> sets = dataSets_;
  for (TDataSet* ds : sets) {
    auto* set = dynamic_cast<TPellDBDataSet*>(ds);
    if (!set) continue;
    // SetSession(nullptr) closes the set and removes it from dataSets_ through DetachDataSet. The
    // hooks are cleared because the lambdas InitTable and InitQuery put there capture this engine.
    set->SetSession(nullptr);
    set->OnError = nullptr;
    if (auto* table = dynamic_cast<TPellBaseTable*>(set)) table->OnErrorTable = nullptr;
    if (auto* query = dynamic_cast<TPellBaseQuery*>(set)) query->OnErrorQuery = nullptr;
  }
  // This also drops the entries that are not TPellDBDataSet and were skipped above.
  dataSets_.clear();
}

// Session and alias are bound first, then the table and index names; empty names keep the table's
// current ones. Code 2 (a lost connection after TranslateErrorCode) goes to ReportError; other
// codes go to the engine's OnErrorTable.
void TPellBaseDBEngine::InitTable(TPellBaseTable* table, const QString& aliasName, const QString& tableName,
                                  const QString& indexName) {
  if (!table) return;
  initDataSet(table, aliasName);
  if (!tableName.isEmpty() && tableName != table->GetTableName()) table->SetTableName(tableName);
  if (!indexName.isEmpty()) table->SetIndexName(indexName);
  table->OnErrorTable = [this](int code, const QString& userText, const QString& message, const QString& profil,
                               const QString& tableName2, const QString& operation) {
    LastErrorMessage = message;
    // ReportError with code 2 marks the engine disconnected and raises the engine-level events
    // instead of the table event.
    if (code == 2)
      ReportError(2, message, QString());
    else if (OnErrorTable)
      OnErrorTable(code, userText, message, profil, tableName2, operation);
  };
  table->OnError = errorTextEvent();
}

// Wired the same way as InitTable, but through OnErrorQuery, which also carries the query's SQL
// text.
void TPellBaseDBEngine::InitQuery(TPellBaseQuery* query, const QString& aliasName) {
  if (!query) return;
  initDataSet(query, aliasName);
  query->OnErrorQuery = [this](int code, const QString& userText, const QString& message, const QString& sql,
                               const QString& profil, const QString& operation) {
    LastErrorMessage = message;
    if (code == 2)
      ReportError(2, message, QString());
    else if (OnErrorQuery)
      OnErrorQuery(code, userText, message, sql, profil, operation);
  };
  query->OnError = errorTextEvent();
}

// The session is set before the alias, so moving to another engine closes the set first. An empty
// alias falls back to the engine's Alias.
void TPellBaseDBEngine::initDataSet(TPellDBDataSet* dataSet, const QString& aliasName) {
  dataSet->SetSession(this);
  dataSet->SetProfilName(aliasName.isEmpty() ? Alias : aliasName);
}

// The lambda reads OnError at call time, so a handler set on the engine later still receives the
// data sets' messages.
TTextEvent TPellBaseDBEngine::errorTextEvent() {
  return [this](const QString& text) {
    if (OnError) OnError(text);
  };
}

void TPellBaseDBEngine::SetProfilName(const QString& name) {
  ProfilName = name;
  tables_->SetProfilName(name);
  queries_->SetProfilName(name);
}

// Both SetAlias and SetProfilName push their name to the named tables and queries, so whichever
// was called last decides their profile name.
void TPellBaseDBEngine::SetAlias(const QString& name) {
  Alias = name;
  tables_->SetProfilName(name);
  queries_->SetProfilName(name);
}

// A local server shows a fixed caption instead of its name, and GetFullProfilPath uses this
// caption as the server part.
QString TPellBaseDBEngine::GetServerCaption() {
  return ServerType == stLocal ? QStringLiteral("Local server") : GetServerName();
}

// Splits at the last slash or backslash: "/data/db/SHOP" gives folder "/data/db" and alias "SHOP",
// while "/SHOP" gives folder "/" rather than empty. With no separator it returns false and leaves
// the outputs untouched.
bool TPellBaseDBEngine::splitDirectPath(const QString& rest, QString& folder, QString& alias) {
  qsizetype at = std::max(rest.lastIndexOf('\\'), rest.lastIndexOf('/'));
  if (at < 0) return false;
  folder = rest.left(at);
  if (folder.isEmpty() && rest.startsWith('/')) folder = QStringLiteral("/");
  alias = rest.mid(at + 1);
  return true;
}

// Without "://", "srv\shop" gives server "SRV", alias "SHOP" and type stNone, and a path with no
// backslash leaves all three empty. With a protocol, stDirect keeps the folder's case, stServer
// takes the whole upper-cased rest as alias, and other types split "server\alias".
void TPellBaseDBEngine::ParseProfilPath(const QString& path, QString& server, int& type, QString& alias) const {
  type = stNone;
  server.clear();
  alias.clear();
  qsizetype sep = path.indexOf(QStringLiteral("://"));
  if (sep < 0) {
    QString upper = path.toUpper();
    qsizetype at = upper.indexOf('\\');
    if (at < 0) return;
    server = upper.left(at);
    alias = upper.mid(at + 1);
    return;
  }
  type = ProtocolFromName(path.left(sep).toUpper());
  QString rest = path.mid(sep + 3);
  if (type == stDirect) {
    // The folder keeps its case: Linux folders are case-sensitive.
    QString folder, name;
    if (!splitDirectPath(rest, folder, name)) return;
    server = folder;
    alias = name.toUpper();
    return;
  }
  rest = rest.toUpper();
  if (type == stServer) {
    alias = rest;
    return;
  }
  qsizetype at = rest.indexOf('\\');
  if (at < 0) return;
  server = rest.left(at);
  alias = rest.mid(at + 1);
}

// The reverse of ParseProfilPath: stDirect writes the alias's folder path, stServer only the
// alias, and other types "server\alias", or just the alias when the server is empty. An empty
// protocol name leaves out "://".
QString TPellBaseDBEngine::BuildProfilPath(int type, const QString& server, const QString& alias) {
  QString path;
  QString protocol = GetProtocolName(type);
  if (!protocol.isEmpty()) path = protocol + QStringLiteral("://");
  if (type == stDirect) return path + GetAliasPath(alias);
  if (type == stServer) return path + alias;
  if (!server.isEmpty()) path += server + '\\';
  return path + alias;
}

// Uses the engine's current type and caption, so a local engine's path carries the fixed local
// caption as its server.
QString TPellBaseDBEngine::GetFullProfilPath(const QString& alias) {
  return BuildProfilPath(ServerType, GetServerCaption(), alias);
}

// Parts missing from the path come from the model engine when one is given, otherwise from this
// engine's defaults. The server type is changed only when it differs.
void TPellBaseDBEngine::ApplyProfilPath(const QString& path, TPellBaseDBEngine* modelEngine) {
  QString server, alias;
  int type = stNone;
  ParseProfilPath(path, server, type, alias);
  if (type == stNone) type = modelEngine ? modelEngine->ServerType : GetDefaultServerType();
  if (server.isEmpty()) server = modelEngine ? modelEngine->GetServerName() : GetDefaultServerName();
  if (type != ServerType) SetServerType(type);
  if (type == stDirect) {
    QString folder = server, name = alias;
    // For stDirect, folder and name are read again from the path as written, so both keep their
    // case. ParseProfilPath upper-cased the name, and that upper-cased alias still names the
    // registered alias.
    qsizetype sep = path.indexOf(QStringLiteral("://"));
    if (sep >= 0) {
      QString written;
      if (splitDirectPath(path.mid(sep + 3), folder, written)) name = written;
    }
    // The separator follows the folder: a folder containing a slash, or no backslash at all, gets
    // "/". So "/data" with "SHOP" gives "/data/SHOP", and "C:\db" gives "C:\db\SHOP".
    QString sepChar = folder.contains('/') || !folder.contains('\\') ? QStringLiteral("/") : QStringLiteral("\\");
    QString full = folder.endsWith('/') || folder.endsWith('\\') ? folder + name : folder + sepChar + name;
    if (PrivateFolderAliases)
      AddPrivateAlias(alias, full);
    else
      AddAlias(alias, full, true);
    SetAlias(alias);
    SetProfilName(alias);
  } else if (type == stLocal) {
    SetAlias(alias);
    SetProfilName(alias);
  } else if (type == stServer) {
    SetAlias(alias);
  } else {
    SetServerName(server);
    SetAlias(alias);
    SetProfilName(alias);
  }
  // ProfilPath is rebuilt from the engine's state, so the stored path is the canonical form rather
  // than the text as written.
  ProfilPath = GetFullProfilPath(ProfilName);
}

// A file extension is dropped first, so "ORDERS.DB" is looked up as "ORDERS"; a dot at position 0
// is kept. The result is false when the engine's alias is unknown.
bool TPellBaseDBEngine::ExistsTable(const QString& tableName) {
  QString name = tableName;
  qsizetype dot = name.lastIndexOf('.');
  if (dot > 0) name = name.left(dot);
  if (!ExistsAlias(Alias)) return false;
  QStringList list;
  GetTableNames(Alias, list, false);
  return list.contains(name, Qt::CaseInsensitive);
}

// The new table is bound to ProfilName; InitTable replaces an empty name with Alias.
TPellTable* TPellBaseDBEngine::AddTable(const QString& name, const QString& tableName) {
  TPellTable* table = tables_->AddTable(name, tableName);
  InitTable(table, ProfilName, tableName, QString());
  return table;
}

TPellQuery* TPellBaseDBEngine::AddQuery(const QString& name) {
  TPellQuery* query = queries_->AddQuery(name);
  InitQuery(query, ProfilName);
  return query;
}

TPellTable* TPellBaseDBEngine::GetTable(const QString& name) const { return tables_->FindTable(name); }

// The code is translated first, so a lost connection becomes 2 and marks the engine disconnected.
// The text message still shows the untranslated code.
void TPellBaseDBEngine::ReportError(int code, const QString& message, const QString& operation) {
  LastErrorCode = TranslateErrorCode(code);
  LastErrorMessage = message;
  if (LastErrorCode == 2) Connected = false;
  QString userText = PellEngineConstants::EngineOperationMessage(operation);
  if (OnErrorEngine) OnErrorEngine(LastErrorCode, userText, operation, ProfilPath, message);
  QString text = QStringLiteral("Engine %1, Operation %2, ErrCode %3:\r%4")
                     .arg(ProfilPath, PellEngineConstants::OperationToText(operation))
                     .arg(code)
                     .arg(message);
  if (OnError) OnError(text);
}

// The first Open runs with both error hooks removed, and the scope guard puts them back even if
// Open throws. Only error code 3 on a local path or local engine leads to starting the server
// program and retrying Open up to six times, one second apart; the retries report errors normally.
bool TPellBaseDBEngine::OpenCorrect() {
  bool open = false;
  {
    // The first attempt is quiet: a server still starting is no error yet.
    const auto restore = qScopeGuard([this, engineHandler = std::exchange(OnErrorEngine, nullptr),
                                      errorHandler = std::exchange(OnError, nullptr)]() mutable {
      OnErrorEngine = std::move(engineHandler);
      OnError = std::move(errorHandler);
    });
    open = Open();
  }
  if (open) return true;
  QString server, alias;
  int pathType = stNone;
  ParseProfilPath(ProfilPath, server, pathType, alias);
  // Any other failure returns at once; the first attempt's error stays in LastErrorCode but never
  // reached the hooks.
  if (LastErrorCode != 3 || (pathType != stLocal && ServerType != stLocal)) return false;
  QString program = PellSysUtils::GetServerProgramFile();
  // Started as a program (ExecuteFile here opens documents), hidden, without messages.
  // A server that does not start is told by the opens that follow.
  if (!program.isEmpty())
    (void)ProcessControl::start({program, QStringLiteral("/NOSHOW"), QStringLiteral("/INTERACTIVE")}, QFileInfo(program).absolutePath());
  for (int retry = 0; retry < 6 && !open; ++retry) {
    QThread::msleep(1000);
    open = Open();
  }
  return open;
}

// The outputs are cleared first. A missing server key yields NoServerKey's direct setup rather
// than a failure.
bool TPellBaseDBEngine::ReadServerSettings(int& type, QString& name) const {
  type = stNone;
  name.clear();
  TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
  if (!reg.OpenKeyReadOnly(kServerKey)) return NoServerKey(type, name);
  return ReadServerIdent(reg, type, name);
}

bool TPellBaseDBEngine::NoServerKey(int& type, QString& name) {
  // A fresh machine without any server settings has no database server either: the
  // embedded engine, which needs none, serves LOCAL, so DIRECT profiles open.
  type = stDirect;
  // The name joins a fixed prefix with the local computer name.
  name = QStringLiteral("Pellane@") + PellSysUtils::GetLocalComputerName();
  return true;
}

// stPipe ranks above stTcpIp, which ranks above stShared. Any other type ranks 0, so BestProtocol
// never chooses it.
int TPellBaseDBEngine::ProtocolPriority(int type) {
  switch (type) {
    case stPipe: return 3;
    case stTcpIp: return 2;
    case stShared: return 1;
    default: return 0;
  }
}

// Only a strictly higher priority replaces the best so far. {stShared, stPipe, stTcpIp} gives
// stPipe, and a list of only unranked types gives stNone.
int TPellBaseDBEngine::BestProtocol(const std::vector<int>& protocols) {
  int best = stNone, priority = 0;
  for (int type : protocols) {
    if (ProtocolPriority(type) > priority) {
      priority = ProtocolPriority(type);
      best = type;
    }
  }
  return best;
}

// The same lookup as ReadServerSettings, but the result is applied to the engine; on failure the
// type and name stay unchanged.
bool TPellBaseDBEngine::SetLocalServer() {
  int type = stNone;
  QString name;
  TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
  if (!(reg.OpenKeyReadOnly(kServerKey) ? ReadServerIdent(reg, type, name) : NoServerKey(type, name))) return false;
  SetServerType(type);
  SetServerName(name);
  return true;
}

// --- Transactions and table images ------------------------------------------------

TDBConnection* TPellBaseDBEngine::profileConnection() {
  // Transactions run on the connection of ProfilName, or of Alias when no profile name is set.
  return ConnectionFor(ProfilName.isEmpty() ? Alias : ProfilName);
}

bool TPellBaseDBEngine::readTransaction(TDBConnection* conn) {
  conn->StartReadTransaction();
  return true;
}

// RunReported catches failures, including a connection that cannot be made, and reports them under
// the label. The result is true when nothing failed.
bool TPellBaseDBEngine::StartTransaction(bool durable) {
  return RunReported(*this, QStringLiteral("StartTransaction"), [&] {
    TDBConnection* conn = profileConnection();
    if (durable)
      conn->StartDurableTransaction();
    else
      conn->StartTransaction();
  });
}

bool TPellBaseDBEngine::StartReadTransaction() {
  return RunReported(*this, QStringLiteral("StartTransaction"), [&] { return readTransaction(profileConnection()); });
}

bool TPellBaseDBEngine::Commit() {
  return RunReported(*this, QStringLiteral("Commit"), [&] { profileConnection()->Commit(); });
}

bool TPellBaseDBEngine::BatchWrites() {
  return RunReported(*this, QStringLiteral("StartTransaction"), [&] { profileConnection()->BatchWrites(); });
}

bool TPellBaseDBEngine::Rollback() {
  return RunReported(*this, QStringLiteral("Rollback"), [&] { profileConnection()->Rollback(); });
}

// A connection that cannot be obtained counts as no transaction, and nothing is reported.
bool TPellBaseDBEngine::InTransaction() {
  try {
    return profileConnection()->InTransaction();
  } catch (const EDatabaseError&) {
    return false;
  }
}

namespace {

// The statements that create a table with its indexes, in the connection's SQL;
// with Drop, the table of that name is dropped first.
QString creationScript(const TTableDescriptor& desc, const QString& tableName, const TPellSQLDialect& dialect,
                       bool drop = true) {
  // A throwaway table object carries the descriptor's fields and indexes to the script generator.
  TPellTable model(tableName);
  model.FieldDefs = desc.Fields;
  model.IndexDefs = desc.Indexes;
  TPellSQLObject sql;
  // Any message from the script generator becomes an exception, which the caller's RunReported
  // reports.
  sql.OnMessage = [](const QString& text) { throw EDatabaseError(-1, text); };
  QStringList lines;
  sql.CreateTableScript(lines, &model, tableName);
  // Without Drop, a leading DROP TABLE statement is removed so an existing table survives; only
  // the first line is checked.
  if (!drop && !lines.isEmpty() && lines.front().startsWith(QLatin1String("DROP TABLE"))) lines.removeFirst();
  sql.CreateIndexesScript(lines, &model, tableName);
  // The script is generated once and translated into the target connection's dialect.
  return dialect.Translate(lines.join('\n')).Text;
}

// Copies every row of a table between two connections, columns by name.
void copyRows(TDBConnection& from, const QString& fromTable, TDBConnection& to, const QString& toTable,
              const TFieldDefs& fields) {
  // Each side quotes names in its own dialect, and parameter markers are numbered from 1 in the
  // target's dialect.
  const TPellSQLDialect& fd = from.Dialect();
  const TPellSQLDialect& td = to.Dialect();
  QStringList srcCols, dstCols, params;
  for (size_t i = 0; i < fields.size(); ++i) {
    srcCols << fd.QuoteIdentifier(fields[i].Name);
    dstCols << td.QuoteIdentifier(fields[i].Name);
    params << td.Marker(int(i + 1));
  }
  if (fields.empty()) return;
  const QString selectText = QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                                 .arg(srcCols.join(", "), fd.QuoteIdentifier(fromTable), fd.RowIdName());
  const QString insertText = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                 .arg(td.QuoteIdentifier(toTable), dstCols.join(", "), params.join(", "));
  // A connection that can copy the rows directly does so. Otherwise the rows are stepped through a
  // forward-only select and bound column by column into the reused insert.
  if (from.CopyRowsInto(selectText, to, insertText)) return;
  auto select = from.PrepareForward(selectText);
  auto insert = to.Prepare(insertText);
  to.BeforeWrite();
  while (select->Step()) {
    insert->Reset();
    for (size_t i = 0; i < fields.size(); ++i) insert->Bind(int(i + 1), select->Column(int(i)));
    insert->Step();
  }
}

}  // namespace

// The lock is taken on the profile connection, and failures are reported under LockTable.
bool TPellBaseDBEngine::LockTableAgainstWriters(const QString& tableName) {
  return RunReported(*this, QStringLiteral("LockTable"), [&] {
    profileConnection()->LockAgainstWriters(tableName);
  });
}

namespace {

// An image's flush that failed: the code its engine (SQLite) gives an I/O error.
constexpr int kImageIoError = 10;

// A new image File holding the empty table Target made like Desc, and with
// Rows the rows of the table Desc of From, copied one by one. An image of the
// table under its own name is made in From's own statements where From gives
// them (the image's backend): a profile made by them takes its rows back whole.
void writeImage(TDBConnection& from, const TTableDescriptor& desc, const QString& target, const QString& file, bool rows) {
  std::unique_ptr<TDBConnection> image = PellDBBackends::OpenTableImage(file, true);
  // A new file that nobody else opens: written without a journal and flushed
  // once when it is complete (a half-made image is never used).
  image->Execute(QStringLiteral("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF"));
  // The source's own definition is used only when the image keeps the table's name. A renamed
  // image, or an empty definition, falls back to the generated script.
  const QStringList definition = target == desc.Name ? from.TableDefinition(desc.Name) : QStringList();
  image->StartTransaction();
  if (definition.isEmpty()) {
    image->Execute(creationScript(desc, target, image->Dialect()));
  } else {
    for (const QString& statement : definition) image->Execute(statement);
  }
  if (rows) copyRows(from, desc.Name, *image, target, desc.Fields);
  image->Commit();
  // The image connection is closed before flushing, so the file and its folder are flushed after
  // all writes. A failed flush throws with kImageIoError.
  image.reset();
  if (!FileSystem::FlushToDisk(file).Ok() || !FileSystem::FlushToDisk(QFileInfo(file).absolutePath()).Ok())
    throw EDatabaseError(kImageIoError, QStringLiteral("Chyba databáze: soubor %1 nelze uložit na disk").arg(file));
}

}  // namespace

// The image name defaults to the table's stored name. A missing table throws and is reported
// instead of writing an image.
bool TPellBaseDBEngine::SaveTableImage(const QString& tableName, const QString& fileName, const QString& imageName) {
  return RunReported(*this, QStringLiteral("SaveTableImage"), [&] {
    TDBConnection* conn = profileConnection();
    TTableDescriptor desc;
    if (!conn->Describe(tableName, desc)) throw EDatabaseError(-1, QStringLiteral("Tabulka %1 neexistuje").arg(tableName));
    const QString target = imageName.isEmpty() ? desc.Name : imageName;
    writeImage(*conn, desc, target, fileName, true);
  });
}

// When the database fills images itself, each requested name is matched to a stored name ignoring
// case, and every name is checked before any image is written. Otherwise the tables are written
// one at a time, so a failure leaves the earlier images in place.
bool TPellBaseDBEngine::SaveTableImages(const QStringList& tableNames, const QString& folder, const QString& bulk,
                                        const QList<TTableImageFacts>& likes) {
  return RunReported(*this, QStringLiteral("SaveTableImage"), [&] {
    TDBConnection* conn = profileConnection();
    // The database makes the images itself, its tables as its own are.
    if (conn->CanFillImages()) {
      QMap<QString, QString> stored;  // upper case -> the table's own name
      for (const QString& name : conn->TableNames()) stored.insert(name.toUpper(), name);
      QStringList tables, files;
      for (const QString& tableName : tableNames) {
        const QString name = stored.value(tableName.toUpper());
        if (name.isEmpty()) throw EDatabaseError(-1, QStringLiteral("Tabulka %1 neexistuje").arg(tableName));
        tables << name;
        // The file is named after the requested name, not the stored one, plus the engine's table
        // file extension, inside the folder.
        files << QDir(folder).filePath(tableName + GetTableFileExt());
      }
      // A bulk name the database does not hold becomes an empty string.
      conn->FillImages(tables, files, stored.value(bulk.toUpper()), likes);
      return;
    }
    for (const QString& tableName : tableNames) {
      TTableDescriptor desc;
      if (!conn->Describe(tableName, desc)) throw EDatabaseError(-1, QStringLiteral("Tabulka %1 neexistuje").arg(tableName));
      writeImage(*conn, desc, desc.Name, QDir(folder).filePath(tableName + GetTableFileExt()), true);
    }
  });
}

// First the named table is refilled straight from the image inside a transaction. If the
// connection declines, the image is opened, and its table is recreated in the profile and filled
// in one transaction that is committed only at the end.
bool TPellBaseDBEngine::LoadTableImage(const QString& fileName, const QString& tableName) {
  return RunReported(*this, QStringLiteral("LoadTableImage"), [&] {
    TDBConnection* conn = profileConnection();
    const auto closeOpenTables = [this](const QString& target) {
      // Open tables of the engine on the target lose their rows; close them.
      for (TDataSet* ds : QSet<TDataSet*>(dataSets_))
        if (auto* t = dynamic_cast<TPellBaseTable*>(ds); t && t->GetTableName().compare(target, Qt::CaseInsensitive) == 0)
          t->Close();
    };
    // An image made like the profile's table: the database takes its rows as they are.
    if (!tableName.isEmpty()) {
      closeOpenTables(tableName);
      TTransactionGuard transaction(*conn);
      if (conn->RefillTableFromImage(fileName, tableName)) {
        transaction.Commit();
        return;
      }
    }
    std::unique_ptr<TDBConnection> image = PellDBBackends::OpenTableImage(fileName, false);
    QStringList names = image->TableNames();
    QString source = tableName;
    // Without a table name, an image holding exactly one table uses that table; otherwise Describe
    // on the empty name decides.
    if (source.isEmpty() && names.size() == 1) source = names.front();
    TTableDescriptor desc;
    if (!image->Describe(source, desc))
      throw EDatabaseError(-1, QStringLiteral("Obraz databáze %1 neobsahuje tabulku %2").arg(fileName, tableName));
    QString target = tableName.isEmpty() ? desc.Name : tableName;
    closeOpenTables(target);
    TTransactionGuard transaction(*conn);
    // No drop of a table the profile lacks: the name would reach a file attached for a copy.
    TTableDescriptor existing;
    const bool exists = conn->Describe(target, existing);
    // The script drops the table itself only when it exists and DropTableToRefill did not drop it.
    // A target the profile lacks gets no DROP statement.
    const bool dropped = exists && conn->DropTableToRefill(existing.Name);
    conn->Execute(creationScript(desc, target, conn->Dialect(), exists && !dropped));
    // A direct fill from the file is tried first, then a row-by-row copy from the image.
    if (!conn->FillTableFromFile(fileName, desc.Name, target)) copyRows(*image, desc.Name, *conn, target, desc.Fields);
    transaction.Commit();
  });
}

// --- Database profiles -------------------------------------------------------------

TPellBaseDBProfil::~TPellBaseDBProfil() {
  // Destroying a profile closes its engine, and with it every data set attached to that engine.
  if (DBEngine()) DBEngine()->Close();
}

void TPellBaseDBProfil::Assign(const TPellBaseProfil& source) {
  TPellBaseProfil::Assign(source);
  // SiteSetRead is copied only when the source is also a database profile.
  if (auto* db = dynamic_cast<const TPellBaseDBProfil*>(&source)) SiteSetRead = db->SiteSetRead;
}

void TPellBaseDBProfil::DoOpenProfil(TDataSet* dataSet) {
  // The profile's number, name, data collection and version are taken from the current SITESET
  // record.
  ProfilNum = dataSet->FieldByName(QStringLiteral("PROFIL_CP"))->AsInteger();
  Name = dataSet->FieldByName(QStringLiteral("PROFIL_NAME"))->AsString();
  DataCollection = dataSet->FieldByName(QStringLiteral("DATA_COLLECTION"))->AsInteger();
  Version = dataSet->FieldByName(QStringLiteral("VERSION"))->AsInteger();
}

bool TPellBaseDBProfil::OpenDBEngine() {
  if (!DBEngine()) return false;
  // An empty ProfilPath keeps the engine's current path. A path that differs, compared ignoring
  // case, closes the engine before switching to it.
  if (!ProfilPath.isEmpty() && ProfilPath.compare(DBEngine()->GetProfilPath(), Qt::CaseInsensitive) != 0) {
    DBEngine()->Close();
    DBEngine()->SetProfilPath(ProfilPath);
  }
  // The engine is opened only when it is not already active.
  Active = DBEngine()->GetActive() || DBEngine()->Open();
  return Active;
}

bool TPellBaseDBProfil::ReadSiteSet() {
  SiteSetRead = false;
  if (!DBEngine()) return false;
  TPellTable* table = DBEngine()->AddTable(QString(), QStringLiteral("SITESET"));
  // SiteSetRead stays false when the table cannot be opened.
  if (!table->OpenTable()) return false;
  DoOpenProfil(table);
  table->Close();
  SiteSetRead = true;
  return true;
}

bool TPellBaseDBProfil::OpenProfil() {
  SiteSetRead = false;
  if (!OpenDBEngine()) return false;
  return ReadSiteSet();
}

// Appends the engine's last message on one line and drops one trailing period from the text:
// "Cannot open." with reason "x" gives "Cannot open: x".
QString TPellBaseDBProfil::WithEngineReason(const QString& text) const {
  if (!engine_) return text;
  // Server texts run over several lines (libpq adds a hint line): one line here.
  const QString reason = engine_->LastErrorMessage.simplified();
  if (reason.isEmpty()) return text;
  QString head = text;
  if (head.endsWith(QLatin1Char('.'))) head.chop(1);
  return QStringLiteral("%1: %2").arg(head, reason);
}

bool TPellBaseDBProfil::Validate() {
  // Only this opening's failure may explain it, not an older one.
  if (engine_) engine_->LastErrorMessage.clear();
  if (!OpenProfil()) {
    DoUserError(WithEngineReason(QStringLiteral("Profil %1 se nepodařilo otevřít.").arg(Name)));
    return false;
  }
  // The version is checked only after the profile has opened.
  return CheckVersion(true);
}

bool TPellBaseDBProfil::CreateAlias() {
  if (AliasPath.isEmpty() || !DBEngine()) return false;
  // The alias defaults to the last folder of AliasPath.
  if (Alias.isEmpty()) Alias = PellSysUtils::LastDirectory(AliasPath);
  if (Alias.isEmpty()) return false;
  return DBEngine()->AddAlias(Alias, AliasPath, true);
}

TPellBaseDBProfilList::~TPellBaseDBProfilList() { Clear(); }

void TPellBaseDBProfilList::Clear() {
  // Each profile drops its engine link before the base list removes the profiles.
  for (int i = 0; i < Count(); ++i) GetItem(i)->DetachDBEngine();
  TPellBaseProfilList::Clear();
}

std::unique_ptr<TPellBaseProfil> TPellBaseDBProfilList::CreateProfil() const {
  std::unique_ptr<TPellBaseProfil> profil = TPellBaseProfilList::CreateProfil();
  // A new database profile gets the list's engine when the list has one.
  if (auto* db = dynamic_cast<TPellBaseDBProfil*>(profil.get())) if (engine_) db->SetDBEngine(*engine_);
  return profil;
}

void TPellBaseDBProfilList::RemoveProfil(TPellBaseProfil* profil) {
  if (auto* db = dynamic_cast<TPellBaseDBProfil*>(profil)) db->DetachDBEngine();
  TPellBaseProfilList::RemoveProfil(profil);
}

// Starts from an empty list, opens the engine when it is inactive, and lists every alias; only
// aliases whose database holds SITESET become profiles.
void TPellBaseDBProfilList::LoadProfiles() {
  Clear();
  if (!DBEngine()) return;
  if (!DBEngine()->GetActive()) DBEngine()->Open();
  QStringList aliases;
  DBEngine()->GetAliasNames(aliases, true);
  Unreadable.clear();
  for (const QString& alias : aliases) {
    // The marker of a profile: its database holds SITESET.
    DBEngine()->LastErrorMessage.clear();
    if (!DBEngine()->AliasHoldsTable(alias, QStringLiteral("SITESET"))) {
      if (const QString reason = DBEngine()->LastErrorMessage.simplified(); !reason.isEmpty())
        Unreadable << QStringLiteral("%1: %2").arg(alias, reason);
      continue;
    }
    std::unique_ptr<TPellBaseProfil> profil = CreateProfil();
    profil->SetProfil(0, alias, DBEngine()->GetFullProfilPath(alias));
    profil->Alias = alias;
    profil->AliasPath = DBEngine()->GetAliasPath(alias);
    Add(std::move(profil));
  }
}

// --- The database manager ------------------------------------------------------------

TPellDBManager::TPellDBManager() : engine_(std::make_unique<TDBEngine>()), sql_(std::make_unique<TPellSQLObject>()) {
  // Also a manager that sets no hook (a service) hands the engine's errors to
  // whoever takes them for a call.
  TPellDBManager::IniDBEngine(engine_.get());
}

TPellDBManager::~TPellDBManager() = default;

// Each setter stores its hook and then wires the engine again; the engine's lambdas read the
// manager's hooks at call time.
void TPellDBManager::SetOnErrorEngine(TOnErrorEngine handler) {
  OnErrorEngine = std::move(handler);
  IniDBEngines();
}

void TPellDBManager::SetOnErrorTable(TOnErrorTable handler) {
  OnErrorTable = std::move(handler);
  IniDBEngines();
}

void TPellDBManager::SetOnErrorQuery(TOnErrorQuery handler) {
  OnErrorQuery = std::move(handler);
  IniDBEngines();
}

void TPellDBManager::SetOnError(TTextEvent callback) {
  TPellBaseManager::SetOnError(std::move(callback));
  IniDBEngines();
}

void TPellDBManager::IniDBEngines() { IniDBEngine(engine_.get()); }

void TPellDBManager::IniDBEngine(TPellBaseDBEngine* engine) {
  if (!engine) return;
  // The engine asks for the manager's hooks at each error, not for copies made
  // here: a call that puts a sink of its own in the manager's hooks (an import
  // that gathers its errors into its outcome) receives the engine's errors too.
  engine->OnErrorEngine = [this](int code, const QString& userText, const QString& operation, const QString& profilPath,
                                 const QString& message) {
    if (OnErrorEngine) OnErrorEngine(code, userText, operation, profilPath, message);
  };
  engine->OnErrorTable = [this](int code, const QString& userText, const QString& message, const QString& profil,
                                const QString& table, const QString& operation) {
    if (OnErrorTable) OnErrorTable(code, userText, message, profil, table, operation);
  };
  engine->OnErrorQuery = [this](int code, const QString& userText, const QString& message, const QString& sql,
                                const QString& profil, const QString& operation) {
    if (OnErrorQuery) OnErrorQuery(code, userText, message, sql, profil, operation);
  };
  // The manager's own OnError, the one set through TPellBaseManager, receives the engine's text
  // messages.
  engine->OnError = [this](const QString& text) {
    if (OnError) OnError(text);
  };
}

// The base version supplies no request, so SendEndMessageToServer returns at once; an override
// fills in the request, its size, the engine and the program name.
void TPellDBManager::DoSendEndMessageToServer(QByteArray& request, int& size, TPellBaseDBEngine*& engine,
                                              QString& name) {
  request.clear();
  size = 0;
  engine = nullptr;
  name.clear();
}

void TPellDBManager::SendEndMessageToServer(int result) {
  QByteArray request;
  int size = 0;
  TPellBaseDBEngine* engine = nullptr;
  QString name;
  DoSendEndMessageToServer(request, size, engine, name);
  // Nothing is sent without a request, an engine, and a connection to the server.
  if (request.isEmpty() || !engine || !engine->IsConnectedToServer()) return;
  TProgramPerformedPluginRequest record = TProgramPerformedPluginRequest::Decode(request);
  // The program name is cut to 20 characters, and the encoded record to the given size.
  record.ProgramName = name.left(20);
  record.Result = result;
  TPellRemotePluginEngine plugin;
  // The temporary plugin engine is attached, activated to send the end message, and deactivated
  // afterwards whether or not sending threw. A database error goes to DoError.
  engine->AttachPluginEngine(&plugin);
  try {
    plugin.SetActive(true);
    plugin.SendRequest(PellPluginMessages::EndMessage, record.Encode().left(size), nullptr);
  } catch (const EDatabaseError& e) {
    DoError(e.Message);
  }
  plugin.SetActive(false);
}

// True when no file matches the mask ("*" when the mask is empty); hidden and system files count,
// subfolders do not.
bool DirectoryIsEmpty(const QString& folder, const QString& mask) {
  QDir dir(folder);
  return dir.entryList(QStringList{mask.isEmpty() ? QStringLiteral("*") : mask}, QDir::Files | QDir::Hidden | QDir::System)
      .isEmpty();
}
