#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <sys/mman.h>
#include <unistd.h>

#include "CommandLine.h"
#include "ImmutableFiles.h"
#include "OspreyForm.h"
#include "OspreyTestSupport.h"
#include "PrivateStateMount.h"
#include "ServerMMFile.h"
#include "SharedMemory.h"

// The demonstration tool as a real program, started the way the planner starts a
// tool: an entry in the task table, then the program with /TASKNUM. The program
// gets no display at all, so it must pick the offscreen platform by itself.
namespace {

const QString kDemo = QStringLiteral(OSPREY_DEMO);

int ownTaskNum(int k) { return 30000 + (getpid() % 10000) * 3 + k; }

struct DemoRun {
  DemoRun(const QString& ini, int k)
      : env("OspreyDemo", ini),
        taskNum(ownTaskNum(k)),
        // A task table of this run alone: not the one the installed planner uses,
        // nor one that tests running side by side open and free under each other.
        tableName(QStringLiteral("PELLTEST-DEMO-%1-%2").arg(getpid()).arg(k)) {
    table.SetMappingName(tableName);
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
    table.Finalize();
    TSharedMemoryBlock::remove(tableName);  // kept while it holds a run
  }
  void start(QStringList args) {
    args << QStringLiteral("/TASKNUM=%1").arg(taskNum);
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) e.remove(name);
    e.insert("PELLANE_HOME", env.path("home"));
    e.insert("PELLANE_TASK_TABLE", tableName);
    // The single-instance lock lives below the home folder: a private one per test,
    // so that tests running side by side are not each other's second instance.
    e.insert("HOME", env.path("userhome"));
    process.setProcessEnvironment(e);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(kDemo, args);
    ASSERT_TRUE(process.waitForStarted(60000));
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
  QString tableName;
  TServerMMFile table;
  int slot = -1;
  quint32 pid = 0;
  QProcess process;
};

}  // namespace

TEST(OspreyDemoProgram, ExecuteModeRunsTheTemplateAndReportsTheResult) {
  DemoRun run("[MAIN]\r\nMinimizeOnExecute=2\r\n[Export Brno]\r\nSteps=3\r\n", 0);
  run.start({"/TEMPLATE=Export Brno", "/EXECUTE"});
  ASSERT_TRUE(run.process.waitForFinished(60000));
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
  ASSERT_TRUE(run.process.waitForFinished(60000));
  EXPECT_EQ(run.task()->Status, tsFinished);
  EXPECT_EQ(run.task()->Result, 9);
}

TEST(OspreyDemoProgram, MissingTemplateEndsWith10) {
  DemoRun run("[MAIN]\r\nMinimizeOnExecute=2\r\n[Export]\r\nSteps=1\r\n", 2);
  run.start({"/TEMPLATE=Neni", "/EXECUTE"});
  ASSERT_TRUE(run.process.waitForFinished(60000));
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
  ASSERT_TRUE(run.process.waitForFinished(60000));
  EXPECT_EQ(run.task()->Status, tsFinished);
  EXPECT_EQ(run.task()->Result, 1);
  EXPECT_TRUE(run.env.read("OspreyDemo.csv").contains("Krok 1 z 100000"));
}

// The demonstration tool as cron or a systemd timer starts it: no display, no task
// table, a time limit. What went wrong is on standard error and in the exit status.
namespace {

struct ToolRun {
  bool finished = false;
  int status = -1;
  QString out, err;
};

QProcessEnvironment unattendedEnv(const ToolHome& env) {
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"}) e.remove(name);
  e.insert("PELLANE_HOME", env.path("home"));
  e.insert("HOME", env.path("userhome"));
  return e;
}

ToolRun runDemo(const QStringList& args, const QProcessEnvironment& e) {
  QProcess p;
  p.setProcessEnvironment(e);
  p.start(kDemo, args);
  ToolRun r;
  r.finished = p.waitForFinished(60000);
  if (!r.finished) {
    p.kill();
    p.waitForFinished();
  }
  r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
  r.err = QString::fromLocal8Bit(p.readAllStandardError());
  return r;
}

}  // namespace

