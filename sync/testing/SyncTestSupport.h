// Fixture pieces shared by the tests of the synchronisation library: a private
// environment (PELLANE_ETC, PELLANE_HOME, XDG_CONFIG_HOME, TMPDIR in a temporary
// folder), file helpers and a runner for the Info-ZIP programs.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdlib>
#include <ostream>

#include "RunProgram.h"

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

class SyncTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    for (const char* name : {"PELLANE_ETC", "PELLANE_HOME", "XDG_CONFIG_HOME", "TMPDIR"}) {
      const QString dir = Dir(QString::fromLatin1(name).toLower());
      ::setenv(name, QFile::encodeName(dir).constData(), 1);
    }
  }

  // A folder below the test's private root, made when missing.
  QString Dir(const QString& name) const {
    const QString path = QDir(root_.path()).filePath(name);
    QDir().mkpath(path);
    return path;
  }
  QString Path(const QString& name) const { return QDir(root_.path()).filePath(name); }

  static void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
  }
  static QByteArray ReadFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
  }
  static QByteArray RandomBytes(int size) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i) b[i] = char(QRandomGenerator::global()->bounded(256));
    return b;
  }
  static QByteArray TextBytes(int size) {
    QByteArray b;
    while (b.size() < size) b += "Tabulka FIRM, řádek " + QByteArray::number(b.size() % 977) + "\r\n";
    return b.left(size);
  }

  // Runs a program with arguments in a folder (its output and error output in
  // Output); the exit code, -1 when it did not run, crashed or took over five minutes.
  static int Run(const QString& program, const QStringList& args, const QString& folder = QString(),
                 QByteArray* output = nullptr) {
    return RunProgram(program, args, output, 300000, folder);
  }

  QTemporaryDir root_;
};

#ifdef PELL_BUILD_DIR
// The base of tests that run the built programs: a home folder of the test's own
// (the programs' single-instance locks live below it), no display, and the
// folders of the program home and of the two sites' profiles.
class SyncProgramTestBase : public SyncTestBase {
 protected:
  void SetUp() override {
    SyncTestBase::SetUp();
    ::setenv("HOME", QFile::encodeName(Dir(QStringLiteral("userhome"))).constData(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    home_ = Dir(QStringLiteral("pellane_home"));
    praha_ = Path(QStringLiteral("data/PRAHA"));
    brno_ = Path(QStringLiteral("data/BRNO"));
  }

  // Runs a built program; its exit code as Run gives it.
  int Program(const QString& name, const QStringList& args, QByteArray* output = nullptr) {
    return Run(QStringLiteral(PELL_BUILD_DIR "/bin/") + name, args, QString(), output);
  }
  int Sites(const QStringList& args, QByteArray* output = nullptr) { return Program(QStringLiteral("PellSyncSites"), args, output); }

  QString home_, praha_, brno_;
};
#endif
