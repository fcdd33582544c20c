#include "Elevation.h"

#include <unistd.h>

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace Elevation {

bool RunElevated(const QString& file, const QStringList& parameters, int waitMs, int* exitCode, QByteArray* output) {
  QString program = file;
  QStringList args = parameters;
  if (geteuid() != 0) {
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty()) return false;
    args = ElevatedCommand(pkexec, file, parameters);
    program = args.takeFirst();
  }
  if (waitMs == 0) return QProcess::startDetached(program, args);
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForFinished(waitMs)) {
    p.kill();
    p.waitForFinished();
    return false;
  }
  if (output) *output = p.readAll();
  if (exitCode) *exitCode = p.exitCode();
  return p.exitStatus() == QProcess::NormalExit;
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