TEST(OspreyDemoProgram, UnattendedRunsEndWithTheirResultAndSayWhy) {
  const QString ini = "[MAIN]\r\nMinimizeOnExecute=0\r\n[Export]\r\nSteps=1\r\n[Chyba]\r\nSteps=1\r\nResult=9\r\n";
  const struct {
    const char* what;
    QStringList args;
    int status;
    const char* err;  // on standard error; empty: nothing there
    bool ran;         // the template ran (its step is in the log)
  } cases[] = {
      {"success", {"/TEMPLATE=Export", "/EXECUTE"}, 0, "", true},
      {"failed run", {"/TEMPLATE=Chyba", "/EXECUTE"}, 9, "", true},
      {"missing template, shown window", {"/TEMPLATE=Neni", "/EXECUTE"}, 10, "Šablona \"Neni\" v souboru nastavení", false},
      {"misspelt switch", {"/TEMPLATE=Export", "/EXECUTE", "/TEMPLAT=Export"}, 9,
       "Neznámý přepínač příkazové řádky: /TEMPLAT=Export", false},
      {"misspelt /EXECUTE", {"/TEMPLATE=Export", "/EXECUT"}, 9, "bez displeje", false},
      {"window without display", {}, 9, "bez displeje", false},
      {"plan without display", {"/PLAN"}, 9, "bez displeje", false},
      {"missing INI", {"/INI=/nonexistent/Demo.ini", "/TEMPLATE=Export", "/EXECUTE"}, 10,
       "Soubor nastavení /nonexistent/Demo.ini neexistuje", false},
  };
  for (const auto& c : cases) {
    ToolHome env("OspreyDemo", ini);
    const ToolRun r = runDemo(c.args, unattendedEnv(env));
    ASSERT_TRUE(r.finished) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    const QString err = QString::fromUtf8(c.err);
    if (err.isEmpty())
      EXPECT_EQ(r.err, "") << c.what;
    else
      EXPECT_TRUE(r.err.contains(err)) << c.what << ": " << r.err.toStdString();
    const QString log = env.read("OspreyDemo.csv");
    EXPECT_EQ(log.contains("Krok 1 z 1"), c.ran) << c.what;
    // The CSV log drops double quotes inside a value.
    if (!err.isEmpty()) {
      EXPECT_TRUE(log.contains(QString(err).remove('"'))) << c.what << ": " << log.toStdString();
    }
  }
}

// A log that cannot be written and settings that cannot be read fail the run: no
// line is lost unseen, and settings that could not be read are not saved over.
TEST(OspreyDemoProgram, UnwritableLogAndUnreadableSettingsFailTheRun) {
  ToolHome env("OspreyDemo", "[MAIN]\r\nMinimizeOnExecute=2\r\n[Export]\r\nSteps=1\r\n");
  ToolRun r = runDemo({"/LOG=" + env.path("nofolder/Demo.csv"), "/TEMPLATE=Export", "/EXECUTE"}, unattendedEnv(env));
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, 9);
  EXPECT_TRUE(r.err.contains("Protokol nelze zapsat")) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(env.path("nofolder/Demo.csv"))) << r.err.toStdString();
  EXPECT_EQ(r.err.count("Protokol nelze zapsat"), 1) << r.err.toStdString();

  const QByteArray garbled("\x7F" "ELF\0\0\0binary", 13);
  {
    QFile f(env.home("OspreyDemo.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(garbled);
  }
  r = runDemo({"/TEMPLATE=Export", "/EXECUTE"}, unattendedEnv(env));
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, 9);
  EXPECT_TRUE(r.err.contains(env.home("OspreyDemo.ini"))) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains("binární data")) << r.err.toStdString();
  EXPECT_FALSE(r.err.contains("Šablona")) << r.err.toStdString();
  QFile f(env.home("OspreyDemo.ini"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), garbled);
}

// Settings that cannot be written in an unattended run: saved at the start and at
// the end, the failure is reported once, on standard error and in the log.
TEST(OspreyDemoProgram, UnwritableSettingsAreReportedOnceInAnUnattendedRun) {
  ToolHome env("OspreyDemo", "[MAIN]\r\nMinimizeOnExecute=2\r\n[Export]\r\nSteps=1\r\n");
  const QString ini = env.home("OspreyDemo.ini");
  TImmutableFiles immutable;
  ASSERT_TRUE(immutable.Set(ini, true));
  const ToolRun r = runDemo({"/TEMPLATE=Export", "/EXECUTE"}, unattendedEnv(env));
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.err.count("Nastavení nebylo uloženo"), 1) << r.err.toStdString();
  EXPECT_EQ(env.read("OspreyDemo.csv").count("Nastavení nebylo uloženo"), 1) << env.read("OspreyDemo.csv").toStdString();
}

