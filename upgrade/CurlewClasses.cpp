/*
 * Converts an old profile, reached through the old engine, into a new profile on the current
 * database engine. TUpgradeSourceProfilList and OldProfileListFile find and read the list of old
 * profiles; CheckSourceProfil then opens the chosen one and fills its alias, version, name and the
 * add sets that the later steps read. Execute runs the conversion in a fixed order: open the
 * engine, create an empty profile, run the structure script, copy every table row by row
 * (CopyFields, then FixTableFields, then PrepareRecord), copy the selection tables whose names
 * were collected while copying SELSET, convert add sets, update SYNSITES and run the data script.
 * CheckSourceProfil must succeed before Execute, and a run that does not finish removes what it
 * created.
 */
#include "CurlewClasses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "CrypTool.h"
#include "IniFile.h"
#include "PellExceptions.h"
#include "PellSqliteEngine.h"
#include "PellSysUtils.h"
#include "PellTessaryConstants.h"
#include "Registry.h"
#include "SpecialFolders.h"

namespace {
// RunScript looks both files up under ExePath; the script file runs whole, the data file only for
// its SYNSET section.
const QString kScriptFile = QStringLiteral("TessaryScript.qsf");
const QString kDataFile = QStringLiteral("TessaryData.qsf");
// Written to both SET_EXPORT and SET_IMPORT of every copied SYNSITES row, replacing whatever the
// old row held.
const QString kSynSitesTables = QStringLiteral(
    "Tables=ADDITION,ADDSET,CATEGORY,CONNECT,DOCUMENT,EMAIL,FIRM,LINK,NOTE,PERSON,TABDATA,TABDEF,TABROW,TIMELINE,"
    "TIMEMEMO,TREE,TREELINK,USERSET");
}  // namespace

// OldAlias is taken only when the source is also an upgrade profile; from a plain profile it keeps
// its previous value.
void TUpgradeSourceProfil::Assign(const TPellBaseProfil& source) {
  TPellBaseDBProfil::Assign(source);
  if (auto* old = dynamic_cast<const TUpgradeSourceProfil*>(&source)) OldAlias = old->OldAlias;
}

// Entries are numbered 1..Count and appended to the list as it stands; a missing Count reads as 0
// and adds nothing.
void TUpgradeSourceProfilList::LoadFromIni(const QString& fileName) {
  TIniFile ini(fileName);
  const QString section = QStringLiteral("PROFILES");
  const int count = ini.ReadInteger(section, QStringLiteral("Count"), 0);
  for (int i = 1; i <= count; ++i) {
    const QString n = QString::number(i);
    const int number = ini.ReadInteger(section, QStringLiteral("CP_") + n, 0);
    // Numbers of 10 or less, including a missing CP_n read as 0, are skipped: CP_3=10 adds
    // nothing, CP_3=11 adds a profile.
    if (number <= 10) continue;
    TPellBaseProfil* profil = AddProfil();
    profil->SetProfil(number, ini.ReadString(section, QStringLiteral("Name_") + n, QString()), QString());
    profil->SetProfilPath(ini.ReadString(section, QStringLiteral("Path_") + n, QString()));
    profil->Flag1 = ini.ReadBool(section, QStringLiteral("Active_") + n, false);
  }
  // Read from the LOCALSET section, 0 when absent.
  LastCP = ini.ReadInteger(QStringLiteral("LOCALSET"), QStringLiteral("LastCP"), 0);
}

// Linear search returning the first profile whose path matches ignoring case, so "c:/old/firma"
// finds "C:/OLD/FIRMA"; null when none does.
TUpgradeSourceProfil* TUpgradeSourceProfilList::ProfilByPath(const QString& path) const {
  for (int i = 0; i < Count(); ++i)
    if (GetItem(i)->ProfilPath.compare(path, Qt::CaseInsensitive) == 0) return GetItem(i);
  return nullptr;
}

// Returns an empty string when the key or value is missing, the path has fewer than two
// separators, or the file is not there.
QString OldProfileListFile() {
  TRegistry reg(TRegRoot::HKEY_CURRENT_USER);
  if (!reg.OpenKeyReadOnly(QStringLiteral("\\SOFTWARE\\PELLANE\\Tessary\\4.0\\Server"))) return {};
  if (!reg.ValueExists(QStringLiteral("ProgramPath"))) return {};
  // The program's folder, then its parent; both separators are accepted.
  QString value = reg.ReadString(QStringLiteral("ProgramPath"));
  value.replace('\\', '/');
  int slash = value.lastIndexOf('/');
  if (slash < 0) return {};
  QString folder = value.left(slash);
  slash = folder.lastIndexOf('/');
  if (slash < 0) return {};
  // For example "C:\Old\Bin\prog.exe" becomes "C:/Old/Bin/prog.exe", the folder "C:/Old/Bin", and
  // the result "C:/Old/Tessary4_FF.ini".
  const QString file = folder.left(slash + 1) + QStringLiteral("Tessary4_FF.ini");
  return QFileInfo(file).isFile() ? file : QString();
}

