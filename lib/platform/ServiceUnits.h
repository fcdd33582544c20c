// What stands in for registering a Windows service: a systemd unit file.
//
// Install writes "<name>.service" into the unit folder ($PELLANE_UNIT_DIR, else
// /etc/systemd/system) and enables it the way systemctl enable does, with the link
// in multi-user.target.wants; Uninstall removes both. PELLANE_UNIT_DIR counts only
// for a caller whose environment is its own (Elevation::TrustsEnvironment): an
// elevated copy writes the system folder. The unit file is written as a new file
// beside the old one and renamed over it, never through a link, and only into a
// folder that belongs to the running account and that no one else may write. In the system folder systemd
// is then asked to reload its units (when systemctl is there). The program runs in
// the foreground under systemd, which stops it with SIGTERM.
//
// Systemctl is the one way any program of the system talks to systemd (reload,
// start, stop, state): the window programs and the service control panel go
// through it.
//
// Stateless; any thread.
#pragma once

#include <QString>
#include <QStringList>

namespace ServiceUnits {

struct TServiceUnit {
  QString Name;         // the service name: letters, digits, "_", "-", "." and "@"
  QString DisplayName;  // the unit's Description
  QString Program;      // absolute path of the program
  QStringList Arguments;
  int StopTimeoutSec = 90;  // how long systemd waits after SIGTERM
  // Written only when set.
  QString User;
  QString Group;
  QString KillMode;         // "process": only the main process is stopped
  QStringList Environment;  // "NAME=value"
  // Hardening, written always: no new privileges, a private /tmp and /dev, UMask
  // 0077, the whole system read-only (ProtectSystem=strict) but for these folders,
  // the users' homes read-only (ProtectHome) unless a folder here lies in one, no
  // capabilities (unless the unit runs as root), no kernel, clock, host name or
  // control group changes, no namespaces, SUID/SGID files, realtime or personality
  // changes, the native system calls of an ordinary service, local and IP sockets
  // only, no writable code in memory, and no other account's processes in /proc.
  QStringList ReadWritePaths;
  QString ProtectHome = QStringLiteral("read-only");
  // Whether systemd removes the account's IPC objects when the unit stops. Off for
  // a service whose programs outlive it (KillMode "process"): they still hold the
  // account's task table, which a restarted service must find again.
  bool RemoveIPC = true;
};

// The account a unit runs as unless the administrator names another on the command line.
inline const QString DefaultServiceUser = QStringLiteral("pellane");

// Whether systemd runs this machine (/run/systemd/system exists, as sd_booted says)
// and systemctl is there.
[[nodiscard]] bool ServiceManagerAvailable();
// Runs systemctl with Arguments to its end (killed after TimeLimitMs). True when it
// ended with 0. Output gets what it wrote (standard output and error together);
// Error (Czech) says why it failed: not found, not started, killed at the limit, or
// its exit code and its own message.
[[nodiscard]] bool Systemctl(const QStringList& arguments, QString* output = nullptr, QString* error = nullptr,
               int timeLimitMs = 120000);

[[nodiscard]] QString UnitFolder();
[[nodiscard]] QString UnitFile(const QString& name);
// The unit file text of Unit: every value quoted and escaped as systemd reads it.
// REQUIRES: CheckUnit(Unit) (a control character cannot be written in a value).
[[nodiscard]] QString UnitText(const TServiceUnit& unit);
// False with Error (Czech) naming the value when a value of Unit holds a control
// character (a line break would start a setting of its own), an Environment entry is
// no NAME=value, or an account name is not one.
[[nodiscard]] bool CheckUnit(const TServiceUnit& unit, QString& error);
// False with Error (Czech) when the name or a value is refused (CheckUnit), the unit
// folder is a link, another account's or writable by others, a file cannot be
// written or removed, and for a unit that runs as root (User empty or "root") whose
// program another account could replace.
[[nodiscard]] bool Install(const TServiceUnit& unit, QString& error);
// True when Path and every folder above it belong to root and no one else may write
// them (a sticky folder such as /tmp excepted); else *Writable names the first that fails.
[[nodiscard]] bool OnlyRootCanChange(const QString& path, QString* writable);
[[nodiscard]] bool Uninstall(const QString& name, QString& error);
[[nodiscard]] bool IsInstalled(const QString& name);

// What a service program's command line asks for: the service itself (no
// argument), "/install" or "/uninstall" (without regard to case), or its usage
// ("--help", "/?"). Anything else is refused, so a mistyped switch never starts the
// service unnoticed.
// "/install" takes the account the unit runs as: "/user=NAME" and "/group=NAME"
// (default DefaultServiceUser and the user's name). A unit for root is written only
// when "/user=root" is given; no settings file can ask for it.
enum class TCommand { Run, Install, Uninstall, Help, Version, Invalid };
struct TCommandLine {
  TCommand Command = TCommand::Run;
  QString User;   // empty: DefaultServiceUser
  QString Group;  // empty: the user's
};
// Invalid with *Error the message that names the first argument that is none of these.
[[nodiscard]] TCommandLine ParseCommandLine(const QStringList& arguments, QString* error);
// Puts the account of Command into Unit (User= and Group=) and adds the account's
// home folder to the folders it may write (its single-instance locks live there).
void ApplyAccount(TServiceUnit& unit, const TCommandLine& command);
// The answer to --help: Program (the file name) runs the service Name (DisplayName).
[[nodiscard]] QString UsageText(const QString& program, const QString& name, const QString& displayName);

}  // namespace ServiceUnits
