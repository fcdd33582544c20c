// Starts PellSyncSites for the window tests and the screenshot programs, which
// make their embedded profiles with it. Header-only; the caller's thread waits.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// Runs PellSyncSites from Folder (where the build puts the programs) with Args,
// its errors on ours; its exit code, -1 when it did not start or end in two
// minutes. Output: what it printed.
inline int RunSyncSites(const QString& folder, const QStringList& args, QByteArray* output = nullptr) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(folder + QStringLiteral("/PellSyncSites"), args);
  if (!p.waitForFinished(120000)) return -1;
  if (output) *output = p.readAll();
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
