/*
 * Runs the monitor's engine. A one-second clock tick drives TKestrelTemplate: it checks watched
 * folders, mailboxes and FTP accounts, and moves or downloads their packages into the work folder
 * under new stamped names. Packages are then imported from the work folder one at a time, and
 * queued exports start as separate processes. Every event goes to the shared CSV log and the
 * monitor's display, and errors or received packages can send notification mail. Between ticks,
 * the busy flags and per-source memories (refused, waiting and undeleted files, stored and
 * oversize messages, KnownFiles) decide what is retried. Start enables the timer and Stop disables
 * it. The ZIP end-record check decides whether a file is a complete package.
 */
#include "KestrelClasses.h"


#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "FileSystem.h"
#include "IniFile.h"
#include "KestrelRunState.h"
#include "KestrelSettings.h"
#include "KestrelLog.h"
#include "PellDBClasses.h"
#include "PellExceptions.h"
#include "PellMutexes.h"
#include "PellSysUtils.h"
#include "PellTessaryConstants.h"
#include "PellVelUtils.h"
#include "PloverClasses.h"
#include "ProcessControl.h"
#include "SpecialFolders.h"
#include "StartGuard.h"
#include "SynFTP.h"
#include "SynPackage.h"
#include "SynServerClasses.h"
#include "SynReceiveMail.h"

namespace {

// Compared without case for files in the work folder and watched folders, and with case for names
// arriving by mail or FTP.
const QString kPackageExt = QStringLiteral(".xpk");
const QString kSendMail = QStringLiteral("SENDMAIL");
// How often a file that cannot be taken from a watched folder is tried and reported
// again; how long one stays incomplete before that is reported.
constexpr int kRefusalRepeatSeconds = 3600;

// ZIP stores its numbers little-endian; these read them from raw bytes.
quint32 le32(const uchar* p) { return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24; }
quint16 le16(const uchar* p) { return quint16(p[0] | p[1] << 8); }
quint64 le64(const uchar* p) { return quint64(le32(p)) | quint64(le32(p + 4)) << 32; }

// Time of day cut to the minute, in minutes since midnight.
int minuteOfDay(TDateTime value) {
  const double fraction = value - std::floor(value);
  return int(std::floor(fraction * 24 * 60 + 1e-6)) % (24 * 60);
}

}  // namespace

// ".xpk" alone is no package name; "A.XPK" is.
bool IsPackageFileName(const QString& name) { return name.endsWith(kPackageExt, Qt::CaseInsensitive) && name.size() > kPackageExt.size(); }

// Keeps only the last path part of either slash kind, with control characters and surrounding
// spaces removed: "x\\y/ C.xpk" becomes "C.xpk". "." and ".." give an empty name.
QString BarePackageName(const QString& name) {
  QString bare = name;
  bare.replace(QLatin1Char('\\'), QLatin1Char('/'));
  bare = bare.mid(bare.lastIndexOf(QLatin1Char('/')) + 1);
  bare.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
  bare = bare.trimmed();
  if (bare == QLatin1String(".") || bare == QLatin1String("..")) return {};
  return bare;
}

namespace {

// Whether the end of the central directory is there and matches the file: its
// comment reaches the file's last byte, the directory lies just before it (or
// before its ZIP64 record) and begins with a central header, or is empty.
bool hasConsistentEnd(const FileSystem::TFileReader& file) {
  const qint64 size = file.Size();
  // 22 is the size of the end record without its comment, so anything shorter cannot hold one.
  if (size < 22) return false;
  // 22 bytes and a comment of up to 65535 at the end.
  const qint64 tailSize = qMin<qint64>(size, 22 + 65535);
  QByteArray tail(tailSize, Qt::Uninitialized);
  auto* t = reinterpret_cast<uchar*>(tail.data());
  if (!file.ReadAt(size - tailSize, t, tailSize)) return false;
  // Searches backwards for the record whose comment length makes it end exactly at the file's last
  // byte. Example: a 100-byte file with no comment matches at i = 78, because 78 + 22 + 0 = 100.
  for (qint64 i = tailSize - 22; i >= 0; --i) {
    if (le32(t + i) != 0x06054b50 || i + 22 + le16(t + i + 20) != tailSize) continue;
    const qint64 end = size - tailSize + i;
    // Read from the end record: the entry count at 10, the directory size at 12 and the directory
    // offset at 16.
    quint64 entries = le16(t + i + 10), dirSize = le32(t + i + 12), dirOffset = le32(t + i + 16);
    qint64 dirEnd = end;
    // A field at its largest value means the real values sit in the ZIP64 record.
    if (dirOffset == 0xffffffffu || dirSize == 0xffffffffu || entries == 0xffffu) {
      // ZIP64: the locator just before names the larger record.
      uchar locator[20], record[56];
      if (end < 20 || !file.ReadAt(end - 20, locator, 20) || le32(locator) != 0x07064b50) return false;
      const qint64 recordAt = qint64(le64(locator + 8));
      if (recordAt < 0 || recordAt + 56 > end || !file.ReadAt(recordAt, record, 56) || le32(record) != 0x06064b50) return false;
      entries = le64(record + 32);
      dirSize = le64(record + 40);
      dirOffset = le64(record + 48);
      dirEnd = recordAt;
    }
    // The directory must end exactly where the end record (or ZIP64 record) begins, which catches
    // a file cut short or grown.
    if (dirOffset > quint64(dirEnd) || dirSize != quint64(dirEnd) - dirOffset) return false;
    if (entries == 0) return true;
    uchar first[4];
    // A non-empty directory must start with a central header signature.
    return file.ReadAt(qint64(dirOffset), first, 4) && le32(first) == 0x02014b50;
  }
  return false;
}

}  // namespace

// A file that cannot be opened counts as incomplete.
bool IsCompletePackage(const QString& fileName) {
  const FileSystem::TFileReader file(fileName);
  return file.IsOpen() && hasConsistentEnd(file);
}

// Only a file that starts like a ZIP but has no consistent end counts as incomplete. Files that
// cannot be opened, and non-ZIP files, return false here so the scan does not hold them back.
bool IsIncompletePackage(const QString& fileName) {
  const FileSystem::TFileReader file(fileName);
  uchar head[4];
  if (!file.IsOpen() || !file.ReadAt(0, head, 4)) return false;
  // Not a ZIP at all: that is for the import to say.
  if (le32(head) != 0x04034b50) return false;
  return !hasConsistentEnd(file);
}

