#include "PlannerClasses.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "CommandLine.h"
#include "Cp1250.h"
#include "FileLock.h"
#include "IniFile.h"
#include "PellExceptions.h"
#include "PellVelUtils.h"
#include "ProcessControl.h"
#include "ServerMMFile.h"
#include "ServerModules.h"

namespace {

const QString kMain = QStringLiteral("MAIN");

qint64 steadyNowMs() {
  static QElapsedTimer timer;
  if (!timer.isValid()) timer.start();
  return timer.elapsed();
}

// The task table on the planner's clock, so that deadlines and the termination delay
// follow the same time as the schedules.
class TPlanTableSystem : public TTaskTableSystem {
 public:
  explicit TPlanTableSystem(TPlanClock& clock) : clock_(clock) {}
  TDateTime Now() override { return clock_.Now(); }

 private:
  TPlanClock& clock_;
};

// The name the process list shows for a program: that of the file a link leads to.
QString processName(const QString& program) {
  const QString target = QFileInfo(program).canonicalFilePath();
  return QFileInfo(target.isEmpty() ? program : target).fileName();
}

// What a wait status says about an external program's end, and its result.
int externalResult(int status, QString* detail) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return trSuccess;
    *detail = QStringLiteral("návratový kód %1").arg(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    *detail = QStringLiteral("ukončeno signálem %1").arg(WTERMSIG(status));
  }
  return trError;
}

bool ownerOnly(const QString& path, bool mustExist, QString* error) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return !mustExist;
  const bool trustedOwner = st.st_uid == ::geteuid() || st.st_uid == 0;
  if (trustedOwner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  if (error) {
    *error = QStringLiteral("Soubor %1 mohou měnit i jiní uživatelé než vlastník programu, plánovač jej nepoužije.")
                 .arg(QDir::toNativeSeparators(path));
  }
  return false;
}

}  // namespace

void AppendPlanTextLog(const QString& fileName, const QString& text) {
  const QString line = QStringLiteral("%1  %2\r\n").arg(PellDateTime::formatLogStamp(PellDateTime::now()), text);
  // Whole or not at all: the old lines and the new one go to a new file that replaces the old.
  TFileLock lock(fileName);
  QFile old(fileName);
  QByteArray bytes;
  if (old.exists() && old.open(QIODevice::ReadOnly)) bytes = old.readAll();
  bytes += Cp1250::encode(line);
  QSaveFile out(fileName);
  if (!out.open(QIODevice::WriteOnly)) return;
  if (old.exists()) out.setPermissions(old.permissions());
  if (out.write(bytes) == bytes.size()) out.commit();
}

bool CheckOwnerOnlyWritable(const QString& fileName, QString* error) {
  // A folder that others may write lets them replace the file.
  const QString folder = QFileInfo(fileName).absolutePath();
  return ownerOnly(fileName, false, error) && ownerOnly(folder, false, error);
}

// --- Clock ------------------------------------------------------------------------------

TPlanClock::TPlanClock() : steadyStart_(steadyNowMs()) {}
TPlanClock::~TPlanClock() = default;

TDateTime TPlanClock::Now() { return PellDateTime::now(); }

qint64 TPlanClock::SteadyMs() { return steadyNowMs() - steadyStart_; }

void TPlanClock::StartTimer(int intervalMs, std::function<void()> onTick) {
  timer_ = std::make_unique<QTimer>();
  timer_->setInterval(intervalMs);
  QObject::connect(timer_.get(), &QTimer::timeout, std::move(onTick));
  timer_->start();
}

void TPlanClock::SetTimerEnabled(bool enabled) {
  if (!timer_) return;
  if (enabled) {
    timer_->start();
  } else {
    timer_->stop();
  }
}

// --- Log and XML view -------------------------------------------------------------------

const QString TPlanLog::TaskNumColumn = QStringLiteral("číslo úlohy");
const QString TPlanLog::TypeColumn = QStringLiteral("typ úlohy");
const QString TPlanLog::NameColumn = QStringLiteral("název");

