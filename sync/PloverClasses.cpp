#include "PloverClasses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <algorithm>
#include <utility>

#include "IniFile.h"
#include "PellDBClasses.h"
#include "PellDateTime.h"
#include "PellSysUtils.h"
#include "PellVelUtils.h"
#include "ProcessControl.h"
#include "SpecialFolders.h"
#include "PellZip.h"
#include "SynPackage.h"

namespace {
const QString kMain = QStringLiteral("MAIN");

// A test's fault hook: PELLANE_PLOVER_STOP_AT names a step of a run ("execute":
// after the start, before the import; "claim": the package locked, not yet moved
// to its claimed name; "claimed": moved, not yet read; "treat": applied, before its rename, deletion or archiving);
// the process stops there until it is continued, as a run slowed down by a loaded
// machine would wait.
void stopPoint(const char* step) {
  static const QByteArray wanted = qgetenv("PELLANE_PLOVER_STOP_AT");
  if (!wanted.isEmpty() && wanted == step) ProcessControl::stopHere();
}
}  // namespace

QString PloverFileSwitch(const QString& parameter) {
  if (!parameter.startsWith(QStringLiteral("/FILE"), Qt::CaseInsensitive) || parameter.size() < 6) return {};
  return parameter.mid(6);
}

// --- Claim of a package ---------------------------------------------------------------

namespace {
const QString kClaimedExt = QStringLiteral(".importing");
}  // namespace

QString ClaimedPackageName(const QString& package) { return PellSysUtils::UnusedFileName(package + kClaimedExt); }

QString ClaimedPackageOrigin(const QString& fileName) {
  // "<package>.importing" or "<package>_<n>.importing", as UnusedFileName numbers it.
  static const QRegularExpression claimed(QStringLiteral("^(.+?)(?:_\\d+)?\\.importing$"));
  const QRegularExpressionMatch m = claimed.match(fileName);
  return m.hasMatch() && m.captured(1).endsWith(SynPackage::PackageExt) ? m.captured(1) : QString();
}

QStringList ClaimedPackagesOf(const QString& package) {
  const QFileInfo info(package);
  QStringList left;
  // No name filter: a package's name may hold brackets, which a filter reads as a pattern.
  for (const QFileInfo& entry : info.dir().entryInfoList(QDir::Files | QDir::Hidden, QDir::Time | QDir::Reversed)) {
    if (ClaimedPackageOrigin(entry.fileName()) == info.fileName()) left << entry.absoluteFilePath();
  }
  return left;
}

std::unique_ptr<TFileLock> LockPackageFolder(const QString& package) {
  return std::make_unique<TFileLock>(TFileLock::TSharedFile{package});
}

namespace {
// Whether File opens as a package (a ZIP listing its header); else *Why says what it is.
bool readablePackage(const QString& file, QString* why) {
  TPellZip zip;
  zip.FileName = file;
  QStringList entries;
  if (!zip.GetFileList(entries, true)) {
    *why = zip.LastError.isEmpty() ? QStringLiteral("nelze jej přečíst") : zip.LastError;
    return false;
  }
  for (const QString& entry : entries) {
    if (entry.compare(SynPackage::SynInfoName, Qt::CaseInsensitive) == 0) return true;
  }
  *why = QStringLiteral("chybí v něm hlavička balíku");
  return false;
}
}  // namespace

TStartGuard::TState TPackageClaim::Claim(const QString& file) {
  Release();
  // The claim is not waited for: the run that holds it applies the package.
  auto lock = std::make_unique<TStartGuard>(file, TStartGuard::TKind::TheFile);
  const TStartGuard::TState state = lock->TryAcquire();
  if (state != TStartGuard::TState::Acquired) return state;
  lock_ = std::move(lock);
  package_ = file_ = file;
  return state;
}

