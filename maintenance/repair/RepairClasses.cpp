#include "RepairClasses.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QStorageInfo>

#include "DamagedProfile.h"
#include "IniFile.h"
#include "PellDBClasses.h"
#include "PellDateTime.h"
#include "PellSqliteConnection.h"
#include "PellSqliteEngine.h"
#include "PellSysUtils.h"
#include "ScriptSQLFiles.h"
#include "SpecialFolders.h"

namespace {
const QString kMain = QStringLiteral("MAIN");
// The data version the table script must have.
constexpr int kScriptVersion = 5100;
const QString kScriptFile = QStringLiteral("TessaryScript.qsf");

QString indent(int blanks, const QString& text) { return QString(blanks, ' ') + text; }

bool diskFull(const EDatabaseError& e) { return PellDBErrors::IsDiskFull(e.Code); }
// Whether the disk that holds Path has less than Needed bytes free.
bool noRoom(const QString& path, qint64 needed) {
  const QStorageInfo disk(path);
  return disk.isValid() && disk.bytesAvailable() < needed;
}
}  // namespace

// --- Names ---------------------------------------------------------------------------------

bool RepairNames::IsPlainTableName(const QString& name) {
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,63}$"));
  return plain.match(name).hasMatch();
}

bool RepairNames::HasSelectionShape(const QStringList& columns) {
  static const QSet<QString> shape = {"ID", "CPCX", "CX", "CW", "CPCO", "CO", "CPCOB", "COB", "SORTSTRING", "X", "Y"};
  QSet<QString> have;
  for (const QString& c : columns) have.insert(c.toUpper());
  return have == shape && columns.size() == shape.size();
}

// --- Profiles ------------------------------------------------------------------------------

void TRepairProfil::Assign(const TPellBaseProfil& source) {
  TPellBaseDBProfil::Assign(source);
  if (auto* other = dynamic_cast<const TRepairProfil*>(&source)) Tables = other->Tables;
}

bool TRepairProfil::IsEqual(const TRepairProfil& other) const {
  return Alias == other.Alias && PellSysUtils::EqualsStrings(Tables, other.Tables);
}

QStringList TRepairProfil::TableNames() const { return PellSysUtils::CommaTextNames(Tables); }

TRepairProfil* TRepairProfilList::ProfilByAlias(const QString& alias) const {
  return static_cast<TRepairProfil*>(TPellBaseProfilList::ProfilByAlias(alias));
}

TRepairProfil* TRepairProfilList::SetChosen(const TPellBaseDBProfil& profil, bool chosen) {
  TRepairProfil* listed = ProfilByAlias(profil.Alias);
  if (!chosen) {
    if (listed) RemoveProfil(listed);
    return nullptr;
  }
  if (listed) return nullptr;
  TRepairProfil* added = AddProfil();
  added->SetProfilPath(profil.ProfilPath);
  added->Alias = profil.Alias;
  return added;
}

bool TRepairProfilList::IsEqual(const TRepairProfilList& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    const TRepairProfil* mine = GetItem(i);
    const TRepairProfil* theirs = other.ProfilByAlias(mine->Alias);
    if (!theirs || !mine->IsEqual(*theirs)) return false;
  }
  return true;
}

// --- Template ------------------------------------------------------------------------------

TRepairTemplate::TRepairTemplate(TOspreyManager& manager) : TOspreyTemplate(manager) {}

TRepairTemplate::~TRepairTemplate() = default;

TRepairManager* TRepairTemplate::RepairManager() const { return dynamic_cast<TRepairManager*>(&Manager()); }

void TRepairTemplate::Assign(const TPellBaseTemplate& source) {
  TOspreyTemplate::Assign(source);
  if (auto* other = dynamic_cast<const TRepairTemplate*>(&source)) {
    CheckSelections = other->CheckSelections;
    profiles_.Assign(other->profiles_);
  }
}

void TRepairTemplate::LoadFromIni(TIniFile& ini) {
  TOspreyTemplate::LoadFromIni(ini);
  const QString& s = Name;
  CheckSelections = ini.ReadBool(s, QStringLiteral("CheckSelections"), false);
  profiles_.Clear();
  const int count = ini.ReadInteger(s, QStringLiteral("ProfilCount"), 0);
  for (int n = 1; n <= count; ++n) {
    const QString alias = ini.ReadString(s, QStringLiteral("ProfilName_%1").arg(n), QString());
    if (alias.isEmpty()) continue;
    TRepairProfil* p = profiles_.AddProfil();
    p->Alias = alias;
    p->SetProfilPath(ini.ReadString(s, QStringLiteral("ProfilPath_%1").arg(n), QString()));
    p->Tables = ini.ReadString(s, QStringLiteral("Tables_%1").arg(n), QString());
  }
}

