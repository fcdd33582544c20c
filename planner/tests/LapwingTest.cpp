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
#include <utility>
#include <vector>

#include "Cp1250.h"
#include "IniFile.h"
#include "PlanTestTasks.h"
#include "PlannerClasses.h"
#include "ProcessControl.h"
#include "ServerMMFile.h"
#include "ForeignShmNames.h"
#include "PrivateStateMount.h"
#include "SharedMemory.h"
#include "SpecialFolders.h"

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
    PlanTestTasks::RegisterTool(home_, QStringLiteral("TERN"), QStringLiteral(PELL_PLANTOOL));
  }
  void TearDown() override {
    for (const QString& f : immutable_) chattr(f, false);
    for (qint64 pid : children_) (void)ProcessControl::terminate(pid);  // one gone already needs no stop
    // A tool killed here was the table's last user and could not remove it.
    TSharedMemoryBlock::remove(table_);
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
  // Ends the service with SIGTERM, as systemd does: its exit code, or -1 when it
  // did not end within a minute or did not end normally.
  int stop(QProcess& p) {
    ::kill(pid_t(p.processId()), SIGTERM);
    if (!p.waitForFinished(60000)) return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }
  int run(const QStringList& args) {
    QProcess p;
    start(p, args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return p.exitCode();
  }
  // A tool task that is due at once and then once a day.
  void writeTask(int number, const QString& mode) {
    PlanTestTasks::WriteDailyTask(ini_, number, QStringLiteral("TERN"), QStringLiteral("Úloha %1").arg(number),
                                  QStringLiteral(PELL_PLANTOOL), QStringLiteral("/BLOCK=%1 /MODE=%2").arg(table_, mode));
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
  {
    // A second copy ends at once, saying once, on stderr and in the log, which one runs.
    QProcess second;
    start(second);
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitCode(), 75);
    const QString err = QString::fromLocal8Bit(second.readAllStandardError());
    EXPECT_EQ(err.count(QStringLiteral("už pro tohoto uživatele běží")), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("PID %1").arg(service.processId()))) << err.toStdString();
    EXPECT_EQ(loggedContaining(QStringLiteral("už pro tohoto uživatele běží")), 1);
  }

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

  // Besides the refused second copy's line (above).
  QStringList lines = logLines();
  lines.removeIf([](const QString& line) { return line.contains(QStringLiteral("už pro tohoto uživatele běží")); });
  EXPECT_EQ(lines, (QStringList{"Service start", "Service execute", "Service pause - request", "Service pause",
                                     "Service continue - request", "Service continue", "Service stop - request",
                                     "Service stop"}));
  const QString csv = readText(QDir(home_).filePath(QStringLiteral("Planner.csv")));
  EXPECT_TRUE(csv.contains(QStringLiteral("Úloha dokončena (úspěch).")));
  EXPECT_EQ(csv.count(QStringLiteral("Úloha spuštěna")), 2);
}

// A window of a tool left open holds the scheduled runs of that tool: such a run ends
// at once, and the planner's log says why, in the tool's words.
TEST_F(LapwingTest, ARunBesideAnOpenWindowOfItsToolLogsTheToolsReason) {
  const QFileInfo demo(QStringLiteral(PELL_OSPREYDEMO));
  PlanTestTasks::RegisterTool(home_, QStringLiteral("DEMO"), demo.absoluteFilePath());
  PlanTestTasks::WriteDailyTask(ini_, 1, QStringLiteral("DEMO"), QStringLiteral("Ukázka"), demo.absoluteFilePath(),
                                QStringLiteral("/TEMPLATE=\"Týden\""));
  TIniFile(ini_).WriteInteger(QStringLiteral("MAIN"), QStringLiteral("CheckInterval"), 1);
  // The tool's window, opened by hand on a platform with windows, stays open.
  QProcess window;
  QProcessEnvironment windowEnv = env_;
  windowEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("minimal"));
  window.setProcessEnvironment(windowEnv);
  window.start(demo.absoluteFilePath(), {});
  ASSERT_TRUE(window.waitForStarted(60000));  // closed with its QProcess
  const QString instanceLock = dir_.filePath(QStringLiteral("user/.local/state/pellane/PellaneOspreyDemo.lock"));
  ASSERT_TRUE(waitUntil([&] {
    return QString::fromUtf8(bytes(instanceLock)).contains(QStringLiteral("PID %1,").arg(window.processId()));
  }));

  QProcess service;
  start(service);
  ASSERT_TRUE(waitUntil([&] { return csv().contains(QStringLiteral("Úloha dokončena")); })) << csv().toStdString();
  EXPECT_TRUE(csv().contains(
      QStringLiteral("\"Úloha dokončena (neopdařilo se spustit: Program OspreyDemo již běží; toto spuštění končí).\"")))
      << csv().toStdString();
  EXPECT_EQ(TIniFile(ini_).ReadInteger(QStringLiteral("1"), QStringLiteral("LastResult"), -1), trNotStarted);
  EXPECT_EQ(window.state(), QProcess::Running);  // the open window goes on
  ::kill(pid_t(service.processId()), SIGTERM);
  ASSERT_TRUE(service.waitForFinished(60000));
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

