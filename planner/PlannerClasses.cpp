#include "PlannerClasses.h"


#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QHash>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "CommandLine.h"
#include "Cp1250.h"
#include "ErrorTexts.h"
#include "FileSystem.h"
#include "LogFile.h"
#include "IniFile.h"
#include "PellExceptions.h"
#include "PellVelUtils.h"
#include "ProcessControl.h"
#include "ServerMMFile.h"
#include "ServerModules.h"
#include "SpecialFolders.h"
#include "StartGuard.h"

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
  const ProcessControl::TEnd end = ProcessControl::endOf(status);
  if (end.Exited) {
    if (end.Code == 0) return trSuccess;
    *detail = QStringLiteral("návratový kód %1").arg(end.Code);
  } else if (end.Signal != 0) {
    *detail = QStringLiteral("ukončeno signálem %1").arg(end.Signal);
  }
  return trError;
}

bool ownerOnly(const QString& path, bool mustExist, QString* error) {
  const FileSystem::TStatus st = FileSystem::Status(path);
  if (!st.Exists) return !mustExist;
  const bool trustedOwner = st.Owner == FileSystem::CurrentUser() || st.Owner == 0;
  if (trustedOwner && (st.Mode & 022) == 0) return true;
  if (error) {
    const QString name = QDir::toNativeSeparators(path);
    if (!trustedOwner) {
      *error = (st.Folder ? QStringLiteral("Složka %1 patří uživateli %2, ne správci (root) ani účtu plánovače; plánovač ji nepoužije.")
                          : QStringLiteral("Soubor %1 patří uživateli %2, ne správci (root) ani účtu plánovače; plánovač jej nepoužije."))
                   .arg(name, FileSystem::UserName(st.Owner));
    } else {
      *error = (st.Folder ? QStringLiteral("Složku %1 mohou měnit i jiní uživatelé než její vlastník; plánovač ji nepoužije.")
                          : QStringLiteral("Soubor %1 mohou měnit i jiní uživatelé než jeho vlastník; plánovač jej nepoužije."))
                   .arg(name);
    }
  }
  return false;
}

// Whether the entry Name of Folder stays as it is for everyone but root and this
// account. A folder others may write fails, except a sticky one (like /tmp) for an
// entry, link included, that root or this account owns: others may not rename it.
bool trustedEntry(const FileSystem::TStatus& folder, const FileSystem::TStatus& entry) {
  auto trusted = [](unsigned owner) { return owner == 0 || owner == FileSystem::CurrentUser(); };
  if (!trusted(folder.Owner)) return false;
  if ((folder.Mode & 022) == 0) return true;
  return (folder.Mode & 01000) != 0 && trusted(entry.Owner);
}

// Walks Path from the root, following each link where it stands; Resolved receives
// the file reached, Refusal names the first place others may change.
bool trustedPath(const QString& path, int depth, QString* resolved, QString* refusal) {
  if (depth > 40) {
    *refusal = QStringLiteral("příliš mnoho odkazů");
    return false;
  }
  QString current = QStringLiteral("/");
  const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QString& part = parts[i];
    if (part == QLatin1String(".")) continue;
    if (part == QLatin1String("..")) {
      current = QFileInfo(current).path();
      continue;
    }
    const QString entry = current == QLatin1String("/") ? current + part : current + QLatin1Char('/') + part;
    const FileSystem::TStatus folder = FileSystem::Status(current, false);
    const FileSystem::TStatus st = FileSystem::Status(entry, false);
    if (!st.Exists) {
      *refusal = QStringLiteral("%1 nelze najít").arg(entry);
      return false;
    }
    if (!trustedEntry(folder, st)) {
      *refusal = QStringLiteral("složka %1").arg(current);
      return false;
    }
    if (st.Link) {
      QString target = QFile::symLinkTarget(entry);
      if (target.isEmpty()) {
        *refusal = QStringLiteral("%1 nelze najít").arg(entry);
        return false;
      }
      for (qsizetype j = i + 1; j < parts.size(); ++j) target += QLatin1Char('/') + parts[j];
      return trustedPath(target, depth + 1, resolved, refusal);
    }
    current = entry;
  }
  *resolved = current;
  const FileSystem::TStatus file = FileSystem::Status(current, false);
  const bool trustedOwner = file.Owner == 0 || file.Owner == FileSystem::CurrentUser();
  if (!trustedOwner || (file.Mode & 022) != 0) {
    *refusal = QStringLiteral("soubor %1").arg(current);
    return false;
  }
  return true;
}

}  // namespace

