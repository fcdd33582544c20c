/*
 * Creates a new profile on the local server and backs the wizard's pages. TWrenManager::Execute
 * runs the steps in a fixed order: CreateDestProfil records what it makes in created_, RunScript
 * loads the script files from ExePath, CopyData or the example script fills the data, and
 * WriteSiteSet writes the settings. Any failure sends the end message and then calls
 * removeCreated. SetSourceMode, OpenSourceProfil and readSourceNumbers prepare Groups, DestProfil
 * and SourceNumbers, which the page checks, CollectTables and Execute read later. The free
 * functions in WrenGroups, WrenPages and the row builders turn the constant tables and the
 * settings into lists for the window.
 */
#include "WrenClasses.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include "CzechCounts.h"
#include "PellExceptions.h"
#include "PellSqliteEngine.h"
#include "PellSysUtils.h"
#include "PellTessaryConstants.h"
#include "SpecialFolders.h"

namespace {

// RunScript looks these up in ExePath. The first runs on every run, the second only for empty and
// copy sources, and the third only for the example.
const QString kScriptFile = QStringLiteral("TessaryScript.qsf");
const QString kDataFile = QStringLiteral("TessaryData.qsf");
const QString kExampleFile = QStringLiteral("TessaryExample.qsf");

// The groups of optional data, one row per group.
struct TGroupDef {
  int Id;
  const char* Name;
  const char* Tables;
};
// Group 1 shares USERSET with group 2, TREE with group 3 and ADDSET with group 4, so CollectTables
// has to drop the duplicates.
const TGroupDef kGroups[] = {
    {1, "Adresáře kontaktů a osob", "FIRM,ADDITION,ADDSET,CONNECT,DOCUMENT,FLTRSET,LINK,PERSON,TREELINK,TREE,USERSET"},
    {2, "Seznam uživatelů", "USERSET"},
    {3, "Strom zatřídění", "TREE"},
    {4, "Definice dodatků a pomocné databáze", "ADDSET,CATEGORY,HOLIDAY"},
    {5, "Seznam PSČ a států", "STATE,CITYZIP"},
    {6, "Projekty", "NOTE"},
    {7, "E-mail", "EMAIL"},
    {8, "Plánovací kalendář", "TIMELINE,TIMEMEMO"},
};

// A linear search over the eight rows; an id that is not in the table gives null, so Name and
// Tables return empty values for it.
const TGroupDef* groupDef(int id) {
  for (const TGroupDef& g : kGroups)
    if (g.Id == id) return &g;
  return nullptr;
}

// Only these two modes read a source profile, and only they use SourceNumbers and the copied
// groups.
bool isCopy(int mode) { return mode == smLocal || mode == smRemote; }

}  // namespace

// --- Site settings ------------------------------------------------------------------

const std::vector<TSiteSetData::TFlag>& TSiteSetData::Flags() {
  // Built once on first use; ReadFromDataSet and WriteSiteSet both walk this list, so a flag added
  // here is read and written without other changes.
  static const std::vector<TFlag> flags{
      {"ACCESS_FIRM", &TSiteSetData::AccessFirm},         {"ACCESS_PERSON", &TSiteSetData::AccessPerson},
      {"ACCESS_NOTE", &TSiteSetData::AccessNote},         {"ACCESS_DIAR", &TSiteSetData::AccessDiar},
      {"ACCESS_COMMON", &TSiteSetData::AccessCommon},     {"ACCESS_TREE", &TSiteSetData::AccessTree},
      {"READONLY_PROFIL", &TSiteSetData::ReadOnlyProfil}, {"READONLY_FIRM", &TSiteSetData::ReadOnlyFirm},
      {"READONLY_PERSON", &TSiteSetData::ReadOnlyPerson}, {"READONLY_COMMON", &TSiteSetData::ReadOnlyCommon},
      {"READONLY_TREE", &TSiteSetData::ReadOnlyTree},
  };
  return flags;
}

// Reads the current row only and does not move the cursor; a column missing from the data set is
// left to FieldByName.
void TSiteSetData::ReadFromDataSet(TDataSet* dataSet) {
  ProfilNum = dataSet->FieldByName(QStringLiteral("PROFIL_CP"))->AsInteger();
  ProfilName = dataSet->FieldByName(QStringLiteral("PROFIL_NAME"))->AsString();
  for (const TFlag& flag : Flags()) this->*flag.Member = dataSet->FieldByName(QLatin1String(flag.Column))->AsBoolean();
  CDRomPath = dataSet->FieldByName(QStringLiteral("CDROM_PATH"))->AsString();
  DiarPath = dataSet->FieldByName(QStringLiteral("DIAR_PATH"))->AsString();
  Version = dataSet->FieldByName(QStringLiteral("VERSION"))->AsInteger();
}