// --- Rows --------------------------------------------------------------------------

const QStringList& UpgradeTables() {
  // The order of copying; CheckSourceProfil requires a .ffd file for each of these 28 names, and
  // CopyTables counts them for progress.
  static const QStringList tables = {
      "ADDITION", "ADDSET",  "CATEGORY", "CITYZIP",  "CONNECT",  "DELETED",  "DOCUMENT", "EMAIL",    "FIRM",   "HOLIDAY",
      "LINK",     "PERSON",  "SELSET",   "FLTRSET",  "SITESET",  "STATE",    "TIMELINE", "TIMEMEMO", "TREE",   "TREELINK",
      "USERSET",  "WORDS",   "WORDLINK", "NOTE",     "NWORDS",   "NWRDLINK", "SYNSITES", "SYNEVENT"};
  return tables;
}

// Adds the low 16 bits of the CRC to the rest times 65535 in unsigned arithmetic, wrapping modulo
// 2^32 before the cast back: count 70000 gives rest 4465 and crc + 292613775; count -1 gives crc -
// 65535.
qint32 DeletedCW(const QString& string, qint32 count) {
  const quint32 crc = quint32(MakeCRC(string)) & 0xFFFFu;
  const qint32 rest = count % 65535;  // keeps the sign of COUNT
  return qint32(crc + quint32(rest) * 65535u);
}

// Walks the destination fields and fills each one that has a same-named old column; other
// destination fields keep what Append gave them. The destination type picks the conversion, and
// any other type takes the raw variant.
void CopyFields(const TffTable& old, TDataSet* dest) {
  for (int i = 0; i < dest->FieldCount(); ++i) {
    TField* field = dest->Fields(i);
    if (!old.HasField(field->FieldName())) continue;
    const QVariant value = old.FieldByName(field->FieldName());
    const int type = field->DataType();
    if (IsTextFieldType(type))
      field->SetAsString(value.toString());
    else if (IsIntegerFieldType(type))
      field->SetAsInteger(value.toLongLong());  // whole 64 bits
    else if (type == ftBoolean)
      field->SetAsBoolean(value.toBool());
    else if (type == ftFloat)
      field->SetAsFloat(value.toDouble());
    else
      field->SetValue(value);
  }
}

// Runs after CopyFields, so it overrides copied values; the table name is compared uppercased, so
// its case does not matter.
void FixTableFields(const QString& table, const TffTable& old, TDataSet* dest) {
  const QString name = table.toUpper();
  auto set = [dest](const char* column, qint64 value) { dest->FieldByName(QLatin1String(column))->SetAsInteger(value); };
  if (name == QLatin1String("DELETED")) {
    // Without a COUNT column the row stays exactly as CopyFields left it.
    if (!old.HasField(QStringLiteral("COUNT"))) return;
    const qint32 count = qint32(old.FieldByName(QStringLiteral("COUNT")).toLongLong());
    set("CW", count);
    // EDDATE becomes SYNDATE, then the origin columns are zeroed, and only rows with ID 3 get CW
    // recomputed from STRING and COUNT.
    dest->FieldByName(QStringLiteral("SYNDATE"))->SetValue(old.FieldByName(QStringLiteral("EDDATE")));
    for (const char* column : {"PUVOD", "CPCO", "CO", "CPCOB", "COB"}) set(column, 0);
    if (old.FieldByName(QStringLiteral("ID")).toLongLong() == 3)
      set("CW", DeletedCW(old.FieldByName(QStringLiteral("STRING")).toString(), count));
  } else if (name == QLatin1String("FIRM") || name == QLatin1String("PERSON") || name == QLatin1String("STATE")) {
    const qint64 cs = old.FieldByName(QStringLiteral("CS")).toLongLong();
    // 15001 becomes 1 and 15002 becomes 2; any other CS keeps its copied value.
    if (cs == 15001 || cs == 15002) set("CS", cs - 15000);
  } else if (name == QLatin1String("CATEGORY")) {
    set("CK", MakeCRC(old.FieldByName(QStringLiteral("STRING")).toString().toUpper()));
  } else if (name == QLatin1String("USERSET")) {
    // When the old table has ACCESS_ADDSET, CopyFields has already copied it; otherwise
    // ACCESS_COMMON supplies the value.
    if (!old.HasField(QStringLiteral("ACCESS_ADDSET")))
      set("ACCESS_ADDSET", old.FieldByName(QStringLiteral("ACCESS_COMMON")).toLongLong());
  } else if (name == QLatin1String("SYNSITES")) {
    dest->FieldByName(QStringLiteral("SET_EXPORT"))->SetAsString(kSynSitesTables);
    dest->FieldByName(QStringLiteral("SET_IMPORT"))->SetAsString(kSynSitesTables);
  }
}

