// Lapwing run as systemd runs it: in the foreground, controlled by signals, with its
// unit written into a private folder.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <functional>

#include "Cp1250.h"
#include "IniFile.h"
#include "PlannerClasses.h"
#include "ProcessControl.h"
#include "ServerMMFile.h"

namespace {

QString readText(const QString& name) {
  QFile f(name);
  return f.open(QIODevice::ReadOnly) ? Cp1250::decode(f.readAll()) : QString();
}

// Polls Done for up to a minute (the service ticks once a second).
bool waitUntil(const std::function<bool()>& done) {
  QDeadlineTimer deadline(60000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(20);
  }
  return true;
}

class LapwingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    static std::atomic<int> counter{0};
    table_ = QStringLiteral("PELLTEST-LAPWING-%1-%2").arg(getpid()).arg(counter++);
    home_ = dir_.filePath(QStringLiteral("home"));
    QDir().mkpath(home_);
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert(QStringLiteral("PELLANE_HOME"), home_);
    env_.insert(QStringLiteral("PELLANE_ETC"), dir_.filePath(QStringLiteral("etc")));
    env_.insert(QStringLiteral("PELLANE_UNIT_DIR"), dir_.filePath(QStringLiteral("units")));
    env_.insert(QStringLiteral("PELLANE_TASK_TABLE"), table_);
    env_.insert(QStringLiteral("HOME"), dir_.filePath(QStringLiteral("user")));
    env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
    env_.insert(QStringLiteral("TMPDIR"), dir_.path());
    ini_ = QDir(home_).filePath(QStringLiteral("Planner.ini"));
  }
  void TearDown() override {
    for (qint64 pid : children_) ProcessControl::terminate(pid);
    // A tool killed here was the table's last user and could not remove it.
    shm_unlink(TSharedMemoryBlock::objectName(table_).toUtf8().constData());
    shm_unlink(TSharedMemoryBlock::lockName(table_).toUtf8().constData());
  }

  void start(QProcess& p, const QStringList& args = {}) {
    p.setProcessEnvironment(env_);
    p.start(QStringLiteral(PELL_LAPWING), args);
    ASSERT_TRUE(p.waitForStarted(60000));
  }
  int run(const QStringList& args) {
    QProcess p;
    start(p, args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return p.exitCode();
  }
  // A tool task that is due at once and then once a day.
  void writeTask(int number, const QString& mode) {
    TIniFile ini(ini_);
    ini.BeginUpdate();
    const QString s = QString::number(number);
    ini.WriteString(s, QStringLiteral("Type"), QStringLiteral("TERN"));
    ini.WriteString(s, QStringLiteral("Description"), QStringLiteral("Úloha %1").arg(number));
    ini.WriteString(s, QStringLiteral("ExeFileName"), QStringLiteral(PELL_PLANTOOL));
    ini.WriteString(s, QStringLiteral("ExeParameters"), QStringLiteral("/BLOCK=%1 /MODE=%2").arg(table_, mode));
    ini.WriteInteger(s, QStringLiteral("Periodicity"), 1);
    ini.WriteInteger(s, QStringLiteral("PeriodPermanent"), 1440);
    ini.WriteString(s, QStringLiteral("FirstDate"), QStringLiteral("1.1.2020"));
    ini.EndUpdate();
  }
  QStringList logLines() const {
    QStringList lines;
    for (const QString& line : readText(QDir(home_).filePath(QStringLiteral("Lapwing.log"))).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
      lines << line.section(QStringLiteral("  "), 1);
    return lines;
  }
  bool logged(const QString& line) const { return logLines().contains(line); }

  QTemporaryDir dir_;
  QString table_, home_, ini_;
  QProcessEnvironment env_;
  QList<qint64> children_;
};

TEST_F(LapwingTest, InstallWritesTheUnitAndUninstallRemovesIt) {
  const QString unit = dir_.filePath(QStringLiteral("units/PellanePlanner.service"));
  const QString wants = dir_.filePath(QStringLiteral("units/multi-user.target.wants/PellanePlanner.service"));
  ASSERT_EQ(run({QStringLiteral("/install")}), 0);
  const QString text = readText(unit);
  for (const char* line : {"Description=Pellane planner", "KillMode=process", "User=pellane", "Group=pellane",
                           "Environment=\"QT_QPA_PLATFORM=offscreen\"", "KillSignal=SIGTERM"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line << "\n" << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("ExecStart=\"%1\"").arg(QStringLiteral(PELL_LAPWING))));
  EXPECT_TRUE(text.contains(QStringLiteral("Environment=\"PELLANE_HOME=%1\"").arg(home_)));
  EXPECT_TRUE(QFileInfo(wants).isSymLink());

  // The account is a setting of the planner.
  TIniFile(ini_).WriteString(QStringLiteral("MAIN"), QStringLiteral("ServiceUser"), QStringLiteral("planovac"));
  ASSERT_EQ(run({QStringLiteral("/install")}), 0);
  EXPECT_TRUE(readText(unit).contains(QStringLiteral("User=planovac\nGroup=planovac\n")));

  ASSERT_EQ(run({QStringLiteral("/uninstall")}), 0);
  EXPECT_FALSE(QFile::exists(unit));
  EXPECT_FALSE(QFileInfo(wants).isSymLink());
  EXPECT_EQ(run({QStringLiteral("/uninstall")}), 1);  // nothing left to remove
}

// A mistyped switch or a question for help never starts the service unnoticed.
TEST_F(LapwingTest, HelpAndUnknownSwitchesEndAtOnce) {
  const struct {
    QStringList args;
    int code;
    const char* output;
  } cases[] = {{{QStringLiteral("--help")}, 0, "Použití: Lapwing [/install | /uninstall]"},
               {{QStringLiteral("/?")}, 0, "jednotku systemd PellanePlanner"},
               {{QStringLiteral("/instal")}, 2, "Neznámý přepínač příkazové řádky: /instal"},
               {{QStringLiteral("/install"), QStringLiteral("x")}, 2, "Neznámý přepínač příkazové řádky: x"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    QProcess p;
    start(p, c.args);
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), c.code);
    const QString output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    EXPECT_TRUE(output.contains(QString::fromUtf8(c.output))) << output.toStdString();
  }
  EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("units/PellanePlanner.service"))));
}