TStartGuard::TState TPackageClaim::claimLeftOf(const QString& package) {
  const QStringList left = ClaimedPackagesOf(package);
  if (left.isEmpty()) return TStartGuard::TState::Failed;
  bool held = false;
  for (const QString& file : left) {
    // Only what this account's own run left there: a file of another account, a
    // link or anything but a file may stand at such a name in a shared folder,
    // and it is nobody's package to take first (nor to follow).
    const FileSystem::TStatus st = FileSystem::Status(file, false);
    if (!st.Exists) continue;
    const auto leftAlone = [this, &file](const QString& why) {
      notes_ << QStringLiteral("Soubor %1 se jako balík nepřevezme (%2); zůstává na místě.").arg(file, why);
    };
    if (st.Link) {
      leftAlone(QStringLiteral("je to odkaz"));
      continue;
    }
    if (!st.Regular) {
      leftAlone(QStringLiteral("není obyčejný soubor"));
      continue;
    }
    if (st.Owner != FileSystem::CurrentUser()) {
      leftAlone(QStringLiteral("patří uživateli %1").arg(FileSystem::UserName(st.Owner)));
      continue;
    }
    auto lock = std::make_unique<TStartGuard>(file, TStartGuard::TKind::OwnFile);
    const TStartGuard::TState state = lock->TryAcquire();
    if (state == TStartGuard::TState::HeldElsewhere) {
      held = true;
      continue;
    }
    if (state == TStartGuard::TState::Failed) {
      leftAlone(lock->ErrorText());
      continue;
    }
    // A damaged one would stop every run before the package behind it: set aside.
    QString why;
    if (!readablePackage(file, &why) && lock->Names(file)) {
      const QString aside = PellSysUtils::UnusedFileName(file + QStringLiteral(".poskozeny"));
      QString reason;
      if (PellSysUtils::MoveFileNoReplace(file, aside, &reason)) {
        notes_ << QStringLiteral("Balík %1 zůstal po přerušeném běhu příjmu poškozený (%2); odložen jako %3.").arg(file, why, aside);
      } else {
        leftAlone(QStringLiteral("je poškozený: %1; nelze jej odložit: %2").arg(why, reason));
      }
      continue;
    }
    lock_ = std::move(lock);
    package_ = package;
    file_ = file;
    return TStartGuard::TState::Acquired;
  }
  return held ? TStartGuard::TState::HeldElsewhere : TStartGuard::TState::Failed;
}

TStartGuard::TState TPackageClaim::ClaimNext(const QString& package) {
  Release();
  notes_.clear();
  // One look at every name of the package: no other run moves it meanwhile.
  const auto folder = LockPackageFolder(package);
  // A package that a killed run left under its claimed name came before the one
  // under the name now: it goes first. While a running import holds one, the name
  // is left to that run when nothing is under it now.
  const TStartGuard::TState left = claimLeftOf(package);
  if (left == TStartGuard::TState::Acquired) return left;
  if (left == TStartGuard::TState::HeldElsewhere && !FileSystem::Exists(package)) return left;
  return Claim(package);
}

TStartGuard::TState TPackageClaim::MoveToOwnName(QString* error) {
  if (!Held() || Moved()) return Held() ? TStartGuard::TState::Acquired : TStartGuard::TState::Failed;
  stopPoint("claim");
  const auto folder = LockPackageFolder(package_);
  // A name taken by another claim in the meantime: the next free one.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const QString target = ClaimedPackageName(package_);
    QString reason;
    if (!PellSysUtils::MoveFileNoReplace(package_, target, &reason)) {
      if (!FileSystem::Exists(package_)) {
        Release();  // taken by another run since it was locked
        return TStartGuard::TState::HeldElsewhere;
      }
      if (FileSystem::Exists(target)) continue;
      *error = QStringLiteral("Balík %1 nelze převzít k příjmu (přesunout na %2): %3").arg(package_, target, reason);
      return TStartGuard::TState::Failed;
    }
    if (lock_->Names(target)) {
      file_ = target;
      return TStartGuard::TState::Acquired;
    }
    // The name was given to a newer package after the lock was taken (the locked
    // one is gone with it): the package moved is held now, unless a run that
    // locked it first has it.
    const QString package = package_;
    Release();
    auto lock = std::make_unique<TStartGuard>(target, TStartGuard::TKind::TheFile);
    if (lock->TryAcquire() != TStartGuard::TState::Acquired) return TStartGuard::TState::HeldElsewhere;
    lock_ = std::move(lock);
    package_ = package;
    file_ = target;
    return TStartGuard::TState::Acquired;
  }
  *error = QStringLiteral("Balík %1 nelze převzít k příjmu: žádné volné jméno vedle něj.").arg(package_);
  return TStartGuard::TState::Failed;
}