// After the inherited reading, the profile's number and name come from its SITESET row,
// overwriting what the base set.
void TNewSourceProfil::DoOpenProfil(TDataSet* dataSet) {
  TPellBaseDBProfil::DoOpenProfil(dataSet);
  SiteSet.ReadFromDataSet(dataSet);
  ProfilNum = SiteSet.ProfilNum;
  Name = SiteSet.ProfilName;
}

// --- Groups -------------------------------------------------------------------------

TGroupTable* TGroupTableList::Add(int id) {
  // The group starts checked (the default in TGroupTable), so every rebuild of the list offers all
  // groups as chosen.
  auto group = std::make_unique<TGroupTable>();
  group->Id = id;
  group->Name = WrenGroups::Name(id);
  items_.push_back(std::move(group));
  return items_.back().get();
}

namespace WrenGroups {

QString Name(int id) {
  const TGroupDef* g = groupDef(id);
  return g ? QString::fromUtf8(g->Name) : QString();
}

// Example: id 5 gives {"STATE", "CITYZIP"}, and an unknown id gives an empty list.
QStringList Tables(int id) {
  const TGroupDef* g = groupDef(id);
  return g ? PellSysUtils::CommaTextNames(QString::fromLatin1(g->Tables)) : QStringList();
}

// Example: smLocal gives 1, 2, 3, 6, 7, 8, 4, 5; smEmpty gives 4, 5; smExample and smNone give an
// empty list, so those sources offer no groups.
QList<int> ForMode(int mode) {
  QList<int> ids;
  if (isCopy(mode)) ids << 1 << 2 << 3 << 6 << 7 << 8;
  if (mode == smEmpty || isCopy(mode)) ids << 4 << 5;
  return ids;
}

// Example: a copy with group 1 checked has USERSET among the copied tables, so the result is only
// SITESET and SYNSET, and the data script does not fill USERSET before the copy. An empty profile
// gets the checked tables plus all three sections.
QStringList DataSections(int mode, const QStringList& checked, const QStringList& copied) {
  QStringList sections;
  if (mode == smEmpty) sections << checked << QStringLiteral("SITESET") << QStringLiteral("SYNSET") << QStringLiteral("USERSET");
  if (isCopy(mode)) {
    sections << QStringLiteral("SITESET") << QStringLiteral("SYNSET");
    if (!copied.contains(QStringLiteral("USERSET"), Qt::CaseInsensitive)) sections << QStringLiteral("USERSET");
  }
  return sections;
}

}  // namespace WrenGroups

// --- The manager --------------------------------------------------------------------

TWrenManager::TWrenManager()
    : LocalProfiles(std::make_unique<TPellBaseDBProfilList>(*DBEngine())),
      SourceProfil(std::make_unique<TNewSourceProfil>()),
      DestProfil(std::make_unique<TNewDestProfil>()),
      ScriptRunner(std::make_unique<TScriptSQLFile>()),
      SourceEngine(std::make_unique<TDBEngine>()),
      ExePath(SpecialFolders::programHome() + '/') {
  // The engine is switched to the local server before it is opened at the end. The script runner's
  // error, progress and go-on callbacks are routed through the manager, so its handlers apply to
  // script runs too.
  DBEngine()->SetLocalServer();
  DestProfil->SetDBEngine(*DBEngine());
  ScriptRunner->RequiredVersion = PellTessaryConstants::DataVersion;
  ScriptRunner->OnError = [this](const QString& text) { DoUserError(text); };
  ScriptRunner->OnProgress = [this](const QString& text, int total, int current) { DoProgress(text, total, current); };
  ScriptRunner->OnGoOn = [this] { return GoOn(); };
  LogFileName = ExePath + QStringLiteral("Wren.log");
  DBEngine()->Open();
}

TWrenManager::~TWrenManager() {
  // The profiles must not close engines that die with the manager.
  SourceProfil->DetachDBEngine();
  DestProfil->DetachDBEngine();
  // Reset in the body, so the list built on DBEngine() goes before the other members are
  // destroyed.
  LocalProfiles.reset();
}

