#include <gtest/gtest.h>

#include <QTableWidget>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextBrowser>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <sys/mman.h>
#include <unistd.h>

#include "DemoForm.h"
#include "IniFile.h"
#include "OspreyTestSupport.h"
#include "ServerMMFile.h"

namespace {

const QString kProgram = QStringLiteral("pelltoolframegui_tests");

const QString kIni = QStringLiteral(
    "[MAIN]\r\nMinimizeOnExecute=0\r\nEmail=spravce@firma.cz\r\n"
    "[Export]\r\nSteps=2\r\n"
    "[Záloha]\r\nSteps=4\r\n");

// A task number no other test process uses.
int ownTaskNum(int k) { return 1000 + (getpid() % 20000) * 3 + k; }

void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

}  // namespace

TEST(OspreyCommandLine, SwitchesAsTheToolsReadThem) {
  const TOspreyParameters p = ParseOspreyParameters(
      {"/ini=/x/a.ini", "/LOG:/x/a.csv", "/TEMPLATE=Export Brno", "/EXECUTE", "/TASKNUM=12", "/TIMEOUTMIN=90",
       "/PROTOCOL=2", "/SERVERNAME=db1", "/debug", "/UNKNOWN"});
  EXPECT_EQ(p.IniFile, "/x/a.ini");
  EXPECT_EQ(p.LogFile, "/x/a.csv");
  EXPECT_EQ(p.TemplateName, "Export Brno");
  EXPECT_TRUE(p.Execute);
  EXPECT_FALSE(p.Plan);
  EXPECT_EQ(p.TaskNum, 12);
  EXPECT_EQ(p.TimeOutMin, 90);
  EXPECT_TRUE(p.HasProtocol);
  EXPECT_EQ(p.Protocol, 2);
  EXPECT_EQ(p.ServerName, "db1");
  EXPECT_TRUE(p.Debug);

  struct Case {
    QStringList args;
    QString templ;
    int taskNum;
    bool execute, plan;
  } cases[] = {
      {{"/PLAN", "/EXECUTE", "/TEMPLATE=A"}, "A", 0, false, true},  // plan clears execute
      {{"/TEMPLATEExport"}, "xport", 0, false, false},               // no separator: first letter lost
      {{"/TASKNUM=abc"}, "", 0, false, false},
      {{"/TASKNUM=-3"}, "", 0, false, false},
      {{"/EXECUTEX"}, "", 0, false, false},                          // whole-word switches
      {{"/template=\"Brno\""}, "\"Brno\"", 0, false, false},           // quotes were the shell's to remove
  };
  for (const Case& c : cases) {
    const TOspreyParameters q = ParseOspreyParameters(c.args);
    EXPECT_EQ(q.TemplateName, c.templ) << c.args.join(' ').toStdString();
    EXPECT_EQ(q.TaskNum, c.taskNum) << c.args.join(' ').toStdString();
    EXPECT_EQ(q.Execute, c.execute) << c.args.join(' ').toStdString();
    EXPECT_EQ(q.Plan, c.plan) << c.args.join(' ').toStdString();
  }
}

// Closes the test's block and removes its lock object, which outlives the block.
auto removeLockAtEnd(TServerMMFile& table, const QString& block) {
  return qScopeGuard([&table, block] {
    table.Finalize();
    TSharedMemoryBlock::remove(block);  // kept while it holds a run
  });
}

TEST(OspreyForm, PlanModeSelectsTheTemplateAndWritesTheAnswer) {
  guiApp();
  ToolHome env(kProgram, kIni);
  ScriptedUser user;
  // A block of this test's own, so that no other test's answer can interfere.
  const QString block = QStringLiteral("PELLANE-TEST-PLAN-%1").arg(getpid());
  TServerMMFile table;
  table.SetMappingName(block);
  ASSERT_TRUE(table.Initialize());
  const auto removeLock = removeLockAtEnd(table, block);
  TFM_Demo form;
  form.Initialize({"/PLAN", "/EXECUTE", "/TEMPLATE=export"});
  form.Manager()->MMFileMappingName = block;
  form.show();
  settle();
  EXPECT_EQ(form.BT_Run->text(), "OK");
  ASSERT_NE(form.ActualTemplate(), nullptr);
  EXPECT_EQ(form.ActualTemplate()->Name, "Export");
  EXPECT_EQ(form.LB_Log->count(), 0);  // no run
  WriteShortString(table.GetHeader()->PlanParameters, QString());
  form.BT_Run->click();
  settle();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(ReadShortString(table.GetHeader()->PlanParameters), "/TEMPLATE=\"Export\"");
}

TEST(OspreyForm, PlanOkOnTheNewTemplateEntryWritesNothing) {
  guiApp();
  ToolHome env(kProgram, kIni);
  ScriptedUser user;
  const QString block = QStringLiteral("PELLANE-TEST-PLAN0-%1").arg(getpid());
  TServerMMFile table;
  table.SetMappingName(block);
  ASSERT_TRUE(table.Initialize());
  const auto removeLock = removeLockAtEnd(table, block);
  WriteShortString(table.GetHeader()->PlanParameters, QStringLiteral("untouched"));
  TFM_Demo form;
  form.Initialize({"/PLAN"});
  form.Manager()->MMFileMappingName = block;
  form.show();
  settle();
  form.CB_Template->setCurrentIndex(0);
  form.AC_PlanOK->trigger();
  settle();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(ReadShortString(table.GetHeader()->PlanParameters), "untouched");
}

