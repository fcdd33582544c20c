// The scheduler with real child processes: a stand-in tool that reports through a
// private task table, programs that fail, cannot start or ignore the close request,
// external programs, a chain, and a window and a service on one Planner.ini. Time is
// a clock driven by hand; the real processes are awaited by polling with a bound.
#include <gtest/gtest.h>
#include <cstring>
#include <cerrno>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <functional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestTmpfs.h"
#include "Cp1250.h"
#include "IniFile.h"
#include "MailTestServers.h"
#include "PellVelUtils.h"
#include "PlanTestClock.h"
#include "StartGuard.h"
#include "FileSystem.h"
#include "PlannerClasses.h"
#include "ProcessControl.h"
#include "ServerMMFile.h"

namespace {

TDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return PellDateTime::encodeDate(y, mo, d) + PellDateTime::encodeTime(h, mi, s);
}

QString readText(const QString& name) {
  QFile f(name);
  return f.open(QIODevice::ReadOnly) ? Cp1250::decode(f.readAll()) : QString();
}

class PlannerEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    qputenv("XDG_RUNTIME_DIR", dir_.path().toUtf8());
    qputenv("TMPDIR", dir_.path().toUtf8());
    static std::atomic<int> counter{0};
    table_ = QStringLiteral("PELLTEST-PLAN-%1-%2").arg(getpid()).arg(counter++);
    clock_.now = at(2024, 1, 15, 7, 59, 30);  // a Monday
    ini_ = dir_.filePath(QStringLiteral("Planner.ini"));
    log_ = dir_.filePath(QStringLiteral("Planner.csv"));
    // The stand-in tool is the registered program of the task type TERN.
    TIniFile plugins(dir_.filePath(QStringLiteral("ServPlug.ini")));
    plugins.WriteBool(QStringLiteral("TERN"), QStringLiteral("Plugin"), true);
    plugins.WriteBool(QStringLiteral("TERN"), QStringLiteral("CanSchedule"), true);
    plugins.WriteString(QStringLiteral("TERN"), QStringLiteral("ExeName"), QFileInfo(QStringLiteral(PELL_PLANTOOL)).fileName());
    plugins.WriteString(QStringLiteral("TERN"), QStringLiteral("PluginPath"), QFileInfo(QStringLiteral(PELL_PLANTOOL)).absolutePath());
  }
  void TearDown() override {
    for (const QString& f : immutable_) setImmutable(f, false);
    for (auto* m : {service_.get(), window_.get()}) {
      for (int i = 0; m && i < m->Tasks().Count(); ++i) {
        if (m->Tasks().GetItem(i)->ProcessId) (void)ProcessControl::terminate(m->Tasks().GetItem(i)->ProcessId);
      }
    }
    window_.reset();
    service_.reset();
    TSharedMemoryBlock::remove(table_);  // kept while it holds a run
  }

  std::unique_ptr<TPlanManager> makeManager(TFakeClock& clock) {
    auto m = std::make_unique<TPlanManager>(&clock, table_);
    m->BaseFolder = dir_.path();
    m->IniFileName = ini_;
    m->LogFileName = log_;
    m->OnError = [this](const QString& text) { errors_ << text; };
    m->OnStartError = [this](const QString& text) { startErrors_ << text; };
    return m;
  }
  // The service: loaded and scheduling.
  TPlanManager& service() {
    if (!service_) {
      service_ = makeManager(clock_);
      EXPECT_TRUE(service_->LoadFromIni());
      service_->Start();
    }
    return *service_;
  }

  // A task section; Keys are "key=value" pairs.
  void writeTask(int number, const QStringList& keys) {
    TIniFile ini(ini_);
    ini.BeginUpdate();
    for (const QString& kv : keys) ini.WriteString(QString::number(number), kv.section('=', 0, 0), kv.section('=', 1));
    ini.EndUpdate();
  }
  QStringList tool(const QString& mode) const {
    return {QStringLiteral("Type=TERN"), QStringLiteral("Description=Export"),
            QStringLiteral("ExeFileName=") + QStringLiteral(PELL_PLANTOOL),
            QStringLiteral("ExeParameters=/BLOCK=%1 /MODE=%2 \"/ARGS=%3\" /TEMPLATE=\"Praha pro Brno\"")
                .arg(table_, mode, dir_.filePath(QStringLiteral("args 1.txt")))};
  }
  QStringList external(const QString& program, const QString& params = QString()) const {
    return {QStringLiteral("Type=EXTERNAL"), QStringLiteral("Description=Externí"),
            QStringLiteral("ExeFileName=") + program, QStringLiteral("ExeParameters=") + params};
  }
  static QStringList dailyAt8() {
    return {QStringLiteral("Periodicity=4"), QStringLiteral("FirstDate=1.1.2024"), QStringLiteral("FirstTime=8:00:00"),
            QStringLiteral("MaxTime=5")};
  }

  // Follows the runs (without moving the clock) until Done, for up to a minute.
  bool waitFor(TPlanManager& m, const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    for (;;) {
      m.RefreshTasks();
      if (done()) return true;
      if (t.elapsed() > 60000) return false;
      QThread::msleep(10);
    }
  }
  // The clock moves on by Seconds and the timer ticks once.
  void tick(TPlanManager& m, int seconds) {
    clock_.Advance(seconds);
    m.OnTimer();
  }
  QStringList logTexts() const {
    QStringList texts;
    TPlanLog log;
    if (!log.OpenRead(log_)) return texts;
    while (!log.GetEof()) {
      log.ReadData();
      if (!log.Values.isEmpty()) texts << log.FieldString(QStringLiteral("text"));
    }
    return texts;
  }

  // chattr: a file that not even root may replace or change.
  bool setImmutable(const QString& file, bool on) {
    QProcess p;
    p.start(QStringLiteral("chattr"), {on ? QStringLiteral("+i") : QStringLiteral("-i"), file});
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok && on) immutable_ << file;
    if (ok && !on) immutable_.removeAll(file);
    return ok;
  }

  QTemporaryDir dir_;
  QString table_, ini_, log_;
  QStringList immutable_;
  TFakeClock clock_, windowClock_;
  std::unique_ptr<TPlanManager> service_, window_;
  QStringList errors_, startErrors_;
};

}  // namespace