// --- Clock --------------------------------------------------------------------------------

TKestrelClock::TKestrelClock() = default;

TKestrelClock::~TKestrelClock() = default;

TDateTime TKestrelClock::Now() { return PellDateTime::now(); }

// Creates the timer but does not start it; SetTimerEnabled(true), called from Start, does. A
// second call replaces the timer and its connection.
void TKestrelClock::StartTimer(int intervalMs, std::function<void()> onTick) {
  timer_ = std::make_unique<QTimer>();
  timer_->setInterval(intervalMs);
  QObject::connect(timer_.get(), &QTimer::timeout, std::move(onTick));
}

void TKestrelClock::SetTimerEnabled(bool enabled) {
  if (!timer_) return;
  if (enabled)
    timer_->start();
  else
    timer_->stop();
}

// --- Files of the work folder -------------------------------------------------------------

int TSynFileList::Find(const TSynFile& file) const {
  for (int i = 0; i < Count(); ++i) {
    const TSynFile& item = items_[size_t(i)];
    if (item.Folder.compare(file.Folder, Qt::CaseInsensitive) == 0 &&
        item.FileName.compare(file.FileName, Qt::CaseInsensitive) == 0 && item.FileTime == file.FileTime)
      return i;
  }
  return -1;
}

// Folder ends with one "/", so FullName can be Folder + FileName.
void TSynFileList::LoadFromFolder(const QString& folder) {
  items_.clear();
  const QDir dir(folder);
  const QString prefix = WithoutTrailingSlash(folder) + QLatin1Char('/');
  for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
    // A link is never a package: the import would read whatever it points to.
    if (!IsPackageFileName(info.fileName()) || info.isSymLink()) continue;
    TSynFile file;
    file.Folder = prefix;
    file.FileName = info.fileName();
    file.FileTime = PellDateTime::fromQDateTime(info.lastModified());
    items_.push_back(file);
  }
}

// Oldest first, ties by name without case, so packages are imported in the order they arrived.
void TSynFileList::Sort() {
  std::stable_sort(items_.begin(), items_.end(), [](const TSynFile& a, const TSynFile& b) {
    if (a.FileTime != b.FileTime) return a.FileTime < b.FileTime;
    return a.FileName.compare(b.FileName, Qt::CaseInsensitive) < 0;
  });
}

// --- Engine -------------------------------------------------------------------------------

TKestrelTemplate::TKestrelTemplate(TSynServerManager& manager, const TKestrelSettings& settings, TKestrelRunState& run,
                                   TKestrelClock& clock)
    : TPellBaseTemplate(manager),
      manager_(&manager),
      settings_(settings),
      run_(run),
      clock_(clock),
      mail_(std::make_unique<TPellSendMailObject>()),
      importTask_(std::make_unique<TPloverTemplate>(manager)) {
  // The timer exists from here on but ticks only after Start.
  DebugMode = IsDebug();
  importTask_->InitProfiles();
  importTask_->ImportProfile()->SetDBEngine(*manager.DBEngine());
  clock.StartTimer(1000, [this] { TimerTick(); });
}

TKestrelTemplate::~TKestrelTemplate() = default;

void TKestrelTemplate::LoadFromIni(TIniFile& ini) { mail_->LoadFromIni(ini, kSendMail); }

void TKestrelTemplate::SaveToIni(TIniFile& ini) { mail_->SaveToIni(ini, kSendMail); }

// The "077" test strips group and other permissions from a work folder the user owns, e.g. 0755
// becomes 0700. The log line is written before Active is set. Clearing KnownFiles lets packages
// that failed earlier be tried again.
void TKestrelTemplate::Start() {
  // The packages carry a site's data: the work folder is the monitor's own.
  const QString work = WithoutTrailingSlash(settings_.WorkPath);
  QDir().mkpath(work);
  if (const FileSystem::TStatus st = FileSystem::Status(work);
      st.Folder && st.Owner == FileSystem::CurrentUser() && (st.Mode & 077) != 0)
    (void)FileSystem::SetMode(work, st.Mode & 0700);  // our own folder: only a read-only disk refuses, and then nothing is written there
  const QString text = run_.ServiceMode
                           ? QStringLiteral("Spuštěno monitorování (ze servisu %1)").arg(QCoreApplication::applicationFilePath())
                           : QStringLiteral("Spuštěno monitorování");
  WriteLog(QString(), QStringLiteral("START"), text);
  manager_->DoMonitor(text);
  KnownFiles.Clear();
  waitingFor_.clear();
  Active = true;
  StartTime = Clock().Now();
  Clock().SetTimerEnabled(true);
}

// Zeroing the check times makes the next Start wait StartDelay again before checking anything.
void TKestrelTemplate::Stop() {
  Clock().SetTimerEnabled(false);
  Active = false;
  LastFolderCheck = LastMailCheck = LastFTPCheck = LastPurgeLog = 0;
  const QString text = run_.ServiceMode
                           ? QStringLiteral("Ukončeno monitorování (ze servisu %1)").arg(QCoreApplication::applicationFilePath())
                           : QStringLiteral("Ukončeno monitorování");
  WriteLog(QString(), QStringLiteral("STOP"), text);
  manager_->DoMonitor(text);
}

// Both ends are inclusive. When from > to, the pause wraps midnight: 22:00 to 06:00 holds at 23:30
// (1410 >= 1320) and at 05:00 (300 <= 360).
bool TKestrelTemplate::InPause(TDateTime now) const {
  if (!settings_.TestPause) return false;
  const int at = minuteOfDay(now), from = minuteOfDay(settings_.PauseFrom), to = minuteOfDay(settings_.PauseTo);
  return from <= to ? from <= at && at <= to : at >= from || at <= to;
}

// With no check yet (last == 0), it counts from StartTime against StartDelay. Example: interval 60
// with the last check at 10:00:00 gives false at 10:01:00 (60 is not > 60) and true at 10:01:01.
bool TKestrelTemplate::due(TDateTime last, int interval, TDateTime now) const {
  const TDateTime since = last != 0 ? last : StartTime;
  const qint64 seconds = qint64(std::floor((now - since) * 86400.0 + 1e-6));
  return seconds > (last != 0 ? interval : settings_.StartDelay);
}