TEST_F(LapwingTest, SchedulesPausesContinuesAndStopsLeavingItsToolRunning) {
  TIniFile(ini_).WriteInteger(QStringLiteral("MAIN"), QStringLiteral("CheckInterval"), 1);
  writeTask(1, QStringLiteral("ok"));
  QProcess service;
  start(service);
  ASSERT_TRUE(waitUntil([&] { return TIniFile(ini_).ReadInteger(QStringLiteral("1"), QStringLiteral("LastResult"), -1) == 0; }))
      << readText(QDir(home_).filePath(QStringLiteral("Planner.csv"))).toStdString();
  EXPECT_EQ(run({}), 75);  // a second copy ends at once

  ::kill(pid_t(service.processId()), SIGUSR1);
  ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("Service pause")); }));
  writeTask(2, QStringLiteral("handle"));
  TServerMMFile table;
  table.SetMappingName(table_);
  ASSERT_TRUE(table.Initialize());
  // Paused: the due task waits (three checks' time).
  QThread::msleep(3000);
  EXPECT_LT(table.TaskIndexOf(2), 0);

  ::kill(pid_t(service.processId()), SIGUSR2);
  int slot = -1;
  ASSERT_TRUE(waitUntil([&] {
    slot = table.TaskIndexOf(2);
    return slot >= 0 && table.GetTask(slot)->Status == tsRunning;
  }));
  const qint64 tool = table.GetTask(slot)->ProcessId;
  children_ << tool;

  ::kill(pid_t(service.processId()), SIGTERM);
  ASSERT_TRUE(service.waitForFinished(60000));
  EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(service.exitCode(), 0);
  EXPECT_TRUE(ProcessControl::isAlive(tool));  // a stop leaves started tools running
  EXPECT_EQ(table.GetTask(slot)->TaskNum, 2);  // and their record in the table

  EXPECT_EQ(logLines(), (QStringList{"Service start", "Service execute", "Service pause - request", "Service pause",
                                     "Service continue - request", "Service continue", "Service stop - request",
                                     "Service stop"}));
  const QString csv = readText(QDir(home_).filePath(QStringLiteral("Planner.csv")));
  EXPECT_TRUE(csv.contains(QStringLiteral("Úloha dokončena (úspěch).")));
  EXPECT_EQ(csv.count(QStringLiteral("Úloha spuštěna")), 2);
}

}  // namespace
