// The monitor's settings: the values of Kestrel.ini that its manager loads and
// saves (TKestrelManager::DoLoadFromIni, DoSaveToIni), and nothing that is not
// stored there. What the running monitor knows while it runs is TKestrelRunState;
// the window's editors hold what is being edited. The engine (TKestrelTemplate)
// reads them; TKestrelManager is one. Main thread only.
#pragma once

#include <QString>

#include "KestrelBaseClasses.h"
#include "PellDateTime.h"
#include "PloverProfiles.h"

class TKestrelSettings {
 public:
  // The work folder with a trailing "/".
  QString WorkFolder() const;
  // Whether Path names the work folder, which is never watched: the same text without
  // regard to case and trailing slashes, or the same real folder.
  bool IsWorkFolder(const QString& path) const;

  bool AutoStart = true;
  bool AutoTray = true;
  QString WorkPath;
  bool TestPause = false;
  TDateTime PauseFrom = 0;
  TDateTime PauseTo = 0;
  int StartDelay = 10;
  int LogMaxRow = 1000;
  bool TableMonitor = false;
  TAfterImport ActionAfterImport = TAfterImport::Rename;
  QString ArchivPath;
  int MaxEmail = 0;
  int XpbMaxDay = 31;
  TSynFolderList Folders;
  int FolderInterval = 60;
  TSynMailList Mails;
  int MailInterval = 600;
  TSynFTPList FTPs;
  int FTPInterval = 1800;
  TFtpExportParams FTPExportParams;
};