// Each tick goes in this order: lock, pause, then at most one source check. With none due, it
// moves on to purging, deleting and import, and then export. Returning after a source check leaves
// the import to a later tick.
void TKestrelTemplate::TimerTick() {
  if (!manager_->GoOn()) return;
  // Without the lock on the settings' home, nothing runs; it is asked for again at every tick.
  if (!homeClaimed()) return;
  const TDateTime now = Clock().Now();
  if (InPause(now)) {
    // The pause is logged once as it begins; its end is logged by the branch below.
    if (Active) {
      const QString text = QStringLiteral("Monitorování přerušeno (pausa od %1 do %2)")
                               .arg(PellDateTime::formatLongTime(settings_.PauseFrom), PellDateTime::formatLongTime(settings_.PauseTo));
      manager_->DoMonitor(text);
      WriteLog(QString(), QStringLiteral("STOP"), text);
      Active = false;
    }
    return;
  }
  if (!Active) {
    const QString text = QStringLiteral("Monitorování obnoveno");
    manager_->DoMonitor(text);
    WriteLog(QString(), QStringLiteral("START"), text);
    Active = true;
  }
  // A tick that comes while another step is still running does nothing.
  if (IsBusy()) return;
  if (due(LastFolderCheck, settings_.FolderInterval, now)) {
    LastFolderCheck = now;
    // The work folder is rescanned only when a package was moved in.
    if (CheckFolders()) ScanWorkFolder(false);
    return;
  }
  if (due(LastMailCheck, settings_.MailInterval, now)) {
    LastMailCheck = now;
    CheckMails();
    ScanWorkFolder(false);
    return;
  }
  if (due(LastFTPCheck, settings_.FTPInterval, now)) {
    LastFTPCheck = now;
    CheckFTPs();
    ScanWorkFolder(false);
    return;
  }
  // More than 86400 seconds since the last run, or none yet.
  const auto daily = [now](TDateTime last) { return last == 0 || (now - last) * 86400.0 > 86400.0; };
  if (!run_.PurgeBusy && daily(LastPurgeLog)) {
    LastPurgeLog = now;
    PurgeLog();
  }
  if (!run_.DeleteBusy && daily(LastDeleteOld)) {
    LastDeleteOld = now;
    DeleteOldImportedPackages();
  }
  // Import waits while an export process is running.
  if (!ImportBusy && !ternRunning()) ScanWorkFolder(true);
  // Never beside an import: a nested tick may come here while one runs.
  if (!ExportBusy && !ImportBusy && !ScanBusy && !ternRunning()) {
    ExportBusy = true;
    const auto done = qScopeGuard([this] { ExportBusy = false; });
    RunNextExport();
  }
}

// The lock object is kept in the run state and remade only when the settings file changes, so
// repeated ticks try the same lock again.
TStartGuard::TState TKestrelTemplate::claimHome(QString& holder) {
  holder.clear();
  const QString& iniFileName = manager_->IniFileName;
  if (iniFileName.isEmpty()) return TStartGuard::TState::Acquired;
  std::shared_ptr<TStartGuard>& lock = run_.HomeLock;
  if (!lock || lock->FileName() != TStartGuard::LockFileFor(iniFileName))
    lock = std::make_shared<TStartGuard>(TStartGuard::TSettingsFile{iniFileName});
  const TStartGuard::TState state = lock->TryAcquire();
  if (state == TStartGuard::TState::HeldElsewhere) holder = lock->Holder();
  if (state == TStartGuard::TState::Failed) holder = lock->ErrorText();
  return state;
}

// The waiting text is logged once per holder: waitingFor_ holds the last one reported, and
// clearing it on success logs that the monitor resumes.
bool TKestrelTemplate::homeClaimed() {
  QString holder;
  const TStartGuard::TState state = claimHome(holder);
  if (state == TStartGuard::TState::Acquired) {
    if (!waitingFor_.isEmpty()) {
      waitingFor_.clear();
      const QString text = QStringLiteral("Nastavení %1 je volné, monitorování pokračuje.").arg(manager_->IniFileName);
      WriteLog(QString(), QStringLiteral("START"), text);
      manager_->DoMonitor(text);
    }
    return true;
  }
  // Said once per holder; the monitor waits and tries again at every tick.
  if (holder != waitingFor_) {
    waitingFor_ = holder;
    const QString text =
        state == TStartGuard::TState::HeldElsewhere
            ? QStringLiteral("Monitorování čeká: nastavení %1 používá jiný monitor: %2").arg(manager_->IniFileName, holder)
            : QStringLiteral("Monitorování čeká: zámek nastavení %1 nelze vzít, bez něj se nemonitoruje: %2")
                  .arg(manager_->IniFileName, holder);
    WriteLog(QString(), QStringLiteral("START"), text);
    manager_->DoMonitor(text);
  }
  return false;
}

// After the process starts, its pid covers the gap until the instance lock shows it running.
bool TKestrelTemplate::ternRunning() const {
  if (InstanceRunning(run_.ExportInstanceName)) return true;
  // Tern started here that has not taken its lock yet.
  return ternPid_ > 0 && ProcessControl::isAlive(ternPid_);
}