void TPackageClaim::PutBack() {
  // Back under its own name while still held, so that no watcher takes it half
  // way; under the folder's lock, so that Tern, which writes the next package
  // under that name, has seen it wherever it waited and never replaces it unread.
  if (Moved()) {
    const auto folder = LockPackageFolder(package_);
    if (lock_->Names(file_)) PellSysUtils::MoveFileNoReplace(file_, package_);
  }
  Release();
}

void TPackageClaim::Release() {
  lock_.reset();  // the lock goes with the descriptor
  package_.clear();
  file_.clear();
}

TPackageClaim& TPackageClaim::operator=(TPackageClaim&& other) noexcept {
  if (this != &other) {
    lock_ = std::move(other.lock_);
    package_ = std::move(other.package_);
    file_ = std::move(other.file_);
    notes_ = std::move(other.notes_);
    other.package_.clear();
    other.file_.clear();
    other.notes_.clear();
  }
  return *this;
}

QString PackageTakenText(const QString& package) {
  return QStringLiteral("Balík %1 převzal jiný běh příjmu; tento běh nic neimportoval.").arg(package);
}

// --- Template -----------------------------------------------------------------------------

TPloverTemplate::TPloverTemplate(TOspreyManager& manager)
    : TSynServerTemplate(manager), import_(std::make_unique<TPloverProfil>()) {
  DaysLog = 7;
}

TPloverTemplate::~TPloverTemplate() {
  import_->DetachDBEngine();
  import_->Sender.DetachDBEngine();
}

TPloverManager* TPloverTemplate::PloverManager() const { return dynamic_cast<TPloverManager*>(&Manager()); }

void TPloverTemplate::InitProfiles() {
  InitProfil(&import_->Sender);
  InitProfil(import_.get());
}

void TPloverTemplate::Assign(const TPellBaseTemplate& source) {
  TSynServerTemplate::Assign(source);
  if (auto* other = dynamic_cast<const TPloverTemplate*>(&source)) {
    import_->Sender.Assign(other->import_->Sender);
    import_->Assign(*other->import_);
  }
}

bool TPloverTemplate::IsEqual(const TOspreyTemplate& other) const {
  auto* plover = dynamic_cast<const TPloverTemplate*>(&other);
  return TSynServerTemplate::IsEqual(other) && plover && import_->Sender.IsSameProfil(&plover->import_->Sender) &&
         import_->IsSameProfil(plover->import_.get());
}

QString TPloverTemplate::EmptyReason() const {
  if (import_->FileName.isEmpty()) return QStringLiteral("Není zadán synchronizační balík.");
  if (!QFileInfo::exists(PackageToRead(import_->FileName)))
    return QStringLiteral("Žádný balík nečeká na příjem.");
  if (import_->TableCount() == 0) return QStringLiteral("Není vybrána žádná tabulka k příjmu.");
  return {};
}

void TPloverTemplate::LoadFromIni(TIniFile& ini) {
  TSynServerTemplate::LoadFromIni(ini);
  import_->FileName = ini.ReadString(Name, QStringLiteral("FileName"), QString());
  import_->ActionAfterImport = TAfterImport(ini.ReadInteger(Name, QStringLiteral("ActionAfterImport"), 0));
  import_->ArchivPath = import_->ActionAfterImport == TAfterImport::Archive
                            ? ini.ReadString(Name, QStringLiteral("ArchivPath"), QString())
                            : QString();
  DaysLog = ini.ReadInteger(Name, QStringLiteral("DaysLog"), 7);
}

