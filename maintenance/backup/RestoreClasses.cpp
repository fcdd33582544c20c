#include "RestoreClasses.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QScopeGuard>
#include <QSet>
#include <cerrno>
#include <cstring>

#include "ErrorTexts.h"
#include "FileSystem.h"
#include "IniFile.h"
#include "PellDBBackend.h"
#include "PellDBClasses.h"
#include "PellDBConnection.h"
#include "PellSqliteEngine.h"
#include "PellSysUtils.h"
#include "PellZip.h"
#include "SpecialFolders.h"

namespace {

const QString kMain = QStringLiteral("MAIN");
const QString kRestoreFolder = QStringLiteral("RESTORE");

}  // namespace

QString ProfileFolderName(const QString& name) {
  const QString clean =
      PellSysUtils::CzechConvert(PellSysUtils::RemoveBadChars(name, QStringLiteral("\\/:*?\"<>|"))).trimmed();
  return clean == QLatin1String(".") || clean == QLatin1String("..") ? QString() : clean;
}

QString NewProfileFolder(const QString& name, QString& error) {
  const QString clean = ProfileFolderName(name);
  if (clean.isEmpty()) {
    error = QStringLiteral("Ze jména profilu %1 nelze vytvořit jméno adresáře.").arg(name);
    return {};
  }
  const QString folder = QDir(SpecialFolders::programHome()).filePath(QStringLiteral("Profiles/") + clean);
  if (QFileInfo::exists(folder)) {
    error = QStringLiteral("Adresář %1 pro nový profil %2 již existuje.").arg(folder, name);
    return {};
  }
  return folder;
}

// --- Template --------------------------------------------------------------------------

TRestoreTemplate::TRestoreTemplate(TOspreyManager& manager) : TOspreyTemplate(manager) {}

TRestoreManager* TRestoreTemplate::RestoreManager() const { return dynamic_cast<TRestoreManager*>(&Manager()); }

void TRestoreTemplate::Assign(const TPellBaseTemplate& source) {
  TOspreyTemplate::Assign(source);
  if (auto* other = dynamic_cast<const TRestoreTemplate*>(&source)) {
    ArchivFileName = other->ArchivFileName;
    Tables = other->Tables;
  }
}

bool TRestoreTemplate::IsEqual(const TOspreyTemplate& other) const {
  auto* restore = dynamic_cast<const TRestoreTemplate*>(&other);
  return TOspreyTemplate::IsEqual(other) && restore && ArchivFileName == restore->ArchivFileName &&
         Tables == restore->Tables;
}

QString TRestoreTemplate::EmptyReason() const {
  if (!ArchivFileName.isEmpty() && !QFileInfo(ArchivFileName).isFile()) return RestoreTexts::MissingArchive.arg(ArchivFileName);
  return TableCount() == 0 ? QStringLiteral("Není vybrána žádná tabulka k obnově.") : QString();
}

QStringList TRestoreTemplate::TableNames() const { return PellSysUtils::CommaTextNames(Tables); }

QString TRestoreTemplate::StartRefusal() const {
  if (ProfilName.trimmed().isEmpty()) return QStringLiteral("Není zadán profil, do kterého se má záloha obnovit.");
  return EmptyReason();
}

void TRestoreTemplate::ChooseBackup(const TBackupItem& item) {
  ArchivFileName = item.ArchivName;
  ProfilName = item.ProfilName;
}

void TRestoreTemplate::ChooseFile(const QString& fileName) {
  ArchivFileName = fileName;
  ProfilName.clear();
}

QString TRestoreTemplate::ArchiveDateText() const {
  if (ArchivFileName.isEmpty()) return {};
  const QFileInfo file(ArchivFileName);
  if (!file.isFile()) return QStringLiteral("soubor neexistuje");
  return PellDateTime::formatDateTime(PellDateTime::fromQDateTime(file.lastModified()));
}

QStringList TRestoreTemplate::ArchiveEntries() const {
  QStringList entries;
  if (!QFileInfo(ArchivFileName).isFile()) return entries;
  TPellZip zip;
  zip.SetFileName(ArchivFileName);
  zip.GetFileList(entries, false);
  return entries;
}

void TRestoreTemplate::Execute(int& result) {
  TOspreyTemplate::Execute(result);
  TRestoreManager* manager = RestoreManager();
  if (!manager) {
    result = orFailure;
    return;
  }
  manager->DoProgress(QString(), TableCount(), 0);
  if (!RestoreProfile()) result = orFailure;
}

