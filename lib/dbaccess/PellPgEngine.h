// The database server backend: profiles are databases of a PostgreSQL server.
//
// TCPIP reaches the server over TCP: the host is the part of the server name
// after the at sign ("Pellane@srv01"), with an optional ":port". PIPE and
// SHARED use the server's Unix socket on this machine. The registry key
// "\SOFTWARE\PELLANE\Server\PostgreSQL" (HKEY_LOCAL_MACHINE) may set `Port`,
// `SocketDir` (default /var/run/postgresql), `User` and `Service`; passwords
// come only from libpq's own sources (PGPASSFILE, ~/.pgpass, the service
// file), never from the system's settings, and nothing logs them.
//
// An alias is a database; "!System" is the system database (created on first
// use). Adding an alias creates its database; an existing database is kept,
// as a server's alias has no folder to point elsewhere. Posts (434, 435) are
// NOTIFY on the channel "pellane" of the profile's database, the payload the
// message number, a blank and the data in hexadecimal; request 437 asks the
// server function pell_other_sessions() of the profile's database.
//
// Owned by a TDBEngine; one thread.
#pragma once

#include <QHash>
#include <memory>

#include "PellDBBackend.h"
#include "PellPgConnection.h"

class TPgBackend : public TDBBackend {
 public:
  explicit TPgBackend(int connectionType);
  ~TPgBackend() override;

  static QString SettingsKey() { return QStringLiteral("\\SOFTWARE\\PELLANE\\Server\\PostgreSQL"); }
  static QString SystemDatabase() { return QStringLiteral("!System"); }
  // The server's address for a connection type and server name, with the settings.
  static TPgServer ServerFor(int connectionType, const QString& serverName);

  QString ServerName() const override { return serverName_; }
  void SetServerName(const QString& name) override;
  bool IsActive() const override { return active_; }
  void Open() override;
  void Close() override;
  bool IsRemote() const override { return true; }

  QStringList AliasNames() override;
  bool ExistsAlias(const QString& alias) override;
  void AddAlias(const QString& alias, const QString& path) override;
  void DeleteAlias(const QString& alias) override;
  QString AliasPath(const QString& alias) override;
  bool AliasHasTable(const QString& alias, const QString& table) override;
  QStringList ServerNames() override { return {serverName_}; }

  TDBConnection* Connection(const QString& alias) override;

  bool PluginRequest(int messageId, const QByteArray& request, QByteArray& reply) override;
  void PluginPost(int messageId, const QByteArray& request) override;
  void SetPluginAlias(const QString& alias) override { pluginAlias_ = alias; }

 private:
  // The server's maintenance connection (database "postgres").
  TPgConnection* admin();
  // The stored name of the alias's database; empty when there is none.
  QString databaseOf(const QString& alias);

  int connectionType_;
  QString serverName_;
  TPgServer server_;
  bool active_ = false;
  QString pluginAlias_;
  std::unique_ptr<TPgConnection> admin_;
  QHash<QString, std::shared_ptr<TPgConnection>> connections_;  // by upper-case alias
  // Connections that broke and were replaced: tables and statements may still
  // point at them (every use fails), so they live until the backend closes.
  std::vector<std::shared_ptr<TPgConnection>> broken_;
};