// With a display the shown window stays open with the message; offscreen no one
// would close it, so it closes by itself.
TEST(OspreyForm, MissingTemplateInExecuteModeWithoutDisplayClosesWithResult10) {
  guiApp();
  ToolHome env(kProgram, kIni);
  ScriptedUser user;
  TServerMMFile table;
  ASSERT_TRUE(table.Initialize());
  const int taskNum = ownTaskNum(0);
  const int slot = table.NewTask(getpid(), QString(), taskNum, 0);
  ASSERT_GT(slot, 0);
  {
    TFM_Demo form;
    form.Initialize({"/EXECUTE", "/TEMPLATE=Nic", QStringLiteral("/TASKNUM=%1").arg(taskNum)});
    form.show();
    settle();
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(form.StartFailed());
    EXPECT_EQ(form.ExitCode(), 10);
    ASSERT_GE(form.LB_Log->count(), 1);
    EXPECT_TRUE(form.LB_Log->item(0)->text().contains("Nic"));
    EXPECT_TRUE(user.errors.isEmpty());  // no box in execute mode
    EXPECT_EQ(table.GetTask(slot)->Status, tsFinished);
    EXPECT_EQ(table.GetTask(slot)->Result, 10);
    form.close();
  }
  // A failed start saves nothing on close.
  EXPECT_EQ(TIniFile(env.home(kProgram + ".ini")).ReadString("MAIN", "Email", ""), "spravce@firma.cz");
  EXPECT_FALSE(QFile::exists(env.home("ServHistory.ini")));
  table.ClearTask(table.GetTask(slot));
}

TEST(OspreyForm, RunShowsProgressAndRestoresTheControls) {
  guiApp();
  ToolHome env(kProgram, kIni);
  ScriptedUser user;
  TFM_Demo form;
  form.Initialize({"/TEMPLATE=Záloha"});
  form.show();
  settle();
  EXPECT_TRUE(form.BT_Run->isEnabled());
  form.BT_Run->click();
  settle();
  EXPECT_EQ(form.PC_Main->currentWidget(), form.TS_Finish);
  EXPECT_EQ(form.BT_Run->text(), "&Spustit");
  EXPECT_TRUE(form.TB_Main->isEnabled());
  EXPECT_TRUE(form.PN_Template->isEnabled());
  // A finished run leaves the bar full, never busy (a range of 0..0).
  EXPECT_GT(form.PB_Main->maximum(), 0);
  EXPECT_EQ(form.PB_Main->value(), form.PB_Main->maximum());
  QStringList lines;
  for (int i = 0; i < form.LB_Log->count(); ++i) lines << form.LB_Log->item(i)->text();
  EXPECT_TRUE(lines.contains("Krok 4 z 4")) << lines.join('|').toStdString();
  EXPECT_TRUE(env.read(kProgram + ".csv").contains("\"Záloha\""));
  EXPECT_TRUE(form.isVisible());  // interactive: the window stays

  // The log pages show the CSV log and the XML view of the selected template's runs.
  form.AC_LogCSV->trigger();
  EXPECT_EQ(form.ED_LogFileNameCSV->text(), env.home(kProgram + ".csv"));
  // The log page is a table of the log's columns, not raw CSV text.
  ASSERT_GT(form.GR_LogCSV->rowCount(), 0);
  EXPECT_EQ(form.GR_LogCSV->horizontalHeaderItem(4)->text(), TOspreyLog::TextColumn);
  QStringList texts;
  for (int r = 0; r < form.GR_LogCSV->rowCount(); ++r) texts << form.GR_LogCSV->item(r, 4)->text();
  EXPECT_TRUE(texts.contains("Krok 4 z 4")) << texts.join('|').toStdString();
  form.AC_LogXML->trigger();
  EXPECT_EQ(form.ED_LogFileNameXML->text(), env.home(kProgram + ".xml"));
  const QString xml = form.WB_LogXML->toPlainText();
  EXPECT_TRUE(xml.contains("Šablona: Záloha")) << xml.toStdString();
  EXPECT_TRUE(xml.contains("Krok 4 z 4")) << xml.toStdString();
}

