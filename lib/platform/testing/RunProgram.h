// Runs a program of the build (or a tool of the system) to its end for the tests,
// the soaks and their set-ups. Header-only; the caller's thread waits.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// Runs Program with Args in Folder (empty: ours) and waits up to TimeoutMs; its
// standard and error output together in Output. The exit code; -1 when it did
// not start, crashed, or was killed at the deadline.
inline int RunProgram(const QString& program, const QStringList& args, QByteArray* output, int timeoutMs,
                      const QString& folder = QString()) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  if (!folder.isEmpty()) p.setWorkingDirectory(folder);
  p.start(program, args);
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished();
    return -1;
  }
  if (output) *output = p.readAll();
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
