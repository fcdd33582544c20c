// The task table: the one block of memory that the programs of the system share.
//
// The planner enters each tool program it starts as a task record, follows it
// through the record (the tool reports its window, state, progress and result) and
// asks it to stop; a tool run in plan mode hands the chosen parameters back through
// the header. The monitor uses only the header. Every program that maps the block
// must agree byte for byte on the layout below, so the records are fixed-layout
// structs checked at compile time: little-endian integers, date-times as days since
// 30.12.1899 (TDateTime), short strings (a length byte and up to 255 CP1250 bytes).
//
// Who writes what (there is no lock): the planner writes a record when it enters,
// stops and clears a run; the tool writes Handle, Status 2 and 3, Result, EndTime and
// the progress fields of its own record; any program may apply the refresh rules.
// A record is claimed atomically, and a refresh that finds the process gone settles
// the record only if nobody changed its state meanwhile, so a tool's own result is
// never overwritten; a tool's report that it runs moves only a new record (a close
// request stays), and a finished record keeps its result (StartTask, FinishTask
// refuse the rest). Each TServerMMFile object belongs to one thread.
//
// A run the planner entered outlives the programs that had the table open: while a
// record with a task number is in use, the block is kept when its last user leaves
// or dies, so a planner that was killed is followed by one that finds the run's
// result there.
//
// Here a window handle is the tool's process id: the close request is SIGTERM and
// termination SIGKILL (ProcessControl.h). The clock and the process checks go
// through TTaskTableSystem, which tests replace.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

#include "PellDateTime.h"
#include "PellMMFile.h"

// A short string: length byte, then up to 255 bytes of CP1250 text.
using TShortString = std::uint8_t[256];

struct TServerMemoryHeader {
  std::int32_t FirstTaskOffset;  // offset of the first record; written as 264
  std::int32_t TableVersion;     // written as 1
  TShortString PlanParameters;   // the answer of the plan handshake
};
static_assert(sizeof(TServerMemoryHeader) == 264);
static_assert(offsetof(TServerMemoryHeader, TableVersion) == 4);
static_assert(offsetof(TServerMemoryHeader, PlanParameters) == 8);

struct TServerMemoryTask {
  std::uint8_t Used;  // 255 taken, 0 free
  std::uint8_t Padding1;
  std::uint16_t TaskNum;   // the planner's task number; 0 when no planner task owns the record
  std::uint32_t ProcessId;
  TShortString ProcessName;  // file name of the program, without folder
  std::uint32_t Handle;      // the tool's process id once it registered; 0 before
  std::uint8_t Status;       // TServerTaskStatus
  std::uint8_t Padding2[3];
  std::int32_t Result;  // TServerTaskResult; -1 none yet
  std::uint8_t Padding3[4];
  double StartTime;
  double EndTime;
  double TimeOut;  // deadline; 0 none
  std::int32_t Progress_Max;
  std::int32_t Progress_Pos;
  TShortString Progress_Description;
};
static_assert(sizeof(TServerMemoryTask) == 568);
static_assert(offsetof(TServerMemoryTask, TaskNum) == 2);
static_assert(offsetof(TServerMemoryTask, ProcessId) == 4);
static_assert(offsetof(TServerMemoryTask, ProcessName) == 8);
static_assert(offsetof(TServerMemoryTask, Handle) == 264);
static_assert(offsetof(TServerMemoryTask, Status) == 268);
static_assert(offsetof(TServerMemoryTask, Result) == 272);
static_assert(offsetof(TServerMemoryTask, StartTime) == 280);
static_assert(offsetof(TServerMemoryTask, EndTime) == 288);
static_assert(offsetof(TServerMemoryTask, TimeOut) == 296);
static_assert(offsetof(TServerMemoryTask, Progress_Max) == 304);
static_assert(offsetof(TServerMemoryTask, Progress_Pos) == 308);
static_assert(offsetof(TServerMemoryTask, Progress_Description) == 312);

enum TServerTaskStatus : std::uint8_t {
  tsFree = 0,
  tsNew = 1,             // started by the planner, the tool has not reported yet
  tsRunning = 2,
  tsFinished = 3,        // Result and EndTime are valid
  tsCloseRequested = 4,
  tsTerminated = 5,
};

enum TServerTaskResult : std::int32_t {
  trNone = -1,
  trSuccess = 0,
  trUserCancel = 1,
  trTimeOut = 2,
  trTerminate = 3,   // vanished after it reported running
  trNotStarted = 4,  // vanished before it reported
  trError = 9,
  trNoTemplate = 10,
};

// The texts of the result codes (GetTaskResultStr).
namespace ServerMMFile {
inline constexpr char _rTaskResultUnknown[] = "";
inline constexpr char _rTaskResultSuccess[] = "úspěch";
inline constexpr char _rTaskResultUserCancel[] = "storno";
inline constexpr char _rTaskResultTimeOut[] = "time out";
inline constexpr char _rTaskResultTerminate[] = "nestandardní ukončení";
inline constexpr char _rTaskResultNotStarted[] = "neopdařilo se spustit";
inline constexpr char _rTaskResultError[] = "neúspěch";

inline constexpr char kMappingName[] = "PELLANE-TESSARY-5-SERVER";
inline constexpr std::uint32_t kMappingSize = 65536;
inline constexpr std::int32_t kTableVersion = 1;
}  // namespace ServerMMFile

