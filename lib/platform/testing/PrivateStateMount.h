// A program run with the account's ~/.local/state (where the task table lives) on a
// 1 MB tmpfs of its own, in a private mount namespace that no other program sees:
// full (filled before the start) or read-only. HOME is the account's home, so
// the folders that follow $HOME meet the same fault. Root only (Available() is
// false otherwise, and the test skips). A test's fixture; one thread.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

class TPrivateStateMount {
 public:
  enum class TFault { Full, ReadOnly };

  static bool Available() {
    if (::geteuid() != 0) return false;
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("true")});
    return probe.waitForFinished(60000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
  }
  // The account's state folder: the one the mount covers.
  static QString StateFolder() {
    const passwd* pw = ::getpwuid(::geteuid());
    return QDir::cleanPath(QFile::decodeName(pw ? pw->pw_dir : "/root") + QStringLiteral("/.local/state"));
  }

  // Starts Program with Arguments under the fault; Environment gets HOME.
  static void Start(QProcess& process, TFault fault, QProcessEnvironment environment, const QString& program,
                    const QStringList& arguments) {
    const QString script = QStringLiteral(
        "set -e\n"
        "mkdir -p \"$PELLTEST_STATE\"\n"
        "mount -t tmpfs -o size=1m,mode=0755 tmpfs \"$PELLTEST_STATE\"\n"
        "%1\n"
        "exec \"$@\"\n")
                               .arg(fault == TFault::Full
                                        ? QStringLiteral("dd if=/dev/zero of=\"$PELLTEST_STATE/fill\" bs=64k 2>/dev/null || true")
                                        : QStringLiteral("mount -o remount,ro \"$PELLTEST_STATE\""));
    environment.insert(QStringLiteral("PELLTEST_STATE"), StateFolder());
    environment.insert(QStringLiteral("HOME"), QFileInfo(QFileInfo(StateFolder()).path()).path());
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("unshare"), QStringList{QStringLiteral("-m"), QStringLiteral("--propagation"),
                                                         QStringLiteral("private"), QStringLiteral("sh"),
                                                         QStringLiteral("-c"), script, QStringLiteral("sh"), program} +
                                                 arguments);
  }
};
