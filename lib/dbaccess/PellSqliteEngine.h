// The embedded backend: every profile is one SQLite database.
//
// An alias names a folder; the profile's database is "profile.db" in it. The
// aliases live in the registry store under HKEY_LOCAL_MACHINE
// "\SOFTWARE\PELLANE\Server\Aliases" (value name = alias, text = folder);
// "!System" is the folder of the system database. Connections are opened per
// alias on first use and kept until Close.
//
// There is no server process: posts (messages 434, 435) are not sent, and the
// tables-in-use request (437) is answered here by a lock probe on the profile's
// database: in use only while another connection writes.
//
// Owned by a TDBEngine; one thread.
#pragma once

#include <QHash>
#include <memory>

#include "PellDBBackend.h"

class TSqliteConnection;

class TSqliteBackend : public TDBBackend {
 public:
  TSqliteBackend();
  ~TSqliteBackend() override;

  static QString AliasesKey() { return QStringLiteral("\\SOFTWARE\\PELLANE\\Server\\Aliases"); }
  static QString ServerKey() { return QStringLiteral("\\SOFTWARE\\PELLANE\\Server\\"); }
  static QString DatabaseFileName() { return QStringLiteral("profile.db"); }
  // The database file of a folder.
  static QString DatabaseFile(const QString& folder);

  QString ServerName() const override { return QStringLiteral("Direct"); }
  bool IsActive() const override { return active_; }
  void Open() override { active_ = true; }
  void Close() override;
  bool IsRemote() const override { return false; }

  QStringList AliasNames() override;
  bool ExistsAlias(const QString& alias) override;
  void AddAlias(const QString& alias, const QString& path) override;
  void AddPrivateAlias(const QString& alias, const QString& path) override;
  void DeleteAlias(const QString& alias) override;
  QString AliasPath(const QString& alias) override;
  bool AliasHasTable(const QString& alias, const QString& table) override;
  QStringList ServerNames() override { return {ServerName()}; }

  TDBConnection* Connection(const QString& alias) override;

  bool PluginRequest(int messageId, const QByteArray& request, QByteArray& reply) override;
  void PluginPost(int messageId, const QByteArray& request) override { (void)messageId, (void)request; }

 private:
  bool active_ = false;
  QHash<QString, std::shared_ptr<TSqliteConnection>> connections_;  // by upper-case alias
  QHash<QString, QString> privateAliases_;                           // folders by upper-case alias
  // The alias last asked for, exactly as given, and its connection (one of
  // connections_): every statement asks, mostly for the same alias. Forgotten
  // whenever a connection leaves connections_.
  QString lastAlias_;
  TSqliteConnection* lastConnection_ = nullptr;
  void forgetLast() {
    lastAlias_.clear();
    lastConnection_ = nullptr;
  }
};