void AppendPlanTextLog(const QString& fileName, const QString& text) {
  const QString line = QStringLiteral("%1  %2").arg(PellDateTime::formatLogStamp(PellDateTime::now()), text);
  const FileSystem::TFileResult appended = LogFile::AppendLine(fileName, Cp1250::encode(line + QStringLiteral("\r\n")));
  if (appended) return;
  // A line that is not in the log still reaches the journal.
  std::fprintf(stderr, "%s\n", QStringLiteral("%1: %2").arg(appended.Reason(), line).toLocal8Bit().constData());
  std::fflush(stderr);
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
      // The row that was lost reaches the journal too.
      std::fprintf(stderr, "%s\n", QStringLiteral("%1 (úloha %2: %3)").arg(e.Message).arg(TaskNum).arg(text).toLocal8Bit().constData());
      std::fflush(stderr);
      m.error(e.Message);
    }
  }
  mail_->GetLog() << QStringLiteral("%1  %2").arg(PellDateTime::formatLogStamp(now), text);
}

void TPlanTask::Run(bool scheduled) {
  TPlanManager& m = *manager_;
  // The start is claimed under the lock of Planner.ini: of two planners that find the
  // task due at once, the second sees the first one's run in the table.
  TFileLock claim(TFileLock::TSharedFile{m.IniFileName});
  m.mmFile_->RefreshTasks();
  if (m.runFollowedElsewhere(this)) return;
  mail_->GetLog().clear();
  LogStart = m.clock_->Now();
  // A task that may not start is logged as refused, never as started.
  if (QString refusal = m.programRefusal(this); !refusal.isEmpty()) {
    if (refusal.endsWith(QLatin1Char('.'))) refusal.chop(1);
    const QString text = QStringLiteral("Úlohu „%1“ nelze spustit: %2.").arg(Description, refusal);
    Scheduled = scheduled;
    if (m.OnStartError) m.OnStartError(text);
    failStart(text);
    return;
  }
  // A run the table cannot hold could be neither followed nor stopped.
  if (!m.mmFile_->Active() || m.mmFile_->FindFreeTask() < 0) {
    failStart(QStringLiteral("Úlohu nelze spustit: tabulka úloh je plná."));
    return;
  }
  WriteLog(QStringLiteral("Úloha spuštěna"));
  // Noted at once, without a process yet: a planner killed before the program is
  // started and noted leaves a run whose end the next one logs as not known.
  ProcessId = 0;
  slot_ = -1;
  m.recordRun(this);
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
  int errorCode = 0;
  const qint64 pid = ProcessControl::start(arguments, QFileInfo(ExeFileName).absolutePath(), &errorCode);
  if (pid <= 0) {
    const QString text = QStringLiteral("Nebylo možné spustit aplikaci: %1").arg(CommandLine::join(arguments));
    if (m.OnStartError) m.OnStartError(text);
    failStart(text + QStringLiteral(" (%1)").arg(SystemErrorText(errorCode)));
    return;
  }
  ProcessId = quint32(pid);
  slot_ = table->NewTask(ProcessId, processName(ExeFileName), TaskNum, timeOut);
  if (slot_ < 0) {
    (void)ProcessControl::terminate(pid);  // a program already gone needs no stop: the start fails either way
    failStart(QStringLiteral("Úlohu nelze spustit: tabulka úloh je plná."));
    return;
  }
  if (!IsPlugin()) table->StartTask(slot_);  // an external program never reports
  m.recordRun(this);
  changed();
}

int TPlanTask::EffectiveTimeOut() const { return TimeOut > 0 ? TimeOut : manager_->DefaultTimeOut; }

