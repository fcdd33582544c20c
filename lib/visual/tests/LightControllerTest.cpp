/*
 * Tests the light controller. It covers the rules for the daily pause window and the purge of the
 * dated text log, the manager's settings file and its clock-driven pause, start and purge, the
 * form's pages and actions, and the demonstration program run as its own process. The manager
 * tests replace the clock with a lambda over a local QDateTime, so assigning to that variable
 * moves the manager's time without waiting. The helpers read and write log text as CP1250 with
 * CRLF line ends. The process tests start LIGHT_CONTROLLER_DEMO on the offscreen platform and end
 * it through ProcessControl::requestClose.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <functional>
#include <thread>
#include <utility>

#include "Cp1250.h"
#include "IniFile.h"
#include "ImmutableFiles.h"
#include "LightDemoForms.h"
#include "PellExceptions.h"
#include "ProcessControl.h"
#include "RecordedDialogs.h"
#include "VisualTestApp.h"

using LightControllerRules::InPause;
using LightControllerRules::PurgeLines;

namespace {

// An unreadable file gives no lines. A final CRLF is dropped first so it adds no empty last line,
// and an empty text gives no lines rather than one empty line; "a\r\nb\r\n" gives [a, b].
QStringList readLines(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QString text = Cp1250::decode(file.readAll());
  if (text.endsWith("\r\n")) text.chop(2);
  return text.isEmpty() ? QStringList() : text.split("\r\n");
}

// On a failed open, ASSERT_TRUE leaves only this function; the failure is recorded and the caller
// goes on.
void writeFile(const QString& fileName, const QByteArray& bytes) {
  QFile file(fileName);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// The demonstration program's settings Demo.ini in the home folder of Env, holding Settings.
QString writeDemoIni(const TestEnv& env, const QByteArray& settings) {
  // The home folder is made first, since writeFile creates no folders.
  QDir().mkpath(env.path("home"));
  const QString ini = env.path("home/Demo.ini");
  writeFile(ini, settings);
  return ini;
}

// Runs the demonstration program with /EXECUTE and Arguments until it has written its
// start line to Log, then asks it to close; its exit code.
int runDemoUntilAskedToClose(const QString& log, const QStringList& arguments) {
  QProcess demo;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  demo.setProcessEnvironment(environment);
  // With /EXECUTE the program monitors at once; its first log line shows it is running, and only
  // then is it asked to close.
  demo.start(LIGHT_CONTROLLER_DEMO, QStringList{"/EXECUTE", "/LOG=" + log} + arguments);
  // -1 on a failed start or a process that does not finish within a minute; callers expect 0.
  if (!demo.waitForStarted(60000)) return -1;
  // Waits up to a minute until the log holds exactly one line, the start line.
  EXPECT_TRUE(QTest::qWaitFor([&] { return readLines(log).size() == 1; }, 60000));
  // A close request rather than a kill, so the program can stop monitoring and keep its settings
  // before exiting.
  EXPECT_TRUE(ProcessControl::requestClose(demo.processId()));
  if (!demo.waitForFinished(60000)) return -1;
  return demo.exitCode();
}

}  // namespace

// The pause runs from "from" to "to" and wraps past midnight when from is later. Both ends count,
// and the end minute counts in full, so 06:00:59 is paused but 06:01 is not. Equal ends pause that
// one minute only: 10:00:59 is paused, 09:59 and 10:01 are not.
TEST(LightControllerRules, DailyPauseWindow) {
  struct Case {
    const char *now, *from, *to;
    bool paused;
  } cases[] = {
      {"23:30", "22:00", "06:00", true},  {"05:59", "22:00", "06:00", true},  {"06:01", "22:00", "06:00", false},
      {"22:00", "22:00", "06:00", true},  {"06:00:59", "22:00", "06:00", true}, {"21:59:59", "22:00", "06:00", false},
      {"00:00", "22:00", "06:00", true},  {"12:00", "22:00", "06:00", false},
      {"10:00:59", "10:00", "10:00", true}, {"10:01", "10:00", "10:00", false}, {"09:59", "10:00", "10:00", false},
      {"08:00", "08:00", "17:00", true},  {"17:00:30", "08:00", "17:00", true}, {"17:01", "08:00", "17:00", false},
      {"07:59", "08:00", "17:00", false},
  };
  // Texts longer than five characters carry seconds.
  const auto time = [](const char* text) {
    return QTime::fromString(QString::fromLatin1(text), strlen(text) > 5 ? "HH:mm:ss" : "HH:mm");
  };
  for (const Case& c : cases)
    EXPECT_EQ(InPause(time(c.now), time(c.from), time(c.to)), c.paused) << c.now << " " << c.from << "-" << c.to;
}

// Lines dated before keep are dropped, scanning from the top until the first line dated keep or
// later; everything after it stays, even an older date, as the third case shows. Lines without a
// date, such as a header, an empty line or a single word, stay where they are. A date without
// leading zeros such as 1.3.2024 still counts as a date and is dropped. Only the date matters:
// 09.03.2024 23:59:59 goes.
TEST(LightControllerRules, PurgeOfTheTextLog) {
  const QDate keep(2024, 3, 10);
  struct Case {
    const char* name;
    QStringList lines, kept;
  } cases[] = {
      {"old lines go", {"08.03.2024 10:00:00  a", "09.03.2024 23:59:59  b", "10.03.2024 00:00:01  c"},
       {"10.03.2024 00:00:01  c"}},
      {"undated and unsplit lines stay",
       {"Začátek protokolu", "", "01.03.2024 10:00:00  a", "slovo", "1.3.2024 8:00:00  b", "11.03.2024 10:00:00  c"},
       {"Začátek protokolu", "", "slovo", "11.03.2024 10:00:00  c"}},
      {"the scan ends at the first kept date", {"10.03.2024 1:00:00  a", "01.03.2024 1:00:00  out of order"},
       {"10.03.2024 1:00:00  a", "01.03.2024 1:00:00  out of order"}},
      {"all old", {"01.01.2024 1:00:00  a"}, {}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(PurgeLines(c.lines, keep), c.kept) << c.name;
}

// LoadFromIni without a file gives the defaults checked below. After SaveToIni, a fresh manager
// reads the stored values back.
TEST(LightControllerManager, SettingsAndDefaults) {
  TestEnv env;
  QDir().mkpath(env.path("home"));
  const QString ini = env.path("home/Demo.ini");
  TDemoControllerManager manager;
  manager.IniFileName = ini;
  manager.LoadFromIni();  // no file: the defaults
  EXPECT_EQ(manager.SMTPPort, 25);
  EXPECT_TRUE(manager.AutoStart);
  EXPECT_TRUE(manager.AutoTray);
  EXPECT_FALSE(manager.TestPause);
  EXPECT_EQ(manager.PauseFrom, QTime(0, 0));
  EXPECT_EQ(manager.LogMaxDay, 31);
  EXPECT_EQ(manager.LogMaxRow, 1000);
  manager.EmailFrom = "kontrolor@example.cz";
  manager.TestPause = true;
  manager.PauseFrom = QTime(22, 0);
  manager.PauseTo = QTime(6, 0);
  manager.StartDelay = 5;
  manager.LogMaxDay = 0;
  manager.SaveToIni();
  TIniFile file(ini);
  // Times are stored with seconds, as 22:00:00.
  EXPECT_EQ(file.ReadString("MAIN", "PauseFrom", ""), "22:00:00");
  // The section is read as "main" and still found; the test expects section names to match in any
  // letter case.
  EXPECT_EQ(file.ReadString("main", "EmailFrom", ""), "kontrolor@example.cz");
  TDemoControllerManager again;
  again.IniFileName = ini;
  again.LoadFromIni();
  EXPECT_EQ(again.PauseTo, QTime(6, 0));
  EXPECT_EQ(again.StartDelay, 5);
  EXPECT_TRUE(again.TestPause);
  // With LogMaxDay stored as 0, the reloaded manager reports Enabled_TestLog false.
  EXPECT_FALSE(again.Enabled_TestLog());
}

TEST(LightControllerManager, PauseAndPurgeFollowTheClock) {
  TestEnv env;
  QDir().mkpath(env.path("home"));
  // 21:59 with StartDelay 10: first monitoring is refused at once and allowed 11 seconds later.
  // The pause window 22:00-06:00 then makes EnableTime_Pause false inside it and true outside.
  QDateTime now(QDate(2024, 3, 10), QTime(21, 59));
  TDemoControllerManager manager;
  manager.Now = [&] { return now; };
  QStringList report;
  manager.OnMonitor = [&](const QString& text) { report << text; };
  manager.TestPause = true;
  manager.PauseFrom = QTime(22, 0);
  manager.PauseTo = QTime(6, 0);
  manager.StartDelay = 10;
  manager.LogFileName = env.path("home/Demo.log");
  // One line from January and one from the keep day, so the first purge has something to drop.
  writeFile(manager.LogFileName, "01.01.2024 10:00:00  old\r\n10.03.2024 10:00:00  new\r\n");
  manager.StartMonitoring();
  // The tick handlers are called directly through Template rather than by waiting on its timer.
  TLightControllerTemplate& tmpl = *manager.Template;
  EXPECT_FALSE(tmpl.EnableFirstMonitoring());
  EXPECT_TRUE(tmpl.EnableTime_Pause());
  now = now.addSecs(11);
  EXPECT_TRUE(tmpl.EnableFirstMonitoring());
  now.setTime(QTime(23, 30));
  EXPECT_FALSE(tmpl.EnableTime_Pause());
  now.setTime(QTime(5, 59));
  EXPECT_FALSE(tmpl.EnableTime_Pause());
  now.setTime(QTime(6, 1));
  EXPECT_TRUE(tmpl.EnableTime_Pause());
  // Called again after the pause ended, yet the report holds one resume line, and the pause line
  // appears once although checked twice. Each message is sent only when the state changes.
  EXPECT_TRUE(tmpl.EnableTime_Pause());
  EXPECT_EQ(report, QStringList({"Spuštěno monitorování", "Monitorování přerušeno (pausa od 22:00:00 do 6:00:00)",
                                 "Monitorování obnoveno"}));
  // The first purge comes with the first tick, the next one a day later.
  tmpl.ExOnTimer_TestLog();
  EXPECT_EQ(readLines(manager.LogFileName).size(), 2);  // the start line and "new"
  // The old line is written back to test the daily spacing. Exactly 86400 seconds after the first
  // purge it stays; one second later it is dropped, so the next purge needs more than a full day.
  writeFile(manager.LogFileName, "01.01.2024 10:00:00  old\r\n");
  now = now.addSecs(86400);
  tmpl.ExOnTimer_TestLog();
  EXPECT_EQ(readLines(manager.LogFileName).size(), 1);
  now = now.addSecs(1);
  tmpl.ExOnTimer_TestLog();
  EXPECT_EQ(readLines(manager.LogFileName).size(), 0);
  // Stopping halts the timer, clears Running and appends the end line to the log.
  manager.StopMonitoring();
  EXPECT_FALSE(tmpl.Timer()->isActive());
  EXPECT_FALSE(manager.Running);
  EXPECT_TRUE(readLines(manager.LogFileName).last().endsWith("  Ukončeno monitorování"));
}

// Another writer appends while the log is purged again and again: no line is lost.
TEST(LightControllerManager, PurgeKeepsLinesAppendedMeanwhile) {
  TestEnv env;
  QDir().mkpath(env.path("home"));
  TLightControllerManager manager;
  manager.LogFileName = env.path("home/Demo.log");
  writeFile(manager.LogFileName, "01.01.2000 10:00:00  old\r\nbez data\r\n");
  // A second thread appends 300 lines while this thread purges 100 times with keep on 1 January
  // 2001.
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) TPellBaseManager::WriteLogLine(manager.LogFileName, QString("řádek %1").arg(i));
  });
  for (int i = 0; i < 100; ++i) manager.TestLog_Txt(QDate(2001, 1, 1));
  writer.join();
  manager.TestLog_Txt(QDate(2001, 1, 1));
  const QStringList lines = readLines(manager.LogFileName);
  // 301 lines: the undated "bez data" line plus all 300 appended ones. The line from 2000 is the
  // only one dropped.
  ASSERT_EQ(lines.size(), 301);
  EXPECT_EQ(lines.first(), "bez data");
  EXPECT_TRUE(lines.last().endsWith("  řádek 299"));
  // A log in a missing folder makes the purge throw EInOutError.
  manager.LogFileName = env.path("home/missing/Demo.log");
  EXPECT_THROW(manager.TestLog_Txt(QDate(2001, 1, 1)), EInOutError);
}

TEST(LightControllerForm, RunsFromItsSettingsAndReport) {
  visualApp();
  TestEnv env;
  // AutoStart off, LogMaxRow 3 and SMTPPort 587 in the settings file.
  const QString ini = writeDemoIni(env, "[MAIN]\r\nAutoStart=0\r\nLogMaxRow=3\r\nSMTPPort=587\r\n");
  TFM_DemoController form;
  form.Initialize({"/ini=" + ini, "/LOG=" + env.path("home/Demo.log")});
  form.show();
  QCoreApplication::processEvents();
  TLightControllerManager* manager = form.Manager();
  EXPECT_FALSE(manager->Running);  // AutoStart off, no /EXECUTE
  EXPECT_EQ(form.PC_Main->currentWidget(), form.TS_Result);
  EXPECT_EQ(form.ED_EmailPort->text(), "587");
  // Five lines into a list capped at 3 keep the last three: the first row is "řádek 3" and the
  // newest row, 2, is selected.
  for (int i = 1; i <= 5; ++i) form.AddMonitor(QString("řádek %1").arg(i));
  ASSERT_EQ(form.LX_Log->count(), 3);
  EXPECT_EQ(form.LX_Log->item(0)->text(), "řádek 3");
  EXPECT_EQ(form.LX_Log->currentRow(), 2);

  // After the start, the first row is the start message, not one of the five earlier lines.
  form.AC_Start->trigger();
  EXPECT_TRUE(manager->Running);
  // While monitoring runs, the start button's default action becomes Stop.
  EXPECT_EQ(form.TB_Start->defaultAction(), form.AC_Stop);
  EXPECT_EQ(form.LX_Log->item(0)->text(), "Spuštěno monitorování");
  form.AC_Settings->trigger();
  // The e-mail tab is disabled while monitoring runs, and enabled again after Stop.
  EXPECT_FALSE(form.TS_Email->isEnabled());
  EXPECT_TRUE(form.TB_Settings->isChecked());
  form.AC_Stop->trigger();
  form.AC_Settings->trigger();
  EXPECT_TRUE(form.TS_Email->isEnabled());
  // The pause times are editable only while CX_TestPause is checked.
  EXPECT_FALSE(form.ED_PauseFrom->isEnabled());
  form.CX_TestPause->setChecked(true);
  EXPECT_TRUE(form.ED_PauseFrom->isEnabled());
  // A port that is not a number is stored as 25.
  form.ED_EmailPort->setText("port");
  form.AC_Result->trigger();  // leaving the settings stores them
  EXPECT_EQ(manager->SMTPPort, 25);
  EXPECT_TRUE(manager->TestPause);
  form.AC_Log->trigger();
  // The log page shows the log file name and its text, which already holds the end line written by
  // Stop.
  EXPECT_EQ(form.ED_LogFileNameDesc->text(), env.path("home/Demo.log"));
  EXPECT_TRUE(form.ME_Log->toPlainText().contains("Ukončeno monitorování"));
  // Closing writes the settings, which are read back from the file below.
  form.close();
  TIniFile saved(ini);
  EXPECT_EQ(saved.ReadString("MAIN", "TestPause", ""), "1");
  EXPECT_EQ(saved.ReadString("MAIN", "SMTPPort", ""), "25");
}

// Settings that cannot be written (an immutable file), AutoStart on: the automatic
// start says nothing, since nothing changed; closing asks "Opakovat"/"Storno", and a
// retry once the file can be written saves the settings.
TEST(LightControllerForm, UnwritableSettingsAreAskedAboutAtClosingNotAtTheStart) {
  visualApp();
  TestEnv env;
  const QString ini = writeDemoIni(env, "[MAIN]\r\nAutoStart=1\r\nLogMaxRow=7\r\n");
  TImmutableFiles immutable;
  ASSERT_TRUE(immutable.Set(ini, true));
  // Answers Cancel unless beforeRetry is set. If it is set, it runs beforeRetry once, which makes
  // the file writable again, and answers Retry, so the next save can succeed.
  struct TRetryOnce : RecordedDialogs {
    std::function<void()> beforeRetry;
    QList<int> buttons;
    int ShowMessageConfirm(const QString& text, int shown, bool, QObject*) override {
      questions << text;
      buttons << shown;
      if (!beforeRetry) return IDCANCEL;
      // std::exchange clears beforeRetry before calling it, so any further question gets Cancel.
      std::exchange(beforeRetry, nullptr)();
      return IDRETRY;
    }
  } dialogs;
  {
    // The form lives in this block, so it is destroyed before the settings file is read back
    // below.
    TFM_DemoController form;
    form.Initialize({"/INI=" + ini, "/LOG=" + env.path("home/Demo.log")});
    form.show();
    // Running is not yet true right after show; this waits up to a minute for the automatic start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Manager()->Running; }, 60000));
    EXPECT_EQ(dialogs.errors, QStringList());
    EXPECT_EQ(dialogs.questions, QStringList());

    form.AC_Stop->trigger();
    form.AC_Settings->trigger();
    // A new LogMaxRow gives closing a changed setting to save.
    form.ED_LogMaxRow->setText("9");
    form.AC_Result->trigger();  // leaving the settings stores them
    dialogs.beforeRetry = [&] { ASSERT_TRUE(immutable.Set(ini, false)); };
    form.close();
    EXPECT_EQ(dialogs.errors, QStringList());
    ASSERT_EQ(dialogs.questions.size(), 1);
    // One question with Retry and Cancel buttons; its text names the file first and ends by asking
    // whether to try again.
    EXPECT_EQ(dialogs.buttons, QList<int>{MB_RETRYCANCEL});
    EXPECT_TRUE(dialogs.questions[0].startsWith("Nastavení nebylo uloženo do souboru " + ini + ".\n"))
        << dialogs.questions[0].toStdString();
    EXPECT_TRUE(dialogs.questions[0].endsWith("Zkusit znovu? Storno ukončí program bez uložení nastavení."));
  }
  EXPECT_EQ(TIniFile(ini).ReadString("MAIN", "LogMaxRow", ""), "9");  // written by the retry
}

// Without /INI the settings go to the settings home (PELLANE_HOME), as every
// program's do, and not beside the program.
TEST(LightControllerForm, DemonstrationProgramKeepsItsSettingsInTheSettingsHome) {
  visualApp();
  TestEnv env;
  QDir().mkpath(env.path("home"));
  // No /INI: the program is expected to write LightControllerDemo.ini into the test's home folder.
  EXPECT_EQ(runDemoUntilAskedToClose(env.path("home/Demo.log"), {}), 0);
  EXPECT_TRUE(QFile::exists(env.path("home/LightControllerDemo.ini")));
}

// The demonstration program started as by a shortcut with /EXECUTE: it monitors at
// once and, asked to close, stops monitoring and keeps its settings.
TEST(LightControllerForm, DemonstrationProgramRunsUntilAskedToClose) {
  visualApp();
  TestEnv env;
  QDir().mkpath(env.path("home"));
  const QString log = env.path("home/Demo.log");
  // Two log lines are expected: the start line written because of /EXECUTE and the end line
  // written on the close request. The settings file is kept at the named path.
  EXPECT_EQ(runDemoUntilAskedToClose(log, {"/INI=" + env.path("home/Demo.ini")}), 0);
  const QStringList lines = readLines(log);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].endsWith("  Spuštěno monitorování"));
  EXPECT_TRUE(lines[1].endsWith("  Ukončeno monitorování"));
  EXPECT_TRUE(QFile::exists(env.path("home/Demo.ini")));
}