// The known list is updated, then the fresh list is marked Seen and sorted, and at most one
// package is imported. Without import, only the file now being imported is marked Current for the
// listener.
bool TKestrelTemplate::ScanWorkFolder(bool import) {
  // Restored, not cleared: a nested scan must not end the flag of the outer one.
  const bool wasBusy = std::exchange(ScanBusy, true);
  const auto done = qScopeGuard([this, wasBusy] { ScanBusy = wasBusy; });
  if (import) takeLeftoversOfWorkFolder();
  TSynFileList fresh;
  fresh.LoadFromFolder(WithoutTrailingSlash(settings_.WorkPath));
  // Files that vanished or changed time are forgotten, so a replaced package is offered again.
  for (int i = KnownFiles.Count() - 1; i >= 0; --i) {
    if (fresh.Find(KnownFiles.Item(i)) < 0) KnownFiles.Delete(i);
  }
  for (int i = 0; i < fresh.Count(); ++i) fresh.Item(i).Seen = KnownFiles.Find(fresh.Item(i)) >= 0;
  fresh.Sort();
  int chosen = -1;
  // With import, the first unseen package in time order that is not half-written is chosen.
  for (int i = 0; i < fresh.Count() && chosen < 0; ++i) {
    TSynFile& item = fresh.Item(i);
    if (item.Seen) continue;
    // One still being written into the work folder waits, not seen, for its end.
    if (import && IsIncompletePackage(item.FullName())) continue;
    if (import || item.FullName().compare(CurrentImportFile, Qt::CaseInsensitive) == 0) {
      item.Current = true;
      chosen = i;
    }
  }
  if (OnFileList) OnFileList(fresh);
  // Returns true only when an import was attempted.
  if (!import || chosen < 0) return false;
  const TSynFile item = fresh.Item(chosen);
  // Seen before the import: a package that fails, or whose import raises, is not
  // taken again until it changes or monitoring starts again.
  KnownFiles.Add(item);
  try {
    ImportFile(item.FullName());
  } catch (const std::exception& e) {
    WriteError(QStringLiteral("IMPORT"), QStringLiteral("-soubor %1 - zpracování selhalo").arg(item.FileName),
               QString::fromLocal8Bit(e.what()));
  }
  return true;
}

// The scope guard clears the busy state and CurrentImportFile even when Import throws.
bool TKestrelTemplate::ImportFile(const QString& path) {
  CurrentImportFile = path;
  ImportBusy = true;
  if (OnImportState) OnImportState(true);
  const auto done = qScopeGuard([this] {
    if (OnImportState) OnImportState(false);
    ImportBusy = false;
    CurrentImportFile.clear();
  });
  const QString name = QFileInfo(path).fileName();
  const TImportOutcome outcome = importTask_->Import(TPackageImport{
      .Package = path,
      .Settings = TImportSettings{.SelectedTables = QString(),  // the tables the sender's row accepts
                                 .TableMonitor = settings_.TableMonitor,
                                 .MaxEmail = settings_.MaxEmail,
                                 .ActionAfterImport = settings_.ActionAfterImport,
                                 .ArchivPath = settings_.ArchivPath,
                                 .SynEventMaxDay = manager_->SynEventMaxDay},
      .LocalServer = true,
      .StepLines = false,
      .StampImportedName = false,
      // The reasons go into the one row of the package's failure.
      .HoldErrors = true,
      .NeverKeepApplied = true,
      .OnChecked =
          [this, &name](const TImportSettings&) {
            const QString started = QStringLiteral("-soubor %1 - spuštěno zpracování").arg(name);
            WriteLog(QString(), QStringLiteral("IMPORT"), started);
            manager_->DoMonitor(started);
          },
      // The monitor put it here under a new name: its own.
      .InPlace = true,
  });
  // Kestrel.csv says for every package what became of it.
  const QString because = outcome.Errors.isEmpty() ? outcome.Reason : outcome.Errors.join(QStringLiteral(" "));
  // Refused, Failed and Stopped return false; Imported, Taken and InProfile return true.
  switch (outcome.Kind) {
    case TImportOutcome::TKind::Refused:
      WriteError(QStringLiteral("IMPORT"), QStringLiteral("-soubor %1 - odmítnut, nic se neimportovalo").arg(name), because);
      return false;
    case TImportOutcome::TKind::Failed:
      WriteError(QStringLiteral("IMPORT"), QStringLiteral("-soubor %1 - zpracování selhalo").arg(name), because);
      return false;
    case TImportOutcome::TKind::Taken:
      logImport(QStringLiteral("-soubor %1 - převzal jej jiný běh příjmu, tento nic neimportoval").arg(name));
      return true;
    case TImportOutcome::TKind::InProfile:
      logImport(QStringLiteral("-soubor %1 - jeho data už v profilu jsou, nic se neimportovalo").arg(name));
      return true;
    case TImportOutcome::TKind::Stopped:
      logImport(QStringLiteral("-soubor %1 - zpracování zastaveno, nic se neimportovalo").arg(name));
      return false;
    case TImportOutcome::TKind::Imported:
      break;
  }
  logImport(QStringLiteral("-soubor %1 - ukončeno zpracování").arg(name));
  return true;
}

// A LogMaxDay of 0 or less keeps the whole log. Rows whose time cannot be read are kept.
void TKestrelTemplate::PurgeLog() {
  if (manager_->LogMaxDay <= 0) return;
  run_.PurgeBusy = true;
  const auto done = qScopeGuard([this] { run_.PurgeBusy = false; });
  PurgeLogByStart(manager_->LogFileName, manager_->LogMaxDay, std::floor(clock_.Now()), TKestrelLog::TimeColumn,
                  TUnreadableRows::Keep);
}

// The limit is midnight today minus XpbMaxDay days; with 7, only imported packages last written
// before then are removed.
void TKestrelTemplate::DeleteOldImportedPackages() {
  if (settings_.XpbMaxDay <= 0) return;
  run_.DeleteBusy = true;
  const auto done = qScopeGuard([this] { run_.DeleteBusy = false; });
  const QDateTime limit = PellDateTime::toQDateTime(std::floor(clock_.Now()) - settings_.XpbMaxDay);
  for (const QFileInfo& info : QDir(settings_.WorkFolder()).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
    if (info.fileName().endsWith(SynPackage::ImportedExt, Qt::CaseInsensitive) && info.lastModified() < limit)
      QFile::remove(info.absoluteFilePath());
  }
}

void TKestrelTemplate::logImport(const QString& text) {
  WriteLog(QString(), QStringLiteral("IMPORT"), text);
  manager_->DoMonitor(text);
}

void TKestrelTemplate::RunNextExport() {
  // An empty queue does nothing.
  if (ExportQueue.isEmpty()) return;
  const QString name = ExportQueue.first();
  // The name leaves the queue even when it fails to start, so one broken template cannot block the
  // rest.
  const auto done = qScopeGuard([this] { ExportQueue.removeFirst(); });
  StartExport(name);
}