void TPlanTask::failStart(const QString& text) {
  manager_->forgetRun(this);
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
  manager_->forgetRun(this);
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
        // An external program ended by itself: its exit status is the result. One
        // taken for gone while it was still starting is awaited.
        int status = 0;
        QString detail;
        const bool ended = ProcessControl::takeExitStatus(ProcessId, &status);
        if (!ended && ProcessControl::isAlive(ProcessId)) break;
        result = ended ? externalResult(status, &detail) : trSuccess;
        text = GetTaskResultStr(result);
        if (!detail.isEmpty()) text += QStringLiteral(", ") + detail;
      } else if (result == trNotStarted) {
        // A tool that ended before its run wrote why into its record (a window of
        // the same tool was open, for instance).
        QString reason = ReadShortString(record->Progress_Description).trimmed();
        if (reason.endsWith(QLatin1Char('.'))) reason.chop(1);
        if (!reason.isEmpty()) text += QStringLiteral(": ") + reason;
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

bool LoadPlanPlugins(const QString& pluginIni, TServerModulList& modules, QString* error) {
  QString refused;
  if (!CheckOwnerOnlyWritable(pluginIni, &refused)) {
    if (error) *error = refused;
    return false;
  }
  modules.SetIniFileName(pluginIni);
  modules.LoadFromIni();
  return true;
}

QString PlanPluginProgram(const TServerModul& modul) {
  // PluginPath with one delimiter, even when empty: the registry names a folder.
  const QString folder =
      modul.PluginPath.endsWith(QLatin1Char('/')) ? modul.PluginPath : modul.PluginPath + QLatin1Char('/');
  return folder + modul.ExeName;
}

QList<TPlanTaskType> GetPlanTaskTypes(const QString& pluginIni, QString* error) {
  TServerModulList modules;
  LoadPlanPlugins(pluginIni, modules, error);
  QList<TPlanTaskType> types;
  for (int i = 0; i < modules.Count(); ++i) {
    const TServerModul* m = modules.GetItem(i);
    if (!m->CanSchedule) continue;
    types.append({m->Name, m->Description, PlanPluginProgram(*m), m->TimeOut});
  }
  types.append({TPlanTask::ExternalType, QStringLiteral("Externí úloha"), QString(), 0});
  return types;
}

QList<TPlanTaskType> GetPlanTaskTypes(const QString& pluginIni, const TPlanTask& task, QString* error) {
  QList<TPlanTaskType> types = GetPlanTaskTypes(pluginIni, error);
  const bool listed = std::any_of(types.begin(), types.end(), [&task](const TPlanTaskType& t) {
    return t.Type.compare(task.Type, Qt::CaseInsensitive) == 0;
  });
  if (!task.Type.isEmpty() && !listed) types.append({task.Type, task.Type, task.ExeFileName, task.TimeOut});
  return types;
}

QString PlanProgramRefusal(const QString& program) {
  if (program.isEmpty() || !QFileInfo(program).isAbsolute())
    return QStringLiteral("cesta k programu „%1“ není úplná (musí začínat znakem /)").arg(program);
  const FileSystem::TStatus st = FileSystem::Status(program);
  if (!st.Exists)
    return QStringLiteral("program %1 nelze najít (%2)").arg(program, SystemErrorText(st.Error));
  if (!st.Regular) return QStringLiteral("%1 není soubor programu").arg(program);
  if ((st.Mode & 0111) == 0) return QStringLiteral("soubor %1 není spustitelný").arg(program);
  // The program and every folder that leads to it, through every link, only for
  // root and this account: anyone who may rename an entry on the way may swap the
  // program.
  QString resolved, refusal;
  // The walk must reach the file the system starts (a ".." after a link goes up from
  // where the link led).
  if (trustedPath(program, 0, &resolved, &refusal) && resolved != QFileInfo(program).canonicalFilePath())
    refusal = QStringLiteral("cesta vede jinam než k %1").arg(resolved);
  if (!refusal.isEmpty())
    return QStringLiteral("program %1 nebo jeho složku mohou měnit i jiní uživatelé než vlastník (%2)").arg(program, refusal);
  return QString();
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
  loaded_ = false;
  IniReadWarning.clear();
  QString refused;
  if (!CheckOwnerOnlyWritable(IniFileName, &refused)) {
    refusedText_ = refused;
    error(refused);
    return false;
  }
  const TIniFile ini(IniFileName);
  if (!ini.ReadError().isEmpty()) {
    refusedText_ = unreadableText(ini.ReadError());
    error(refusedText_);
    return false;
  }
  refusedText_.clear();
  IniReadWarning = ini.ReadWarning();
  loaded_ = true;
  iniStamp_ = fileStamp(IniFileName);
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

QString TPlanManager::unreadableText(const QString& reason) const {
  return QStringLiteral("%1 Plánovač jej nepoužije a nic do něj neuloží.").arg(reason);
}

QString TPlanManager::refusalText() const {
  return refusedText_.isEmpty() ? QStringLiteral("Nastavení plánovače %1 nebylo načteno, nic se do něj neuloží.")
                                      .arg(QDir::toNativeSeparators(IniFileName))
                                : refusedText_;
}

bool TPlanManager::settingsWritable() {
  if (loaded_ && refusedText_.isEmpty()) return true;
  error(refusalText());
  return false;
}

void TPlanManager::loadTasks(const TIniFile& ini) {
  QSet<int> inFile;
  QHash<int, TPlanTask*> byNumber;  // the first task of each number, as FindTask finds it
  for (int i = tasks_.Count() - 1; i >= 0; --i) byNumber.insert(tasks_.GetItem(i)->TaskNum, tasks_.GetItem(i));
  for (const QString& section : ini.ReadSections()) {
    bool ok = false;
    const int number = section.toInt(&ok);
    if (!ok || number <= 0 || section.compare(kMain, Qt::CaseInsensitive) == 0) continue;
    inFile.insert(number);
    TPlanTask* task = byNumber.value(number);
    if (!task) {
      task = tasks_.AddTask(number);
      byNumber.insert(number, task);
    }
    ++tasksRead_;
    // A running task keeps its settings until its run ends (saveRunInfo re-reads them).
    if (task->IsRunning()) continue;
    const TDateTime lastRun = task->LastRunTime, lastEnd = task->LastEndTime;
    const int lastResult = task->LastResult;
    task->LoadFromIni(ini);
    if (task->runUnsaved_) {
      task->LastRunTime = lastRun;
      task->LastEndTime = lastEnd;
      task->LastResult = lastResult;
    }
  }
  for (int i = tasks_.Count() - 1; i >= 0; --i) {
    TPlanTask* task = tasks_.GetItem(i);
    if (!inFile.contains(task->TaskNum) && !task->IsRunning()) tasks_.Remove(task);
  }
}

bool TPlanManager::reloadTasks(bool retryRuns) {
  QString refused;
  if (!CheckOwnerOnlyWritable(IniFileName, &refused)) {
    // Others may have changed what it names: no run from it until it is mended.
    if (refused != refusedText_ || RepeatRefusals) error(refused);
    refusedText_ = refused;
    return false;
  }
  // Read again only when the file changed since (a new file, size, time or mode).
  const std::optional<TFileStamp> stamp = fileStamp(IniFileName);
  if (loaded_ && refusedText_.isEmpty() && stamp && stamp == iniStamp_) {
    if (retryRuns) retryUnsavedRuns();
    return true;
  }
  const TIniFile ini(IniFileName);
  if (!ini.ReadError().isEmpty()) {
    // The tasks go on with the settings last read in order.
    refused = unreadableText(ini.ReadError());
    if (refused != refusedText_ || RepeatRefusals) {
      error(loaded_ ? QStringLiteral("%1 Platí úlohy naposledy načtené.").arg(refused) : refused);
    }
    refusedText_ = refused;
    return loaded_;
  }
  refusedText_.clear();
  loaded_ = true;
  iniStamp_ = stamp;
  loadTasks(ini);
  if (retryRuns) retryUnsavedRuns();
  return true;
}

std::optional<TPlanManager::TFileStamp> TPlanManager::fileStamp(const QString& fileName) {
  const FileSystem::TStatus st = FileSystem::Status(fileName);
  if (!st.Exists) return std::nullopt;
  return TFileStamp{qint64(st.Inode), st.Size, st.ModifiedNs, st.ChangedNs};
}

void TPlanManager::retryUnsavedRuns() {
  for (int i = 0; i < tasks_.Count(); ++i) {
    TPlanTask* task = tasks_.GetItem(i);
    if (task->runUnsaved_) saveRunInfo(task, true);
  }
}

bool TPlanManager::SaveToIni(QString* failure) {
  if (failure && !SettingsUsable()) {
    *failure = refusalText();
    return false;
  }
  if (!failure && !settingsWritable()) return false;
  try {
    TIniFile ini(IniFileName);
    TIniUpdate update(ini);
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
    update.Commit();
    return true;
  } catch (const EPellException& e) {
    const QString text = QStringLiteral("Nastavení plánovače nebylo uloženo. %1").arg(e.Message);
    if (failure)
      *failure = text;
    else
      error(text);
    return false;
  }
}

bool TPlanManager::SaveTask(TPlanTask* task) {
  if (!settingsWritable()) return false;
  try {
    TIniFile ini(IniFileName);
    task->SaveToIni(ini);
    return true;
  } catch (const EPellException& e) {
    error(QStringLiteral("Úloha „%1“ nebyla uložena. %2").arg(task->Description, e.Message));
    return false;
  }
}

bool TPlanManager::SaveEditedTask(TPlanTask* task, bool resetRunInfo) {
  if (!settingsWritable()) return false;
  const QString section = QString::number(task->TaskNum);
  try {
    TIniFile ini(IniFileName);
    TIniUpdate update(ini);
    if (resetRunInfo) {
      task->ResetRunInfo();
    } else if (ini.SectionExists(section)) {
      task->LastRunTime = ini.ReadDateTime(section, QStringLiteral("LastRunTime"), 0);
      task->LastEndTime = ini.ReadDateTime(section, QStringLiteral("LastEndTime"), 0);
      task->LastResult = ini.ReadInteger(section, QStringLiteral("LastResult"), -1);
    }
    task->SaveToIni(ini);
    update.Commit();
    return true;
  } catch (const EPellException& e) {
    error(QStringLiteral("Úloha „%1“ nebyla uložena. %2").arg(task->Description, e.Message));
    return false;
  }
}

TPlanTask* TPlanManager::AddEditedTask(const TPlanTask& edited) {
  const int number = GetNewTaskNumber();
  if (number <= 0) return nullptr;
  TPlanTask* added = tasks_.AddTask(number);
  added->AssignSettings(edited);
  if (!SaveTask(added)) {
    tasks_.Remove(added);
    return nullptr;
  }
  return added;
}

TPlanTask* TPlanManager::ApplyEdit(int number, const TPlanTask& edited) {
  TPlanTask* task = tasks_.FindTask(number);
  if (!task) task = tasks_.AddTask(number);
  task->AssignSettings(edited);
  SaveEditedTask(task, edited.FirstRunAfter(clock_->Now()));
  return task;
}

void TPlanManager::saveRunInfo(TPlanTask* task, bool retry) {
  const QString section = QString::number(task->TaskNum);
  // Until the file takes them, the run fields stay as the run left them: a run that
  // could not be recorded is not started again at the next check.
  task->runUnsaved_ = true;
  if (!loaded_ || !refusedText_.isEmpty()) return;
  try {
    TIniFile ini(IniFileName);
    TIniUpdate update(ini);
    // Deleted by the other planner meanwhile: it stays deleted.
    if (!ini.SectionExists(section)) {
      task->runUnsaved_ = false;
      return;
    }
    const TDateTime lastRun = task->LastRunTime, lastEnd = task->LastEndTime;
    const int lastResult = task->LastResult;
    task->LoadFromIni(ini);  // settings edited meanwhile stay as edited
    task->LastRunTime = lastRun;
    task->LastEndTime = lastEnd;
    task->LastResult = lastResult;
    task->SaveToIni(ini);
    update.Commit();
    task->runUnsaved_ = false;
    task->unsavedText_.clear();
  } catch (const EPellException& e) {
    const QString text = QStringLiteral("Výsledek úlohy „%1“ nebyl uložen do nastavení. %2").arg(task->Description, e.Message);
    // Once per reason, not at every check.
    if (!retry || text != task->unsavedText_) {
      error(text);
      task->WriteLog(text);
    }
    task->unsavedText_ = text;
  }
}

void TPlanManager::DeleteTask(TPlanTask* task) {
  if (!settingsWritable()) return;
  try {
    TIniFile(IniFileName).EraseSection(QString::number(task->TaskNum));
  } catch (const EPellException& e) {
    error(QStringLiteral("Úloha „%1“ nebyla smazána. %2").arg(task->Description, e.Message));
    return;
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
  if (!settingsWritable()) return 0;
  try {
    TIniFile ini(IniFileName);
    TIniUpdate update(ini);  // two planners never hand out one number twice
    const int number = ini.ReadInteger(kMain, QStringLiteral("LastTask"), 0) + 1;
    ini.WriteInteger(kMain, QStringLiteral("LastTask"), number);
    update.Commit();
    return number;
  } catch (const EPellException& e) {
    error(QStringLiteral("Nová úloha nebyla uložena. %1").arg(e.Message));
    return 0;
  }
}

void TPlanManager::Start() { started_ = true; }

void TPlanManager::Stop() {
  started_ = false;
  if (schedulerLock_) schedulerLock_->Release();
  holderText_.clear();
  adopted_ = false;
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

const TServerMemoryTask* TPlanManager::OtherRun(const TPlanTask* task) const {
  if (!mmFile_->Active()) return nullptr;
  const int count = mmFile_->GetTaskCount();
  for (int slot = 1; slot <= count; ++slot) {
    TServerMemoryTask* record = mmFile_->GetTask(slot);
    if (slot == task->slot_ || record->Used == 0 || record->TaskNum != task->TaskNum) continue;
    if (record->Status != tsFinished && mmFile_->TaskProcessExists(record)) return record;
  }
  return nullptr;
}

bool TPlanManager::runFollowedElsewhere(const TPlanTask* task) const { return OtherRun(task) != nullptr; }

bool TPlanManager::FollowFile() {
  if (checking_) return false;
  const std::optional<TFileStamp> stamp = fileStamp(IniFileName);
  if (loaded_ && refusedText_.isEmpty() && stamp && stamp == iniStamp_) return false;
  // The flag also keeps a box about a refused file from nesting another read.
  checking_ = true;
  auto done = qScopeGuard([&] { checking_ = false; });
  reloadTasks(false);
  return true;
}

QString TPlanManager::programRefusal(const TPlanTask* task) const {
  if (task->IsPlugin()) {
    // A tool task starts only the program its type has in the registry.
    TServerModulList modules;
    QString refused;
    if (!LoadPlanPlugins(PluginIni, modules, &refused)) return refused;
    const TServerModul* modul = nullptr;
    for (int i = 0; i < modules.Count() && !modul; ++i) {
      if (modules.GetItem(i)->Name.compare(task->Type, Qt::CaseInsensitive) == 0) modul = modules.GetItem(i);
    }
    if (!modul) return QStringLiteral("typ úlohy %1 není v registru nástrojů %2").arg(task->Type, PluginIni);
    const QString registered = PlanPluginProgram(*modul);
    const QString canonical = QFileInfo(task->ExeFileName).canonicalFilePath();
    if (task->ExeFileName != registered && (canonical.isEmpty() || canonical != QFileInfo(registered).canonicalFilePath()))
      return QStringLiteral("program %1 není program typu %2 v registru nástrojů (%3)")
          .arg(task->ExeFileName, task->Type, registered);
  }
  return PlanProgramRefusal(task->ExeFileName);
}

bool TPlanManager::Scheduling() const {
  return schedulerLock_ && started_ && schedulerLock_->TryAcquire() == TStartGuard::TState::Acquired;
}

bool TPlanManager::holdScheduler() {
  // One planner schedules the tasks of one Planner.ini: the one that holds its guard.
  if (!schedulerLock_) schedulerLock_ = std::make_unique<TStartGuard>(TStartGuard::TSettingsFile{IniFileName});
  const QString ini = QDir::toNativeSeparators(IniFileName);
  QString text;
  switch (schedulerLock_->TryAcquire()) {
    case TStartGuard::TState::Acquired:
      holderText_.clear();
      unnamedHolderSeen_ = false;
      standby_.Ended(QStringLiteral("Úlohy ze souboru %1 nyní plánuje tento plánovač.").arg(ini));
      return true;
    case TStartGuard::TState::HeldElsewhere: {
      // A planner that has just taken the guard names itself in it a moment later:
      // an unnamed holder is told when it is still unnamed at the next check, so
      // that one wait is not told twice, first unnamed and then named.
      const bool unnamed = !schedulerLock_->HolderNamed();
      const bool firstUnnamed = unnamed && !unnamedHolderSeen_;
      unnamedHolderSeen_ = unnamed;
      if (firstUnnamed) {
        adopted_ = false;
        return false;
      }
      text = QStringLiteral("Úlohy ze souboru %1 plánuje jiný plánovač (%2); tento čeká, až skončí.")
                 .arg(ini, schedulerLock_->Holder());
      break;
    }
    case TStartGuard::TState::Failed:
      // Unguarded, two planners would start the same due run twice.
      text = QStringLiteral("Zámek plánovače nelze vzít, tento plánovač nic nespustí: %1").arg(schedulerLock_->ErrorText());
      break;
  }
  // The service logs the standby as a lasting condition; the window says it once.
  if (RepeatRefusals)
    standby_.Met(text, clock_->SteadyMs());
  else if (text != holderText_)
    error(text);
  holderText_ = text;
  adopted_ = false;  // the runs of a holder that dies are looked for when the lock is ours
  return false;
}

bool TPlanManager::RunTask(TPlanTask* task) {
  if (task->IsRunning()) return false;
  mmFile_->RefreshTasks();
  if (runFollowedElsewhere(task)) {
    error(QStringLiteral("Úlohu „%1“ právě provádí jiný plánovač, znovu se nespustí.").arg(task->Description));
    return false;
  }
  task->Run(false);
  return task->IsRunning();
}

QString TPlanManager::RunFileName() const {
  const QFileInfo ini(IniFileName);
  return ini.dir().filePath(ini.completeBaseName() + QStringLiteral(".run"));
}

void TPlanManager::recordRun(const TPlanTask* task) {
  // A planner that ends without finishing the run leaves this behind for the next one.
  try {
    TIniFile runs(RunFileName());
    TIniUpdate update(runs);
    const QString s = QString::number(task->TaskNum);
    runs.EraseSection(s);
    runs.WriteFloat(s, QStringLiteral("LogStart"), task->LogStart);
    runs.WriteInteger(s, QStringLiteral("Planner"), int(QCoreApplication::applicationPid()));
    runs.WriteInteger(s, QStringLiteral("Process"), int(task->ProcessId));
    runs.WriteInteger(s, QStringLiteral("Slot"), task->slot_);
    update.Commit();
  } catch (const EPellException&) {
    // Without the entry only a crash of this planner would go unlogged.
  }
}

void TPlanManager::forgetRun(const TPlanTask* task) {
  try {
    TIniFile runs(RunFileName());
    const QString s = QString::number(task->TaskNum);
    if (runs.ReadInteger(s, QStringLiteral("Planner"), 0) == int(QCoreApplication::applicationPid())) runs.EraseSection(s);
  } catch (const EPellException&) {
  }
}

void TPlanManager::AdoptOrphanRuns() {
  if (!QFile::exists(RunFileName())) return;
  struct Orphan {
    int number;
    TDateTime logStart;
    quint32 process;
    int slot;
  };
  QList<Orphan> orphans;
  try {
    TIniFile runs(RunFileName());
    TIniUpdate update(runs);
    for (const QString& s : runs.ReadSections()) {
      const qint64 planner = runs.ReadInteger(s, QStringLiteral("Planner"), 0);
      if (planner == QCoreApplication::applicationPid() || (planner > 0 && ProcessControl::isAlive(planner))) continue;  // followed by its planner
      orphans.append({s.toInt(), runs.ReadFloat(s, QStringLiteral("LogStart"), 0),
                      quint32(runs.ReadInteger(s, QStringLiteral("Process"), 0)), runs.ReadInteger(s, QStringLiteral("Slot"), -1)});
      runs.EraseSection(s);
    }
    update.Commit();
  } catch (const EPellException& e) {
    error(e.Message);
    return;
  }
  mmFile_->RefreshTasks();
  for (const Orphan& o : orphans) {
    TPlanTask* task = tasks_.FindTask(o.number);
    if (!task || task->IsRunning()) continue;
    task->LogStart = o.logStart;
    task->RunStart = o.logStart;
    const TServerMemoryTask* record = mmFile_->GetTask(o.slot);
    if (record && record->Used != 0 && record->TaskNum == o.number && record->ProcessId == o.process && o.process != 0) {
      // Still going or ended: this planner follows it to its end.
      task->ProcessId = o.process;
      task->slot_ = o.slot;
      task->State = psActivated;
      task->runStartSteady_ = clock_->SteadyMs();
      recordRun(task);
      task->RefreshState();
    } else {
      task->ProcessId = 0;
      task->finishRun(trTerminate, o.logStart, clock_->Now(), QStringLiteral("ukončeno neznámým způsobem"));
    }
  }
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
  if (reloadTasks() && holdScheduler()) {
    if (!adopted_) {
      adopted_ = true;
      AdoptOrphanRuns();
    }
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
  if (LogFileName.isEmpty()) return;
  // The rows stay until the next purge can replace the file: said, not skipped silently.
  if (const QString failed = PurgeLogByStart(LogFileName, LogMaxDay, std::floor(clock_->Now())); !failed.isEmpty())
    error(failed);
}