void TPlanLog::FillHeader() {
  Header = QStringList{TaskNumColumn, TypeColumn, NameColumn, TOspreyLog::StartColumn, TOspreyLog::TimeColumn,
                       TOspreyLog::TextColumn};
}

void TPlanXML::WriteTask(int taskNum, const QString& type, const QString& description) {
  if (taskOpen_ && openNum_ == taskNum && openDescription_ == description) return;
  WriteExecuteFooter();
  WriteTaskFooter();
  WriteElementHeader(QStringLiteral("Uloha"));
  WriteElementInteger(QStringLiteral("Cislo"), taskNum);
  WriteElementString(QStringLiteral("Typ"), type);
  WriteElementString(QStringLiteral("Nazev"), description);
  taskOpen_ = true;
  openNum_ = taskNum;
  openDescription_ = description;
}

void TPlanXML::WriteTaskFooter() {
  if (!taskOpen_) return;
  WriteElementFooter(QStringLiteral("Uloha"));
  taskOpen_ = false;
}

void ConvertPlanCsvToXml(const QString& csvFile, const QString& xmlFile, int taskNum) {
  TPlanXML xml;
  TPlanLog log;
  ConvertLogRowsToXml(
      log, xml, csvFile, xmlFile,
      [&] {
        if (log.FieldInteger(TPlanLog::TaskNumColumn) != taskNum) return false;
        xml.WriteTask(taskNum, log.FieldString(TPlanLog::TypeColumn), log.FieldString(TPlanLog::NameColumn));
        return true;
      },
      [&] { xml.WriteTaskFooter(); });
}

// --- Runs of a task ------------------------------------------------------------------------

void TPlanTask::changed() {
  if (OnChange) OnChange(this);
}

void TPlanTask::WriteLog(const QString& text) {
  TPlanManager& m = *manager_;
  const TDateTime now = m.clock_->Now();
  if (LogStart == 0) LogStart = now;
  if (!m.LogFileName.isEmpty()) {
    try {
      TPlanLog log;
      log.FillHeader();
      log.Values = QStringList{QString::number(TaskNum), Type, Description, PellDateTime::formatLogStamp(LogStart),
                               PellDateTime::formatLogStamp(now), text};
      log.AppendShared(m.LogFileName);
    } catch (const EInOutError& e) {
      m.error(e.Message);
    }
  }
  mail_->GetLog() << QStringLiteral("%1  %2").arg(PellDateTime::formatLogStamp(now), text);
}

void TPlanTask::Run(bool scheduled) {
  TPlanManager& m = *manager_;
  mail_->GetLog().clear();
  LogStart = m.clock_->Now();
  WriteLog(QStringLiteral("Úloha spuštěna"));
  Scheduled = scheduled;
  State = psActivated;
  RunStart = LogStart;
  runStartSteady_ = m.clock_->SteadyMs();
  const int timeOut = EffectiveTimeOut();
  Deadline = timeOut > 0 ? RunStart + timeOut / 1440.0 : 0;
  if (!scheduled) LastRunTime = PlanSchedule::TruncMinute(RunStart);
  changed();

  QStringList arguments{ExeFileName};
  arguments += CommandLine::split(ExeParameters);
  if (IsPlugin()) {
    arguments << QStringLiteral("/EXECUTE") << QStringLiteral("/TASKNUM=%1").arg(TaskNum);
    if (timeOut > 0) arguments << QStringLiteral("/TIMEOUTMIN=%1").arg(timeOut);
  }
  TServerMMFile* table = m.mmFile_.get();
  // A run the table cannot hold could be neither followed nor stopped.
  if (!table->Active() || table->FindFreeTask() < 0) {
    failStart(QStringLiteral("Úlohu nelze spustit: tabulka úloh je plná."));
    return;
  }
  int errorCode = 0;
  const qint64 pid = ProcessControl::start(arguments, QFileInfo(ExeFileName).absolutePath(), &errorCode);
  if (pid <= 0) {
    const QString text = QStringLiteral("Nebylo možné spustit aplikaci: %1").arg(CommandLine::join(arguments));
    if (m.OnStartError) m.OnStartError(text);
    failStart(text + QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(strerror(errorCode))));
    return;
  }
  ProcessId = quint32(pid);
  slot_ = table->NewTask(ProcessId, processName(ExeFileName), TaskNum, timeOut);
  if (slot_ < 0) {
    ProcessControl::terminate(pid);
    failStart(QStringLiteral("Úlohu nelze spustit: tabulka úloh je plná."));
    return;
  }
  if (!IsPlugin()) table->StartTask(slot_);  // an external program never reports
  changed();
}