// --- The manager -------------------------------------------------------------------

TCurlewManager::TCurlewManager(std::unique_ptr<TffEngine> oldEngine)
    : ExePath(SpecialFolders::programHome() + '/'),
      ProfilesPath(ExePath + QStringLiteral("Profiles")),
      SourceProfil(std::make_unique<TUpgradeSourceProfil>()),
      OldProfiles(std::make_unique<TUpgradeSourceProfilList>()),
      FlashFiler(std::make_unique<TFlashFilerObject>(std::move(oldEngine))),
      DestProfil(std::make_unique<TPellBaseDBProfil>()),
      ScriptRunner(std::make_unique<TScriptSQLFile>()) {
  // Built here rather than in the initializer list so that FlashFiler already exists when its
  // pointer is taken.
  SourceTable = std::make_unique<TffTable>(FlashFiler.get());
  // The new profile works on the manager's own engine; the destructor undoes this binding.
  DestProfil->SetDBEngine(*DBEngine());
  ScriptRunner->RequiredVersion = PellTessaryConstants::DataVersion;
  // Routing the runner's callbacks through the manager makes aborting, errors and progress in
  // scripts behave as in copying.
  ScriptRunner->OnGoOn = [this] { return GoOn(); };
  ScriptRunner->OnError = [this](const QString& text) { DoUserError(text); };
  ScriptRunner->OnProgress = [this](const QString& text, int total, int current) { DoProgress(text, total, current); };
  DestProfil->SetOnUserError([this](const QString& text) { DoUserError(text); });
  LogFileName = ExePath + QStringLiteral("Curlew.log");
}

TCurlewManager::~TCurlewManager() { DestProfil->DetachDBEngine(); }

// DestProfil gets the same callback, so its errors reach the same handler; it is copied at call
// time, so a later change must go through this method again.
void TCurlewManager::SetOnError(TTextEvent callback) {
  TPellDBManager::SetOnError(std::move(callback));
  DestProfil->OnError = OnError;
}

// While a run is going, user errors also land in the monitor and the log file.
void TCurlewManager::DoUserError(const QString& text) {
  TPellDBManager::DoUserError(text);
  if (Running) report(text);
}

// Also stops the script runner inside a file; RunScript then carries its Aborted flag over to the
// manager.
void TCurlewManager::Abort() {
  TPellDBManager::Abort();
  ScriptRunner->Abort();
}

void TCurlewManager::DoSendEndMessageToServer(QByteArray& request, int& size, TPellBaseDBEngine*& engine, QString& name) {
  // The alias is cut to 255 characters before encoding into the fixed-size request.
  EndRequest.Alias = DestProfil->Alias.left(255);
  request = EndRequest.Encode();
  size = TProgramPerformedPluginRequest::Size;
  engine = DBEngine();
  name = QStringLiteral("CURLEW");
}

// A failing log write is reported through DoError instead of escaping, so it cannot end a run.
void TCurlewManager::report(const QString& text) {
  DoMonitor(text);
  try {
    WriteLog(text);
  } catch (const EPellException& e) {
    DoError(e.Message);
  }
}

// An empty ServerName selects the local server; otherwise type and name are set together.
void TCurlewManager::InitServer() {
  if (!ServerName.isEmpty()) {
    DBEngine()->SetServerType(ServerType);
    DBEngine()->SetServerName(ServerName);
  } else {
    DBEngine()->SetLocalServer();
  }
}

// --- Checking the old profile ---------------------------------------------------------