// A log that cannot be written fails the run, and the window says so (not only
// standard error): in a box and in the run's lines.
TEST(OspreyForm, AnUnwritableLogIsSaidInTheWindow) {
  guiApp();
  ToolHome env(kProgram, kIni);
  ScriptedUser user;
  // A desktop with a task bar, as where the user sits at the window.
  user.tray = true;
  const QByteArray display = qgetenv("DISPLAY");
  qputenv("DISPLAY", ":99");
  const auto restore = qScopeGuard([&display] {
    if (display.isEmpty())
      qunsetenv("DISPLAY");
    else
      qputenv("DISPLAY", display);
  });
  TFM_Demo form;
  form.Initialize({"/TEMPLATE=Export", "/LOG=" + env.path("chybi/Demo.csv")});
  form.show();
  settle();
  form.BT_Run->click();
  settle();
  const QStringList said = user.errors.filter("Protokol nelze zapsat");
  ASSERT_EQ(said.size(), 1) << user.errors.join('|').toStdString();
  EXPECT_TRUE(said[0].contains(env.path("chybi/Demo.csv"))) << said[0].toStdString();
  QStringList lines;
  for (int i = 0; i < form.LB_Log->count(); ++i) lines << form.LB_Log->item(i)->text();
  EXPECT_TRUE(lines.contains(said[0])) << lines.join('|').toStdString();
}

TEST(OspreyForm, ClosingDuringARunWithoutATaskbarAbortsWithoutAQuestion) {
  guiApp();
  ToolHome env(kProgram, "[MAIN]\r\n[Dlouhá]\r\nSteps=100000\r\nDelayMs=10\r\n");
  ScriptedUser user;
  TFM_Demo form;
  form.Initialize({"/TEMPLATE=Dlouhá"});
  form.show();
  settle();
  QTimer::singleShot(100, &form, [&] { form.close(); });
  form.BT_Run->click();  // returns when the run ends
  EXPECT_TRUE(form.Manager()->Aborted);  // ended by the close, long before its last step
  EXPECT_TRUE(user.questions.isEmpty());
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(form.Manager()->Running);
}

TEST(OspreyForm, LostServerConnectionClosesTheToolOnce) {
  guiApp();
  ToolHome env(kProgram, kIni);
  ScriptedUser user;
  TFM_Demo form;
  form.Initialize({});
  form.show();
  settle();
  form.EngineErrorHandler(3);  // not reachable: nothing here
  settle();
  EXPECT_TRUE(form.isVisible());
  form.EngineErrorHandler(2);
  form.EngineErrorHandler(2);
  settle();
  EXPECT_FALSE(form.isVisible());
  int lost = 0;
  for (int i = 0; i < form.LB_Log->count(); ++i)
    lost += form.LB_Log->item(i)->text() == OspreyTexts::_rServerLost_CloseProgram;
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(user.errors.size(), 0);  // no taskbar: no box
  vQuitMode = false;
}

TEST(OspreyForm, ShortcutStartsTheToolWithItsTemplate) {
  guiApp();
  ToolHome env(kProgram, kIni);
  setenv("HOME", env.path("user").toLocal8Bit().constData(), 1);
  setenv("XDG_DATA_HOME", env.path("user/share").toLocal8Bit().constData(), 1);
  ScriptedUser user;
  TFM_Demo form;
  form.Initialize({"/TEMPLATE=Záloha"});
  form.show();
  settle();
  // The user ticks the start menu and "run at once" in the shortcut dialog.
  QTimer answer;
  answer.setInterval(10);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog) return;
    answer.stop();
    dialog->findChild<QAbstractButton*>("CX_StartMenu")->setChecked(true);
    dialog->findChild<QAbstractButton*>("CX_AutoExecute")->setChecked(true);
    dialog->findChild<QAbstractButton*>("BT_OK")->click();
  });
  answer.start();
  form.AC_ShortCut->trigger();
  const QString link = env.path("user/share/applications/Ukázkový nástroj - Záloha.desktop");
  QFile f(link);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << link.toStdString();
  const QString entry = QString::fromUtf8(f.readAll());
  EXPECT_TRUE(entry.contains(" /TEMPLATE=Záloha /EXECUTE\n")) << entry.toStdString();
  EXPECT_EQ(user.infos, QStringList{"Zástupce byl vytvořen."});
}

TEST(OspreyForm, ProgressTextsAndDebugTrace) {
  guiApp();
  ToolHome env(kProgram, kIni);
  ScriptedUser user;
  {
    TFM_Demo form;
    form.Initialize({"/DEBUG"});
    form.ShowSmallProgress("Firmy", 10, 3);
    EXPECT_EQ(form.LB_Progress->text(), "(3 z 10) Firmy");
    form.ShowSmallProgress("Firmy", -1, 3);
    EXPECT_EQ(form.LB_Progress->text(), "Firmy");
    form.ShowSmallProgressPercent("Osoby", 40);
    EXPECT_EQ(form.LB_Progress->text(), "(40%) Osoby");
    form.ShowProgress("", 10, 4);
    form.ShowProgress("", -1, 6);
    EXPECT_EQ(form.PB_Main->maximum(), 10);
    EXPECT_EQ(form.PB_Main->value(), 6);
    form.show();
    settle();
    form.AC_Close->trigger();
  }
  const QString trace = env.read(kProgram + "_test.txt");
  for (const char* step : {"AC_CloseExecute", "FormCloseQuery", "FormClose", "FormDestroy-zac", "FormDestroy-kon"})
    EXPECT_TRUE(trace.contains(QStringLiteral("  ") + step)) << step;
}