void TRepairTemplate::SaveToIni(TIniFile& ini) {
  TOspreyTemplate::SaveToIni(ini);
  const QString& s = Name;
  ini.WriteBool(s, QStringLiteral("CheckSelections"), CheckSelections);
  ini.WriteInteger(s, QStringLiteral("ProfilCount"), profiles_.Count());
  for (int i = 0; i < profiles_.Count(); ++i) {
    const TRepairProfil* p = profiles_.GetItem(i);
    ini.WriteString(s, QStringLiteral("ProfilName_%1").arg(i + 1), p->Alias);
    ini.WriteString(s, QStringLiteral("ProfilPath_%1").arg(i + 1), p->ProfilPath);
    ini.WriteString(s, QStringLiteral("Tables_%1").arg(i + 1), p->Tables);
  }
}

bool TRepairTemplate::IsEqual(const TOspreyTemplate& other) const {
  auto* repair = dynamic_cast<const TRepairTemplate*>(&other);
  return TOspreyTemplate::IsEqual(other) && repair && CheckSelections == repair->CheckSelections &&
         profiles_.IsEqual(repair->profiles_);
}

QString TRepairTemplate::EmptyReason() const {
  return TableCount() == 0 && !CheckSelections ? RepairTexts::EmptyTemplate : QString();
}

int TRepairTemplate::TableCount() const {
  int count = 0;
  for (int i = 0; i < profiles_.Count(); ++i) count += profiles_.GetItem(i)->TableCount();
  return count;
}

void TRepairTemplate::report(const QString& text, int blanks) {
  Manager().DoMonitor(indent(blanks, text));
  WriteLog(text);
}

void TRepairTemplate::Execute(int& result) {
  TOspreyTemplate::Execute(result);
  TRepairManager* m = RepairManager();
  m->DoProgress(QString(), TableCount(), 0);
  for (int i = 0; i < profiles_.Count() && !m->Aborted; ++i) {
    TRepairProfil& p = *profiles_.GetItem(i);
    if (!RepairProfile(p)) {
      // A profile that fails ends the run as a failure, never as a success.
      if (!m->Aborted) {
        WriteLog(RepairTexts::ProfileFailed.arg(p.Alias));
        result = orFailure;
      }
      break;
    }
  }
}

bool TRepairTemplate::openTempProfile() {
  TRepairManager* m = RepairManager();
  TDBEngine& temp = *m->TempEngine();
  temp.SetServerType(stLocal);
  // A temporary profile an interrupted run left behind goes first: a server
  // keeps an existing database, and its tables would not be the fresh ones.
  if (temp.ExistsAlias(RepairNames::TempAlias)) temp.DeleteAlias(RepairNames::TempAlias);
  if (!temp.AddAlias(RepairNames::TempAlias, m->TempFolder, true)) return false;
  temp.SetAlias(RepairNames::TempAlias);
  temp.SetProfilName(RepairNames::TempAlias);
  return temp.Open();
}

bool TRepairTemplate::checkTables(const QStringList& names, const QString& alias) {
  TRepairManager* m = RepairManager();
  TDBEngine& db = *m->DBEngine();
  for (const QString& name : names) {
    if (!db.ExistsTable(name)) {
      if (name.startsWith('V')) continue;  // a selection table that is gone
      m->DoUserError(RepairTexts::CannotOpen.arg(name, alias));
      return false;
    }
    TPellTable* orig = db.AddTable(QStringLiteral("Tmp_Orig"), name);
    const bool opened = orig->OpenTable();
    orig->Close();
    if (!opened) {
      m->DoUserError(RepairTexts::CannotOpen.arg(name, alias));
      return false;
    }
  }
  return true;
}

bool TRepairTemplate::RepairProfile(TRepairProfil& p) {
  TRepairManager* m = RepairManager();
  report(RepairTexts::CheckProfile.arg(p.Alias), 0);
  const QStringList names = p.TableNames();
  for (const QString& name : names) {
    if (!RepairNames::IsPlainTableName(name)) {
      m->DoUserError(RepairTexts::BadTableName.arg(name, p.Alias));
      return false;
    }
  }
  m->TempFolder = PellSysUtils::CreateTempDirectory();
  TDBEngine& temp = *m->TempEngine();
  TDBEngine& db = *m->DBEngine();
  // The temporary profile and its folder go on every path out of here.
  auto cleanup = qScopeGuard([&]() noexcept {
    try {
      temp.DeleteAlias(RepairNames::TempAlias);  // the registry's write may fail; a destructor never raises
      temp.Close();
    } catch (...) {
    }
    if (!m->TempFolder.isEmpty()) PellSysUtils::RemoveTempDirectory(m->TempFolder);
    m->TempFolder.clear();
  });
  if (m->TempFolder.isEmpty() || !openTempProfile()) {
    m->DoUserError(RepairTexts::NoTempProfile.arg(RepairNames::TempAlias));
    return false;
  }

  report(RepairTexts::CreatingTables, 0);
  const QString script = m->ExePath + kScriptFile;
  if (!QFileInfo::exists(script)) {
    m->DoUserError(RepairTexts::NoScript.arg(script));
    return false;
  }
  TScriptSQLFile& runner = *m->ScriptRunner();
  runner.ClearAbort();
  if (!runner.ExecuteFile(temp.AddQuery(QStringLiteral("Tmp_Query")), script)) return false;

  const TEngineAttachment attached(p, db);
  if (!p.OpenDBEngine()) return false;
  db.SetAlias(p.Alias);
  db.SetProfilName(p.Alias);
  m->DoMonitor(indent(2, RepairTexts::CheckingTables));

  bool result = true;
  if (db.ConnectionType == stDirect) {
    result = names.isEmpty() || repairProfileFile(p, names);
  } else {
    result = checkTables(names, p.Alias);
    for (int i = 0; result && i < names.size(); ++i) {
      if (!RepairTable(names[i])) {
        result = false;
        break;
      }
      if (m->Aborted) break;
      m->DoProgress(QString(), -1, i + 1);
    }
  }
  if (result && !m->Aborted && CheckSelections) result = CleanSelections(p);
  m->DoMonitor(QString());
  return result;
}

