// The scheduler shared by the planner window (Planner) and its service (Lapwing).
//
// TPlanManager holds the planner's settings ([MAIN] of Planner.ini) and its tasks
// (PlanTask.h). It ticks once a second on the thread that created it: it refreshes
// the task table, checks for due tasks every CheckInterval seconds while scheduling
// is started, and purges its CSV log once a day. Programs start as child processes
// with an argument vector (never through a shell); a tool gets
// "/EXECUTE /TASKNUM=n [/TIMEOUTMIN=m]" after its parameters and reports through its
// task-table record. Each result goes into the task's section, the CSV log
// Planner.csv, and the task's result mails.
//
// The window and the service may run at once on the same files and table: each
// follows only the runs it started itself, does not start a task whose run the other
// one follows, re-reads Planner.ini at every check (tasks added, changed and deleted
// by the other) and writes a task's run fields into the section as it stands in the
// file, under the file's lock. A Planner.ini that other users can write is refused:
// it names programs that the planner runs.
//
// Time comes from a TPlanClock: wall-clock time for schedules and logs, a steady
// clock for the intervals between ticks, and the one-second timer. Tests pass their
// own clock and drive the ticks by hand. One thread; no threads of its own.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "LastingCondition.h"
#include "OspreyClasses.h"
#include "PellBaseClasses.h"
#include "PlanTask.h"

class QTimer;
class TStartGuard;
class TServerMMFile;
class TTaskTableSystem;
struct TServerMemoryTask;

class TPlanClock {
 public:
  TPlanClock();
  virtual ~TPlanClock();
  TPlanClock(const TPlanClock&) = delete;
  TPlanClock& operator=(const TPlanClock&) = delete;

  // Local wall-clock time.
  virtual TDateTime Now();
  // Milliseconds of a clock that never goes back (nor jumps at a clock change).
  virtual qint64 SteadyMs();
  // Calls OnTick every IntervalMs on the event loop of the calling thread.
  virtual void StartTimer(int intervalMs, std::function<void()> onTick);
  virtual void SetTimerEnabled(bool enabled);

 private:
  std::unique_ptr<QTimer> timer_;
  qint64 steadyStart_ = 0;
};

// The planner's CSV log: "číslo úlohy", "typ úlohy", "název", "čas spuštění",
// "aktuální čas", "text".
class TPlanLog : public TBaseCSVObject {
 public:
  void FillHeader() override;
  static const QString TaskNumColumn;
  static const QString TypeColumn;
  static const QString NameColumn;
};

// The XML view of the planner's log: "Uloha" elements ("Cislo", "Typ", "Nazev")
// around the runs of one task.
class TPlanXML : public TOspreyBaseXML {
 public:
  // Opens a new "Uloha" unless one with this number and description is open.
  void WriteTask(int taskNum, const QString& type, const QString& description);
  void WriteTaskFooter();

 private:
  bool taskOpen_ = false;
  int openNum_ = 0;
  QString openDescription_;
};

// Writes the XML view of the rows of one task of the planner's CSV log. Raises
// EInOutError when the XML file cannot be written.
void ConvertPlanCsvToXml(const QString& csvFile, const QString& xmlFile, int taskNum);

// Whether a file that names programs to run may be used: it (when it exists) and its
// folder belong to the running user or root and no other user may write them. Error
// receives the reason in Czech.
bool CheckOwnerOnlyWritable(const QString& fileName, QString* error);

// One line "dd.mm.yyyy hh:mm:ss  text" appended in place, under the log's lock, to the
// text log of the planner window or its service (the program's path with ".log").
void AppendPlanTextLog(const QString& fileName, const QString& text);

