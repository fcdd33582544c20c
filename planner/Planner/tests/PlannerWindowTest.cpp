// The planner window, its task editor, settings dialog and log views on a private
// Planner.ini and task table, with the clock driven by hand. The plan handshake
// and the service install run real programs (the stand-in tool, Lapwing).
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QKeyEvent>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QSpinBox>
#include <QTextBrowser>
#include <QTreeWidget>
#include <atomic>
#include <functional>
#include <utility>
#include <sys/mman.h>
#include <unistd.h>

#include "OspreyLayoutCheck.h"
#include "Cp1250.h"
#include "IniFile.h"
#include "LightControls.h"
#include "PellDialogs.h"
#include "PellVelUtils.h"
#include "PlanLogForm.h"
#include "PlanLogXMLForm.h"
#include "Elevation.h"
#include "PlanProcess.h"
#include "PlanSettingsForm.h"
#include "PlanTaskForm.h"
#include "PlanTestClock.h"
#include "ProcessControl.h"
#include "PlannerForm.h"
#include "ServerMMFile.h"
#include "SharedMemory.h"
#include "VisualTestApp.h"

// Readable failure messages.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

TDateTime at(int y, int mo, int d, int h = 0, int mi = 0) {
  return PellDateTime::encodeDate(y, mo, d) + PellDateTime::encodeTime(h, mi, 0);
}

class PlannerWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    visualApp();
    ASSERT_TRUE(root_.isValid());
    privateToolFolders(root_);
    home_ = qEnvironmentVariable("PELLANE_HOME");
    ini_ = home_ + QStringLiteral("/Planner.ini");
    static std::atomic<int> counter{0};
    table_ = QStringLiteral("PELLTEST-PLANWIN-%1-%2").arg(getpid()).arg(counter++);
    clock_.now = at(2024, 1, 17, 10, 0);  // a Wednesday
  }
  void TearDown() override {
    for (const QString& f : immutable_) chattr(f, false);
    // A tool a failed test left running.
    for (int i = 0; window_ && i < window_->Manager().Tasks().Count(); ++i) {
      if (const quint32 pid = window_->Manager().Tasks().GetItem(i)->ProcessId) (void)ProcessControl::terminate(pid);
    }
    window_.reset();
    TSharedMemoryBlock::remove(table_);  // kept while it holds a run
  }
  // The stand-in tool as the registered program of the task type TERN.
  void registerTool() {
    QFile f(home_ + QStringLiteral("/ServPlug.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const QFileInfo tool(QStringLiteral(PELL_PLANTOOL));
    f.write(QStringLiteral("[TERN]\r\nPlugin=1\r\nCanSchedule=1\r\nExeName=%1\r\nPluginPath=%2\r\n")
                .arg(tool.fileName(), tool.absolutePath())
                .toUtf8());
  }
  bool chattr(const QString& file, bool immutable) {
    QProcess p;
    p.start(QStringLiteral("chattr"), {immutable ? QStringLiteral("+i") : QStringLiteral("-i"), file});
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok && immutable) immutable_ << file;
    return ok;
  }
  QByteArray iniBytes() const {
    QFile f(ini_);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  void writeIni(const QString& text) {
    QFile f(ini_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
  }
  TFM_Planner& window(bool ctrlHeld = false) {
    window_ = std::make_unique<TFM_Planner>(QStringList(), ctrlHeld, &clock_, table_);
    return *window_;
  }
  QString read(const QString& section, const QString& key) const {
    return TIniFile(ini_).ReadString(section, key, QStringLiteral("<none>"));
  }
  QTreeWidgetItem* row(int index) { return window_->LV_Tasks->topLevelItem(index); }
  QStringList rowTexts(int index) {
    QStringList texts;
    for (int c = 0; c < 10; ++c) texts << row(index)->text(c);
    return texts;
  }

  QTemporaryDir root_;
  QStringList immutable_;
  QString home_, ini_, table_;
  TFakeClock clock_;
  RecordedDialogs dialogs_{IDOK};
  std::unique_ptr<TFM_Planner> window_;
};

const char* const kThreeTasks =
    "[MAIN]\r\nLastTask=3\r\n"
    "[1]\r\nType=EXTERNAL\r\nDescription=Záloha\r\nExeFileName=/bin/true\r\nExeParameters=-x\r\n"
    "LastRunTime=17.1.2024 8:00:00\r\nLastResult=0\r\nPeriodicity=4\r\nFirstDate=1.1.2024\r\nFirstTime=22:30:00\r\n"
    "[2]\r\nType=EXTERNAL\r\nDescription=Kontrola\r\nExeFileName=/bin/true\r\nPeriodicity=8\r\nParentTaskCount=1\r\n"
    "ParentTaskName_1=1\r\nConditionType_1=0\r\n"
    "[3]\r\nType=EXTERNAL\r\nDescription=Vypnutá\r\nEnabled=0\r\nExeFileName=/bin/true\r\nPeriodicity=4\r\n"
    "FirstDate=1.1.2024\r\nFirstTime=6:00:00\r\n";

TEST_F(PlannerWindowTest, ListsTasksInDisplayOrderWithTheirColumns) {
  writeIni(QString::fromUtf8(kThreeTasks));
  TFM_Planner& w = window();
  ASSERT_EQ(w.LV_Tasks->topLevelItemCount(), 3);
  EXPECT_EQ(rowTexts(0), (QStringList{"Záloha", "denně (v 22:30)", "18.1.2024 22:30", "neaktivní", "", "17.1.2024 8:00",
                                      "úspěch", "/bin/true -x", "1.1.2024 22:30", "1"}));
  // The follower right after its parent, marked; the disabled task without a next run, grey.
  EXPECT_EQ(row(1)->text(0), "  - Kontrola");
  EXPECT_EQ(row(1)->text(1), "po skončení úlohy (Záloha)");
  EXPECT_EQ(row(1)->foreground(0).color(), QColor(0, 128, 0));
  EXPECT_EQ(row(2)->text(0), "Vypnutá");
  EXPECT_EQ(row(2)->text(2), "");
  EXPECT_EQ(row(2)->checkState(0), Qt::Unchecked);
  EXPECT_EQ(row(0)->checkState(0), Qt::Checked);
  // The first row is selected; a selected idle task may be edited, deleted and run.
  EXPECT_EQ(w.SelectedTask()->TaskNum, 1);
  EXPECT_TRUE(w.AC_Edit->isEnabled());
  EXPECT_FALSE(w.AC_StopTask->isEnabled());
  // Unticking a row disables the task in the file.
  row(0)->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(read("1", "Enabled"), "0");
  EXPECT_EQ(read("1", "LastResult"), "0");
}

// A damaged Planner.ini: the window says so (file and reason), lists nothing and
// saves nothing over it, also when it ends.
TEST_F(PlannerWindowTest, ADamagedSettingsFileIsShownAndNeverWrittenOver) {
  writeIni(QString::fromUtf8(kThreeTasks));
  {
    QFile f(ini_);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(QByteArray("\0\0x", 3));
  }
  const QByteArray damaged = iniBytes();
  TFM_Planner& w = window();
  ASSERT_EQ(dialogs_.errors.size(), 1);
  EXPECT_TRUE(dialogs_.errors[0].contains(ini_) && dialogs_.errors[0].contains(QStringLiteral("poškozený")))
      << dialogs_.errors[0].toStdString();
  EXPECT_EQ(w.LV_Tasks->topLevelItemCount(), 0);
  w.show();
  // Nothing offers to add to or change what was refused; the empty list says why.
  for (QAction* a : {w.AC_Add, w.AC_NewTask, w.AC_NewTaskCopy, w.AC_Edit, w.AC_Delete, w.AC_RunTask, w.AC_Settings})
    EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
  EXPECT_TRUE(w.LB_EmptyHint->isVisible());
  EXPECT_TRUE(w.LB_EmptyHint->text().contains(ini_)) << w.LB_EmptyHint->text().toStdString();
  w.MinimizeClick();
  w.ShowClick();
  w.ExitClick();
  // Said once, when it was read.
  EXPECT_EQ(dialogs_.errors.size(), 1) << dialogs_.errors.join(" | ").toStdString();
  EXPECT_EQ(iniBytes(), damaged);
}

// A Planner.ini written by hand in UTF-8 with one byte that is no UTF-8 is read as
// before (as CP1250: its tasks are there) and a box names the file and the line;
// a file in UTF-8 throughout opens without a word.
TEST_F(PlannerWindowTest, AUtf8SettingsFileWithABrokenByteIsNamedWithItsLine) {
  const QByteArray comment = QStringLiteral("; Plán – příliš žluťoučký kůň\r\n").toUtf8();
  const struct {
    const char* name;
    QByteArray bytes;
    int line;  // of the broken byte; 0: no warning
  } cases[] = {
      {"utf-8, a broken byte on line 2", comment + "; \xFF\r\n" + kThreeTasks, 2},
      {"utf-8", comment + kThreeTasks, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      QFile f(ini_);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      ASSERT_EQ(f.write(c.bytes), c.bytes.size());
    }
    dialogs_.errors.clear();
    TFM_Planner& w = window();
    EXPECT_EQ(w.LV_Tasks->topLevelItemCount(), 3);
    if (c.line == 0) {
      EXPECT_TRUE(dialogs_.errors.isEmpty()) << dialogs_.errors.join(" | ").toStdString();
    } else {
      ASSERT_EQ(dialogs_.errors.size(), 1) << dialogs_.errors.join(" | ").toStdString();
      EXPECT_TRUE(dialogs_.errors[0].contains(ini_ + QStringLiteral(" je zapsán v kódování UTF-8, ale na řádku %1 ").arg(c.line)))
          << dialogs_.errors[0].toStdString();
    }
    window_.reset();
  }
}

// A Planner.ini that cannot be written: minimising and ending say so in a box and
// the window goes on.
TEST_F(PlannerWindowTest, ASettingsFileThatCannotBeWrittenIsShownInABox) {
  writeIni(QString::fromUtf8(kThreeTasks));
  TFM_Planner& w = window();
  ASSERT_TRUE(chattr(ini_, true));
  w.show();
  w.MinimizeClick();
  ASSERT_GE(dialogs_.errors.size(), 1);
  EXPECT_TRUE(dialogs_.errors[0].contains(QStringLiteral("nebylo uloženo")) && dialogs_.errors[0].contains(ini_))
      << dialogs_.errors[0].toStdString();
  // At the end, as the tools and the monitor do: Opakovat/Storno. The first answer
  // retries once the file can be written again; the settings are then saved.
  struct TRetryOnce : RecordedDialogs {
    std::function<void()> beforeRetry;
    int ShowMessageConfirm(const QString& text, int buttons, bool, QObject*) override {
      questions << text;
      EXPECT_EQ(buttons, MB_RETRYCANCEL);
      if (!beforeRetry) return IDCANCEL;
      std::exchange(beforeRetry, nullptr)();
      return IDRETRY;
    }
  } retry;
  retry.beforeRetry = [this] { ASSERT_TRUE(chattr(ini_, false)); };
  const qsizetype shown = retry.errors.size();
  w.ShowClick();
  w.ExitClick();
  EXPECT_EQ(retry.errors.size(), shown);  // asked, not told
  ASSERT_EQ(retry.questions.size(), 1);
  EXPECT_TRUE(retry.questions[0].contains(QStringLiteral("nebylo uloženo")) &&
              retry.questions[0].contains(QStringLiteral("Zkusit znovu?")))
      << retry.questions[0].toStdString();
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(read("MAIN", "SMTPPort"), "25");  // written by the retry
  window_.reset();
}

TEST_F(PlannerWindowTest, CloseMinimisesAndOnlyExitEndsSavingTheSettings) {
  writeIni(QStringLiteral("[MAIN]\r\nCheckInterval=90\r\n"));
  TFM_Planner& w = window();
  w.show();
  w.StartClick();
  EXPECT_FALSE(w.close());
  EXPECT_TRUE(w.Manager().Started());
  w.ExitClick();
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(w.Manager().Started());
  EXPECT_EQ(read("MAIN", "CheckInterval"), "90");
  EXPECT_EQ(read("MAIN", "SMTPPort"), "25");  // [MAIN] written on close
  QFile log(w.TextLogFileName());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString text = Cp1250::decode(log.readAll());
  EXPECT_TRUE(text.endsWith(QStringLiteral("  Plánovač aktivován\r\n"))) << text.toStdString();
}

TEST_F(PlannerWindowTest, AutoStartRunsAtFirstActivationUnlessCtrlWasHeld) {
  for (const bool ctrl : {false, true}) {
    writeIni(QStringLiteral("[MAIN]\r\nAutoStart=1\r\n"));
    TFM_Planner& w = window(ctrl);
    w.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.Manager().Started(), !ctrl) << ctrl;
    EXPECT_EQ(w.AC_Stop->isVisible(), !ctrl) << ctrl;
    w.ExitClick();
  }
}

TEST_F(PlannerWindowTest, DeleteRemovesTheTaskAndTwoGenerationsOfFollowers) {
  writeIni(QString::fromUtf8(kThreeTasks) +
           QStringLiteral("[4]\r\nType=EXTERNAL\r\nDescription=Hlášení\r\nExeFileName=/bin/true\r\nPeriodicity=8\r\n"
                          "ParentTaskCount=1\r\nParentTaskName_1=2\r\nConditionType_1=2\r\n"));
  TFM_Planner& w = window();
  w.SelectTask(1);
  dialogs_.answer = IDCANCEL;
  w.DeleteClick();
  EXPECT_EQ(dialogs_.questions, QStringList{"Smazat úlohu \"Záloha\" včetně navazujících úloh?"});
  EXPECT_EQ(read("1", "Description"), "Záloha");
  dialogs_.answer = IDOK;
  w.DeleteClick();
  for (const char* gone : {"1", "2", "4"}) EXPECT_EQ(read(gone, "Description"), "<none>") << gone;
  EXPECT_EQ(read("3", "Description"), "Vypnutá");
  ASSERT_EQ(w.LV_Tasks->topLevelItemCount(), 1);
  w.SelectTask(3);
  w.DeleteClick();
  EXPECT_EQ(dialogs_.questions.last(), "Smazat úlohu \"Vypnutá\" ?");
}

TEST_F(PlannerWindowTest, AnEditWritesOnlyTheSettingsOverARunThatEndedMeanwhile) {
  writeIni(QString::fromUtf8(kThreeTasks));
  TFM_Planner& w = window();
  w.SelectTask(1);
  w.EditTask = [this](TPlanTask& task, bool newTask) {
    EXPECT_FALSE(newTask);
    task.Description = QStringLiteral("Záloha dat");
    // Meanwhile a run of the task ended and was recorded.
    TIniFile ini(ini_);
    ini.WriteString(QStringLiteral("1"), QStringLiteral("LastRunTime"), QStringLiteral("17.1.2024 9:55:00"));
    ini.WriteInteger(QStringLiteral("1"), QStringLiteral("LastResult"), 9);
    return true;
  };
  w.EditClick();
  EXPECT_EQ(read("1", "Description"), "Záloha dat");
  EXPECT_EQ(read("1", "LastResult"), "9");
  EXPECT_EQ(read("1", "LastRunTime"), "17.1.2024 9:55:00");
  EXPECT_EQ(w.SelectedTask()->TaskNum, 1);
  // A once task moved to tomorrow loses its run and runs again.
  w.EditTask = [](TPlanTask& task, bool) {
    task.Periodicity = ppOnce;
    task.FirstDate = at(2024, 1, 18);
    return true;
  };
  w.EditClick();
  EXPECT_EQ(read("1", "LastResult"), "-1");
  EXPECT_EQ(w.SelectedTask()->NextRunTime(clock_.now), at(2024, 1, 18, 22, 30));
}

TEST_F(PlannerWindowTest, NewTaskFromPatternStartsWithoutTheRunHistory) {
  writeIni(QString::fromUtf8(kThreeTasks));
  TFM_Planner& w = window();
  w.SelectTask(1);
  QStringList seen;
  w.EditTask = [&seen](TPlanTask& task, bool newTask) {
    seen << QStringLiteral("%1 %2 %3").arg(task.Description).arg(newTask).arg(task.LastResult);
    return true;
  };
  w.NewTaskClick(true);
  EXPECT_EQ(seen, QStringList{"Záloha 1 -1"});
  EXPECT_EQ(read("4", "Description"), "Záloha");
  EXPECT_EQ(read("4", "LastResult"), "-1");
  EXPECT_EQ(TIniFile(ini_).ReadDateTime("4", "LastRunTime", -1), 0);
  EXPECT_EQ(read("MAIN", "LastTask"), "4");
  EXPECT_EQ(w.SelectedTask()->TaskNum, 4);
  // Cancelled: nothing is added.
  w.EditTask = [](TPlanTask&, bool) { return false; };
  w.NewTaskClick(false);
  EXPECT_EQ(read("MAIN", "LastTask"), "4");
}

TEST_F(PlannerWindowTest, ARunningTaskIsShownAndStoppedFromTheList) {
  registerTool();
  writeIni(QStringLiteral("[1]\r\nType=TERN\r\nDescription=Export\r\nExeFileName=%1\r\n"
                          "ExeParameters=/BLOCK=%2 /MODE=handle\r\nPeriodicity=4\r\nFirstDate=1.1.2024\r\n"
                          "FirstTime=10:00:00\r\nMaxTime=1\r\n")
               .arg(QStringLiteral(PELL_PLANTOOL), table_));
  TFM_Planner& w = window();
  w.Manager().SetTerminateDelay(20);
  w.StartClick();
  clock_.Advance(30);
  w.Manager().OnTimer();  // the first check starts the due task
  TPlanTask* task = w.Manager().Tasks().FindTask(1);
  ASSERT_NE(task, nullptr);
  // Followed until the tool reports, for up to a minute.
  const auto follow = [&](int state) {
    QElapsedTimer waited;
    waited.start();
    while (task->State != state && waited.elapsed() < 60000) {
      w.Manager().RefreshTasks();
      QThread::msleep(10);
    }
    QCoreApplication::processEvents();  // the list is refilled on the event loop
    return task->State == state;
  };
  ASSERT_TRUE(follow(psRunning));
  EXPECT_EQ(row(0)->text(3), "probíhá");
  EXPECT_TRUE(row(0)->font(0).bold());
  EXPECT_EQ(row(0)->text(2), "");  // no next run while running
  EXPECT_FALSE(w.AC_Edit->isEnabled());
  EXPECT_FALSE(w.AC_Delete->isEnabled());
  EXPECT_TRUE(w.AC_StopTask->isEnabled());
  w.StopTaskClick();
  ASSERT_TRUE(follow(psInactive));
  EXPECT_EQ(row(0)->text(3), "neaktivní");
  EXPECT_EQ(row(0)->text(6), GetTaskResultStr(trUserCancel));
  EXPECT_FALSE(row(0)->font(0).bold());
  EXPECT_TRUE(w.AC_Edit->isEnabled());
  EXPECT_EQ(read("1", "LastResult"), "1");
}

// The window beside a real Lapwing that runs a task, the window's own scheduling off:
// it shows the service's run from the task table while it goes on, then the result
// the service recorded in Planner.ini, and an edit made in the window meanwhile is
// neither lost to the re-read nor written over the service's result.
TEST_F(PlannerWindowTest, FollowsTheRunsOfTheServiceBesideIt) {
  registerTool();
  const QString finish = root_.filePath(QStringLiteral("finish"));
  writeIni(QStringLiteral("[MAIN]\r\nLastTask=2\r\nCheckInterval=1\r\n"
                          "[1]\r\nType=TERN\r\nDescription=Export\r\nExeFileName=%1\r\n"
                          "ExeParameters=/BLOCK=%2 /MODE=wait \"/WAITFOR=%3\"\r\n"
                          "Periodicity=1\r\nPeriodPermanent=1440\r\nFirstDate=1.1.2020\r\n"
                          "[2]\r\nType=EXTERNAL\r\nDescription=Záloha\r\nEnabled=0\r\nExeFileName=/bin/true\r\n"
                          "Periodicity=4\r\nFirstDate=1.1.2020\r\nFirstTime=22:30:00\r\n")
               .arg(QStringLiteral(PELL_PLANTOOL), table_, finish));
  window_ = std::make_unique<TFM_Planner>(QStringList(), false, nullptr, table_);  // the real clock
  TFM_Planner& w = *window_;
  const auto rowOf = [&w](int taskNum) -> QStringList {
    for (int i = 0; i < w.LV_Tasks->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* item = w.LV_Tasks->topLevelItem(i);
      if (item->text(9) == QString::number(taskNum)) {
        QStringList texts;
        for (int c = 0; c < 10; ++c) texts << item->text(c);
        texts << (item->font(0).bold() ? QStringLiteral("bold") : QString());
        return texts;
      }
    }
    return {};
  };
  // The window's own timer ticks on the event loop, for up to a minute.
  const auto showsWithin = [](const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 60000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      QThread::msleep(10);
    }
    return done();
  };
  ASSERT_EQ(rowOf(1).value(3), "neaktivní");

  QProcess lapwing;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PELLANE_TASK_TABLE"), table_);
  env.insert(QStringLiteral("HOME"), root_.filePath(QStringLiteral("user")));  // its instance lock
  lapwing.setProcessEnvironment(env);
  lapwing.setProcessChannelMode(QProcess::ForwardedChannels);
  lapwing.start(QStringLiteral(PELL_LAPWING), {});
  ASSERT_TRUE(lapwing.waitForStarted(60000));
  auto stop = qScopeGuard([&] {
    QFile(finish).open(QIODevice::WriteOnly);  // the tool ends
    lapwing.terminate();
    lapwing.waitForFinished(60000);
  });

  // The service's run, from the task table: running, bold, its start, no next run.
  ASSERT_TRUE(showsWithin([&] { return rowOf(1).value(3) == "probíhá"; })) << rowOf(1).join('|').toStdString();
  EXPECT_EQ(rowOf(1).value(10), "bold");
  EXPECT_FALSE(rowOf(1).value(4).isEmpty());
  EXPECT_EQ(rowOf(1).value(2), "");
  w.SelectTask(1);
  EXPECT_FALSE(w.AC_Edit->isEnabled());
  EXPECT_FALSE(w.AC_RunTask->isEnabled());
  EXPECT_FALSE(w.Manager().Tasks().FindTask(1)->IsRunning());  // the window follows, it does not run it

  // The user edits task 2 while the service's run ends and is recorded.
  w.SelectTask(2);
  bool recordedWhileEditing = false;
  w.EditTask = [&](TPlanTask& task, bool) {
    task.Description = QStringLiteral("Záloha dat");
    QFile(finish).open(QIODevice::WriteOnly);
    recordedWhileEditing = showsWithin([&] { return rowOf(1).value(6) == "úspěch"; });
    return true;
  };
  w.EditClick();
  EXPECT_TRUE(recordedWhileEditing) << rowOf(1).join('|').toStdString();
  // The result as the service recorded it, and the next run a day after its end.
  const TIniFile ini(ini_);
  EXPECT_EQ(ini.ReadString("1", "LastResult", ""), "0");
  EXPECT_EQ(ini.ReadString("2", "Description", ""), "Záloha dat");
  EXPECT_EQ(ini.ReadString("2", "Enabled", ""), "0");
  const TDateTime lastRun = ini.ReadDateTime("1", "LastRunTime", 0);
  const TDateTime lastEnd = ini.ReadDateTime("1", "LastEndTime", 0);
  ASSERT_NE(lastRun, 0);
  EXPECT_TRUE(showsWithin([&] { return rowOf(1).value(3) == "neaktivní" && rowOf(1).value(10).isEmpty(); }));
  EXPECT_EQ(rowOf(1).value(5), PellDateTime::format(QStringLiteral("d.M.yyyy H:mm"), lastRun));
  EXPECT_EQ(rowOf(1).value(2), PellDateTime::format(QStringLiteral("d.M.yyyy H:mm"), lastEnd + 1));
  EXPECT_EQ(rowOf(2).value(0), "Záloha dat");
  EXPECT_EQ(rowOf(1).value(6), "úspěch");
}