QString TRepairTemplate::refusedFolder() const {
  TRepairManager* m = RepairManager();
  TDBEngine& db = *m->DBEngine();
  // A profile on a database server has no folder: the program's home keeps it.
  const QFileInfo folder(db.GetAliasPath(db.Alias));
  return folder.isAbsolute() && folder.isDir() ? folder.filePath() : SpecialFolders::programHome();
}

bool TRepairTemplate::copyRows(const QString& tableName, int& total, int& copied, QString& refusedTable, qint64 expected) {
  TRepairManager* m = RepairManager();
  TDBEngine& temp = *m->TempEngine();
  TPellTable* source = temp.AddTable(QStringLiteral("Tmp_Source"), QStringLiteral("#Tmp_") + tableName);
  TPellTable* dest = temp.AddTable(QStringLiteral("Tmp_Dest"), tableName);
  auto close = qScopeGuard([&] {
    source->Close();
    dest->Close();
  });
  if (!source->OpenTable() || !dest->OpenTable()) return false;
  total = source->RecordCount();
  copied = 0;
  report(RepairTexts::RowCount.arg(std::max<qint64>(total, expected)), 6);

  // Refused rows are not reported one by one; they go to a table of their own.
  const TOnErrorTable hook = dest->OnErrorTable;
  dest->OnErrorTable = nullptr;
  auto restore = qScopeGuard([&] { dest->OnErrorTable = hook; });
  TPellTable* refused = nullptr;
  auto keepRefused = [&]() -> bool {
    if (!refused) {
      refusedTable = QStringLiteral("#Chybne_") + tableName;
      refused = temp.AddTable(QStringLiteral("Tmp_Refused"), refusedTable);
      refused->Close();
      refused->FieldDefs = source->FieldDefs;
      refused->IndexDefs.clear();
      if (!temp.CreateTable(refused) || !refused->OpenTable()) return false;
    }
    refused->Append();
    source->CopyRecordTo(refused);
    return refused->PostTable();
  };
  auto closeRefused = qScopeGuard([&] {
    if (refused) refused->Close();
  });

  int read = 0;
  auto progress = [&] {
    m->DoSmallProgress(tableName, total, read);
    m->DoProgress(QString(), total, read);
  };
  for (source->First(); !source->Eof(); source->Next()) {
    ++read;
    // The window is served every 10th row; the abort flag is still read on every row.
    if (read % 10 == 0) {
      (void)m->GoOn();
      progress();
    }
    if (m->Aborted) break;
    dest->Append();
    source->CopyRecordTo(dest);
    if (dest->PostTable()) {
      ++copied;
    } else if (!keepRefused()) {
      return false;  // a refused row that cannot be kept must not be dropped
    }
  }
  progress();
  return true;
}

bool TRepairTemplate::keepRefused(const QString& tableName, const QString& refusedTable, QString& file) {
  if (refusedTable.isEmpty()) return true;
  TDBEngine& temp = *RepairManager()->TempEngine();
  file = QDir(refusedFolder())
             .filePath(QStringLiteral("%1_chybne_%2%3")
                           .arg(tableName, PellDateTime::toQDateTime(PellDateTime::now()).toString("yyyyMMdd_HHmmss"),
                                RepairManager()->DBEngine()->GetTableFileExt()));
  return temp.SaveTableImage(refusedTable, file, QStringLiteral("CHYBNE_") + tableName);
}

