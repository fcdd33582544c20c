// TFM_Task: the task editor of the planner window. It edits one task object that
// the window owns (a copy of a listed task, or a new one) on three pages: the
// task ("Úlo&ha"), its schedule ("&Plán", with a sub-page per periodicity) and its
// result mails ("&Odeslat e-mail"). "O&K" checks the task and leaves it filled in;
// the window writes it (only the edited settings, see TFM_Planner). The plan button
// runs the tool's plan dialog ("/PLAN") and waits on a nested event loop, so the
// scheduler keeps ticking. Recipient histories live in ServHistory.ini beside the
// program, section "Email". GUI thread.
#pragma once

#include <QDialog>
#include <QList>

#include "PlannerClasses.h"

class QCheckBox;
class QDateEdit;
class QDialogButtonBox;
class QLabel;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QTimeEdit;
class QToolButton;
class TPlComboBox;
class TPlEdit;

class TFM_Task : public QDialog {
  Q_OBJECT
 public:
  // Task is edited in place; NewTask allows choosing its type and gets the default
  // schedule. HistoryFile: ServHistory.ini (empty: none).
  TFM_Task(TPlanManager& manager, TPlanTask& task, bool newTask, const QString& historyFile,
           QWidget* parent = nullptr);
  ~TFM_Task() override;

  // The task's first failing check at the manager's clock (TPlanTask::SettingsError).
  QString Validate() const;
  void accept() override;

  // The page actions (also for the tests).
  void TypeChanged();
  void PeriodicityChanged();
  void ScheduleDetailChanged();
  void MailModeChanged(bool sms);
  void BrowseProgram();
  void RunPlan();
  // Copies every page into the task, and loads them from it.
  void SavePages();
  void LoadPages();

  QTabWidget* PC_Task;
  QWidget *TS_Task, *TS_Plan, *TS_Email;
  TPlComboBox* CB_Type;
  TPlEdit *ED_Description, *ED_ExeFileName, *ED_ExeParameters;
  QToolButton *SB_Browse, *SB_Plan;
  TPlComboBox* CB_Periodicity;
  QSpinBox* SE_TimeOut;
  QStackedWidget* PC_Period;
  QWidget *TS_PeriodNone, *TS_PeriodPermanent, *TS_PeriodWeek, *TS_PeriodMonth, *TS_PeriodYear, *TS_PeriodAfter;
  QSpinBox* SE_PeriodPermanent;
  QTimeEdit *TE_PauseFrom, *TE_PauseTo;
  QList<QCheckBox*> CX_Days;  // Monday .. Sunday
  QSpinBox* SE_PeriodMonth;
  QSpinBox* SE_YearDay;
  TPlComboBox* CB_YearMonth;
  TPlComboBox *CB_ParentTask, *CB_Condition;
  QWidget* PN_First;
  QDateEdit* DE_FirstDate;
  QTimeEdit* TE_FirstTime;
  QSpinBox* SE_MaxTime;
  TPlComboBox *CB_EmailModeLog, *CB_EmailLog, *CB_EmailTypeLog;
  TPlEdit* ED_EmailSubjectLog;
  TPlComboBox *CB_EmailModeSMS, *CB_EmailSMS, *CB_EmailTypeSMS;
  TPlEdit* ED_EmailSubjectSMS;
  QDialogButtonBox* BB_Buttons;

 private:
  void buildTaskPage();
  void buildPlanPage();
  void buildPermanentPage();
  void buildWeekPage();
  void buildMonthPage();
  void buildYearPage();
  void buildAfterTaskPage();
  void buildFirstRun();
  void alignPlanLabels();
  void buildEmailPage();
  void fillLists();
  void connectControls();
  void loadPlanPage();
  void savePlanPage();
  void loadMailPage();
  void saveMailPage();
  void updateControls();

  TPlanManager& manager_;
  TPlanTask& task_;
  bool newTask_;
  QString historyFile_;
  QList<TPlanTaskType> types_;
  bool loading_ = false;
};