// --- The task editor ---------------------------------------------------------------------

// The checks themselves are the task's (PlanTaskTest); the editor shows the first
// failing one and stays open.
TEST_F(PlannerWindowTest, EditorChecksTheTaskBeforeOk) {
  writeIni(QString::fromUtf8(kThreeTasks));
  TFM_Planner& w = window();
  struct Case {
    const char* name;
    std::function<void(TPlanTask&)> change;
    QString error;
  };
  const std::vector<Case> cases = {
      {"valid", [](TPlanTask&) {}, QString()},
      {"follower without parent", [](TPlanTask& t) { t.Periodicity = ppAfterTask; t.ParentTaskName = 0; },
       "Není zvolena nadřízená úloha."},
  };
  for (const Case& c : cases) {
    TPlanTask task(&w.Manager(), &w.Manager().Tasks());
    task.Assign(*w.Manager().Tasks().FindTask(1));
    c.change(task);
    TFM_Task editor(w.Manager(), task, false, QString());
    dialogs_.errors.clear();
    editor.accept();
    EXPECT_EQ(editor.result() == QDialog::Accepted, c.error.isEmpty()) << c.name;
    EXPECT_EQ(dialogs_.errors.value(0), c.error) << c.name;
  }
}

TEST_F(PlannerWindowTest, EditorProposesTheFirstRunOfANewTaskFromItsSchedule) {
  writeIni(QString());
  TFM_Planner& w = window();
  TPlanTask task(&w.Manager(), &w.Manager().Tasks());
  TFM_Task editor(w.Manager(), task, true, QString());
  EXPECT_EQ(task.Type, "EXTERNAL");  // no registry: the external type alone
  EXPECT_EQ(editor.CB_Type->currentText(), "Externí úloha");
  editor.CB_Periodicity->SetObjectValue(ppWeekly);
  EXPECT_EQ(editor.PC_Period->currentWidget(), editor.TS_PeriodWeek);
  editor.CX_Days[0]->setChecked(true);  // Monday
  EXPECT_EQ(editor.DE_FirstDate->date(), QDate(2024, 1, 22));
  EXPECT_EQ(task.FirstDate, at(2024, 1, 22));
  editor.CB_Periodicity->SetObjectValue(ppAfterTask);
  EXPECT_FALSE(editor.PN_First->isVisibleTo(&editor));
  // A mail mode other than "neodesílat" fills the empty recipient and subject.
  w.Manager().Email = QStringLiteral("spravce@firma.cz");
  editor.CB_EmailModeLog->SetObjectValue(seYes);
  EXPECT_EQ(editor.CB_EmailLog->currentText(), "spravce@firma.cz");
  EXPECT_EQ(editor.ED_EmailSubjectLog->text(), "EXTERNAL");
  EXPECT_TRUE(editor.CB_EmailTypeLog->isEnabled());
  EXPECT_FALSE(editor.CB_EmailSMS->isEnabled());
}

