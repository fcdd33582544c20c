// Lapwing run as systemd runs it: in the foreground, controlled by signals, with its
// unit written into a private folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <functional>

#include "Cp1250.h"
#include "IniFile.h"
#include "PlannerClasses.h"
#include "ProcessControl.h"
#include "ServerMMFile.h"
#include "SharedMemory.h"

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
    // The stand-in tool is the registered program of the task type TERN.
    TIniFile plugins(QDir(home_).filePath(QStringLiteral("ServPlug.ini")));
    plugins.WriteBool(QStringLiteral("TERN"), QStringLiteral("Plugin"), true);
    plugins.WriteBool(QStringLiteral("TERN"), QStringLiteral("CanSchedule"), true);
    plugins.WriteString(QStringLiteral("TERN"), QStringLiteral("ExeName"), QFileInfo(QStringLiteral(PELL_PLANTOOL)).fileName());
    plugins.WriteString(QStringLiteral("TERN"), QStringLiteral("PluginPath"), QFileInfo(QStringLiteral(PELL_PLANTOOL)).absolutePath());
  }
  void TearDown() override {
    for (const QString& f : immutable_) chattr(f, false);
    for (qint64 pid : children_) ProcessControl::terminate(pid);
    // A tool killed here was the table's last user and could not remove it.
    shm_unlink(TSharedMemoryBlock::objectName(table_).toUtf8().constData());
    shm_unlink(TSharedMemoryBlock::lockName(table_).toUtf8().constData());
  }

  bool chattr(const QString& file, bool immutable) {
    QProcess p;
    p.start(QStringLiteral("chattr"), {immutable ? QStringLiteral("+i") : QStringLiteral("-i"), file});
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok && immutable) immutable_ << file;
    return ok;
  }
  QString csv() const { return readText(QDir(home_).filePath(QStringLiteral("Planner.csv"))); }
  QByteArray bytes(const QString& file) const {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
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
  int loggedContaining(const QString& part) const {
    int n = 0;
    for (const QString& line : logLines()) n += line.contains(part) ? 1 : 0;
    return n;
  }

  QTemporaryDir dir_;
  QStringList immutable_;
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

  for (const char* line : {"NoNewPrivileges=yes", "PrivateTmp=yes", "ProtectSystem=strict", "ProtectHome=read-only",
                           "UMask=0077"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(line) + '\n')) << line << "\n" << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("ReadWritePaths=-%1\n").arg(home_))) << text.toStdString();

  // The account is the administrator's choice on the command line; Planner.ini,
  // which the service account writes, cannot make the unit root's.
  TIniFile(ini_).WriteString(QStringLiteral("MAIN"), QStringLiteral("ServiceUser"), QStringLiteral("root"));
  ASSERT_EQ(run({QStringLiteral("/install")}), 0);
  EXPECT_TRUE(readText(unit).contains(QStringLiteral("User=pellane\nGroup=pellane\n"))) << readText(unit).toStdString();
  ASSERT_EQ(run({QStringLiteral("/install"), QStringLiteral("/user=planovac")}), 0);
  EXPECT_TRUE(readText(unit).contains(QStringLiteral("User=planovac\nGroup=planovac\n")));
  ASSERT_EQ(run({QStringLiteral("/install"), QStringLiteral("/user=planovac"), QStringLiteral("/group=pellane")}), 0);
  EXPECT_TRUE(readText(unit).contains(QStringLiteral("User=planovac\nGroup=pellane\n")));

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
  } cases[] = {{{QStringLiteral("--help")}, 0, "Použití: Lapwing [/install [/user=účet]"},
               {{QStringLiteral("/?")}, 0, "jednotku systemd PellanePlanner"},
               {{QStringLiteral("/instal")}, 2, "Neznámý přepínač příkazové řádky: /instal"},
               {{QStringLiteral("/install"), QStringLiteral("x")}, 2, "Neznámý přepínač příkazové řádky: x"},
               {{QStringLiteral("/user=root")}, 2, "patří jen k /install"},
               {{QStringLiteral("/install"), QStringLiteral("/user=ro ot")}, 2, "Neplatný název účtu"},
               {{QStringLiteral("--version")}, 0, "Lapwing 5."}};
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