TEST_F(PlannerEngineTest, ToolRunIsFollowedThroughTheTableLoggedSavedAndMailed) {
  TStoringSmtpServer smtp(QStringLiteral(PELL_BASE_TEST_DATA));
  ASSERT_TRUE(smtp.running());
  {
    TIniFile ini(ini_);
    ini.WriteString("MAIN", "EmailFrom", "planovac@example.cz");
    ini.WriteString("MAIN", "SMTPHost", "127.0.0.1");
    ini.WriteInteger("MAIN", "SMTPPort", smtp.port());
    ini.WriteString("MAIN", "SubjectPrefix", "[Plánovač]");
  }
  writeTask(1, tool("ok") + dailyAt8() +
                   QStringList{"TimeOut=90", "EmailModeLog=3", "EmailLog=admin@example.cz", "EmailSubjectLog=Export"});
  TPlanManager& m = service();
  m.OnTimer();  // 7:59:30, nothing due
  TPlanTask* task = m.Tasks().FindTask(1);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->State, psInactive);
  tick(m, 30);  // 8:00:00: no check yet (every CheckInterval seconds)
  EXPECT_EQ(task->State, psInactive);
  tick(m, 31);  // 8:00:31, 61 s after the first check
  EXPECT_EQ(task->State, psActivated);
  ASSERT_TRUE(waitFor(m, [&] { return task->State == psInactive; }));
  EXPECT_EQ(task->LastResult, 0);
  EXPECT_EQ(task->CurrentResult, 0);

  // The argument vector: the parameters split by the Windows rule, then the switches.
  EXPECT_EQ(readText(dir_.filePath("args 1.txt")).split('\n'),
            QStringList({"/BLOCK=" + table_, "/MODE=ok", "/ARGS=" + dir_.filePath("args 1.txt"),
                         "/TEMPLATE=Praha pro Brno", "/EXECUTE", "/TASKNUM=1", "/TIMEOUTMIN=90"}));
  const QStringList rows = readText(log_).split("\r\n", Qt::SkipEmptyParts);
  ASSERT_EQ(rows.size(), 4);
  EXPECT_EQ(rows[0], "\"číslo úlohy\";\"typ úlohy\";\"název\";\"čas spuštění\";\"aktuální čas\";\"text\"");
  EXPECT_EQ(rows[1], "\"1\";\"TERN\";\"Export\";\"15.01.2024 08:00:31\";\"15.01.2024 08:00:31\";\"Úloha spuštěna\"");
  EXPECT_EQ(rows[2].section(';', 5), "\"Úloha dokončena (úspěch).\"");
  EXPECT_EQ(rows[3].section(';', 5), "\"Odeslán protokol na admin@example.cz.\"");
  const TIniFile saved(ini_);
  EXPECT_EQ(saved.ReadString("1", "LastRunTime", ""), "15.1.2024 8:00:00");
  EXPECT_EQ(saved.ReadString("1", "LastResult", ""), "0");
  EXPECT_EQ(saved.ReadSection("1").first(), "Type");
  EXPECT_EQ(m.MMFile()->FindTask(1), nullptr);  // the record is cleared

  const QList<QJsonObject> mails = smtp.messages(1);
  ASSERT_EQ(mails.size(), 1);
  EXPECT_EQ(TStoringSmtpServer::header(mails[0], "Subject"), "[Plánovač] Export - OK");
  EXPECT_TRUE(mails[0].value("body").toString().contains("Úloha dokončena (úspěch)."));

  const QString xml = dir_.filePath("Planner.xml");
  ConvertPlanCsvToXml(log_, xml, 1);
  const QString view = readText(xml);
  EXPECT_TRUE(view.contains("<Uloha>\r\n<Cislo>1</Cislo>\r\n<Typ>TERN</Typ>\r\n<Nazev>Export</Nazev>\r\n"
                            "<Spusteni>\r\n<Zacatek>15.01.2024 08:00:31</Zacatek>"))
      << view.toStdString();
  EXPECT_EQ(view.count("<Akce>"), 3);

  tick(m, 61);  // done for today
  EXPECT_EQ(task->State, psInactive);
  EXPECT_EQ(logTexts().size(), 3);
}

TEST_F(PlannerEngineTest, StopRequestsEndInTheirResult) {
  struct Case {
    const char* mode;
    bool byDeadline;
    bool byDefaultLimit;  // the task has no TimeOut: the manager's default applies
    int result;
    bool terminated;  // the tool ignored the request and was killed 21 s later
  } cases[] = {{"handle", false, false, trUserCancel, false},
               {"ignore", false, false, trUserCancel, true},
               {"ignore", true, false, trTimeOut, true},
               {"ignore", true, true, trTimeOut, true}};
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << (c.byDeadline ? " deadline" : " stop") << c.byDefaultLimit);
    const bool ownLimit = c.byDeadline && !c.byDefaultLimit;
    writeTask(++number, tool(c.mode) + QStringList{"TimeOut=" + QString::number(ownLimit ? 1 : 0)});
    TPlanManager& m = service();
    m.LoadFromIni();
    m.DefaultTimeOut = c.byDefaultLimit ? 1 : 0;
    TPlanTask* task = m.Tasks().FindTask(number);
    task->Run(false);
    ASSERT_TRUE(waitFor(m, [&] { return task->State == psRunning; }));
    const quint32 pid = task->ProcessId;
    if (c.byDeadline) {
      clock_.Advance(60);
    } else {
      m.StopTask(task);
    }
    m.RefreshTasks();
    if (c.terminated) {
      EXPECT_EQ(task->State, psClosing);
      clock_.Advance(20);
      m.RefreshTasks();
      EXPECT_EQ(task->State, psClosing);
      EXPECT_TRUE(ProcessControl::isAlive(pid));
      clock_.Advance(1);
    }
    ASSERT_TRUE(waitFor(m, [&] { return task->State == psInactive; }));
    // The run ends when the tool's record says so; the tool's process may take a
    // moment more to end (or to die of the kill), but it does end.
    EXPECT_TRUE(waitFor(m, [&] { return !ProcessControl::isAlive(pid); }));
    EXPECT_EQ(task->LastResult, c.result);
    EXPECT_EQ(logTexts().last(), QStringLiteral("Úloha dokončena (%1).").arg(GetTaskResultStr(c.result)));
  }
}

