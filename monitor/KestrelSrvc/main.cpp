// KestrelSrvc: the monitor service. Runs the monitor in the foreground under systemd:
// SIGTERM (or SIGINT) stops it, SIGUSR1 pauses and SIGUSR2 continues monitoring.
// "/install" writes and enables the unit PellaneKestrel, "/uninstall" removes it.
// Exit codes: 0 done, 1 the service could not start or the command failed, 75
// another copy runs for this user, or another monitor (a service or the window)
// works on the same Kestrel.ini (the line on the error output names it).
#include <QCoreApplication>
#include <cstdio>

#include "KestrelHomeLock.h"
#include "KestrelService.h"

int main(int argc, char* argv[]) {
  // Tern and whatever else the service starts run without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // A run of the service (no command): one monitor per settings file and work folder.
  auto homeLock = std::make_shared<TKestrelHomeLock>(TPellaneKestrel::SettingsFile());
  if (argc == 1) {
    QString holder;
    if (homeLock->TryAcquire(&holder) == TKestrelHomeLock::TState::HeldElsewhere) {
      std::fprintf(stderr, "%s\n", TPellaneKestrel::BusyText(TPellaneKestrel::SettingsFile(), holder).toLocal8Bit().constData());
      return 75;
    }
  }
  TServiceProgramInfo info;
  info.ApplicationName = QStringLiteral("KestrelSrvc");
  info.InstanceName = TPellaneKestrel::InstanceName;
  info.ServiceName = TPellaneKestrel::ServiceName;
  info.Unit = [] { return TPellaneKestrel::Unit(QCoreApplication::applicationFilePath()); };
  info.Create = [homeLock] { return std::make_unique<TPellaneKestrel>(homeLock); };
  return RunServiceProgram(argc, argv, info);
}