// The base stores the callback first, and the profiles then get the stored OnError; a later change
// of callback needs another call to reach them.
void TWrenManager::SetOnError(TTextEvent callback) {
  TPellDBManager::SetOnError(std::move(callback));
  SourceProfil->OnError = OnError;
  DestProfil->OnError = OnError;
}

void TWrenManager::SetOnUserError(TTextEvent callback) {
  TPellDBManager::SetOnUserError(std::move(callback));
  SourceProfil->SetOnUserError(OnUserError);
  DestProfil->SetOnUserError(OnUserError);
}

void TWrenManager::IniDBEngines() {
  TPellDBManager::IniDBEngines();
  // The source engine gets the same set-up as the manager's own engines.
  if (SourceEngine) IniDBEngine(SourceEngine.get());
}

void TWrenManager::Abort() {
  TPellDBManager::Abort();
  // Stops the script runner as well, so a running script ends and RunScript marks the run as
  // aborted.
  ScriptRunner->Abort();
}

void TWrenManager::DoSendEndMessageToServer(QByteArray& request, int& size, TPellBaseDBEngine*& engine, QString& name) {
  // The alias is cut to 255 characters before the request is encoded; the size is always the
  // request's fixed size, and the message goes through the local engine under the name WREN.
  EndRequest.Alias = DestProfil->Alias.left(255);
  request = EndRequest.Encode();
  size = TProgramPerformedPluginRequest::Size;
  engine = DBEngine();
  name = QStringLiteral("WREN");
}

void TWrenManager::SetSourceMode(int mode) {
  // The same mode returns early, so the user's choices in Groups survive leaving the source page
  // and coming back; a real change rebuilds the list with every group checked.
  if (mode == SourceMode) return;
  SourceMode = mode;
  Groups.Clear();
  for (int id : WrenGroups::ForMode(mode)) Groups.Add(id);
}

void TWrenManager::LoadLocalProfiles() {
  LocalProfiles->LoadProfiles();
  // Walks backwards so that removing a profile does not shift the ones still to be visited.
  for (int i = LocalProfiles->Count() - 1; i >= 0; --i) {
    TPellBaseDBProfil* profil = LocalProfiles->GetItem(i);
    if (TPellBaseProfil::IsHiddenAlias(profil->Alias)) LocalProfiles->RemoveProfil(profil);
  }
}

void TWrenManager::ProposeProfilNumber() {
  // A bounded search: a source cannot know all 27000 numbers.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // bounded(27000) gives 0 to 26999, so numbers run from 1000 to 27999; if all 1000 tries are in
    // use, the last number drawn stays.
    DestProfil->ProfilNum = 1000 + int(QRandomGenerator::global()->bounded(27000));
    if (!NumberInUse(DestProfil->ProfilNum)) return;
  }
}

void TWrenManager::SetDestFolder(const QString& folder) {
  DestProfil->AliasPath = folder;
  DestProfil->Alias = PellSysUtils::LastDirectory(folder);
}

bool TWrenManager::OpenSourceProfil() {
  // A local source shares the manager's engine on the local server; a remote one gets its own
  // SourceEngine.
  TDBEngine* engine = SourceMode == smLocal ? DBEngine() : SourceEngine.get();
  SourceProfil->SetDBEngine(*engine);
  if (SourceProfil->Name.isEmpty()) SourceProfil->Name = SourceProfil->ProfilPath;
  // Checked before Validate, because opening the path is what would re-point the alias.
  if (SourceMode == smRemote && !directPathKeepsAliases(SourceProfil->ProfilPath)) return false;
  const bool ok = SourceProfil->Validate();
  engine->AddTable(QStringLiteral("Tmp_Source"), QString());
  if (!ok) return false;
  // The copy starts with the source's settings and name; its number is not taken from the source.
  DestProfil->SiteSet.Assign(SourceProfil->SiteSet);
  DestProfil->Name = SourceProfil->Name + QStringLiteral(" (kopie)");
  // Example: a local source in ".../data/Praha" gives the folder "<ExePath>Profiles/Praha_kopie"
  // and the alias "Praha_kopie"; a remote one uses the last folder of its path.
  const QString last = PellSysUtils::LastDirectory(SourceMode == smRemote ? SourceProfil->ProfilPath : SourceProfil->AliasPath);
  SetDestFolder(ExePath + QStringLiteral("Profiles/") + last + QStringLiteral("_kopie"));
  // Must come before NumberInUse, which reads SourceNumbers.
  readSourceNumbers();
  if (NumberInUse(DestProfil->ProfilNum)) ProposeProfilNumber();
  return true;
}