bool TCurlewManager::CheckSourceProfil() {
  // Each stage runs only while the earlier ones succeeded; Opened is cleared first, so any failure
  // leaves it false.
  TUpgradeSourceProfil& source = *SourceProfil;
  source.Opened = false;
  // This alias is what every later Bind uses, including CopyTable and CopySelectionTables during
  // Execute.
  source.OldAlias = FlashFiler->OpenProfilPath(source.ProfilPath);
  SourceTable->Bind({}, {}, source.OldAlias);
  // AddSetICO and AddSetDIC point into AddSets, so they are cleared together with it.
  AddSets.clear();
  AddSetICO = AddSetDIC = nullptr;
  bool ok = FlashFiler->Connect();
  if (ok) {
    // An empty alias folder, or a missing .ffd for any upgrade table, fails the check before any
    // table is opened.
    const QString folder = FlashFiler->GetAliasPath(source.OldAlias);
    for (const QString& table : UpgradeTables())
      if (folder.isEmpty() || !QFileInfo(QDir(folder).filePath(table + QStringLiteral(".ffd"))).isFile()) ok = false;
  }
  try {
    if (ok) {
      SourceTable->Bind(QStringLiteral("SITESET"), {}, source.OldAlias);
      // Without SITESET nothing names the profile: said with the file and the reason.
      QString reason;
      ok = OpenOldTable(*SourceTable, OnDebug, &reason);
      if (!ok)
        DoUserError(QStringLiteral("Tabulku SITESET v profilu %1 nebylo možné otevřít: %2.").arg(source.ProfilPath, reason));
      else if (SourceTable->Eof())
        DoUserError(QStringLiteral("Tabulka SITESET v profilu %1 je prázdná.").arg(source.ProfilPath));
      // An empty SITESET fails too; only its first row is read below.
      ok = ok && !SourceTable->Eof();
      if (ok) {
        source.ProfilNum = qint32(SourceTable->FieldByName(QStringLiteral("PROFIL_CP")).toLongLong());
        source.Name = SourceTable->FieldByName(QStringLiteral("PROFIL_NAME")).toString();
        source.DataCollection = qint32(SourceTable->FieldByName(QStringLiteral("DATA_COLLECTION")).toLongLong());
        source.Version = qint32(SourceTable->FieldByName(QStringLiteral("VERSION")).toLongLong());
      }
      SourceTable->Close();
    }
    if (ok) {
      // Looks for a row with ACCESS_TOTAL 1 and stops at the first; a USERSET that cannot be
      // opened counts as having no such user.
      bool user = false;
      SourceTable->Bind(QStringLiteral("USERSET"), {}, source.OldAlias);
      if (OpenOldTable(*SourceTable, OnDebug))
        for (; !user && !SourceTable->Eof(); SourceTable->Next())
          user = SourceTable->FieldByName(QStringLiteral("ACCESS_TOTAL")).toLongLong() == 1;
      SourceTable->Close();
      if (!user) DoUserError(QStringLiteral("Tabulka uživatelů neobsahuje žádného platného uživatele."));
      ok = user;
    }
    if (ok) {
      // Only rows in the key range 41..41 of the primary index are read, in index order; if the
      // table will not open, AddSets stays empty and the check still passes.
      SourceTable->Bind(QStringLiteral("ADDSET"), ffPrimaryIndex, source.OldAlias);
      SourceTable->SetRange(41, 41);
      if (OpenOldTable(*SourceTable, OnDebug)) {
        for (; !SourceTable->Eof(); SourceTable->Next()) {
          auto set = std::make_unique<TAddSet>();
          set->CPCM = qint32(SourceTable->FieldByName(QStringLiteral("CPCM")).toLongLong());
          set->CM = qint32(SourceTable->FieldByName(QStringLiteral("CM")).toLongLong());
          set->TYP = qint32(SourceTable->FieldByName(QStringLiteral("TYP")).toLongLong());
          set->DESC = SourceTable->FieldByName(QStringLiteral("DESC")).toString();
          AddSets.push_back(std::move(set));
        }
      }
      SourceTable->Close();
    }
  } catch (const EffError& e) {
    // Any old-engine error from the stages above closes the table and fails the check; other
    // exception types are not caught here.
    if (OnDebug) OnDebug(e.Message);
    SourceTable->Close();
    ok = false;
  }
  source.Opened = ok;
  return ok;
}

// --- The new profile ---------------------------------------------------------------------

QString TCurlewManager::destFolder() const {
  // A relative AliasPath is resolved against ExePath and cleaned, so "Profiles/NEW" becomes
  // ExePath + "Profiles/NEW"; an absolute one is kept.
  return QDir::cleanPath(QDir(ExePath).absoluteFilePath(DestProfil->AliasPath));
}

// Accepts versions from FirstSourceVersion up to DataVersion - 1, so a profile already at
// DataVersion is refused, matching the text of SourceVersionRule.
bool TCurlewManager::SourceConvertible() const {
  return SourceProfil->Opened && SourceProfil->Version >= FirstSourceVersion &&
         SourceProfil->Version < PellTessaryConstants::DataVersion;
}

