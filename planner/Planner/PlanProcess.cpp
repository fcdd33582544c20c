/*
 * Both entry points give the program the same options: its working folder, captured output and
 * events kept flowing. They turn the run's outcome into one TPlanProcessResult, and they differ
 * only in whether ProcessControl::run or Elevation::RunElevatedToEnd starts the program.
 */
#include "PlanProcess.h"

#include "Elevation.h"
#include "ProcessControl.h"

namespace {

TPlanProcessResult planResult(const ProcessControl::TRunResult& run) {
  TPlanProcessResult result;
  // A program that did not start returns the defaults: not started, not finished, exit code -1 and
  // no output.
  if (!run.Started) return result;
  result.Started = true;
  result.Finished = run.End.Exited;
  // The exit code counts only for a normal end, so a killed process reports -1.
  result.ExitCode = run.End.Exited ? run.End.Code : -1;
  result.Output = QString::fromLocal8Bit(run.Output).trimmed();
  return result;
}

ProcessControl::TRunOptions planOptions(const QString& folder) {
  ProcessControl::TRunOptions options;
  options.Folder = folder;
  options.CaptureOutput = true;
  options.KeepEventsFlowing = true;
  return options;
}

}  // namespace

TPlanProcessResult RunAndWait(const QString& program, const QStringList& arguments, const QString& folder) {
  return planResult(ProcessControl::run(QStringList{program} + arguments, planOptions(folder)));
}

TPlanProcessResult RunElevatedAndWait(const QString& program, const QStringList& arguments, const QString& folder) {
  return planResult(Elevation::RunElevatedToEnd(program, arguments, planOptions(folder)));
}