// A Planner.ini written by hand in UTF-8 with one byte that is no UTF-8: the service
// reads it as before (as CP1250: its task runs) and its log names the file and the
// line once, at the start.
TEST_F(LapwingTest, AUtf8SettingsFileWithABrokenByteIsNamedOnceInItsLog) {
  TIniFile(ini_).WriteInteger(QStringLiteral("MAIN"), QStringLiteral("CheckInterval"), 1);
  writeTask(1, QStringLiteral("ok"));
  {
    const QString settings = Cp1250::decode(bytes(ini_));
    QFile f(ini_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QStringLiteral("; Plán – příliš žluťoučký kůň\r\n").toUtf8() + "; \xFF\r\n" + settings.toUtf8());
  }
  QProcess service;
  start(service);
  ASSERT_TRUE(waitUntil([&] { return csv().contains(QStringLiteral("Úloha dokončena (úspěch).")); })) << csv().toStdString();
  ASSERT_EQ(stop(service), 0);
  EXPECT_TRUE(logged(QStringLiteral("Service stop")));
  EXPECT_EQ(loggedContaining(ini_ + QStringLiteral(" je zapsán v kódování UTF-8, ale na řádku 2 ")), 1)
      << logLines().join(QStringLiteral("\n")).toStdString();
  EXPECT_EQ(loggedContaining(QStringLiteral("UTF-8")), 1);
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
// are appended in place, none is lost. (The scheduler's lock file was made before.)
TEST_F(LapwingTest, LogsAreAppendedInPlaceWhenTheFolderTakesNoNewFile) {
  TIniFile(ini_).WriteInteger(QStringLiteral("MAIN"), QStringLiteral("CheckInterval"), 1);
  writeTask(1, QStringLiteral("ok"));
  {
    QFile log(QDir(home_).filePath(QStringLiteral("Lapwing.log")));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    QFile plan(QDir(home_).filePath(QStringLiteral("Planner.csv")));
    ASSERT_TRUE(plan.open(QIODevice::WriteOnly));
    plan.write(Cp1250::encode(QStringLiteral("\"číslo úlohy\";\"typ úlohy\";\"název\";\"čas spuštění\";\"aktuální čas\";\"text\"\r\n")));
    QFile lock(ini_ + QStringLiteral(".lock"));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(chattr(home_, true));
  QProcess service;
  start(service);
  ASSERT_TRUE(waitUntil([&] { return csv().contains(QStringLiteral("Úloha dokončena (úspěch).")); })) << csv().toStdString();
  ASSERT_EQ(stop(service), 0);
  const QStringList lines = logLines();
  for (const char* line : {"Service start", "Service execute", "Service stop"})
    EXPECT_TRUE(lines.contains(QString::fromUtf8(line))) << line;
  EXPECT_EQ(csv().count(QStringLiteral("Úloha spuštěna")), 1);
}

// A Lapwing killed while its tool runs: the next one follows the run's record and
// logs its end, also when the tool wrote its result before the kill and every
// program left the table before the next one came; only when nothing of the run is
// left (the machine restarted) its end is not known.
TEST_F(LapwingTest, ARunOfAKilledServiceGetsItsEndFromTheNextOne) {
  TIniFile(ini_).WriteInteger(QStringLiteral("MAIN"), QStringLiteral("CheckInterval"), 1);
  const QString go = dir_.filePath(QStringLiteral("go"));
  const QString end = go + QStringLiteral(".end");
  enum TAfterKill {
    kToolFinishesLater,     // the test keeps the table; the tool writes its result after the kill
    kResultThenToolLeaves,  // result written, service killed, then the tool ends last
    kResultToolEndsThenKill,  // result written, the tool ended, then the service killed
    kToolKilled,            // the tool killed without a result
    kNothingLeft,           // as kToolKilled, and the table is gone too
  };
  const struct {
    const char* name;
    TAfterKill after;
    const char* end;
  } cases[] = {{"tool finishes later", kToolFinishesLater, "Úloha dokončena (úspěch)."},
               {"result, kill, tool leaves", kResultThenToolLeaves, "Úloha dokončena (úspěch)."},
               {"result, tool ends, kill", kResultToolEndsThenKill, "Úloha dokončena (úspěch)."},
               {"tool killed", kToolKilled, "Úloha dokončena (nestandardní ukončení)."},
               {"nothing left", kNothingLeft, "Úloha dokončena (ukončeno neznámým způsobem)."}};
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++number;
    QFile::remove(go);
    QFile::remove(end);
    const bool lingers = c.after == kResultThenToolLeaves || c.after == kResultToolEndsThenKill;
    writeTask(number, QStringLiteral("%1 /WAITFOR=%2").arg(lingers ? QStringLiteral("linger") : QStringLiteral("wait"), go));
    TServerMMFile table;
    table.SetMappingName(table_);
    ASSERT_TRUE(table.Initialize());
    QProcess service;
    start(service);
    const pid_t servicePid = pid_t(service.processId());
    int slot = -1;
    ASSERT_TRUE(waitUntil([&] {
      slot = table.TaskIndexOf(number);
      return slot >= 0 && table.GetTask(slot)->Status == tsRunning;
    }));
    const qint64 tool = table.GetTask(slot)->ProcessId;
    children_ << tool;
    // Killed once it has noted the run with its program (Planner.run).
    ASSERT_TRUE(waitUntil([&] {
      return TIniFile(QDir(home_).filePath(QStringLiteral("Planner.run"))).ReadInteger(QString::number(number), QStringLiteral("Process"), 0) == tool;
    }));
    if (lingers) {
      // Held between the tool writing its result and reading it.
      ::kill(servicePid, SIGSTOP);
      QFile(go).open(QIODevice::WriteOnly);
      ASSERT_TRUE(waitUntil([&] { return table.GetTask(slot)->Status == tsFinished; }));
      table.Finalize();
      if (c.after == kResultToolEndsThenKill) {
        QFile(end).open(QIODevice::WriteOnly);
        ASSERT_TRUE(waitUntil([&] { return !ProcessControl::isAlive(tool); }));
      }
    }
    ::kill(servicePid, SIGKILL);
    ASSERT_TRUE(service.waitForFinished(60000));
    if (c.after == kToolFinishesLater) {
      QFile(go).open(QIODevice::WriteOnly);
      ASSERT_TRUE(waitUntil([&] { return table.GetTask(slot)->Status == tsFinished; }));
    } else if (c.after == kResultThenToolLeaves) {
      QFile(end).open(QIODevice::WriteOnly);
      ASSERT_TRUE(waitUntil([&] { return !ProcessControl::isAlive(tool); }));
    } else if (!lingers) {
      table.Finalize();
      (void)ProcessControl::terminate(tool);  // one gone already needs no stop
      ASSERT_TRUE(waitUntil([&] { return !ProcessControl::isAlive(tool); }));
      if (c.after == kNothingLeft) TSharedMemoryBlock::remove(table_);
    }
    // The rows of this task in Planner.csv: its starts and ends, with the run's start.
    struct TRows {
      QStringList starts, ends, endStarts;
    };
    const auto rows = [&] {
      TRows r;
      TPlanLog log;
      if (!log.OpenRead(QDir(home_).filePath(QStringLiteral("Planner.csv")))) return r;
      while (!log.GetEof()) {
        log.ReadData();
        if (log.Values.isEmpty() || log.FieldInteger(TPlanLog::TaskNumColumn) != number) continue;
        const QString text = log.FieldString(QStringLiteral("text"));
        if (text == QStringLiteral("Úloha spuštěna")) r.starts << log.FieldString(QStringLiteral("čas spuštění"));
        if (text.startsWith(QStringLiteral("Úloha dokončena"))) {
          r.ends << text;
          r.endStarts << log.FieldString(QStringLiteral("čas spuštění"));
        }
      }
      return r;
    };
    QProcess next;
    start(next);
    ASSERT_TRUE(waitUntil([&] { return !rows().ends.isEmpty(); })) << csv().toStdString();
    ::kill(pid_t(next.processId()), SIGTERM);
    ASSERT_TRUE(next.waitForFinished(60000));
    // The run ended once, with the result it had, and the end row carries its start.
    const TRows r = rows();
    EXPECT_EQ(r.ends.join(QLatin1Char('|')).toStdString(), std::string(c.end));
    ASSERT_EQ(r.starts.size(), 1);
    EXPECT_EQ(r.endStarts, r.starts);
    EXPECT_NE(TIniFile(ini_).ReadInteger(QString::number(number), QStringLiteral("LastResult"), -1), -1);
  }
}

// Every program Lapwing starts is collected when it ends: ten runs leave no zombie.
TEST_F(LapwingTest, RunsLeaveNoZombie) {
  TIniFile(ini_).WriteInteger(QStringLiteral("MAIN"), QStringLiteral("CheckInterval"), 1);
  for (int number = 1; number <= 10; ++number) writeTask(number, QStringLiteral("ok"));
  QProcess service;
  start(service);
  ASSERT_TRUE(waitUntil([&] { return csv().count(QStringLiteral("Úloha dokončena (úspěch).")) == 10; })) << csv().toStdString();
  const QString pid = QString::number(service.processId());
  // The children the kernel lists for each of its threads, in their state.
  const auto zombies = [&] {
    QStringList found;
    for (const QString& thread : QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      QFile children(QStringLiteral("/proc/%1/task/%2/children").arg(pid, thread));
      if (!children.open(QIODevice::ReadOnly)) continue;
      for (const QByteArray& child : children.readAll().split(' ')) {
        if (child.trimmed().isEmpty()) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(child.trimmed())));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        if (close >= 0 && close + 2 < text.size() && text.at(close + 2) == 'Z') found << QString::fromLatin1(child.trimmed());
      }
    }
    return found;
  };
  const bool none = waitUntil([&] { return zombies().isEmpty(); });
  EXPECT_TRUE(none) << zombies().join(' ').toStdString();
  ASSERT_EQ(stop(service), 0);
}

