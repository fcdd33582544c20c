/*
 * Implements the synchronisation profile: which tables it syncs, the database-wide switches read
 * from SYNSET, the per-partner switches parsed from a SYNSITES row, and queries on the SYNEVENT
 * history. GetTableList builds table lists in a fixed order, and ExportTables and ImportTables
 * keep them as comma text that IsExportTable and IsImportTable test without regard to case.
 * ReadSiteFields reads one site row; LoadSite uses it to fill this profile, and LoadSynSites to
 * fill one new profile per row. The history loaders compose one statement through the given SQL
 * builder and fill a TSynEventList newest first, while PurgeOldRows uses the profile's own builder
 * with a local query.
 */
#include "SynBaseProfiles.h"

#include "ExtendedTables.h"
#include "PellDBClasses.h"
#include "PellDateTime.h"
#include "PellSQL.h"

namespace {

// The tables every profile synchronises, in the order they are exported and imported.
const QStringList MainTables = {
    QStringLiteral("ADDITION"), QStringLiteral("ADDSET"),   QStringLiteral("CONNECT"), QStringLiteral("DOCUMENT"),
    QStringLiteral("FIRM"),     QStringLiteral("LINK"),     QStringLiteral("PERSON"),  QStringLiteral("TIMELINE"),
    QStringLiteral("TIMEMEMO"), QStringLiteral("TREE"),     QStringLiteral("TREELINK"), QStringLiteral("USERSET"),
    QStringLiteral("CATEGORY"), QStringLiteral("EMAIL"),    QStringLiteral("NOTE")};
const QStringList UserTableTables = {QStringLiteral("TABSET"), QStringLiteral("TABDEF"), QStringLiteral("TABROW"),
                                     QStringLiteral("TABDATA")};
// Tables that older profiles may lack.
const QStringList OptionalTables = {QStringLiteral("TABFILES"), QStringLiteral("DOCFILES"), QStringLiteral("ADDMEMO"),
                                    QStringLiteral("LINKUSER")};

// The value of Name in "name=value" lines (names without regard to case); empty when missing.
QString MemoValue(const QStringList& lines, const QString& name) {
  // The first matching line wins, and the value is everything after the first '=', so "Tables=A=B"
  // gives "A=B". Lines without '=' are skipped, and the name is not trimmed, so " Tables=x" does
  // not match.
  for (const QString& line : lines) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq >= 0 && line.left(eq).compare(name, Qt::CaseInsensitive) == 0) return line.mid(eq + 1);
  }
  return {};
}