bool TWrenManager::directPathKeepsAliases(const QString& path) {
  // Opening a folder registers its last name as an alias; one that names
  // another folder already would be re-pointed.
  QString folder, alias;
  int type = stNone;
  SourceEngine->ParseProfilPath(path, folder, type, alias);
  // Only direct paths register an alias on opening; other types pass unchecked.
  if (type != stDirect) return true;
  TDBEngine direct;
  direct.SetServerType(stDirect);
  const QString registered = direct.GetAliasPath(alias);
  const QString wanted = QDir::cleanPath(folder + '/' + PellSysUtils::LastDirectory(path));
  // Passes when the alias is not registered yet or already points at the same folder, so that
  // opening it changes nothing.
  if (registered.isEmpty() || QDir::cleanPath(registered) == wanted) return true;
  DoUserError(QStringLiteral("Alias %1 patří profilu ve složce %2. Vzdálený profil zadejte cestou k jeho serveru.")
                  .arg(alias, registered));
  return false;
}

void TWrenManager::readSourceNumbers() {
  // Starts from the source's own number; if the SYNSITES query fails, only that number is known.
  SourceNumbers = {SourceProfil->ProfilNum};
  TPellQuery* query = SourceProfil->DBEngine()->AddQuery(QStringLiteral("Tmp_SynSites"));
  query->Close();
  query->SQL = QStringList{QStringLiteral("SELECT CP FROM SYNSITES")};
  if (query->OpenQuery()) {
    for (query->First(); !query->Eof(); query->Next()) SourceNumbers << query->Fields(0)->AsInteger();
  }
  query->Close();
}

// Empty and example profiles have no source, so no number is ever in use for them.
bool TWrenManager::NumberInUse(int number) const { return isCopy(SourceMode) && SourceNumbers.contains(number); }

bool TWrenManager::Login(const QString& caption) {
  // Repeats until a login passes or the dialog is cancelled; each wrong try shows the error and
  // asks again.
  for (;;) {
    QString userName, password;
    // With no dialog set there is no way to ask, so the login fails.
    if (!LoginUser || !LoginUser(*SourceProfil, userName, password, caption)) return false;
    if (CheckLogin(userName, password)) return true;
    DoUserError(WrenTexts::rErrNoValidPassword);
  }
}

bool TWrenManager::CheckLogin(const QString& userName, const QString& password) {
  // The source's engine must open before USERSET can be read; if it does not, the login fails like
  // a wrong password.
  if (!SourceProfil->OpenDBEngine()) return false;
  TPellQuery* query = SourceProfil->DBEngine()->AddQuery(QStringLiteral("USERSET"));
  query->Close();
  query->ClearParams();
  // Values, never statement text or patterns; the CRM keeps the password as
  // typed (an empty one may be stored as no value) and ignores letter case.
  query->SQL = QStringList{QStringLiteral(
      "SELECT LOGNAME FROM USERSET WHERE LOGNAME = :LOGNAME IGNORE CASE AND COALESCE(PASS, '') = :PASS IGNORE CASE")};
  query->ParamByName(QStringLiteral("LOGNAME"))->SetAsString(userName);
  query->ParamByName(QStringLiteral("PASS"))->SetAsString(password);
  // A matching row means success; a failed query counts as a failed login.
  const bool ok = query->OpenQuery() && !query->IsEmpty();
  query->Close();
  return ok;
}

int TWrenManager::CountChecked() const {
  int count = 0;
  for (int i = 0; i < Groups.Count(); ++i) count += Groups.GetItem(i)->Checked ? 1 : 0;
  return count;
}

void TWrenManager::CollectTables(QStringList& list) const {
  // Clears the list first, so the result holds only the current checks. Example: groups 1 and 2
  // checked give USERSET once, with the rest of group 1 in alphabetical order.
  list.clear();
  for (int i = 0; i < Groups.Count(); ++i)
    if (Groups.GetItem(i)->Checked) list << WrenGroups::Tables(Groups.GetItem(i)->Id);
  list.removeDuplicates();
  list.sort();
}