bool TRepairTemplate::RepairTable(const QString& tableName) {
  TRepairManager* m = RepairManager();
  TDBEngine& db = *m->DBEngine();
  TDBEngine& temp = *m->TempEngine();
  m->DoMonitor(indent(4, RepairTexts::Table.arg(tableName)));
  WriteLog(RepairTexts::Table.arg(tableName));
  if (!RepairNames::IsPlainTableName(tableName)) {
    m->DoUserError(RepairTexts::BadTableName.arg(tableName, db.Alias));
    return false;
  }
  // A selection table is not in the table script; one that is gone is no fault either.
  if (!temp.ExistsTable(tableName) || (!db.ExistsTable(tableName) && tableName.startsWith('V'))) {
    m->DoMonitor(indent(6, RepairTexts::NotChecked));
    return true;
  }
  if (!db.ExistsTable(tableName)) {
    m->DoUserError(RepairTexts::CannotOpen.arg(tableName, db.Alias));
    return false;
  }

  const QString ext = db.GetTableFileExt();
  const QString work = QStringLiteral("#Tmp_") + tableName;
  const QDir tmp(m->TempFolder);
  // One write transaction of the profile from the first read to the replacement,
  // so no other writer's change can fall between them and be lost. A profile held
  // by another program longer than the engine waits is a table that cannot be opened.
  if (!db.StartTransaction()) {
    m->DoUserError(RepairTexts::CannotOpen.arg(tableName, db.Alias));
    return false;
  }
  bool committed = false;
  auto rollback = qScopeGuard([&]() noexcept {
    try {
      if (!committed) db.Rollback();  // a failure was reported by the engine; a destructor never raises
    } catch (...) {
    }
  });
  if (!db.LockTableAgainstWriters(tableName)) {
    m->DoUserError(RepairTexts::CannotOpen.arg(tableName, db.Alias));
    return false;
  }
  const QString origImage = tmp.filePath(work + ext);
  if (!db.SaveTableImage(tableName, origImage, work) || !temp.LoadTableImage(origImage, work)) return false;
  if (!m->GoOn()) return false;

  // The copy keeps its first index only: the others may be what is damaged.
  TPellTable* source = temp.AddTable(QStringLiteral("Tmp_Source"), work);
  if (!source->OpenTable()) return false;
  if (source->IndexDefs.size() > 1) source->IndexDefs.erase(source->IndexDefs.begin() + 1, source->IndexDefs.end());
  const bool restructured = temp.RestructureTable(source);
  source->Close();
  if (!restructured || !m->GoOn()) return false;

  int total = 0, copied = 0;
  QString refusedTable;
  if (!copyRows(tableName, total, copied, refusedTable)) return false;
  if (!db.Connected) return false;
  if (m->Aborted) return true;  // rolled back: the table stays as it was

  QString refusedFile;
  if (!keepRefused(tableName, refusedTable, refusedFile)) return false;
  const QString freshImage = tmp.filePath(tableName + ext);
  if (!temp.SaveTableImage(tableName, freshImage) || !db.LoadTableImage(freshImage, tableName)) return false;
  if (!db.Commit()) return false;
  committed = true;

  report(RepairTexts::Copied.arg(copied), 6);
  if (total - copied > 0) {
    report(RepairTexts::Refused.arg(total - copied), 6);
    report(RepairTexts::RefusedKept.arg(refusedFile), 6);
  }
  return true;
}

namespace {
// The stored name of Name among Names (compared without case); empty when absent.
QString storedName(const QStringList& names, const QString& name) {
  for (const QString& n : names)
    if (n.compare(name, Qt::CaseInsensitive) == 0) return n;
  return {};
}
}  // namespace

// One profile file's repair as it goes: the damaged file and what is learnt of
// its tables, and the new file the temporary profile builds.
struct TRepairTemplate::TFileRun {
  TFileRun(TRepairProfil& profil, const QStringList& chosen, const QString& profileFolder)
      : p(profil), names(chosen), folder(profileFolder), file(TSqliteBackend::DatabaseFile(profileFolder)) {}
  // The table an error names when the file cannot be opened at all.
  QString firstTable() const { return names.value(0, QStringLiteral("SITESET")); }

  TRepairProfil& p;
  const QStringList& names;  // the chosen tables, as the template names them
  const QString folder;      // the profile's folder
  const QString file;        // its database file
  QString freshFile;         // the new file, the temporary profile's
  std::unique_ptr<TDamagedProfile> damaged;
  TDBConnection* fresh = nullptr;  // the temporary profile's connection
  QStringList tables;              // the damaged file's tables, the script's lost ones added
  QStringList lost;                // the script's tables whose schema rows are gone
  QSet<QString> scriptTables;      // upper case: the tables the script makes
  QSet<QString> rebuilt;           // the tables rebuilt row by row
  bool changed = true;
  QString keptBecause = QStringLiteral("nová data nebyla s původními porovnána");
};

