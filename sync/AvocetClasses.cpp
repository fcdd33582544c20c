/*
 * Implements the template and manager of direct synchronisation between a server profile (the
 * source) and one of its partner sites (the destination). The template stores both sides, with the
 * destination sharing the source's row selection. Validate checks engines, the pair and the
 * permissions. PrepareRun loads each side's settings, events and interval. Execute then runs
 * direction 1 (source exports, destination imports) and direction 2 (the reverse) through
 * SynchronizeDirection, which exports into a work folder that the importer reads. The manager
 * keeps a second database engine for the destination side and filters the partner sites the window
 * may offer.
 */
#include "AvocetClasses.h"

#include <QDir>
#include <QScopeGuard>

#include "IniFile.h"
#include "PellDBClasses.h"
#include "PellSysUtils.h"
#include "PellVelUtils.h"
#include "PloverProfiles.h"
#include "SpecialFolders.h"

namespace {
// Section of the ini file that holds the manager's own settings, SynEventMaxDay and MaxEmail.
const QString kMain = QStringLiteral("MAIN");
}

// --- Template -----------------------------------------------------------------------------

TAvocetTemplate::TAvocetTemplate(TOspreyManager& manager) : TSynPairTemplate(manager) {}

TAvocetTemplate::~TAvocetTemplate() = default;

// The dynamic_cast gives null when the template belongs to another kind of manager; attachEngines
// and Execute both check for that.
TAvocetManager* TAvocetTemplate::AvocetManager() const { return dynamic_cast<TAvocetManager*>(&Manager()); }

void TAvocetTemplate::Assign(const TPellBaseTemplate& source) {
  TSynPairTemplate::Assign(source);
  // The direction flags are copied only from another Avocet template; from any other template they
  // keep their current values after the base assignment.
  if (auto* other = dynamic_cast<const TAvocetTemplate*>(&source)) {
    EnabledDirection1 = other->EnabledDirection1;
    EnabledDirection2 = other->EnabledDirection2;
  }
}

bool TAvocetTemplate::IsEqual(const TOspreyTemplate& other) const {
  // The base comparison runs first; a template of another type is never equal, and both direction
  // flags must match.
  auto* avocet = dynamic_cast<const TAvocetTemplate*>(&other);
  return TSynPairTemplate::IsEqual(other) && avocet && EnabledDirection1 == avocet->EnabledDirection1 &&
         EnabledDirection2 == avocet->EnabledDirection2;
}

// The checks run in a fixed order and the first failing one is reported; an empty string means the
// template can run. With a source and tables but both directions off, the third message is
// returned.
QString TAvocetTemplate::EmptyReason() const {
  if (source_->ProfilPath.isEmpty()) return QStringLiteral("Není vybrán zdrojový profil.");
  if (source_->TableCount() == 0) return QStringLiteral("Není vybrána žádná tabulka k synchronizaci.");
  if (!EnabledDirection1 && !EnabledDirection2) return QStringLiteral("Není povolen žádný směr synchronizace.");
  return {};
}

// For source "PRAHA" and destination "Brno" this gives "PRAHA-Brno".
QString TAvocetTemplate::GetNewTemplateName() const { return QStringLiteral("%1-%2").arg(source_->Name, dest_->Name); }

// The source's display name is taken from the stored alias. Both directions default to enabled
// when their keys are missing.
void TAvocetTemplate::LoadFromIni(TIniFile& ini) {
  TSynServerTemplate::LoadFromIni(ini);
  const QString& s = Name;
  TTernProfil& src = *source_;
  src.SetProfil(ini.ReadInteger(s, QStringLiteral("SourceProfilNum"), 0), QString(),
                ini.ReadString(s, QStringLiteral("SourceProfilPath"), QString()));
  src.Alias = ini.ReadString(s, QStringLiteral("SourceProfilName"), QString());
  src.Name = src.Alias;
  src.Tables = ini.ReadString(s, QStringLiteral("Tables"), QString());
  src.ReadSelection(ini, s);
  LoadDest(ini);
  dest_->Tables = ini.ReadString(s, QStringLiteral("DestTables"), QString());
  // Runs after LoadDest so that the destination's filter, skip count and dates are replaced by the
  // source's.
  ShareSelection();
  EnabledDirection1 = ini.ReadBool(s, QStringLiteral("EnabledDirection1"), true);
  EnabledDirection2 = ini.ReadBool(s, QStringLiteral("EnabledDirection2"), true);
}

