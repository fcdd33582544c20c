// The monitor's settings (the values of Kestrel.ini, which its manager loads and
// saves) and the little run state that its engine shares with the manager's
// callers: the busy flags of the daily clean-ups and the guard of the settings
// file. The engine (TKestrelTemplate) reads them; TKestrelManager is one.
// Main thread only.
#pragma once

#include <QString>
#include <memory>

#include "KestrelBaseClasses.h"
#include "PellDateTime.h"
#include "PloverProfiles.h"
#include "StartGuard.h"

class TKestrelSettings {
 public:
  // The work folder with a trailing "/".
  QString WorkFolder() const;
  // Whether Path names the work folder, which is never watched: the same text without
  // regard to case and trailing slashes, or the same real folder.
  bool IsWorkFolder(const QString& path) const;
  // Tern in ProgramFolder.
  QString ExportProgramPath() const;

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
  // The guard of the settings file (made on the engine's first claim when not given).
  std::shared_ptr<TStartGuard> HomeLock;
};