bool TRepairTemplate::repairProfileFile(TRepairProfil& p, const QStringList& names) {
  TRepairManager* m = RepairManager();
  TDBEngine& db = *m->DBEngine();
  const QString folder = db.GetAliasPath(p.Alias);
  if (folder.isEmpty() || !QFileInfo::exists(TSqliteBackend::DatabaseFile(folder))) {
    m->DoUserError(RepairTexts::CannotOpen.arg(names.value(0, QStringLiteral("SITESET")), p.Alias));
    return false;
  }
  // The profile's own engine lets go of the file first: the file is rebuilt only
  // while nobody has it open. It opens again when the old file is let go (the
  // run below, which holds it, ends first).
  db.Close();
  auto reopen = qScopeGuard([&] {
    if (p.OpenDBEngine()) {
      db.SetAlias(p.Alias);
      db.SetProfilName(p.Alias);
    }
  });
  TFileRun run(p, names, folder);
  if (!openDamaged(run) || !findLostTables(run)) return false;
  try {
    if (!tablesCertain(run)) return false;
    if (m->Aborted) return true;  // the survey stopped half-way: nothing is replaced
    if (!makeOtherTables(run)) return false;
    for (int i = 0; i < names.size(); ++i) {
      if (!rebuildTable(run, i)) return false;
      if (m->Aborted) return true;  // nothing is replaced
    }
    if (!copyOtherTables(run) || !checkFresh(run)) return false;
  } catch (const EDatabaseError& e) {
    m->DoUserError(diskFull(e) ? RepairTexts::NoRoomForTemp.arg(run.freshFile) : RepairTexts::CheckFailed.arg(p.Alias, e.Message));
    return false;
  }
  return replaceFile(run);
}

bool TRepairTemplate::openDamaged(TFileRun& run) {
  TRepairManager* m = RepairManager();
  try {
    run.damaged = std::make_unique<TDamagedProfile>(run.file);
    // A stop request ends a long read of a damaged file within moments.
    run.damaged->SetGoOn([m] { return m->GoOn(); });
    run.tables = run.damaged->TableNames();
    return true;
  } catch (const EDatabaseError& e) {
    // Taking the file to itself writes beside it (its shared memory, the log's
    // pages into the file): on a full disk that is the reason, not the table.
    const qint64 room = 64 * 1024 + QFileInfo(run.file + QStringLiteral("-wal")).size();
    if (diskFull(e) || noRoom(run.folder, room))
      m->DoUserError(RepairTexts::NoRoomForProfile.arg(run.p.Alias, run.file));
    else if (e.Code == 5)  // busy: another program has the file open
      m->DoUserError(RepairTexts::InUse.arg(run.p.Alias, e.Message.simplified()));
    else
      m->DoUserError(RepairTexts::CannotOpen.arg(run.firstTable(), run.p.Alias));
    return false;
  }
}

bool TRepairTemplate::findLostTables(TFileRun& run) {
  TRepairManager* m = RepairManager();
  TDBEngine& temp = *m->TempEngine();
  run.fresh = temp.ConnectionFor(RepairNames::TempAlias);
  if (!run.fresh) return false;
  run.freshFile = TSqliteBackend::DatabaseFile(temp.GetAliasPath(RepairNames::TempAlias));
  try {
    // A table of the script whose schema rows are gone is known by the shape the
    // script gives it: a chosen one is rebuilt from the pages that hold its rows,
    // and every one keeps its pages from being taken for another table's.
    for (const QString& name : run.fresh->TableNames()) {
      TTableDescriptor shape;
      if (storedName(run.tables, name).isEmpty() && run.fresh->Describe(name, shape)) {
        run.damaged->AddLostTable(shape);
        run.lost << shape.Name;
      }
    }
  } catch (const EDatabaseError& e) {
    m->DoUserError(RepairTexts::CheckFailed.arg(run.p.Alias, e.Message));
    return false;
  }
  for (const QString& name : run.names) {
    if (!storedName(run.tables, name).isEmpty()) continue;
    TTableDescriptor shape;
    if (run.damaged->IsLost(name) && run.damaged->Describe(name, shape)) {
      run.tables << shape.Name;
    } else if (!name.startsWith('V')) {
      m->DoUserError(RepairTexts::CannotOpen.arg(name, run.p.Alias));
      return false;
    }
  }
  return true;
}

bool TRepairTemplate::tablesCertain(TFileRun& run) {
  TRepairManager* m = RepairManager();
  TDamagedProfile& damaged = *run.damaged;
  // Rows whose table cannot be told are neither dropped nor guessed: the profile
  // stays as it is, with every one of them in its file.
  const QList<QStringList> untold = damaged.UntoldApart();
  if (m->Aborted) return true;  // the survey stopped half-way; the caller replaces nothing
  for (const QStringList& group : untold) {
    m->DoUserError(group.size() > 1 ? RepairTexts::UntoldApart.arg(group.join(QStringLiteral(", ")), run.p.Alias)
                                    : RepairTexts::MixedRows.arg(group.value(0), run.p.Alias));
    return false;
  }
  // Intact rows of a table the script does not make, its schema rows gone: no
  // table of the new file may hold them, and a run that left them behind would
  // drop them. The chosen tables sought on those pages are named (else all chosen).
  if (const qint64 foreign = damaged.ForeignRows(); foreign > 0) {
    QStringList repaired;
    for (const QString& name : run.names)
      if (const QString stored = storedName(run.tables, name); !stored.isEmpty() && !damaged.Walks(stored)) repaired << stored;
    if (repaired.isEmpty()) repaired = run.names;
    const QString& text = repaired.size() > 1 ? RepairTexts::ForeignRowsOfTables : RepairTexts::ForeignRowsOfTable;
    m->DoUserError(text.arg(repaired.join(QStringLiteral(", ")), run.p.Alias, QString::number(foreign)));
    return false;
  }
  // A lost table that is not chosen would be left empty in the new file: when rows
  // of it are found, it must be chosen, like any table that cannot be read whole.
  for (const QString& name : run.lost) {
    if (!storedName(run.tables, name).isEmpty()) continue;  // chosen
    TTableDescriptor shape;
    damaged.Describe(name, shape);
    QStringList columns;
    for (const TFieldDef& f : shape.Fields) columns << f.Name;
    if (!damaged.ReadRows(name, columns).Rows.empty()) {
      m->DoUserError(RepairTexts::NotReadable.arg(name, run.p.Alias));
      return false;
    }
  }
  return true;
}