// The row selection is owned by the source; the destination copies it so that both directions move
// the same date range.
void TAvocetTemplate::ShareSelection() {
  dest_->FilterTime = source_->FilterTime;
  dest_->Skip = source_->Skip;
  dest_->DateFrom = source_->DateFrom;
  dest_->DateTo = source_->DateTo;
}

// Table lists are written per side: the source's inside SaveSource, the destination's under
// DestTables.
void TAvocetTemplate::SaveToIni(TIniFile& ini) {
  TSynServerTemplate::SaveToIni(ini);
  const QString& s = Name;
  SaveSource(ini);
  SaveDest(ini);
  ini.WriteString(s, QStringLiteral("DestTables"), dest_->Tables);
  ini.WriteBool(s, QStringLiteral("EnabledDirection1"), EnabledDirection1);
  ini.WriteBool(s, QStringLiteral("EnabledDirection2"), EnabledDirection2);
}

// Validates first as a partner of second. The base checks run on a copy that borrows first's
// engine and is detached before it goes out of scope. Only a valid result is copied back into
// first. LoadSiteOf then reads first's partner row for second; without that row the pair is
// refused.
bool TAvocetTemplate::validatePair(TTernProfil& first, TTernProfil& second) {
  // A working copy with the base checks only: the export switch is a matter of
  // the directions that run, checked afterwards.
  TSynBaseProfil copy;
  InitProfil(&copy);
  copy.Assign(first);
  copy.UseEngineOf(first);
  const bool valid = copy.Validate();
  copy.DetachDBEngine();
  if (!valid) return false;
  first.TSynBaseProfil::Assign(copy);
  if (!first.LoadSiteOf(&second)) {
    UserError(QStringLiteral("Profil %1 se s profilem %2 nesynchronizuje.").arg(first.Name, second.Name));
    return false;
  }
  return true;
}

// Checks four switches in turn: the exporter's database export, its export to this importer, the
// importer's database import, and its import from this exporter. The first one that is off is
// reported, and the method returns false.
bool TAvocetTemplate::validatePermissions(const TTernProfil& exporter, const TTernProfil& importer) {
  if (!exporter.DbExport) {
    UserError(TTernProfil::NoExportText().arg(exporter.Name));
  } else if (!exporter.SiteExport) {
    UserError(QStringLiteral("Profil %1 nemá povolen export dat do profilu %2.").arg(exporter.Name, importer.Name));
  } else if (!importer.DbImport) {
    UserError(QStringLiteral("Profil %1 nemá povolen import dat.").arg(importer.Name));
  } else if (!importer.SiteImport) {
    UserError(QStringLiteral("Profil %1 nemá povolen import dat od profilu %2.").arg(importer.Name, exporter.Name));
  } else {
    return true;
  }
  return false;
}

// The pair is validated both ways, but permissions only for enabled directions: with direction 2
// off, a destination that may not export is no error.
bool TAvocetTemplate::Validate() {
  attachEngines();
  if (!source_->DBEngine() || !dest_->DBEngine()) return false;
  if (!CheckOfferedSource(*source_)) return false;
  if (!validatePair(*source_, *dest_) || !validatePair(*dest_, *source_)) return false;
  if (EnabledDirection1 && !validatePermissions(*source_, *dest_)) return false;
  if (EnabledDirection2 && !validatePermissions(*dest_, *source_)) return false;
  return true;
}

// Only a missing engine is attached: the source gets the manager's main engine and the destination
// the destination engine. Without an Avocet manager nothing is attached, so Validate stops at its
// engine check.
void TAvocetTemplate::attachEngines() {
  if (TAvocetManager* manager = AvocetManager()) {
    if (!source_->DBEngine()) source_->SetDBEngine(*manager->DBEngine());
    if (!dest_->DBEngine()) dest_->SetDBEngine(*manager->DestEngine());
  }
}

