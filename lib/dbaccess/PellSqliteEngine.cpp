#include "PellSqliteEngine.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include "FileSystem.h"
#include "PellExceptions.h"
#include "PellPluginEngines.h"
#include "PellSqliteConnection.h"
#include "Registry.h"

TSqliteBackend::TSqliteBackend() = default;
TSqliteBackend::~TSqliteBackend() { Close(); }

QString TSqliteBackend::DatabaseFile(const QString& folder) {
  QString f = folder;
  while (f.size() > 1 && (f.endsWith('/') || f.endsWith('\\'))) f.chop(1);
  return f + '/' + DatabaseFileName();
}

void TSqliteBackend::Close() {
  forgetLast();
  connections_.clear();
  active_ = false;
}

namespace {

// The embedded engine's aliases live in the machine's store. An account that may not
// write it (a service account: the file is root's) keeps the aliases it makes itself
// (a temporary profile, a profile opened by its folder) in its own store, which is
// read first, so that such a profile opens the folder its alias was given.
bool writesMachineStore() {
  if (FileSystem::CurrentUser() == 0) return true;
  const QString file = TRegistry::rootFileName(TRegRoot::HKEY_LOCAL_MACHINE);
  return FileSystem::Writable(FileSystem::Exists(file) ? file : QFileInfo(file).absolutePath()).Ok();
}

TRegRoot writableStore() { return writesMachineStore() ? TRegRoot::HKEY_LOCAL_MACHINE : TRegRoot::HKEY_CURRENT_USER; }

// The stores an alias is looked up in, the first that holds it wins.
constexpr TRegRoot kLookupOrder[] = {TRegRoot::HKEY_CURRENT_USER, TRegRoot::HKEY_LOCAL_MACHINE};

}  // namespace

QStringList TSqliteBackend::AliasNames() {
  QStringList names;
  for (auto it = privateAliases_.begin(); it != privateAliases_.end(); ++it) names << it.key();
  for (const TRegRoot root : kLookupOrder) {
    TRegistry reg(root);
    if (!reg.OpenKeyReadOnly(AliasesKey())) continue;
    for (const QString& name : reg.GetValueNames())
      if (!name.isEmpty() && name != QStringLiteral("@") && !names.contains(name, Qt::CaseInsensitive)) names << name;
  }
  return names;
}

bool TSqliteBackend::ExistsAlias(const QString& alias) {
  if (alias.isEmpty()) return false;
  if (privateAliases_.contains(alias.toUpper())) return true;
  for (const TRegRoot root : kLookupOrder) {
    TRegistry reg(root);
    if (reg.OpenKeyReadOnly(AliasesKey()) && reg.ValueExists(alias)) return true;
  }
  return false;
}

void TSqliteBackend::AddAlias(const QString& alias, const QString& path) {
  if (alias.isEmpty()) throw EDatabaseError(-1, QStringLiteral("Alias musí mít jméno"));
  // The same folder again needs no write (the store may be read-only for this user).
  if (ExistsAlias(alias) && QDir::cleanPath(AliasPath(alias)) == QDir::cleanPath(path)) return;
  try {
    const TRegRoot root = writableStore();
    TRegistry reg(root);
    // A machine store without the server's key stands for the embedded engine
    // (LOCAL is DIRECT there); the alias makes that key, so it says so itself, or
    // the next program would find a server key without a protocol and no server.
    if (root == TRegRoot::HKEY_LOCAL_MACHINE && !reg.OpenKeyReadOnly(ServerKey())) {
      if (!reg.OpenKey(ServerKey(), true)) throw EDatabaseError(-1, QStringLiteral("Klíč serveru nelze otevřít"));
      reg.WriteBool(QStringLiteral("Protocol_Direct"), true);
    }
    if (!reg.OpenKey(AliasesKey(), true)) throw EDatabaseError(-1, QStringLiteral("Seznam aliasů nelze otevřít"));
    reg.WriteString(alias, path);
  } catch (const EPellException& e) {
    throw EDatabaseError(-1, e.Message);
  }
  forgetLast();
  connections_.remove(alias.toUpper());
}