TEST_F(PlannerWindowTest, EditorTakesTheTaskTypesFromThePluginRegistry) {
  const QString registry = home_ + QStringLiteral("/ServPlug.ini");
  QFile f(registry);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QStringLiteral("[TERN]\r\nPlugin=1\r\nCanSchedule=1\r\nDescription=Export dat\r\nExeName=Tern\r\n"
                         "PluginPath=/opt/pellane\r\nTimeOut=90\r\n"
                         "[HERON]\r\nPlugin=1\r\nCanSchedule=0\r\nDescription=Import pošty\r\nExeName=Heron\r\n")
              .toUtf8());
  f.close();
  writeIni(QStringLiteral("[MAIN]\r\nPluginIni=%1\r\n").arg(registry));
  TFM_Planner& w = window();
  TPlanTask task(&w.Manager(), &w.Manager().Tasks());
  task.ExeParameters = QStringLiteral("/TEMPLATE=\"Staré\"");
  TFM_Task editor(w.Manager(), task, true, QString());
  QStringList types;
  for (int i = 0; i < editor.CB_Type->count(); ++i) types << editor.CB_Type->itemText(i);
  EXPECT_EQ(types, (QStringList{"Export dat", "Externí úloha"}));
  editor.CB_Type->setCurrentIndex(1);
  editor.CB_Type->setCurrentIndex(0);
  EXPECT_EQ(task.Type, "TERN");
  EXPECT_EQ(editor.ED_Description->text(), "Export dat");
  EXPECT_EQ(editor.ED_ExeFileName->text(), "/opt/pellane/Tern");
  EXPECT_EQ(editor.ED_ExeParameters->text(), "");
  EXPECT_EQ(editor.SE_TimeOut->value(), 90);
  // A tool's program comes from the registry; its parameters from its plan dialog.
  EXPECT_FALSE(editor.ED_ExeFileName->isEnabled());
  EXPECT_TRUE(editor.SB_Plan->isEnabled());
  // The type of a stored task stays.
  TFM_Task existing(w.Manager(), task, false, QString());
  EXPECT_FALSE(existing.CB_Type->isEnabled());
}