// A task type of the task editor: a plug-in of the registry with CanSchedule.
struct TPlanTaskType {
  QString Type;         // the plug-in's section, or "EXTERNAL"
  QString Description;  // "Externí úloha" for EXTERNAL
  QString ExeFileName;  // PluginPath/ExeName; empty for EXTERNAL
  int TimeOut = 0;
  // The task takes the type's name, description, program and time-out; its
  // parameters are emptied.
  void ApplyTo(TPlanTask& task) const;
};
class TServerModul;
class TServerModulList;
// Reads the plug-in registry PluginIni into Modules, unless others than its owner may
// change it or its folder (it names programs to start): then false with Error.
bool LoadPlanPlugins(const QString& pluginIni, TServerModulList& modules, QString* error);
// The program a plug-in task of Modul's type starts: PluginPath/ExeName.
QString PlanPluginProgram(const TServerModul& modul);
// The plug-ins of PluginIni with CanSchedule in file order, then "EXTERNAL". A missing
// registry, or one that is refused (Error), gives "EXTERNAL" alone.
QList<TPlanTaskType> GetPlanTaskTypes(const QString& pluginIni, QString* error = nullptr);
// The types the editor offers for Task: those of PluginIni, then the task's own type
// (with its program and time-out) when the registry no longer lists it.
QList<TPlanTaskType> GetPlanTaskTypes(const QString& pluginIni, const TPlanTask& task, QString* error = nullptr);
// Why Program may not be started by the planner (Czech), or an empty text: it must be
// an absolute path to an existing regular executable file that only its owner (the
// running user or root) can change, in folders only their owners can change.
QString PlanProgramRefusal(const QString& program);

class TPlanManager {
 public:
  // Clock (not owned) nullptr is the real clock. TaskTableName replaces the system's
  // task-table block (tests). The table is opened and the timer started here.
  explicit TPlanManager(TPlanClock* clock = nullptr, const QString& taskTableName = QString());
  ~TPlanManager();
  TPlanManager(const TPlanManager&) = delete;
  TPlanManager& operator=(const TPlanManager&) = delete;

  // [MAIN] and the tasks of IniFileName. False, with OnError, when the file may not
  // be used (CheckOwnerOnlyWritable) or cannot be read; the task list is then empty.
  bool LoadFromIni();
  // Writes that fail, and any write while the settings are refused, give OnError
  // (with the file and the reason) and leave the file as it was; with Failure given,
  // the text goes there in place of OnError (for a window that asks to retry).
  bool SaveToIni(QString* failure = nullptr);  // [MAIN]
  // Whether the settings file was read and may be written: false after a refusal
  // (LoadFromIni, or a later check that found the file changed and refused it).
  bool SettingsUsable() const { return loaded_ && refusedText_.isEmpty(); }
  bool SaveTask(TPlanTask* task);
  // Writes the settings of an edited task into its section, under the file's lock,
  // with the run fields (LastRunTime, LastEndTime, LastResult) that the file holds
  // now: a run that ended while the editor was open stays recorded. ResetRunInfo
  // writes them reset instead (a once task moved into the future runs again).
  bool SaveEditedTask(TPlanTask* task, bool resetRunInfo);
  // The editor's OK on a new task: a task under a new number with the settings of
  // Edited, written; the task, nullptr when it could not be written.
  TPlanTask* AddEditedTask(const TPlanTask& edited);
  // The editor's OK on a copy of task Number: its settings go into that task (back
  // in the list when it was dropped meanwhile) and are written; a once task moved
  // after now runs again. The task.
  TPlanTask* ApplyEdit(int number, const TPlanTask& edited);
  void DeleteTask(TPlanTask* task);
  // Deletes the task and every task that follows it, each follower before its parent.
  void DeleteTaskTree(TPlanTask* task);
  int GetNewTaskNumber();  // 0 when it cannot be written

  // Scheduling on: due tasks are started by the planner that holds the guard of
  // IniFileName (TStartGuard, "<Planner.ini>.lock"); another planner on the same file
  // waits for it and says (OnError) which one holds it, or why the guard cannot be
  // taken: it never schedules unguarded. Stop releases the guard.
  void Start();
  void Stop();
  bool Started() const { return started_; }
  // Whether this planner holds the scheduler's lock.
  // For tests: whether this planner holds the scheduler's lock.
  bool Scheduling() const;
  // A start by the user: refused (OnError, false) while another planner follows a
  // run of the task.
  bool RunTask(TPlanTask* task);
  // Asks the task's own run to stop (result 1).
  void StopTask(TPlanTask* task);
  // The runs that a planner which ended without finishing them left in the run
  // file (beside IniFileName, ".run"): followed through their task-table record
  // when it is there, else their end is logged as not known.
  void AdoptOrphanRuns();
  QString RunFileName() const;

  // What the window shows follows the other planner: the tasks are read again when
  // Planner.ini changed since they were last read (runs recorded, tasks added, edited
  // or deleted there). True when the file was read. Not during a check.
  bool FollowFile();
  // The record of a live run of Task that another planner follows; null when none.
  const TServerMemoryTask* OtherRun(const TPlanTask* task) const;

  void OnTimer();
  void RefreshTasks();
  void CheckTasks();
  void TestLog();