// Checks the folder, then the file, then that it is an executable regular file, and only then
// starts it. The first failure is the one logged.
bool TKestrelTemplate::StartExport(const QString& name) {
  const QString program = run_.ExportProgramPath();
  const QFileInfo info(program);
  qint64 pid = 0;
  QString error;
  if (!info.dir().exists())
    error = QStringLiteral("Nenalezen adresář %1.").arg(program);
  else if (!info.exists())
    error = QStringLiteral("Nenalezen soubor %1.").arg(program);
  else if (!info.isFile() || !info.isExecutable())
    error = QStringLiteral("Chybný formát EXE souboru %1").arg(program);
  else if ((pid = ProcessControl::start({program, QStringLiteral("/TEMPLATE=%1").arg(name), QStringLiteral("/EXECUTE")},
                                        info.absolutePath())) <= 0)
    error = QStringLiteral("Nebylo možné spustit aplikaci: %1").arg(program);
  if (!error.isEmpty()) {
    WriteError(QStringLiteral("EXPORT"), error, QStringLiteral("-export %1 nebyl spuštěn").arg(name));
    return false;
  }
  // Remembered so ternRunning holds back imports until the process ends or takes its lock.
  ternPid_ = pid;
  const QString text = QStringLiteral("-spuštěn export %1").arg(name);
  WriteLog(QString(), QStringLiteral("EXPORT"), text);
  manager_->DoMonitor(text);
  return true;
}

// A log file that cannot be written is reported on stderr only, so monitoring goes on. Every line
// also goes to the mail log, which limitMailLog trims.
void TKestrelTemplate::WriteLog(const QString& code, const QString& action, const QString& text) {
  const QString stamp = PellDateTime::formatLogStamp(Clock().Now());
  TKestrelLog log;
  log.FillHeader();
  log.Values = {code, action, stamp, text};
  try {
    log.AppendShared(manager_->LogFileName);
  } catch (const EInOutError& e) {
    std::fprintf(stderr, "%s\n", e.Message.toLocal8Bit().constData());
  }
  mail_->GetLog() << QStringLiteral("%1  %2").arg(stamp, text);
  limitMailLog();
}

void TKestrelTemplate::debugLog(const QString& action, const QString& text) {
  if (!DebugMode) return;
  manager_->DoMonitor(text);
  WriteLog(QString(), action, text);
}

// Example: with a limit of 100 and 103 lines, the oldest 3 are dropped.
void TKestrelTemplate::limitMailLog() {
  QStringList& lines = mail_->GetLog();
  // Read only when a notification is prepared: without one it is never needed.
  if (mail_->EmailModeLog == seNo && mail_->EmailModeSMS == seNo) {
    lines.clear();
    return;
  }
  if (lines.size() > MailLogLimit) lines.erase(lines.begin(), lines.begin() + (lines.size() - MailLogLimit));
}

namespace {

// The number of a source in its settings keys ("MailTLS_2" for the second mailbox).
template <class List, class T>
int numberOf(const List& list, const T* item) {
  for (int i = 0; i < list.Count(); ++i)
    if (list.GetItem(i) == item) return i + 1;
  return 0;
}

}  // namespace

void TKestrelTemplate::warnPlainLogin(const QString& action, const QString& kind, const QString& account,
                                      const QString& host, const QString& setting) {
  const QString warning = plainLogins_.Check(kind, account, host, setting);
  if (!warning.isEmpty()) sourceLine(QString(), action, warning);
}

void TKestrelTemplate::sourceLine(const QString& code, const QString& action, const QString& text) {
  WriteLog(code, action, text);
  manager_->DoMonitor(text);
  (void)manager_->GoOn();
}

// Example: "a\r\nb\rc " becomes "a b c". Each error gives at most two rows, text and detail. When
// error mail is on, the mail log is replaced by just this error before sending.
void TKestrelTemplate::WriteError(const QString& action, const QString& text, const QString& detail) {
  QString line = detail;
  // The engine's texts part their lines by bare CRs: one row of the log each.
  line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  line.replace(QLatin1Char('\r'), QLatin1Char(' '));
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  while (line.endsWith(QLatin1Char(' '))) line.chop(1);
  manager_->DoMonitor(text);
  if (!line.isEmpty()) manager_->DoMonitor(line);
  WriteLog(QStringLiteral("ERROR"), action, text);
  if (!line.isEmpty()) WriteLog(QStringLiteral("ERROR"), action, line);
  if (mail_->EmailModeLog == seError || mail_->EmailModeSMS == seError) {
    mail_->GetLog().clear();
    mail_->GetLog() << text;
    if (!line.isEmpty()) mail_->GetLog() << line;
    SendNotification(false);
  }
}

// Sent only when success notification is on for the log address or the message address.
void TKestrelTemplate::NotifyPackageReceived(const QString& fileName) {
  if (mail_->EmailModeLog != seSuccess && mail_->EmailModeSMS != seSuccess) return;
  mail_->GetLog().clear();
  mail_->GetLog() << QStringLiteral("Stazen syn.balik %1.").arg(fileName);
  SendNotification(true);
}

// The sender is set up again before each send, so settings changed since the last mail are used.
void TKestrelTemplate::SendNotification(bool success) {
  manager_->SetUpSender(*mail_);
  if (mail_->SendEmailLog(success)) {
    const QString text = QStringLiteral("Odeslán protokol na %1.").arg(mail_->EmailLog);
    WriteLog(QString(), QStringLiteral("SEND"), text);
    manager_->DoMonitor(text);
  }
  if (mail_->SendEmailSMS(success)) {
    const QString text = QStringLiteral("Odeslána zpráva na %1.").arg(mail_->EmailSMS);
    WriteLog(QString(), QStringLiteral("SEND"), text);
    manager_->DoMonitor(text);
  }
}

// --- Sources ------------------------------------------------------------------------------

bool IsSentPackageName(const QString& name) { return name.endsWith(kPackageExt, Qt::CaseSensitive) && name.size() > kPackageExt.size(); }

// Example: "_20260101_120000"-style, to the second; with workTarget, two packages in the same
// second get distinct names through UnusedFileName.
QString TKestrelTemplate::stamp() const { return PellDateTime::format(QStringLiteral("_yyyyMMdd_HHmmss"), Clock().Now()); }

QString TKestrelTemplate::workTarget(const QString& base, const QString& extension) const {
  return PellSysUtils::UnusedFileName(settings_.WorkFolder() + base + stamp() + extension);
}

