// A private PostgreSQL cluster for the tests of one test program.
//
// Started on first use (initdb and pg_ctl from the server's binaries, as the
// postgres user when the tests run as root), in a temporary folder with its
// own Unix socket folder and a free TCP port on 127.0.0.1, so it never meets
// the machine's own cluster or another program's. It is stopped and removed
// when the program ends, also after failed tests; a watchdog process stops it
// when the program is killed. Without the server binaries, Error() says so.
//
// Test code only; one thread.
#pragma once

#include <QByteArray>
#include <QString>

class TPgTestCluster {
 public:
  static TPgTestCluster& Instance();
  ~TPgTestCluster();

  bool Ok() const { return running_; }
  QString Error() const { return error_; }
  QString SocketDir() const { return dir_; }
  int Port() const { return port_; }
  QString User() const { return QStringLiteral("postgres"); }
  // "Pellane@127.0.0.1:port": a TCPIP server name of the cluster.
  QString TcpServerName() const;
  // libpq's connection string for a session of the test itself on Database.
  QByteArray ConnectionInfo(const QString& database) const;

  // Writes the PostgreSQL settings (socket folder, port, user) into the
  // machine registry of $PELLANE_ETC, so PIPE, SHARED and LOCAL reach the cluster.
  void WriteSettings() const;
  // Drops every database but the server's own (a clean slate for a test).
  bool DropDatabases();

  // How many times the server ran statements whose text starts with Prefix,
  // in any database, since ResetStatementCounts (pg_stat_statements: a
  // prepared statement counts once per execution); -1 when it cannot tell.
  qint64 StatementCalls(const QString& prefix);
  bool ResetStatementCounts();

  // Stops and starts the server (the data stay); for tests of lost connections.
  bool Stop();
  bool Start();
  // The folder of the server's binaries.
  static QString BinDir();

 private:
  TPgTestCluster();
  // Runs one statement with one text value in the server's own database; its
  // first value, or a null text when it failed.
  QByteArray queryValue(const char* sql, const QByteArray& value = {});
  bool run(const QString& program, const QStringList& args, QString* output = nullptr);

  QString dir_;
  int port_ = 0;
  bool running_ = false;
  QString error_;
};