bool TRestoreTemplate::RestoreProfile() {
  TRestoreManager* manager = RestoreManager();
  const QString start = QStringLiteral("Obnova profilu %1 ze souboru %2").arg(ProfilName, ArchivFileName);
  manager->DoMonitor(start);
  WriteLog(start);
  if (const QString refusal = StartRefusal(); !refusal.isEmpty()) {
    UserError(refusal);
    return false;
  }

  const QString work = PellSysUtils::CreateTempDirectory();
  if (work.isEmpty()) {
    UserError(QStringLiteral("Nepodařilo se založit pracovní adresář obnovy."));
    return false;
  }
  const auto removeWork = qScopeGuard([&work] { PellSysUtils::RemoveTempDirectory(work); });
  QMap<QString, TTableImageFacts> images;
  if (!checkArchive(work, images) || manager->Aborted) return false;

  bool created = false;
  const QString folder = targetFolder(created);
  if (folder.isEmpty()) return false;
  TDBEngine* engine = manager->DBEngine();
  engine->SetAlias(ProfilName);
  engine->SetProfilName(ProfilName);
  // An embedded profile that cannot be written is refused with the file and the
  // reason, not with the engine's words after the first table.
  if (const QString file = TSqliteBackend::DatabaseFile(folder); !created && QFileInfo(folder).isDir() && QFileInfo::exists(file)) {
    if (const FileSystem::TFileResult writable = FileSystem::Writable(file); !writable) {
      const QString reason = writable.Error() == EROFS    ? QStringLiteral("disk je připojen jen pro čtení")
                             : writable.Error() == EACCES ? QStringLiteral("chybí právo zápisu")
                                                          : writable.Reason();
      UserError(QStringLiteral("Profil %1 nelze obnovit: do souboru %2 nelze zapisovat (%3).").arg(ProfilName, file, reason));
      return false;
    }
  }
  // Nobody can use a profile made just now (its database does not even exist yet).
  if (!created && !engine->TablesNotInUse()) {
    UserError(QStringLiteral("Profil %1 nelze obnovit. Pravděpodobně jej používá jiný program.").arg(ProfilName));
    return false;
  }
  // An embedded profile keeps its safety copy in its folder; a database on the
  // server has none, so its copy goes below the program's folder.
  const QString serverName = ProfileFolderName(ProfilName);
  const QString safety = QFileInfo(folder).isDir()
                             ? QDir(folder).filePath(kRestoreFolder)
                             : QDir(SpecialFolders::programHome())
                                   .filePath(kRestoreFolder + QLatin1Char('/') + (serverName.isEmpty() ? QStringLiteral("_") : serverName));
  // A new profile that did not get its tables is not left behind half made.
  auto forgetNew = qScopeGuard([&]() noexcept {
    if (!created) return;
    try {
      engine->DeleteAlias(ProfilName);  // the registry's write may fail; a destructor never raises
    } catch (...) {
    }
    QDir(folder).removeRecursively();
  });
  if (!manager->GoOn()) return false;
  if (!replaceTables(images, folder, safety)) return false;
  forgetNew.dismiss();
  if (created) engine->PostServerMessage();
  const QString done = QStringLiteral("Profil %1 byl obnoven ze souboru %2").arg(ProfilName, ArchivFileName);
  manager->DoMonitor(done);
  manager->DoMonitor(QString());
  WriteLog(done);
  return true;
}

