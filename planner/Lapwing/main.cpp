// Lapwing: the planner service. Runs the scheduler in the foreground under systemd:
// SIGTERM (or SIGINT) stops it, SIGUSR1 pauses and SIGUSR2 continues scheduling.
// "/install" writes and enables the unit PellanePlanner, "/uninstall" removes it.
// Exit codes: 0 done, 1 the service could not start or the command failed, 75
// another copy runs for this user.
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

#include "IniFile.h"
#include "PellMutexes.h"
#include "PlannerService.h"
#include "ServiceSignals.h"
#include "SpecialFolders.h"

namespace {

// The account of the service: [MAIN] ServiceUser and ServiceGroup of Planner.ini,
// default "pellane" (the owner of the program home and of the task table).
ServiceUnits::TServiceUnit unit() {
  const TIniFile ini(QDir(SpecialFolders::programHome()).filePath(QStringLiteral("Planner.ini")));
  const QString user = ini.ReadString(QStringLiteral("MAIN"), QStringLiteral("ServiceUser"), QStringLiteral("pellane"));
  const QString group = ini.ReadString(QStringLiteral("MAIN"), QStringLiteral("ServiceGroup"), user);
  return TPellanePlanner::Unit(QCoreApplication::applicationFilePath(), user, group);
}

}  // namespace

int main(int argc, char* argv[]) {
  const QList<int> controls{SIGTERM, SIGINT, SIGUSR1, SIGUSR2};
  TServiceSignals::Block(controls);
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Lapwing"));
  QString command;
  for (const QString& arg : app.arguments().mid(1)) {
    const QString a = arg.toLower();
    if (a == QLatin1String("/install") || a == QLatin1String("/uninstall")) command = a;
  }
  QTextStream err(stderr);
  QString error;
  if (command == QLatin1String("/install")) {
    if (ServiceUnits::Install(unit(), error)) return 0;
    err << error << Qt::endl;
    return 1;
  }
  if (command == QLatin1String("/uninstall")) {
    if (ServiceUnits::Uninstall(TPellanePlanner::ServiceName, error)) return 0;
    err << error << Qt::endl;
    return 1;
  }
  if (!CheckInstance(QStringLiteral("PellaneLapwing"), QString())) return 75;

  TPellanePlanner service;
  service.ServiceStart();
  if (!service.ServiceExecute()) {
    service.ServiceStop();
    err << QStringLiteral("Služba %1 nemohla být spuštěna.").arg(TPellanePlanner::ServiceName) << Qt::endl;
    return 1;
  }
  TServiceSignals signals(controls, [&service](int signal) {
    if (signal == SIGUSR1) {
      service.ServicePause();
    } else if (signal == SIGUSR2) {
      service.ServiceContinue();
    } else {
      service.ServiceStop();
      QCoreApplication::quit();
    }
  });
  return app.exec();
}
