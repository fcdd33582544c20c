// TFM_Planner: the main window of the task planner Planner. It lists the tasks of
// its TPlanManager with their schedules and states, starts and stops scheduling,
// adds, copies, edits, deletes, starts and stops tasks (the editor TFM_Task), shows
// the CSV and XML logs and edits the global settings (TFM_PlanSettings). Closing
// the window minimises it (to the tray when MinimizeTray is set) until "U&končit";
// only then, or at a shutdown, scheduling stops and [MAIN] is saved.
//
// The window owns its manager, which ticks on the GUI thread; the manager's change
// callback refills the list (on the event loop, never while the manager walks its
// tasks), its tick callback updates the clock and follows the other planner: the
// tasks are read again when Planner.ini changed, runs the other one follows in the
// task table are shown as running, and a row that no longer shows what its task
// does now is drawn anew. The list rows carry task numbers, not task objects: a
// re-read may replace them. An edited task is written with only what the editor
// edits, over the run fields the file holds then. GUI thread.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>

#include "PlannerClasses.h"

class QAction;
class QColor;
class QLabel;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

class TFM_Planner : public QMainWindow {
  Q_OBJECT
 public:
  // Parameters: the command line ("/INI=file", "/LOG=file"). CtrlHeld: the Ctrl key
  // was down at start (no automatic start). Clock and TaskTableName as the manager's.
  TFM_Planner(const QStringList& parameters, bool ctrlHeld, TPlanClock* clock = nullptr,
              const QString& taskTableName = QString(), QWidget* parent = nullptr);
  ~TFM_Planner() override;

  TPlanManager& Manager() { return *manager_; }
  // The task of the selected row; null when none.
  TPlanTask* SelectedTask() const;
  // For tests: selects a task's row.
  void SelectTask(int taskNum);
  // Rebuilds the rows in display order; Select is the task to select (0: the first row).
  void FillTaskList(int select = 0);
  // The texts of a task's ten columns at Now.
  static QStringList RowTexts(TPlanTask& task, TDateTime now);
  // The state shown for a task: its own run's, or that of a run the other planner
  // follows (RunStart receives that run's start).
  static TPlanTaskState ShownState(const TPlanTask& task, TDateTime* runStart);
  static bool ShownRunning(const TPlanTask& task);
  static QString StateText(int state);
  QString TextLogFileName() const { return textLogFile_; }
  bool CloseMinimizes() const { return closeMinimizes_; }

  // Actions (the toolbar's and the tests').
  void StartClick();
  void StopClick();
  void NewTaskClick(bool fromSelected);
  void EditClick();
  void DeleteClick();
  void RunTaskClick();
  void StopTaskClick();
  void SettingsClick();
  void LogCSVClick();
  void LogXMLClick();
  void MinimizeClick();
  void ShowClick();
  void ExitClick();

  // The editor the actions open; tests replace it (OK: true, the task filled in).
  std::function<bool(TPlanTask& task, bool newTask)> EditTask;

  QToolBar* TB_Main;
  QAction *AC_Start, *AC_Stop, *AC_Add, *AC_NewTask, *AC_NewTaskCopy, *AC_Edit, *AC_Delete, *AC_RunTask,
      *AC_StopTask, *AC_Log, *AC_LogCSV, *AC_LogXML, *AC_Settings;
  QAction *AC_TrayShow, *AC_TrayStart, *AC_TrayStop, *AC_TrayClose;
  QTreeWidget* LV_Tasks;
  QLabel* LB_Clock;
  // Shown over the task list while it is empty: what to do, or why nothing is listed.
  QLabel* LB_EmptyHint;
  QPushButton *BT_Minimize, *BT_Close;
  QSystemTrayIcon* TrayIcon() const { return trayIcon_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void buildControls();
  QAction* newAction(const QString& text, const char* name);
  void buildToolBar();
  void buildTaskList();
  void connectActions();
  void firstActivation();
  void updateActions();
  // [MAIN] written unless the settings file was refused (which was said once). A
  // failed write is told, or asked about (Opakovat/Storno) where a change or the
  // program's end is at stake.
  enum class TSaveFailure { Tell, AskToRetry, AskToRetryKeep };
  bool saveMain(TSaveFailure onFailure = TSaveFailure::Tell);
  void updateClock();
  // A row's texts, colour and weight, and a text of them all.
  QString rowSignature(TPlanTask& task, TDateTime now, QStringList* texts, QColor* color, bool* bold) const;
  // Whether every row shows what its task shows now, in display order.
  bool rowsCurrent();
  void taskChanged();
  void itemChanged(QTreeWidgetItem* item, int column);
  void writeTextLog(const QString& text);
  void setScheduling(bool on);
  void minimizeToTray();
  bool runEditor(TPlanTask& task, bool newTask);
  QString historyFile() const;

  std::unique_ptr<TPlanManager> manager_;
  QString textLogFile_;
  bool firstActivation_ = true;
  bool closeMinimizes_ = true;
  bool startOnActivation_ = false;
  bool filling_ = false;
  bool refillPending_ = false;
  QList<int> listed_;  // the task numbers in the list, in its order
  QSystemTrayIcon* trayIcon_ = nullptr;
  QPointer<QMenu> trayMenu_;
};
