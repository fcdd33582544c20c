// Screenshots of the planner Planner: the task list with tasks of several
// schedules and states, the task editor on each page and each schedule's
// sub-page, the settings dialog on each page and both log views.
//
// Usage: PlannerScreenshots <output folder>. Everything the windows read and write
// (Planner.ini, Planner.csv, the task table) stays in a private folder.
#include <QApplication>
#include <QDir>
#include <QAbstractItemView>
#include <QFile>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

#include "ScreenshotSupport.h"
#include "LightControls.h"
#include "PellApplication.h"
#include "PellVelUtils.h"
#include "PlanLogForm.h"
#include "PlanLogXMLForm.h"
#include "PlanSettingsForm.h"
#include "PlanTaskForm.h"
#include "PlannerForm.h"
#include "SharedMemory.h"

namespace {

// The one output every shot goes to; it is opened on argv[1] once the application exists, and main
// returns its exit code.
ScreenshotSupport::Output out;

// The planner settings for the shots: LastTask=5 matches the highest task section. Tasks 2 and 3
// name task 1 as their parent with different ConditionType values, and task 5 has Enabled=0. Each
// %1 becomes yesterday's date, so the last runs shown are recent.
const char* const kPlanner =
    "[MAIN]\r\nLastTask=5\r\nEmail=spravce@firma.cz\r\nSMTPHost=smtp.firma.cz\r\nLogMaxDay=30\r\n"
    "[1]\r\nType=EXTERNAL\r\nDescription=Záloha profilů\r\nExeFileName=/usr/local/bin/Backup\r\n"
    "ExeParameters=/TEMPLATE=\"Týdenní\"\r\nLastRunTime=%1 22:00:00\r\nLastEndTime=%1 22:05:00\r\nLastResult=0\r\n"
    "Periodicity=5\r\nPeriodWeek=1,3,5\r\nFirstDate=1.1.2024\r\nFirstTime=22:00:00\r\nMaxTime=2\r\n"
    "[2]\r\nType=EXTERNAL\r\nDescription=Kontrola záloh\r\nExeFileName=/usr/local/bin/Repair\r\n"
    "LastRunTime=%1 22:05:00\r\nLastResult=9\r\nPeriodicity=8\r\nParentTaskCount=1\r\nParentTaskName_1=1\r\n"
    "ConditionType_1=0\r\n"
    "[3]\r\nType=EXTERNAL\r\nDescription=Hlášení chyb\r\nExeFileName=/usr/local/bin/report\r\nPeriodicity=8\r\n"
    "ParentTaskCount=1\r\nParentTaskName_1=1\r\nConditionType_1=1\r\n"
    "[4]\r\nType=EXTERNAL\r\nDescription=Čištění dočasných souborů\r\nExeFileName=/usr/bin/find\r\n"
    "ExeParameters=/tmp -mtime +7 -delete\r\nPeriodicity=1\r\nPeriodPermanent=90\r\nPauseFrom=22:00:00\r\n"
    "PauseTo=6:00:00\r\nFirstDate=1.1.2024\r\nFirstTime=6:00:00\r\n"
    "[5]\r\nType=EXTERNAL\r\nDescription=Roční uzávěrka\r\nEnabled=0\r\nExeFileName=/usr/local/bin/uzaverka\r\n"
    "Periodicity=7\r\nPeriodYear_Day=31\r\nPeriodYear_Month=12\r\nFirstDate=1.1.2024\r\nFirstTime=23:00:00\r\n";

}  // namespace