int TPlanTask::EffectiveTimeOut() const { return TimeOut > 0 ? TimeOut : manager_->DefaultTimeOut; }

void TPlanTask::failStart(const QString& text) {
  const TDateTime now = PlanSchedule::TruncMinute(manager_->clock_->Now());
  State = psInactive;
  CurrentResult = trError;
  ProcessId = 0;
  slot_ = -1;
  LastRunTime = now;
  LastEndTime = now;
  LastResult = trError;
  manager_->saveRunInfo(this);
  WriteLog(text);
  changed();
}

void TPlanTask::finishRun(int result, TDateTime start, TDateTime end, const QString& resultText) {
  CurrentResult = result;
  LastRunTime = PlanSchedule::TruncMinute(start);
  LastEndTime = PlanSchedule::TruncMinute(end);
  LastResult = result;
  manager_->saveRunInfo(this);
  AfterRun();
  changed();
  WriteLog(QStringLiteral("Úloha dokončena (%1).").arg(resultText));
  SendEmails(result == trSuccess);
}

void TPlanTask::AfterRun() {
  Deadline = 0;
  RunStart = 0;
  ProcessId = 0;
  slot_ = -1;
  State = Periodicity == ppAfterTask ? psInactiveAfterRun : psInactive;
}

void TPlanTask::RefreshState() {
  if (!IsRunning()) return;
  TPlanManager& m = *manager_;
  TServerMMFile* table = m.mmFile_.get();
  TServerMemoryTask* record = table->GetTask(slot_);
  // Only the record of this planner's own run: same slot, number and process.
  if (!record || record->Used == 0 || record->TaskNum != TaskNum || record->ProcessId != ProcessId) {
    if (ProcessId != 0 && !ProcessControl::isAlive(ProcessId)) {
      finishRun(trTerminate, RunStart, m.clock_->Now(), GetTaskResultStr(trTerminate));
    }
    return;
  }
  // The deadline also on the steady clock: a clock change never lengthens a run.
  const int timeOut = EffectiveTimeOut();
  if (timeOut > 0 && (record->Status == tsNew || record->Status == tsRunning) &&
      m.clock_->SteadyMs() - runStartSteady_ >= qint64(timeOut) * 60000) {
    table->AbortTask(record, trTimeOut);
  }
  switch (record->Status) {
    case tsRunning:
      if (State != psRunning) {
        State = psRunning;
        changed();
      }
      break;
    case tsFinished: {
      int result = record->Result;
      QString text = GetTaskResultStr(result);
      if (!IsPlugin() && (result == trTerminate || result == trNotStarted)) {
        // An external program ended by itself: its exit status is the result.
        int status = 0;
        QString detail;
        result = ProcessControl::takeExitStatus(ProcessId, &status) ? externalResult(status, &detail) : trSuccess;
        text = GetTaskResultStr(result);
        if (!detail.isEmpty()) text += QStringLiteral(", ") + detail;
      }
      const TDateTime start = record->StartTime;
      const TDateTime end = record->EndTime;
      table->ClearTask(record);
      finishRun(result, start, end, text);
      break;
    }
    case tsCloseRequested:
    case tsTerminated:
      if (State != psClosing) {
        State = psClosing;
        changed();
      }
      break;
    default:
      break;
  }
}