// A run that cannot start is a failed run: logged at every check it is due, which
// is every check of its day's window (FirstTime + MaxTime hours).
TEST_F(PlannerEngineTest, ARunThatCannotStartIsTriedAgainAtEveryCheckOfItsWindow) {
  struct Case {
    const char* name;
    QString program;
    bool fillTable;
    const char* text;
  } cases[] = {{"missing program", dir_.filePath("chybí/Tern"), false, "Úlohu „Export“ nelze spustit: program "},
               {"full table", QStringLiteral(PELL_PLANTOOL), true, "Úlohu nelze spustit: tabulka úloh je plná."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(ini_);
    QFile::remove(log_);
    service_.reset();
    clock_.now = at(2024, 1, 15, 7, 59, 30);
    writeTask(1, QStringList{"Type=TERN", "Description=Export", "ExeFileName=" + c.program,
                             "ExeParameters=/MODE=ok"} + dailyAt8());
    TPlanManager& m = service();
    if (c.fillTable) {
      for (int slot = 1; slot <= m.MMFile()->GetTaskCount(); ++slot) {
        TServerMemoryTask* record = m.MMFile()->GetTask(slot);
        record->Used = 255;
        record->ProcessId = quint32(getpid());  // alive, so never settled
        record->Status = tsRunning;
      }
    }
    m.OnTimer();
    tick(m, 61);  // 8:00:31
    tick(m, 61);  // 8:01:32
    clock_.now = at(2024, 1, 15, 13, 30);
    tick(m, 0);  // the window (MaxTime 5) ended after the previous check: still due
    tick(m, 61);  // 13:31:01: the window had ended at the previous check
    TPlanTask* task = m.Tasks().FindTask(1);
    EXPECT_EQ(task->State, psInactive);
    EXPECT_EQ(task->LastResult, trError);
    // Refused before anything started: no "Úloha spuštěna" row claims a start.
    QStringList texts = logTexts();
    ASSERT_EQ(texts.size(), 3) << texts.join("\n").toStdString();
    for (const QString& text : texts) {
      EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.text))) << text.toStdString();
      EXPECT_FALSE(text.endsWith("..")) << text.toStdString();
    }
    EXPECT_EQ(TIniFile(ini_).ReadString("1", "LastResult", ""), "9");
    clock_.now = at(2024, 1, 16, 8, 0, 10);  // the next day's time
    tick(m, 61);
    EXPECT_EQ(logTexts().size(), 4);
    if (c.fillTable) {
      for (int slot = 1; slot <= m.MMFile()->GetTaskCount(); ++slot) m.MMFile()->ClearTask(m.MMFile()->GetTask(slot));
    }
  }
  EXPECT_EQ(startErrors_.size(), 4);  // the window's message: once per attempt of the missing program
}

// A daily run that failed is due again at the next check; once a run succeeded,
// the task waits for the next day.
TEST_F(PlannerEngineTest, AFailedDailyRunIsDueAgainUntilOneSucceeds) {
  const QString flag = dir_.filePath("fail");
  const QString count = dir_.filePath("runs");
  {
    QFile f(flag);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // Fails while the flag file exists; counts its runs.
  writeTask(1, external("/bin/sh", QStringLiteral("-c \"echo x >> '%1'; test ! -e '%2'\"").arg(count, flag)) +
                   dailyAt8());
  clock_.now = at(2024, 1, 15, 7, 59, 30);
  TPlanManager& m = service();
  m.OnTimer();
  TPlanTask* task = m.Tasks().FindTask(1);
  int ends = 0;
  const auto runOnce = [&] {
    tick(m, 61);
    ++ends;
    ASSERT_TRUE(waitFor(m, [&] {
      return task->State == psInactive && logTexts().filter(QStringLiteral("Úloha dokončena")).size() == ends;
    }));
  };
  runOnce();  // 8:00:31
  EXPECT_EQ(task->LastResult, trError);
  runOnce();  // 8:01:32: due again
  EXPECT_EQ(task->LastResult, trError);
  ASSERT_TRUE(QFile::remove(flag));
  runOnce();  // 8:02:33: succeeds
  EXPECT_EQ(task->LastResult, trSuccess);
  tick(m, 61);
  tick(m, 3600);
  EXPECT_EQ(readText(count).count('x'), 3);
  EXPECT_EQ(logTexts().count("Úloha spuštěna"), 3);
  EXPECT_EQ(TIniFile(ini_).ReadInteger("1", "LastResult", -1), 0);
}

TEST_F(PlannerEngineTest, ExternalProgramsResultIsItsExitStatus) {
  const struct {
    const char* program;
    const char* params;
    int result;
    const char* text;
  } cases[] = {{"/bin/true", "", trSuccess, "Úloha dokončena (úspěch)."},
               {"/bin/false", "", trError, "Úloha dokončena (neúspěch, návratový kód 1)."},
               {"/bin/sh", "-c \"kill -9 $$\"", trError, "Úloha dokončena (neúspěch, ukončeno signálem 9)."}};
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    writeTask(++number, external(QString::fromUtf8(c.program), QString::fromUtf8(c.params)));
    TPlanManager& m = service();
    m.LoadFromIni();
    TPlanTask* task = m.Tasks().FindTask(number);
    task->Run(false);
    EXPECT_EQ(m.MMFile()->FindTask(number)->Status, tsRunning);  // marked running at once
    ASSERT_TRUE(waitFor(m, [&] { return task->State == psInactive; }));
    EXPECT_EQ(task->LastResult, c.result);
    EXPECT_EQ(logTexts().last(), QString::fromUtf8(c.text));
  }
  // No tool switches for an external program.
  const QString count = dir_.filePath("count");
  writeTask(9, external("/bin/sh", QStringLiteral("-c \"echo $# > '%1'\" sh").arg(count)) + QStringList{"TimeOut=5"});
  service().LoadFromIni();
  TPlanTask* task = service().Tasks().FindTask(9);
  task->Run(false);
  ASSERT_TRUE(waitFor(service(), [&] { return task->State == psInactive; }));
  EXPECT_EQ(readText(count), "0\n");
}

