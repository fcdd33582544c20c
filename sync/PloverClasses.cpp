#include "PloverClasses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <utility>

#include "IniFile.h"
#include "PellDBClasses.h"
#include "PellDateTime.h"
#include "PellSysUtils.h"
#include "PellVelUtils.h"
#include "ProcessControl.h"
#include "SpecialFolders.h"
#include "SynPackage.h"

namespace {
const QString kMain = QStringLiteral("MAIN");

// A test's fault hook: PELLANE_PLOVER_STOP_AT names a step of a run ("execute":
// after the start, before the import); the process stops there until it is
// continued, as a run slowed down by a loaded machine would wait.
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

TStartGuard::TState TPackageClaim::Claim(const QString& file) {
  Release();
  // The claim is not waited for: the run that holds it applies the package.
  auto lock = std::make_unique<TStartGuard>(file, TStartGuard::TKind::TheFile);
  const TStartGuard::TState state = lock->TryAcquire();
  if (state != TStartGuard::TState::Acquired) return state;
  lock_ = std::move(lock);
  file_ = file;
  return state;
}

void TPackageClaim::Release() {
  lock_.reset();  // the lock goes with the descriptor
  file_.clear();
}

TPackageClaim& TPackageClaim::operator=(TPackageClaim&& other) noexcept {
  if (this != &other) {
    lock_ = std::move(other.lock_);
    file_ = std::move(other.file_);
    other.file_.clear();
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
  if (!QFileInfo::exists(import_->FileName)) return QStringLiteral("Žádný balík nečeká na příjem.");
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

void TPloverTemplate::TakePackageProfiles(const TPloverTemplate& shown) {
  if (import_->FileName.compare(shown.import_->FileName, Qt::CaseInsensitive) != 0) return;
  // Only the profile identity: the package settings of this template stay its own.
  import_->Sender.TSynBaseProfil::Assign(shown.import_->Sender);
  import_->TSynBaseProfil::Assign(*shown.import_);
}

QString TPloverTemplate::ImportedName(bool quiet) const {
  const QFileInfo info(import_->FileName);
  QString name = info.completeBaseName();
  if (!quiet) name += PellDateTime::format(QStringLiteral("_yyyyMMdd_HHmmss"), PellDateTime::now());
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
  const TImportOutcome outcome = Import(TPackageImport{
      .Package = import_->FileName,
      .Settings = TImportSettings{.SelectedTables = import_->SelectedTables,
                                 .TableMonitor = import_->TableMonitor,
                                 .MaxEmail = manager->MaxEmail,
                                 .ActionAfterImport = import_->ActionAfterImport,
                                 .ArchivPath = import_->ArchivPath,
                                 .SynEventMaxDay = import_->SynEventMaxDay},
      .OnChecked =
          [this, manager] {
            manager->DoProgress(QString(), import_->TableCount(), 0);
            MailSettings().LogFileName = manager->SynLogFileName;
            WriteLog(QStringLiteral("Probíhá příjem synchronizačního balíku od %1.").arg(import_->Sender.Name));
          },
  });
  switch (outcome.Kind) {
    case TImportOutcome::TKind::Taken:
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

TImportOutcome TPloverTemplate::Import(const TPackageImport& request) {
  TPellBaseManager& manager = Manager();
  TPloverManager* plover = PloverManager();  // none in the monitor
  const auto outcome = [&manager](TImportOutcome::TKind kind) { return TImportOutcome{kind, manager.LastErrorText}; };
  import_->FileName = request.Package;
  // Opened once for the list, the checks and the extraction; let go however the import ends.
  const auto closePackage = qScopeGuard([this] { import_->ClosePackage(); });

  // The package is claimed before anything reads it: a run of another home on
  // the same shared folder, or another monitor, that got there first applies
  // and renames it. An unattended run claimed its /FILE package when it started.
  if (plover && plover->StartClaim.Holds(request.Package)) {
    claim_ = std::move(plover->StartClaim);
  } else {
    if (plover) plover->StartClaim.Release();
    if (claim_.Claim(request.Package) == TStartGuard::TState::HeldElsewhere) {
      manager.DoMonitor(PackageTakenText(request.Package));
      return {TImportOutcome::TKind::Taken, PackageTakenText(request.Package)};
    }
  }
  const auto release = qScopeGuard([this] { claim_.Release(); });

  if (!Validate()) return outcome(TImportOutcome::TKind::Refused);
  TImportSettings settings = request.Settings;
  // Unattended runs and the monitor have no window to choose the tables: those the sender's row accepts.
  if (settings.SelectedTables.isEmpty()) settings.SelectedTables = AcceptedTables();
  import_->UseImportSettings(settings);
  if (request.OnChecked) request.OnChecked();

  bool ok = importPackage(request.Quiet);
  // An applied package that kept its name would be imported again by a watcher
  // of its folder: whatever the action said (or when its step failed), it gets
  // the imported extension.
  if (request.NeverKeepApplied && applied_ && claim_.Owns(request.Package)) {
    const TAfterImport action = std::exchange(import_->ActionAfterImport, TAfterImport::Rename);
    const auto restore = qScopeGuard([this, action] { import_->ActionAfterImport = action; });
    ok = treatPackage(true) && ok;
  }
  if (!ok) return outcome(TImportOutcome::TKind::Failed);
  if (!leftToOther_.isEmpty()) return {TImportOutcome::TKind::Taken, leftToOther_};
  if (!applied_ && manager.Aborted) return outcome(TImportOutcome::TKind::Stopped);
  return {TImportOutcome::TKind::Imported, QString()};
}

bool TPloverTemplate::importPackage(bool quiet) {
  TPellBaseManager& manager = Manager();
  bool result = false;
  applied_ = false;
  leftToOther_.clear();
  {
    import_->CreateWorkFolder();
    const auto removeWorkFolder = qScopeGuard([this] { import_->RemoveWorkFolder(); });
    if (!quiet) manager.DoMonitor(QStringLiteral("Dekomprimuji data z balíku"));
    result = !import_->WorkFolder.isEmpty() && import_->ExtractPackage();
    if (result) {
      const QString fileName = QFileInfo(import_->FileName).fileName();
      result = import_->ImportData(
          TPloverProfil::TImportEvent{import_->Sender.ProfilNum, IsMailPackageName(fileName) ? setReceivedByMail : setReceived});
      // An aborted import also answers true, but it was rolled back.
      applied_ = result && !manager.Aborted && !import_->AlreadyInProfile;
      if (result && import_->AlreadyInProfile) {
        // A copy of a package that another run applied: its file is done with
        // as after an import, so that nobody takes it again.
        leftToOther_ = QStringLiteral("Balík %1 od %2 už v profilu %3 je (převzal jej jiný běh příjmu); nic se neimportuje.")
                           .arg(import_->FileName, import_->Sender.Name, import_->Name);
        manager.DoMonitor(leftToOther_);
      }
    }
  }
  if (!result || manager.Aborted) return result;
  return treatPackage(quiet);
}

// The package is never deleted or replaced on the way: a taken name gets a
// suffix; a step that fails is a failed run, so the package is not taken
// again in silence.
bool TPloverTemplate::treatPackage(bool quiet) {
  const QString file = import_->FileName;
  const auto failed = [this](const QString& text) {
    Manager().DoError(text);
    return false;
  };
  // Only the file this run claimed and imported may be moved or deleted: a
  // package put in its place meanwhile would be marked imported unread.
  if (!claim_.Owns(file))
    return failed(QStringLiteral("Soubor %1 nepatří tomuto běhu příjmu (byl nahrazen jiným nebo není zabrán); zůstává na místě.").arg(file));
  QString reason;
  switch (import_->ActionAfterImport) {
    case TAfterImport::Rename: {
      const QString target = PellSysUtils::UnusedFileName(QFileInfo(file).dir().filePath(ImportedName(quiet)));
      if (!PellSysUtils::MoveFileNoReplace(file, target, &reason))
        return failed(QStringLiteral("Soubor %1 nelze přejmenovat na %2: %3").arg(file, target, reason));
      return true;
    }
    case TAfterImport::Delete:
      if (!QFile::remove(file)) return failed(QStringLiteral("Soubor %1 nelze smazat.").arg(file));
      return true;
    case TAfterImport::Archive: {
      if (import_->ArchivPath.isEmpty())
        return failed(QStringLiteral("Soubor %1 nelze archivovat: není zadán adresář archivu.").arg(file));
      if (!QDir().mkpath(import_->ArchivPath))
        return failed(QStringLiteral("Adresář archivu %1 nelze vytvořit.").arg(import_->ArchivPath));
      const QString target = PellSysUtils::UnusedFileName(QDir(import_->ArchivPath).filePath(ImportedName(quiet)));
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