QString TCurlewManager::SourceVersionRule() {
  return QStringLiteral("Profil musí mít verzi %1 až %2.").arg(FirstSourceVersion).arg(PellTessaryConstants::DataVersion - 1);
}

// Fails only when a chosen conversion has no add set; with neither conversion chosen it is true.
bool TCurlewManager::AddSetsChosen() const { return !(ConvertICO && !AddSetICO) && !(ConvertDIC && !AddSetDIC); }

QString TCurlewManager::CheckDestination() {
  // Rejects blank names, ".", ".." and anything with a separator: "Firma" passes, "a/b" fails.
  auto oneName = [](const QString& name) {
    return !name.trimmed().isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains('/') && !name.contains('\\');
  };
  const QString alias = DestProfil->Alias;
  if (!oneName(alias)) return QStringLiteral("Alias profilu %1 není platné jméno adresáře.").arg(alias);
  // AliasPath may hold folders, as in "Profiles/FIRMA", but its last part must itself be a single
  // name.
  if (!oneName(QFileInfo(DestProfil->AliasPath).fileName()) || DestProfil->AliasPath.endsWith('/'))
    return QStringLiteral("Podadresář profilu %1 není platné jméno adresáře.").arg(DestProfil->AliasPath);
  static const TNewProfilePlace::TTakenTexts texts{QStringLiteral("Zvolte jiný alias profilu."),
                                                   QStringLiteral("Zvolte jiný podadresář."),
                                                   QStringLiteral("Zvolený adresář již obsahuje data !")};
  // Returns an empty string when alias and folder are free, otherwise one of the texts above.
  return TNewProfilePlace::Taken(DBEngine(), alias, destFolder(), texts);
}

bool TCurlewManager::CreateEmptyProfil() {
  report(QStringLiteral("Vytvářím prázdné databáze"));
  if (const QString error = CheckDestination(); !error.isEmpty()) {
    DoUserError(error);
    return false;
  }
  QString error;
  // created_ records what was made so removeCreated can undo it; a failure with an empty error
  // text reports nothing more.
  if (created_.Make(DBEngine(), *DestProfil, destFolder(), error)) return true;
  if (!error.isEmpty()) DoUserError(error);
  return false;
}

// The file name is relative to ExePath; null sections run the whole file.
bool TCurlewManager::RunScript(const QString& fileName, const QStringList* sections) {
  const QString file = ExePath + fileName;
  if (!QFileInfo::exists(file)) {
    DoUserError(QStringLiteral("Soubor %1 neexistuje.").arg(file));
    return false;
  }
  TPellQuery* query = DBEngine()->AddQuery(QStringLiteral("Tmp_Script"));
  const bool ok = ScriptRunner->ExecuteFile(query, file, sections);
  query->Close();
  if (ScriptRunner->Aborted) Aborted = true;
  // A failed script is logged only when it was not aborted.
  if (!ok && !Aborted) report(QStringLiteral("Skript %1 se nepodařilo provést.").arg(fileName));
  return ok;
}

bool TCurlewManager::Execute() {
  report(QStringLiteral("UPGRADE DAT profilu %1 (verze %2)").arg(SourceProfil->Name).arg(SourceProfil->Version));
  BeforeExecute();
  // Clearing names, the runner's abort and created_ keeps a second run from inheriting state, so
  // removal touches only this run's creations.
  SelectionNames.clear();
  ScriptRunner->ClearAbort();
  created_.Clear();
  bool ok = true;
  try {
    TDBEngine* engine = DBEngine();
    if (!engine->GetActive() && !engine->Open()) {
      DoUserError(QStringLiteral("Není možné se připojit k místnímu databázovému serveru. Ověřte, zda server pracuje."));
      ok = false;
    }
    if (ok) ok = CreateEmptyProfil();
    if (ok && !Aborted) ok = RunScript(kScriptFile, nullptr);
    if (ok && !Aborted) {
      engine->AddTable(QStringLiteral("Tmp_Dest"), QString());
      ok = CopyTables();
    }
    // && stops at the first failing step, so the later ones are skipped.
    if (ok && !Aborted) ok = ConvertAddSets() && UpdateSynSites() && RunDataScript();
  } catch (const std::exception& e) {
    // Whatever escapes a step ends the run as failed, never half done.
    DoUserError(QString::fromUtf8(e.what()));
    ok = false;
  }
  const bool done = ok && !Aborted;
  if (done) {
    DBEngine()->PostServerMessage();
    report(QStringLiteral("Převod profilu %1 byl úspěšně proveden.").arg(SourceProfil->Name));
  } else if (Aborted) {
    report(QStringLiteral("Zpracování bylo ukončeno uživatelem."));
  } else {
    report(QStringLiteral("Převod profilu %1 nebyl proveden.").arg(SourceProfil->Name));
  }
  // The end message goes to the new profile's database, so before a failed run takes it away.
  try {
    // Codes: 2 aborted, 0 done, 1 failed; an exception here is reported but leaves the result
    // unchanged.
    SendEndMessageToServer(Aborted ? 2 : done ? 0 : 1);
  } catch (const std::exception& e) {
    DoError(QString::fromUtf8(e.what()));
  }
  if (!done) removeCreated();
  AfterExecute();
  return done;
}