void TPlanTask::Abort(int result) {
  TServerMemoryTask* record = manager_->mmFile_->GetTask(slot_);
  if (!record || record->TaskNum != TaskNum || record->ProcessId != ProcessId) return;
  manager_->mmFile_->AbortTask(record, result);
  RefreshState();
}

void TPlanTask::SendEmails(bool success) {
  TPlanManager& m = *manager_;
  mail_->EmailFrom = m.EmailFrom;
  mail_->SMTPHost = m.SMTPHost;
  mail_->SMTPPort = m.SMTPPort;
  mail_->SubjectPrefix = m.SubjectPrefix;
  mail_->LogFileName = m.LogFileName;
  try {
    if (mail_->SendEmailLog(success)) WriteLog(QStringLiteral("Odeslán protokol na %1.").arg(mail_->EmailLog));
    if (mail_->SendEmailSMS(success)) WriteLog(QStringLiteral("Odeslána zpráva na %1.").arg(mail_->EmailSMS));
  } catch (const EPellException& e) {
    m.error(e.Message);  // a mail failure never stops the scheduler
  }
}

// --- Manager ------------------------------------------------------------------------------

TPlanManager::TPlanManager(TPlanClock* clock, const QString& taskTableName)
    : clock_(clock ? clock : &realClock_),
      tableSystem_(std::make_unique<TPlanTableSystem>(*clock_)),
      mmFile_(std::make_unique<TServerMMFile>(tableSystem_.get())),
      tasks_(this) {
  tasks_.SetOnChange([this](TPlanTask* task) {
    if (OnChange) OnChange(task);
  });
  if (!taskTableName.isEmpty()) mmFile_->SetMappingName(taskTableName);
  mmFile_->Initialize();
  clock_->StartTimer(1000, [this] { OnTimer(); });
}

TPlanManager::~TPlanManager() {
  clock_->SetTimerEnabled(false);
  tasks_.Clear();
  mmFile_->Finalize();
}

void TPlanManager::SetTerminateDelay(int seconds) { mmFile_->SetTerminateDelay(seconds); }

void TPlanManager::error(const QString& text) {
  if (OnError) OnError(text);
}

void TPlanManager::Assign(const TPlanManager& source) {
  PluginIni = source.PluginIni;
  Email = source.Email;
  EmailFrom = source.EmailFrom;
  SMTPHost = source.SMTPHost;
  SMTPPort = source.SMTPPort;
  Charset = source.Charset;
  SubjectPrefix = source.SubjectPrefix;
  CheckInterval = source.CheckInterval;
  MinimizeOnStart = source.MinimizeOnStart;
  MinimizeTray = source.MinimizeTray;
  AutoStart = source.AutoStart;
  LogMaxDay = source.LogMaxDay;
}

QList<TPlanTaskType> GetPlanTaskTypes(const QString& pluginIni) {
  TServerModulList modules;
  modules.SetIniFileName(pluginIni);
  modules.LoadFromIni();
  QList<TPlanTaskType> types;
  for (int i = 0; i < modules.Count(); ++i) {
    const TServerModul* m = modules.GetItem(i);
    if (!m->CanSchedule) continue;
    // PluginPath with one delimiter, even when empty: the registry names a folder.
    const QString folder = m->PluginPath.endsWith(QLatin1Char('/')) ? m->PluginPath : m->PluginPath + QLatin1Char('/');
    types.append({m->Name, m->Description, folder + m->ExeName, m->TimeOut});
  }
  types.append({TPlanTask::ExternalType, QStringLiteral("Externí úloha"), QString(), 0});
  return types;
}

QList<TPlanTaskType> GetPlanTaskTypes(const QString& pluginIni, const TPlanTask& task) {
  QList<TPlanTaskType> types = GetPlanTaskTypes(pluginIni);
  const bool listed = std::any_of(types.begin(), types.end(), [&task](const TPlanTaskType& t) {
    return t.Type.compare(task.Type, Qt::CaseInsensitive) == 0;
  });
  if (!task.Type.isEmpty() && !listed) types.append({task.Type, task.Type, task.ExeFileName, task.TimeOut});
  return types;
}