// Example: ExePath "/opt/home/" and AliasPath "Profiles/Praha_kopie" give
// "/opt/home/Profiles/Praha_kopie"; an absolute AliasPath stays as it is.
QString TWrenManager::destFolder() const {
  // A relative folder lies in the program's home, whatever the working folder.
  return QDir::cleanPath(QDir(ExePath).absoluteFilePath(DestProfil->AliasPath));
}

bool TWrenManager::SourceChosen() const {
  // A copy source also needs a path; an empty or example source needs nothing more. smNone never
  // counts as chosen.
  return SourceMode == smEmpty || SourceMode == smExample ||
         ((SourceMode == smLocal || SourceMode == smRemote) && !SourceProfil->ProfilPath.isEmpty());
}

bool TWrenManager::DestinationFilled() const {
  const TNewDestProfil& d = *DestProfil;
  // The last folder is compared without letter case, so "!system" is refused too.
  return !d.Name.isEmpty() && d.ProfilNum > 0 && !d.AliasPath.isEmpty() &&
         PellSysUtils::LastDirectory(d.AliasPath).compare(QStringLiteral("!System"), Qt::CaseInsensitive) != 0;
}

QString TWrenManager::DestinationPageError() {
  // Only the page applies the least number; CreateDestProfil calls CheckDestination directly.
  if (DestProfil->ProfilNum < kMinProfilNum) return WrenTexts::rErrNoValidProfilNum.arg(kMinProfilNum);
  return CheckDestination();
}

QString TWrenManager::CheckDestination() {
  // The checks run in this order and the first reason found is returned: the name (blanks alone do
  // not count), the alias, the number, then whether the place is taken.
  if (DestProfil->Name.trimmed().isEmpty()) return QStringLiteral("Zadejte jméno nového profilu.");
  if (DestProfil->Alias.isEmpty()) return QStringLiteral("Cesta k profilu musí končit jménem adresáře profilu.");
  if (NumberInUse(DestProfil->ProfilNum))
    return QStringLiteral("Číslo profilu %1 již používá zdrojový profil nebo jeho partnerské místo. Zvolte jiné číslo.")
        .arg(DestProfil->ProfilNum);
  // The alias is the folder's name: both are chosen with the folder.
  static const TNewProfilePlace::TTakenTexts texts{QStringLiteral("Zvolte jiný adresář profilu."),
                                                   QStringLiteral("Zvolte jiný adresář profilu."),
                                                   WrenTexts::rFolderHoldsData};
  return TNewProfilePlace::Taken(DBEngine(), DestProfil->Alias, destFolder(), texts);
}

// --- The run ------------------------------------------------------------------------

void TWrenManager::log(const QString& text) {
  // A log failure is shown as an error but does not stop the run.
  try {
    WriteLog(text);
  } catch (const EPellException& e) {
    DoError(e.Message);
  }
}

void TWrenManager::report(const QString& text) {
  // Each line reaches RunReport, the monitor and the log, so the final box can list every reason.
  RunReport << text;
  DoMonitor(text);
  log(text);
}

bool TWrenManager::Execute() {
  // Clears what a previous run left in the abort flag, the report, the copy results and the record
  // of created objects, so a retry starts clean.
  BeforeExecute();
  ScriptRunner->ClearAbort();
  RunReport.clear();
  CopyResults.clear();
  created_.Clear();
  log(QStringLiteral("Tvorba profilu %1 (%2) v %3").arg(DestProfil->Name).arg(DestProfil->ProfilNum).arg(DestProfil->AliasPath));
  bool ok = false;
  try {
    // Later steps run only while ok holds and no abort came, so the first failure skips everything
    // after it.
    ok = CreateDestProfil() && RunScript(kScriptFile, nullptr);
    if (ok && !Aborted) {
      // Only copies keep their checked tables in CopiedTables; for other sources it is emptied, so
      // CopyData and DataSections see no copied tables.
      if (isCopy(SourceMode))
        CollectTables(CopiedTables);
      else
        CopiedTables.clear();
      QStringList checked;
      if (SourceMode == smEmpty) CollectTables(checked);
      DataTables = WrenGroups::DataSections(SourceMode, checked, CopiedTables);
      if (SourceMode == smEmpty || isCopy(SourceMode)) ok = RunScript(kDataFile, &DataTables);
    }
    if (ok && !Aborted) {
      // The copy and the example are mutually exclusive, so at most one of these two lines runs.
      if (isCopy(SourceMode)) ok = CopyData();
      if (SourceMode == smExample) ok = RunScript(kExampleFile, nullptr);
    }
    // Runs last, so the settings and number overwrite whatever the scripts or the copy put in
    // SITESET.
    if (ok && !Aborted) ok = WriteSiteSet();
  } catch (const std::exception& e) {
    // Whatever escapes a step ends the run as failed, never half done.
    DoError(QString::fromUtf8(e.what()));
    ok = false;
  }
  // An abort makes the run fail even when every step returned true.
  const bool done = ok && !Aborted;
  if (done) {
    DBEngine()->PostServerMessage();
    log(QStringLiteral("Profil %1 byl vytvořen.").arg(DestProfil->Name));
  } else {
    if (Aborted) report(QStringLiteral("Zpracování bylo přerušeno."));
    // One box with every reason: the window closes after the run.
    report(WrenTexts::rNotCreated);
    DoUserError(RunReport.join('\n'));
  }
  // The end message goes to the new profile's database, so before a failed
  // run takes it away.
  SendEndMessageToServer(Aborted ? 2 : done ? 0 : 1);
  // Comes after the end message, then AfterExecute closes the run whatever the result.
  if (!done) removeCreated();
  AfterExecute();
  return done;
}