bool TRepairTemplate::makeOtherTables(TFileRun& run) {
  TDBEngine& temp = *RepairManager()->TempEngine();
  // Tables the script does not make (selections, modules' tables) come as they are.
  for (const QString& name : run.tables) {
    if (name.startsWith(QStringLiteral("#Tmp_"), Qt::CaseInsensitive)) continue;
    if (temp.ExistsTable(name)) {
      run.scriptTables.insert(name.toUpper());
      continue;
    }
    TTableDescriptor desc;
    if (!run.damaged->Describe(name, desc)) continue;
    TPellTable* made = temp.AddTable(QStringLiteral("Tmp_Made"), name);
    made->Close();
    made->FieldDefs = desc.Fields;
    made->IndexDefs = desc.Indexes;
    if (!temp.CreateTable(made)) return false;
  }
  return true;
}

bool TRepairTemplate::rebuildTable(TFileRun& run, int chosen) {
  TRepairManager* m = RepairManager();
  // The chosen table row by row: what can be read goes through the fresh table,
  // which refuses what breaks its rules.
  const QString name = storedName(run.tables, run.names[chosen]);
  m->DoMonitor(indent(4, RepairTexts::Table.arg(run.names[chosen])));
  WriteLog(RepairTexts::Table.arg(run.names[chosen]));
  if (name.isEmpty() || !run.scriptTables.contains(name.toUpper())) {
    m->DoMonitor(indent(6, RepairTexts::NotChecked));
    return true;
  }
  qint64 expected = 0;
  if (!loadWorkTable(run, name, expected)) return false;
  int total = 0, copied = 0;
  QString refusedTable;
  if (!copyRows(name, total, copied, refusedTable, expected)) return false;
  if (m->Aborted) return true;  // the caller replaces nothing
  QString refusedFile;
  if (!keepRefused(name, refusedTable, refusedFile)) return false;
  const TPellSQLDialect& dialect = run.fresh->Dialect();
  run.fresh->Execute(QStringLiteral("DROP TABLE %1").arg(dialect.QuoteIdentifier(QStringLiteral("#Tmp_") + name)));
  if (!refusedTable.isEmpty()) run.fresh->Execute(QStringLiteral("DROP TABLE %1").arg(dialect.QuoteIdentifier(refusedTable)));
  report(RepairTexts::Copied.arg(copied), 6);
  // Each row counted once: refused by the fresh table, or never read.
  if (total - copied > 0) report(RepairTexts::Refused.arg(total - copied), 6);
  if (expected - total > 0) report(RepairTexts::Unreadable.arg(expected - total), 6);
  if (!refusedFile.isEmpty()) report(RepairTexts::RefusedKept.arg(refusedFile), 6);
  run.rebuilt.insert(name);
  m->DoProgress(QString(), -1, chosen + 1);
  return true;
}

bool TRepairTemplate::loadWorkTable(TFileRun& run, const QString& table, qint64& expected) {
  TDBEngine& temp = *RepairManager()->TempEngine();
  TDBConnection& fresh = *run.fresh;
  const TPellSQLDialect& dialect = fresh.Dialect();
  TTableDescriptor desc;
  run.damaged->Describe(table, desc);
  QStringList columns, quotedColumns, markers;
  for (const TFieldDef& f : desc.Fields) {
    columns << f.Name;
    quotedColumns << dialect.QuoteIdentifier(f.Name);
    markers << dialect.Marker(int(markers.size()) + 1);
  }
  // Every row that can be read goes into the work table "#Tmp_T", unkeyed.
  const TDamagedProfile::TRows read = run.damaged->ReadRows(table, columns);
  expected = read.Expected;
  const QString work = QStringLiteral("#Tmp_") + table;
  TPellTable* workTable = temp.AddTable(QStringLiteral("Tmp_Source"), work);
  workTable->Close();
  workTable->FieldDefs = desc.Fields;
  workTable->IndexDefs.clear();
  if (!temp.CreateTable(workTable)) return false;
  TTransactionGuard transaction(fresh);
  auto insert = fresh.Prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                  .arg(dialect.QuoteIdentifier(work), quotedColumns.join(", "), markers.join(", ")));
  fresh.BeforeWrite();
  for (const std::vector<QVariant>& row : read.Rows) {
    insert->Reset();
    for (size_t c = 0; c < row.size(); ++c) insert->Bind(int(c) + 1, row[c]);
    insert->Step();
  }
  transaction.Commit();
  return true;
}

