// Processes and signals: ended children, zombies of other parents, and SIGTERM
// arriving on the event loop.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

#include "ProcessControl.h"

namespace {

// The state letter /proc gives Pid ('Z' for a zombie), 0 when it is gone; read
// directly, as ProcessControl's own queries would collect what they look at.
char stateOf(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  const QByteArray text = stat.readAll();
  const qsizetype close = text.lastIndexOf(')');
  return close >= 0 && close + 2 < text.size() ? text.at(close + 2) : 0;
}

bool waitUntil(const std::function<bool()>& done) {
  QDeadlineTimer deadline(60000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(10);
  }
  return true;
}

}  // namespace

TEST(ProcessControl, ZombieIsNotAliveAndStartedChildrenAreCollected) {
  // A child we do not collect at once: a zombie is an ended process.
  const pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  QElapsedTimer t;
  t.start();
  while (ProcessControl::isAlive(zombie) && t.elapsed() < 60000) QThread::msleep(5);
  EXPECT_FALSE(ProcessControl::isAlive(zombie));
  EXPECT_FALSE(ProcessControl::canSignal(zombie));
  int status = 0;
  EXPECT_EQ(waitpid(zombie, &status, 0), zombie);  // still ours to collect: not stolen

  int error = -1;
  const qint64 pid = ProcessControl::start({QStringLiteral("sleep"), QStringLiteral("30")}, QString(), &error);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(error, 0);
  ProcessControl::TProcessInfo info;
  ASSERT_TRUE(ProcessControl::processInfo(pid, &info));
  EXPECT_EQ(info.ExePath.section(QLatin1Char('/'), -1), QStringLiteral("sleep"));
  EXPECT_EQ(info.Comm, QStringLiteral("sleep"));
  EXPECT_TRUE(ProcessControl::canSignal(pid));
  EXPECT_TRUE(ProcessControl::terminate(pid));
  t.restart();
  while (ProcessControl::isAlive(pid) && t.elapsed() < 60000) QThread::msleep(5);
  EXPECT_FALSE(ProcessControl::isAlive(pid));
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), -1);  // already collected
  EXPECT_FALSE(ProcessControl::requestClose(0));
  EXPECT_FALSE(ProcessControl::terminate(-1));

  ASSERT_TRUE(ProcessControl::takeExitStatus(pid, &status));  // collected before anyone asked: kept
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_FALSE(ProcessControl::endOf(status).Exited);
  EXPECT_EQ(ProcessControl::endOf(status).Signal, SIGKILL);
  EXPECT_FALSE(ProcessControl::takeExitStatus(getpid(), &status));  // not our child

  // The exit code of a child that ends on its own, given once.
  const qint64 failing = ProcessControl::start({QStringLiteral("/bin/false")}, QString());
  ASSERT_GT(failing, 0);
  t.restart();
  bool ended = false;
  while (!(ended = ProcessControl::takeExitStatus(failing, &status)) && t.elapsed() < 60000) QThread::msleep(5);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(ProcessControl::endOf(status).Exited);
  EXPECT_EQ(ProcessControl::endOf(status).Code, 1);
  EXPECT_FALSE(ProcessControl::takeExitStatus(failing, &status));

  EXPECT_EQ(ProcessControl::start({QStringLiteral("/nonexistent/program")}, QString(), &error), 0);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(ProcessControl::start({}, QString(), &error), 0);
}

TEST(ProcessControl, CloseRequestArrivesOnTheEventLoop) {
  int argc = 1;
  char name[] = "pellplatform_tests";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  int calls = 0;
  {
    TCloseRequestHandler handler([&] {
      ++calls;
      app.quit();
    });
    raise(SIGTERM);
    EXPECT_EQ(calls, 0);  // not inside the signal handler
    QElapsedTimer t;
    t.start();
    while (calls == 0 && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(calls, 1);
  }
  struct sigaction current {};
  sigaction(SIGTERM, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
}

// Children nobody asks about are collected as they end: no zombie stays behind.
TEST(ProcessControl, ChildrenNobodyAsksAboutLeaveNoZombie) {
  QList<qint64> started;
  for (int i = 0; i < 10; ++i) {
    const qint64 pid = ProcessControl::start({QStringLiteral("/bin/true")}, QString());
    ASSERT_GT(pid, 0);
    started << pid;
  }
  // Gone altogether: ended and collected, never left as a zombie.
  const bool collected = waitUntil([&] {
    for (qint64 pid : started) {
      if (stateOf(pid) != 0) return false;
    }
    return true;
  });
  EXPECT_TRUE(collected);
  // Their statuses are kept for whoever asks after all.
  int status = -1;
  EXPECT_TRUE(ProcessControl::takeExitStatus(started.last(), &status));
  EXPECT_TRUE(ProcessControl::endOf(status).Exited);
}

TEST(ProcessControl, RunWaitsForTheEndAndTellsHowItWent) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto sh = [](const char* script) { return QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), QString::fromUtf8(script)}; };
  ProcessControl::TRunOptions capture;
  capture.CaptureOutput = true;

  ProcessControl::TRunResult r = ProcessControl::run(sh("echo out; echo err >&2; exit 3"), capture);
  EXPECT_TRUE(r.Started);
  EXPECT_FALSE(r.TimedOut);
  EXPECT_TRUE(r.End.Exited);
  EXPECT_EQ(r.End.Code, 3);
  EXPECT_FALSE(r.Succeeded());
  EXPECT_EQ(r.Output, QByteArray("out\nerr\n"));

  ProcessControl::TRunOptions inFolder = capture;
  inFolder.Folder = dir.path();
  r = ProcessControl::run({QStringLiteral("pwd")}, inFolder);
  EXPECT_TRUE(r.Succeeded());
  EXPECT_EQ(r.Output.trimmed(), QFile::encodeName(QDir(dir.path()).canonicalPath()));

  r = ProcessControl::run({QStringLiteral("/nonexistent/program")}, capture);
  EXPECT_FALSE(r.Started);
  EXPECT_EQ(r.ErrorCode, ENOENT);
  inFolder.Folder = dir.filePath(QStringLiteral("missing"));
  EXPECT_FALSE(ProcessControl::run({QStringLiteral("/bin/true")}, inFolder).Started);

  // A program it leaves running holds the output open: the run still ends with the
  // program itself.
  r = ProcessControl::run(sh("sleep 600 & echo $!"), capture);
  EXPECT_TRUE(r.Succeeded());
  const qint64 sleeper = r.Output.trimmed().toLongLong();
  ASSERT_GT(sleeper, 0);
  EXPECT_EQ(::kill(pid_t(sleeper), SIGKILL), 0);
}