  TPlanTaskList& Tasks() { return tasks_; }
  // How many task sections were read from the file so far (a check reads none while
  // the file stays unchanged).
  // For tests: how often the task file was read.
  qint64 TasksRead() const { return tasksRead_; }
  TServerMMFile* MMFile() const { return mmFile_.get(); }
  TPlanClock& Clock() { return *clock_; }
  // Seconds between a stop request and the termination of a program still running.
  // For tests: a shorter wait before a tool is killed.
  void SetTerminateDelay(int seconds);

  QString BaseFolder;
  QString IniFileName;
  // What the last LoadFromIni of a file it read has to tell (TIniFile::ReadWarning:
  // UTF-8 with a broken byte, read as CP1250); empty otherwise. The window shows it,
  // the service logs it.
  QString IniReadWarning;
  QString LogFileName;
  QString PluginIni;
  int MinimizeOnStart = 0;
  bool MinimizeTray = false;
  bool AutoStart = false;
  QString Email;
  QString EmailFrom;
  QString SMTPHost;
  QString SMTPPort = QStringLiteral("25");
  QString Charset;
  QString SubjectPrefix;
  int LogMaxDay = 0;
  int CheckInterval = 60;
  // Minutes a run of a task without TimeOut may take before it is stopped; 0 none.
  // Not a [MAIN] key of its own here: the service sets it (ServiceTimeOut).
  int DefaultTimeOut = 0;

  // A refused or unreadable settings file is reported at every check, not only
  // when the reason changes, and waiting behind another planner is logged when it
  // begins, hourly and when it ends, not once (the service's log).
  bool RepeatRefusals = false;

  std::function<void(TPlanTask*)> OnChange;  // a task's state or times changed
  std::function<void()> OnTick;              // every tick, first
  std::function<void(const QString&)> OnError;  // settings refused, files not written
  // "Nebylo možné spustit aplikaci: %s": the window shows it unless minimised.
  std::function<void(const QString&)> OnStartError;

 private:
  friend class TPlanTask;
  // Writes the run fields of Task into its section as the file holds it now; when
  // that fails they are kept for the next try (Retry: say so again only when the
  // reason changed).
  void saveRunInfo(TPlanTask* task, bool retry = false);
  void retryUnsavedRuns();
  // Tasks added, changed or deleted in the file since. A file that is refused or
  // cannot be read is reported at every check and the tasks last read go on; false
  // when there are none.
  bool reloadTasks(bool retryRuns = true);
  QString unreadableText(const QString& reason) const;
  // Whether the settings file may be written (it was read and is not refused); else OnError.
  bool settingsWritable();
  QString refusalText() const;
  void loadTasks(const TIniFile& ini);
  // Whether another planner follows a live run of this task number.
  bool runFollowedElsewhere(const TPlanTask* task) const;
  struct TFileStamp {
    qint64 inode, size, modified, changed;
    bool operator==(const TFileStamp&) const = default;
  };
  static std::optional<TFileStamp> fileStamp(const QString& fileName);
  // Why the task's program may not be started, or an empty text.
  QString programRefusal(const TPlanTask* task) const;
  // Takes the scheduler's guard when it is free; false while another planner holds
  // it or it cannot be taken.
  bool holdScheduler();
  // The run file's entry of a run started or ended by this planner.
  void recordRun(const TPlanTask* task);
  void forgetRun(const TPlanTask* task);
  void checkTask(TPlanTask* task, TDateTime now);
  void error(const QString& text);

  TPlanClock realClock_;
  TPlanClock* clock_;
  std::unique_ptr<TTaskTableSystem> tableSystem_;
  std::unique_ptr<TServerMMFile> mmFile_;
  TPlanTaskList tasks_;
  bool started_ = false;
  std::optional<qint64> refreshStamp_, checkStamp_, purgeStamp_;
  TDateTime previousCheck_ = 0;
  bool refreshing_ = false, checking_ = false, purging_ = false;
  QString refusedText_;
  bool loaded_ = false;
  std::unique_ptr<TStartGuard> schedulerLock_;
  QString holderText_;
  bool unnamedHolderSeen_ = false;  // the last check found the guard held by an unnamed holder
  // The service's standby behind another planner: logged when it begins, hourly, and when it ends.
  TLastingCondition standby_{[this](const QString& text) { error(text); }};
  bool adopted_ = false;
  std::optional<TFileStamp> iniStamp_;  // of Planner.ini as last read
  qint64 tasksRead_ = 0;
};
