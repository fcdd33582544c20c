/*
 * Implements the backup tool's profile, template and managers. A template reads and writes its
 * settings in its own INI section. A run checks the profile and the archive name, takes an image
 * of each chosen table inside one read transaction into a temporary folder, and packs the images
 * with the ZIP wrapper into the archive. It then records the archive in the journal. The template
 * reaches its manager by casting the manager that owns it. For the length of one compression the
 * manager holds the ZIP object, so that Abort can stop it. Passwords are stored scrambled, and a
 * settings file that holds them is made owner-only before each save.
 */
#include "BackupClasses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QScopeGuard>

#include "IniFile.h"
#include "PellDBClasses.h"
#include "PellExceptions.h"
#include "PellSysUtils.h"
#include "PellZip.h"
#include "SpecialFolders.h"

namespace {

// Section that holds the program-wide settings. DoSaveToIni treats every other section of the
// settings file as a template when it rescrambles passwords.
const QString kMain = QStringLiteral("MAIN");

}  // namespace

// --- Profile ---------------------------------------------------------------------------

void TBackupProfil::Assign(const TBackupProfil& source) {
  ProfilName = source.ProfilName;
  ProfilPath = source.ProfilPath;
  Tables = source.Tables;
}

bool TBackupProfil::IsEqual(const TBackupProfil& other) const {
  // ProfilPath takes no part in the comparison, so two profiles with the same alias and the same
  // Tables text but different paths compare equal. The alias is compared case-sensitively.
  return ProfilName == other.ProfilName && PellSysUtils::EqualsStrings(Tables, other.Tables);
}

QStringList TBackupProfil::TableNames() const { return PellSysUtils::CommaTextNames(Tables); }

// Splits Tables again on every call rather than keeping a count.
int TBackupProfil::TableCount() const { return int(TableNames().size()); }

// --- Names and passwords ---------------------------------------------------------------

const QStringList& BackupTexts::SuffixNames() {
  // Listed in TBackupSuffix order: index 0 is bsNone, index 5 is bsDateTime.
  static const QStringList names{QStringLiteral("žádný"),        QStringLiteral("den v týdnu"), QStringLiteral("den v měsíci"),
                                 QStringLiteral("den v roce"),   QStringLiteral("měsíc"),       QStringLiteral("datum a čas")};
  return names;
}

QString BackupArchiveSuffix(int mode, TDateTime time) {
  // The day-based modes use only the date; bsDateTime formats the full time. Example: on a
  // Wednesday that is 5 March of a non-leap year, the results are 3 for bsWeekDay (Qt counts
  // Monday as 1), 05 for bsMonthDay, 064 for bsYearDay (31 + 28 + 5) and 03 for bsMonth.
  const QDate day = PellDateTime::toQDate(time);
  switch (mode) {
    case bsWeekDay: return QString::number(day.dayOfWeek());
    case bsMonthDay: return QStringLiteral("%1").arg(day.day(), 2, 10, QLatin1Char('0'));
    case bsYearDay: return QStringLiteral("%1").arg(day.dayOfYear(), 3, 10, QLatin1Char('0'));
    case bsMonth: return QStringLiteral("%1").arg(day.month(), 2, 10, QLatin1Char('0'));
    case bsDateTime: return PellDateTime::format(QStringLiteral("yyyyMMdd_HHmmss"), time);
    default: return {};
  }
}

QString BackupArchiveFileName(const QString& path, const QString& name, int mode, TDateTime time) {
  QString suffix = BackupArchiveSuffix(mode, time);
  // The underscore is added only when both parts exist. With bsMonth in March, name Firma gives
  // Firma_03 and an empty name gives just 03. With bsNone, Firma stays Firma.
  if (!suffix.isEmpty() && !name.isEmpty()) suffix.prepend(QLatin1Char('_'));
  const QString file = name + suffix;
  // An empty path, or an empty name combined with bsNone, yields an empty result. EmptyReason and
  // BackupProfile report that as a missing archive name.
  if (path.isEmpty() || file.isEmpty()) return {};
  // Example: path /data/Backup with file Firma_03 gives /data/Backup/Firma_03.bkz.
  return QDir(path).filePath(file + BackupTexts::ArchiveExt);
}