// Handles the source first, then the destination. A failing side does not stop the other side from
// being prepared. Only the first failure's name, or its path when the name is empty, goes into
// failed.
bool TAvocetTemplate::PrepareRun(QString* failed) {
  attachEngines();
  bool ok = true;
  for (auto [side, other] : {std::pair{source_.get(), dest_.get()}, std::pair{dest_.get(), source_.get()}}) {
    // side is captured by an init-capture because a C++17 lambda cannot capture a structured
    // binding directly.
    const auto fail = [&, side = side] {
      if (failed && ok) *failed = side->Name.isEmpty() ? side->ProfilPath : side->Name;
      ok = false;
    };
    if (!side->DBEngine() || side->ProfilPath.isEmpty()) {
      fail();
      continue;
    }
    // The engine must point at the side's profile before LoadSynSet reads its settings.
    side->DBEngine()->SetProfilPath(side->ProfilPath);
    if (!side->LoadSynSet()) {
      fail();
      continue;
    }
    side->LoadSiteOf(other);
    // Events are loaded for the other side's profile number; ComputeInterval derives this side's
    // interval from them.
    side->LoadEvents(other->ProfilNum);
    side->ComputeInterval();
  }
  return ok;
}

// Entries are trimmed and blank ones dropped. A table stays only if the exporter exports it and
// the importer imports it. For "FIRM, ,X" where X is no longer exported, the result is ["FIRM"]
// and one line is appended to skipped.
QStringList TAvocetTemplate::AllowedTables(const QString& chosen, const TSynBaseProfil& exporter,
                                           const TSynBaseProfil& importer, QStringList* skipped) {
  QStringList allowed;
  for (const QString& entry : PellSysUtils::FromCommaText(chosen)) {
    const QString table = entry.trimmed();
    if (table.isEmpty()) continue;
    if (!exporter.IsExportTable(table)) {
      if (skipped)
        *skipped << QStringLiteral("Tabulka %1 je vynechána: profil %2 ji již neexportuje do profilu %3.")
                        .arg(table, exporter.Name, importer.Name);
    } else if (!importer.IsImportTable(table)) {
      if (skipped)
        *skipped << QStringLiteral("Tabulka %1 je vynechána: profil %2 ji již nepřijímá od profilu %3.")
                        .arg(table, importer.Name, exporter.Name);
    } else {
      allowed << table;
    }
  }
  return allowed;
}

bool TAvocetTemplate::SynchronizeDirection(TTernProfil& e, TSynBaseProfil& p, TPloverProfil& i) {
  TAvocetManager* manager = AvocetManager();
  // Each direction keeps its own statistics: its SYNEVENT rows never carry the
  // lines of the direction before it.
  e.Statistics.clear();
  i.Statistics.clear();
  // The stored lists may be older than the sites' switches: what a side no
  // longer exports or accepts stays out of the run.
  QStringList skipped;
  // The filtered list replaces e's working copy, which Execute assigned from a template side; the
  // template's own stored list is left as it was.
  e.Tables = AllowedTables(e.Tables, e, i, &skipped).join(QLatin1Char(','));
  for (const QString& line : skipped) {
    WriteLog(line);
    manager->DoMonitor(line);
  }
  if (!e.CreateWorkFolder()) {
    UserError(QStringLiteral("Nepodařilo se vytvořit pracovní adresář pro přenos dat."));
    return false;
  }
  // From here on, every return removes the work folder and clears the importer's reference to it.
  const auto cleanUp = qScopeGuard([&] {
    e.RemoveWorkFolder();
    i.WorkFolder.clear();
  });
  // The importer reads the exporter's folder with the same date range and tables.
  i.WorkFolder = e.WorkFolder;
  i.DateFrom = e.DateFrom;
  i.DateTo = e.DateTo;
  i.SelectedTables = e.Tables;

  const QString generating = QStringLiteral("Probíhá generování dat od %1 pro %2").arg(e.Name, p.Name);
  WriteLog(generating);
  manager->DoMonitor(generating);
  manager->DoProgress(QString(), e.TableCount(), 0);
  bool ok = e.ExportAllTables(false);
  e.SynEventMaxDay = manager->SynEventMaxDay;
  i.SynEventMaxDay = manager->SynEventMaxDay;
  // Import runs only after a successful export and when the user has not aborted.
  if (ok && !manager->Aborted) {
    manager->DoMonitor(QString());
    const QString receiving = QStringLiteral("Probíhá příjem dat od %1 pro %2").arg(e.Name, p.Name);
    WriteLog(receiving);
    manager->DoMonitor(receiving);
    i.MaxEmail = manager->MaxEmail;
    // The incoming history row goes with the rows, in the receiving profile's transaction.
    ok = i.ImportData(TPloverProfil::TImportEvent{i.Sender.ProfilNum, setDirect});
  }
  if (manager->Aborted) {
    WriteLog(QStringLiteral("Přímá synchronizace od %1 pro %2 byla ukončena uživatelem !").arg(e.Name, p.Name));
  } else if (ok) {
    WriteLog(QStringLiteral("Přímá synchronizace od %1 pro %2 byla dokončena.").arg(e.Name, p.Name));
    ok = e.WriteSynEvent(p.ProfilNum, setDirect);
  }
  manager->DoMonitor(QString());
  return ok;
}