QStringList MemoLines(const QString& text) {
  QString t = text;
  // CRLF is replaced before lone CR; the other order would turn every CRLF into two breaks and an
  // empty line.
  t.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QStringList lines = t.split(QLatin1Char('\n'));
  // Only one trailing empty element is dropped: "a\n" gives [a], "a\n\n" gives [a, ""], and an
  // empty text gives an empty list.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

bool InCommaList(const QString& list, const QString& name) {
  for (const QString& item : PellSysUtils::FromCommaText(list)) {
    if (item.compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

}  // namespace

// --- Tables and events ---------------------------------------------------------------

TSynTable* TSynTableList::AddTable(const QString& name) {
  // The returned pointer stays valid while the list holds the item, because growing the vector
  // moves only the owning pointers; Clear destroys it.
  items_.push_back(std::make_unique<TSynTable>());
  items_.back()->SetName(name);
  return items_.back().get();
}

void TSynEvent::Assign(const TSynEvent& source) {
  CP = source.CP;
  Incoming = source.Incoming;
  Date1 = source.Date1;
  Date2 = source.Date2;
  DataTyp = source.DataTyp;
  Statistics = source.Statistics;
}

void TSynEvent::ReadFromDataSet(TDataSet* dataSet) {
  CP = dataSet->FieldByName(QStringLiteral("CP"))->AsInteger();
  Incoming = dataSet->FieldByName(QStringLiteral("INCOMING"))->AsBoolean();
  Date1 = dataSet->FieldByName(QStringLiteral("DATE_1"))->AsDateTime();
  Date2 = dataSet->FieldByName(QStringLiteral("DATE_2"))->AsDateTime();
  DataTyp = dataSet->FieldByName(QStringLiteral("DATA_TYP"))->AsInteger();
  // The memo column STATISIC is split into lines whatever the line-end style, so CRLF, CR and LF
  // texts read alike.
  Statistics = MemoLines(dataSet->FieldByName(QStringLiteral("STATISIC"))->AsString());
}

TSynEvent* TSynEventList::Add() {
  items_.push_back(std::make_unique<TSynEvent>());
  return items_.back().get();
}

void TSynEventList::Assign(const TSynEventList& source) {
  // Without this guard, Clear would empty the source before anything was copied from it.
  if (&source == this) return;
  Clear();
  for (int i = 0; i < source.Count(); ++i) Add()->Assign(*source.GetItem(i));
}

// --- Profile -------------------------------------------------------------------------

TSynBaseProfil::TSynBaseProfil() : sql_(std::make_unique<TPellSQLObject>()) {
  // Computed while there is no engine, so the optional tables are all in.
  ExportTables = GetTableListText(false, false);
  ImportTables = ExportTables;
}

TSynBaseProfil::~TSynBaseProfil() = default;

void TSynBaseProfil::Clear() {
  TPellBaseDBProfil::Clear();
  // The switches end false here, although their member initialisers are true.
  DbExport = DbImport = DbExpDeleted = DbImpDeleted = false;
  SiteExpDeleted = SiteImpDeleted = SiteExport = SiteImport = false;
  ExportTables.clear();
  ImportTables.clear();
  SysDeleted = false;
  ProfilTyp = -1;
  Alias.clear();
}

void TSynBaseProfil::Assign(const TPellBaseProfil& source) {
  TPellBaseDBProfil::Assign(source);
  // Copying the base part comes first, and the synchronisation fields follow only when Source
  // really is a TSynBaseProfil other than this one.
  const auto* s = dynamic_cast<const TSynBaseProfil*>(&source);
  if (!s || s == this) return;
  ProfilTyp = s->ProfilTyp;
  DbExport = s->DbExport;
  DbImport = s->DbImport;
  DbExpDeleted = s->DbExpDeleted;
  DbImpDeleted = s->DbImpDeleted;
  SiteExpDeleted = s->SiteExpDeleted;
  SiteImpDeleted = s->SiteImpDeleted;
  SiteExport = s->SiteExport;
  SiteImport = s->SiteImport;
  SysDeleted = s->SysDeleted;
  ExportTables = s->ExportTables;
  ImportTables = s->ImportTables;
  Email = s->Email;
  DomName = s->DomName;
}

bool TSynBaseProfil::Validate() {
  if (!TPellBaseDBProfil::Validate()) return false;
  // Any nonzero DataCollection refuses, and this check comes before SYNSET is touched.
  if (DataCollection != 0) {
    DoUserError(QStringLiteral("Profil %1 slouží ke sběru dat a nelze jej synchronizovat.").arg(Name));
    return false;
  }
  if (!LoadSynSet()) {
    DoUserError(QStringLiteral("V profilu %1 se nepodařilo načíst parametry pro synchronizaci.").arg(Name));
    return false;
  }
  return true;
}

bool TSynBaseProfil::IsSameProfil(const TSynBaseProfil* other) const {
  return other && other->ProfilNum == ProfilNum && other->ProfilPath.compare(ProfilPath, Qt::CaseInsensitive) == 0;
}

bool TSynBaseProfil::LoadSynSet() {
  // The short-circuit keeps OpenDBEngine from being called when there is no engine.
  if (!DBEngine() || !OpenDBEngine()) return false;
  TPellTable* table = DBEngine()->AddTable(QString(), SynBaseConstants::TableSynSet);
  if (!table->OpenTable()) return false;
  // Only the first SYNSET row is read.
  table->First();
  DbExport = table->FieldByName(QStringLiteral("EXPORT"))->AsBoolean();
  DbImport = table->FieldByName(QStringLiteral("IMPORT"))->AsBoolean();
  DbExpDeleted = table->FieldByName(QStringLiteral("EXPDELETED"))->AsBoolean();
  DbImpDeleted = table->FieldByName(QStringLiteral("IMPDELETED"))->AsBoolean();
  table->Close();
  return true;
}

void TSynBaseProfil::GetTableList(QStringList& list, bool withDeleted, bool withExtended) const {
  // The caller's list is replaced, not appended to.
  list = MainTables;
  if (withDeleted) list << SynBaseConstants::TableDeleted;
  list << UserTableTables;
  for (const QString& name : OptionalTables) {
    if (!DBEngine() || DBEngine()->ExistsTable(name)) list << name;
  }
  if (withExtended) {
    const TExtendedTableList& extended = ExtendedObject().Tables;
    for (int i = 0; i < extended.Count(); ++i) {
      const TExtendedTable* table = extended.GetItems(i);
      if (table->Synchro) list << table->TableName;
    }
  }
}

// Joined with CommaText, the form ExportTables and ImportTables hold and InCommaList reads back.
QString TSynBaseProfil::GetTableListText(bool withDeleted, bool withExtended) const {
  QStringList list;
  GetTableList(list, withDeleted, withExtended);
  return PellSysUtils::CommaText(list);
}

void TSynBaseProfil::GetExportTables(QStringList& list, bool withExtended) {
  // Reloads the extended list from this profile's engine, so GetTableList sees the engine's
  // current synchronised extended tables.
  ExtendedObject().ClearTables();
  ExtendedObject().LoadTables(DBEngine());
  GetTableList(list, false, withExtended);
}

bool TSynBaseProfil::IsExportTable(const QString& name) const { return InCommaList(ExportTables, name); }

bool TSynBaseProfil::IsImportTable(const QString& name) const { return InCommaList(ImportTables, name); }

int TSynBaseProfil::PurgeOldRows(const QString& table, const QString& dateField, int days) {
  if (days <= 0 || !DBEngine()) return -1;
  // A query of its own, not one of the engine's named objects another caller may hold open.
  TPellQuery query;
  DBEngine()->InitQuery(&query, QString());
  {
    const TPellBaseSQLObject::TScriptScope into(*sql_, query.SQL);
    sql_->ClearScript();
    sql_->LongTimeOut();
    sql_->Delete(table);
    // The cut-off is now minus Days, and the comparison is strict, so a row exactly at the cut-off
    // stays.
    sql_->Where(QStringLiteral("%1 < %2").arg(sql_->FieldText(dateField),
                                              sql_->DateTimeLiteral(false, PellDateTime::now() - days)));
  }
  if (!query.ExecSQL()) return -1;
  return query.RowsAffected();
}

int TSynBaseProfil::PurgeSynEvents() {
  // SynEventMaxDay starts at 0 and Assign does not copy it, so unless a caller sets it this
  // returns -1 and deletes nothing.
  return PurgeOldRows(SynBaseConstants::TableSynEvent, QStringLiteral("CRDATE"), SynEventMaxDay);
}

bool TSynBaseProfil::FindSiteRow(TDataSet* dataSet, int siteNum) {
  dataSet->First();
  while (!dataSet->Eof()) {
    // A linear scan; if CP repeats, the first matching row wins.
    if (dataSet->FieldByName(QStringLiteral("CP"))->AsInteger() == siteNum) return true;
    dataSet->Next();
  }
  return false;
}

bool TSynBaseProfil::LoadSite(int siteNum) {
  if (!DBEngine()) return false;
  DBEngine()->SetProfilPath(ProfilPath);
  TPellTable* table = DBEngine()->AddTable(QString(), SynBaseConstants::TableSynSites);
  if (!table->OpenTable()) return false;
  const bool found = FindSiteRow(table, siteNum);
  if (found) ReadSiteFields(table);
  table->Close();
  return found;
}

void TSynBaseProfil::ReadSiteFields(TDataSet* dataSet) {
  // Reads only the current row of any data set with the SYNSITES columns, so LoadSite's table and
  // LoadSynSites' query share it; the cursor is not moved.
  ProfilTyp = dataSet->FieldByName(QStringLiteral("PROFILTYP"))->AsInteger();
  SiteExport = dataSet->FieldByName(QStringLiteral("EXPORT"))->AsBoolean();
  SiteImport = dataSet->FieldByName(QStringLiteral("IMPORT"))->AsBoolean();
  SiteExpDeleted = dataSet->FieldByName(QStringLiteral("EXPDELETED"))->AsBoolean();
  SiteImpDeleted = dataSet->FieldByName(QStringLiteral("IMPDELETED"))->AsBoolean();
  Email = dataSet->FieldByName(QStringLiteral("EMAIL"))->AsString();

  const QStringList exportSet = MemoLines(dataSet->FieldByName(QStringLiteral("SET_EXPORT"))->AsString());
  // A missing Tables line leaves ExportTables empty, replacing whatever list it held before.
  ExportTables = MemoValue(exportSet, QStringLiteral("Tables"));
  // Only a value that reads as the integer 1; any other text, or no integer, is false.
  bool isInteger = false;
  const int sysDeleted = MemoValue(exportSet, QStringLiteral("SysDeleted")).trimmed().toInt(&isInteger);
  // Example: " 1 " and "01" both parse as 1 and give true, while "2" or "yes" give false.
  SysDeleted = isInteger && sysDeleted == 1;
  DomName = MemoValue(exportSet, QStringLiteral("DomName"));

  const QStringList importSet = MemoLines(dataSet->FieldByName(QStringLiteral("SET_IMPORT"))->AsString());
  // From SET_IMPORT only the Tables line is read; DomName and SysDeleted come from SET_EXPORT
  // alone.
  ImportTables = MemoValue(importSet, QStringLiteral("Tables"));
}

// --- Lists -----------------------------------------------------------------------------

QString TSynBaseProfilList::NotFoundText() { return QStringLiteral("Profil %1 nenalezen v seznamu profilů."); }

TSynBaseProfil* TSynBaseProfilList::FindSameNumber(const TSynBaseProfil* profil) const {
  if (!profil) return nullptr;
  for (int i = 0; i < Count(); ++i) {
    TSynBaseProfil* item = GetItem(i);
    // Profil itself is skipped by pointer, so only a second object with the same number is
    // returned.
    if (item != profil && item->ProfilNum == profil->ProfilNum) return item;
  }
  return nullptr;
}

void LoadSynSites(TSynBaseProfilList* list, TSynBaseProfil* profil) {
  if (!list) return;
  // The list is cleared even when Profil is null, so a failed load leaves it empty rather than
  // stale.
  list->Clear();
  if (!profil || !profil->DBEngine()) return;
  TPellBaseDBEngine* engine = profil->DBEngine();
  TPellSQLObject* sql = profil->SQL();
  engine->SetProfilPath(profil->ProfilPath);
  // The named query may hold an earlier statement, so it is closed and its SQL cleared before the
  // new SELECT is built.
  TPellQuery* query = engine->AddQuery(SynBaseConstants::TableSynSites);
  query->Close();
  query->SQL.clear();
  sql->SelectFromTable(query->SQL, SynBaseConstants::TableSynSites);
  query->SQL << QStringLiteral("ORDER BY %1").arg(sql->FieldNamesToScript(QStringLiteral("NAME,CP,PROFILTYP")));
  if (!query->OpenQuery()) return;
  for (query->First(); !query->Eof(); query->Next()) {
    // The cast relies on the list creating TSynBaseProfil items, which DoCreateProfil does.
    auto* site = static_cast<TSynBaseProfil*>(list->Add(list->CreateProfil()));
    // A site stands for another database, so its Db* switches are forced false instead of keeping
    // the true defaults.
    site->DbExport = site->DbImport = site->DbExpDeleted = site->DbImpDeleted = false;
    site->SetProfil(query->FieldByName(QStringLiteral("CP"))->AsInteger(),
                    query->FieldByName(QStringLiteral("NAME"))->AsString(),
                    query->FieldByName(QStringLiteral("PROFILPATH"))->AsString());
    site->IniAlias();
    site->ReadSiteFields(query);
  }
  query->Close();
}

// --- History ---------------------------------------------------------------------------

void LoadSynEvents(TSynEventList& list, TPellBaseDBEngine* engine, TPellSQLObject* sql, int siteNum, bool incoming,
                   int topCount, bool upToNow, const std::set<int>& types) {
  list.Clear();
  if (!engine || !sql) return;
  TPellQuery* query = engine->AddQuery(SynBaseConstants::TableSynEvent);
  query->Close();
  query->SQL.clear();
  if (topCount > 0) {
    // TOP is written here rather than through SelectFromTable; with TopCount 10 the statement
    // starts "SELECT TOP 10 * FROM" followed by the table text.
    query->SQL << QStringLiteral("SELECT TOP %1 * FROM %2").arg(topCount).arg(sql->TableText(SynBaseConstants::TableSynEvent));
  } else {
    sql->SelectFromTable(query->SQL, SynBaseConstants::TableSynEvent);
  }
  // Example: site 7 outgoing gives CP = 7 AND INCOMING = the builder's text for false, with field
  // names as FieldText writes them.
  QString condition = QStringLiteral("%1 = %2 AND %3 = %4")
                          .arg(sql->FieldText(QStringLiteral("CP")))
                          .arg(siteNum)
                          .arg(sql->FieldText(QStringLiteral("INCOMING")), sql->BooleanText(incoming));
  if (upToNow) {
    // With milliseconds: an event of the running second is not in the future.
    condition += QStringLiteral(" AND ") + QStringLiteral("%1 <= %2").arg(sql->FieldText(QStringLiteral("DATE_2")),
                                                                         sql->DateTimeLiteral(true, PellDateTime::now()));
  }
  if (!types.empty()) {
    QStringList members;
    // Walks the known range 0 to 5 rather than the set, so members come out ascending and values
    // outside it are left out; {5, 0, 2} gives "0,2,5".
    for (int type = setPackageCreated; type <= setSentByFtp; ++type) {
      if (types.count(type)) members << QString::number(type);
    }
    condition += QStringLiteral(" AND ") +
                 QStringLiteral("%1 in (%2)").arg(sql->FieldText(QStringLiteral("DATA_TYP")), members.join(QLatin1Char(',')));
  }
  sql->Where(query->SQL, condition);
  // Newest DATE_2 first, so with TopCount the newest rows are the ones kept.
  query->SQL << QStringLiteral("ORDER BY %1 %2").arg(sql->FieldText(QStringLiteral("DATE_2")), sql->DescendingText());
  if (!query->OpenQuery()) return;
  // Each row becomes a new event appended in query order, after the Clear at the start.
  for (query->First(); !query->Eof(); query->Next()) list.Add()->ReadFromDataSet(query);
  query->Close();
}

void LoadOutgoingEvents(TSynEventList& list, TPellBaseDBEngine* engine, TPellSQLObject* sql, int siteNum,
                        int topCount, bool sentOnly) {
  // The outgoing kinds, without setReceived and setReceivedByMail; SentOnly also turns on the
  // up-to-now limit.
  const std::set<int> sent = {setPackageCreated, setDirect, setSentByMail, setSentByFtp};
  LoadSynEvents(list, engine, sql, siteNum, false, topCount, sentOnly, sentOnly ? sent : std::set<int>());
}

void LoadIncomingEvents(TSynEventList& list, TPellBaseDBEngine* engine, TPellSQLObject* sql, int siteNum,
                        int topCount) {
  // Incoming events are filtered by neither type nor date.
  LoadSynEvents(list, engine, sql, siteNum, true, topCount, false, {});
}
