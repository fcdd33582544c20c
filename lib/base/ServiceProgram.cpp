#include "ServiceProgram.h"

#include <signal.h>

#include <QCoreApplication>
#include <QTextStream>

#include "IniFile.h"
#include "PellMutexes.h"
#include "ServiceSignals.h"

int RunServiceProgram(int argc, char* argv[], const TServiceProgramInfo& info) {
  const QList<int> controls{SIGTERM, SIGINT, SIGUSR1, SIGUSR2};
  TServiceSignals::Block(controls);
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(info.ApplicationName);
  QTextStream err(stderr);
  QString error;
  const ServiceUnits::TCommand command = ServiceUnits::ParseCommand(app.arguments().mid(1), &error);
  if (command == ServiceUnits::TCommand::Invalid) {
    err << error << Qt::endl;
    return 2;
  }
  if (command == ServiceUnits::TCommand::Help) {
    QTextStream(stdout) << ServiceUnits::UsageText(info.ApplicationName, info.ServiceName, info.Unit().DisplayName);
    return 0;
  }
  if (command == ServiceUnits::TCommand::Install) {
    if (ServiceUnits::Install(info.Unit(), error)) return 0;
    err << error << Qt::endl;
    return 1;
  }
  if (command == ServiceUnits::TCommand::Uninstall) {
    if (ServiceUnits::Uninstall(info.ServiceName, error)) return 0;
    err << error << Qt::endl;
    return 1;
  }
  if (!CheckInstance(info.InstanceName, QString())) return 75;

  std::unique_ptr<TServiceProgram> service = info.Create();
  service->ServiceStart();
  if (!service->ServiceExecute()) {
    service->ServiceStop();
    err << QStringLiteral("Služba %1 nemohla být spuštěna.").arg(info.ServiceName) << Qt::endl;
    return 1;
  }
  TServiceSignals signals(controls, [&service](int signal) {
    if (signal == SIGUSR1) {
      service->ServicePause();
    } else if (signal == SIGUSR2) {
      service->ServiceContinue();
    } else {
      service->ServiceStop();
      QCoreApplication::quit();
    }
  });
  const int code = app.exec();
  service.reset();
  return code;
}

ServiceUnits::TServiceUnit ServiceProgramUnit(const QString& name, const QString& displayName, const QString& program,
                                              const QString& user, const QString& group) {
  ServiceUnits::TServiceUnit unit;
  unit.Name = name;
  unit.DisplayName = displayName;
  unit.Program = program;
  unit.User = user;
  unit.Group = group;
  unit.KillMode = QStringLiteral("process");
  unit.Environment << QStringLiteral("QT_QPA_PLATFORM=offscreen");
  for (const char* variable : {"PELLANE_HOME", "PELLANE_ETC"}) {
    if (qEnvironmentVariableIsSet(variable))
      unit.Environment << QString::fromLatin1(variable) + QLatin1Char('=') + qEnvironmentVariable(variable);
  }
  return unit;
}

ServiceUnits::TServiceUnit ServiceProgramUnit(const QString& name, const QString& displayName, const QString& program,
                                              const QString& iniFile) {
  const TIniFile ini(iniFile);
  const QString user = ini.ReadString(QStringLiteral("MAIN"), QStringLiteral("ServiceUser"), QStringLiteral("pellane"));
  const QString group = ini.ReadString(QStringLiteral("MAIN"), QStringLiteral("ServiceGroup"), user);
  return ServiceProgramUnit(name, displayName, program, user, group);
}