// The registry installed with the programs (the build's copy names the built ones):
// the system's tools are task types, and a tool's task has its plan button.
TEST_F(PlannerWindowTest, EditorOffersTheSystemsToolsOfTheInstalledRegistry) {
  writeIni(QStringLiteral("[MAIN]\r\nPluginIni=%1\r\n").arg(QStringLiteral(PELL_BUILD_DIR "/bin/ServPlug.ini")));
  TFM_Planner& w = window();
  TPlanTask task(&w.Manager(), &w.Manager().Tasks());
  TFM_Task editor(w.Manager(), task, true, QString());
  QStringList types;
  for (int i = 0; i < editor.CB_Type->count(); ++i) types << editor.CB_Type->itemText(i);
  EXPECT_EQ(types, (QStringList{"Odeslání dat (Tern)", "Příjem dat (Plover)", "Přímá synchronizace (Avocet)",
                                "Zálohování dat (Backup)", "Kontrola databází (Repair)", "Externí úloha"}));
  editor.CB_Type->setCurrentIndex(types.size() - 1);
  for (const char* tool : {"Tern", "Plover", "Avocet", "Backup", "Repair"}) {
    SCOPED_TRACE(tool);
    editor.CB_Type->setCurrentIndex(editor.CB_Type->findText(QString::fromUtf8(tool), Qt::MatchContains));
    EXPECT_EQ(task.Type, QString::fromUtf8(tool).toUpper());
    EXPECT_EQ(editor.ED_ExeFileName->text(), QStringLiteral(PELL_BUILD_DIR "/bin/") + QString::fromUtf8(tool));
    EXPECT_TRUE(QFileInfo(editor.ED_ExeFileName->text()).isExecutable());
    EXPECT_TRUE(editor.SB_Plan->isEnabled());
  }
}