// Takes back packages that an interrupted import left under a claimed name. Each one is moved only
// when its lock can be taken, and only if the lock still names that file.
void TKestrelTemplate::takeLeftoversOfWorkFolder() {
  const QString work = settings_.WorkFolder();
  if (work.isEmpty()) return;
  for (const QFileInfo& info : QDir(work).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
    const QString origin = ClaimedPackageOrigin(info.fileName());
    if (origin.isEmpty() || !IsPackageFileName(origin)) continue;
    // Held by a running import: left to it. Only the monitor's own regular file moves.
    TStartGuard held(info.absoluteFilePath(), TStartGuard::TKind::OwnFile);
    if (held.TryAcquire() != TStartGuard::TState::Acquired) continue;
    const auto folder = LockPackageFolder(info.absoluteFilePath());
    const QFileInfo package(origin);
    const QString target = workTarget(package.completeBaseName(), QLatin1Char('.') + package.suffix());
    QString reason;
    if (held.Names(info.absoluteFilePath()) && !PellSysUtils::MoveFileNoReplace(info.absoluteFilePath(), target, &reason))
      WriteError(QStringLiteral("IMPORT"), QStringLiteral("Soubor %1 nelze přesunout na %2.").arg(info.absoluteFilePath(), target),
                 reason);
  }
}

// Stops at the first GoOn that fails. Disabled sources are skipped, and the result is true when
// any check returned true.
template <class List, class Check>
bool TKestrelTemplate::checkSources(const List& list, const QString& action, const QString& format, Check check) {
  bool result = false;
  for (int i = 0; i < list.Count(); ++i) {
    if (!manager_->GoOn()) break;
    const auto& source = *list.GetItem(i);
    if (!source.Enabled) continue;
    sourceLine(QString(), action, format.arg(sourceName(source)));
    if (check(source)) result = true;
  }
  return result;
}

bool TKestrelTemplate::CheckFolders() {
  FolderBusy = true;
  const auto done = qScopeGuard([this] { FolderBusy = false; });
  return checkSources(settings_.Folders, QStringLiteral("DIR"), QStringLiteral("Kontrola adresáře %1"),
                      [this](const TSynFolder& folder) { return CheckFolder(folder); });
}

// Rejects a missing folder or the work folder itself. Each package-named regular file that is
// complete and not held by Plover is moved to the work folder under a stamped name. Refused and
// waiting files are remembered per folder.
bool TKestrelTemplate::CheckFolder(const TSynFolder& folder) {
  const QString path = WithoutTrailingSlash(folder.Path);
  if (!QFileInfo(path).isDir()) {
    WriteError(QStringLiteral("DIR"), QStringLiteral("Adresář %1 neexistuje.").arg(folder.Path), QString());
    return false;
  }
  if (settings_.IsWorkFolder(path)) {
    sourceLine(QStringLiteral("ERROR"), QStringLiteral("DIR"), QStringLiteral("Nelze monitorovat pracovní adresář %1.").arg(folder.Path));
    return false;
  }
  // Keyed by absolute path, so the same folder written two ways shares its memories.
  const QString key = QFileInfo(path).absoluteFilePath();
  QHash<QString, TWaitingFile>& waiting = waitingFiles_[key];
  QHash<QString, TRefusedFile>& refused = refusedFiles_[key];
  QHash<QString, TWaitingFile> stillWaiting;
  QHash<QString, TRefusedFile> stillRefused;
  const TDateTime at = Clock().Now();
  int listed = 0, moved = 0;
  for (const QFileInfo& info : QDir(path).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
    // A package that a run of Plover claimed under a name of its own and did not
    // finish (it was killed) is taken like one under its package name, once no
    // run holds it.
    const QString claimedOrigin = ClaimedPackageOrigin(info.fileName());
    const QString packageName = IsPackageFileName(claimedOrigin) ? claimedOrigin : info.fileName();
    if (!IsPackageFileName(packageName)) continue;
    ++listed;
    // What stands in the folder itself, never what a link points to.
    const FileSystem::TStatus st = FileSystem::Status(info.absoluteFilePath(), false);
    // Size and time in milliseconds; anything that is not a regular file gets the fixed state {-1,
    // 0}.
    const TFileState state = st.Regular ? TFileState{st.Size, st.ModifiedNs / 1000000} : TFileState{-1, 0};
    // A file that could not be taken is tried again (and reported again) only when
    // it changed or an hour has passed.
    const auto known = refused.constFind(info.fileName());
    if (known != refused.constEnd() && known->State == state && !due(known->ReportedAt, kRefusalRepeatSeconds, at)) {
      stillRefused.insert(info.fileName(), *known);
      continue;
    }
    const auto refuse = [&](const QString& text, const QString& reason) {
      stillRefused.insert(info.fileName(), TRefusedFile{state, at});
      WriteError(QStringLiteral("DIR"), text, reason);
    };
    if (!st.Regular) {
      refuse(QStringLiteral("Soubor %1 nelze převzít: není obyčejný soubor.").arg(info.absoluteFilePath()), QString());
      continue;
    }
    // A package that a run of Plover holds (it is importing it) is left to it; one
    // held here moves with its lock, so no run takes it half way.
    TStartGuard held(info.absoluteFilePath(), TStartGuard::TKind::TheFile);
    if (held.TryAcquire() == TStartGuard::TState::HeldElsewhere) continue;
    // A complete package is taken at the first check that finds it, however often
    // its writer replaces it; any other file (empty, cut short, still being
    // written, or no ZIP) stays where it is until it is one.
    if (!IsCompletePackage(info.absoluteFilePath())) {
      TWaitingFile wait = waiting.value(info.fileName(), TWaitingFile{at, false});
      // An incomplete file is reported once an hour after it was first seen, and only once while
      // it stays.
      if (!wait.Reported && due(wait.Since, kRefusalRepeatSeconds, at)) {
        wait.Reported = true;
        WriteError(QStringLiteral("DIR"),
                   QStringLiteral("Soubor %1 není ani po hodině úplný ZIP, zůstává v adresáři.").arg(info.absoluteFilePath()),
                   QString());
      }
      stillWaiting.insert(info.fileName(), wait);
      continue;
    }
    const QFileInfo package(packageName);
    const QString target = workTarget(package.completeBaseName(), QLatin1Char('.') + package.suffix());
    QString reason;
    if (!PellSysUtils::MoveFileNoReplace(info.absoluteFilePath(), target, &reason)) {
      refuse(QStringLiteral("Soubor %1 nelze přesunout do %2.").arg(info.absoluteFilePath(), target), reason);
      continue;
    }
    ++moved;
    NotifyPackageReceived(QFileInfo(target).fileName());
  }
  // Only files still seen in this pass are remembered, so vanished ones are forgotten.
  waiting = stillWaiting;
  refused = stillRefused;
  sourceLine(QString(), QStringLiteral("DIR"), QStringLiteral(" -adresář %1 - převzato %2 souborů z %3").arg(folder.Path).arg(moved).arg(listed));
  return moved > 0;
}

