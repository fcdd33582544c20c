// Where the system keeps its files on Linux.
//
// The Windows programs keep their INI, CSV, logs and scripts beside the program,
// machine settings in the registry and work folders in %TEMP%. Here:
//   program home  $PELLANE_HOME, else the folder of the executable
//   machine etc   $PELLANE_ETC, else <sysconfdir>/pellane of the install prefix
//                 (/etc/pellane for the prefix /usr)
//   user config   $XDG_CONFIG_HOME/pellane, else ~/.config/pellane
//   temp root     $TMPDIR (else /tmp)/PELLANE-<uid>, mode 0700, owned by the user
//   lock dir      ~/.local/state/pellane (single-instance locks and their sockets);
//                 from the home folder alone, so a desktop session, cron and a
//                 systemd timer of one user meet on the same lock
#pragma once

#include <QString>

namespace SpecialFolders {

QString programHome();   // no trailing slash
QString programName();   // file name of the running program without extension
QString programPath();   // the running executable
QString etcDir();
QString userConfigDir();
// Creates the folder when missing. Steps around a name that is a symbolic link or
// belongs to another user, so no one can plant files for us nor block us; empty
// only when no private folder can be made.
QString tempRoot();
QString lockDir();

}  // namespace SpecialFolders