// A Planner.ini that cannot be written (immutable) does not end the service: the
// failed write is in its log, the run's end in Planner.csv, and it goes on.
TEST_F(LapwingTest, ASettingsFileThatCannotBeWrittenDoesNotStopTheService) {
  TIniFile(ini_).WriteInteger(QStringLiteral("MAIN"), QStringLiteral("CheckInterval"), 1);
  writeTask(1, QStringLiteral("ok"));
  ASSERT_TRUE(chattr(ini_, true));
  QProcess service;
  start(service);
  ASSERT_TRUE(waitUntil([&] { return csv().contains(QStringLiteral("Úloha dokončena (úspěch).")); })) << csv().toStdString();
  ASSERT_TRUE(waitUntil([&] { return loggedContaining(QStringLiteral("nebyl uložen do nastavení")) > 0; }));
  EXPECT_GT(loggedContaining(ini_), 0);
  EXPECT_EQ(service.state(), QProcess::Running);
  ::kill(pid_t(service.processId()), SIGTERM);
  ASSERT_TRUE(service.waitForFinished(60000));
  EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(service.exitCode(), 0);
  EXPECT_TRUE(logged(QStringLiteral("Service stop")));
  EXPECT_EQ(csv().count(QStringLiteral("Úloha spuštěna")), 1);  // not started again for the lost result
}

// A damaged Planner.ini (binary bytes, a task's section twice) stops the start: its
// name and the reason in the log and on stderr, and it stays as it was.
TEST_F(LapwingTest, ADamagedSettingsFileIsRefusedAtTheStart) {
  QByteArray binary("[MAIN]\r\nCheckInterval=1\r\n");
  binary.append(3, '\0');
  binary.append("[1]\r\nType=EXTERNAL\r\n");
  const QByteArray task = "Type=EXTERNAL\r\nDescription=Uloha\r\nExeFileName=/bin/true\r\nPeriodicity=1\r\n"
                          "PeriodPermanent=1\r\nFirstDate=1.1.2024\r\n";
  const struct {
    const char* name;
    QByteArray bytes;
    const char* reason;
  } cases[] = {{"binary", binary, "binární data"},
               {"section twice", "[MAIN]\r\nCheckInterval=1\r\n[1]\r\n" + task + "[1]\r\n" + task, "sekce [1] je v něm dvakrát"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(QDir(home_).filePath(QStringLiteral("Lapwing.log")));
    {
      QFile f(ini_);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.bytes);
    }
    QProcess p;
    start(p);
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_TRUE(err.contains(ini_) && err.contains(QStringLiteral("poškozený")) && err.contains(QString::fromUtf8(c.reason)))
        << err.toStdString();
    EXPECT_EQ(loggedContaining(QStringLiteral("poškozený")), 1);
    EXPECT_EQ(bytes(ini_), c.bytes);
  }
}

