// The task table with real child processes: the planner's side runs here, the tools
// are `true`, `sh` and the stand-in tool program, each in a process of its own.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <functional>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PellSysUtils.h"
#include "ServerMMFile.h"

namespace {

class TaskTableProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    qputenv("XDG_RUNTIME_DIR", dir_.path().toUtf8());
    qputenv("TMPDIR", dir_.path().toUtf8());
    static std::atomic<int> counter{0};
    name_ = QStringLiteral("PELLTEST-RUNS-%1-%2").arg(getpid()).arg(counter++);
    table_.SetMappingName(name_);
    ASSERT_TRUE(table_.Initialize());
  }
  void TearDown() override {
    // Only children not collected yet: a collected id may already be a stranger's.
    for (quint32 pid : started_) {
      if (waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG) == 0) {
        kill(static_cast<pid_t>(pid), SIGKILL);
        waitpid(static_cast<pid_t>(pid), nullptr, 0);
      }
    }
    table_.Finalize();
    // A table left holding a run outlives its users.
    TSharedMemoryBlock::remove(name_);
  }

  // Starts a program as the planner does and enters it in the table.
  int startRun(const QString& program, const QString& params, int taskNum) {
    const quint32 pid = PellSysUtils::StartProcess(program, params, dir_.path(), 1, false);
    EXPECT_NE(pid, 0u);
    started_.push_back(pid);
    return table_.NewTask(pid, QFileInfo(program).fileName(), taskNum, 0);
  }
  int startTool(const char* mode, int taskNum) {
    return startRun(QStringLiteral(PELL_TASKTOOL), QStringLiteral("%1 %2 %3").arg(name_).arg(taskNum).arg(QLatin1String(mode)), taskNum);
  }

  // Whether our child Pid has been collected (a zombie is not; the id may be reused
  // by then, so /proc cannot tell).
  static bool reaped(quint32 pid) { return waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG) < 0 && errno == ECHILD; }

  // Polls Done every 20 ms (refreshing the table first when asked) for up to a minute.
  bool waitFor(const std::function<bool()>& done, bool refresh = false) {
    QElapsedTimer t;
    t.start();
    for (;;) {
      if (refresh) table_.RefreshTasks();
      if (done()) return true;
      if (t.elapsed() > 60000) return false;
      QThread::msleep(20);
    }
  }

  QTemporaryDir dir_;
  QString name_;
  TServerMMFile table_;
  std::vector<quint32> started_;
};

}  // namespace

TEST_F(TaskTableProcessTest, ChildEndingBeforeItReportsIsAFailedStart) {
  const int slot = startRun(QStringLiteral("true"), QString(), 11);
  ASSERT_GT(slot, 0);
  TServerMemoryTask* t = table_.GetTask(slot);
  ASSERT_TRUE(waitFor([&] { return t->Status == tsFinished; }, true));
  EXPECT_EQ(t->Result, trNotStarted);
  EXPECT_EQ(GetTaskResultStr(t->Result), QStringLiteral("neopdařilo se spustit"));
  // Reaped: the id is not our process any more, so nothing can revive the run.
  EXPECT_TRUE(reaped(t->ProcessId));
  EXPECT_FALSE(table_.TaskProcessExists(t));
}

TEST_F(TaskTableProcessTest, ChildEndingAfterItReportedIsAnAbnormalEnd) {
  const int slot = startTool("vanish", 12);
  ASSERT_GT(slot, 0);
  TServerMemoryTask* t = table_.GetTask(slot);
  ASSERT_TRUE(waitFor([&] { return t->Status == tsFinished; }, true));
  EXPECT_EQ(t->Result, trTerminate);
  EXPECT_EQ(t->Handle, t->ProcessId);  // the tool registered itself
}

TEST_F(TaskTableProcessTest, StopRequestReachesAToolThatHandlesIt) {
  const int slot = startTool("handle", 13);
  ASSERT_GT(slot, 0);
  TServerMemoryTask* t = table_.GetTask(slot);
  ASSERT_TRUE(waitFor([&] { return t->Status == tsRunning; }));
  EXPECT_TRUE(table_.TaskProcessExists(t));
  // Stopped for its deadline; the tool closes on its own and reports cancelled (a
  // tool killed by the signal would keep the stored 2).
  table_.AbortTask(slot, trTimeOut);
  EXPECT_TRUE(t->Status == tsCloseRequested || t->Status == tsFinished);
  ASSERT_TRUE(waitFor([&] { return t->Status == tsFinished && !table_.TaskProcessExists(t); }, true));
  EXPECT_EQ(t->Result, trUserCancel);
  table_.RefreshTasks();
  EXPECT_EQ(t->Status, tsFinished);  // owned by task 13: kept for its planner
}

TEST_F(TaskTableProcessTest, ToolIgnoringTheRequestIsTerminatedAfterTheDelay) {
  table_.SetTerminateDelay(1);
  const int slot = startTool("ignore", 14);
  ASSERT_GT(slot, 0);
  TServerMemoryTask* t = table_.GetTask(slot);
  ASSERT_TRUE(waitFor([&] { return t->Status == tsRunning; }));
  const quint32 pid = t->ProcessId;
  QElapsedTimer elapsed;
  elapsed.start();
  table_.AbortTask(slot, trTimeOut);
  bool sawTerminated = false;
  ASSERT_TRUE(waitFor([&] {
    sawTerminated = sawTerminated || t->Status == tsTerminated;
    return t->Status == tsFinished;
  }, true));
  EXPECT_GE(elapsed.elapsed(), 1000);
  EXPECT_TRUE(sawTerminated);
  EXPECT_EQ(t->Result, trTimeOut);
  EXPECT_FALSE(PellSysUtils::ProcessRunning(pid, QString()));
}

// Without a window the run is marked and the delay alone ends it; sh ignores SIGTERM
// here and passes that on to the sleep it becomes.
TEST_F(TaskTableProcessTest, ExternalProgramWithoutWindowIsTerminated) {
  table_.SetTerminateDelay(1);
  const int slot = startRun(QStringLiteral("sh"), QStringLiteral("-c \"trap '' TERM; exec sleep 30\""), 0);
  ASSERT_GT(slot, 0);
  TServerMemoryTask* t = table_.GetTask(slot);
  WriteShortString(t->ProcessName, QStringLiteral("sleep"));
  ASSERT_TRUE(waitFor([&] { return PellSysUtils::ProcessRunning(t->ProcessId, QStringLiteral("sleep")); }));
  table_.StartTask(slot);
  table_.AbortTask(slot, trUserCancel);
  EXPECT_EQ(t->Status, tsCloseRequested);
  // Finished and then freed, as no planner task owns it.
  ASSERT_TRUE(waitFor([&] { return t->Used == 0; }, true));
  EXPECT_TRUE(reaped(started_.back()));
}

TEST_F(TaskTableProcessTest, ToolWithAnUnknownTaskNumberLeavesTheTableAlone) {
  const QByteArray before(static_cast<const char*>(table_.Memory()), 65536);
  const quint32 pid = PellSysUtils::StartProcess(QStringLiteral(PELL_TASKTOOL), QStringLiteral("%1 99 vanish 0").arg(name_), dir_.path(), 1, false);
  ASSERT_NE(pid, 0u);
  ASSERT_TRUE(waitFor([&] { return !PellSysUtils::ProcessRunning(pid, QString()); }));
  EXPECT_EQ(QByteArray(static_cast<const char*>(table_.Memory()), 65536), before);
}