void TPloverTemplate::SaveToIni(TIniFile& ini) {
  TSynServerTemplate::SaveToIni(ini);
  ini.WriteString(Name, QStringLiteral("FileName"), import_->FileName);
  ini.WriteInteger(Name, QStringLiteral("ActionAfterImport"), qint32(import_->ActionAfterImport));
  if (import_->ActionAfterImport == TAfterImport::Archive) ini.WriteString(Name, QStringLiteral("ArchivPath"), import_->ArchivPath);
  ini.WriteInteger(Name, QStringLiteral("DaysLog"), DaysLog);
}

bool TPloverTemplate::Validate() {
  // Any synchronisation manager: the monitor runs this task in its own process.
  auto* manager = dynamic_cast<TSynServerManager*>(&Manager());
  if (!manager) return false;
  if (!import_->DBEngine()) import_->SetDBEngine(*manager->DBEngine());
  // The same profiles as the window offers, also in a run without one: a package
  // for a hidden profile or one closed to import is for no profile here.
  if (manager->SynProfiles().Count() == 0) manager->LoadOfferedProfiles(TSynServerManager::TDirection::Import);
  return import_->ValidateTask(manager->SynProfiles());
}

QString TPloverTemplate::AcceptedTables() {
  QStringList tables;
  if (!import_->GetPackageTables(tables)) return {};
  QStringList accepted;
  for (const QString& table : tables) {
    if (import_->IsImportTable(table)) accepted << table;
  }
  return accepted.join(QLatin1Char(','));
}

QList<TPloverTemplate::TPackageTable> TPloverTemplate::PackageTables(bool report) {
  TPloverManager* manager = PloverManager();
  TPloverProfil& p = *import_;
  // Checking the task takes the destination's settings over; the window's own stay.
  const auto keep = qScopeGuard([&p, fileName = p.FileName, action = p.ActionAfterImport, archive = p.ArchivPath] {
    p.FileName = fileName;
    p.ActionAfterImport = action;
    p.ArchivPath = archive;
  });
  // The package stays open for the checks below and is let go with the list.
  const auto close = qScopeGuard([&p] { p.ClosePackage(); });
  p.FileName = PackageToRead(p.FileName);
  p.OpenPackage(report);
  QString accepted;
  if (manager && p.ProfilNum > 0) {
    if (manager->SynProfiles().ProfilByProfilNum(p.ProfilNum)) {
      const auto muted = qScopeGuard([&p, saved = p.OnUserError] { p.OnUserError = saved; });
      if (!report) p.OnUserError = nullptr;
      if (Validate()) accepted = AcceptedTables();
    } else if (report) {
      UserError(TPloverProfil::MissingDestinationText(manager->SynProfiles(), p.Name));
    }
  }
  QStringList tables;
  p.GetPackageTables(tables);
  const QStringList acceptedList = PellSysUtils::CommaTextNames(accepted);
  const bool select = manager && manager->SelectTables;
  QList<TPackageTable> result;
  QStringList ticked;
  for (const QString& table : tables) {
    const bool ok = acceptedList.contains(table, Qt::CaseInsensitive);
    result.append({table, ok, ok && select});
    if (ok) ticked << table;
  }
  p.SelectedTables = ticked.join(QLatin1Char(','));
  return result;
}

QString TPloverTemplate::PackageToRead(const QString& package) const {
  TPloverManager* manager = PloverManager();
  if (manager && manager->StartClaim.Holds(package)) return manager->StartClaim.File();
  if (FileSystem::Exists(package)) return package;
  // Only what a run of this account left: what others put at such a name is no package to read.
  for (const QString& left : ClaimedPackagesOf(package)) {
    const FileSystem::TStatus st = FileSystem::Status(left, false);
    if (st.Regular && st.Owner == FileSystem::CurrentUser()) return left;
  }
  return package;
}

void TPloverTemplate::TakePackageProfiles(const TPloverTemplate& shown) {
  if (import_->FileName.compare(shown.import_->FileName, Qt::CaseInsensitive) != 0) return;
  // Only the profile identity: the package settings of this template stay its own.
  import_->Sender.TSynBaseProfil::Assign(shown.import_->Sender);
  import_->TSynBaseProfil::Assign(*shown.import_);
}