void TCurlewManager::removeCreated() { created_.Remove(DBEngine()); }

// --- Copying -----------------------------------------------------------------------------

bool TCurlewManager::CopyTables() {
  report(QStringLiteral("Kopíruji data"));
  // One extra step for the selection tables: 28 tables give total 29.
  const int total = int(UpgradeTables().size()) + 1;
  DoProgress(QString(), total, 0);
  int copied = 0;
  bool ok = true;
  for (const QString& table : UpgradeTables()) {
    ok = CopyTable(table);
    // An abort leaves ok true; Execute tells it apart through Aborted.
    if (!ok || Aborted) break;
    DoProgress(QString(), total, ++copied);
  }
  if (GoOn() && ok) {
    ok = CopySelectionTables();
    DoProgress(QString(), total, total);
  }
  return ok;
}

bool TCurlewManager::CopyTable(const QString& table) {
  report(QStringLiteral("  tabulka %1").arg(table));
  SourceTable->Bind(table, {}, SourceProfil->OldAlias);
  // The reason text from the old engine goes into the message.
  if (QString reason; !OpenOldTable(*SourceTable, OnDebug, &reason)) {
    DoUserError(QStringLiteral("Tabulku %1 v profilu %2 nebylo možné otevřít: %3.").arg(table, SourceProfil->Name, reason));
    return false;
  }
  TPellTable* dest = DBEngine()->AddTable(QStringLiteral("Tmp_Dest"), table);
  dest->Close();
  // The one Tmp_Dest object is reused for every table: closed, renamed and reopened.
  dest->SetTableName(table);
  dest->SetProfilName(DBEngine()->ProfilName);
  if (!dest->OpenTable()) {
    SourceTable->Close();
    // The new profile lacks the table: the run cannot be complete.
    DoUserError(QStringLiteral("Tabulku %1 v novém profilu nebylo možné otevřít.").arg(table));
    return false;
  }
  // This count drives progress and the count of bad rows, not the rows actually read.
  const qint64 count = SourceTable->RecordCount();
  report(QStringLiteral("  -počet vět: %1").arg(count));
  qint64 read = 0, converted = 0;
  bool ok = true;
  try {
    for (; !SourceTable->Eof(); SourceTable->Next()) {
      ++read;
      // Every 100 rows GoOn is asked and progress shown, so an abort is noticed at most 100 rows
      // late.
      if (read % 100 == 0) {
        if (!GoOn()) break;
        DoSmallProgress(table, int(count), int(read));
      }
      // A row whose Append fails is skipped and counts only among the bad rows.
      if (!dest->Append()) continue;
      if (PrepareRecord(table, dest)) {
        if (dest->PostTable()) ++converted;
      } else {
        dest->Cancel();
      }
    }
  } catch (const EffError& e) {
    DoUserError(QStringLiteral("Tabulku %1 v profilu %2 nebylo možné přečíst: %3").arg(table, SourceProfil->Name, e.Message));
    ok = false;
  }
  SourceTable->Close();
  dest->Close();
  // An aborted or failed table ends without the summary lines.
  if (Aborted || !ok) return ok;
  report(QStringLiteral("  -převedeno vět: %1").arg(converted));
  // For example 250 rows with 248 posted reports 2 bad rows.
  if (count > converted) report(QStringLiteral("  -chybných vět: %1").arg(count - converted));
  return true;
}