// Settings edited in UTF-8 run their template and are saved back in CP1250.
TEST(OspreyDemoProgram, Utf8SettingsRunAndAreSavedInCp1250) {
  ToolHome env("OspreyDemo");
  {
    QFile f(env.home("OspreyDemo.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\xEF\xBB\xBF" + QStringLiteral("[MAIN]\r\nMinimizeOnExecute=2\r\n[Příjem Plzeň]\r\nSteps=2\r\n").toUtf8());
  }
  const ToolRun r = runDemo({"/TEMPLATE=Příjem Plzeň", "/EXECUTE"}, unattendedEnv(env));
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(env.read("OspreyDemo.csv").contains("\"Příjem Plzeň\";"));
  QFile f(env.home("OspreyDemo.ini"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray saved = f.readAll();
  EXPECT_FALSE(saved.startsWith("\xEF\xBB\xBF"));
  EXPECT_TRUE(saved.contains("[P\xF8\xEDjem Plze\xF2]")) << saved.toStdString();
}

TEST(OspreyDemoProgram, HelpAndVersionAnswerAtOnce) {
  ToolHome env("OspreyDemo");
  ToolRun r = runDemo({"--help"}, unattendedEnv(env));
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, 0);
  for (const char* sw : {"/INI=", "/LOG=", "/TEMPLATE=", "/EXECUTE", "/PLAN", "/TASKNUM=", "--version", "75"})
    EXPECT_TRUE(r.out.contains(QLatin1String(sw))) << sw << r.out.toStdString();
  r = runDemo({"--version"}, unattendedEnv(env));
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "OspreyDemo " PELLANE_TEST_VERSION "\n");
}

// The lock is found through the home folder alone: a start with another session
// folder and temporary folder (cron beside a desktop session) is a second instance.
TEST(OspreyDemoProgram, SecondStartFromAnotherSessionExits75) {
  ToolHome env("OspreyDemo", "[MAIN]\r\nMinimizeOnExecute=2\r\n[Dlouhá]\r\nSteps=100000\r\nDelayMs=20\r\n");
  QProcessEnvironment desktop = unattendedEnv(env);
  desktop.insert("XDG_RUNTIME_DIR", env.path("run"));
  QProcess first;
  first.setProcessEnvironment(desktop);
  first.start(kDemo, {"/TEMPLATE=Dlouhá", "/EXECUTE"});
  ASSERT_TRUE(first.waitForStarted(60000));
  // Running once its log has the first step, so it holds the lock.
  QElapsedTimer t;
  t.start();
  while (!env.read("OspreyDemo.csv").contains("Krok 1 z") && t.elapsed() < 60000) first.waitForFinished(50);
  QProcessEnvironment cron = unattendedEnv(env);
  cron.insert("TMPDIR", env.path("crontmp"));
  QDir().mkpath(env.path("crontmp"));
  const ToolRun second = runDemo({"/TEMPLATE=Dlouhá", "/EXECUTE"}, cron);
  first.terminate();
  EXPECT_TRUE(first.waitForFinished(60000));
  ASSERT_TRUE(second.finished);
  EXPECT_EQ(second.status, kExitOtherInstance);
  EXPECT_TRUE(second.err.contains("OspreyDemo již běží")) << second.err.toStdString();
  EXPECT_EQ(first.exitCode(), 1);  // the stop request cancelled the run
}

// A tool of the planner's (/TASKNUM) that finds no task table and cannot make one on
// a full disk: it says which file and why (standard error and its log) and runs its
// template untracked, instead of dying with SIGBUS on the table's first write.
TEST(OspreyDemoProgram, ATaskTableOnAFullDiskIsReportedAndTheRunGoesOn) {
  if (!TPrivateStateMount::Available()) GTEST_SKIP() << "needs root and unshare -m";
  ToolHome env("OspreyDemo", "[MAIN]\r\nMinimizeOnExecute=2\r\n[Export]\r\nSteps=2\r\n");
  const QString table = QStringLiteral("PELLTEST-DEMOFULL-%1").arg(getpid());
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) e.remove(name);
  e.insert("PELLANE_HOME", env.path("home"));
  e.insert("PELLANE_TASK_TABLE", table);
  QProcess tool;
  TPrivateStateMount::Start(tool, TPrivateStateMount::TFault::Full, e, kDemo,
                            {"/TEMPLATE=Export", "/EXECUTE", "/TASKNUM=7"});
  ASSERT_TRUE(tool.waitForFinished(60000));
  const QString err = QString::fromLocal8Bit(tool.readAllStandardError());
  EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit) << err.toStdString();
  EXPECT_EQ(tool.exitCode(), 0) << err.toStdString();
  const QString said = QStringLiteral("Tabulku úloh %1 nelze vytvořit: %2/pellane/%1.shm: na disku není volné místo.")
                           .arg(table, TPrivateStateMount::StateFolder());
  EXPECT_TRUE(err.contains(said)) << err.toStdString();
  const QString log = env.read("OspreyDemo.csv");
  EXPECT_TRUE(log.contains(said)) << log.toStdString();
  EXPECT_TRUE(log.contains("\"Krok 2 z 2\"")) << log.toStdString();
}
