// The planner's tasks and their schedules.
//
// A TPlanTask starts one program on a schedule: a tool program of the plug-in
// registry (its Type names the plug-in) or any other program (Type "EXTERNAL"). It is
// kept as one section of Planner.ini named after its number. The task computes its
// next run and whether it is due from a time that the caller passes in, so the rules
// below are pure functions of the task and the clock. TPlanTaskList owns the tasks of
// one manager (PlannerClasses.h), which starts and follows the runs; the run fields
// here are that manager's bookkeeping. Everything lives on the manager's thread.
#pragma once

#include <QString>
#include <bitset>
#include <functional>
#include <memory>
#include <vector>

#include "PellDateTime.h"

class TIniFile;
class TPellSendMailObject;
class TPlanManager;
class TPlanTaskList;

enum TPlanPeriodicity : int {
  ppOnce = 0,
  ppPermanent = 1,  // again and again, PeriodPermanent minutes after the last end
  ppInterval2 = 2,  // not offered: never runs
  ppInterval3 = 3,
  ppDaily = 4,
  ppWeekly = 5,
  ppMonthly = 6,
  ppYearly = 7,
  ppAfterTask = 8,  // after the parent task, when the condition on its result holds
};

enum TPlanTaskState : int {
  psInactive = 0,
  psWaiting = 1,    // a child marked by its parent's scheduled start
  psActivated = 2,  // process started, not yet reported
  psRunning = 3,
  psClosing = 4,
  psInactiveAfterRun = 5,  // a task of periodicity 8 after its run
};

enum TPlanCondition : int { pcSuccess = 0, pcFailure = 1, pcAlways = 2 };

class TPlanTask {
 public:
  static const QString ExternalType;  // "EXTERNAL"

  // Defaults: enabled, LastResult -1, ConditionType 2, everything else 0 or empty.
  TPlanTask(TPlanManager* manager, TPlanTaskList* list);
  ~TPlanTask();
  TPlanTask(const TPlanTask&) = delete;
  TPlanTask& operator=(const TPlanTask&) = delete;

  // The stored fields, the state and current result, and the mail settings.
  void Assign(const TPlanTask& source);
  // What the task editor edits: everything stored except the number and the run
  // fields (LastRunTime, LastEndTime, LastResult), and no run state.
  void AssignSettings(const TPlanTask& source);
  // Every key of the task's section, whatever the periodicity.
  void LoadFromIni(const TIniFile& ini);
  // Erases the section and writes the keys of the task's periodicity in their order.
  void SaveToIni(TIniFile& ini) const;
  void ResetRunInfo();

  bool IsPlugin() const;  // Type is not "EXTERNAL" (compared with case)
  bool IsRunning() const { return State >= psActivated && State <= psClosing; }
  TPlanTask* ParentTask() const;
  // Follows the parents while the periodicity is 8; null when the chain breaks.
  // Only tests call it: the first task of a chain.
  TPlanTask* RootTask() const;
  std::vector<TPlanTask*> GetChildren() const;
  bool HasChildren() const { return !GetChildren().empty(); }
  bool DayMatches(TDateTime date) const;

  // The next run at Now, 0 for none (and while running). Now is taken to the minute.
  TDateTime NextRunTime(TDateTime now) const;
  // Whether the scheduler starts the task at a check at Now. PreviousCheck is the time
  // of the check before (0 when this is the first one): a run whose time came since
  // then is still due, so a check interval above a minute misses none. A task of
  // periodicity 8 whose condition fails goes back to state 0.
  bool IsDue(TDateTime now, TDateTime previousCheck);
  // A schedule for a new task or a changed periodicity: the next run after Now.
  void SetDefaultSchedule(TDateTime now);
  // FirstDate and FirstTime from the next run after Now (FirstDate cleared first),
  // as the editor proposes them for a new task whose schedule changed.
  void RecomputeFirstRun(TDateTime now);
  // The message of the first setting that keeps the task from being saved, empty when
  // there is none: no type, description or program; a plug-in without parameters
  // (except "PIPIT"); a first date from today on on a day the schedule skips; a task
  // after another without its parent.
  QString SettingsError(TDateTime now) const;
  // A once task whose first run lies after Now (both to the minute): saving its edit
  // makes it run again.
  bool FirstRunAfter(TDateTime now) const;
  // A mail that is sent (a mode other than "neodesílat") and has no recipient or
  // subject gets Email and the task's Type.
  void FillMailDefaults(bool sms, const QString& email);
  // "denně (v 8:00)", "týdně (po,st v 8:00)", "po skončení úlohy (Záloha)", ...
  QString GetScheduleText() const;
  TPellSendMailObject& MailSettings() const { return *mail_; }