bool TKestrelTemplate::CheckMails() {
  MailBusy = true;
  const auto done = qScopeGuard([this] { MailBusy = false; });
  return checkSources(settings_.Mails, QStringLiteral("MAIL"), QStringLiteral("Kontrola účtu %1"),
                      [this](const TSynMail& mail) { return CheckMailAccount(mail); });
}

// Empty when the attachment has no sent-package name; otherwise "Mail_" + base + stamp + suffix,
// the file name only.
QString TKestrelTemplate::MailAttachmentName(const QString& fileName) {
  const QString name = BarePackageName(fileName);
  if (!IsSentPackageName(name)) return {};
  const QFileInfo info(name);
  return QFileInfo(workTarget(QStringLiteral("Mail_") + info.completeBaseName(), QLatin1Char('.') + info.suffix())).fileName();
}

bool TKestrelTemplate::CheckMailAccount(const TSynMail& mail) {
  const QString action = QStringLiteral("MAIL");
  TPellReceiveMail receiver;
  receiver.OnFileName = [this](const QString& name) { return MailAttachmentName(name); };
  mail.SetUpReceiver(receiver);
  // Too-large messages are left on the server and reported once, not downloaded.
  receiver.MaxMessageSize = MaxMessageSize;
  if (!mail.UseTLS)
    warnPlainLogin(action, QStringLiteral("Poštovní"), mail.Account, mail.Host,
                   QStringLiteral("MailTLS_%1").arg(numberOf(settings_.Mails, &mail)));
  if (!receiver.Connect()) {
    WriteError(action, QStringLiteral("Nelze se připojit k účtu %1.").arg(mail.Account), receiver.LastReply);
    return false;
  }
  // Whatever happens below, the session ends with QUIT (which makes its deletions final).
  const auto logout = qScopeGuard([&receiver] { receiver.Disconnect(); });
  if (!manager_->GoOn()) return false;
  int saved = 0;
  const auto summary = [&] {
    sourceLine(QString(), action, QStringLiteral(" -účet %1 - přijato %2 souborů").arg(mail.Account).arg(saved));
  };
  // Stored and oversize messages are remembered per account, host and port.
  const QString accountKey = mail.Account + QLatin1Char('@') + mail.Host + QLatin1Char(':') + QString::number(receiver.Port);
  QSet<QByteArray>& stored = storedMessages_[accountKey];
  QSet<QByteArray>& oversize = oversizeMessages_[accountKey];
  QSet<QByteArray> present;
  bool result = false, complete = true;
  const auto deleteMessage = [&](int number) {
    if (!receiver.DeleteMessage(number))
      WriteError(action, QStringLiteral(" -účet %1 - nepodařilo se smazat zprávu ID %2").arg(mail.Account).arg(number), QString());
  };
  // Too large to take: it stays on the server, said once while it stays there, and
  // the messages behind it still come in.
  const auto tooLarge = [&](const TPellReceiveMail::TMessage& message, const QString& text) {
    if (!oversize.contains(message.Digest)) sourceLine(QString(), action, text);
    oversize.insert(message.Digest);
  };
  // A message that grows past the limit while it comes (its server gave it a
  // smaller size) ends the session: the mailbox is listed again in a new one, with
  // that message skipped. Each new session skips one message more, so this ends.
  for (int sessions = 1;; ++sessions) {
    QList<TPellReceiveMail::TMessage> messages;
    if (!receiver.GetMessageList(messages)) {
      WriteError(action, QStringLiteral(" -účet %1 - nepodařilo se načíst seznam zpráv").arg(mail.Account), receiver.LastReply);
      summary();
      return result;
    }
    present.clear();
    bool again = false;
    for (const TPellReceiveMail::TMessage& message : messages) {
      if (!manager_->GoOn()) {
        complete = false;
        break;
      }
      present.insert(message.Digest);
      // Stored in an earlier session whose deletions were lost with the connection.
      if (stored.contains(message.Digest)) {
        deleteMessage(message.Number);
        continue;
      }
      if (mail.TestSubject && !message.Subject.contains(mail.Subject, Qt::CaseInsensitive)) continue;
      if (oversize.contains(message.Digest)) continue;
      if (message.HeaderTooLarge) {
        tooLarge(message, QStringLiteral(" -účet %1 - zpráva ID %2 má hlavičku větší než %3 bajtů; zůstává na serveru")
                              .arg(mail.Account)
                              .arg(message.Number)
                              .arg(TPellReceiveMail::kMaxHeaderSize));
        continue;
      }
      if (message.Size > receiver.MaxMessageSize) {
        tooLarge(message, QStringLiteral(" -účet %1 - zpráva ID %2 má %3 bajtů, více než %4; zůstává na serveru")
                              .arg(mail.Account)
                              .arg(message.Number)
                              .arg(message.Size)
                              .arg(receiver.MaxMessageSize));
        continue;
      }
      int count = 0;
      QStringList files;
      if (!receiver.SaveAttachments(message.Number, settings_.WorkFolder(), count, &files)) {
        // The message stays: what it brought so far goes, so that the next check
        // brings it whole and nothing twice.
        for (const QString& file : files) QFile::remove(file);
        if (receiver.MessageTooLarge) {
          tooLarge(message, QStringLiteral(" -účet %1 - zpráva ID %2 má více než %3 bajtů; zůstává na serveru")
                                .arg(mail.Account)
                                .arg(message.Number)
                                .arg(receiver.MaxMessageSize));
          complete = false;
          // Each repeat skips the oversized message, which is already recorded in oversize.
          again = sessions <= messages.size();
          break;
        }
        WriteError(action, QStringLiteral(" -účet %1 - nepodařilo se stáhnout zprávu ID %2").arg(mail.Account).arg(message.Number),
                   receiver.LastReply);
        continue;
      }
      result = true;
      saved += count;
      // Deleted even when it carried no package: kept, it would be downloaded whole
      // again at every check. Mail that is not for the monitor stays only by its
      // subject (TestSubject).
      stored.insert(message.Digest);
      deleteMessage(message.Number);
    }
    if (!again) break;
    // The deletions of the ended session are lost; the stored messages are known
    // and deleted again in the new one.
    if (!manager_->GoOn()) break;
    if (!receiver.Connect()) {
      WriteError(action, QStringLiteral("Nelze se připojit k účtu %1.").arg(mail.Account), receiver.LastReply);
      break;
    }
    complete = true;
  }
  // The memories are trimmed only after a full listing; a partial one would forget messages that
  // are still there.
  if (complete) {
    stored.intersect(present);
    oversize.intersect(present);
  }
  summary();
  return result;
}