bool TRepairTemplate::copyOtherTables(TFileRun& run) {
  TRepairManager* m = RepairManager();
  TDamagedProfile& damaged = *run.damaged;
  // The other tables whole, then the new file is checked before it goes in.
  m->TempEngine()->Close();
  damaged.Attach(run.freshFile, QStringLiteral("fresh"));
  QStringList freshTables;
  {
    auto stmt = damaged.Connection().Prepare(
        QStringLiteral("SELECT name FROM fresh.sqlite_schema WHERE type='table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"));
    while (stmt->Step()) freshTables << stmt->Column(0).toString();
  }
  for (const QString& name : run.tables) {
    const QString target = storedName(freshTables, name);
    if (run.rebuilt.contains(name) || target.isEmpty()) continue;
    TTableDescriptor from;
    damaged.Describe(name, from);
    QStringList columns;
    {
      auto stmt = damaged.Connection().Prepare(QStringLiteral("SELECT name FROM pragma_table_info(?1, 'fresh')"));
      stmt->Bind(1, target);
      QStringList targetColumns;
      while (stmt->Step()) targetColumns << stmt->Column(0).toString();
      for (const TFieldDef& f : from.Fields)
        if (!storedName(targetColumns, f.Name).isEmpty()) columns << f.Name;
    }
    if (columns.isEmpty()) continue;
    qint64 copied = 0;
    try {
      copied = damaged.CopyWhole(name, QStringLiteral("fresh"), target, columns);
    } catch (const EDatabaseError& e) {
      // The copy writes the new file: a full disk there is no unreadable table.
      m->DoUserError(diskFull(e) ? RepairTexts::NoRoomForTemp.arg(run.freshFile) : RepairTexts::NotReadable.arg(name, run.p.Alias));
      return false;
    }
    if (damaged.CountRows(QStringLiteral("fresh"), target) != copied) {
      m->DoUserError(RepairTexts::CheckFailed.arg(run.p.Alias, name));
      return false;
    }
  }
  return true;
}

bool TRepairTemplate::checkFresh(TFileRun& run) {
  TDamagedProfile& damaged = *run.damaged;
  const QString check = damaged.IntegrityCheck(QStringLiteral("fresh"));
  if (check != QLatin1String("ok")) {
    damaged.Detach(QStringLiteral("fresh"));
    RepairManager()->DoUserError(RepairTexts::CheckFailed.arg(run.p.Alias, check));
    return false;
  }
  // A copy of an intact file whose rows all came across holds nothing the new
  // one lacks; kept anyway, a nightly repair would add a whole profile a night.
  run.keptBecause = damaged.DifferenceFrom(QStringLiteral("fresh"));
  run.changed = !run.keptBecause.isEmpty();
  damaged.Detach(QStringLiteral("fresh"));
  return true;
}

bool TRepairTemplate::replaceFile(TFileRun& run) {
  TRepairManager* m = RepairManager();
  // The old file of a repair that changed something stays beside the new one
  // under a dated name, until the administrator removes it.
  QString kept;
  if (run.changed) {
    const QString stamp = PellDateTime::toQDateTime(PellDateTime::now()).toString(QStringLiteral("yyyyMMdd_HHmmss"));
    kept = QDir(run.folder).filePath(QStringLiteral("profile_puvodni_%1.db").arg(stamp));
    if (!run.damaged->KeepCopy(kept)) {
      QFile::remove(kept);
      m->DoUserError(noRoom(run.folder, QFileInfo(run.file).size()) ? RepairTexts::NoRoomForCopy.arg(run.p.Alias, kept)
                                                                    : RepairTexts::NotReplaced.arg(run.p.Alias, kept));
      return false;
    }
  }
  try {
    run.damaged->Replace(run.freshFile);
  } catch (const EDatabaseError& e) {
    if (!kept.isEmpty()) QFile::remove(kept);
    // The new file is only read: a full disk is the profile's (its file and journal grow).
    m->DoUserError(diskFull(e) ? RepairTexts::NoRoomForProfile.arg(run.p.Alias, run.file)
                               : RepairTexts::NotReplaced.arg(run.p.Alias, e.Message));
    return false;
  }
  run.damaged.reset();
  // Which check found the old file unlike the new one: a kept copy says why it is kept.
  if (!kept.isEmpty()) report(RepairTexts::KeptBecause.arg(run.keptBecause), 6);
  report(kept.isEmpty() ? RepairTexts::NothingChanged : RepairTexts::DamagedKept.arg(kept), 6);
  return true;
}