bool TCurlewManager::PrepareRecord(const QString& table, TDataSet* dest) {
  // Order matters: copy, then the per-table fixes, then the checks below, which read the fixed
  // values.
  CopyFields(*SourceTable, dest);
  FixTableFields(table, *SourceTable, dest);
  const QString name = table.toUpper();
  if (name == QLatin1String("SELSET")) {
    const QString selection = dest->FieldByName(QStringLiteral("FNAME"))->AsString().toUpper();
    // Names are compared uppercased, so "Vyber" then "VYBER" cancels the second row; the collected
    // names drive CopySelectionTables.
    if (SelectionNames.contains(selection)) return false;
    SelectionNames << selection;
  } else if (name == QLatin1String("SITESET")) {
    // Every copied SITESET row is marked with the current data version.
    dest->FieldByName(QStringLiteral("VERSION"))->SetAsInteger(PellTessaryConstants::DataVersion);
  }
  return true;
}

bool TCurlewManager::CopySelectionTables() {
  TDBEngine* engine = DBEngine();
  const QString oldFolder = FlashFiler->GetAliasPath(SourceProfil->OldAlias);
  // Runs after all upgrade tables, since SELSET must be copied first to fill SelectionNames.
  for (const QString& name : std::as_const(SelectionNames)) {
    // A selection name becomes a table name: only plain names are taken.
    if (name.isEmpty() || name.contains('"') || name.contains('/') || name.contains('\\')) {
      DoUserError(QStringLiteral("Výběr %1 nemá platné jméno tabulky.").arg(name));
      return false;
    }
    // An existing table is kept as it is and only filled from the old file.
    if (!engine->ExistsTable(name)) {
      TPellTable* table = engine->AddTable(QStringLiteral("Tmp_Selection"), name);
      table->Close();
      table->FieldDefs.clear();
      table->FieldDefs.Add(QStringLiteral("ID"), ftSmallint);
      for (const char* column : {"CPCX", "CX", "CW", "CPCO", "CO", "CPCOB", "COB"})
        table->FieldDefs.Add(QLatin1String(column), ftInteger);
      table->FieldDefs.Add(QStringLiteral("SORTSTRING"), ftWideString, 10);
      table->FieldDefs.Add(QStringLiteral("X"), ftInteger);
      table->FieldDefs.Add(QStringLiteral("Y"), ftInteger);
      table->IndexDefs.clear();
      // The primary index spans every column, so only fully identical rows collide.
      table->IndexDefs.Add(table->GetPrimaryIndexName(), QStringLiteral("ID;CPCX;CX;CW;CPCO;CO;CPCOB;COB;SORTSTRING;X;Y"),
                           ixPrimary);
      table->IndexDefs.Add(QStringLiteral("iID_SORTSTRING"), QStringLiteral("ID;SORTSTRING"));
      bool created = false;
      // An exception from CreateTable is reported and treated as not created.
      try {
        created = engine->CreateTable(table);
      } catch (const std::exception& e) {
        DoError(QString::fromUtf8(e.what()));
      }
      // The definitions are cleared either way, so the shared Tmp_Selection object carries nothing
      // over to the next name.
      table->FieldDefs.clear();
      table->IndexDefs.clear();
      if (!created) {
        DoUserError(QStringLiteral("Tabulku výběru %1 nebylo možné vytvořit.").arg(name));
        return false;
      }
    }
    // Without an old .ffd file the new table simply stays empty.
    if (!oldFolder.isEmpty() && QFileInfo(QDir(oldFolder).filePath(name + QStringLiteral(".ffd"))).isFile() &&
        !CopyTable(name))
      return false;
    if (Aborted) break;
  }
  return true;
}

// --- Statements ----------------------------------------------------------------------------

bool TCurlewManager::execStatement(const QStringList& lines) {
  // Runs all lines as one batch on the shared Tmp_Script query; a failure logs LastErrorText and
  // returns false.
  TPellQuery* query = DBEngine()->AddQuery(QStringLiteral("Tmp_Script"));
  query->Close();
  query->SQL = lines;
  const bool ok = query->ExecSQL();
  query->Close();
  if (!ok) report(QStringLiteral("Příkaz se nepodařilo provést: %1").arg(LastErrorText));
  return ok;
}

