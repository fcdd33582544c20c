// The restore tool Restore: its template (one restore: archive, chosen tables,
// target profile) and manager (the passwords tried in turn, the archive folder,
// the journal).
//
// A restore checks the whole archive before it touches the profile: the password,
// every entry's checksum (by extracting all of it into a work folder) and that
// every entry is a readable image of the table it is named after. Only then, and
// after asking the database whether the profile's tables are free, it saves the
// chosen tables as images in a new safety folder beside "RESTORE" and replaces
// exactly those tables inside one write transaction; the other tables stay as
// they are. Once committed, the new safety folder becomes "RESTORE"; a failure
// rolls back, leaves the profile as it was and keeps the previous "RESTORE".
// An archive holding two entries of one name (in two folders) is damaged. A target that is not a known alias becomes a new embedded profile
// under "Profiles" in the program's folder.
//
// The template's three values are never stored; the manager owns its templates
// and the journal. Main thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "BackupClasses.h"
#include "PellDBConnection.h"

class TRestoreManager;

class TRestoreTemplate : public TOspreyTemplate {
 public:
  explicit TRestoreTemplate(TOspreyManager& manager);

  void Assign(const TPellBaseTemplate& source) override;
  bool IsEqual(const TOspreyTemplate& other) const override;
  QString EmptyReason() const override;
  void Execute(int& result) override;

  int TableCount() const { return int(TableNames().size()); }
  QStringList TableNames() const;
  // Restores Tables of ArchivFileName into ProfilName; true iff they are in place.
  bool RestoreProfile();
  // Why a run would be refused before it starts (no target profile, no table);
  // empty when it may run.
  QString StartRefusal() const;
  // A backup of the journal: its archive into its own profile.
  void ChooseBackup(const TBackupItem& item);
  // An archive from disk; the target is chosen afterwards.
  void ChooseFile(const QString& fileName);
  // The archive's date as the window shows it: empty without a file name,
  // "soubor neexistuje" for a file that is not there.
  QString ArchiveDateText() const;
  // The entries of ArchivFileName; none when it is not a file.
  QStringList ArchiveEntries() const;

  TRestoreManager* RestoreManager() const;

  QString ArchivFileName;
  QString Tables;      // comma list of entry names without extension
  QString ProfilName;  // target alias, or the name of a new profile

 private:
  // Extracts the whole archive into Folder and checks every image; what the
  // chosen tables' images hold (their files) in Images.
  bool checkArchive(const QString& folder, QMap<QString, TTableImageFacts>& images);
  // The alias's folder, or a new profile's (registered); empty after a reported refusal.
  QString targetFolder(bool& created);
  bool replaceTables(const QMap<QString, TTableImageFacts>& images, const QString& folder, const QString& safety);
};

using TRestoreTemplateList = TOspreyTemplateListOf<TRestoreTemplate>;

class TRestoreManager : public TBackupToolManager {
 public:
  std::unique_ptr<TOspreyTemplateList> CreateTemplates() override;
  void DoLoadFromIni(TIniFile& ini) override;
  void DoSaveToIni(TIniFile& ini) override;

  // The "/FILE=name" value of a command line; the last one wins.
  static QString FileParameter(const QStringList& parameters);
  // Passwords one per line, as the settings page edits them; empty lines are dropped.
  QString PasswordsText() const { return Passwords.join(QLatin1Char('\n')); }
  void SetPasswordsText(const QString& text);

  QStringList Passwords;  // tried in turn
  // Asked for the password of Archive when no password is kept and the archive
  // needs one (the window asks the user); false when none was given. The
  // password serves that run only.
  std::function<bool(const QString& archive, QString& password)> OnAskPassword;
};

namespace RestoreTexts {
inline const QString WrongPassword = QStringLiteral("Chybné heslo");
inline const QString WherePasswords = QStringLiteral(
    "Hesla archivů se zadávají v okně Restore na stránce Nastavení, \"Obnova dat\", v poli \"Seznam hesel\" "
    "a ukládají se zakódovaná do Restore.ini v domovské složce programu.");
inline const QString MissingArchive = QStringLiteral("Soubor se zálohou %1 neexistuje.");
}  // namespace RestoreTexts

// Name as a folder name: without the characters file names may not hold, accents
// made plain; empty when nothing usable is left ("." and ".." included).
QString ProfileFolderName(const QString& name);
// The folder of a new profile named Name: "<home>/Profiles/<Name cleaned>" (the
// characters file names may not hold removed, accents made plain). Empty, with
// the reason in Error, for a name that cleans to nothing, to "." or "..", or to
// a folder that already exists.
QString NewProfileFolder(const QString& name, QString& error);