QString TPloverTemplate::ImportedName(bool plain) const {
  const QFileInfo info(packageName_.isEmpty() ? import_->FileName : packageName_);
  QString name = info.completeBaseName();
  if (!plain) name += PellDateTime::format(QStringLiteral("_yyyyMMdd_HHmmss"), PellDateTime::now());
  return name + SynPackage::ImportedExt;
}

void TPloverTemplate::Execute(int& result) {
  stopPoint("execute");
  TSynServerTemplate::Execute(result);
  TPloverManager* manager = PloverManager();
  if (!manager) {
    result = orFailure;
    return;
  }
  TImportSettings settings = import_->ImportSettings();
  settings.MaxEmail = manager->MaxEmail;
  const TImportOutcome outcome = Import(TPackageImport{
      .Package = import_->FileName,
      .Settings = settings,
      .OnChecked =
          [this, manager](const TImportSettings& applied) {
            manager->DoProgress(QString(), applied.TableCount(), 0);
            MailSettings().LogFileName = manager->SynLogFileName;
            WriteLog(QStringLiteral("Probíhá příjem synchronizačního balíku od %1.").arg(import_->Sender.Name));
            // The package was opened with the password every installation knows: said once a run.
            WarnOfDefaultPassword();
          },
  });
  for (const QString& note : outcome.Notes) WriteLog(note);
  switch (outcome.Kind) {
    case TImportOutcome::TKind::Taken:
    case TImportOutcome::TKind::InProfile:
      WriteLog(outcome.Reason);
      manager->DoMonitor(QString());
      return;
    case TImportOutcome::TKind::Refused:
      result = orFailure;
      return;
    case TImportOutcome::TKind::Failed:
      WriteFailedRun(QStringLiteral("Příjem synchronizačního balíku od %1 pro %2 se nezdařil").arg(import_->Sender.Name, import_->Name));
      result = orFailure;
      return;
    case TImportOutcome::TKind::Stopped: {
      const QString line = QStringLiteral("Příjem synchronizačního balíku pro %1 byl ukončen uživatelem !").arg(import_->Name);
      WriteSynLog(line, true);
      WriteLog(line);
      manager->DoMonitor(QString());
      return;
    }
    case TImportOutcome::TKind::Imported: {
      for (const QString& note : std::as_const(import_->Notes)) WriteLog(note);
      const QString line =
          QStringLiteral("Příjem synchronizačního balíku od %1 pro %2 byl dokončen.").arg(import_->Sender.Name, import_->Name);
      WriteSynLog(line, false);
      WriteLog(line);
      if (MailSettings().EmailModeLog != seNo) SendProtocol();
      manager->DoMonitor(QString());
      return;
    }
  }
}

namespace {

// The errors reported through a manager's hooks while it lives, in order, the
// engine's among them (its text hook leads to the manager's OnError); with Hold
// they go no further, neither to the manager's text hooks nor to its engine,
// table and query hooks; only a lost server connection still reaches the
// engine hook, which ends the program. The hooks are the manager's own again
// when it ends.
class TReportedErrors {
 public:
  TReportedErrors(TPellBaseManager& manager, bool hold)
      : manager_(manager), onError_(manager.OnError), onUserError_(manager.OnUserError) {
    manager.OnError = record(onError_, hold);
    manager.OnUserError = record(onUserError_, hold);
    db_ = hold ? dynamic_cast<TPellDBManager*>(&manager) : nullptr;
    if (!db_) return;
    onErrorEngine_ = std::exchange(db_->OnErrorEngine, nullptr);
    onErrorTable_ = std::exchange(db_->OnErrorTable, nullptr);
    onErrorQuery_ = std::exchange(db_->OnErrorQuery, nullptr);
    if (onErrorEngine_)
      db_->OnErrorEngine = [next = onErrorEngine_](int code, const QString& userText, const QString& operation,
                                                   const QString& profilPath, const QString& message) {
        if (code == 2) next(code, userText, operation, profilPath, message);
      };
  }
  ~TReportedErrors() {
    manager_.OnError = std::move(onError_);
    manager_.OnUserError = std::move(onUserError_);
    if (!db_) return;
    db_->OnErrorEngine = std::move(onErrorEngine_);
    db_->OnErrorTable = std::move(onErrorTable_);
    db_->OnErrorQuery = std::move(onErrorQuery_);
  }
  TReportedErrors(const TReportedErrors&) = delete;
  TReportedErrors& operator=(const TReportedErrors&) = delete;