void TAvocetTemplate::Execute(int& result) {
  TSynServerTemplate::Execute(result);
  TAvocetManager* manager = AvocetManager();
  if (!manager || !Validate()) {
    result = orFailure;
    return;
  }
  // A run from the planner may have no window that worked the intervals out
  // (its destination need not be listed there); each side's comes from its events.
  // A side that cannot give them is no side to synchronise.
  QString failed;
  if (!PrepareRun(&failed)) {
    UserError(QStringLiteral("Profil %1 nelze otevřít nebo nemá nastavení synchronizace.").arg(failed));
    result = orFailure;
    return;
  }
  MailSettings().LogFileName = manager->SynLogFileName;
  // e, p and i are reused for both directions; each direction's Assign calls overwrite them. The
  // guard detaches the borrowed engines on every exit.
  TTernProfil e;
  TSynBaseProfil p;
  TPloverProfil i;
  InitProfil(&e);
  InitProfil(&i);
  e.SetPartner(p);
  const auto detach = qScopeGuard([&] {
    e.DetachDBEngine();
    i.DetachDBEngine();
  });
  bool ok = true;
  if (EnabledDirection1 && !manager->Aborted) {
    e.Assign(*source_);
    e.UseEngineOf(*source_);
    p.Assign(*dest_);
    i.Assign(*dest_);
    i.UseEngineOf(*dest_);
    i.Sender.Assign(*source_);
    ok = SynchronizeDirection(e, p, i);
  }
  // Direction 2 runs only if direction 1 succeeded or was switched off. The roles swap: the
  // destination exports and the source imports, with the source's user-error handler.
  if (ok && EnabledDirection2 && !manager->Aborted) {
    e.Assign(*dest_);
    e.UseEngineOf(*dest_);
    p.Assign(*source_);
    i.Assign(*source_);
    i.UseEngineOf(*source_);
    i.SetOnUserError(source_->OnUserError);
    i.Sender.Assign(*dest_);
    ok = SynchronizeDirection(e, p, i);
  }
  if (!ok) result = orFailure;
}

// --- Manager ------------------------------------------------------------------------------

TAvocetManager::TAvocetManager()
    : destEngine_(std::make_unique<TDBEngine>()), SourceSites(*destEngine_), DestSites(*DBEngine()) {
  // Same default that DoLoadFromIni uses when the key is missing.
  SynEventMaxDay = 180;
  SynLogFileName = QDir(SpecialFolders::programHome()).filePath(SynchroLog::FileName);
  IniDBEngines();
}

TAvocetManager::~TAvocetManager() {
  SourceSites.Clear();
  DestSites.Clear();
}

void TAvocetManager::IniDBEngines() {
  TSynServerManager::IniDBEngines();
  IniDBEngine(destEngine_.get());
}

std::unique_ptr<TOspreyTemplateList> TAvocetManager::CreateTemplates() {
  return std::make_unique<TAvocetTemplateList>(*this);
}