bool TRestoreTemplate::checkArchive(const QString& work, QMap<QString, TTableImageFacts>& images) {
  TRestoreManager* manager = RestoreManager();
  const QString folder = QDir(work).filePath(QStringLiteral("archive"));
  QDir().mkpath(folder);
  TPellZip zip;
  zip.SetFileName(ArchivFileName);
  zip.SetBaseDirectory(folder);
  zip.Passwords = manager->Passwords;
  zip.TempDirectory = QDir(work).filePath(QStringLiteral("zip"));
  manager->AttachZip(zip, *this);
  const auto detach = qScopeGuard([manager] { manager->DetachZip(); });
  if (!QFileInfo(ArchivFileName).isFile()) {
    UserError(RestoreTexts::MissingArchive.arg(ArchivFileName));
    return false;
  }
  // Entries are extracted without their folders: two entries of one name (in
  // two folders) would overwrite each other, so such an archive is damaged.
  QStringList entries;
  if (!zip.GetFileList(entries, true)) return false;
  QSet<QString> seen;
  for (const QString& entry : entries) {
    if (seen.contains(entry.toUpper())) {
      UserError(QStringLiteral("Archiv %1 je poškozený: soubor %2 je v něm vícekrát.").arg(ArchivFileName, entry));
      return false;
    }
    seen.insert(entry.toUpper());
  }
  // No password kept: an archive that needs one is asked for (its wrong-password
  // text waits until the user had the chance to give it).
  const bool mayAsk = manager->Passwords.isEmpty() && manager->OnAskPassword;
  const TTextEvent reportError = zip.OnError;
  if (mayAsk) zip.OnError = nullptr;
  bool extracted = zip.Extract(QStringLiteral("*.*"));
  if (!extracted && mayAsk && zip.LastError == RestoreTexts::WrongPassword && !manager->Aborted) {
    QString password;
    if (manager->OnAskPassword(ArchivFileName, password) && !password.isEmpty()) {
      zip.SetPasswords(password);
      extracted = zip.Extract(QStringLiteral("*.*"));
    }
  }
  zip.OnError = reportError;
  if (!extracted) {
    if (mayAsk && !zip.LastError.isEmpty()) UserError(zip.LastError);
    if (manager->Passwords.isEmpty() && zip.LastError == RestoreTexts::WrongPassword) UserError(RestoreTexts::WherePasswords);
    return false;
  }
  if (manager->Aborted) return false;

  const QString ext = manager->DBEngine()->GetTableFileExt();
  const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files);
  QStringList tableFiles;
  for (const QFileInfo& entry : files)
    if (entry.fileName().endsWith(ext, Qt::CaseInsensitive)) tableFiles << entry.filePath();
  const QList<TTableImageFacts> inspected = PellDBBackends::InspectTableImages(tableFiles);
  QMap<QString, TTableImageFacts> all;  // table (upper case) -> what its image holds
  qsizetype next = 0;                    // the next of Inspected, in the files' order
  for (const QFileInfo& entry : files) {
    const QString table = entry.completeBaseName();
    // An image holds exactly one table, the one it is named after.
    if (entry.fileName().endsWith(ext, Qt::CaseInsensitive)) {
      const TTableImageFacts& facts = inspected[next++];
      if (!facts.Table.isEmpty() && facts.Table.compare(table, Qt::CaseInsensitive) == 0) {
        all.insert(table.toUpper(), facts);
        continue;
      }
    }
    UserError(QStringLiteral("Soubor %1 v archivu %2 není obraz tabulky.").arg(entry.fileName(), ArchivFileName));
    return false;
  }
  for (const QString& table : TableNames()) {
    if (!all.contains(table.toUpper())) {
      UserError(QStringLiteral("Archiv %1 neobsahuje tabulku %2.").arg(ArchivFileName, table));
      return false;
    }
    images.insert(table.toUpper(), all.value(table.toUpper()));
  }
  return true;
}

QString TRestoreTemplate::targetFolder(bool& created) {
  TDBEngine* engine = RestoreManager()->DBEngine();
  created = false;
  if (!engine->GetActive() && !engine->Open()) {
    UserError(QStringLiteral("Databázový server nelze otevřít."));
    return {};
  }
  if (engine->ExistsAlias(ProfilName)) {
    const QString folder = engine->GetAliasPath(ProfilName);
    if (folder.isEmpty()) UserError(QStringLiteral("Profil %1 nemá přiřazen adresář ani databázi.").arg(ProfilName));
    return folder;
  }
  QString error;
  const QString folder = NewProfileFolder(ProfilName, error);
  if (folder.isEmpty()) {
    UserError(error);
    return {};
  }
  if (!QDir().mkpath(folder)) {
    UserError(QStringLiteral("Nepodařilo se založit adresář %1").arg(folder));
    return {};
  }
  if (!engine->AddAlias(ProfilName, folder, true)) {
    QDir(folder).removeRecursively();
    UserError(QStringLiteral("Profil %1 nelze založit.").arg(ProfilName));
    return {};
  }
  created = true;
  return folder;
}

