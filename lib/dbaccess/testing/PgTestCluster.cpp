/*
 * Builds one private PostgreSQL cluster per process on first use. The constructor checks the
 * server binaries, makes a folder under /tmp, runs initdb, launches a watchdog shell and starts
 * the server, trying up to three free ports. Every server tool goes through run, which switches to
 * the postgres user under root, waits within bounds and records any failure in error_. Start and
 * Stop set running_, which Ok reports; the destructor stops a running server and removes the
 * folder. Short libpq sessions on the postgres database drop test databases and read
 * pg_stat_statements counters.
 */
#include "PgTestCluster.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include "Registry.h"

namespace {

// Under effective uid 0, run and the watchdog start the server tools through runuser as User().
bool asRoot() { return geteuid() == 0; }

// Port 0 lets the system choose; the probe closes on return, so another process may take the port
// before the server binds it, which the constructor's retries cover. Returns 0 when listening
// fails.
int freePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

}  // namespace

TPgTestCluster& TPgTestCluster::Instance() {
  // A function-local static, built on the first call and destroyed at normal exit, so its
  // destructor stops the server then.
  static TPgTestCluster cluster;
  return cluster;
}

QString TPgTestCluster::BinDir() {
  QString dir = qEnvironmentVariable("PELL_PG_BINDIR", QStringLiteral("/usr/lib/postgresql/15/bin"));
  return dir;
}

// Stdout and stderr are merged, so a failure text carries both.
bool TPgTestCluster::run(const QString& program, const QStringList& args, QString* output) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  QString path = BinDir() + '/' + program;
  if (asRoot())
    p.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), User(), QStringLiteral("--"), path} + args);
  else
    p.start(path, args);
  if (!p.waitForStarted(60000)) {
    error_ = QStringLiteral("%1 could not start: %2").arg(path, p.errorString());
    return false;
  }
  // A bounded wait: a server that does not come up is a failure, not a hang.
  if (!p.waitForFinished(120000)) {
    // The killed process is waited for so that it is reaped before returning.
    p.kill();
    p.waitForFinished();
    error_ = QStringLiteral("%1 did not finish").arg(path);
    return false;
  }
  QString out = QString::fromLocal8Bit(p.readAll());
  if (output) *output = out;
  // A crash and a nonzero exit code both fail; error_ then holds the command line and its output.
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    error_ = QStringLiteral("%1 %2 failed:\n%3").arg(path, args.join(' '), out);
    return false;
  }
  return true;
}

TPgTestCluster::TPgTestCluster() {
  // A missing tool leaves running_ false and error_ set, so Ok is false and Error explains it.
  for (const char* tool : {"initdb", "pg_ctl", "postgres"}) {
    if (!QFileInfo(BinDir() + '/' + QLatin1String(tool)).isExecutable()) {
      error_ = QStringLiteral("The PostgreSQL server binaries are missing (%1/%2); install the Debian package "
                              "postgresql (scripts/setup.sh) or set PELL_PG_BINDIR.")
                   .arg(BinDir(), QLatin1String(tool));
      return;
    }
  }
  // Under /tmp, which the postgres user can reach; short, as a Unix socket path is.
  QByteArray templ = "/tmp/pellpg-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so templ then holds the created folder's path.
  if (!mkdtemp(templ.data())) {
    error_ = QStringLiteral("No temporary folder for the cluster");
    return;
  }
  dir_ = QFile::decodeName(templ);
  if (asRoot() && QProcess::execute(QStringLiteral("chown"), {User(), dir_}) != 0) {
    error_ = QStringLiteral("The cluster folder cannot be given to the postgres user");
    return;
  }
  // Trust authentication lets ConnectionInfo connect without a password; --no-sync skips flushing
  // the new files to disk.
  if (!run(QStringLiteral("initdb"), {QStringLiteral("-D"), dir_ + "/data", QStringLiteral("-A"), QStringLiteral("trust"),
                                      QStringLiteral("-U"), User(), QStringLiteral("-E"), QStringLiteral("UTF8"),
                                      QStringLiteral("--locale=C"), QStringLiteral("--no-sync")}))
    return;
  // The watchdog stops the server when this program dies without its exit handlers.
  QString watchdog = QStringLiteral("while kill -0 %1 2>/dev/null; do sleep 1; done; %2 %3/pg_ctl -D %4/data -m immediate stop >/dev/null 2>&1; rm -rf %4")
                         .arg(QCoreApplication::applicationPid())
                         .arg(asRoot() ? QStringLiteral("runuser -u postgres --") : QString(), BinDir(), dir_);
  // The watchdog polls this process's pid every second; once the pid is gone it stops the server
  // at once and deletes the folder. startDetached lets it outlive this process.
  QProcess::startDetached(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), watchdog});
  // Each attempt takes a fresh port; port_ keeps the last one tried.
  for (int attempt = 0; attempt < 3 && !running_; ++attempt) {
    port_ = freePort();
    running_ = Start();
  }
}

TPgTestCluster::~TPgTestCluster() {
  if (running_) Stop();
  // dir_ is empty when the constructor returned before mkdtemp succeeded.
  if (!dir_.isEmpty()) QDir(dir_).removeRecursively();
}