// The text of a short string. Reads a snapshot of the buffer, so a string that another
// process is rewriting can come out mixed but never longer than its buffer.
QString ReadShortString(const TShortString& buffer);
// Stores Text as CP1250, cut to 255 bytes.
void WriteShortString(TShortString& buffer, const QString& text);

// "úspěch", "storno", ...; "neúspěch (N)" for N of 10 and above; empty for -1, 5 to 8
// and below -1.
QString GetTaskResultStr(int result);

// The clock and the process checks of the task table. The default is the real
// system; a test passes its own.
class TTaskTableSystem {
 public:
  virtual ~TTaskTableSystem() = default;
  virtual TDateTime Now();
  // The process runs under the program file name (any name when ExeName is empty).
  virtual bool ProcessExists(std::uint32_t processId, const QString& exeName);
  // The process runs under that name and may be stopped by us.
  virtual bool OpenProcess(std::uint32_t processId, const QString& exeName);
  // The close request to a tool's window (its process).
  virtual void PostClose(std::uint32_t window);
  virtual void Terminate(std::uint32_t processId);
};

class TServerMMFile : public TPellMMFile {
 public:
  // The block "PELLANE-TESSARY-5-SERVER" of 65,536 bytes. System (not owned) answers
  // the clock and process questions; nullptr is the real system.
  explicit TServerMMFile(TTaskTableSystem* system = nullptr);
  // Leaves the block here, while the table's own keep rule still answers.
  ~TServerMMFile() override;

  // Opens the block, creating it when no other program has it. A block that cannot be
  // opened leaves the table inactive: every operation below then does nothing and
  // answers null, 0 or -1. A block of another layout version is reported with
  // "Nesouhlasí verze paměťového souboru (%d), požadováno %d" and used all the same.
  // Returns whether the table is active; when not, InitError says why (Czech, with
  // the block's name): a block or lock that another user made is refused.
  bool Initialize();
  const QString& InitError() const { return initError_; }
  void Finalize();

  // Seconds between a close request and the termination of a tool that is still
  // there (21).
  void SetTerminateDelay(int seconds) { terminateDelay_ = seconds; }

  TServerMemoryHeader* GetHeader() const;
  // (65,536 - FirstTaskOffset) div 568; 0 when the header's offset is not a valid one
  // (inside the header, past the block or not 8-byte aligned).
  int GetTaskCount() const;
  // Only tests call it: with GetNextTask, the walk over the records by hand.
  TServerMemoryTask* GetFirstTask() const;
  // The record Count places after Task; null past the last one.
  TServerMemoryTask* GetNextTask(const TServerMemoryTask* task, int count = 1) const;
  // The record of a 1-based slot; null outside 1..GetTaskCount().
  TServerMemoryTask* GetTask(int slot) const;
  // 1-based slot of the first free record; -1 when all are taken.
  int FindFreeTask() const;
  // The first record (used or not) with this task number; null / -1 when none.
  TServerMemoryTask* FindTask(int taskNum) const;
  int TaskIndexOf(int taskNum) const;

  bool TaskProcessExists(const TServerMemoryTask* task);
  void ClearTask(TServerMemoryTask* task);

  // Enters a run the planner has just started: settles finished runs first, claims the
  // first free record (state new, start now, deadline now + TimeOutMinutes when above
  // 0). Returns the 1-based slot, or -1 when the table is full (nothing is written).
  int NewTask(std::uint32_t processId, const QString& processName, int taskNum, int timeOutMinutes);
  // The tool reports that it runs: state new becomes running (running stays).
  // A record in any other state is left as it is (a close request or a result
  // stands): false, with the reason logged and in LastError.
  bool StartTask(int slot);
  bool StartTask(TServerMemoryTask* task);
  // Stores Result and the end time, then state finished. A record that is
  // finished already keeps its result: false, with the reason logged and in LastError.
  bool FinishTask(int slot, int result);
  bool FinishTask(TServerMemoryTask* task, int result);
  // Why the last StartTask or FinishTask refused its record (Czech); empty when none did.
  const QString& LastError() const { return lastError_; }
  // State 4 (close requested) now, and the close request to Window.
  void CloseTask(TServerMemoryTask* task, std::uint32_t window);
  // Terminates the record's process with its stored result as the reason, when it can
  // be opened (state 5); else nothing changes.
  void TerminateTask(TServerMemoryTask* task);
  // The stop request: stores Result, then asks the tool to close, or marks the record
  // for termination after the delay, or terminates at once.
  void AbortTask(TServerMemoryTask* task, int result);
  // Only tests call it: the planner aborts by record.
  void AbortTask(int slot, int result);
  // The refresh rules for one used record, and for every used record in slot order.
  void RefreshTask(TServerMemoryTask* task);
  void RefreshTasks();

 protected:
  void AfterCreated() override;
  bool KeepWhenUnused(const void* view) const override;

 private:
  // Logs and keeps in LastError that Task may not move from state From to To; false.
  bool refuseMove(const TServerMemoryTask* task, std::uint8_t from, std::uint8_t to);
  // The records' start, read and checked once per call; nullptr when unusable.
  std::uint8_t* firstRecord(int* count) const;
  void clearFields(TServerMemoryTask* task);

  TTaskTableSystem realSystem_;
  TTaskTableSystem* system_;
  int terminateDelay_ = 21;
  QString initError_;
  QString lastError_;
};
