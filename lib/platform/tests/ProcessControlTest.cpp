// Processes and signals: ended children, zombies of other parents, and SIGTERM
// arriving on the event loop.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "ProcessControl.h"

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
