// Where the system keeps its files on Linux.
//
// The Windows programs keep their INI, CSV, logs and scripts beside the program,
// machine settings in the registry and work folders in %TEMP%. Here:
//   program home  $PELLANE_HOME, else the folder of the executable; for a program
//                 of an installation (<prefix>/lib/pellane, root's) run by the
//                 service account, the data home of the service record
//                 (services.conf, written by pellane-setup)
//   machine etc   $PELLANE_ETC, else <sysconfdir>/pellane of the install prefix
//                 (/etc/pellane for the prefix /usr)
//   user config   $XDG_CONFIG_HOME/pellane, else ~/.config/pellane
//   temp root     $TMPDIR (else /tmp)/PELLANE-<uid>, mode 0700, owned by the user;
//                 the lock dir's "tmp" when another user holds that name (and from
//                 then on)
//   lock dir      ~/.local/state/pellane (single-instance locks and their sockets),
//                 mode 0700, used only when every level from the home down is
//                 the user's and writable by him alone;
//                 from the home folder alone, so a desktop session, cron and a
//                 systemd timer of one user meet on the same lock
#pragma once

#include <QString>

namespace SpecialFolders {

[[nodiscard]] QString programHome();   // no trailing slash
// The folder of the running program when it is an installation's program folder
// (<prefix>/lib/pellane); empty for a program run from its build folder.
[[nodiscard]] QString installedProgramFolder();
// Why a window must not keep its settings in programHome() (Czech, saying where it
// looked and how to start it): a program of an installation without PELLANE_HOME,
// when no service record names a data home for the running account. Empty when
// the program home is the window's to write.
// Also root's problem below.
[[nodiscard]] QString programHomeProblem();
// Why a program run as root must not write in programHome() (Czech, naming the account
// to run it as): the home, or a folder above it, is another account's. Empty when
// the program runs as another account or the home is root's tree.
[[nodiscard]] QString foreignHomeProblem();
[[nodiscard]] QString programName();   // file name of the running program without extension
[[nodiscard]] QString programPath();   // the running executable
[[nodiscard]] QString etcDir();
[[nodiscard]] QString userConfigDir();
// Creates the folder when missing. A name in the shared temporary folder that is a
// symbolic link or belongs to another user is not used: the user's own folder takes
// its place for good, so no one can plant files for us nor block us; empty only when
// no private folder can be made.
[[nodiscard]] QString tempRoot();
// Empty, with Why (Czech) when given, when a level from the home down is a link,
// another account's or writable by others than the user.
[[nodiscard]] QString lockDir(QString* why = nullptr);
// The folder of the per-user names that programs of one account share (the task
// table): ~/.local/state/pellane of the account's home in the user database, 0700 and
// the account's, so every program of the account finds it whatever its environment
// and no other account can make a name in it; the lock dir when that home is not
// the account's. Empty, with Why, on the lock dir's terms.
[[nodiscard]] QString runtimeDir(QString* why = nullptr);

}  // namespace SpecialFolders
