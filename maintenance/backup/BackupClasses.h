// The backup tool Backup: its profile (what to back up), template (one backup
// job: profile, tables, archive folder, name, numbering and password) and
// manager (program settings, the journal).
//
// A run takes an image of every chosen table inside one read transaction of the
// profile, after asking the database whether the profile's tables are free, so a
// table written meanwhile is never torn, and packs the images into
// <ArchivPath>/<ArchivName>[_<suffix>].bkz, encrypted with the first password of
// the template. The archive is built beside an existing one of that name and
// replaces it only when complete; the journal (BackupList.ini) gets the archive
// after success. Every refusal is a user error and a failed run (result 9).
//
// The manager owns its templates and the journal; the ZIP wrapper lives for one
// run. Main thread only.
#pragma once

#include <QString>
#include <memory>

#include "BackupList.h"
#include "OspreyClasses.h"
#include "PellDateTime.h"

class TPellZip;
class TBackupManager;

class TBackupProfil {
 public:
  void Assign(const TBackupProfil& source);
  // Same alias (exactly) and the same Tables text.
  bool IsEqual(const TBackupProfil& other) const;
  int TableCount() const;
  QStringList TableNames() const;

  QString ProfilName;  // the profile's alias
  QString ProfilPath;
  QString Tables;  // comma list
};

// How a backup archive is numbered: the suffix after "_" in its name.
enum TBackupSuffix : int {
  bsNone = 0,
  bsWeekDay = 1,   // 1 Monday .. 7 Sunday
  bsMonthDay = 2,  // 01 .. 31
  bsYearDay = 3,   // 001 .. 366
  bsMonth = 4,     // 01 .. 12
  bsDateTime = 5,  // yyyymmdd_hhmmss
};

namespace BackupTexts {
// The numbering modes as the window lists them, in the order of TBackupSuffix.
const QStringList& SuffixNames();
inline const QString ArchiveExt = QStringLiteral(".bkz");
inline const QString JournalFile = QStringLiteral("BackupList.ini");
inline const QString NoArchiveName = QStringLiteral("Není vyplněno jméno archivního souboru.");
}  // namespace BackupTexts

// The suffix of Mode at Time; empty for bsNone and unknown modes.
QString BackupArchiveSuffix(int mode, TDateTime time);
// <Path>/<Name>[_<suffix>].bkz; empty when Path or the name with its suffix is empty.
QString BackupArchiveFileName(const QString& path, const QString& name, int mode, TDateTime time);

// Archive passwords in the settings files: scrambled with the backup programs' key;
// a value that is not an even number of hexadecimal digits is a plain password.
QString ReadBackupPassword(const QString& stored);
QString ScrambleBackupPassword(const QString& password);

class TBackupTemplate : public TOspreyTemplate {
 public:
  explicit TBackupTemplate(TOspreyManager& manager);

  void Assign(const TPellBaseTemplate& source) override;
  void LoadFromIni(TIniFile& ini) override;
  void SaveToIni(TIniFile& ini) override;
  bool IsEqual(const TOspreyTemplate& other) const override;
  QString EmptyReason() const override;
  void Execute(int& result) override;

  QString ArchiveFileName() const { return BackupArchiveFileName(ArchivPath, ArchivName, ArchivSuffix, PellDateTime::now()); }
  // Backs Profil up into ArchivFileName; true iff the archive was made (or the run was aborted cleanly).
  bool BackupProfile(const TBackupProfil& profil);
  // The journal gets ArchivFileName (an older item for that file goes); false,
  // after a user error, when the journal cannot be written.
  bool UpdateJournal();
  // The profile to back up; with AllTables every one of Tables (its table names) is chosen.
  void ChooseProfil(const TPellBaseDBProfil& profil, const QStringList& tables, bool allTables);
  // The defaults of a new template: the manager's password and archive folder, the
  // profile's alias as the archive name, numbered by the day of the week.
  void SetDefaults();
  // The first password protects a new archive; the older ones stay behind it for
  // the archives made before.
  QString FirstPassword() const { return Password.section(QLatin1Char('\n'), 0, 0); }
  void SetFirstPassword(const QString& password);

  TBackupManager* BackupManager() const;

  TBackupProfil Profil;
  QString Password;  // one per line; the first protects a new archive
  QString ArchivPath;
  QString ArchivName;
  int ArchivSuffix = bsWeekDay;
  QString ArchivFileName;  // the archive of the last run

 private:
  // The table images of Tables, taken in one read transaction into Folder.
  bool takeImages(TDBEngine& engine, const QStringList& tables, const QString& folder, QStringList& files);
};

using TBackupTemplateList = TOspreyTemplateListOf<TBackupTemplate>;

// What Backup's and Restore's managers share: the journal, the archive folder,
// the table-list switch and the ZIP operation of the running run.
class TBackupToolManager : public TOspreyDBManager {
 public:
  TBackupToolManager();
  ~TBackupToolManager() override;

  void Abort() override;
  // One entry of the running archive: the monitor, Running's tool log and the progress.
  void ZipFileProgress(TOspreyTemplate& running, const QString& entry, int count, int position);
  // The program's folder followed by "Backup".
  static QString DefaultArchivPath();
  // The archive folder as the settings give it: Path, or the default for an empty one.
  static QString ArchivPathOrDefault(const QString& path) { return path.isEmpty() ? DefaultArchivPath() : path; }
  // Wires Zip's events to this manager and Running; Abort stops Zip until DetachZip.
  void AttachZip(TPellZip& zip, TOspreyTemplate& running);
  void DetachZip() { zip_ = nullptr; }

  TBackupList Journal;
  QString ArchivPath;
  bool SelectTables = false;  // not stored

 private:
  TPellZip* zip_ = nullptr;
};

class TBackupManager : public TBackupToolManager {
 public:
  std::unique_ptr<TOspreyTemplateList> CreateTemplates() override;
  void DoLoadFromIni(TIniFile& ini) override;
  void DoSaveToIni(TIniFile& ini) override;
  // The server's profiles that the window offers: without SystemProfiles, no
  // "$" alias and no data-collection profile (one that opens and says so in its
  // site settings); a profile that cannot be opened is offered.
  void LoadOfferedProfiles();
  // The table names of Profil on the server; none when the server is not connected
  // or the profile does not open.
  QStringList ProfileTables(const TPellBaseDBProfil& profil);

  bool SystemProfiles = false;
  QString Password;  // default for new templates
};

// Makes a settings file that holds passwords readable by its owner only (also
// when it does not exist yet; the INI class keeps the mode when it rewrites it).
void ProtectSettingsFile(const QString& fileName);