TEST_F(PlannerEngineTest, ChildRunsAfterItsParentOnItsCondition) {
  const QString mark = dir_.filePath("child");
  // Once: a failed daily run would be due again at the next check.
  writeTask(1, external("/bin/false") + QStringList{"Periodicity=0", "FirstDate=1.1.2024", "FirstTime=8:00:00"});
  writeTask(2, external("/bin/sh", QStringLiteral("-c \"echo failure > '%1'\"").arg(mark)) +
                   QStringList{"Periodicity=8", "ParentTaskName_1=1", "ConditionType_1=1"});
  writeTask(3, external("/bin/true") + QStringList{"Periodicity=8", "ParentTaskName_1=1", "ConditionType_1=0"});
  TPlanManager& m = service();
  TPlanTask* parent = m.Tasks().FindTask(1);
  TPlanTask* onFailure = m.Tasks().FindTask(2);
  TPlanTask* onSuccess = m.Tasks().FindTask(3);
  parent->Run(false);  // a start by the user marks no follower
  EXPECT_EQ(onFailure->State, psInactive);
  ASSERT_TRUE(waitFor(m, [&] { return parent->State == psInactive; }));
  EXPECT_FALSE(QFile::exists(mark));

  parent->ResetRunInfo();
  m.SaveTask(parent);
  m.OnTimer();  // 7:59:30
  tick(m, 61);  // 8:00:31: the parent starts, its followers wait
  EXPECT_EQ(parent->State, psActivated);
  EXPECT_EQ(onFailure->State, psWaiting);
  EXPECT_EQ(onSuccess->State, psWaiting);
  ASSERT_TRUE(waitFor(m, [&] { return parent->State == psInactive; }));
  tick(m, 61);
  EXPECT_EQ(onSuccess->State, psInactive);  // the condition failed
  ASSERT_TRUE(waitFor(m, [&] { return onFailure->State == psInactiveAfterRun; }));
  EXPECT_EQ(readText(mark), "failure\n");
  EXPECT_EQ(onFailure->LastResult, 0);
  EXPECT_EQ(onSuccess->LastResult, -1);
}

TEST_F(PlannerEngineTest, WindowAndServiceFollowOnlyTheirOwnRuns) {
  writeTask(1, tool("handle") + dailyAt8());
  TIniFile(ini_).WriteInteger("MAIN", "LastTask", 1);
  TPlanManager& svc = service();
  svc.OnTimer();
  tick(svc, 61);  // the service starts task 1
  TPlanTask* theirs = svc.Tasks().FindTask(1);
  ASSERT_TRUE(waitFor(svc, [&] { return theirs->State == psRunning; }));

  TFakeClock& windowClock = windowClock_;  // outlives the window's manager
  windowClock.now = clock_.now;
  window_ = makeManager(windowClock);
  ASSERT_TRUE(window_->LoadFromIni());
  window_->Start();
  window_->OnTimer();  // due, but the service follows its run
  TPlanTask* mine = window_->Tasks().FindTask(1);
  EXPECT_EQ(mine->State, psInactive);
  window_->RefreshTasks();
  EXPECT_EQ(mine->State, psInactive);  // never takes over the service's run

  // The window edits task 1 and adds task 2 while the service's run goes on.
  mine->Description = QStringLiteral("Export upravený");
  window_->SaveTask(mine);
  TPlanTask* added = window_->Tasks().AddTask(window_->GetNewTaskNumber());
  added->Type = TPlanTask::ExternalType;
  added->ExeFileName = QStringLiteral("/bin/true");
  added->Enabled = false;
  window_->SaveTask(added);
  tick(svc, 61);
  ASSERT_NE(svc.Tasks().FindTask(added->TaskNum), nullptr);

  svc.StopTask(theirs);
  ASSERT_TRUE(waitFor(svc, [&] { return theirs->State == psInactive; }));
  const TIniFile saved(ini_);
  EXPECT_EQ(saved.ReadString("1", "Description", ""), "Export upravený");  // the edit stands
  EXPECT_EQ(saved.ReadString("1", "LastResult", ""), "1");
  EXPECT_EQ(saved.ReadString("MAIN", "LastTask", ""), "2");

  window_->DeleteTask(window_->Tasks().FindTask(added->TaskNum));
  tick(svc, 61);
  EXPECT_EQ(svc.Tasks().FindTask(1)->Description, "Export upravený");
  EXPECT_EQ(svc.Tasks().Count(), 1);
}

TEST_F(PlannerEngineTest, SettingsThatOtherUsersCanWriteAreRefused) {
  writeTask(1, external("/bin/true") + dailyAt8());
  ASSERT_EQ(chmod(QFile::encodeName(ini_).constData(), 0646), 0);
  service_ = makeManager(clock_);
  EXPECT_FALSE(service_->LoadFromIni());
  EXPECT_EQ(service_->Tasks().Count(), 0);
  ASSERT_EQ(errors_.size(), 1);
  EXPECT_TRUE(errors_[0].contains(ini_) && errors_[0].contains("jiní uživatelé")) << errors_[0].toStdString();

  ASSERT_EQ(chmod(QFile::encodeName(ini_).constData(), 0644), 0);
  ASSERT_EQ(chmod(QFile::encodeName(dir_.path()).constData(), 0777), 0);  // others could replace it
  EXPECT_FALSE(service_->LoadFromIni());
  ASSERT_EQ(chmod(QFile::encodeName(dir_.path()).constData(), 0700), 0);
  EXPECT_TRUE(service_->LoadFromIni());
  EXPECT_EQ(service_->Tasks().Count(), 1);

  // Made writable while the service runs: no more runs from it, said once.
  service_->Start();
  service_->OnTimer();
  ASSERT_EQ(chmod(QFile::encodeName(ini_).constData(), 0666), 0);
  tick(*service_, 61);
  tick(*service_, 61);
  EXPECT_EQ(service_->Tasks().FindTask(1)->State, psInactive);
  EXPECT_EQ(errors_.size(), 3);
  EXPECT_FALSE(QFile::exists(log_));
}