// At the time limit the program and what it started in its session are killed.
TEST(ProcessControl, RunKillsTheProgramAndItsSessionAtTheTimeLimit) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString pidFile = dir.filePath(QStringLiteral("pid"));
  ProcessControl::TRunOptions options;
  options.TimeLimitMs = 300;
  const ProcessControl::TRunResult r = ProcessControl::run(
      {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("sleep 600 & echo $! > \"$0\"; wait"), pidFile}, options);
  EXPECT_TRUE(r.Started);
  EXPECT_TRUE(r.TimedOut);
  EXPECT_EQ(r.End.Signal, SIGKILL);
  QFile f(pidFile);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const qint64 sleeper = f.readAll().trimmed().toLongLong();
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(waitUntil([&] { const char s = stateOf(sleeper); return s == 0 || s == 'Z'; }));
}

// A program that ends with its caller: when the waiting process is killed (kill -9,
// nothing of it runs any more), the program goes too; its start is reported as any.
TEST(ProcessControl, ProgramThatEndsWithItsCallerDiesWithIt) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ProcessControl::TRunOptions options;
  options.EndsWithCaller = true;
  options.CaptureOutput = true;
  ProcessControl::TRunResult r = ProcessControl::run({QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("echo ok; exit 4")}, options);
  EXPECT_TRUE(r.Started);
  EXPECT_EQ(r.End.Code, 4);
  EXPECT_EQ(r.Output, QByteArray("ok\n"));
  r = ProcessControl::run({QStringLiteral("/nonexistent/program")}, options);
  EXPECT_FALSE(r.Started);
  EXPECT_EQ(r.ErrorCode, ENOENT);

  const QByteArray pidFile = QFile::encodeName(dir.filePath(QStringLiteral("pid")));
  const pid_t caller = ::fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    ProcessControl::TRunOptions inChild;
    inChild.EndsWithCaller = true;
    (void)ProcessControl::run({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                         QStringLiteral("echo $$ > \"$0.new\" && mv \"$0.new\" \"$0\" && exec sleep 600"), QFile::decodeName(pidFile)},
                        inChild);
    ::_exit(0);
  }
  qint64 sleeper = 0;
  EXPECT_TRUE(waitUntil([&] {
    QFile f(QFile::decodeName(pidFile));
    sleeper = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
    return sleeper > 0;
  }));
  ::kill(caller, SIGKILL);
  int status = 0;
  ::waitpid(caller, &status, 0);
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(waitUntil([&] { const char s = stateOf(sleeper); return s == 0 || s == 'Z'; }));
  if (stateOf(sleeper) != 0 && stateOf(sleeper) != 'Z') ::kill(pid_t(sleeper), SIGKILL);
}

// With the events kept flowing, the caller's event loop serves the program: here
// it makes the file the program waits for.
TEST(ProcessControl, RunKeepsTheCallersEventsFlowing) {
  int argc = 1;
  char name[] = "pellplatform_tests";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString go = dir.filePath(QStringLiteral("go"));
  QTimer::singleShot(0, [&] { QFile(go).open(QIODevice::WriteOnly); });
  ProcessControl::TRunOptions options;
  options.KeepEventsFlowing = true;
  options.TimeLimitMs = 60000;
  const ProcessControl::TRunResult r = ProcessControl::run(
      {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("while [ ! -e \"$0\" ]; do sleep 0.05; done"), go}, options);
  EXPECT_TRUE(r.Succeeded());
  EXPECT_FALSE(r.TimedOut);
}