// The task table lives in the service account's own folder. What another account
// puts under its names in /dev/shm before the service's first start (a folder at the
// lock's name, the blocks of 64 names) stops nothing: the service runs, the tool it
// starts meets it in the same table, and once the other account takes it all away
// the next run still uses that one table, the only one there is.
TEST_F(LapwingTest, TaskTableNamesAnotherUserTakesElsewhereStopNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as nobody";
  TForeignShmNames squatted(table_);
  ASSERT_TRUE(squatted.Take());
  TIniFile(ini_).WriteInteger(QStringLiteral("MAIN"), QStringLiteral("CheckInterval"), 1);
  writeTask(1, QStringLiteral("ok"));
  QProcess service;
  start(service);
  // The tool reports its result through the table: the run ends in success only there.
  ASSERT_TRUE(waitUntil([&] { return csv().contains(QStringLiteral("Úloha dokončena (úspěch).")); }))
      << csv().toStdString() << service.readAllStandardError().toStdString();
  ASSERT_EQ(stop(service), 0);
  EXPECT_EQ(loggedContaining(QStringLiteral("Tabulku úloh")), 0);

  // The other account takes its names away: the next run meets in the same table.
  squatted.Remove();
  writeTask(2, QStringLiteral("ok"));
  QProcess again;
  start(again);
  ASSERT_TRUE(waitUntil([&] { return csv().count(QStringLiteral("Úloha dokončena (úspěch).")) == 2; }))
      << csv().toStdString() << again.readAllStandardError().toStdString();
  ::kill(pid_t(again.processId()), SIGTERM);
  ASSERT_TRUE(again.waitForFinished(60000));
  const QDir own(SpecialFolders::runtimeDir());
  for (const QString& file : own.entryList({table_ + QStringLiteral("*")}, QDir::AllEntries | QDir::System))
    EXPECT_TRUE(file == table_ + QStringLiteral(".shm") || file == table_ + QStringLiteral(".shm.lock")) << file.toStdString();
  EXPECT_TRUE(QDir(QStringLiteral("/dev/shm")).entryList({table_ + QStringLiteral("*")}, QDir::AllEntries | QDir::System).isEmpty());
}