bool TPgTestCluster::Start() {
  QString options = QStringLiteral("-k %1 -c listen_addresses=127.0.0.1 -p %2 -c fsync=off -c synchronous_commit=off "
                                   "-c full_page_writes=off -c max_connections=60 -c shared_preload_libraries=pg_stat_statements")
                        .arg(dir_)
                        .arg(port_);
  // A benchmark that reports the server's cost per statement needs its collector loaded.
  if (qEnvironmentVariableIntValue("PELL_BENCH_STATEMENTS") > 0)
    options += QStringLiteral(" -c shared_preload_libraries=pg_stat_statements");
  running_ = run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), dir_ + "/data", QStringLiteral("-o"), options,
                                            QStringLiteral("-l"), dir_ + "/log", QStringLiteral("-w"),
                                            QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")});
  if (!running_) {
    QFile log(dir_ + "/log");
    // The last 2000 bytes of the server log are appended to error_ to show why the start failed.
    if (log.open(QIODevice::ReadOnly)) error_ += QString::fromLocal8Bit(log.readAll().right(2000));
  }
  return running_;
}

bool TPgTestCluster::Stop() {
  // In fast mode pg_ctl disconnects open sessions; running_ is cleared only when the stop
  // succeeded.
  bool ok = run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), dir_ + "/data", QStringLiteral("-m"),
                                           QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")});
  if (ok) running_ = false;
  return ok;
}

QString TPgTestCluster::TcpServerName() const { return QStringLiteral("Pellane@127.0.0.1:%1").arg(port_); }

QByteArray TPgTestCluster::ConnectionInfo(const QString& database) const {
  // host is the socket folder, a path, so libpq connects over the Unix socket rather than TCP.
  return QStringLiteral("host=%1 port=%2 user=%3 dbname=%4").arg(dir_).arg(port_).arg(User(), database).toUtf8();
}

void TPgTestCluster::WriteSettings() const {
  TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
  reg.OpenKey(QStringLiteral("\\SOFTWARE\\PELLANE\\Server\\PostgreSQL"), true);
  reg.WriteString(QStringLiteral("SocketDir"), dir_);
  reg.WriteString(QStringLiteral("Port"), QString::number(port_));
  reg.WriteString(QStringLiteral("User"), User());
}

bool TPgTestCluster::DropDatabases() {
  PGconn* conn = PQconnectdb(ConnectionInfo(QStringLiteral("postgres")).constData());
  bool ok = PQstatus(conn) == CONNECTION_OK;
  if (ok) {
    // Template databases and postgres itself are kept.
    PGresult* r = PQexec(conn, "SELECT datname FROM pg_database WHERE NOT datistemplate AND datname <> 'postgres'");
    QStringList names;
    for (int i = 0; i < PQntuples(r); ++i) names << QString::fromUtf8(PQgetvalue(r, i, 0));
    PQclear(r);
    for (const QString& name : names) {
      // Embedded quotes are doubled, e.g. a"b becomes "a""b"; FORCE ends other sessions on the
      // database.
      QString sql = QStringLiteral("DROP DATABASE \"%1\" WITH (FORCE)").arg(QString(name).replace('"', "\"\""));
      r = PQexec(conn, sql.toUtf8().constData());
      // After one failure ok stays false, but the loop still tries to drop the remaining
      // databases.
      ok = ok && PQresultStatus(r) == PGRES_COMMAND_OK;
      PQclear(r);
    }
  }
  PQfinish(conn);
  return ok;
}

QByteArray TPgTestCluster::queryValue(const char* sql, const QByteArray& value) {
  PGconn* conn = PQconnectdb(ConnectionInfo(QStringLiteral("postgres")).constData());
  QByteArray out;
  if (PQstatus(conn) == CONNECTION_OK) {
    // Its result is ignored; it makes the pg_stat_statements functions and view usable in the
    // postgres database before each query.
    PQclear(PQexec(conn, "SET client_min_messages = warning; CREATE EXTENSION IF NOT EXISTS pg_stat_statements"));
    const char* values[] = {value.constData()};
    // A null value sends no parameter, so sql must then have no $1.
    PGresult* r = PQexecParams(conn, sql, value.isNull() ? 0 : 1, nullptr, values, nullptr, nullptr, 0);
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) out = QByteArray(PQgetvalue(r, 0, 0));
    PQclear(r);
  }
  PQfinish(conn);
  return out;
}

qint64 TPgTestCluster::StatementCalls(const QString& prefix) {
  const QByteArray calls = queryValue("SELECT coalesce(sum(calls), 0) FROM pg_stat_statements WHERE starts_with(query, $1)",
                                      prefix.toUtf8());
  // coalesce turns "no match" into 0, so -1 means only that the query failed.
  return calls.isNull() ? -1 : calls.toLongLong();
}

bool TPgTestCluster::ResetStatementCounts() {
  // True only when the reset query returned exactly one row.
  return !queryValue("SELECT pg_stat_statements_reset() IS NULL").isNull();
}