void TPlanTaskType::ApplyTo(TPlanTask& task) const {
  task.Type = Type;
  task.Description = Description;
  task.ExeFileName = ExeFileName;
  task.ExeParameters.clear();
  task.TimeOut = TimeOut;
}

bool TPlanManager::LoadFromIni() {
  tasks_.Clear();
  QString refused;
  if (!CheckOwnerOnlyWritable(IniFileName, &refused)) {
    refusedText_ = refused;
    error(refused);
    return false;
  }
  refusedText_.clear();
  const TIniFile ini(IniFileName);
  PluginIni = ini.ReadString(kMain, QStringLiteral("PluginIni"), QDir(BaseFolder).filePath(QStringLiteral("ServPlug.ini")));
  MinimizeOnStart = ini.ReadInteger(kMain, QStringLiteral("MinimizeOnStart"), 0);
  MinimizeTray = ini.ReadBool(kMain, QStringLiteral("MinimizeTray"), false);
  AutoStart = ini.ReadBool(kMain, QStringLiteral("AutoStart"), false);
  Email = ini.ReadString(kMain, QStringLiteral("Email"), QString());
  EmailFrom = ini.ReadString(kMain, QStringLiteral("EmailFrom"), QString());
  SMTPHost = ini.ReadString(kMain, QStringLiteral("SMTPHost"), QString());
  SMTPPort = ini.ReadString(kMain, QStringLiteral("SMTPPort"), QStringLiteral("25"));
  SubjectPrefix = ini.ReadString(kMain, QStringLiteral("SubjectPrefix"), QString());
  LogMaxDay = ini.ReadInteger(kMain, QStringLiteral("LogMaxDay"), 0);
  CheckInterval = ini.ReadInteger(kMain, QStringLiteral("CheckInterval"), 60);
  loadTasks(ini);
  return true;
}

void TPlanManager::loadTasks(const TIniFile& ini) {
  QSet<int> inFile;
  for (const QString& section : ini.ReadSections()) {
    bool ok = false;
    const int number = section.toInt(&ok);
    if (!ok || number <= 0 || section.compare(kMain, Qt::CaseInsensitive) == 0) continue;
    inFile.insert(number);
    TPlanTask* task = tasks_.FindTask(number);
    if (!task) task = tasks_.AddTask(number);
    // A running task keeps its settings until its run ends (saveRunInfo re-reads them).
    if (!task->IsRunning()) task->LoadFromIni(ini);
  }
  for (int i = tasks_.Count() - 1; i >= 0; --i) {
    TPlanTask* task = tasks_.GetItem(i);
    if (!inFile.contains(task->TaskNum) && !task->IsRunning()) tasks_.Remove(task);
  }
}

bool TPlanManager::reloadTasks() {
  QString refused;
  if (!CheckOwnerOnlyWritable(IniFileName, &refused)) {
    if (refused != refusedText_) error(refused);  // once, not at every check
    refusedText_ = refused;
    return false;
  }
  refusedText_.clear();
  loadTasks(TIniFile(IniFileName));
  return true;
}