  QStringList Texts;

 private:
  TTextEvent record(const TTextEvent& next, bool hold) {
    return [this, &next, hold](const QString& text) {
      Texts << text;
      manager_.LastErrorText = text;
      if (!hold && next) next(text);
    };
  }

  TPellBaseManager& manager_;
  TTextEvent onError_, onUserError_;
  TPellDBManager* db_ = nullptr;
  TOnErrorEngine onErrorEngine_;
  TOnErrorTable onErrorTable_;
  TOnErrorQuery onErrorQuery_;
};

}  // namespace

struct TPloverTemplate::TImportCall {
  explicit TImportCall(const TPackageImport& request) : Request(request) {}
  const TPackageImport& Request;
  // What the claim left alone or set aside at the package's claimed names.
  QStringList Notes;
  // Whether the claim holds the file that the run's start showed (and chose tables from).
  bool TookShown = true;
};

TImportOutcome TPloverTemplate::Import(const TPackageImport& request) {
  TPellBaseManager& manager = Manager();
  // The outcome's reason is the last error of this import, none of an earlier one.
  manager.LastErrorText.clear();
  TReportedErrors errors(manager, request.HoldErrors);
  TImportCall call(request);
  // What the steps took hold of is let go in one place, however they end.
  const auto end = qScopeGuard([this, &call] { endImport(call); });
  const TImportEnd answer = importSteps(call);
  // A package another run took was never read here: no error of this call is about it.
  const bool taken = answer.Kind == TImportOutcome::TKind::Taken;
  return {answer.Kind, answer.Reason, taken ? QStringList() : errors.Texts, call.Notes};
}

TPloverTemplate::TImportEnd TPloverTemplate::importSteps(TImportCall& call) {
  if (const std::optional<TImportEnd> end = connect(call)) return *end;
  if (const std::optional<TImportEnd> end = claimPackage(call)) return *end;
  const std::optional<TImportSettings> settings = checkPackage(call);
  if (!settings) return {TImportOutcome::TKind::Refused, Manager().LastErrorText};
  if (call.Request.OnChecked) call.Request.OnChecked(*settings);
  return applyPackage(call.Request, *settings);
}

std::optional<TPloverTemplate::TImportEnd> TPloverTemplate::connect(const TImportCall& call) {
  if (!call.Request.LocalServer) return std::nullopt;
  auto* syn = dynamic_cast<TSynServerManager*>(&Manager());
  if (syn && syn->OpenLocalDatabase()) return std::nullopt;
  return TImportEnd{TImportOutcome::TKind::Refused, Manager().LastErrorText};
}

// The package is claimed before anything reads it: a run of another home on
// the same shared folder, or another monitor, that got there first applies and
// renames it. An unattended run claimed its /FILE package when it started.
std::optional<TPloverTemplate::TImportEnd> TPloverTemplate::claimPackage(TImportCall& call) {
  const TPackageImport& request = call.Request;
  TPloverManager* plover = PloverManager();  // none in the monitor
  import_->FileName = request.Package;
  const bool fromStart = plover && plover->StartClaim.Holds(request.Package);
  TStartGuard::TState state = TStartGuard::TState::Acquired;
  if (fromStart) {
    claim_ = std::move(plover->StartClaim);
  } else {
    if (plover) plover->StartClaim.Release();
    state = request.InPlace ? claim_.Claim(request.Package) : claim_.ClaimNext(request.Package);
  }
  call.Notes = claim_.Notes();
  for (const QString& note : std::as_const(call.Notes)) Manager().DoMonitor(note);
  if (state == TStartGuard::TState::HeldElsewhere) return taken(request);
  call.TookShown = fromStart || !claim_.Moved() || !FileSystem::Exists(request.Package);
  return moveToOwnName(request);
}

