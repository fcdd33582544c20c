#include "ServiceProgram.h"

#include <signal.h>

#include <QCoreApplication>
#include <QTextStream>

#include "FileSystem.h"
#include "IniFile.h"
#include "PellMutexes.h"
#include "ProgramGuard.h"
#include "ProgramSwitches.h"
#include "Registry.h"
#include "SpecialFolders.h"
#include "ServiceSignals.h"

bool ServiceHomeUsable() {
  const QString problem = SpecialFolders::foreignHomeProblem();
  if (problem.isEmpty()) return true;
  QTextStream(stderr) << problem << Qt::endl;
  return false;
}

namespace {

int runServiceProgram(int argc, char* argv[], const TServiceProgramInfo& info) {
  const QList<int> controls = info.Pausable ? QList<int>{SIGTERM, SIGINT, SIGUSR1, SIGUSR2} : QList<int>{SIGTERM, SIGINT};
  TServiceSignals::Block(controls);
  FileSystem::KeepNewFilesPrivate();
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(info.ApplicationName);
  QTextStream err(stderr);
  QString error;
  const ServiceUnits::TCommandLine line = ServiceUnits::ParseCommandLine(app.arguments().mid(1), &error);
  const ServiceUnits::TCommand command = line.Command;
  if (command == ServiceUnits::TCommand::Invalid) {
    err << error << Qt::endl;
    return 2;
  }
  if (command == ServiceUnits::TCommand::Help) {
    QTextStream(stdout) << ServiceUnits::UsageText(info.ApplicationName, info.ServiceName, info.Unit().DisplayName);
    return 0;
  }
  if (command == ServiceUnits::TCommand::Version) {
    QTextStream(stdout) << ProgramSwitches::VersionLine(info.ApplicationName) << Qt::endl;
    return 0;
  }
  if (command == ServiceUnits::TCommand::Install || command == ServiceUnits::TCommand::Uninstall) {
    ServiceUnits::TServiceUnit unit = info.Unit();
    const bool read = !info.ReadUnit || info.ReadUnit(unit, error);
    if (command == ServiceUnits::TCommand::Uninstall) {
      if (ServiceUnits::Uninstall(unit.Name, error)) return 0;
      err << error << Qt::endl;
      return 1;
    }
    if (!read) {
      err << error << Qt::endl;
      return 1;
    }
    ServiceUnits::ApplyAccount(unit, line);
    if (!ServiceUnits::Install(unit, error)) {
      err << error << Qt::endl;
      return 1;
    }
    if (info.Installed) info.Installed(unit);
    return 0;
  }
  // A run as root on another account's data home writes nothing there, not even its log.
  if (!ServiceHomeUsable()) return 1;
  if (QString holder; !info.InstanceName.isEmpty() && !CheckInstance(info.InstanceName, QString(), &holder)) {
    // Said once where the administrator looks: the journal and the service's log.
    const QString text = QStringLiteral("%1 už pro tohoto uživatele běží (%2); tato kopie se nespustí.")
                             .arg(info.ApplicationName, holder);
    err << text << Qt::endl;
    if (info.WriteLog) info.WriteLog(text);
    return 75;
  }

  // An unreadable machine registry reads as empty (no profiles, the default package
  // password): say which file and why before anything else goes wrong because of it.
  if (const QString unreadable = TRegistry::RootReadError(TRegRoot::HKEY_LOCAL_MACHINE); !unreadable.isEmpty())
    err << unreadable << Qt::endl;
  std::unique_ptr<TServiceProgram> service = info.Create();
  service->ServiceStart();
  if (!service->ServiceExecute()) {
    service->ServiceStop();
    // The reason is the service's last log line, which went to stderr as well.
    err << QStringLiteral("Služba %1 nemohla být spuštěna; důvod je uveden výše.").arg(info.ServiceName) << Qt::endl;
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

}  // namespace

int RunServiceProgram(int argc, char* argv[], const TServiceProgramInfo& info) {
  // A failure nobody caught: the service could not go on (status 1), said in its log too.
  return ProgramGuard::RunGuarded(info.ApplicationName, 1, [&] { return runServiceProgram(argc, argv, info); },
                                  info.WriteLog);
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
  // The programs it started go on and keep the account's task table.
  unit.RemoveIPC = false;
  unit.Environment << QStringLiteral("QT_QPA_PLATFORM=offscreen");
  for (const char* variable : {"PELLANE_HOME", "PELLANE_ETC"}) {
    if (qEnvironmentVariableIsSet(variable))
      unit.Environment << QString::fromLatin1(variable) + QLatin1Char('=') + qEnvironmentVariable(variable);
  }
  // The service writes its settings, logs and work folders in the program home.
  unit.ReadWritePaths << SpecialFolders::programHome();
  return unit;
}

ServiceUnits::TServiceUnit ServiceProgramUnit(const QString& name, const QString& displayName, const QString& program,
                                              const QString& iniFile) {
  // The account is the administrator's choice on the command line (/user=, /group=),
  // never a settings file's: the service account may write that file.
  Q_UNUSED(iniFile);
  return ServiceProgramUnit(name, displayName, program, ServiceUnits::DefaultServiceUser,
                            ServiceUnits::DefaultServiceUser);
}
