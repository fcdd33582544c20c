#include "Elevation.h"

#include <cerrno>
#include <unistd.h>

#include <QFileInfo>
#include <QStandardPaths>

namespace Elevation {

namespace {

// The command that runs File as root: itself when we are root, else through pkexec;
// empty when pkexec is needed and missing.
QStringList rootCommand(const QString& file, const QStringList& parameters) {
  if (geteuid() == 0) return QStringList{file} + parameters;
  const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
  if (pkexec.isEmpty()) return {};
  return ElevatedCommand(pkexec, file, parameters);
}

}  // namespace

ProcessControl::TRunResult RunElevatedToEnd(const QString& file, const QStringList& parameters,
                                            const ProcessControl::TRunOptions& options) {
  const QStringList command = rootCommand(file, parameters);
  if (command.isEmpty()) {
    ProcessControl::TRunResult result;
    result.ErrorCode = ENOENT;
    return result;
  }
  return ProcessControl::run(command, options);
}

bool RunElevated(const QString& file, const QStringList& parameters, int waitMs, int* exitCode, QByteArray* output) {
  if (waitMs == 0) {
    const QStringList command = rootCommand(file, parameters);
    return !command.isEmpty() && ProcessControl::start(command, QString()) > 0;
  }
  ProcessControl::TRunOptions options;
  options.TimeLimitMs = waitMs;
  options.CaptureOutput = true;
  const ProcessControl::TRunResult result = RunElevatedToEnd(file, parameters, options);
  if (!result.Started || result.TimedOut) return false;
  if (output) *output = result.Output;
  if (exitCode) *exitCode = result.End.Exited ? result.End.Code : -1;
  return result.End.Exited;
}

QStringList ElevatedCommand(const QString& pkexec, const QString& program, const QStringList& arguments) {
  QStringList command{pkexec};
  QStringList variables;
  for (const char* name : {"PELLANE_HOME", "PELLANE_ETC", "PELLANE_UNIT_DIR", "PELLANE_TASK_TABLE"}) {
    if (qEnvironmentVariableIsSet(name))
      variables << QString::fromLatin1(name) + QLatin1Char('=') + qEnvironmentVariable(name);
  }
  if (!variables.isEmpty()) {
    const QString env = QStandardPaths::findExecutable(QStringLiteral("env"));
    command << (env.isEmpty() ? QStringLiteral("/usr/bin/env") : env) << variables;
  }
  return command << QFileInfo(program).absoluteFilePath() << arguments;
}

}  // namespace Elevation