TEST_F(PlannerEngineTest, IntervalsFollowTheSteadyClock) {
  {
    TIniFile ini(ini_);
    ini.WriteInteger("MAIN", "LogMaxDay", 1);
  }
  TPlanLog old;
  old.FillHeader();
  old.Values = QStringList{"1", "TERN", "Export", "10.01.2024 08:00:00", "10.01.2024 08:00:00", "starý"};
  old.AppendShared(log_);
  TPlanManager& m = service();
  m.OnTimer();  // the first tick purges
  EXPECT_TRUE(logTexts().isEmpty());

  // The clocks go back an hour (end of summer time): checks go on every 61 s.
  clock_.now -= 1.0 / 24;
  writeTask(5, external("/bin/true") + QStringList{"Enabled=0"});
  tick(m, 61);
  EXPECT_NE(m.Tasks().FindTask(5), nullptr);

  old.Values[3] = "14.01.2024 07:00:00";
  old.AppendShared(log_);
  clock_.now += 1;  // a day later the row is too old
  tick(m, 86400);
  EXPECT_TRUE(logTexts().isEmpty());
}

// A log whose folder takes no new file keeps its old rows until it can be
// replaced; the planner says why instead of skipping the purge without a word.
TEST_F(PlannerEngineTest, APurgeThatCannotReplaceTheLogSaysWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const QString folder = dir_.filePath(QStringLiteral("logy"));
  ASSERT_TRUE(QDir().mkpath(folder));
  TTestTmpfs disk(folder, "1m", "0700");
  ASSERT_TRUE(disk.Mounted());
  const QString log = folder + QStringLiteral("/Planner.csv");
  TPlanLog old;
  old.FillHeader();
  old.Values = QStringList{"1", "TERN", "Export", "10.01.2024 08:00:00", "10.01.2024 08:00:00", "starý"};
  old.AppendShared(log);
  ASSERT_TRUE(disk.SetReadOnly(true));
  TIniFile(ini_).WriteInteger("MAIN", "LogMaxDay", 1);
  TPlanManager& m = service();
  m.LogFileName = log;
  m.OnTimer();  // the first tick purges
  EXPECT_TRUE(readText(log).contains(QStringLiteral("starý")));
  const QStringList said = errors_.filter(QStringLiteral("Protokol %1 nelze pročistit: ").arg(log));
  ASSERT_EQ(said.size(), 1) << errors_.join("\n").toStdString();
  // The log itself is fine: the message names its folder, which takes no new file.
  EXPECT_EQ(said[0], QStringLiteral("Protokol %1 nelze pročistit: do složky %2 nelze zapsat nový soubor (%3); staré řádky zůstávají.")
                         .arg(log, folder, QStringLiteral("systém souborů je jen pro čtení")));
}

TEST_F(PlannerEngineTest, AnEditKeepsARunThatEndedMeanwhile) {
  writeTask(1, external(QStringLiteral("/bin/true")) + dailyAt8());
  TPlanManager& m = service();
  TPlanTask* task = m.Tasks().FindTask(1);
  // The editor works on a copy; the service records a run meanwhile.
  TPlanTask edited(&m, &m.Tasks());
  edited.Assign(*task);
  writeTask(1, {QStringLiteral("LastRunTime=15.1.2024 8:00:00"), QStringLiteral("LastResult=0")});
  edited.Description = QStringLiteral("Upraveno");
  m.SaveEditedTask(&edited, false);
  TIniFile ini(ini_);
  EXPECT_EQ(ini.ReadString(QStringLiteral("1"), QStringLiteral("Description"), QString()), QStringLiteral("Upraveno"));
  EXPECT_EQ(ini.ReadInteger(QStringLiteral("1"), QStringLiteral("LastResult"), -1), 0);
  EXPECT_EQ(ini.ReadDateTime(QStringLiteral("1"), QStringLiteral("LastRunTime"), 0), at(2024, 1, 15, 8, 0));

  m.SaveEditedTask(&edited, true);
  const TIniFile reset(ini_);
  EXPECT_EQ(reset.ReadInteger(QStringLiteral("1"), QStringLiteral("LastResult"), 0), -1);
  EXPECT_EQ(reset.ReadDateTime(QStringLiteral("1"), QStringLiteral("LastRunTime"), 1), 0);
}

// The editor's OK: an edit of a task the list dropped meanwhile brings it back, a
// once task moved after now runs again, and a new task gets the next free number.
TEST_F(PlannerEngineTest, EditedTasksAreWrittenAndNewOnesNumbered) {
  writeTask(1, external(QStringLiteral("/bin/true")) +
                   QStringList{QStringLiteral("Periodicity=0"), QStringLiteral("FirstDate=15.1.2024"),
                               QStringLiteral("FirstTime=7:00:00"), QStringLiteral("LastRunTime=15.1.2024 7:00:00"),
                               QStringLiteral("LastResult=0")});
  {
    TIniFile ini(ini_);
    ini.WriteInteger(QStringLiteral("MAIN"), QStringLiteral("LastTask"), 1);
  }
  TPlanManager& m = service();
  TPlanTask edited(&m, &m.Tasks());
  edited.Assign(*m.Tasks().FindTask(1));
  const auto lastResult = [this] { return TIniFile(ini_).ReadInteger(QStringLiteral("1"), QStringLiteral("LastResult"), 9); };

  edited.Description = QStringLiteral("Upraveno");
  m.Tasks().Remove(m.Tasks().FindTask(1));
  TPlanTask* back = m.ApplyEdit(1, edited);
  ASSERT_EQ(m.Tasks().FindTask(1), back);
  EXPECT_EQ(back->Description, QStringLiteral("Upraveno"));
  EXPECT_EQ(lastResult(), 0) << "a once task whose time has passed keeps its run";
  edited.FirstTime = PellDateTime::encodeTime(9, 0, 0);  // later today
  m.ApplyEdit(1, edited);
  EXPECT_EQ(lastResult(), -1) << "moved after now, it runs again";

  edited.Description = QStringLiteral("Nová");
  TPlanTask* added = m.AddEditedTask(edited);
  EXPECT_EQ(added->TaskNum, 2);
  EXPECT_EQ(added->LastResult, -1);
  const TIniFile ini(ini_);
  EXPECT_EQ(ini.ReadString(QStringLiteral("2"), QStringLiteral("Description"), QString()), QStringLiteral("Nová"));
  EXPECT_EQ(ini.ReadInteger(QStringLiteral("MAIN"), QStringLiteral("LastTask"), 0), 2);
}