// A program folder that takes no new file while the logs may be written: the lines
// are appended in place, none is lost.
TEST_F(LapwingTest, LogsAreAppendedInPlaceWhenTheFolderTakesNoNewFile) {
  TIniFile(ini_).WriteInteger(QStringLiteral("MAIN"), QStringLiteral("CheckInterval"), 1);
  writeTask(1, QStringLiteral("ok"));
  {
    QFile log(QDir(home_).filePath(QStringLiteral("Lapwing.log")));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    QFile plan(QDir(home_).filePath(QStringLiteral("Planner.csv")));
    ASSERT_TRUE(plan.open(QIODevice::WriteOnly));
    plan.write(Cp1250::encode(QStringLiteral("\"číslo úlohy\";\"typ úlohy\";\"název\";\"čas spuštění\";\"aktuální čas\";\"text\"\r\n")));
  }
  ASSERT_TRUE(chattr(home_, true));
  QProcess service;
  start(service);
  ASSERT_TRUE(waitUntil([&] { return csv().contains(QStringLiteral("Úloha dokončena (úspěch).")); })) << csv().toStdString();
  ::kill(pid_t(service.processId()), SIGTERM);
  ASSERT_TRUE(service.waitForFinished(60000));
  EXPECT_EQ(service.exitCode(), 0);
  const QStringList lines = logLines();
  for (const char* line : {"Service start", "Service execute", "Service stop"})
    EXPECT_TRUE(lines.contains(QString::fromUtf8(line))) << line;
  EXPECT_EQ(csv().count(QStringLiteral("Úloha spuštěna")), 1);
}

// A Lapwing killed while its tool runs: the next one follows the run's record and
// logs its end, or, when nothing of the run is left, that its end is not known.
TEST_F(LapwingTest, ARunOfAKilledServiceGetsItsEndFromTheNextOne) {
  TIniFile(ini_).WriteInteger(QStringLiteral("MAIN"), QStringLiteral("CheckInterval"), 1);
  const QString go = dir_.filePath(QStringLiteral("go"));
  const struct {
    const char* name;
    bool tableKept;  // the record outlives both (another program keeps the table)
    const char* end;
  } cases[] = {{"record kept", true, "Úloha dokončena (úspěch)."},
               {"nothing left", false, "Úloha dokončena (ukončeno neznámým způsobem)."}};
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++number;
    QFile::remove(go);
    writeTask(number, QStringLiteral("wait /WAITFOR=") + go);
    TServerMMFile table;
    table.SetMappingName(table_);
    ASSERT_TRUE(table.Initialize());
    QProcess service;
    start(service);
    int slot = -1;
    ASSERT_TRUE(waitUntil([&] {
      slot = table.TaskIndexOf(number);
      return slot >= 0 && table.GetTask(slot)->Status == tsRunning;
    }));
    const qint64 tool = table.GetTask(slot)->ProcessId;
    // Killed once it has noted the run with its program (Planner.run).
    ASSERT_TRUE(waitUntil([&] {
      return TIniFile(QDir(home_).filePath(QStringLiteral("Planner.run"))).ReadInteger(QString::number(number), QStringLiteral("Process"), 0) == tool;
    }));
    ::kill(pid_t(service.processId()), SIGKILL);
    ASSERT_TRUE(service.waitForFinished(60000));
    if (c.tableKept) {
      QFile(go).open(QIODevice::WriteOnly);
      ASSERT_TRUE(waitUntil([&] { return table.GetTask(slot)->Status == tsFinished; }));
    } else {
      table.Finalize();
      ProcessControl::terminate(tool);
      ASSERT_TRUE(waitUntil([&] { return !ProcessControl::isAlive(tool); }));
    }
    QProcess next;
    start(next);
    ASSERT_TRUE(waitUntil([&] { return csv().contains(QString::fromUtf8(c.end)); })) << csv().toStdString();
    ::kill(pid_t(next.processId()), SIGTERM);
    ASSERT_TRUE(next.waitForFinished(60000));
    // The end row carries the run's own start.
    TPlanLog log;
    ASSERT_TRUE(log.OpenRead(QDir(home_).filePath(QStringLiteral("Planner.csv"))));
    QString started, ended;
    int starts = 0;
    while (!log.GetEof()) {
      log.ReadData();
      if (log.Values.isEmpty() || log.FieldInteger(TPlanLog::TaskNumColumn) != number) continue;
      const QString text = log.FieldString(QStringLiteral("text"));
      if (text == QStringLiteral("Úloha spuštěna")) {
        ++starts;
        started = log.FieldString(QStringLiteral("čas spuštění"));
      }
      if (text == QString::fromUtf8(c.end)) ended = log.FieldString(QStringLiteral("čas spuštění"));
    }
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ended, started);
    EXPECT_NE(TIniFile(ini_).ReadInteger(QString::number(number), QStringLiteral("LastResult"), -1), -1);
  }
}

