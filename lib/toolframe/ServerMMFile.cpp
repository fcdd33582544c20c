#include "ServerMMFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "Cp1250.h"
#include "ErrorTexts.h"
#include "PellDialogs.h"
#include "PellSysUtils.h"
#include "ProcessControl.h"
#include "SharedMemory.h"

namespace {

constexpr int kHeaderSize = sizeof(TServerMemoryHeader);
constexpr int kRecordSize = sizeof(TServerMemoryTask);

// The state fields are read and written as single atomic accesses, so the state
// machine stays consistent between processes; the release store of a state makes
// the fields written before it visible with it.
template <typename T>
T loadField(T& field) {
  return std::atomic_ref<T>(field).load(std::memory_order_acquire);
}
template <typename T>
void storeField(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

}  // namespace

QString ReadShortString(const TShortString& buffer) {
  TShortString copy;
  std::memcpy(copy, buffer, sizeof copy);
  // The length byte can say at most 255, and 255 bytes follow it in the buffer.
  return Cp1250::decode(reinterpret_cast<const char*>(copy + 1), copy[0]);
}

void WriteShortString(TShortString& buffer, const QString& text) {
  const QByteArray bytes = Cp1250::encode(text).left(255);
  std::memcpy(buffer + 1, bytes.constData(), bytes.size());
  buffer[0] = static_cast<std::uint8_t>(bytes.size());
}

QString GetTaskResultStr(int result) {
  using namespace ServerMMFile;
  switch (result) {
    case trSuccess: return QString::fromUtf8(_rTaskResultSuccess);
    case trUserCancel: return QString::fromUtf8(_rTaskResultUserCancel);
    case trTimeOut: return QString::fromUtf8(_rTaskResultTimeOut);
    case trTerminate: return QString::fromUtf8(_rTaskResultTerminate);
    case trNotStarted: return QString::fromUtf8(_rTaskResultNotStarted);
    case trError: return QString::fromUtf8(_rTaskResultError);
    default: break;
  }
  if (result >= 10) return QString::fromUtf8(_rTaskResultError) + QStringLiteral(" (%1)").arg(result);
  return QString::fromUtf8(_rTaskResultUnknown);
}

// --- The real system ------------------------------------------------------------

TDateTime TTaskTableSystem::Now() { return PellDateTime::now(); }

bool TTaskTableSystem::ProcessExists(std::uint32_t processId, const QString& exeName) {
  return PellSysUtils::ProcessRunning(processId, exeName);
}

bool TTaskTableSystem::OpenProcess(std::uint32_t processId, const QString& exeName) {
  // The name check keeps a reused process id from being taken for the tool.
  return ProcessExists(processId, exeName) && ProcessControl::canSignal(processId);
}

// A request or a stop that finds the process gone has nothing left to do: the
// caller looks at the task table again either way.
void TTaskTableSystem::PostClose(std::uint32_t window) {
  if (ProcessControl::isAlive(window)) (void)ProcessControl::requestClose(window);
}

void TTaskTableSystem::Terminate(std::uint32_t processId) { (void)ProcessControl::terminate(processId); }

// --- TServerMMFile ------------------------------------------------------------------

TServerMMFile::TServerMMFile(TTaskTableSystem* system) : system_(system ? system : &realSystem_) {
  // PELLANE_TASK_TABLE gives a set of programs a table of its own (tests, a second set-up).
  SetMappingName(qEnvironmentVariable("PELLANE_TASK_TABLE", QString::fromLatin1(ServerMMFile::kMappingName)));
  SetSize(ServerMMFile::kMappingSize);
}

TServerMMFile::~TServerMMFile() { Finalize(); }

void TServerMMFile::AfterCreated() {
  TPellMMFile::AfterCreated();
  auto* header = static_cast<TServerMemoryHeader*>(Memory());
  header->FirstTaskOffset = kHeaderSize;
  header->TableVersion = ServerMMFile::kTableVersion;
  for (int slot = 1; slot <= GetTaskCount(); ++slot) ClearTask(GetTask(slot));
}

bool TServerMMFile::KeepWhenUnused(const void* view) const {
  // Read from View, which is not yet (or no longer) this object's memory.
  const auto* base = static_cast<const std::uint8_t*>(view);
  const std::int64_t offset = reinterpret_cast<const TServerMemoryHeader*>(base)->FirstTaskOffset;
  if (offset < kHeaderSize || offset > static_cast<std::int64_t>(Size()) || offset % 8 != 0) return false;
  const std::int64_t count = (Size() - offset) / kRecordSize;
  for (std::int64_t i = 0; i < count; ++i) {
    const auto* task = reinterpret_cast<const TServerMemoryTask*>(base + offset + i * kRecordSize);
    if (task->Used != 0 && task->TaskNum != 0) return true;
  }
  return false;
}

bool TServerMMFile::Initialize() {
  initError_.clear();
  try {
    Open();
  } catch (const EMemoryMappedFile& e) {
    // The runs could be neither followed nor stopped: the owner says so, naming the
    // file or folder that failed and why.
    const QString object = TSharedMemoryBlock::objectName(MappingName());
    const bool ours = e.Path == object || e.Path == TSharedMemoryBlock::lockName(MappingName());
    QString reason = SystemErrorText(e.ErrorCode);
    if (e.Path == object && e.ErrorCode == EINVAL) reason = QStringLiteral("soubor je kratší než %1 bajtů").arg(Size());
    initError_ = QStringLiteral("Tabulku úloh %1 nelze %2: %3: %4.")
                     .arg(MappingName(),
                          e.Message.startsWith(QLatin1String("Create")) ? QStringLiteral("vytvořit") : QStringLiteral("otevřít"),
                          e.Path, reason);
    if (ours && e.ErrorCode == EACCES)
      initError_ += QStringLiteral(" Blok a jeho zámek leží v soukromé složce uživatele; cizí nebo změněný soubor se nepoužije.");
    return false;
  }
  const std::int32_t version = GetHeader()->TableVersion;
  if (version != ServerMMFile::kTableVersion) {
    ShowMessageError(QStringLiteral("Nesouhlasí verze paměťového souboru (%1), požadováno %2")
                         .arg(version)
                         .arg(ServerMMFile::kTableVersion));
  }
  return true;
}

void TServerMMFile::Finalize() { Close(); }

TServerMemoryHeader* TServerMMFile::GetHeader() const {
  return Active() && Size() >= static_cast<std::uint32_t>(kHeaderSize) ? static_cast<TServerMemoryHeader*>(Memory())
                                                                         : nullptr;
}

std::uint8_t* TServerMMFile::firstRecord(int* count) const {
  *count = 0;
  const TServerMemoryHeader* header = GetHeader();
  if (!header) return nullptr;
  const std::int64_t offset = loadField(const_cast<TServerMemoryHeader*>(header)->FirstTaskOffset);
  if (offset < kHeaderSize || offset > static_cast<std::int64_t>(Size()) || offset % 8 != 0) return nullptr;
  *count = static_cast<int>((Size() - offset) / kRecordSize);
  return static_cast<std::uint8_t*>(Memory()) + offset;
}

int TServerMMFile::GetTaskCount() const {
  int count;
  firstRecord(&count);
  return count;
}

TServerMemoryTask* TServerMMFile::GetTask(int slot) const {
  int count;
  std::uint8_t* first = firstRecord(&count);
  if (!first || slot < 1 || slot > count) return nullptr;
  return reinterpret_cast<TServerMemoryTask*>(first + std::size_t(slot - 1) * kRecordSize);
}

TServerMemoryTask* TServerMMFile::GetFirstTask() const { return GetTask(1); }

TServerMemoryTask* TServerMMFile::GetNextTask(const TServerMemoryTask* task, int count) const {
  int total;
  std::uint8_t* first = firstRecord(&total);
  const auto* at = reinterpret_cast<const std::uint8_t*>(task);
  if (!first || !task || at < first) return nullptr;
  const std::ptrdiff_t distance = at - first;
  if (distance % kRecordSize != 0) return nullptr;
  return GetTask(static_cast<int>(distance / kRecordSize) + 1 + count);
}

int TServerMMFile::FindFreeTask() const {
  const int count = GetTaskCount();
  for (int slot = 1; slot <= count; ++slot) {
    if (loadField(GetTask(slot)->Used) == 0) return slot;
  }
  return -1;
}

int TServerMMFile::TaskIndexOf(int taskNum) const {
  const int count = GetTaskCount();
  for (int slot = 1; slot <= count; ++slot) {
    if (GetTask(slot)->TaskNum == taskNum) return slot;
  }
  return -1;
}

TServerMemoryTask* TServerMMFile::FindTask(int taskNum) const { return GetTask(TaskIndexOf(taskNum)); }

bool TServerMMFile::TaskProcessExists(const TServerMemoryTask* task) {
  if (!task || task->ProcessId == 0) return false;
  return system_->ProcessExists(task->ProcessId, ReadShortString(task->ProcessName));
}

void TServerMMFile::clearFields(TServerMemoryTask* task) {
  // Everything after Used, so a record claimed by NewTask stays claimed.
  std::memset(reinterpret_cast<std::uint8_t*>(task) + 1, 0, kRecordSize - 1);
  task->Result = trNone;
}

void TServerMMFile::ClearTask(TServerMemoryTask* task) {
  if (!task) return;
  clearFields(task);
  storeField(task->Used, std::uint8_t(0));
}

int TServerMMFile::NewTask(std::uint32_t processId, const QString& processName, int taskNum, int timeOutMinutes) {
  RefreshTasks();
  // Claimed with one compare-and-swap, so two programs entering runs at once never
  // share a record.
  TServerMemoryTask* task = nullptr;
  int slot = 1;
  for (const int count = GetTaskCount(); slot <= count; ++slot) {
    std::uint8_t expected = 0;
    if (std::atomic_ref<std::uint8_t>(GetTask(slot)->Used).compare_exchange_strong(expected, 255)) {
      task = GetTask(slot);
      break;
    }
  }
  if (!task) return -1;
  clearFields(task);
  const TDateTime now = system_->Now();
  task->TaskNum = static_cast<std::uint16_t>(taskNum);
  task->ProcessId = processId;
  WriteShortString(task->ProcessName, processName);
  task->StartTime = now;
  if (timeOutMinutes > 0) task->TimeOut = now + timeOutMinutes / 1440.0;
  storeField(task->Status, std::uint8_t(tsNew));
  return slot;
}

bool TServerMMFile::refuseMove(const TServerMemoryTask* task, std::uint8_t from, std::uint8_t to) {
  lastError_ = QStringLiteral("Záznam úlohy %1 (%2) nelze převést ze stavu %3 do stavu %4; zůstává beze změny.")
                   .arg(task->TaskNum)
                   .arg(ReadShortString(task->ProcessName))
                   .arg(from)
                   .arg(to);
  qWarning("%s", qUtf8Printable(lastError_));
  return false;
}

bool TServerMMFile::StartTask(int slot) { return StartTask(GetTask(slot)); }

// Running comes only from new, in one compare-and-swap: a close request the
// planner wrote meanwhile, or a result, is never overwritten.
bool TServerMMFile::StartTask(TServerMemoryTask* task) {
  if (!task) return false;
  lastError_.clear();
  std::uint8_t from = tsNew;
  if (loadField(task->Used) == 0) return refuseMove(task, loadField(task->Status), tsRunning);
  if (std::atomic_ref<std::uint8_t>(task->Status).compare_exchange_strong(from, std::uint8_t(tsRunning))) return true;
  return from == tsRunning || refuseMove(task, from, tsRunning);
}

bool TServerMMFile::FinishTask(int slot, int result) { return FinishTask(GetTask(slot), result); }

// A finished record's result is final: the planner may have read it already.
bool TServerMMFile::FinishTask(TServerMemoryTask* task, int result) {
  if (!task) return false;
  lastError_.clear();
  if (const std::uint8_t from = loadField(task->Status); from == tsFinished) return refuseMove(task, from, tsFinished);
  // The result first: whoever sees state 3 finds it valid.
  task->Result = result;
  task->EndTime = system_->Now();
  storeField(task->Status, std::uint8_t(tsFinished));
  return true;
}

void TServerMMFile::CloseTask(TServerMemoryTask* task, std::uint32_t window) {
  if (!task) return;
  task->EndTime = system_->Now();
  storeField(task->Status, std::uint8_t(tsCloseRequested));
  // The record's own process gets the request only while it still runs under its
  // name: after it ended its id may belong to a stranger.
  if (window != task->ProcessId || TaskProcessExists(task)) system_->PostClose(window);
}

void TServerMMFile::TerminateTask(TServerMemoryTask* task) {
  if (!task || task->ProcessId == 0) return;
  if (!system_->OpenProcess(task->ProcessId, ReadShortString(task->ProcessName))) return;
  task->EndTime = system_->Now();
  storeField(task->Status, std::uint8_t(tsTerminated));
  system_->Terminate(task->ProcessId);
}

void TServerMMFile::AbortTask(int slot, int result) { AbortTask(GetTask(slot), result); }

void TServerMMFile::AbortTask(TServerMemoryTask* task, int result) {
  if (!task || loadField(task->Used) == 0) return;
  task->Result = result;
  if (task->Handle != 0) {
    CloseTask(task, task->Handle);
  } else if (task->ProcessId != 0 && system_->OpenProcess(task->ProcessId, ReadShortString(task->ProcessName))) {
    // No window to ask: the termination delay runs from now.
    task->EndTime = system_->Now();
    storeField(task->Status, std::uint8_t(tsCloseRequested));
  } else {
    TerminateTask(task);
  }
}

void TServerMMFile::RefreshTask(TServerMemoryTask* task) {
  if (!task || loadField(task->Used) == 0) return;
  const std::uint8_t status = loadField(task->Status);
  // Settles a record whose process is gone, unless its state moved meanwhile (the
  // tool finished on its own just before it ended: its result stands).
  const auto settleIfUnchanged = [&](int result) {
    if (loadField(task->Status) == status) FinishTask(task, result);
  };
  const TDateTime now = system_->Now();
  switch (status) {
    case tsNew:
    case tsRunning:
      if (task->TimeOut != 0 && now >= task->TimeOut) {
        AbortTask(task, trTimeOut);
        // A run without a window whose process is already gone cannot be stopped;
        // without this it would be aborted again on every refresh and never end.
        if (loadField(task->Status) == status && !TaskProcessExists(task)) settleIfUnchanged(task->Result);
      } else if (!TaskProcessExists(task)) {
        settleIfUnchanged(status == tsNew ? trNotStarted : trTerminate);
      }
      break;
    case tsFinished:
      if (task->TaskNum == 0) ClearTask(task);
      break;
    case tsCloseRequested:
      if (TaskProcessExists(task)) {
        // Elapsed whole seconds, not the seconds field of a time of day, which would
        // start again from 0 every minute.
        if (PellDateTime::millisecondsBetween(task->EndTime, now) / 1000 >= terminateDelay_) TerminateTask(task);
      } else {
        settleIfUnchanged(task->Result);
      }
      break;
    case tsTerminated:
      if (!TaskProcessExists(task)) settleIfUnchanged(task->Result);
      break;
    default:
      break;
  }
}

void TServerMMFile::RefreshTasks() {
  const int count = GetTaskCount();
  for (int slot = 1; slot <= count; ++slot) RefreshTask(GetTask(slot));
}