// A partner is offered only when its export or import switch is on and its PROFILTYP is not 0; a
// collection partner such as one with PROFILTYP 0 is left out.
void TAvocetManager::LoadSites(TSynBaseProfil* profil, TSynBaseProfilList* list) {
  LoadSitesWhere(profil, list,
                 [](const TSynBaseProfil& site) { return (site.SiteExport || site.SiteImport) && site.ProfilTyp != 0; });
}

// Loads the source's partners into SourceSites, then drops every site the destination engine
// cannot offer. Error handlers on the engine and the manager are silenced while probing, and the
// guard restores them on exit.
void TAvocetManager::LoadDestSites(TSynBaseProfil* source) {
  LoadSites(source, &SourceSites);
  TDBEngine& engine = *destEngine_;
  // A site that cannot be reached is no error here: choosing it reports why.
  const auto restore = qScopeGuard([this, &engine, e = engine.OnErrorEngine, t = engine.OnErrorTable,
                                    q = engine.OnErrorQuery, o = engine.OnError, u = OnUserError, m = OnError] {
    engine.OnErrorEngine = e;
    engine.OnErrorTable = t;
    engine.OnErrorQuery = q;
    engine.OnError = o;
    OnUserError = u;
    OnError = m;
  });
  engine.OnErrorEngine = nullptr;
  engine.OnErrorTable = nullptr;
  engine.OnErrorQuery = nullptr;
  engine.OnError = nullptr;
  OnUserError = nullptr;
  OnError = nullptr;
  // Iterates backwards so that removing a site does not shift the indexes still to be visited.
  for (int i = SourceSites.Count() - 1; i >= 0; --i) {
    TSynBaseProfil* site = SourceSites.GetItem(i);
    // The switches read from the source's row are the site's own again afterwards.
    TSynBaseProfil probe;
    probe.Assign(*site);
    const bool offered = IsOfferedProfil(&probe, TDirection::Either, &engine);
    probe.DetachDBEngine();
    if (!offered) SourceSites.RemoveProfil(site);
  }
}

// Uses the unfiltered partner list. If several rows share the ProfilNum, the last one wins. It
// gives an empty string when the source is null or no partner row matches. Otherwise it reports
// PROFILTYP 0 first, then both switches off, then a general reason.
QString TAvocetManager::NotOfferedReason(TSynBaseProfil* source, const TSynBaseProfil& dest) {
  TSynBaseProfilList all;
  TSynServerManager::LoadSites(source, &all);
  const TSynBaseProfil* site = nullptr;
  for (int i = 0; i < all.Count(); ++i) {
    if (all.GetItem(i)->ProfilNum == dest.ProfilNum) site = all.GetItem(i);
  }
  if (!site || !source) return {};
  if (site->ProfilTyp == 0)
    return QStringLiteral("Profil %1 je v partnerech profilu %2 zapsán jako sběr dat (PROFILTYP 0), proto ho okno "
                          "nenabízí jako cíl přímé synchronizace.")
        .arg(dest.Name, source->Name);
  if (!site->SiteExport && !site->SiteImport)
    return QStringLiteral("Profil %1 nemá v partnerech profilu %2 povolen export ani import dat.").arg(dest.Name, source->Name);
  return QStringLiteral("Profil %1 je profil sběru dat nebo nemá povolen export ani import dat.").arg(dest.Name);
}

void TAvocetManager::DoLoadFromIni(TIniFile& ini) {
  TSynServerManager::DoLoadFromIni(ini);
  // Missing keys give 180 days and 0.
  SynEventMaxDay = ini.ReadInteger(kMain, QStringLiteral("SynEventMaxDay"), 180);
  MaxEmail = ini.ReadInteger(kMain, QStringLiteral("MaxEmail"), 0);
}

void TAvocetManager::DoSaveToIni(TIniFile& ini) {
  TSynServerManager::DoSaveToIni(ini);
  ini.WriteInteger(kMain, QStringLiteral("SynEventMaxDay"), SynEventMaxDay);
  ini.WriteInteger(kMain, QStringLiteral("MaxEmail"), MaxEmail);
}