int main(int argc, char** argv) {
  // A non-negative code from usage ends the program before anything is created. A negative one
  // lets it go on with argv[1] as the output folder.
  if (const int code = ScreenshotSupport::usage(argc, argv); code >= 0) return code;
  QTemporaryDir root;
  // This is done before TPellApplication is constructed, so the application already sees the
  // private folders.
  ScreenshotSupport::privateFolders(root.path(), {"PELLANE_ETC", "PELLANE_HOME", "XDG_CONFIG_HOME", "TMPDIR", "XDG_RUNTIME_DIR"});
  TPellApplication application(argc, argv);
  out.open(argv[1]);
  const QString home = root.filePath(QStringLiteral("pellane_home"));
  // The d.M.yyyy form matches the FirstDate values inside kPlanner.
  const QString yesterday = QDate::currentDate().addDays(-1).toString(QStringLiteral("d.M.yyyy"));
  ScreenshotSupport::writeCp1250(home + QStringLiteral("/Planner.ini"), QString::fromUtf8(kPlanner).arg(yesterday));
  // Copying the tool registry gives the task editor's type list tool types besides the external
  // one, which is always appended.
  QFile::copy(QStringLiteral(PELL_SERVPLUG_INI), home + QStringLiteral("/ServPlug.ini"));
  // The log rows use zero-padded dd.MM.yyyy, unlike the d.M.yyyy of the settings file.
  const QString stamp = QDate::currentDate().addDays(-1).toString(QStringLiteral("dd.MM.yyyy"));
  // There are three rows, all dated yesterday: task 1 started and finished, then task 2 started.
  // The header follows the column order of TPlanLog::FillHeader.
  ScreenshotSupport::writeCp1250(
      home + QStringLiteral("/Planner.csv"),
      QStringLiteral("\"číslo úlohy\";\"typ úlohy\";\"název\";\"čas spuštění\";\"aktuální čas\";\"text\"\r\n"
                     "1;\"EXTERNAL\";\"Záloha profilů\";\"%1 22:00:00\";\"%1 22:00:00\";\"Úloha spuštěna\"\r\n"
                     "1;\"EXTERNAL\";\"Záloha profilů\";\"%1 22:00:00\";\"%1 22:05:00\";\"Úloha dokončena (úspěch).\"\r\n"
                     "2;\"EXTERNAL\";\"Kontrola záloh\";\"%1 22:05:00\";\"%1 22:05:00\";\"Úloha spuštěna\"\r\n")
          .arg(stamp));

  // The process id in the name keeps parallel runs of this program from sharing one task table.
  const QString table = QStringLiteral("PELLSHOT-PLAN-%1").arg(getpid());
  // The private task table's lock goes with the program.
  struct TUnlink {
    QString name;
    // The guard is declared before window, so it is destroyed after it. The table is removed only
    // after the window and its manager are gone.
    ~TUnlink() {
      TSharedMemoryBlock::remove(name);  // kept while it holds a run
    }
  } unlink{table};
  TFM_Planner window(QStringList(), true, nullptr, table);
  window.StartClick();
  // The state is set directly, so no program is started. This depends on section 4 existing in
  // kPlanner.
  window.Manager().Tasks().FindTask(4)->State = psRunning;  // shown as a run under way
  window.FillTaskList(1);
  window.resize(1200, 360);
  out.save(&window, QStringLiteral("planner-01-seznam-uloh"));

  TPlanTask newTask(&window.Manager(), &window.Manager().Tasks());
  TFM_Task editor(window.Manager(), newTask, true, QString(), &window);
  out.save(&editor, QStringLiteral("planner-02-nova-uloha-uloha"));
  // The task types of the registry installed with the programs, the list open.
  editor.CB_Type->showPopup();
  // The open list lives in its own top-level popup window, so that window is captured rather than
  // the editor.
  out.save(editor.CB_Type->view()->window(), QStringLiteral("planner-02-nova-uloha-typy"));
  // The list is closed before the page changes, so it does not cover the later shots.
  editor.CB_Type->hidePopup();
  editor.PC_Task->setCurrentWidget(editor.TS_Plan);
  const std::pair<int, const char*> periods[] = {{ppOnce, "jednou"},   {ppPermanent, "neprerusene"}, {ppDaily, "denne"},
                                                 {ppWeekly, "tydne"},  {ppMonthly, "mesicne"},      {ppYearly, "rocne"},
                                                 {ppAfterTask, "po-uloze"}};
  // Shots 01 and 02 are already taken. Each later shot takes the next number, zero-padded to two
  // digits: 3 gives "03", and the seven periods use 03 to 09.
  int n = 3;
  for (const auto& [p, name] : periods) {
    editor.CB_Periodicity->SetObjectValue(p);
    // The weekly shot gets one day checked. The box is never cleared, so it also stays checked for
    // the monthly, yearly and after-task shots.
    if (p == ppWeekly) editor.CX_Days[0]->setChecked(true);
    out.save(&editor, QStringLiteral("planner-%1-plan-%2").arg(n++, 2, 10, QLatin1Char('0')).arg(QLatin1String(name)));
  }
  editor.PC_Task->setCurrentWidget(editor.TS_Email);
  editor.CB_EmailModeLog->SetObjectValue(seError);
  out.save(&editor, QStringLiteral("planner-%1-odeslat-email").arg(n++, 2, 10, QLatin1Char('0')));
  editor.close();

  TPlanTask edited(&window.Manager(), &window.Manager().Tasks());
  // edited is a separate object filled from task 1; the editor works on it rather than on the
  // listed task.
  edited.Assign(*window.Manager().Tasks().FindTask(1));
  TFM_Task fix(window.Manager(), edited, false, QString(), &window);
  fix.PC_Task->setCurrentWidget(fix.TS_Plan);
  out.save(&fix, QStringLiteral("planner-%1-oprava-ulohy-plan").arg(n++, 2, 10, QLatin1Char('0')));
  fix.close();

  TFM_PlanSettings settings(window.Manager(), QString(), &window);
  // The page count comes from the tab widget, so each page gets a shot however many there are.
  for (int page = 0; page < settings.PC_Settings->count(); ++page) {
    settings.PC_Settings->setCurrentIndex(page);
    // The name is the page's object name without its first three characters, lowercased: a page
    // named "TS_Email" would give "email".
    out.save(&settings, QStringLiteral("planner-%1-nastaveni-%2")
                        .arg(n++, 2, 10, QLatin1Char('0'))
                        .arg(settings.PC_Settings->currentWidget()->objectName().mid(3).toLower()));
  }
  settings.close();

  TFM_PlanLog csv(window.Manager().LogFileName, &window);
  out.save(&csv, QStringLiteral("planner-%1-protokol-csv").arg(n++, 2, 10, QLatin1Char('0')));
  csv.close();
  const QString xml = home + QStringLiteral("/Planner.xml");
  // Only rows with task number 1 are converted. Both of its rows share number and description, so
  // they stay under one task element.
  ConvertPlanCsvToXml(window.Manager().LogFileName, xml, 1);
  TFM_PlanLogXML xmlView(xml, QString(), &window);
  out.save(&xmlView, QStringLiteral("planner-%1-protokol-xml").arg(n++, 2, 10, QLatin1Char('0')));
  xmlView.close();
  window.ExitClick();
  return out.exitCode();
}
