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
    program = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (program.isEmpty()) return false;
    args.prepend(QFileInfo(file).absoluteFilePath());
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

}  // namespace Elevation
