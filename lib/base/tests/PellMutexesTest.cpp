#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include "PellMutexes.h"
#include "SpecialFolders.h"
#include "StartGuard.h"
#include "TestEnv.h"

// The single-instance rule across real processes: this test program starts copies
// of itself in the "child" modes below.
namespace {


QProcess* startChild(const QString& mode, const QString& name) {
  auto* p = new QProcess;
  p->setProgram(QCoreApplication::applicationFilePath());
  p->setArguments({"--child", mode, name});
  p->setProcessChannelMode(QProcess::ForwardedChannels);
  p->start();
  return p;
}

// Child modes: "first" holds the instance and exits 0 after exactly one front
// request; "crash" holds it and aborts; "second" exits 10 when it would be the
// first instance, 11 when another holds it.
int runChild(const QString& mode, const QString& name) {
  if (mode == "first") {
    if (!CheckInstance(name, name + "Form")) return 2;
    int requests = 0;
    InstanceWindowCreated(name + "Form", [&] { ++requests; });
    QElapsedTimer t;
    t.start();
    while (requests == 0 && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return requests == 1 ? 0 : 3;
  }
  if (mode == "crash") {
    if (!CheckInstance(name, "")) return 2;
    std::abort();
  }
  return CheckInstance(name, name + "Form") ? 10 : 11;
}

}  // namespace

TEST(Instance, SecondStartEndsAndBringsFirstToFront) {
  TestEnv env;
  const QString name = "PellaneTestTool";
  std::unique_ptr<QProcess> first(startChild("first", name));
  ASSERT_TRUE(first->waitForStarted(60000));
  // Wait until the first holds the lock.
  QElapsedTimer t;
  t.start();
  while (!InstanceRunning(name) && t.elapsed() < 60000) QThread::msleep(20);
  ASSERT_TRUE(InstanceRunning(name));
  // and listens for the front request beside its lock
  const QString socket = SpecialFolders::lockDir() + QStringLiteral("/%1Form.sock").arg(name);
  t.restart();
  while (!QFileInfo::exists(socket) && t.elapsed() < 60000) QThread::msleep(20);
  ASSERT_TRUE(QFileInfo::exists(socket)) << socket.toStdString();
  std::unique_ptr<QProcess> second(startChild("second", name));
  ASSERT_TRUE(second->waitForFinished(60000));
  EXPECT_EQ(second->exitCode(), 11);
  ASSERT_TRUE(first->waitForFinished(60000));
  EXPECT_EQ(first->exitCode(), 0);  // got exactly one front request
  EXPECT_FALSE(InstanceRunning(name));
}

TEST(Instance, CrashedFirstNeverBlocks) {
  TestEnv env;
  std::unique_ptr<QProcess> crash(startChild("crash", "PellaneCrash"));
  ASSERT_TRUE(crash->waitForFinished(60000));
  EXPECT_NE(crash->exitCode(), 0);
  EXPECT_FALSE(InstanceRunning("PellaneCrash"));
  std::unique_ptr<QProcess> next(startChild("second", "PellaneCrash"));
  ASSERT_TRUE(next->waitForFinished(60000));
  EXPECT_EQ(next->exitCode(), 10);  // a new first instance
}

TEST(Instance, UnusableLockIsReportedNotTakenForRunning) {
  TestEnv env;
  setenv("HOME", "/proc", 1);  // no private folder can be made there
  TStartGuard lock(TStartGuard::UserLockFile("PellaneX"));
  EXPECT_EQ(lock.TryAcquire(), TStartGuard::TState::Failed);
  EXPECT_FALSE(lock.ErrorText().isEmpty());
  EXPECT_TRUE(CheckInstance("PellaneX", "Form"));
}

int main(int argc, char** argv) {
  // This program's own main: the tests need a Qt application for the local socket,
  // and the same program serves as the child processes.
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() == 4 && args[1] == "--child") return runChild(args[2], args[3]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