// Table-driven over two steps, ICO cut to 11 characters and DIČ to 15; each chosen step copies the
// matching ADDITION value into FIRM and may then delete the add set.
bool TCurlewManager::ConvertAddSets() {
  if (ConvertICO || ConvertDIC) report(QStringLiteral("Převádím dodatky"));
  TPellSQLObject* sql = SQLObject();
  const struct {
    bool convert, remove;
    TAddSet* set;
    const char *column, *caption;
    int length;
  } steps[] = {{ConvertICO, DeleteAddSetICO, AddSetICO, "ICO", "IČO", 11},
               {ConvertDIC, DeleteAddSetDIC, AddSetDIC, "DIC", "DIČ", 15}};
  for (const auto& step : steps) {
    if (!step.convert) continue;
    // A chosen conversion without an add set fails the whole run.
    if (!step.set) {
      DoUserError(QStringLiteral("Není zvolen dodatek pro pole %1.").arg(QString::fromUtf8(step.caption)));
      return false;
    }
    const QString column = QLatin1String(step.column);
    report(QStringLiteral("-dodatek %1 do pole %2").arg(step.set->DESC, QString::fromUtf8(step.caption)));
    QStringList lines;
    sql->AddLongTimeOut(lines);
    sql->UpdateTable(lines, QStringLiteral("FIRM"), QStringLiteral("f"));
    lines << QStringLiteral("SET %1 = SUBSTRING(").arg(sql->Field(column));
    lines << QStringLiteral("(");
    lines << QStringLiteral("SELECT TOP 1 %1").arg(sql->Field(QStringLiteral("VALUE"), QStringLiteral("a")));
    lines << QStringLiteral("FROM %1").arg(sql->Table(QStringLiteral("ADDITION"), QStringLiteral("a")));
    // Each single-argument arg fills the lowest remaining marker, so this chain gives %1 the ID
    // field, %2 31, %3..%7 the five fields, %8 CPCM, %9 the CM field and %10 CM.
    lines << QStringLiteral("WHERE %1 = %2 and %3 = %4 and %5 = %6 and %7 = %8 and %9 = %10")
                 .arg(sql->Field(QStringLiteral("ID"), QStringLiteral("a")))
                 .arg(31)
                 .arg(sql->Field(QStringLiteral("CPCX"), QStringLiteral("a")), sql->Field(QStringLiteral("CPCF"), QStringLiteral("f")),
                      sql->Field(QStringLiteral("CX"), QStringLiteral("a")), sql->Field(QStringLiteral("CF"), QStringLiteral("f")),
                      sql->Field(QStringLiteral("CPCM"), QStringLiteral("a")))
                 .arg(step.set->CPCM)
                 .arg(sql->Field(QStringLiteral("CM"), QStringLiteral("a")))
                 .arg(step.set->CM);
    lines << QStringLiteral(")");
    lines << QStringLiteral("FROM 1 FOR %1);").arg(step.length);
    // Second statement of the same batch: firms with no matching addition end with '' instead of
    // null.
    sql->UpdateTable(lines, QStringLiteral("FIRM"));
    lines << QStringLiteral("SET %1 = '' ").arg(sql->Field(column));
    lines << QStringLiteral("WHERE %1 is null;").arg(sql->Field(column));
    if (!execStatement(lines)) return false;
    if (!step.remove) continue;
    report(QStringLiteral("-mažu dodatek %1").arg(step.set->DESC));
    lines.clear();
    // Deletes the ADDITION rows with ID 31 and the ADDSET rows with ID 41 for the same CPCM and
    // CM, in one batch.
    for (int id : {31, 41}) {
      sql->DeleteFrom(lines, id == 31 ? QStringLiteral("ADDITION") : QStringLiteral("ADDSET"));
      lines << QStringLiteral("WHERE %1 = %2 and %3 = %4 and %5 = %6;")
                   .arg(sql->Field(QStringLiteral("ID")))
                   .arg(id)
                   .arg(sql->Field(QStringLiteral("CPCM")))
                   .arg(step.set->CPCM)
                   .arg(sql->Field(QStringLiteral("CM")))
                   .arg(step.set->CM);
    }
    if (!execStatement(lines)) return false;
  }
  return true;
}

// No WHERE clause: every SYNSITES row gets PROFILTYP 0 and all four flags true.
bool TCurlewManager::UpdateSynSites() {
  TPellSQLObject* sql = SQLObject();
  QStringList lines;
  sql->UpdateTable(lines, QStringLiteral("SYNSITES"));
  lines << QStringLiteral("SET");
  lines << QStringLiteral("%1 = %2,").arg(sql->Field(QStringLiteral("PROFILTYP"))).arg(0);
  for (const char* column : {"EXPORT", "IMPORT", "EXPDELETED"})
    lines << QStringLiteral("%1 = %2,").arg(sql->Field(QLatin1String(column)), sql->BooleanText(true));
  lines << QStringLiteral("%1 = %2;").arg(sql->Field(QStringLiteral("IMPDELETED")), sql->BooleanText(true));
  return execStatement(lines);
}

// Only the SYNSET section of the data file runs.
bool TCurlewManager::RunDataScript() {
  const QStringList sections{QStringLiteral("SYNSET")};
  return RunScript(kDataFile, &sections);
}
