// Work run off the window's thread that the user cancelled may still be running
// when the program ends: the program waits for it, so that it never runs while
// the application and the libraries' objects are taken down.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "BackgroundCall.h"
#include "VisualTestApp.h"

namespace {

constexpr char kChildFolder[] = "PELL_BACKGROUND_CALL_CHILD";

bool WaitForFile(const QString& path) {
  const QDeadlineTimer deadline(std::chrono::minutes(1));
  while (!QFile::exists(path)) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(10);
  }
  return true;
}

// The child's part, run only by the test below in a process of its own: a call
// whose work goes on after "Storno" until the parent lets it end, then marks its end.
TEST(BackgroundCallChild, DISABLED_CancelledWorkGoesOnAfterTheCall) {
  const QString folder = qEnvironmentVariable(kChildFolder);
  ASSERT_FALSE(folder.isEmpty());
  visualApp();
  QTimer storno;
  QObject::connect(&storno, &QTimer::timeout, [] {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->objectName() == QLatin1String(PellControlUtils::kBackgroundBoxName) && widget->isVisible())
        if (auto* storno = widget->findChild<QPushButton*>()) storno->click();  // as the user does
  });
  storno.start(10);
  const bool ended = PellControlUtils::RunOffWindowThread(nullptr, QStringLiteral("Zkouším ..."),
                                                          [folder](const std::atomic_bool& cancelled) {
                                                            while (!cancelled) QThread::msleep(1);
                                                            if (!WaitForFile(folder + "/release")) return;
                                                            QFile done(folder + "/worker-done");
                                                            if (done.open(QIODevice::WriteOnly)) done.write("1");
                                                          });
  EXPECT_FALSE(ended);
  std::printf("main-done\n");
  std::fflush(stdout);
}

TEST(BackgroundCall, AProgramEndsOnlyAfterItsCancelledWorkEnded) {
  visualApp();
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(kChildFolder, folder.path());
  env.insert("QT_QPA_PLATFORM", "offscreen");
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=BackgroundCallChild.DISABLED_CancelledWorkGoesOnAfterTheCall"),
               QStringLiteral("--gtest_also_run_disabled_tests")});
  ASSERT_TRUE(child.waitForStarted(60000));
  QByteArray out;
  const QDeadlineTimer deadline(std::chrono::minutes(1));
  while (!out.contains("main-done") && !deadline.hasExpired() && child.state() == QProcess::Running)
    if (child.waitForReadyRead(1000)) out += child.readAllStandardOutput();
  ASSERT_TRUE(out.contains("main-done")) << out.toStdString();
  // The call has returned and the child's test is over; its work goes on until now.
  QFile release(folder.filePath("release"));
  ASSERT_TRUE(release.open(QIODevice::WriteOnly));
  release.close();
  ASSERT_TRUE(child.waitForFinished(60000));
  out += child.readAllStandardOutput();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(QFile::exists(folder.filePath("worker-done"))) << "the program ended under its worker";
}

}  // namespace
