// Special folders of the e-mail import programs, optionally with a subfolder.
//
// The folders the Windows programs asked the shell for, on Linux:
//   Temp            $TMPDIR (else /tmp)
//   ProgramFiles    $PELLANE_PROGRAMFILES, else /opt
//   ProgramData     $PELLANE_PROGRAMDATA, else /var/lib
//   LocalAppData    $XDG_DATA_HOME, else ~/.local/share
//   RoamingAppData  $XDG_CONFIG_HOME, else ~/.config
//   Documents       the XDG documents folder (~/Documents)
//   Pictures        the XDG pictures folder (~/Pictures)
//   PublicDocuments $PELLANE_PUBLICDOCUMENTS, else /var/lib/pellane/Documents
//   PublicPictures  $PELLANE_PUBLICPICTURES, else /var/lib/pellane/Pictures
// A folder that does not exist is a failure (only GetProgramFolder creates, and only
// its subfolder path). Failures are logged. Stateless; any thread.
#pragma once

#include <QString>

enum class TPlPath : int {
  Temp,
  ProgramFiles,
  ProgramData,
  LocalAppData,
  RoamingAppData,
  Documents,
  Pictures,
  PublicDocuments,
  PublicPictures,
};

namespace PellProgramFolder {

QString PathName(TPlPath path);  // "Temp", "PublicDocuments", ...
// The Windows special-folder number the value stood for; -1 for Temp and unknown values.
int PathToCSIDL(TPlPath path);
// The existing folder with a trailing "/"; false (logged, Folder empty) otherwise.
bool GetSpecialFolder(TPlPath path, QString& folder);
// Where the special folder is, whether or not it exists (no trailing "/"; empty for
// an unknown value). What a set-up creates before the first start.
QString SpecialFolderLocation(TPlPath path);
bool GetTempFolder(QString& folder);
// The special folder joined with SubFolder ("\" or "/" separated) and a trailing
// "/"; with CreateIt the folder and its missing parents are created, and the
// result tells whether that succeeded. Folder is empty on failure.
bool GetProgramFolder(TPlPath path, const QString& subFolder, bool createIt, QString& folder);

}  // namespace PellProgramFolder
