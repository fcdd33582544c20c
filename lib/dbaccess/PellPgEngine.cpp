#include "PellPgEngine.h"

#include <libpq-fe.h>

#include "PellDBEngines.h"
#include "PellPgDialect.h"
#include "PellPluginEngines.h"
#include "Registry.h"

TPgBackend::TPgBackend(int connectionType) : connectionType_(connectionType) {
  server_ = ServerFor(connectionType_, serverName_);
}

TPgBackend::~TPgBackend() { Close(); }

TPgServer TPgBackend::ServerFor(int connectionType, const QString& serverName) {
  TPgServer server;
  QString socketDir = QStringLiteral("/var/run/postgresql");
  TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
  if (reg.OpenKeyReadOnly(SettingsKey())) {
    auto text = [&](const char* name) {
      return reg.ValueExists(QLatin1String(name)) ? reg.ReadString(QLatin1String(name)).trimmed() : QString();
    };
    server.Port = text("Port");
    server.User = text("User");
    server.Service = text("Service");
    if (!text("SocketDir").isEmpty()) socketDir = text("SocketDir");
  }
  if (connectionType != stTcpIp) {
    server.Host = socketDir;
    return server;
  }
  // "IDENT@HOST[:PORT]"; a name without an at sign is the host itself.
  QString host = serverName.mid(serverName.indexOf('@') + 1);
  qsizetype colon = host.lastIndexOf(':');
  if (colon >= 0) {
    server.Port = host.mid(colon + 1);
    host = host.left(colon);
  }
  server.Host = host.isEmpty() ? QStringLiteral("localhost") : host.toLower();
  return server;
}

void TPgBackend::SetServerName(const QString& name) {
  if (name == serverName_) return;
  Close();
  serverName_ = name;
  server_ = ServerFor(connectionType_, serverName_);
}

TPgConnection* TPgBackend::admin() {
  // The maintenance database holds no profile: nothing of the layer's is made in it.
  if (!admin_) admin_ = std::make_unique<TPgConnection>(server_, QStringLiteral("postgres"), false);
  return admin_.get();
}

void TPgBackend::Open() {
  if (active_) return;
  admin();  // the server answers, or the open fails (code 3)
  active_ = true;
}

void TPgBackend::Close() {
  connections_.clear();
  broken_.clear();
  admin_.reset();
  active_ = false;
}

// The letter case is compared here, not by the server's upper(), which changes
// only the ASCII letters under the C locale: "ÚČETNÍ" would miss the database
// "Účetní" that a tool made from the name a user typed.
QString TPgBackend::databaseOf(const QString& alias) {
  if (alias.isEmpty()) return {};
  PGresult* r = admin()->Run(QStringLiteral("SELECT datname FROM pg_database WHERE NOT datistemplate ORDER BY datname"));
  QString name;
  for (int i = 0; i < PQntuples(r); ++i) {
    const QString database = QString::fromUtf8(PQgetvalue(r, i, 0));
    if (database == alias) {
      name = database;
      break;
    }
    if (name.isEmpty() && database.compare(alias, Qt::CaseInsensitive) == 0) name = database;
  }
  PQclear(r);
  return name;
}

QStringList TPgBackend::AliasNames() {
  PGresult* r = admin()->Run(QStringLiteral("SELECT datname FROM pg_database WHERE NOT datistemplate AND "
                                            "datname <> 'postgres' ORDER BY datname"));
  QStringList out;
  for (int i = 0; i < PQntuples(r); ++i) out << QString::fromUtf8(PQgetvalue(r, i, 0));
  PQclear(r);
  return out;
}

bool TPgBackend::ExistsAlias(const QString& alias) { return !databaseOf(alias).isEmpty(); }

void TPgBackend::AddAlias(const QString& alias, const QString& path) {
  (void)path;  // a database has no folder
  if (alias.isEmpty()) throw EDatabaseError(-1, QStringLiteral("Alias musí mít jméno"));
  if (ExistsAlias(alias)) return;
  // UTF-8 whatever the server's default; the Czech order comes from the ICU collations.
  admin()->Execute(QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'")
                       .arg(TPgDialect::Instance().QuoteIdentifier(alias)));
}

void TPgBackend::DeleteAlias(const QString& alias) {
  QString name = databaseOf(alias);
  connections_.remove(alias.toUpper());
  if (name.isEmpty()) return;
  admin()->Execute(QStringLiteral("DROP DATABASE %1").arg(TPgDialect::Instance().QuoteIdentifier(name)));
}

QString TPgBackend::AliasPath(const QString& alias) { return databaseOf(alias); }

bool TPgBackend::AliasHasTable(const QString& alias, const QString& table) {
  if (databaseOf(alias).isEmpty()) return false;
  TTableDescriptor desc;
  return Connection(alias)->Describe(table, desc);
}

TDBConnection* TPgBackend::Connection(const QString& alias) {
  QString key = alias.toUpper();
  auto it = connections_.find(key);
  if (it != connections_.end() && PQstatus(it.value()->Handle()) == CONNECTION_OK) return it.value().get();
  if (it != connections_.end()) {
    // A transaction that the break ended is its owner's to end: until then every
    // use fails, and nothing the owner writes goes to a new connection outside it.
    if (it.value()->InTransaction()) return it.value().get();
    // Else the next use tries afresh; the broken one stays for those who hold it.
    broken_.push_back(it.value());
    connections_.erase(it);
  }
  if (!active_) throw EDatabaseError(-1, QStringLiteral("Databázový stroj není otevřen"));
  QString name = databaseOf(alias);
  if (name.isEmpty() && alias.compare(SystemDatabase(), Qt::CaseInsensitive) == 0) {
    AddAlias(SystemDatabase(), {});
    name = SystemDatabase();
  }
  if (name.isEmpty()) throw EDatabaseError(-1, QStringLiteral("Alias %1 neexistuje").arg(alias));
  auto conn = std::make_shared<TPgConnection>(server_, name);
  connections_.insert(key, conn);
  return conn.get();
}

bool TPgBackend::PluginRequest(int messageId, const QByteArray& request, QByteArray& reply) {
  if (messageId != PellPluginMessages::TablesInUse) return false;
  QString alias = PellPluginMessages::DecodeTablesInUseRequest(request);
  qint32 inUse = 1;
  if (!databaseOf(alias).isEmpty()) {
    auto* conn = static_cast<TPgConnection*>(Connection(alias));
    inUse = conn->OtherSessions() > 0 ? 1 : 0;
  }
  reply = PellPluginMessages::EncodeTablesInUseReply(inUse);
  return true;
}

void TPgBackend::PluginPost(int messageId, const QByteArray& request) {
  QString alias = pluginAlias_.isEmpty() ? SystemDatabase() : pluginAlias_;
  auto* conn = static_cast<TPgConnection*>(Connection(alias));
  QString payload = QString::number(messageId);
  if (!request.isEmpty()) payload += ' ' + QString::fromLatin1(request.toHex());
  conn->Notify(QString::fromLatin1(TPgConnection::kChannel), payload);
}