bool TRepairTemplate::CleanSelections(TRepairProfil& p) {
  TRepairManager* m = RepairManager();
  TDBEngine& db = *m->DBEngine();
  report(RepairTexts::CheckSelections, 2);
  if (db.GetAliasPath(p.Alias).isEmpty()) return false;

  bool result = false;
  QSet<QString> named;  // upper case
  TPellTable* selset = db.AddTable(QStringLiteral("SELSET"), QStringLiteral("SELSET"));
  if (selset->OpenTable()) {
    auto close = qScopeGuard([&] { selset->Close(); });
    result = true;
    selset->First();
    while (!selset->Eof()) {
      if (!m->GoOn()) break;
      const QString fname = selset->FieldByName(QStringLiteral("FNAME"))->AsString();
      named.insert(fname.toUpper());
      // A name that is no plain table name names no table of the profile.
      if (RepairNames::IsPlainTableName(fname) && db.ExistsTable(fname)) {
        selset->Next();
        continue;
      }
      if (!selset->DeleteInTable()) return false;
      report(RepairTexts::SelectionDeleted.arg(fname), 4);
    }
  }
  if (!db.Connected) return false;
  if (!result || m->Aborted) return result;

  QStringList tables;
  db.GetTableNames(p.Alias, tables, false);
  TPellTable* v = db.AddTable(QStringLiteral("V"), QString());
  for (const QString& name : tables) {
    if (!name.startsWith('V') || named.contains(name.toUpper())) continue;
    v->SetTableName(name);
    if (!v->OpenTable()) return false;
    QStringList columns;
    for (const TFieldDef& def : v->FieldDefs) columns << def.Name;
    v->Close();
    // A module's table that happens to begin with V is no selection.
    if (!RepairNames::HasSelectionShape(columns)) continue;
    if (!v->DeleteTable()) return false;
    report(RepairTexts::SelectionTableDeleted.arg(name), 4);
  }
  return true;
}

// --- Manager -------------------------------------------------------------------------------

TRepairManager::TRepairManager()
    : ExePath(SpecialFolders::programHome() + '/'),
      tempEngine_(std::make_unique<TDBEngine>()),
      scriptRunner_(std::make_unique<TScriptSQLFile>()) {
  scriptRunner_->RequiredVersion = kScriptVersion;
  // Through the manager's current handlers, whatever is set later.
  scriptRunner_->OnError = [this](const QString& text) { DoError(text); };
  scriptRunner_->OnProgress = [this](const QString& text, int total, int current) { DoProgress(text, total, current); };
  scriptRunner_->OnGoOn = [this] { return GoOn(); };
  IniDBEngines();
}

TRepairManager::~TRepairManager() = default;

void TRepairManager::DoLoadFromIni(TIniFile& ini) {
  TOspreyDBManager::DoLoadFromIni(ini);
  SystemProfiles = ini.ReadBool(kMain, QStringLiteral("SystemProfiles"), false);
}

void TRepairManager::DoSaveToIni(TIniFile& ini) {
  TOspreyDBManager::DoSaveToIni(ini);
  ini.WriteBool(kMain, QStringLiteral("SystemProfiles"), SystemProfiles);
}

void TRepairManager::IniDBEngines() {
  TOspreyDBManager::IniDBEngines();
  if (tempEngine_) IniDBEngine(tempEngine_.get());
}

void TRepairManager::LoadRepairProfiles(bool withoutDataCollection) {
  LoadProfiles();
  TOspreyProfilList& list = Profiles();
  // An embedded profile whose file cannot be read (its schema damaged) is left out
  // of the server's profiles, but it is just what Repair is for: it stays.
  if (DBEngine()->ConnectionType == stDirect) {
    QStringList aliases;
    DBEngine()->GetAliasNames(aliases, true);
    for (const QString& alias : aliases) {
      if (list.ProfilByAlias(alias)) continue;
      const QString prefix = alias + QStringLiteral(": ");
      if (std::none_of(list.Unreadable.begin(), list.Unreadable.end(), [&](const QString& u) { return u.startsWith(prefix); })) continue;
      TPellBaseProfil* damaged = list.AddProfil();
      damaged->SetProfil(0, alias, DBEngine()->GetFullProfilPath(alias));
      damaged->Alias = alias;
      damaged->AliasPath = DBEngine()->GetAliasPath(alias);
    }
  }
  for (int i = list.Count() - 1; i >= 0; --i) {
    TOspreyProfil* p = list.GetItem(i);
    bool drop = !SystemProfiles && TPellBaseProfil::IsHiddenAlias(p->Alias);
    // A profile that does not open stays: the user may still want it repaired.
    if (!drop && withoutDataCollection) {
      p->SetDBEngine(*DBEngine());
      drop = p->OpenProfil() && p->DataCollection != 0;
    }
    if (drop) list.RemoveProfil(p);
  }
}

QStringList TRepairManager::ProfileTables(TPellBaseDBProfil& profil) {
  QStringList names;
  profil.SetDBEngine(*DBEngine());
  if (profil.OpenDBEngine()) DBEngine()->GetTableNames(profil.Alias, names, false);
  return names;
}

std::unique_ptr<TOspreyTemplateList> TRepairManager::CreateTemplates() {
  return std::make_unique<TRepairTemplateList>(*this);
}