TEST_F(PlannerWindowTest, PlanHandshakeTakesTheToolsAnswerWhileTheWindowKeepsTicking) {
  writeIni(QString());
  TFM_Planner& w = window();
  const QString signal = root_.filePath(QStringLiteral("timer fired"));
  struct Case {
    const char* name;
    QString program;
    QString mode;
    QString parameters;  // after the handshake
    QString error;
  };
  const QString before = QStringLiteral("/BLOCK=%1 /MODE=%2 \"/WAITFOR=%3\"");
  const std::vector<Case> cases = {
      {"answered", PELL_PLANTOOL, "ok", QStringLiteral("/BLOCK=%1 /MODE=ok /TEMPLATE=\"Týden\"").arg(table_), QString()},
      {"cancelled", PELL_PLANTOOL, "cancel", before.arg(table_, "cancel", signal), QString()},
      {"missing program", root_.filePath("chybí"), "ok", before.arg(table_, "ok", signal),
       "Nebylo možné spustit aplikaci: " + root_.filePath("chybí")},
  };
  for (const Case& c : cases) {
    QFile::remove(signal);
    TPlanTask task(&w.Manager(), &w.Manager().Tasks());
    task.Type = QStringLiteral("TERN");
    task.Description = QStringLiteral("Export");
    task.ExeFileName = c.program;
    task.ExeParameters = before.arg(table_, c.mode, signal);
    TFM_Task editor(w.Manager(), task, false, QString());
    EXPECT_TRUE(editor.SB_Plan->isEnabled()) << c.name;
    // The tool answers only once this timer has fired: a blocked event loop would not let it.
    QTimer::singleShot(20, &editor, [signal] {
      QFile f(signal);
      f.open(QIODevice::WriteOnly);
    });
    dialogs_.errors.clear();
    editor.RunPlan();
    EXPECT_EQ(editor.ED_ExeParameters->text(), c.parameters) << c.name;
    EXPECT_EQ(dialogs_.errors.value(0), c.error) << c.name;
    QCoreApplication::processEvents();
  }
}