void TPlanManager::SaveToIni() {
  try {
    TIniFile ini(IniFileName);
    ini.BeginUpdate();
    auto done = qScopeGuard([&] { ini.EndUpdate(); });
    ini.WriteString(kMain, QStringLiteral("PluginIni"), PluginIni);
    ini.WriteInteger(kMain, QStringLiteral("MinimizeOnStart"), MinimizeOnStart);
    ini.WriteBool(kMain, QStringLiteral("MinimizeTray"), MinimizeTray);
    ini.WriteBool(kMain, QStringLiteral("AutoStart"), AutoStart);
    ini.WriteString(kMain, QStringLiteral("Email"), Email);
    ini.WriteString(kMain, QStringLiteral("EmailFrom"), EmailFrom);
    ini.WriteString(kMain, QStringLiteral("SMTPHost"), SMTPHost);
    ini.WriteString(kMain, QStringLiteral("SMTPPort"), SMTPPort);
    ini.WriteString(kMain, QStringLiteral("Charset"), Charset);
    ini.WriteString(kMain, QStringLiteral("SubjectPrefix"), SubjectPrefix);
    ini.WriteInteger(kMain, QStringLiteral("LogMaxDay"), LogMaxDay);
    ini.WriteInteger(kMain, QStringLiteral("CheckInterval"), CheckInterval);
  } catch (const EPellException& e) {
    error(e.Message);
  }
}

void TPlanManager::SaveTask(TPlanTask* task) {
  try {
    TIniFile ini(IniFileName);
    task->SaveToIni(ini);
  } catch (const EPellException& e) {
    error(e.Message);
  }
}

void TPlanManager::SaveEditedTask(TPlanTask* task, bool resetRunInfo) {
  const QString section = QString::number(task->TaskNum);
  try {
    TIniFile ini(IniFileName);
    ini.BeginUpdate();
    auto done = qScopeGuard([&] { ini.EndUpdate(); });
    if (resetRunInfo) {
      task->ResetRunInfo();
    } else if (ini.SectionExists(section)) {
      task->LastRunTime = ini.ReadDateTime(section, QStringLiteral("LastRunTime"), 0);
      task->LastEndTime = ini.ReadDateTime(section, QStringLiteral("LastEndTime"), 0);
      task->LastResult = ini.ReadInteger(section, QStringLiteral("LastResult"), -1);
    }
    task->SaveToIni(ini);
  } catch (const EPellException& e) {
    error(e.Message);
  }
}

TPlanTask* TPlanManager::AddEditedTask(const TPlanTask& edited) {
  TPlanTask* added = tasks_.AddTask(GetNewTaskNumber());
  added->AssignSettings(edited);
  SaveTask(added);
  return added;
}

TPlanTask* TPlanManager::ApplyEdit(int number, const TPlanTask& edited) {
  TPlanTask* task = tasks_.FindTask(number);
  if (!task) task = tasks_.AddTask(number);
  task->AssignSettings(edited);
  SaveEditedTask(task, edited.FirstRunAfter(clock_->Now()));
  return task;
}

void TPlanManager::saveRunInfo(TPlanTask* task) {
  const QString section = QString::number(task->TaskNum);
  try {
    TIniFile ini(IniFileName);
    ini.BeginUpdate();
    auto done = qScopeGuard([&] { ini.EndUpdate(); });
    // Deleted by the other planner meanwhile: it stays deleted.
    if (!ini.SectionExists(section)) return;
    const TDateTime lastRun = task->LastRunTime, lastEnd = task->LastEndTime;
    const int lastResult = task->LastResult;
    task->LoadFromIni(ini);  // settings edited meanwhile stay as edited
    task->LastRunTime = lastRun;
    task->LastEndTime = lastEnd;
    task->LastResult = lastResult;
    task->SaveToIni(ini);
  } catch (const EPellException& e) {
    error(e.Message);
  }
}

void TPlanManager::DeleteTask(TPlanTask* task) {
  try {
    TIniFile(IniFileName).EraseSection(QString::number(task->TaskNum));
  } catch (const EPellException& e) {
    error(e.Message);
  }
  tasks_.Remove(task);
}

namespace {

// The task and its followers, followers first (depth first); each once.
void collectTree(TPlanTask* task, QList<int>& order, QSet<int>& seen) {
  if (seen.contains(task->TaskNum)) return;
  seen.insert(task->TaskNum);
  for (TPlanTask* child : task->GetChildren()) collectTree(child, order, seen);
  order << task->TaskNum;
}

}  // namespace