TEST(PlanTaskTypesTest, SchedulablePluginsThenExternal) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("ServPlug.ini"));
  {
    TIniFile ini(file);
    ini.BeginUpdate();
    for (const QString& s : {QStringLiteral("TERN"), QStringLiteral("MENU"), QStringLiteral("PLOVER")}) {
      ini.WriteBool(s, QStringLiteral("Plugin"), true);
      ini.WriteBool(s, QStringLiteral("CanSchedule"), s != QLatin1String("MENU"));
      ini.WriteString(s, QStringLiteral("Description"), s.toLower());
      ini.WriteString(s, QStringLiteral("ExeName"), s);
    }
    ini.WriteString(QStringLiteral("PLOVER"), QStringLiteral("PluginPath"), QStringLiteral("/opt/x"));
    ini.WriteInteger(QStringLiteral("PLOVER"), QStringLiteral("TimeOut"), 30);
    ini.EndUpdate();
  }
  const QList<TPlanTaskType> types = GetPlanTaskTypes(file);
  ASSERT_EQ(types.size(), 3);
  EXPECT_EQ(types[0].Type, QStringLiteral("TERN"));
  EXPECT_TRUE(types[0].ExeFileName.endsWith(QStringLiteral("/TERN")));
  EXPECT_EQ(types[1].ExeFileName, QStringLiteral("/opt/x/PLOVER"));
  EXPECT_EQ(types[1].TimeOut, 30);
  EXPECT_EQ(types[2].Type, QStringLiteral("EXTERNAL"));
  EXPECT_EQ(types[2].Description, QStringLiteral("Externí úloha"));

  const QList<TPlanTaskType> none = GetPlanTaskTypes(dir.filePath(QStringLiteral("missing.ini")));
  ASSERT_EQ(none.size(), 1);
  EXPECT_EQ(none[0].Type, QStringLiteral("EXTERNAL"));

  // The editor's list keeps a stored task's type that the registry no longer lists.
  TPlanTaskList list(nullptr);
  TPlanTask* task = list.AddTask(1);
  task->Type = QStringLiteral("tern");  // listed, compared without case
  EXPECT_EQ(GetPlanTaskTypes(file, *task).size(), 3);
  task->Type = QStringLiteral("HERON");
  task->ExeFileName = QStringLiteral("/opt/old/Heron");
  task->TimeOut = 5;
  const QList<TPlanTaskType> kept = GetPlanTaskTypes(file, *task);
  ASSERT_EQ(kept.size(), 4);
  EXPECT_EQ(kept[3].Description, QStringLiteral("HERON"));
  EXPECT_EQ(kept[3].ExeFileName, QStringLiteral("/opt/old/Heron"));
  EXPECT_EQ(kept[3].TimeOut, 5);

  // Choosing a type takes its program and time-out and empties the parameters.
  task->ExeParameters = QStringLiteral("/TEMPLATE=\"Staré\"");
  types[1].ApplyTo(*task);
  EXPECT_EQ(task->Type, QStringLiteral("PLOVER"));
  EXPECT_EQ(task->Description, QStringLiteral("plover"));
  EXPECT_EQ(task->ExeFileName, QStringLiteral("/opt/x/PLOVER"));
  EXPECT_EQ(task->TimeOut, 30);
  EXPECT_TRUE(task->ExeParameters.isEmpty());
}

TEST_F(PlannerEngineTest, DeletingATaskDeletesItsFollowersAndStopsAtACycle) {
  const auto after = [](int parent) {
    return QStringList{QStringLiteral("Periodicity=8"), QStringLiteral("ParentTaskCount=1"),
                       QStringLiteral("ParentTaskName_1=%1").arg(parent)};
  };
  writeTask(1, external(QStringLiteral("/bin/true")) + dailyAt8());
  writeTask(2, external(QStringLiteral("/bin/true")) + after(1));
  writeTask(3, external(QStringLiteral("/bin/true")) + after(2));
  writeTask(4, external(QStringLiteral("/bin/true")) + dailyAt8());
  writeTask(5, external(QStringLiteral("/bin/true")) + after(6));
  writeTask(6, external(QStringLiteral("/bin/true")) + after(5));
  TPlanManager& m = service();
  m.DeleteTaskTree(m.Tasks().FindTask(1));
  m.DeleteTaskTree(m.Tasks().FindTask(5));
  ASSERT_EQ(m.Tasks().Count(), 1);
  EXPECT_EQ(m.Tasks().GetItem(0)->TaskNum, 4);
  const TIniFile ini(ini_);
  for (const char* gone : {"1", "2", "3", "5", "6"}) EXPECT_FALSE(ini.SectionExists(QLatin1String(gone))) << gone;
  EXPECT_TRUE(ini.SectionExists(QStringLiteral("4")));
}

// A Planner.ini that cannot be written (immutable): every write is an error with the
// file and the reason, nothing ends the program, the run's end is in the log, the
// run is not started again for the result that could not be stored, and the result
// reaches the file once it takes writes again.
TEST_F(PlannerEngineTest, ASettingsFileThatCannotBeWrittenIsReportedAndTheSchedulerGoesOn) {
  writeTask(1, external("/bin/true") + dailyAt8());
  TPlanManager& m = service();
  TPlanTask* task = m.Tasks().FindTask(1);
  const QByteArray before = [&] {
    QFile f(ini_);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  ASSERT_TRUE(setImmutable(ini_, true));
  m.OnTimer();
  tick(m, 61);  // 8:00:31: due, started
  ASSERT_TRUE(waitFor(m, [&] { return task->State == psInactive; }));
  EXPECT_EQ(task->LastResult, 0);
  ASSERT_FALSE(errors_.isEmpty());
  EXPECT_TRUE(errors_[0].contains("nebyl uložen") && errors_[0].contains(ini_)) << errors_[0].toStdString();
  EXPECT_TRUE(logTexts().contains("Úloha dokončena (úspěch)."));
  const int runs = logTexts().count("Úloha spuštěna");
  for (int i = 0; i < 3; ++i) tick(m, 61);  // the result is kept: not due again today, said once
  EXPECT_EQ(logTexts().count("Úloha spuštěna"), runs);
  EXPECT_EQ(errors_.size(), 1);

  // The window's writes: settings, an edited task, a new task.
  errors_.clear();
  m.SaveToIni();
  TPlanTask edited(&m, &m.Tasks());
  edited.Assign(*task);
  EXPECT_FALSE(m.SaveEditedTask(&edited, false));
  EXPECT_EQ(m.AddEditedTask(edited), nullptr);
  EXPECT_EQ(m.Tasks().Count(), 1);
  ASSERT_EQ(errors_.size(), 3);
  for (const QString& e : errors_) EXPECT_TRUE(e.contains(ini_)) << e.toStdString();
  QFile f(ini_);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), before);
  f.close();

  ASSERT_TRUE(setImmutable(ini_, false));
  tick(m, 61);
  EXPECT_EQ(TIniFile(ini_).ReadInteger("1", "LastResult", -1), 0);
  EXPECT_EQ(TIniFile(ini_).ReadDateTime("1", "LastRunTime", 0), at(2024, 1, 15, 8, 0));
}