bool TWrenManager::CreateDestProfil() {
  TDBEngine* engine = DBEngine();
  // Opens the local engine only when it is not active; the failure is reported and nothing is
  // made.
  if (!engine->GetActive() && !engine->Open()) {
    report(QStringLiteral("Není možné se připojit k místnímu databázovému serveru. Ověřte, zda server pracuje."));
    return false;
  }
  // An existing profile, alias or folder is never taken over.
  if (const QString error = CheckDestination(); !error.isEmpty()) {
    report(error);
    return false;
  }
  // created_ records each object it makes, so removeCreated can take away exactly these; an empty
  // error means nothing is reported.
  if (QString error; !created_.Make(engine, *DestProfil, destFolder(), error)) {
    if (!error.isEmpty()) report(error);
    return false;
  }
  // Registers the names that WriteSiteSet, RunScript and CopyData fetch later.
  engine->AddTable(QStringLiteral("SiteSet_Dest"), QStringLiteral("SITESET"));
  engine->AddQuery(QStringLiteral("Tmp_Script"));
  engine->AddTable(QStringLiteral("Tmp_Dest"), QString());
  return true;
}

bool TWrenManager::RunScript(const QString& fileName, const QStringList* sections) {
  // ExePath ends with "/", so the name is appended directly.
  const QString file = ExePath + fileName;
  if (!QFileInfo::exists(file)) {
    const QString error = QStringLiteral("Soubor %1 neexistuje.").arg(file);
    report(error);
    return false;
  }
  TPellQuery* query = DBEngine()->AddQuery(QStringLiteral("Tmp_Script"));
  const bool ok = ScriptRunner->ExecuteFile(query, file, sections);
  query->Close();
  // A script stopped by Abort marks the whole run as aborted, even when it returns true.
  if (ScriptRunner->Aborted) Aborted = true;
  return ok;
}

bool TWrenManager::CopyData() {
  // The same two tables are reused for every copied table; each one is closed before it is
  // renamed.
  TPellTable* source = SourceProfil->DBEngine()->AddTable(QStringLiteral("Tmp_Source"), QString());
  TPellTable* dest = DBEngine()->AddTable(QStringLiteral("Tmp_Dest"), QString());
  for (const QString& table : CopiedTables) {
    // In a local copy both tables live on the local server: each names its profile.
    source->Close();
    dest->Close();
    source->SetTableName(table);
    dest->SetTableName(table);
    // A remote source names the profile through its own engine, which is connected to that
    // profile.
    source->SetProfilName(SourceMode == smLocal ? SourceProfil->Alias : SourceProfil->DBEngine()->ProfilName);
    dest->SetProfilName(DBEngine()->ProfilName);
    CopyResults.push_back(CopyTable(source, dest));
    if (Aborted) break;
  }
  bool complete = true;
  // Every table is checked after the loop, so all the skipped tables and lost rows are reported,
  // not just the first.
  for (const TWrenCopiedTable& r : CopyResults) {
    if (!r.Opened) {
      report(QStringLiteral("Tabulka %1 nebyla převzata.").arg(r.Table));
      complete = false;
    } else if (r.Dropped > 0) {
      // Example: FIRM with 250 rows and 3 dropped produces one line naming FIRM, 3 and 250, with
      // the verb and noun forms given for that count.
      report(QStringLiteral("Z tabulky %1 %2 %3 z %4.")
                 .arg(r.Table,
                      CzechCounts::Form(r.Dropped, QStringLiteral("nebyl převzat"), QStringLiteral("nebyly převzaty"),
                                        QStringLiteral("nebylo převzato")),
                      CzechCounts::Count(r.Dropped, QStringLiteral("záznam"), QStringLiteral("záznamy"),
                                         QStringLiteral("záznamů")))
                 .arg(r.Rows));
      complete = false;
    }
  }
  return complete;
}

