// The monitor's manager TKestrelManager: its settings, the upkeep of its logs and
// of the work folder, and the connection before each import.
//
// The settings live in Kestrel.ini of the program home, for the window Kestrel and
// the service KestrelSrvc alike; the file keeps the mailbox and FTP passwords
// (scrambled with the monitor's key) and is written with mode 0600. Both programs
// also append to the same CSV log Kestrel.csv. Every write of either file happens
// under the lock of its folder, to a new file renamed over the old one (TIniFile,
// TBaseCSVObject::AppendShared), so the window and the service never undo each
// other's changes. Besides, each program keeps a text log named after itself.
//
// The manager owns the engine (TKestrelTemplate), its clock and the source lists;
// the window or the service owns the manager. One thread: the one that runs the
// engine's ticks.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "KestrelBaseClasses.h"
#include "KestrelClasses.h"
#include "StartGuard.h"
#include "PellDateTime.h"
#include "PloverProfiles.h"
#include "SynServerClasses.h"

class TKestrelManager : public TSynServerManager {
 public:
  // Clock: the source of time and ticks; the system clock when null.
  explicit TKestrelManager(std::unique_ptr<TKestrelClock> clock = nullptr);
  ~TKestrelManager() override;

  // Kestrel.ini entirely (none of the tool framework's keys); Load empties the
  // lists first and gives every missing key its default.
  // A list count above the highest entry the file names (or above kMaxEntries) is
  // cut to it, with a row in the log.
  void DoLoadFromIni(TIniFile& ini) override;
  static constexpr int kMaxEntries = 1000;
  void DoSaveToIni(TIniFile& ini) override;

  void StartMonitoring();
  // Ends monitoring and lets go of the settings file's lock.
  void StopMonitoring();
  // Takes (or keeps) the guard of the settings file for this monitor: Acquired while
  // it may work. HeldElsewhere: another monitor holds it (Holder says which). Failed:
  // the guard cannot be taken (Holder says why); the monitor does not work unguarded.
  TStartGuard::TState ClaimHome(QString& holder);
  // Connects to the local database server and keeps the profiles that may receive
  // packages; false (logged) when the server cannot be reached.
  bool OpenLocalDatabase();
  // Tern in ProgramFolder.
  QString ExportProgramPath() const;
  // A log of the older five-column format is renamed to "<name>_old<ext>" (or the
  // next free "<name>_old_<n><ext>"), so that the next row starts a new log. It is
  // never deleted: false (told in the text log) when it could not be renamed.
  bool RenameOldLog();
  // Rows older than LogMaxDay days go from the top of the log (nothing when it is
  // 0); a row whose time cannot be read is kept.
  void PurgeLog();
  // Imported packages (".xpb") of the work folder older than XpbMaxDay days go.
  void DeleteOldImportedPackages();
  // The work folder with a trailing "/".
  QString WorkFolder() const;
  // Whether Path names the work folder, which is never watched: the same text without
  // regard to case and trailing slashes, or the same real folder.
  bool IsWorkFolder(const QString& path) const;
  // A log or SMS mail that is sent (its condition is not seNo) and names no recipient
  // goes to the default address (Email, or the one the window shows), when there is one.
  void FillMailRecipients(const QString& address);
  // The template Tern's plan dialog chose, from its answer /TEMPLATE="name"; empty
  // when the answer is of another shape (the dialog was cancelled).
  static QString PlanAnswerTemplate(const QString& answer);
  // The XML view of the log, beside it: the log's name with ".xml".
  QString XmlLogFileName() const;
  // Writes the XML view anew and gives it as HTML (KestrelXmlToHtml); false with the
  // reason in Error when the view cannot be written.
  bool XmlLogHtml(QString& html, QString& error) const;
  // "dd.mm.yyyy hh:mm:ss  text" appended to TextLogFileName; a failure goes to stderr.
  void WriteTextLog(const QString& text);

  // Errors of the import and the database layer become "ERROR" rows of the log.
  void DoError(const QString& text) override;
  void DoUserError(const QString& text) override;

  TKestrelTemplate& Template() const { return *template_; }
  TKestrelClock& Clock() const { return *clock_; }

  bool AutoStart = true;
  bool AutoTray = true;
  bool ServiceMode = false;
  QString WorkPath;
  bool TestPause = false;
  TDateTime PauseFrom = 0;
  TDateTime PauseTo = 0;
  int StartDelay = 10;
  int LogMaxRow = 1000;
  bool PurgeBusy = false;
  bool TableMonitor = false;
  TAfterImport ActionAfterImport = TAfterImport::Rename;
  QString ArchivPath;
  int MaxEmail = 0;
  int XpbMaxDay = 31;
  bool DeleteBusy = false;
  TSynFolderList Folders;
  TSynFolder FolderEdit;
  int FolderInterval = 60;
  TSynMailList Mails;
  TSynMail MailEdit;
  int MailInterval = 600;
  TSynFTPList FTPs;
  TSynFTP FTPEdit;
  int FTPInterval = 1800;
  TFtpExportParams FTPExportParams;
  // Where the system's programs are: the folder of the running program (never the
  // program home, which holds only the data of an installation).
  QString ProgramFolder;
  // The text log of the running program: <program home>/<program>.log.
  QString TextLogFileName;
  // The name of Tern's single-instance lock: held while Tern runs.
  QString ExportInstanceName = QStringLiteral("PellaneTern");
  // The errors reported since the last TakeErrors (the reason of a failed import).
  QStringList TakeErrors();
  // The guard of IniFileName (made on the first ClaimHome when not given).
  std::shared_ptr<TStartGuard> HomeLock;

 private:
  std::unique_ptr<TKestrelClock> clock_;
  std::unique_ptr<TKestrelTemplate> template_;
  QStringList errors_;
};
