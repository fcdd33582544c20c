#include "PlanProcess.h"


#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>

#include "Elevation.h"
#include "FileSystem.h"

TPlanProcessResult RunAndWait(const QString& program, const QStringList& arguments, const QString& folder) {
  TPlanProcessResult result;
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.setWorkingDirectory(folder);
  QEventLoop loop;
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) loop.quit();
  });
  process.start(program, arguments);
  if (process.state() != QProcess::NotRunning || process.error() != QProcess::FailedToStart) loop.exec();
  if (process.error() == QProcess::FailedToStart) return result;
  result.Started = true;
  result.Finished = process.exitStatus() == QProcess::NormalExit;
  result.ExitCode = process.exitCode();
  result.Output = QString::fromLocal8Bit(process.readAll()).trimmed();
  return result;
}

TPlanProcessResult RunElevatedAndWait(const QString& program, const QStringList& arguments, const QString& folder) {
  if (FileSystem::CurrentUser() == 0) return RunAndWait(program, arguments, folder);
  const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
  if (pkexec.isEmpty()) return {};
  const QStringList command = Elevation::ElevatedCommand(pkexec, program, arguments);
  return RunAndWait(command.first(), command.mid(1), folder);
}