TWrenCopiedTable TWrenManager::CopyTable(TPellTable* source, TPellTable* dest) {
  TWrenCopiedTable result;
  result.Table = source->GetTableName();
  // If either table fails to open, the table is marked as skipped and both are closed.
  if (!source->OpenTable() || !dest->OpenTable()) {
    result.Opened = false;
    source->Close();
    dest->Close();
    return result;
  }
  result.Rows = source->RecordCount();
  const QString text = QStringLiteral("Kopíruji data tabulky %1").arg(result.Table);
  int done = 0;
  for (source->First(); !source->Eof(); source->Next()) {
    ++done;
    // Asks the window every 100 rows; a refusal stops this table and the run's abort flag ends the
    // loop in CopyData.
    if (done % 100 == 0 && !GoOn()) break;
    // A row the new profile refuses is counted and skipped, and the copy goes on.
    if (!dest->Append()) {
      ++result.Dropped;
      continue;
    }
    source->CopyRecordTo(dest);
    if (!dest->PostTable()) ++result.Dropped;
    DoProgress(text, result.Rows, done);
  }
  source->Close();
  dest->Close();
  return result;
}

bool TWrenManager::WriteSiteSet() {
  TPellTable* table = DBEngine()->AddTable(QStringLiteral("SiteSet_Dest"), QStringLiteral("SITESET"));
  // A table that will not open fails the step without a report line.
  if (!table->OpenTable()) return false;
  table->First();
  // Edits the first row; an empty table is reported because the scripts should have made that row.
  bool ok = !table->Eof() && table->Edit();
  if (ok) {
    TSiteSetData& site = DestProfil->SiteSet;
    site.ProfilNum = DestProfil->ProfilNum;
    site.ProfilName = DestProfil->Name;
    table->FieldByName(QStringLiteral("PROFIL_CP"))->SetAsInteger(site.ProfilNum);
    table->FieldByName(QStringLiteral("PROFIL_NAME"))->SetAsString(site.ProfilName);
    // The number, name, eleven flags and diary path are written; CDRomPath and Version are left as
    // the scripts set them.
    for (const TSiteSetData::TFlag& flag : TSiteSetData::Flags())
      table->FieldByName(QLatin1String(flag.Column))->SetAsBoolean(site.*flag.Member);
    table->FieldByName(QStringLiteral("DIAR_PATH"))->SetAsString(site.DiarPath);
    ok = table->PostTable();
  } else {
    report(QStringLiteral("Tabulka SITESET nového profilu neobsahuje žádný záznam."));
  }
  table->Close();
  return ok;
}

// Uses the local engine, which holds the new profile's alias and database.
void TWrenManager::removeCreated() { created_.Remove(DBEngine()); }

// --- Pages, folder names and the lists of the window ------------------------------------

namespace WrenPages {

// Example: standard gives welcome, wren, finish; custom with the example gives welcome, source,
// wren, rights, redirect, finish, with wren going back to source because the example has no
// groups.
TNeighbours Neighbours(TWrenPage page, bool standard, int mode) {
  const bool groups = mode == smEmpty || isCopy(mode);
  switch (page) {
    case wpWelcome: return {wpNone, standard ? wpWren : wpSource};
    case wpSource: return {wpWelcome, mode == smExample ? wpWren : wpGroups};
    case wpGroups: return {wpSource, wpWren};
    case wpWren: return {standard ? wpWelcome : groups ? wpGroups : wpSource, standard ? wpFinish : wpRights};
    case wpRights: return {wpWren, wpRedirect};
    case wpRedirect: return {wpRights, wpFinish};
    // The finish page goes back along the same path that led to it.
    case wpFinish: return {standard ? wpWren : wpRedirect, wpNone};
    default: return {};
  }
}

}  // namespace WrenPages

