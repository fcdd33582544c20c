// KestrelSrvc: the monitor service. Runs the monitor in the foreground under systemd:
// SIGTERM (or SIGINT) stops it, SIGUSR1 pauses and SIGUSR2 continues monitoring.
// "/install" writes and enables the unit PellaneKestrel, "/uninstall" removes it.
// Exit codes: 0 done, 1 the service could not start or the command failed, 75
// another copy runs for this user.
#include <QCoreApplication>

#include "KestrelService.h"

int main(int argc, char* argv[]) {
  // Tern and whatever else the service starts run without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  TServiceProgramInfo info;
  info.ApplicationName = QStringLiteral("KestrelSrvc");
  info.InstanceName = TPellaneKestrel::InstanceName;
  info.ServiceName = TPellaneKestrel::ServiceName;
  info.Unit = [] { return TPellaneKestrel::Unit(QCoreApplication::applicationFilePath()); };
  info.Create = [] { return std::make_unique<TPellaneKestrel>(); };
  return RunServiceProgram(argc, argv, info);
}