// The safety images and the replacement in one write transaction of the profile:
// every chosen table is replaced, or none. On the embedded engine SQLite copies
// the tables whole itself.
bool TRestoreTemplate::replaceTables(const QMap<QString, TTableImageFacts>& images, const QString& folder,
                                     const QString& safety) {
  TRestoreManager* manager = RestoreManager();
  TDBEngine* engine = manager->DBEngine();
  // The new safety copy is written beside the previous one, which it replaces
  // only once the restore has committed: a refused restore keeps the old copy.
  const QString fresh = safety + QStringLiteral(".novy");
  auto removeFresh = qScopeGuard([&fresh] { QDir(fresh).removeRecursively(); });
  QDir(fresh).removeRecursively();
  if (!QDir().mkpath(fresh)) {
    UserError(QStringLiteral("Nepodařilo se připravit adresář %1 pro zálohu obnovovaných tabulek.").arg(fresh));
    return false;
  }
  const auto failed = [&] {
    UserError(QStringLiteral("Profil %1 se nepodařilo obnovit, zůstává beze změny.").arg(ProfilName));
    return false;
  };
  if (!engine->StartTransaction(true)) return failed();
  // Never raises (a destructor runs it): a failed rollback was reported by the engine.
  auto rollback = qScopeGuard([engine]() noexcept {
    try {
      engine->Rollback();
    } catch (...) {
    }
  });
  const QStringList tables = TableNames();
  // Every safety image before the first table is replaced: until then the
  // images read the profile as it was, without going through this transaction.
  QStringList present, names;
  engine->GetTableNames(engine->Alias, names, false);
  for (const QString& table : tables)
    if (names.contains(table, Qt::CaseInsensitive)) present << table.toUpper();
  // A table whose archive image is at least half the profile's file most likely
  // holds most of the profile now too: its safety image is made from a copy of
  // the whole database (which it then nearly fills) instead of row by row.
  QString bulk;
  qint64 largest = 0;
  for (const QString& table : present) {
    if (const qint64 size = QFileInfo(images.value(table).File).size(); size > largest) {
      largest = size;
      bulk = table;
    }
  }
  const qint64 profile = QFileInfo(TSqliteBackend::DatabaseFile(folder)).size();
  if (profile <= 0 || largest * 2 < profile) bulk.clear();
  // The archive's images go with them: an empty table whose image is empty too
  // and made alike is saved as a copy of that image, and needs no refill.
  QList<TTableImageFacts> likes;
  for (const QString& table : present) likes << images.value(table);
  if (!engine->SaveTableImages(present, fresh, bulk, likes)) return failed();
  if (!manager->GoOn()) return false;
  for (int i = 0; i < tables.size(); ++i) {
    const QString table = tables[i].toUpper();
    if (!engine->LoadTableImage(images.value(table).File, table)) return failed();
    manager->ZipFileProgress(*this, table, tables.size(), i + 1);
    if (!manager->GoOn()) return false;
  }
  rollback.dismiss();
  if (!engine->Commit()) {
    engine->Rollback();
    return failed();
  }
  // Restored: the new safety copy takes the place of the previous one.
  const QString old = safety + QStringLiteral(".stary");
  QDir(old).removeRecursively();
  if (QFileInfo::exists(safety) && !QDir().rename(safety, old)) {
    UserError(QStringLiteral("Profil %1 byl obnoven, ale kopii původních tabulek se nepodařilo uložit do %2; zůstala v %3.")
                  .arg(ProfilName, safety, fresh));
    removeFresh.dismiss();
    return true;
  }
  if (!QDir().rename(fresh, safety)) {
    QDir().rename(old, safety);
    UserError(QStringLiteral("Profil %1 byl obnoven, ale kopii původních tabulek se nepodařilo uložit do %2; zůstala v %3.")
                  .arg(ProfilName, safety, fresh));
    removeFresh.dismiss();
    return true;
  }
  QDir(old).removeRecursively();
  return true;
}

// --- Manager ---------------------------------------------------------------------------

std::unique_ptr<TOspreyTemplateList> TRestoreManager::CreateTemplates() {
  return std::make_unique<TRestoreTemplateList>(*this);
}

QString TRestoreManager::FileParameter(const QStringList& parameters) {
  QString file;
  for (const QString& p : parameters) {
    if (p.startsWith(QLatin1String("/FILE"), Qt::CaseInsensitive)) file = p.mid(6);
  }
  return file;
}

void TRestoreManager::SetPasswordsText(const QString& text) {
  Passwords.clear();
  for (const QString& line : text.split(QLatin1Char('\n')))
    if (!line.isEmpty()) Passwords << line;
}

void TRestoreManager::DoLoadFromIni(TIniFile& ini) {
  TOspreyDBManager::DoLoadFromIni(ini);
  Passwords.clear();
  const int count = ini.ReadInteger(kMain, QStringLiteral("PasswordCount"), 0);
  for (int i = 1; i <= count; ++i)
    Passwords << ReadBackupPassword(ini.ReadString(kMain, QStringLiteral("Password_%1").arg(i), QString()));
  ArchivPath = ArchivPathOrDefault(ini.ReadString(kMain, QStringLiteral("ArchivPath"), QString()));
}

void TRestoreManager::DoSaveToIni(TIniFile& ini) {
  ProtectSettingsFile(ini.FileName());
  TOspreyManager::DoSaveToIni(ini);
  ini.WriteString(kMain, QStringLiteral("ArchivPath"), ArchivPath);
  const int before = ini.ReadInteger(kMain, QStringLiteral("PasswordCount"), 0);
  ini.WriteInteger(kMain, QStringLiteral("PasswordCount"), int(Passwords.size()));
  for (int i = 0; i < Passwords.size(); ++i)
    ini.WriteString(kMain, QStringLiteral("Password_%1").arg(i + 1), ScrambleBackupPassword(Passwords[i]));
  // A shorter list leaves no old password behind.
  for (int i = int(Passwords.size()) + 1; i <= before; ++i) ini.DeleteKey(kMain, QStringLiteral("Password_%1").arg(i));
}