std::optional<TPloverTemplate::TImportEnd> TPloverTemplate::moveToOwnName(const TPackageImport& request) {
  if (claim_.Held() && !request.InPlace) {
    QString error;
    switch (claim_.MoveToOwnName(&error)) {
      case TStartGuard::TState::Acquired:
        break;
      case TStartGuard::TState::HeldElsewhere:
        return taken(request);
      case TStartGuard::TState::Failed:
        Manager().DoError(error);
        return TImportEnd{TImportOutcome::TKind::Refused, Manager().LastErrorText};
    }
  }
  if (claim_.Moved()) stopPoint("claimed");
  if (claim_.Held()) {
    // Every step from here reads and treats the name the claim holds the package under.
    packageName_ = claim_.Package();
    import_->FileName = claim_.File();
  }
  return std::nullopt;
}

TPloverTemplate::TImportEnd TPloverTemplate::taken(const TPackageImport& request) {
  Manager().DoMonitor(PackageTakenText(request.Package));
  return {TImportOutcome::TKind::Taken, PackageTakenText(request.Package)};
}

// The checks make the import profile the destination (ValidateTask); the
// request's settings are taken as they are, but for the tables.
std::optional<TImportSettings> TPloverTemplate::checkPackage(const TImportCall& call) {
  if (!Validate()) return std::nullopt;
  TImportSettings settings = call.Request.Settings;
  // A package left by a killed run that the window did not show: the tables its
  // sender's row accepts, not those chosen from another package.
  if (claim_.Moved() && !call.TookShown) {
    Manager().DoMonitor(QStringLiteral("Balík %1 zůstal po přerušeném běhu příjmu; importuje se nyní.").arg(claim_.File()));
    settings.SelectedTables.clear();
  }
  // Unattended runs and the monitor have no window to choose the tables: those the sender's row accepts.
  if (settings.SelectedTables.isEmpty()) settings.SelectedTables = AcceptedTables();
  return settings;
}

TPloverTemplate::TImportEnd TPloverTemplate::applyPackage(const TPackageImport& request, const TImportSettings& settings) {
  TPellBaseManager& manager = Manager();
  const TImportResult result = applyRows(request, settings);
  // A copy of a package that another run applied: its file is done with as
  // after an import, so that nobody takes it again.
  QString leftToOther;
  if (result == TImportResult::InProfile) {
    leftToOther = QStringLiteral("Balík %1 od %2 už v profilu %3 je (dovezl jej dřívější příjem); nic se neimportuje.")
                      .arg(packageName_.isEmpty() ? import_->FileName : packageName_, import_->Sender.Name, import_->Name);
    manager.DoMonitor(leftToOther);
  }
  bool ok = result != TImportResult::Failed;
  if (ok && !manager.Aborted) ok = treatPackage(settings.ActionAfterImport, settings.ArchivPath, request.StampImportedName);
  // An applied package that kept its name would be imported again by a watcher
  // of its folder: whatever the action said (or when its step failed), it gets
  // the imported extension.
  if (request.NeverKeepApplied && result == TImportResult::Committed && claim_.Owns(import_->FileName))
    ok = treatPackage(TAfterImport::Rename, QString(), false) && ok;
  if (!ok) return {TImportOutcome::TKind::Failed, manager.LastErrorText};
  if (result == TImportResult::InProfile) return {TImportOutcome::TKind::InProfile, leftToOther};
  if (result == TImportResult::Aborted) return {TImportOutcome::TKind::Stopped, manager.LastErrorText};
  return {TImportOutcome::TKind::Imported, QString()};
}

// The rows are read from a work folder of their own, removed however the step ends.
TImportResult TPloverTemplate::applyRows(const TPackageImport& request, const TImportSettings& settings) {
  import_->CreateWorkFolder();
  const auto removeWorkFolder = qScopeGuard([this] { import_->RemoveWorkFolder(); });
  if (request.StepLines) Manager().DoMonitor(QStringLiteral("Dekomprimuji data z balíku"));
  if (import_->WorkFolder.isEmpty() || !import_->ExtractPackage()) return TImportResult::Failed;
  const QString fileName = QFileInfo(import_->FileName).fileName();
  return import_->Apply(settings, TPloverProfil::TImportEvent{import_->Sender.ProfilNum,
                                                              IsMailPackageName(fileName) ? setReceivedByMail : setReceived});
}