void TPlanManager::DeleteTaskTree(TPlanTask* task) {
  QList<int> order;
  QSet<int> seen;
  collectTree(task, order, seen);
  for (int n : order) {
    if (TPlanTask* t = tasks_.FindTask(n)) DeleteTask(t);
  }
}

int TPlanManager::GetNewTaskNumber() {
  TIniFile ini(IniFileName);
  ini.BeginUpdate();  // two planners never hand out one number twice
  auto done = qScopeGuard([&] { ini.EndUpdate(); });
  const int number = ini.ReadInteger(kMain, QStringLiteral("LastTask"), 0) + 1;
  ini.WriteInteger(kMain, QStringLiteral("LastTask"), number);
  return number;
}

void TPlanManager::Start() { started_ = true; }

void TPlanManager::Stop() {
  started_ = false;
  refreshStamp_.reset();
  checkStamp_.reset();
  purgeStamp_.reset();
  previousCheck_ = 0;
}

void TPlanManager::StopTask(TPlanTask* task) {
  mmFile_->RefreshTasks();
  task->Abort(trUserCancel);
}

void TPlanManager::OnTimer() {
  if (OnTick) OnTick();
  const qint64 now = clock_->SteadyMs();
  const auto passed = [now](const std::optional<qint64>& stamp, qint64 ms) { return !stamp || now - *stamp > ms; };
  if (!refreshing_ && passed(refreshStamp_, 1000)) {
    refreshStamp_ = now;
    RefreshTasks();
  }
  if (started_ && !checking_ && passed(checkStamp_, qint64(CheckInterval) * 1000)) {
    checkStamp_ = now;
    CheckTasks();
  }
  if (!purging_ && passed(purgeStamp_, 86400000)) {
    purgeStamp_ = now;
    TestLog();
  }
}

void TPlanManager::RefreshTasks() {
  if (!mmFile_->Active()) return;
  mmFile_->RefreshTasks();
  refreshing_ = true;
  clock_->SetTimerEnabled(false);
  auto done = qScopeGuard([&] {
    clock_->SetTimerEnabled(true);
    refreshing_ = false;
  });
  for (int i = 0; i < tasks_.Count(); ++i) tasks_.GetItem(i)->RefreshState();
}

bool TPlanManager::runFollowedElsewhere(const TPlanTask* task) const {
  const int count = mmFile_->GetTaskCount();
  for (int slot = 1; slot <= count; ++slot) {
    TServerMemoryTask* record = mmFile_->GetTask(slot);
    if (slot == task->slot_ || record->Used == 0 || record->TaskNum != task->TaskNum) continue;
    if (record->Status != tsFinished && mmFile_->TaskProcessExists(record)) return true;
  }
  return false;
}

void TPlanManager::checkTask(TPlanTask* task, TDateTime now) {
  if (!task->IsDue(now, previousCheck_) || runFollowedElsewhere(task)) return;
  for (TPlanTask* child : task->GetChildren()) {
    if (child->Enabled) child->State = psWaiting;
  }
  task->Run(true);
}

void TPlanManager::CheckTasks() {
  if (!mmFile_->Active()) return;
  checking_ = true;
  auto done = qScopeGuard([&] { checking_ = false; });
  const TDateTime now = clock_->Now();
  if (reloadTasks()) {
    // By number: a run may change the list (a task deleted in the file).
    std::vector<int> numbers;
    for (int i = 0; i < tasks_.Count(); ++i) numbers.push_back(tasks_.GetItem(i)->TaskNum);
    for (int number : numbers) {
      TPlanTask* task = tasks_.FindTask(number);
      if (!task || !task->Enabled) continue;
      if (task->IsRunning()) {
        task->RefreshState();
      } else {
        checkTask(task, now);
      }
    }
  }
  previousCheck_ = now;
}

void TPlanManager::TestLog() {
  purging_ = true;
  auto done = qScopeGuard([&] { purging_ = false; });
  if (!LogFileName.isEmpty()) PurgeLogByStart(LogFileName, LogMaxDay, std::floor(clock_->Now()));
}