  // Runs, carried out with the manager's clock, task table and log
  // (PlannerClasses.cpp). Run starts the program now; Scheduled says whether the
  // scheduler (true) or the user (false) started it.
  void Run(bool scheduled);
  // Follows this planner's own run through its task-table record.
  void RefreshState();
  // The stop request with Result (1 the user, 2 the deadline).
  void Abort(int result);
  void SendEmails(bool success);
  // One row of the planner's log and one line of the run's mail log.
  void WriteLog(const QString& text);
  void AfterRun();
  // TimeOut, or the manager's DefaultTimeOut for a task without one.
  int EffectiveTimeOut() const;

  // Stored in the section named after TaskNum.
  int TaskNum = 0;
  QString Type;
  QString Description;
  bool Enabled = true;
  QString ExeFileName;
  QString ExeParameters;
  TDateTime LastRunTime = 0;  // to the minute
  TDateTime LastEndTime = 0;  // to the minute
  int LastResult = -1;
  int Periodicity = ppOnce;
  int PeriodInterval = 0;
  int PeriodPermanent = 0;      // minutes
  std::bitset<8> PeriodWeek;    // ISO days 1 Monday .. 7 Sunday
  int PeriodMonth = 0;
  int PeriodYear_Day = 0;
  int PeriodYear_Month = 0;
  TDateTime FirstDate = 0;
  TDateTime FirstTime = 0;
  int MaxTime = 0;  // hours
  int TimeOut = 0;  // minutes
  TDateTime PauseFrom = 0;
  TDateTime PauseTo = 0;
  int ParentTaskName = 0;  // ParentTaskName_1: the parent's number
  int ConditionType = pcAlways;

  // Run fields, not stored.
  TPlanTaskState State = psInactive;
  int CurrentResult = 0;
  bool Scheduled = false;
  TDateTime RunStart = 0;
  TDateTime Deadline = 0;
  quint32 ProcessId = 0;
  TDateTime LogStart = 0;
  std::function<void(TPlanTask*)> OnChange;

  TPlanManager* Manager() const { return manager_; }

 private:
  friend class TPlanManager;
  // The clock of one computation in whole minutes since 30.12.1899: now, the start
  // of today, and the check before (a run due after it is not missed yet).
  struct TClockView {
    qint64 now;
    qint64 today;
    qint64 since;
  };
  static TClockView clockAt(TDateTime now, TDateTime previousCheck);
  qint64 nextRun(const TClockView& clock) const;  // minutes, 0 for none
  qint64 lastRunForSchedule(const TClockView& clock) const;
  // FirstDate and FirstTime from the next run with FirstDate = FirstDay (minutes);
  // without a next run today at 0:00.
  void applyNextRun(TDateTime now, qint64 firstDay);
  bool alreadyRunOn(qint64 candidate, const TClockView& clock) const;
  qint64 baseDate(const TClockView& clock) const;
  qint64 applyPause(qint64 run, const TClockView& clock) const;
  qint64 nextMonthly(const TClockView& clock) const;
  qint64 nextYearly(const TClockView& clock) const;

  TPlanManager* manager_;
  TPlanTaskList* list_;
  std::unique_ptr<TPellSendMailObject> mail_;
  void changed();
  // The run ended without a process to follow (it could not be started or entered):
  // recorded as a failed run of this due time, so it is not retried at every check.
  void failStart(const QString& text);
  void finishRun(int result, TDateTime start, TDateTime end, const QString& resultText);

  // The manager's own run: the task-table slot and the steady start.
  int slot_ = -1;
  qint64 runStartSteady_ = 0;
  bool runUnsaved_ = false;  // the run fields are not in the file yet
  QString unsavedText_;
};

class TPlanTaskList {
 public:
  explicit TPlanTaskList(TPlanManager* manager) : manager_(manager) {}
  // Bound to every task added from now on.
  void SetOnChange(std::function<void(TPlanTask*)> onChange) { onChange_ = std::move(onChange); }
  TPlanTaskList(const TPlanTaskList&) = delete;
  TPlanTaskList& operator=(const TPlanTaskList&) = delete;

  // A new task with this number at the end, bound to the manager's change callback.
  TPlanTask* AddTask(int taskNum);
  TPlanTask* FindTask(int taskNum) const;
  void Remove(TPlanTask* task);
  void Clear() { items_.clear(); }
  int Count() const { return int(items_.size()); }
  TPlanTask* GetItem(int index) const { return items_.at(size_t(index)).get(); }
  // Display order at Now: enabled first, then by next run (0 first); each task of
  // periodicity 8 after its root, ancestors before descendants, siblings by
  // Description; tasks whose chain of parents breaks come last.
  void Sort(TDateTime now);

 private:
  TPlanManager* manager_;
  std::function<void(TPlanTask*)> onChange_;
  std::vector<std::unique_ptr<TPlanTask>> items_;
};

namespace PlanSchedule {
// The name of a periodicity in the task editor's list; empty for 2, 3 and others.
QString PeriodicityName(int periodicity);
// A date-time cut to the whole minute.
TDateTime TruncMinute(TDateTime value);
}  // namespace PlanSchedule
