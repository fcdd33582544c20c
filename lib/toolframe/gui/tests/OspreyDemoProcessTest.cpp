#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <unistd.h>

#include "CommandLine.h"
#include "OspreyTestSupport.h"
#include "ServerMMFile.h"

// The demonstration tool as a real program, started the way the planner starts a
// tool: an entry in the task table, then the program with /TASKNUM. The program
// gets no display at all, so it must pick the offscreen platform by itself.
namespace {

const QString kDemo = QStringLiteral(OSPREY_DEMO);

int ownTaskNum(int k) { return 30000 + (getpid() % 10000) * 3 + k; }

struct DemoRun {
  DemoRun(const QString& ini, int k) : env("OspreyDemo", ini), taskNum(ownTaskNum(k)) {
    EXPECT_TRUE(table.Initialize());
    slot = table.NewTask(getpid(), QString(), taskNum, 0);
    EXPECT_GT(slot, 0);
  }
  ~DemoRun() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished();
    }
    if (TServerMemoryTask* t = table.GetTask(slot)) table.ClearTask(t);
  }
  void start(QStringList args) {
    args << QStringLiteral("/TASKNUM=%1").arg(taskNum);
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) e.remove(name);
    e.insert("PELLANE_HOME", env.path("home"));
    // The single-instance lock lives in the runtime folder: a private one per test,
    // so that tests running side by side are not each other's second instance.
    QDir().mkpath(env.path("run"));
    QFile::setPermissions(env.path("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    e.insert("XDG_RUNTIME_DIR", env.path("run"));
    process.setProcessEnvironment(e);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(kDemo, args);
    ASSERT_TRUE(process.waitForStarted());
    // The record follows the tool itself from now on.
    pid = quint32(process.processId());
    task()->ProcessId = pid;
  }
  TServerMemoryTask* task() { return table.GetTask(slot); }
  bool waitFor(const std::function<bool()>& condition, int ms = 15000) {
    QElapsedTimer t;
    t.start();
    while (!condition() && t.elapsed() < ms) QThread::msleep(20);
    return condition();
  }
  ToolHome env;
  int taskNum;
  TServerMMFile table;
  int slot = -1;
  quint32 pid = 0;
  QProcess process;
};

}  // namespace

TEST(OspreyDemoProgram, ExecuteModeRunsTheTemplateAndReportsTheResult) {
  DemoRun run("[MAIN]\r\nMinimizeOnExecute=2\r\n[Export Brno]\r\nSteps=3\r\n", 0);
  run.start({"/TEMPLATE=Export Brno", "/EXECUTE"});
  ASSERT_TRUE(run.process.waitForFinished(20000));
  EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(run.task()->Status, tsFinished);
  EXPECT_EQ(run.task()->Result, 0);
  EXPECT_EQ(run.task()->Handle, run.pid);
  EXPECT_EQ(run.task()->Progress_Pos, 3);
  const QString log = run.env.read("OspreyDemo.csv");
  EXPECT_TRUE(log.startsWith("\"číslo úlohy\";\"název šablony\";\"čas spuštění\";\"aktuální čas\";\"text\"\r\n"))
      << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("\"%1\";\"Export Brno\";").arg(run.taskNum)));
  EXPECT_TRUE(log.contains("\"Krok 3 z 3\""));
}

TEST(OspreyDemoProgram, ShownWindowInExecuteModeClosesAfterTheRun) {
  DemoRun run("[MAIN]\r\nMinimizeOnExecute=0\r\n[Export]\r\nSteps=1\r\nResult=9\r\n", 1);
  run.start(CommandLine::split("\"/TEMPLATE=Export\" /EXECUTE"));
  ASSERT_TRUE(run.process.waitForFinished(20000));
  EXPECT_EQ(run.task()->Status, tsFinished);
  EXPECT_EQ(run.task()->Result, 9);
}

TEST(OspreyDemoProgram, MissingTemplateEndsWith10) {
  DemoRun run("[MAIN]\r\nMinimizeOnExecute=2\r\n[Export]\r\nSteps=1\r\n", 2);
  run.start({"/TEMPLATE=Neni", "/EXECUTE"});
  ASSERT_TRUE(run.process.waitForFinished(20000));
  EXPECT_EQ(run.task()->Status, tsFinished);
  EXPECT_EQ(run.task()->Result, 10);
  EXPECT_EQ(GetTaskResultStr(run.task()->Result), "neúspěch (10)");
  EXPECT_TRUE(run.env.read("OspreyDemo.csv").contains("Neni"));
}

TEST(OspreyDemoProgram, StopRequestClosesTheToolWhichReportsCancelled) {
  DemoRun run("[MAIN]\r\nMinimizeOnExecute=2\r\n[Dlouhá]\r\nSteps=100000\r\nDelayMs=20\r\n", 3);
  run.start({"/TEMPLATE=Dlouhá", "/EXECUTE"});
  ASSERT_TRUE(run.waitFor([&] { return run.task()->Status == tsRunning && run.task()->Handle != 0; }));
  run.table.AbortTask(run.slot, trUserCancel);
  ASSERT_TRUE(run.process.waitForFinished(10000));
  EXPECT_EQ(run.task()->Status, tsFinished);
  EXPECT_EQ(run.task()->Result, 1);
  EXPECT_TRUE(run.env.read("OspreyDemo.csv").contains("Krok 1 z 100000"));
}