// A task table that cannot be made, on a full disk or in a read-only state folder:
// the service names the file or folder and the reason and ends with status 1 (a
// table that is only sized would kill it with SIGBUS on its first write).
TEST_F(LapwingTest, ATaskTableThatCannotBeMadeEndsTheStartNamingWhereAndWhy) {
  if (!TPrivateStateMount::Available()) GTEST_SKIP() << "needs root and unshare -m";
  const QString state = TPrivateStateMount::StateFolder();
  const struct {
    TPrivateStateMount::TFault Fault;
    QString Said;
  } cases[] = {
      {TPrivateStateMount::TFault::Full,
       QStringLiteral("Tabulku úloh %1 nelze vytvořit: %2/pellane/%1.shm: na disku není volné místo.").arg(table_, state)},
      {TPrivateStateMount::TFault::ReadOnly,
       QStringLiteral("Tabulku úloh %1 nelze otevřít: %2/pellane: systém souborů je jen pro čtení.").arg(table_, state)},
  };
  for (const auto& c : cases) {
    QProcess service;
    TPrivateStateMount::Start(service, c.Fault, env_, QStringLiteral(PELL_LAPWING), {});
    ASSERT_TRUE(service.waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(service.readAllStandardError());
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(service.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(c.Said)) << err.toStdString();
    EXPECT_TRUE(logged(c.Said)) << logLines().join("\n").toStdString();
  }
}

// A folder where the scheduler's lock file cannot be made: the service schedules
// nothing (two of them would start every due run twice) and says why, once while
// the lock stays out of reach.
TEST_F(LapwingTest, WithoutItsLockFileTheServiceSchedulesNothingAndSaysWhy) {
  TIniFile(ini_).WriteInteger(QStringLiteral("MAIN"), QStringLiteral("CheckInterval"), 1);
  writeTask(1, QStringLiteral("ok"));
  {
    QFile log(QDir(home_).filePath(QStringLiteral("Lapwing.log")));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    QFile plan(QDir(home_).filePath(QStringLiteral("Planner.csv")));  // a run would be logged here
    ASSERT_TRUE(plan.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(chattr(home_, true));
  QProcess service;
  start(service);
  const QString refused = QStringLiteral("Zámek plánovače nelze vzít");
  ASSERT_TRUE(waitUntil([&] { return loggedContaining(refused) > 0; })) << logLines().join("\n").toStdString();
  ASSERT_EQ(stop(service), 0);
  const QString err = QString::fromLocal8Bit(service.readAllStandardError());
  EXPECT_TRUE(err.contains(ini_ + QStringLiteral(".lock"))) << err.toStdString();
  EXPECT_EQ(loggedContaining(refused), 1);
  EXPECT_FALSE(csv().contains(QStringLiteral("Úloha spuštěna")));
}

// Two services on one program home (under different accounts' environments): one
// schedules, the other says once which one holds the planner, starts nothing, and
// takes over when the first stops, saying so with how long it waited.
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
  ASSERT_TRUE(waitUntil([&] { return loggedContaining(QStringLiteral("plánuje jiný plánovač")) >= 1; }));
  // Whichever got the guard first holds it; the other waits.
  const bool firstHolds = loggedContaining(QStringLiteral("PID %1").arg(first.processId())) > 0;
  QProcess& holder = firstHolds ? first : second;
  QProcess& waiting = firstHolds ? second : first;
  ::kill(pid_t(holder.processId()), SIGTERM);
  ASSERT_TRUE(holder.waitForFinished(60000));
  EXPECT_EQ(holder.exitCode(), 0);
  ASSERT_TRUE(waitUntil([&] { return loggedContaining(QStringLiteral("nyní plánuje tento plánovač")) == 1; }))
      << logLines().join("\n").toStdString();
  // Said when the wait began and when it ended, not at every check of the wait.
  EXPECT_EQ(loggedContaining(QStringLiteral("plánuje jiný plánovač")), 1) << logLines().join("\n").toStdString();
  ::kill(pid_t(waiting.processId()), SIGTERM);
  ASSERT_TRUE(waiting.waitForFinished(60000));
  EXPECT_EQ(waiting.exitCode(), 0);
  EXPECT_EQ(csv().count(QStringLiteral("Úloha spuštěna")), 1);
}

}  // namespace