// Names of the task table that another user took before the service's first start
// (its lock, or the table itself): the service steps around them and runs, and the
// tool it starts meets it in the same table.
TEST_F(LapwingTest, ATaskTableNameOfAnotherUserIsSteppedAround) {
  for (const QString& object : {TSharedMemoryBlock::lockName(table_), TSharedMemoryBlock::objectName(table_ + "~1")}) {
    const int fd = shm_open(object.toUtf8().constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchown(fd, 65534, 65534), 0);  // nobody's
    ::close(fd);
  }
  const auto cleanup = qScopeGuard([this] {
    for (const QString& step : {QStringLiteral("~1"), QStringLiteral("~2")}) {
      shm_unlink(TSharedMemoryBlock::objectName(table_ + step).toUtf8().constData());
      shm_unlink(TSharedMemoryBlock::lockName(table_ + step).toUtf8().constData());
    }
  });
  TIniFile(ini_).WriteInteger(QStringLiteral("MAIN"), QStringLiteral("CheckInterval"), 1);
  writeTask(1, QStringLiteral("ok"));
  QProcess service;
  start(service);
  // The tool reports its result through the table: the run ends in success only there.
  ASSERT_TRUE(waitUntil([&] { return csv().contains(QStringLiteral("Úloha dokončena (úspěch).")); }))
      << csv().toStdString() << service.readAllStandardError().toStdString();
  ::kill(pid_t(service.processId()), SIGTERM);
  ASSERT_TRUE(service.waitForFinished(60000));
  EXPECT_EQ(service.exitCode(), 0);
  EXPECT_EQ(loggedContaining(QStringLiteral("Tabulku úloh")), 0);
}

// Two services on one program home (under different accounts' environments): one
// schedules, the other says which one holds the planner and starts nothing.
TEST_F(LapwingTest, TwoServicesOnOneSettingsFileStartADueRunOnce) {
  TIniFile(ini_).WriteInteger(QStringLiteral("MAIN"), QStringLiteral("CheckInterval"), 1);
  writeTask(1, QStringLiteral("ok"));
  QProcess first, second;
  start(first);
  const QString other = dir_.filePath(QStringLiteral("other"));
  QDir().mkpath(other);
  QProcessEnvironment env = env_;
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), other);
  env.insert(QStringLiteral("TMPDIR"), other);
  env.insert(QStringLiteral("HOME"), other);
  second.setProcessEnvironment(env);
  second.start(QStringLiteral(PELL_LAPWING), {});
  ASSERT_TRUE(second.waitForStarted());
  ASSERT_TRUE(waitUntil([&] { return csv().contains(QStringLiteral("Úloha dokončena (úspěch).")); })) << csv().toStdString();
  // The waiting one says so at every check.
  ASSERT_TRUE(waitUntil([&] { return loggedContaining(QStringLiteral("plánuje jiný plánovač")) >= 3; }));
  const QString holder = QString::number(first.processId());
  const QString other2 = QString::number(second.processId());
  const bool namesHolder = loggedContaining(QStringLiteral("proces ") + holder) > 0 ||
                           loggedContaining(QStringLiteral("proces ") + other2) > 0;
  EXPECT_TRUE(namesHolder);
  for (QProcess* p : {&first, &second}) {
    ::kill(pid_t(p->processId()), SIGTERM);
    ASSERT_TRUE(p->waitForFinished(60000));
    EXPECT_EQ(p->exitCode(), 0);
  }
  EXPECT_EQ(csv().count(QStringLiteral("Úloha spuštěna")), 1);
}

}  // namespace