void TSqliteBackend::AddPrivateAlias(const QString& alias, const QString& path) {
  if (alias.isEmpty()) throw EDatabaseError(-1, QStringLiteral("Alias musí mít jméno"));
  forgetLast();
  connections_.remove(alias.toUpper());
  privateAliases_.insert(alias.toUpper(), path);
}

void TSqliteBackend::DeleteAlias(const QString& alias) {
  forgetLast();
  connections_.remove(alias.toUpper());
  if (privateAliases_.remove(alias.toUpper()) > 0) return;
  try {
    // Only from the stores this account writes: a machine alias stays for the others
    // (an alias of this account's own store, made afterwards, stands in its place).
    const bool machine = writesMachineStore();
    for (const TRegRoot root : kLookupOrder) {
      if (root == TRegRoot::HKEY_LOCAL_MACHINE && !machine) continue;
      TRegistry reg(root);
      if (reg.OpenKey(AliasesKey(), false) && reg.ValueExists(alias)) reg.DeleteValue(alias);
    }
  } catch (const EPellException& e) {
    throw EDatabaseError(-1, e.Message);
  }
}

QString TSqliteBackend::AliasPath(const QString& alias) {
  if (alias.isEmpty()) return {};
  if (const auto it = privateAliases_.constFind(alias.toUpper()); it != privateAliases_.cend()) return it.value();
  for (const TRegRoot root : kLookupOrder) {
    TRegistry reg(root);
    if (reg.OpenKeyReadOnly(AliasesKey()) && reg.ValueExists(alias)) return reg.ReadString(alias);
  }
  return {};
}

bool TSqliteBackend::AliasHasTable(const QString& alias, const QString& table) {
  QString folder = AliasPath(alias);
  if (folder.isEmpty() || !QFileInfo::exists(DatabaseFile(folder))) return false;
  TTableDescriptor desc;
  // A profile opened only for this look is let go again: a lookup among all profiles
  // (the import's search for its destination) must not keep every profile open, which
  // would keep Repair and Restore from taking any of them.
  const QString key = alias.toUpper();
  const bool wasOpen = connections_.contains(key);
  const auto letGo = qScopeGuard([&] {
    if (wasOpen) return;
    forgetLast();
    connections_.remove(key);
  });
  return Connection(alias)->Describe(table, desc);
}

TDBConnection* TSqliteBackend::Connection(const QString& alias) {
  if (lastConnection_ && alias == lastAlias_) return lastConnection_;
  QString key = alias.toUpper();
  auto it = connections_.find(key);
  if (it != connections_.end()) {
    lastAlias_ = alias;
    lastConnection_ = it.value().get();
    return lastConnection_;
  }
  if (!active_) throw EDatabaseError(-1, QStringLiteral("Databázový stroj není otevřen"));
  QString folder = AliasPath(alias);
  if (folder.isEmpty()) throw EDatabaseError(-1, QStringLiteral("Alias %1 neexistuje").arg(alias));
  if (!QFileInfo(folder).isDir())
    throw EDatabaseError(14, QStringLiteral("Složka %1 aliasu %2 neexistuje").arg(folder, alias));
  // A private alias only looks at a profile: where there is no database, none is made.
  const bool isPrivate = privateAliases_.contains(key);
  if (isPrivate && !QFileInfo::exists(DatabaseFile(folder)))
    throw EDatabaseError(14, QStringLiteral("Ve složce %1 není profil").arg(folder));
  auto conn = std::make_shared<TSqliteConnection>(DatabaseFile(folder), !isPrivate);
  connections_.insert(key, conn);
  return conn.get();
}

bool TSqliteBackend::PluginRequest(int messageId, const QByteArray& request, QByteArray& reply) {
  if (messageId != PellPluginMessages::TablesInUse) return false;
  QString alias = PellPluginMessages::DecodeTablesInUseRequest(request);
  QString folder = AliasPath(alias);
  qint32 inUse = 1;
  if (!folder.isEmpty() && QFileInfo::exists(DatabaseFile(folder))) {
    // Only asked whether anybody writes: the journal mode is not touched (which
    // would read the whole schema first).
    TSqliteConnection probe(DatabaseFile(folder), false, false);
    inUse = probe.InUseByOthers() ? 1 : 0;
  }
  reply = PellPluginMessages::EncodeTablesInUseReply(inUse);
  return true;
}