// When export is on and any package came in, every template is queued once per check, not once per
// file.
bool TKestrelTemplate::CheckFTPs() {
  FTPBusy = true;
  const auto done = qScopeGuard([this] { FTPBusy = false; });
  int total = 0;
  checkSources(settings_.FTPs, QStringLiteral("FTP"), QStringLiteral("Kontrola FTP účtu %1"), [this, &total](const TSynFTP& ftp) {
    const int count = CheckFTPAccount(ftp);
    total += count;
    return count > 0;
  });
  if (settings_.FTPExportParams.Enabled && total > 0) ExportQueue << settings_.FTPExportParams.Templates;
  return total > 0;
}

int TKestrelTemplate::CheckFTPAccount(const TSynFTP& source) {
  const QString action = QStringLiteral("FTP");
  TPellFTP ftp;
  source.SetUpClient(ftp);
  if (!source.UseTLS)
    warnPlainLogin(action, QStringLiteral("FTP"), source.Account, source.Host,
                   QStringLiteral("FTPTLS_%1").arg(numberOf(settings_.FTPs, &source)));
  if (!ftp.Login()) {
    WriteError(action, QStringLiteral("Nepodařilo se připojit k FTP účtu %1").arg(source.Account), ftp.ResultText);
    return 0;
  }
  if (!manager_->GoOn()) return 0;
  if (!source.Subdir.isEmpty() && !ftp.ChangeDir(source.Subdir)) {
    WriteError(action, QStringLiteral("Nepodařilo se nastavit do adresáře %1 FTP účtu %2.").arg(source.Subdir, source.Account),
               ftp.ResultText);
    return 0;
  }
  if (!manager_->GoOn()) return 0;
  QStringList files;
  if (!ftp.GetFileList(files, QString())) {
    WriteError(action,
               QStringLiteral(" -FTP účet %1 - nepodařilo se načíst seznam souborů z adresáře %2").arg(source.Account, source.Subdir),
               ftp.ResultText);
    return 0;
  }
  // Sorted without case, so downloads go in name order.
  std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  return downloadFiles(ftp, source, files);
}

int TKestrelTemplate::downloadFiles(TPellFTP& ftp, const TSynFTP& source, const QStringList& listing) {
  const QString action = QStringLiteral("FTP");
  QSet<QString>& undeleted = undeletedFiles_[source.Account + QLatin1Char('@') + source.Host + QLatin1Char(':') +
                                             QString::number(source.Port) + QLatin1Char('/') + source.Subdir];
  // Files gone from the server are forgotten, so a new file with the same name is taken.
  undeleted.intersect(QSet<QString>(listing.begin(), listing.end()));
  int count = 0;
  for (const QString& remote : listing) {
    if (!manager_->GoOn()) break;
    // Names with path parts, or that differ from their bare form, are skipped.
    if (!IsSentPackageName(remote) || BarePackageName(remote) != remote) continue;
    // Downloaded before; the server would not delete it.
    if (undeleted.contains(remote)) continue;
    const QFileInfo remoteInfo(remote);
    QString base = remoteInfo.completeBaseName();
    // Names that Tern uploads end with its own stamp "_yyyymmdd_hhmmss".
    if (base.size() > 16) base.chop(16);
    const QString wanted = settings_.WorkFolder() + QStringLiteral("FTP_") + base + stamp() + QLatin1Char('.') + remoteInfo.suffix();
    const QString target = PellSysUtils::UnusedFileName(wanted);
    const QString local = QFileInfo(target).fileName();
    if (target != wanted)
      debugLog(action, QStringLiteral(" -soubor %1 již existuje - pro FTP soubor %2").arg(QFileInfo(wanted).fileName(), remote));
    // Downloaded under a hidden name, written through, then given its name: the
    // server's copy goes only once the package is safely here.
    const QString part = settings_.WorkFolder() + QLatin1Char('.') + local + QStringLiteral(".part");
    QString reason;
    if (!ftp.GetFile(remote, part, false) || !QFile::setPermissions(part, QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        !PellSysUtils::FlushFileToDisk(part) ||
        !PellSysUtils::MoveFileNoReplace(part, target, &reason)) {
      QFile::remove(part);
      WriteError(action,
                 QStringLiteral(" -FTP účet %1 - nepodařilo se stáhnout soubor %2 z adresáře %3").arg(source.Account, remote, source.Subdir),
                 ftp.ResultText + QStringLiteral(" soubor: ") + local + (reason.isEmpty() ? QString() : QStringLiteral(" ") + reason));
      continue;
    }
    debugLog(action, QStringLiteral(" -stažen soubor %1 do %2").arg(remote, local));
    ++count;
    NotifyPackageReceived(local);
    // If the delete fails, the file is remembered, so later checks do not download it again while
    // it stays listed.
    if (!ftp.DeleteFile(remote)) {
      undeleted.insert(remote);
      WriteError(action,
                 QStringLiteral(" -FTP účet %1 - nepodařilo se smazat soubor %2 z adresáře %3").arg(source.Account, remote, source.Subdir),
                 ftp.ResultText);
    }
  }
  sourceLine(QString(), action, QStringLiteral(" -FTP účet %1 - přijato %2 souborů z %3").arg(source.Account).arg(count).arg(listing.size()));
  return count;
}