// --- Settings and logs -------------------------------------------------------------------

TEST_F(PlannerWindowTest, SettingsDialogWritesBackAndInstallsTheServiceUnit) {
  writeIni(QString());
  TFM_Planner& w = window();
  const QString units = root_.filePath(QStringLiteral("units"));
  QDir().mkpath(units);
  qputenv("PELLANE_UNIT_DIR", units.toUtf8());
  {
    TFM_PlanSettings dialog(w.Manager(), home_ + QStringLiteral("/ServHistory.ini"));
    // Without the program the service buttons stay off.
    dialog.ED_ServiceFile->setText(root_.filePath(QStringLiteral("Lapwing")));
    EXPECT_FALSE(dialog.BT_Install->isEnabled());
    dialog.ED_ServiceFile->setText(QStringLiteral(PELL_LAPWING));
    EXPECT_TRUE(dialog.BT_Install->isEnabled());
    dialog.RunService = RunAndWait;  // the test runs as a user; pkexec is the program's way
    EXPECT_TRUE(dialog.InstallService(true));
    const QString unit = units + QStringLiteral("/PellanePlanner.service");
    ASSERT_TRUE(QFile::exists(unit));
    QFile f(unit);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("KillMode=process"));
    EXPECT_TRUE(dialog.InstallService(false));
    EXPECT_FALSE(QFile::exists(unit));
    dialog.ED_ServiceFile->setText(QStringLiteral("/bin/false"));
    EXPECT_FALSE(dialog.InstallService(true));
    EXPECT_EQ(dialogs_.errors.value(0), "Servis se nepodařilo nainstalovat.");
    dialog.SE_CheckInterval->setValue(30);
    dialog.CB_SMTPHost->setEditText(QStringLiteral("smtp.firma.cz"));
    dialog.CB_MinimizeOnStart->SetObjectValue(2);
    dialog.accept();
  }
  qunsetenv("PELLANE_UNIT_DIR");
  EXPECT_EQ(w.Manager().CheckInterval, 30);
  EXPECT_EQ(w.Manager().SMTPHost, "smtp.firma.cz");
  EXPECT_EQ(w.Manager().MinimizeOnStart, 2);
  EXPECT_EQ(TIniFile(home_ + QStringLiteral("/ServHistory.ini")).ReadString("SMTPHost", "Value_1", ""), "smtp.firma.cz");
}

TEST_F(PlannerWindowTest, ElevationRunsTheHelperWithoutTheWindowsFolders) {
  // Root's step is the system's helper beside the planner; the window's folders stay
  // behind (the helper takes the services' own from root's record).
  const QStringList command = Elevation::ElevatedCommand("/usr/bin/pkexec", "/opt/pellane/Lapwing", {"/install"});
  EXPECT_EQ(command, (QStringList{"/usr/bin/pkexec", Elevation::HelperProgram(), "Lapwing", "/install"}));
  EXPECT_EQ(QFileInfo(command[1]).absolutePath(), QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath());
  EXPECT_FALSE(command.join(' ').contains("PELLANE_")) << command.join(' ').toStdString();
}

