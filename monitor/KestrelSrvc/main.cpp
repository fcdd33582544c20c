// KestrelSrvc: the monitor service. Runs the monitor in the foreground under systemd:
// SIGTERM (or SIGINT) stops it, SIGUSR1 pauses and SIGUSR2 continues monitoring.
// "/install" writes and enables the unit PellaneKestrel, "/uninstall" removes it.
// Exit codes: 0 done, 1 the service could not start (also when the guard of its
// Kestrel.ini cannot be taken) or the command failed, 75 another copy runs for this
// user, or another monitor (a service or the window) works on the same Kestrel.ini.
// A refused start says why once, on stderr and in KestrelSrvc.log.
#include <QCoreApplication>

#include "FileSystem.h"
#include "ProgramGuard.h"
#include "KestrelService.h"
#include "PellBaseClasses.h"
#include "PellExceptions.h"
#include "ServiceProgram.h"
#include "StartGuard.h"

namespace {

int run(int argc, char* argv[]) {
  // Tern and whatever else the service starts run without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  FileSystem::KeepNewFilesPrivate();
  // Before the guard's lock file: root makes nothing in another account's data home.
  if (argc == 1 && !ServiceHomeUsable()) return 1;
  // A run of the service (no command): one monitor per settings file and work folder.
  const QString settings = TPellaneKestrel::SettingsFile();
  auto homeLock = std::make_shared<TStartGuard>(TStartGuard::TSettingsFile{settings});
  if (argc == 1) {
    switch (homeLock->TryAcquire()) {
      case TStartGuard::TState::Acquired:
        break;
      case TStartGuard::TState::HeldElsewhere:
        TPellaneKestrel::WriteLog(TPellaneKestrel::BusyText(settings, homeLock->Holder()));
        return 75;
      case TStartGuard::TState::Failed:
        // Unguarded, a second monitor could hand the same package to the import twice.
        TPellaneKestrel::WriteLog(QStringLiteral("Monitor s nastavením %1 se nespustí: %2").arg(settings, homeLock->ErrorText()));
        return 1;
    }
  }
  TServiceProgramInfo info;
  info.ApplicationName = QStringLiteral("KestrelSrvc");
  info.InstanceName = TPellaneKestrel::InstanceName;
  info.ServiceName = TPellaneKestrel::ServiceName;
  info.Unit = [] { return TPellaneKestrel::Unit(QCoreApplication::applicationFilePath()); };
  info.Create = [homeLock] { return std::make_unique<TPellaneKestrel>(homeLock); };
  // stderr has the line already (RunServiceProgram's own), so the log alone.
  info.WriteLog = [](const QString& text) {
    try {
      TPellBaseManager::WriteLogLine(TPellaneKestrel::TextLogFile(), text);
    } catch (const EInOutError&) {
    }
  };
  return RunServiceProgram(argc, argv, info);
}

}  // namespace

int main(int argc, char* argv[]) {
  return ProgramGuard::RunGuarded(QStringLiteral("KestrelSrvc"), 1, [&] { return run(argc, argv); });
}
