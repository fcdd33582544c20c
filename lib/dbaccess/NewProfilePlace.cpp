/*
 * Checks whether a new profile's alias and folder are free, makes them, and takes back exactly
 * what one run made. Make calls MakeFolder (embedded engine only) and then AddAlias; each records
 * what it created in alias_, folder_, folders_ and oldEntries_. Remove works only from those
 * records, so it must be called on the same object that made the place, and Clear then forgets
 * them.
 */
#include "NewProfilePlace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "ErrorTexts.h"
#include "FileSystem.h"
#include "PellDBClasses.h"
#include "PellSqliteEngine.h"

namespace {

// The embedded engine keeps a profile in a folder of its own; a server's alias is its database.
bool embedded(const TDBEngine* engine) { return engine->ConnectionType == stDirect; }

}  // namespace

QString TNewProfilePlace::Taken(TDBEngine* engine, const QString& alias, const QString& folder, const TTakenTexts& texts) {
  if (alias.compare(QStringLiteral("!System"), Qt::CaseInsensitive) == 0)
    return QStringLiteral("Adresář !System patří systémové databázi serveru.");
  if (!engine->GetActive() && !engine->Open()) return {};
  if (engine->ExistsAlias(alias))
    return QStringLiteral("Profil s aliasem %1 již na serveru existuje. %2").arg(alias, texts.AliasHint);
  if (!embedded(engine)) return {};
  QStringList aliases;
  engine->GetAliasNames(aliases, true);
  for (const QString& other : aliases)
    if (QDir::cleanPath(engine->GetAliasPath(other)) == folder)
      return QStringLiteral("Adresář %1 již používá profil %2. %3").arg(folder, other, texts.FolderHint);
  // Data counts as present when the SQLite database file exists or the folder holds any file with
  // the engine's table extension.
  if (QFileInfo::exists(TSqliteBackend::DatabaseFile(folder)) ||
      !DirectoryIsEmpty(folder, QStringLiteral("*") + engine->GetTableFileExt()))
    return texts.HoldsData;
  return {};
}

QString FolderNotMadeText(const QString& folder, const FileSystem::TFileResult& made) {
  // The level that failed is named when it is not the folder itself (a read-only
  // disk or a parent of another account's above it).
  const QString& level = made.Path();
  // For folder "/a/b/c", a failure at "/a/b" gives "…/a/b/c se nepodařilo vytvořit: /a/b: reason",
  // while a failure at "/a/b/c" itself gives no level before the reason.
  const QString where = QDir::cleanPath(level) == QDir::cleanPath(folder) ? QString() : level + QStringLiteral(": ");
  return QStringLiteral("Adresář %1 se nepodařilo vytvořit: %2%3").arg(folder, where, made.Reason());
}

bool TNewProfilePlace::Make(TDBEngine* engine, TPellBaseDBProfil& profil, const QString& folder, QString& error) {
  QString target = profil.Alias;
  if (embedded(engine)) {
    error = MakeFolder(folder);
    if (!error.isEmpty()) return false;
    target = folder;
  }
  // Never replacing: the alias is registered only when none of that name exists.
  if (!AddAlias(engine, profil.Alias, target)) return false;
  profil.ProfilPath = engine->GetFullProfilPath(profil.Alias);
  return profil.OpenDBEngine();
}

QString TNewProfilePlace::MakeFolder(const QString& folder) {
  folder_ = folder;
  // Taken before the folder is made, so Remove can tell the files this run wrote from those
  // already there.
  oldEntries_ = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  // Walks up to the first existing ancestor, collecting each missing level deepest first. With
  // "/data" existing, "/data/x/y" gives ["/data/x/y", "/data/x"]. The break stops at a root, whose
  // parent path is itself.
  for (QString dir = folder; !dir.isEmpty() && !QFileInfo::exists(dir); dir = QFileInfo(dir).path()) {
    folders_ << dir;
    if (dir == QFileInfo(dir).path()) break;
  }
  if (const FileSystem::TFileResult made = FileSystem::MakeFolders(folder, 0777); !made) return FolderNotMadeText(folder, made);
  // Only a folder this run created is narrowed to its owner; an existing folder keeps its
  // permissions.
  if (!folders_.isEmpty())
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return {};
}

bool TNewProfilePlace::AddAlias(TDBEngine* engine, const QString& alias, const QString& target) {
  if (!engine->AddAlias(alias, target, false)) return false;
  // Recorded only after the engine accepted the alias, so Remove never deletes an alias that
  // belonged to someone else.
  alias_ = alias;
  return true;
}

void TNewProfilePlace::Remove(TDBEngine* engine) {
  engine->Close();
  if (!alias_.isEmpty()) {
    engine->Open();
    engine->DeleteAlias(alias_);
  }
  if (!folder_.isEmpty()) {
    QDir folder(folder_);
    // Only plain files absent from oldEntries_ go; subfolders and earlier files stay.
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
      if (!oldEntries_.contains(name)) folder.remove(name);
    // Deepest first, so a parent becomes empty before its rmdir is tried.
    for (const QString& dir : std::as_const(folders_)) QDir().rmdir(dir);  // only when empty
  }
  Clear();
}
