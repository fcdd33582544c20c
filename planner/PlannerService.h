// The planner service Lapwing: the scheduler of the planner window run without one.
//
// TPellanePlanner holds one TPlanManager on Planner.ini and Planner.csv of its program
// home (those of the windowed planner installed beside it) while it runs, and starts
// scheduling at once. The service requests (start, stop, pause, continue; under
// systemd SIGTERM, SIGUSR1 and SIGUSR2) each write their lines to the service's text
// log, Lapwing.log beside the program. A run of a task without TimeOut is stopped
// after ServiceTimeOut minutes ([MAIN] of Planner.ini, default 360; 0 none), so a tool
// that waits for a person cannot hold the service's task for ever.
//
// Owned by the program's main function; everything runs on the main thread, whose
// event loop ticks the manager.
#pragma once

#include <QString>
#include <memory>

#include "ServiceProgram.h"

class TPlanClock;
class TPlanManager;

class TPellanePlanner : public TServiceProgram {
 public:
  static const QString ServiceName;  // "PellanePlanner"
  static const QString DisplayName;  // "Pellane planner"
  static constexpr int DefaultServiceTimeOut = 360;

  // Clock (not owned) nullptr is the real clock; TaskTableName replaces the system's
  // task table (tests).
  explicit TPellanePlanner(TPlanClock* clock = nullptr, const QString& taskTableName = QString());
  ~TPellanePlanner() override;
  TPellanePlanner(const TPellanePlanner&) = delete;
  TPellanePlanner& operator=(const TPellanePlanner&) = delete;

  void ServiceStart() override;
  // Creates the manager on the planner's files, loads them and starts scheduling.
  // False (with a log line) when the settings may not be used.
  bool ServiceExecute() override;
  void ServiceStop() override;  // scheduling off, then the manager is freed
  void ServicePause() override;
  void ServiceContinue() override;

  TPlanManager* Manager() const { return manager_.get(); }
  // "dd.mm.yyyy hh:mm:ss  text", appended to LogFileName.
  void WriteLog(const QString& text);
  // An error: the log and stderr (the journal).
  void ReportError(const QString& text);

  // The unit /install writes for Program (ServiceProgramUnit): the account of [MAIN]
  // ServiceUser and ServiceGroup of Planner.ini, default "pellane".
  static ServiceUnits::TServiceUnit Unit(const QString& program);

  QString LogFileName;  // <program home>/<program>.log

 private:
  TPlanClock* clock_;
  QString taskTableName_;
  std::unique_ptr<TPlanManager> manager_;
};
