// What stands in for registering a Windows service: a systemd unit file.
//
// Install writes "<name>.service" into the unit folder ($PELLANE_UNIT_DIR, else
// /etc/systemd/system) and enables it the way systemctl enable does, with the link
// in multi-user.target.wants; Uninstall removes both. In the system folder systemd
// is then asked to reload its units (when systemctl is there). The program runs in
// the foreground under systemd, which stops it with SIGTERM.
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
};

QString UnitFolder();
QString UnitFile(const QString& name);
// The unit file text of Unit.
QString UnitText(const TServiceUnit& unit);
// False with Error (Czech) when the name is refused or a file cannot be written or removed.
bool Install(const TServiceUnit& unit, QString& error);
bool Uninstall(const QString& name, QString& error);
bool IsInstalled(const QString& name);

// What a service program's command line asks for: the service itself (no
// argument), "/install" or "/uninstall" (without regard to case), or its usage
// ("--help", "/?"). Anything else is refused, so a mistyped switch never starts the
// service unnoticed.
enum class TCommand { Run, Install, Uninstall, Help, Invalid };
// Invalid with *Error the message that names the first argument that is none of these.
TCommand ParseCommand(const QStringList& arguments, QString* error);
// The answer to --help: Program (the file name) runs the service Name (DisplayName).
QString UsageText(const QString& program, const QString& name, const QString& displayName);

}  // namespace ServiceUnits