QString WrenFolderForName(const QString& path, const QString& name) {
  // With no separator, cut is -1 and left(0) is empty, so the result is the name alone; Windows
  // and Unix separators both count.
  const qsizetype cut = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  const QString clean = PellSysUtils::RemoveBadChars(name, QStringLiteral("\\/:*?\"<>|"));
  // Example: "Nová firma / pobočka" loses "/" and keeps its blanks before the letters are
  // converted.
  return path.left(cut + 1) + PellSysUtils::CzechConvert(clean);
}

QList<TWrenInfoRow> WrenRightsRows(const TSiteSetData& site) {
  const auto yesNo = [](bool value) { return value ? WrenTexts::rYes : WrenTexts::rNo; };
  QList<TWrenInfoRow> rows{
      {WrenTexts::rProfilAccessFirm, yesNo(site.AccessFirm)},     {WrenTexts::rProfilAccessPerson, yesNo(site.AccessPerson)},
      {WrenTexts::rProfilAccessCommon, yesNo(site.AccessCommon)}, {WrenTexts::rProfilAccessTree, yesNo(site.AccessTree)},
      {WrenTexts::rProfilAccessDiar, yesNo(site.AccessDiar)},     {WrenTexts::rProfilAccessNote, yesNo(site.AccessNote)},
  };
  // A whole-profile read-only flag hides the four single flags: 7 rows then, 10 rows otherwise.
  if (site.ReadOnlyProfil) {
    rows.append({WrenTexts::rProfilReadOnlyProfil, WrenTexts::rYes});
  } else {
    rows.append({WrenTexts::rProfilReadOnlyFirm, yesNo(site.ReadOnlyFirm)});
    rows.append({WrenTexts::rProfilReadOnlyPerson, yesNo(site.ReadOnlyPerson)});
    rows.append({WrenTexts::rProfilReadOnlyCommon, yesNo(site.ReadOnlyCommon)});
    rows.append({WrenTexts::rProfilReadOnlyTree, yesNo(site.ReadOnlyTree)});
  }
  return rows;
}

QList<TWrenInfoRow> TWrenManager::SourceInfoRows() const {
  const TSiteSetData& site = SourceProfil->SiteSet;
  QList<TWrenInfoRow> rows{
      {WrenTexts::rProfilName, SourceProfil->Name},
      {WrenTexts::rProfilCP, QString::number(SourceProfil->ProfilNum)},
      {WrenTexts::rProfilPath, SourceProfil->ProfilPath},
      {WrenTexts::rProfilVersion, QString::number(SourceProfil->Version)},
  };
  // The diary line appears only when a redirection is set, between the source facts and the
  // rights.
  if (!site.DiarPath.isEmpty()) rows.append({WrenTexts::rProfilRedirDiar, site.DiarPath});
  return rows + WrenRightsRows(site);
}

QStringList TWrenManager::SummaryLines() const {
  // The blank strings become blank lines that separate the blocks of the summary.
  QStringList lines{QStringLiteral("Nový profil:"),
                    QStringLiteral("  Jméno profilu: %1").arg(DestProfil->Name),
                    QStringLiteral("  Číslo profilu: %1").arg(DestProfil->ProfilNum),
                    QStringLiteral("  Adresář profilu: %1").arg(DestProfil->AliasPath),
                    QString()};
  // Only a copy names a source profile; the data block appears only when some group is checked.
  if (isCopy(SourceMode)) lines << QStringLiteral("Vzorový profil: %1").arg(SourceProfil->Name) << QString();
  if (CountChecked() > 0) {
    lines << QStringLiteral("Převzít data:");
    for (int i = 0; i < Groups.Count(); ++i)
      if (Groups.GetItem(i)->Checked) lines << QStringLiteral("  ") + Groups.GetItem(i)->Name;
    lines << QString();
  }
  lines << QStringLiteral("Přístupová práva:");
  for (const TWrenInfoRow& row : WrenRightsRows(DestProfil->SiteSet)) lines << QStringLiteral("  %1: %2").arg(row.first, row.second);
  if (!DestProfil->SiteSet.DiarPath.isEmpty())
    lines << QStringLiteral("%1: %2").arg(WrenTexts::rProfilRedirDiar, DestProfil->SiteSet.DiarPath);
  return lines;
}