QString ReadBackupPassword(const QString& stored) {
  // Hex text is taken as scrambled and is decoded with the backup key. Anything else is a
  // hand-written plain password and is returned unchanged.
  return PellSysUtils::IsHexString(stored)
             ? PellSysUtils::HexStringToString(stored, PellSysUtils::PasswordKey(PellSysUtils::TPasswordKind::Backup))
             : stored;
}

QString ScrambleBackupPassword(const QString& password) {
  // The counterpart of ReadBackupPassword. SaveToIni and DoSaveToIni write passwords only in this
  // form.
  return PellSysUtils::StringToHexString(password, PellSysUtils::PasswordKey(PellSysUtils::TPasswordKind::Backup));
}

void ProtectSettingsFile(const QString& fileName) {
  if (fileName.isEmpty()) return;
  QFile file(fileName);
  // Creates an empty file first, so the permissions are in place before any password is written
  // into it. An existing file is not opened or changed.
  if (!file.exists() && file.open(QIODevice::WriteOnly)) file.close();
  // Owner read and write only. The result of setPermissions is not checked.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// --- Template --------------------------------------------------------------------------

TBackupTemplate::TBackupTemplate(TOspreyManager& manager) : TOspreyTemplate(manager) {}

// Null when the owning manager is not a TBackupManager. Execute checks for that and fails the run
// before it calls BackupProfile.
TBackupManager* TBackupTemplate::BackupManager() const { return dynamic_cast<TBackupManager*>(&Manager()); }

void TBackupTemplate::Assign(const TPellBaseTemplate& source) {
  TOspreyTemplate::Assign(source);
  // When Source is another kind of template, only the base template's fields are copied.
  if (auto* other = dynamic_cast<const TBackupTemplate*>(&source)) {
    Password = other->Password;
    ArchivPath = other->ArchivPath;
    ArchivName = other->ArchivName;
    ArchivSuffix = other->ArchivSuffix;
    Profil.Assign(other->Profil);
  }
}

void TBackupTemplate::LoadFromIni(TIniFile& ini) {
  TOspreyTemplate::LoadFromIni(ini);
  // Each template reads the section named after the template.
  const QString& s = Name;
  Password = ReadBackupPassword(ini.ReadString(s, QStringLiteral("Password"), QString()));
  ArchivPath = ini.ReadString(s, QStringLiteral("ArchivPath"), QString());
  // An empty folder falls back to the manager's folder, which DoLoadFromIni has already read
  // before the templates load.
  if (ArchivPath.isEmpty()) {
    if (TBackupManager* manager = BackupManager()) ArchivPath = manager->ArchivPath;
  }
  ArchivName = ini.ReadString(s, QStringLiteral("ArchivName"), QString());
  // A missing key numbers the archive by the day of the week.
  ArchivSuffix = ini.ReadInteger(s, QStringLiteral("ArchivSuffix"), bsWeekDay);
  Profil.ProfilName = ini.ReadString(s, QStringLiteral("ProfilName"), QString());
  Profil.ProfilPath = ini.ReadString(s, QStringLiteral("ProfilPath"), QString());
  Profil.Tables = ini.ReadString(s, QStringLiteral("Tables"), QString());
}

void TBackupTemplate::SaveToIni(TIniFile& ini) {
  // Runs before any write, so the file is owner-only before the scrambled password lands in it.
  ProtectSettingsFile(ini.FileName());
  TOspreyTemplate::SaveToIni(ini);
  const QString& s = Name;
  ini.WriteString(s, QStringLiteral("Password"), ScrambleBackupPassword(Password));
  ini.WriteString(s, QStringLiteral("ArchivPath"), ArchivPath);
  ini.WriteString(s, QStringLiteral("ArchivName"), ArchivName);
  ini.WriteInteger(s, QStringLiteral("ArchivSuffix"), ArchivSuffix);
  ini.WriteString(s, QStringLiteral("ProfilName"), Profil.ProfilName);
  ini.WriteString(s, QStringLiteral("ProfilPath"), Profil.ProfilPath);
  ini.WriteString(s, QStringLiteral("Tables"), Profil.Tables);
}

void TBackupTemplate::ChooseProfil(const TPellBaseDBProfil& profil, const QStringList& tables, bool allTables) {
  Profil.ProfilName = profil.Alias;
  Profil.ProfilPath = profil.ProfilPath;
  // Without allTables, the existing Tables text is kept as it was.
  if (allTables) Profil.Tables = tables.join(QLatin1Char(','));
}

void TBackupTemplate::SetDefaults() {
  if (TBackupManager* manager = BackupManager()) {
    Password = manager->Password;
    ArchivPath = manager->ArchivPath;
  }
  // Profil has to be chosen first, because the archive name is copied from its alias. Without a
  // chosen profile the name is empty.
  ArchivName = Profil.ProfilName;
  ArchivSuffix = bsWeekDay;
}

void TBackupTemplate::SetFirstPassword(const QString& password) {
  // Example: setting "new" over "a\nb" gives "new\nb". An empty Password splits into one empty
  // entry, so index 0 exists even then.
  QStringList passwords = Password.split(QLatin1Char('\n'));
  passwords[0] = password;
  Password = passwords.join(QLatin1Char('\n'));
}

bool TBackupTemplate::IsEqual(const TOspreyTemplate& other) const {
  auto* backup = dynamic_cast<const TBackupTemplate*>(&other);
  // Compares the whole password list, not just the first entry. The base comparison comes first,
  // and a template of another kind fails the cast, so it is unequal.
  return TOspreyTemplate::IsEqual(other) && backup && Password == backup->Password && ArchivPath == backup->ArchivPath &&
         ArchivName == backup->ArchivName && ArchivSuffix == backup->ArchivSuffix && Profil.IsEqual(backup->Profil);
}

QString TBackupTemplate::EmptyReason() const {
  // Checked first, so a template with no tables reports that rather than a missing archive name.
  if (Profil.TableCount() == 0) return QStringLiteral("Není vybrána žádná tabulka k zálohování.");
  // Said before the run, as any template that cannot run: the window shows it at
  // the run button, an unattended run logs it and fails.
  if (ArchiveFileName().isEmpty()) return BackupTexts::NoArchiveName;
  // An empty reason means the template can run.
  return {};
}

void TBackupTemplate::Execute(int& result) {
  TOspreyTemplate::Execute(result);
  TBackupManager* manager = BackupManager();
  if (!manager) {
    result = orFailure;
    return;
  }
  // Resets the main progress to the number of tables before any work is done.
  manager->DoProgress(QString(), Profil.TableCount(), 0);
  // BackupProfile has already reported its own reason, so only the result is set here.
  if (!BackupProfile(Profil)) {
    result = orFailure;
    return;
  }
  // An archive the journal does not know is not offered for restoring: the run failed.
  if (!manager->Aborted && !UpdateJournal()) result = orFailure;
}

bool TBackupTemplate::BackupProfile(const TBackupProfil& profil) {
  TBackupManager* manager = BackupManager();
  const QString start = QStringLiteral("Zálohování profilu %1").arg(profil.ProfilName);
  manager->DoMonitor(start);
  WriteLog(start);
  // Each refusal raises a user error and returns false, which Execute turns into a failed run.
  const auto fail = [this](const QString& text) {
    UserError(text);
    return false;
  };

  TDBEngine* engine = manager->DBEngine();
  if (!engine) return fail(QStringLiteral("Profil %1 nelze otevřít.").arg(profil.ProfilName));
  // A different path (letters compared without regard to case) closes the engine, so that it
  // reopens on the profile's path. An empty path keeps the engine's current path.
  if (!profil.ProfilPath.isEmpty() && profil.ProfilPath.compare(engine->GetProfilPath(), Qt::CaseInsensitive) != 0) {
    engine->Close();
    engine->SetProfilPath(profil.ProfilPath);
  }
  // Opens the engine only when it is not already active.
  if (!engine->GetActive() && !engine->Open()) return fail(QStringLiteral("Profil %1 nelze otevřít.").arg(profil.ProfilName));
  if (!profil.ProfilName.isEmpty()) {
    engine->SetProfilName(profil.ProfilName);
    engine->SetAlias(profil.ProfilName);
  }
  // Once the alias is set, the engine's profile name has to resolve to a folder or a database.
  if (engine->GetAliasPath(engine->ProfilName).isEmpty())
    return fail(QStringLiteral("Profil %1 nemá přiřazen adresář ani databázi.").arg(profil.ProfilName));
  // The name is computed once and kept, so a run that crosses midnight or a second under
  // bsDateTime uses one name throughout. UpdateJournal later records this same name.
  ArchivFileName = ArchiveFileName();
  // What a killed run of this archive left behind goes first, whatever this run does.
  if (!ArchivFileName.isEmpty()) TPellZip::RemoveStaleTemporaries(ArchivFileName);
  // Checked after the stale temporaries have been removed, so they go even when the tables are
  // busy.
  if (!engine->TablesNotInUse()) return fail(QStringLiteral("V profilu %1 jsou tabulky používány.").arg(profil.ProfilName));

  if (ArchivFileName.isEmpty()) return fail(BackupTexts::NoArchiveName);
  const QString folder = QFileInfo(ArchivFileName).absolutePath();
  // mkpath also succeeds when the folder already exists.
  if (!QDir().mkpath(folder)) return fail(QStringLiteral("Nepodařilo se založit adresář %1").arg(folder));

  const QStringList tables = profil.TableNames();
  // An empty table list is refused before any temporary folder is made.
  if (tables.isEmpty())
    return fail(QStringLiteral("V profilu %1 není vybrána žádná tabulka k zálohování.").arg(profil.ProfilName));
  // Every table is checked before any image is taken, so a missing table stops the run with
  // nothing written.
  for (const QString& table : tables) {
    if (!engine->ExistsTable(table))
      return fail(QStringLiteral("Tabulka %1 v profilu %2 neexistuje.").arg(table, profil.ProfilName));
  }

  const QString work = PellSysUtils::CreateTempDirectory();
  if (work.isEmpty()) return fail(QStringLiteral("Nepodařilo se založit pracovní adresář zálohy."));
  // Removes the work folder, including the images and the ZIP temporaries, on every return from
  // here on. It was declared before zip and detach, so it runs after both are gone.
  const auto removeWork = qScopeGuard([&work] { PellSysUtils::RemoveTempDirectory(work); });
  const QString images = QDir(work).filePath(QStringLiteral("images"));
  QDir().mkpath(images);
  QStringList files;
  // takeImages reports its own errors. files collects the image names relative to images, and the
  // ZIP takes them as its file masks.
  if (!takeImages(*engine, tables, images, files)) return false;
  // An abort while the images are taken stops the run before any archive is written.
  if (manager->Aborted) return false;

  TPellZip zip;
  zip.SetFileName(ArchivFileName);
  zip.SetBaseDirectory(images);
  zip.SetPasswords(Password);
  zip.FileMasks = files;
  // ZIP temporaries go under the work folder, so they are removed along with it.
  zip.TempDirectory = QDir(work).filePath(QStringLiteral("zip"));
  manager->AttachZip(zip, *this);
  // Detaches on every exit, so a later Abort never reaches this ZIP object after it is destroyed.
  // Being declared after zip, it runs before zip's destructor.
  const auto detach = qScopeGuard([manager] { manager->DetachZip(); });
  if (!zip.Compress()) {
    // The archive is never larger than its images by much: a folder with less
    // room than they take is the reason, which the ZIP's own text does not say.
    qint64 needed = 0;
    // Sums the image sizes as the most room the archive may need. Example: images of 3000 and 2500
    // bytes need 5500 bytes, shown as (5500 + 1023) / 1024 = 6 kB.
    for (const QString& file : files) needed += QFileInfo(QDir(images).filePath(file)).size();
    const QStorageInfo disk(folder);
    // The disk-full text is added only when the run was not aborted and the disk reports less free
    // room than the images take. Otherwise only what the ZIP passed through OnError is shown.
    if (!manager->Aborted && disk.isValid() && disk.bytesAvailable() < needed)
      UserError(QStringLiteral("Archivní soubor %1 nelze zapsat: disk je plný (volných %2 kB, potřeba až %3 kB).")
                    .arg(ArchivFileName)
                    .arg(disk.bytesAvailable() / 1024)
                    .arg((needed + 1023) / 1024));
    return false;
  }
  // An abort during compression counts as a failure even when Compress returned true.
  if (manager->Aborted) return false;
  const QString done = QStringLiteral("Vytvořen archivní soubor %1").arg(ArchivFileName);
  manager->DoMonitor(done);
  manager->DoMonitor(QString());
  WriteLog(done);
  return true;
}

// One read transaction for all tables: a writer that commits to two tables while
// the images are taken shows in none of them or in both.
bool TBackupTemplate::takeImages(TDBEngine& engine, const QStringList& tables, const QString& folder, QStringList& files) {
  TBackupManager* manager = BackupManager();
  // When the transaction does not start, this method returns false without a message of its own.
  if (!engine.StartReadTransaction()) return false;
  // Never raises (a destructor runs it): a failed rollback was reported by the engine.
  const auto end = qScopeGuard([&engine]() noexcept {
    try {
      // Rollback rather than commit, because the transaction only reads. It ends on every return
      // path.
      engine.Rollback();
    } catch (...) {
    }
  });
  const QString ext = engine.GetTableFileExt();
  for (int i = 0; i < tables.size(); ++i) {
    // Each image file is the table name in upper case plus the engine's extension. Example: table
    // orders with extension .dat gives ORDERS.dat.
    const QString file = tables[i].toUpper() + ext;
    // Cleared so that a message left over from an earlier call is not shown for this table.
    engine.LastErrorMessage.clear();
    if (!engine.SaveTableImage(tables[i], QDir(folder).filePath(file))) {
      const QString reason = engine.LastErrorMessage.simplified();
      // The disk-full message names the work folder, because the images are written there, not to
      // the archive folder. For other errors the engine's text is appended when it has one.
      UserError(PellDBErrors::IsDiskFull(engine.LastErrorCode)
                    ? QStringLiteral("Tabulku %1 v profilu %2 nebylo možné zálohovat: disk s pracovním adresářem %3 je plný.")
                          .arg(tables[i], Profil.ProfilName, folder)
                : reason.isEmpty()
                    ? QStringLiteral("Tabulku %1 v profilu %2 nebylo možné zálohovat.").arg(tables[i], Profil.ProfilName)
                    : QStringLiteral("Tabulku %1 v profilu %2 nebylo možné zálohovat: %3.").arg(tables[i], Profil.ProfilName, reason));
      return false;
    }
    files << file;
    // Small progress counts the tables done, 1-based, after each image.
    manager->DoSmallProgress(tables[i], tables.size(), i + 1);
    // When GoOn returns false the loop stops, and the rollback guard still runs.
    if (!manager->GoOn()) return false;
  }
  return true;
}

bool TBackupTemplate::UpdateJournal() {
  TBackupManager* manager = BackupManager();
  TBackupList& journal = manager->Journal;
  try {
    // Reloaded from disk first, so entries written since the last load are seen and the search
    // runs on the file's current content.
    journal.LoadFromIni();
    // An older entry for the same archive path is erased from the file. A day-of-week archive
    // overwritten every week therefore keeps a single journal entry, under a new section number
    // each time.
    if (TBackupItem* old = journal.FindByArchive(ArchivFileName)) journal.RemoveItem(old);
    TBackupItem* item = journal.Add();
    item->ProfilName = Profil.ProfilName;
    // Stored as an absolute path, which is the form FindByArchive compares.
    item->ArchivName = QFileInfo(ArchivFileName).absoluteFilePath();
    // The time of the journal write, taken after the archive is complete.
    item->DateTime = PellDateTime::now();
    journal.AppendToIni(item);
    return true;
  } catch (const EPellException& e) {
    UserError(QStringLiteral("Archiv %1 se nepodařilo zapsat do seznamu záloh: %2").arg(ArchivFileName, e.Message));
    return false;
  }
}

// --- Managers --------------------------------------------------------------------------

TBackupToolManager::TBackupToolManager() {
  ArchivPath = DefaultArchivPath();
  // The journal file sits in the program's home folder.
  Journal.FileName = QDir(SpecialFolders::programHome()).filePath(BackupTexts::JournalFile);
}

TBackupToolManager::~TBackupToolManager() = default;

QString TBackupToolManager::DefaultArchivPath() {
  return QDir(SpecialFolders::programHome()).filePath(QStringLiteral("Backup"));
}

void TBackupToolManager::Abort() {
  TOspreyDBManager::Abort();
  // zip_ is set only between AttachZip and DetachZip, so an Abort outside a compression reaches
  // only the base manager.
  if (zip_) zip_->Abort();
}

void TBackupToolManager::ZipFileProgress(TOspreyTemplate& running, const QString& entry, int count, int position) {
  const QString text = QStringLiteral("tabulka %1").arg(entry);
  DoMonitor(QStringLiteral("  ") + text);
  running.WriteLog(text);
  DoProgress(entry, count, position);
}

void TBackupToolManager::AttachZip(TPellZip& zip, TOspreyTemplate& running) {
  // The handlers capture Running and this manager by reference, so they must not be called after
  // either is gone. In BackupProfile, both outlive the zip object.
  zip.OnError = [&running](const QString& text) { running.UserError(text); };
  zip.OnFileProgress = [this, &running](const QString& entry, int count, int position) {
    ZipFileProgress(running, entry, count, position);
  };
  zip.OnProgress = [this](const QString& entry, int count, int position) { DoSmallProgress(entry, count, position); };
  zip.OnGoOn = [this] { return GoOn(); };
  zip_ = &zip;
}

std::unique_ptr<TOspreyTemplateList> TBackupManager::CreateTemplates() { return std::make_unique<TBackupTemplateList>(*this); }

void TBackupManager::LoadOfferedProfiles() {
  LoadProfiles();
  TOspreyProfilList& list = Profiles();
  // Walks from the end, so removing a profile does not shift the indexes still to be visited.
  for (int i = list.Count() - 1; i >= 0; --i) {
    TOspreyProfil* profil = list.GetItem(i);
    // A profile without its own engine is given the manager's engine before it is opened.
    if (!profil->DBEngine()) profil->SetDBEngine(*DBEngine());
    const bool opened = profil->OpenProfil();
    // With SystemProfiles every profile stays. Otherwise hidden aliases are removed, and a
    // data-collection profile is removed only when it opened, so a profile that fails to open is
    // still offered.
    if (!SystemProfiles && (TPellBaseProfil::IsHiddenAlias(profil->Alias) || (opened && profil->DataCollection != 0)))
      list.RemoveProfil(profil);
  }
}

QStringList TBackupManager::ProfileTables(const TPellBaseDBProfil& profil) {
  QStringList tables;
  TDBEngine* engine = DBEngine();
  // A missing or unconnected engine gives an empty list rather than an error.
  if (!engine || !engine->Connected) return tables;
  engine->SetProfilPath(profil.ProfilPath);
  if (engine->GetActive() || engine->Open()) engine->GetTableNames(profil.Alias, tables, false);
  return tables;
}

// The default folder is read before the templates: a template without a folder of its own takes it.
void TBackupManager::DoLoadFromIni(TIniFile& ini) {
  // A missing or empty value falls back to DefaultArchivPath.
  ArchivPath = ArchivPathOrDefault(ini.ReadString(kMain, QStringLiteral("ArchivPath"), QString()));
  TOspreyDBManager::DoLoadFromIni(ini);
  // SystemProfiles defaults to false when the key is missing.
  SystemProfiles = ini.ReadBool(kMain, QStringLiteral("SystemProfiles"), false);
  Password = ReadBackupPassword(ini.ReadString(kMain, QStringLiteral("Password"), QString()));
}

void TBackupManager::DoSaveToIni(TIniFile& ini) {
  // Runs before anything is written, so the file is owner-only before the passwords land in it.
  ProtectSettingsFile(ini.FileName());
  TOspreyManager::DoSaveToIni(ini);
  ini.WriteBool(kMain, QStringLiteral("SystemProfiles"), SystemProfiles);
  ini.WriteString(kMain, QStringLiteral("Password"), ScrambleBackupPassword(Password));
  ini.WriteString(kMain, QStringLiteral("ArchivPath"), ArchivPath);
  // A template's password written by hand in plain form is read as it stands;
  // the next save of the file stores it scrambled like every other one. The
  // file's own value is taken (not the loaded template's), so only its form changes.
  const QString key = QStringLiteral("Password");
  for (const QString& section : ini.ReadSections()) {
    // MAIN is skipped regardless of letter case, and every other section is treated as a template.
    if (section.compare(kMain, Qt::CaseInsensitive) == 0) continue;
    const QString stored = ini.ReadString(section, key, QString());
    // Example: a template section holding a plain password is rewritten with that password's hex
    // form. Empty values and values already in hex are left unchanged.
    if (!stored.isEmpty() && !PellSysUtils::IsHexString(stored)) ini.WriteString(section, key, ScrambleBackupPassword(stored));
  }
}