TEST_F(PlannerWindowTest, LogViewsShowTheCsvTextAndOneTasksXml) {
  writeIni(QString::fromUtf8(kThreeTasks));
  TFM_Planner& w = window();
  w.SelectTask(1);
  w.RunTaskClick();  // an external run of /bin/true: "Úloha spuštěna"
  TFM_PlanLog csv(w.Manager().LogFileName);
  EXPECT_TRUE(csv.ME_Log->toPlainText().contains("Úloha spuštěna"));
  EXPECT_TRUE(csv.ME_Log->textCursor().atEnd());
  const QString xml = home_ + QStringLiteral("/Planner.xml");
  ConvertPlanCsvToXml(w.Manager().LogFileName, xml, 1);
  TFM_PlanLogXML view(xml, QString());
  EXPECT_EQ(view.ED_FileName->text(), xml);
  EXPECT_TRUE(view.WB_Log->toPlainText().contains("Úloha: Záloha")) << view.WB_Log->toPlainText().toStdString();
  // Esc alone closes a log view; with a modifier it does not.
  view.show();
  QKeyEvent shiftEsc(QEvent::KeyPress, Qt::Key_Escape, Qt::ShiftModifier);
  QCoreApplication::sendEvent(&view, &shiftEsc);
  EXPECT_TRUE(view.isVisible());
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(&view, &esc);
  EXPECT_FALSE(view.isVisible());
}

// --- Layout ------------------------------------------------------------------------------

TEST_F(PlannerWindowTest, EveryPageIsLaidOutWithoutClippedOrOverlappingControls) {
  writeIni(QString::fromUtf8(kThreeTasks));
  TFM_Planner& w = window();
  w.show();
  QCoreApplication::processEvents();
  const auto check = [](QWidget* form, const QString& where) {
    QCoreApplication::processEvents();
    const QStringList problems = OspreyLayoutCheck::layoutProblems(form) + OspreyLayoutCheck::labelColumnProblems(form);
    EXPECT_EQ(problems, QStringList()) << where.toStdString();
  };
  check(&w, QStringLiteral("window"));
  TPlanTask task(&w.Manager(), &w.Manager().Tasks());
  TFM_Task editor(w.Manager(), task, true, QString());
  editor.show();
  for (int page = 0; page < editor.PC_Task->count(); ++page) {
    editor.PC_Task->setCurrentIndex(page);
    if (editor.PC_Task->currentWidget() != editor.TS_Plan) {
      check(&editor, editor.PC_Task->currentWidget()->objectName());
      continue;
    }
    for (int p : {ppOnce, ppPermanent, ppWeekly, ppMonthly, ppYearly, ppAfterTask}) {
      editor.CB_Periodicity->SetObjectValue(p);
      check(&editor, QStringLiteral("plan %1").arg(p));
    }
  }
  TFM_PlanSettings settings(w.Manager(), QString());
  settings.show();
  for (int page = 0; page < settings.PC_Settings->count(); ++page) {
    settings.PC_Settings->setCurrentIndex(page);
    check(&settings, settings.PC_Settings->currentWidget()->objectName());
  }
  TFM_PlanLog csv(w.Manager().LogFileName);
  csv.show();
  check(&csv, QStringLiteral("csv"));
  TFM_PlanLogXML xml{QString(), QString()};
  xml.show();
  check(&xml, QStringLiteral("xml"));
  w.ExitClick();
}

// An empty task list says how to add a task, and goes once a task is listed.
TEST_F(PlannerWindowTest, AnEmptyListShowsAHint) {
  writeIni(QStringLiteral("[MAIN]\r\nCheckInterval=90\r\n"));
  TFM_Planner& w = window();
  w.show();
  EXPECT_TRUE(w.AC_Add->isEnabled());
  EXPECT_TRUE(w.LB_EmptyHint->isVisible());
  EXPECT_TRUE(w.LB_EmptyHint->text().contains(QStringLiteral("Přidat"))) << w.LB_EmptyHint->text().toStdString();
  w.EditTask = [](TPlanTask& task, bool) {
    task.Type = QStringLiteral("EXTERNAL");
    task.Description = QStringLiteral("Záloha");
    return true;
  };
  w.NewTaskClick(false);
  ASSERT_EQ(w.LV_Tasks->topLevelItemCount(), 1);
  EXPECT_FALSE(w.LB_EmptyHint->isVisible());
  w.ExitClick();
}

// A path in the settings is shown from its start, whole where the screen allows.
TEST_F(PlannerWindowTest, SettingsShowTheServiceProgramsWholePath) {
  writeIni(QStringLiteral("[MAIN]\r\nPluginIni=/tmp/a-rather-long-folder-name/of-the-planners-plug-ins/ServPlug.ini\r\n"));
  TFM_Planner& w = window();
  TFM_PlanSettings settings(w.Manager(), QString());
  settings.show();
  for (QLineEdit* edit : {settings.ED_ServiceFile, settings.ED_PluginIni}) {
    settings.PC_Settings->setCurrentWidget(edit->parentWidget()->parentWidget());
    QCoreApplication::processEvents();
    EXPECT_EQ(edit->cursorPosition(), 0) << edit->objectName().toStdString();
    EXPECT_GE(edit->width(), edit->fontMetrics().horizontalAdvance(edit->text()))
        << edit->objectName().toStdString() << " " << edit->text().toStdString();
  }
  w.ExitClick();
}

}  // namespace
