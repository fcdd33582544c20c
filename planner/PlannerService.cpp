/*
 * Runs the planner as a service: each service request writes its lines to the service log and
 * stderr, and ServiceExecute builds a TPlanManager on the program home's Planner.ini and
 * Planner.csv. It ends without scheduling when the task table is not active or the settings do not
 * load, otherwise routes the manager's errors to the log and starts it. Pause and continue stop
 * and restart that same manager, while stop also frees it.
 */
#include "PlannerService.h"

#include <QDir>
#include <cstdio>

#include "IniFile.h"
#include "PellDateTime.h"
#include "PlannerClasses.h"
#include "ProgramSwitches.h"
#include "ServerMMFile.h"
#include "SpecialFolders.h"

const QString TPellanePlanner::ServiceName = QStringLiteral("PellanePlanner");
const QString TPellanePlanner::DisplayName = QStringLiteral("Pellane planner");

TPellanePlanner::TPellanePlanner(TPlanClock* clock, const QString& taskTableName)
    : LogFileName(QDir(SpecialFolders::programHome()).filePath(SpecialFolders::programName() + QStringLiteral(".log"))),
      clock_(clock),
      taskTableName_(taskTableName) {}

TPellanePlanner::~TPellanePlanner() {
  if (manager_) manager_->Stop();
}

void TPellanePlanner::WriteLog(const QString& text) {
  // Every line also goes to stderr, the journal of the unit.
  ProgramSwitches::PrintError(text);
  AppendPlanTextLog(LogFileName, text);
}

// WriteLog already puts every line on stderr as well.
void TPellanePlanner::ReportError(const QString& text) { WriteLog(text); }

void TPellanePlanner::ServiceStart() { WriteLog(QStringLiteral("Service start")); }

bool TPellanePlanner::ServiceExecute() {
  WriteLog(QStringLiteral("Service execute"));
  // Any manager from an earlier execute is freed before the new one is made, so two never exist at
  // once.
  manager_.reset();
  manager_ = std::make_unique<TPlanManager>(clock_, taskTableName_);
  const QDir home(SpecialFolders::programHome());
  manager_->BaseFolder = home.path();
  manager_->IniFileName = home.filePath(QStringLiteral("Planner.ini"));
  manager_->LogFileName = home.filePath(QStringLiteral("Planner.csv"));
  // A service that cannot follow its runs, or has no settings it may use, does not
  // pretend to run: it says why and ends.
  if (!manager_->MMFile()->Active()) {
    ReportError(manager_->MMFile()->InitError());
    manager_.reset();
    return false;
  }
  QString refused;
  // Captures a local by reference; OnError is replaced before this function returns, so the lambda
  // never outlives refused.
  manager_->OnError = [&refused](const QString& text) { refused = text; };
  if (!manager_->LoadFromIni()) {
    ReportError(refused);
    manager_.reset();
    return false;
  }
  // Read as CP1250 with its letters changed: said once, at the start.
  if (!manager_->IniReadWarning.isEmpty()) ReportError(manager_->IniReadWarning);
  manager_->OnError = [this](const QString& text) { ReportError(text); };
  manager_->RepeatRefusals = true;
  // Missing ServiceTimeOut in [MAIN] gives DefaultServiceTimeOut (360).
  manager_->DefaultTimeOut = TIniFile(manager_->IniFileName)
                                 .ReadInteger(QStringLiteral("MAIN"), QStringLiteral("ServiceTimeOut"),
                                              DefaultServiceTimeOut);
  manager_->Start();
  return true;
}

void TPellanePlanner::ServiceStop() {
  WriteLog(QStringLiteral("Service stop - request"));
  if (manager_) manager_->Stop();
  manager_.reset();
  WriteLog(QStringLiteral("Service stop"));
}

void TPellanePlanner::ServicePause() {
  WriteLog(QStringLiteral("Service pause - request"));
  // Unlike stop, the manager is kept so continue can start it again; when execute failed, manager_
  // is null and pause and continue only log.
  if (manager_) manager_->Stop();
  WriteLog(QStringLiteral("Service pause"));
}

void TPellanePlanner::ServiceContinue() {
  WriteLog(QStringLiteral("Service continue - request"));
  if (manager_) manager_->Start();
  WriteLog(QStringLiteral("Service continue"));
}

// The unit is given the same Planner.ini path that ServiceExecute loads.
ServiceUnits::TServiceUnit TPellanePlanner::Unit(const QString& program) {
  return ServiceProgramUnit(ServiceName, DisplayName, program,
                            QDir(SpecialFolders::programHome()).filePath(QStringLiteral("Planner.ini")));
}
