// Files that not even root may change (chattr +i): a settings file or folder that
// cannot be written, as a real fault. What an object made immutable is made
// writable again when the object ends, whatever the test did meanwhile.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

class TImmutableFiles {
 public:
  TImmutableFiles() = default;
  ~TImmutableFiles() {
    for (const QString& file : files_) Set(file, false);
  }
  TImmutableFiles(const TImmutableFiles&) = delete;
  TImmutableFiles& operator=(const TImmutableFiles&) = delete;

  // Makes File immutable or writable again; false when chattr failed (the file
  // system has no such flag, or the test does not run as root).
  bool Set(const QString& file, bool immutable) {
    QProcess p;
    p.start(QStringLiteral("chattr"), {immutable ? QStringLiteral("+i") : QStringLiteral("-i"), file});
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok && immutable && !files_.contains(file)) files_ << file;
    return ok;
  }

 private:
  QStringList files_;
};
