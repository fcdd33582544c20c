// Starting programs and following them by process id, with real children.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "RecordedDialogs.h"
#include "PellSysUtils.h"

using namespace PellSysUtils;

namespace {

class PellSysUtilsProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
  }

  // Waits (up to a minute) until the process is no longer seen as running.
  static bool waitGone(quint32 pid) {
    QElapsedTimer t;
    t.start();
    while (ProcessRunning(pid, QString())) {
      if (t.elapsed() > 60000) return false;
      QThread::msleep(10);
    }
    return true;
  }

  QTemporaryDir dir_;
  RecordedDialogs dialogs_;
};

}  // namespace

TEST_F(PellSysUtilsProcessTest, ProcessRunningChecksIdAndNameWithoutCase) {
  const quint32 pid = StartProcess(QStringLiteral("sleep"), QStringLiteral("30"), dir_.path(), 1, true);
  ASSERT_NE(pid, 0u);
  struct Case {
    quint32 pid;
    const char* name;
    bool running;
  } cases[] = {
      {pid, "", true}, {pid, "sleep", true}, {pid, "SLEEP", true}, {pid, "cat", false}, {pid, "slee", false}, {0, "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ProcessRunning(c.pid, QString::fromLatin1(c.name)), c.running) << c.name;
  kill(static_cast<pid_t>(pid), SIGKILL);
  // Ended and collected by us: never alive again, and no zombie left behind.
  EXPECT_TRUE(waitGone(pid));
  // (Asked of waitpid, not /proc: a collected id may already be another process's.)
  EXPECT_TRUE(waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG) < 0 && errno == ECHILD);
  EXPECT_TRUE(dialogs_.errors.isEmpty());
}

TEST_F(PellSysUtilsProcessTest, ArgumentsAreSplitNotShellInterpretedAndRunInFolder) {
  // Split by the Windows rule: quotes group and go, a backslash is ordinary; the
  // script reaches sh as one argument (IFS empty keeps "a b" whole).
  const QString params = QStringLiteral("-c \"IFS=; printf '%s|%s' $0 $1 > out.txt\" \"a b\" c\\d");
  const quint32 pid = StartProcess(QStringLiteral("sh"), params, dir_.path() + QStringLiteral("/"), 1, true);
  ASSERT_NE(pid, 0u);
  ASSERT_TRUE(waitGone(pid));
  QFile out(dir_.filePath(QStringLiteral("out.txt")));
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  EXPECT_EQ(out.readAll(), QByteArray("a b|c\\d"));
}

TEST_F(PellSysUtilsProcessTest, QuotedProgramPathWithBlanks) {
  const QString folder = dir_.filePath(QStringLiteral("my tools"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString program = folder + QStringLiteral("/touch it");
  ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/touch"), program));
  const quint32 pid = StartProcess(QLatin1Char('"') + program + QLatin1Char('"'), QStringLiteral("made"), folder, 1, true);
  ASSERT_NE(pid, 0u);
  ASSERT_TRUE(waitGone(pid));
  EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/made")));
}

TEST_F(PellSysUtilsProcessTest, FailedStartReturnsZeroAndShowsOneError) {
  EXPECT_EQ(StartProcess(dir_.filePath(QStringLiteral("missing")), QStringLiteral("-x"), QString(), 1, true), 0u);
  ASSERT_EQ(dialogs_.errors.size(), 1);
  EXPECT_EQ(dialogs_.errors[0], QStringLiteral("Nebylo možné spustit aplikaci: %1 -x").arg(dir_.filePath(QStringLiteral("missing"))));

  EXPECT_EQ(StartProcess(QStringLiteral("true"), QString(), dir_.filePath(QStringLiteral("no-such-folder")), 1, false), 0u);
  EXPECT_EQ(StartProcess(QString(), QString(), QString(), 1, false), 0u);
  EXPECT_EQ(dialogs_.errors.size(), 1);
}

TEST_F(PellSysUtilsProcessTest, ProcessListsAndFindProcessInList) {
  TPellProcessList list;
  ASSERT_TRUE(GetProcessListToolHelp(list));
  const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
  EXPECT_TRUE(FindProcessInList(list, getpid(), QFileInfo(self).fileName()));
  EXPECT_TRUE(FindProcessInList(list, getpid(), QString()));
  EXPECT_FALSE(FindProcessInList(list, getpid(), QStringLiteral("not-this-program")));
  EXPECT_TRUE(FindProcessInList(list, 0, QFileInfo(self).fileName()));

  TPellProcessList full;
  ASSERT_TRUE(GetProcessListPSAPI(full));
  EXPECT_TRUE(FindProcessInList(full, getpid(), self));

  const TPellProcessList table = {{QStringLiteral("Tern"), 10}, {QStringLiteral("Plover"), 11}};
  EXPECT_TRUE(FindProcessInList(table, 11, QStringLiteral("PLOVER")));
  EXPECT_FALSE(FindProcessInList(table, 10, QStringLiteral("Plover")));
  EXPECT_FALSE(FindProcessInList(table, 12, QString()));
  EXPECT_FALSE(FindProcessInList({}, 0, QString()));
}

TEST_F(PellSysUtilsProcessTest, ScriptIsFoundUnderItsOwnName) {
  // The executable of a running script is its interpreter; it is found by its name.
  QFile g(dir_.filePath(QStringLiteral("loop.sh")));
  ASSERT_TRUE(g.open(QIODevice::WriteOnly));
  g.write("#!/bin/sh\nsleep 30\n");
  g.close();
  QFile::setPermissions(g.fileName(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const quint32 pid = StartProcess(g.fileName(), QString(), dir_.path(), 1, true);
  ASSERT_NE(pid, 0u);
  EXPECT_TRUE(ProcessRunning(pid, QStringLiteral("loop.sh")));
  // The whole session (the script leads it), or its sleep would keep our output open
  // for 30 s.
  kill(-static_cast<pid_t>(pid), SIGKILL);
  EXPECT_TRUE(waitGone(pid));
}

TEST(PellSysUtilsDayNames, CzechNamesMondayToSunday) {
  EXPECT_EQ(GetShortDayName(7), QStringLiteral("ne"));
  EXPECT_EQ(GetShortDayName(1), QStringLiteral("po"));
  EXPECT_EQ(GetLongDayName(2), QStringLiteral("úterý"));
  EXPECT_EQ(GetLongDayName(7), QStringLiteral("neděle"));
  EXPECT_EQ(GetShortDayName(0), QString());
  EXPECT_EQ(GetLongDayName(8), QString());
}