// A damaged Planner.ini (binary bytes) is refused with its name and the reason and
// is never written over; a service that had read it keeps its tasks and says so at
// every check.
TEST_F(PlannerEngineTest, ADamagedSettingsFileIsRefusedAndNeverWrittenOver) {
  writeTask(1, external("/bin/true") + dailyAt8());
  const auto damage = [this] {
    QFile f(ini_);
    EXPECT_TRUE(f.open(QIODevice::Append));
    f.write(QByteArray("\0\0\0garbage", 10));
  };
  const auto bytes = [this] {
    QFile f(ini_);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  damage();
  const QByteArray damaged = bytes();
  window_ = makeManager(clock_);
  EXPECT_FALSE(window_->LoadFromIni());
  EXPECT_EQ(window_->Tasks().Count(), 0);
  ASSERT_EQ(errors_.size(), 1);
  EXPECT_TRUE(errors_[0].contains(ini_) && errors_[0].contains("poškozený")) << errors_[0].toStdString();
  window_->SaveToIni();  // as at Ukončit
  EXPECT_EQ(window_->GetNewTaskNumber(), 0);
  TPlanTask task(window_.get(), &window_->Tasks());
  EXPECT_EQ(window_->AddEditedTask(task), nullptr);
  EXPECT_EQ(bytes(), damaged);
  window_.reset();

  // The service read it whole; damaged later, it goes on with those tasks.
  QFile::remove(ini_);
  writeTask(1, external("/bin/true") + dailyAt8());
  errors_.clear();
  TPlanManager& m = service();
  m.RepeatRefusals = true;
  m.OnTimer();
  damage();
  tick(m, 61);
  ASSERT_TRUE(waitFor(m, [&] { return m.Tasks().FindTask(1)->State == psInactive; }));
  EXPECT_TRUE(logTexts().contains("Úloha dokončena (úspěch)."));
  tick(m, 61);
  ASSERT_GE(errors_.size(), 2);
  for (const QString& e : errors_)
    EXPECT_TRUE(e.contains(ini_) && e.contains("naposledy načtené")) << e.toStdString();
  EXPECT_TRUE(bytes().contains(QByteArray("\0\0\0garbage", 10)));
}

// The program of a task: an absolute path to a regular executable that only its
// owner may change, in a folder likewise; a tool task only its registered program.
TEST_F(PlannerEngineTest, OnlyAProgramNamedInFullAndKeptByItsOwnerIsStarted) {
  const QString mark = dir_.filePath("ran");
  const QString open = dir_.filePath("open");
  QDir().mkpath(open);
  ASSERT_EQ(chmod(QFile::encodeName(open).constData(), 0777), 0);
  const QString script = open + "/job.sh";
  {
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\ntouch \"$1\"\n");
  }
  ASSERT_EQ(chmod(QFile::encodeName(script).constData(), 0777), 0);
  const QString plain = dir_.filePath("plain.txt");
  {
    QFile f(plain);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // A sound folder and program under a folder open to all (which may rename the
  // sound one away), and a link another user left in a sticky shared folder.
  const QString wide = dir_.filePath("wide");
  QDir().mkpath(wide + "/safe");
  ASSERT_EQ(chmod(QFile::encodeName(wide).constData(), 0777), 0);
  ASSERT_TRUE(QFile::copy("/usr/bin/touch", wide + "/safe/touch"));
  ASSERT_EQ(chmod(QFile::encodeName(wide + "/safe/touch").constData(), 0755), 0);
  const QString shared = dir_.filePath("shared");
  QDir().mkpath(shared);
  ASSERT_EQ(chmod(QFile::encodeName(shared).constData(), 01777), 0);
  ASSERT_TRUE(QFile::link("/usr/bin", shared + "/bin"));
  ASSERT_EQ(lchown(QFile::encodeName(shared + "/bin").constData(), 65534, 65534), 0);  // nobody's
  const QString registry = dir_.filePath("ServPlug.ini");
  const struct {
    const char* name;
    QStringList keys;
    const char* reason;
  } cases[] = {
      {"relative", external("../../bin/touch", mark), "není úplná"},
      {"bare name", external("touch", mark), "není úplná"},
      {"a folder", external("/bin", mark), "není soubor programu"},
      {"not executable", external(plain, mark), "není spustitelný"},
      {"writable by all", external(script, mark), "mohou měnit i jiní"},
      {"a folder above open to all", external(wide + "/safe/touch", mark), "mohou měnit i jiní"},
      {"another user's link in a sticky folder", external(shared + "/bin/touch", mark), "mohou měnit i jiní"},
      {"tool type with another program",
       {"Type=TERN", "Description=Export", "ExeFileName=/bin/touch", "ExeParameters=" + mark}, "není program typu TERN"},
      {"tool type not registered",
       {"Type=HERON", "Description=Export", "ExeFileName=/bin/touch", "ExeParameters=" + mark}, "není v registru"},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeTask(++number, c.keys);
    TPlanManager& m = service();
    m.LoadFromIni();
    TPlanTask* task = m.Tasks().FindTask(number);
    task->Run(false);
    EXPECT_EQ(task->State, psInactive);
    EXPECT_EQ(task->LastResult, trError);
    const QString row = logTexts().last();
    EXPECT_TRUE(row.startsWith(QStringLiteral("Úlohu „%1“ nelze spustit: ").arg(task->Description)) &&
                row.contains(QString::fromUtf8(c.reason)))
        << row.toStdString();
  }
  // A registry that others may write names no program to start.
  ASSERT_EQ(chmod(QFile::encodeName(registry).constData(), 0666), 0);
  writeTask(++number, tool("ok"));
  service().LoadFromIni();
  TPlanTask* task = service().Tasks().FindTask(number);
  task->Run(false);
  const QString refusal = logTexts().last();
  EXPECT_TRUE(refusal.contains(QStringLiteral("Soubor %1 mohou měnit i jiní uživatelé než jeho vlastník").arg(registry)))
      << refusal.toStdString();
  EXPECT_FALSE(refusal.endsWith("..")) << refusal.toStdString();
  // A registry of another account: the refusal names its owner.
  ASSERT_EQ(chmod(QFile::encodeName(registry).constData(), 0644), 0);
  if (getuid() == 0) {
    ASSERT_EQ(chown(QFile::encodeName(registry).constData(), 65534, gid_t(-1)), 0);
    task->Run(false);
    EXPECT_TRUE(logTexts().last().contains(QStringLiteral("Soubor %1 patří uživateli nobody").arg(registry)))
        << logTexts().last().toStdString();
    ASSERT_EQ(chown(QFile::encodeName(registry).constData(), 0, gid_t(-1)), 0);
  }
  ASSERT_EQ(chmod(QFile::encodeName(registry).constData(), 0666), 0);
  QString refused;
  EXPECT_EQ(GetPlanTaskTypes(registry, &refused).size(), 1);  // EXTERNAL only
  EXPECT_TRUE(refused.contains(registry));
  EXPECT_FALSE(QFile::exists(mark));
}

// Two schedulers on one Planner.ini: one holds the scheduler's lock and starts the
// due runs, the other waits saying which one holds it, and takes over when it stops.
// A start by the user of a task the other one runs is refused.
TEST_F(PlannerEngineTest, OneSchedulerStartsADueRunAndTheOtherWaits) {
  writeTask(1, tool("handle") + dailyAt8());
  TFakeClock& windowClock = windowClock_;  // outlives the window's manager
  windowClock.now = clock_.now;
  window_ = makeManager(windowClock);
  ASSERT_TRUE(window_->LoadFromIni());
  window_->Start();
  TPlanManager& svc = service();
  svc.OnTimer();  // the service holds the lock
  window_->OnTimer();
  ASSERT_EQ(errors_.size(), 1);
  EXPECT_TRUE(errors_[0].contains("plánuje jiný plánovač") && errors_[0].contains(QString::number(getpid())))
      << errors_[0].toStdString();
  clock_.Advance(61);
  windowClock.Advance(61);
  window_->OnTimer();
  svc.OnTimer();
  TPlanTask* theirs = svc.Tasks().FindTask(1);
  ASSERT_TRUE(waitFor(svc, [&] { return theirs->State == psRunning; }));
  TPlanTask* mine = window_->Tasks().FindTask(1);
  EXPECT_EQ(mine->State, psInactive);
  EXPECT_EQ(errors_.size(), 1);  // said once
  EXPECT_FALSE(window_->RunTask(mine));
  ASSERT_EQ(errors_.size(), 2);
  EXPECT_TRUE(errors_[1].contains("právě provádí jiný plánovač")) << errors_[1].toStdString();
  mine->Run(false);  // even past the window's check, the claim under the lock refuses it
  EXPECT_EQ(mine->State, psInactive);
  EXPECT_EQ(logTexts().count("Úloha spuštěna"), 1);

  svc.StopTask(theirs);
  ASSERT_TRUE(waitFor(svc, [&] { return theirs->State == psInactive; }));
  svc.Stop();  // releases the lock: the window schedules now
  windowClock.Advance(61);
  window_->OnTimer();
  EXPECT_TRUE(window_->Scheduling());
}

// A planner that has just taken the guard names itself in it a moment later: a
// service that looks in between tells its wait once, naming the holder, and a
// holder that stays unnamed is told at the next check as "jiný program".
TEST_F(PlannerEngineTest, AWaitBehindAHolderThatNamesItselfLateIsToldOnce) {
  TFileLock::TOptions options;
  options.FileMode = 0644;
  for (const bool namesItself : {true, false}) {
    SCOPED_TRACE(namesItself);
    service_.reset();
    errors_.clear();
    TFileLock holder(TStartGuard::LockFileFor(ini_), TFileLock::TMode::Try, options);
    ASSERT_TRUE(holder.Held());
    ASSERT_TRUE(holder.WriteNote(QByteArray()));
    TPlanManager& m = service();
    m.OnTimer();
    EXPECT_EQ(errors_.filter("plánuje jiný plánovač").size(), 0) << errors_.join('\n').toStdString();
    if (namesItself) {
      ASSERT_TRUE(holder.WriteNote("Lapwing (PID 4242, uživatel planovac, od 1.1.2026 8:00:00)\n"));
    }
    tick(m, 61);
    const QStringList told = errors_.filter("plánuje jiný plánovač");
    ASSERT_EQ(told.size(), 1) << errors_.join('\n').toStdString();
    EXPECT_TRUE(told[0].contains(namesItself ? "PID 4242" : "jiný program")) << told[0].toStdString();
    tick(m, 61);
    EXPECT_EQ(errors_.filter("plánuje jiný plánovač").size(), 1) << errors_.join('\n').toStdString();
    EXPECT_FALSE(m.Scheduling());
  }
}

// Planner.ini with many tasks is read once; the checks after read nothing while it
// stays unchanged (n and 10n tasks read the same number of sections per task).
TEST_F(PlannerEngineTest, AnUnchangedSettingsFileIsNotReadAgainAtEveryCheck) {
  for (const int n : {50, 500}) {
    SCOPED_TRACE(n);
    service_.reset();
    {
      QByteArray text;
      for (int i = 1; i <= n; ++i) {
        text += QStringLiteral("[%1]\r\nType=EXTERNAL\r\nDescription=Úloha %1\r\nExeFileName=/bin/true\r\n"
                               "Periodicity=4\r\nFirstDate=1.1.2024\r\nFirstTime=23:00:00\r\n")
                    .arg(i)
                    .toUtf8();
      }
      QFile f(ini_);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(text);
    }
    TPlanManager& m = service();
    ASSERT_EQ(m.Tasks().Count(), n);
    m.OnTimer();
    for (int i = 0; i < 10; ++i) tick(m, 61);
    EXPECT_EQ(m.TasksRead(), n);
    writeTask(1, {"Description=Změněno"});
    tick(m, 61);
    EXPECT_EQ(m.TasksRead(), 2 * n);
    EXPECT_EQ(m.Tasks().FindTask(1)->Description, "Změněno");
  }
}