void TPloverTemplate::endImport(const TImportCall& call) {
  claim_.PutBack();
  import_->ClosePackage();
  import_->FileName = call.Request.Package;
  packageName_.clear();
  auto* syn = dynamic_cast<TSynServerManager*>(&Manager());
  if (call.Request.LocalServer && syn) syn->DBEngine()->Close();
}

// The package is never deleted or replaced on the way: a taken name gets a
// suffix; a step that fails is a failed run, so the package is not taken
// again in silence.
bool TPloverTemplate::treatPackage(TAfterImport action, const QString& archivPath, bool stamped) {
  const QString file = import_->FileName;
  const auto failed = [this](const QString& text) {
    Manager().DoError(text);
    return false;
  };
  // Only the file this run claimed and imported may be moved or deleted: a
  // package put in its place meanwhile would be marked imported unread.
  if (!claim_.Owns(file))
    return failed(QStringLiteral("Soubor %1 nepatří tomuto běhu příjmu (byl nahrazen jiným nebo není zabrán); zůstává na místě.").arg(file));
  stopPoint("treat");
  QString reason;
  switch (action) {
    case TAfterImport::Rename: {
      const QString target = PellSysUtils::UnusedFileName(QFileInfo(file).dir().filePath(ImportedName(!stamped)));
      if (!PellSysUtils::MoveFileNoReplace(file, target, &reason))
        return failed(QStringLiteral("Soubor %1 nelze přejmenovat na %2: %3").arg(file, target, reason));
      return true;
    }
    case TAfterImport::Delete:
      if (!QFile::remove(file)) return failed(QStringLiteral("Soubor %1 nelze smazat.").arg(file));
      return true;
    case TAfterImport::Archive: {
      if (archivPath.isEmpty())
        return failed(QStringLiteral("Soubor %1 nelze archivovat: není zadán adresář archivu.").arg(file));
      if (!QDir().mkpath(archivPath))
        return failed(QStringLiteral("Adresář archivu %1 nelze vytvořit.").arg(archivPath));
      const QString target = PellSysUtils::UnusedFileName(QDir(archivPath).filePath(ImportedName(!stamped)));
      if (!PellSysUtils::MoveFileNoReplace(file, target, &reason))
        return failed(QStringLiteral("Soubor %1 nelze přesunout do archivu %2: %3").arg(file, target, reason));
      return true;
    }
    default:
      return true;
  }
}

// --- Manager ------------------------------------------------------------------------------

TPloverManager::TPloverManager() {
  SynLogFileName = QDir(SpecialFolders::programHome()).filePath(SynchroLog::FileName);
}

TPloverManager::~TPloverManager() = default;

std::unique_ptr<TOspreyTemplateList> TPloverManager::CreateTemplates() {
  return std::make_unique<TPloverTemplateList>(*this);
}

void TPloverManager::LoadSites(TSynBaseProfil* profil, TSynBaseProfilList* list) {
  LoadSitesWhere(profil, list, [](const TSynBaseProfil& site) { return site.SiteImport; });
}

void TPloverManager::DoLoadFromIni(TIniFile& ini) {
  TSynServerManager::DoLoadFromIni(ini);
  ImportPath = ini.ReadString(kMain, QStringLiteral("ImportPath"), QString());
  ArchivPath = ini.ReadString(kMain, QStringLiteral("ArchivPath"), QString());
  MaxEmail = ini.ReadInteger(kMain, QStringLiteral("MaxEmail"), 0);
}

void TPloverManager::DoSaveToIni(TIniFile& ini) {
  TSynServerManager::DoSaveToIni(ini);
  ini.WriteString(kMain, QStringLiteral("ImportPath"), ImportPath);
  ini.WriteString(kMain, QStringLiteral("ArchivPath"), ArchivPath);
  ini.WriteInteger(kMain, QStringLiteral("MaxEmail"), MaxEmail);
}
