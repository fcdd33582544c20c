// Lapwing: the planner service. Runs the scheduler in the foreground under systemd:
// SIGTERM (or SIGINT) stops it, SIGUSR1 pauses and SIGUSR2 continues scheduling.
// "/install" writes and enables the unit PellanePlanner, "/uninstall" removes it.
// Exit codes: 0 done, 1 the service could not start or the command failed, 75
// another copy runs for this user (said on stderr and in Lapwing.log).
#include <QCoreApplication>
#include <QDir>

#include "PlannerClasses.h"
#include "PlannerService.h"
#include "SpecialFolders.h"

int main(int argc, char* argv[]) {
  TServiceProgramInfo info;
  info.ApplicationName = QStringLiteral("Lapwing");
  info.InstanceName = QStringLiteral("PellaneLapwing");
  info.ServiceName = TPellanePlanner::ServiceName;
  info.Unit = [] { return TPellanePlanner::Unit(QCoreApplication::applicationFilePath()); };
  info.Create = [] { return std::make_unique<TPellanePlanner>(); };
  info.WriteLog = [](const QString& text) {
    AppendPlanTextLog(QDir(SpecialFolders::programHome()).filePath(SpecialFolders::programName() + QStringLiteral(".log")),
                      text);
  };
  return RunServiceProgram(argc, argv, info);
}
