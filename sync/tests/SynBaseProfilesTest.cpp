/*
 * Tests the synchronisation profile TSynBaseProfil and its lists against a real engine opened on a
 * profile folder. The SynProfilTest fixture builds the SITESET, SYNSET, SYNSITES and SYNEVENT
 * tables from the product's schema files, fills one own-site row and one SYNSET row, and binds
 * profil_ to the engine; its helpers add partner sites and history events with bound parameters.
 * Database errors and user errors are collected in lists that the assertions print. Tests cover
 * defaults and copying, table lists with optional and extended tables, validation, loading partner
 * sites with their memo keys, history queries and purging by age.
 */
#include <QFile>
#include <QTextStream>

#include "ExtendedTables.h"
#include "PellDBClasses.h"
#include "PellTessaryConstants.h"
#include "SynBaseProfiles.h"
#include "SyncTestSupport.h"

namespace {

// The default table order. Indexes matter below: the first 19 entries, up to TABDATA, are always
// listed, and DELETED is expected at index 15, just before TABSET, when deletions are requested.
const QStringList FullOrder = {"ADDITION", "ADDSET",   "CONNECT", "DOCUMENT", "FIRM",   "LINK",
                               "PERSON",   "TIMELINE", "TIMEMEMO", "TREE",    "TREELINK", "USERSET",
                               "CATEGORY", "EMAIL",    "NOTE",     "TABSET",  "TABDEF", "TABROW",
                               "TABDATA",  "TABFILES", "DOCFILES", "ADDMEMO", "LINKUSER"};

// The CREATE statements of the product's schema for one table.
QString SchemaOf(const QString& table, const QString& folder = QStringLiteral("tables")) {
  // The schema lives three levels above the test data folder, under schema/<folder>/<table>.sql;
  // folder defaults to tables, and the system tables use system.
  QFile f(QDir::cleanPath(QStringLiteral(PELL_TEST_DATA_DIR "/../../../schema/%1/%2.sql").arg(folder, table)));
  if (!f.open(QIODevice::ReadOnly)) {
    // A missing file is a non-fatal failure and yields an empty statement, so the test goes on.
    ADD_FAILURE() << "no schema of " << table.toStdString();
    return {};
  }
  return QString::fromUtf8(f.readAll());
}

class SynProfilTest : public SyncTestBase {
 protected:
  void SetUp() override {
    SyncTestBase::SetUp();
    path_ = "DIRECT://" + Dir("profiles/Firma");
    engine_.SetProfilPath(path_);
    ASSERT_TRUE(engine_.Open());
    // Both query and table errors land in dbErrors_, which assertion messages print.
    engine_.OnErrorQuery = [this](int, const QString&, const QString& message, const QString&, const QString&,
                                  const QString&) { dbErrors_ << message; };
    engine_.OnErrorTable = [this](int, const QString&, const QString& message, const QString&, const QString&,
                                  const QString&) { dbErrors_ << message; };
    // Only these four tables exist at start; product tables such as FIRM are never created here.
    for (const QString table : {"SITESET", "SYNSET", "SYNSITES", "SYNEVENT"}) Exec(SchemaOf(table));
    Exec("INSERT INTO SITESET (PROFIL_CP, PROFIL_NAME, DATA_COLLECTION, VERSION) VALUES (1, 'Praha', 0, 5100)");
    // SYNSET has the export flags true and the import flags false; SynSetAndValidate expects the
    // Db flags to mirror them.
    Exec("INSERT INTO SYNSET (EXPORT, IMPORT, EXPDELETED, IMPDELETED) VALUES (TRUE, FALSE, TRUE, FALSE)");
    profil_.SetDBEngine(engine_);
    profil_.SetProfil(1, "Praha", path_);
    profil_.OnUserError = [this](const QString& text) { userErrors_ << text; };
  }
  void TearDown() override { profil_.DetachDBEngine(); }

  // An empty alias runs the statement on the profile's own database; "!System" targets the system
  // database added in the extended-table test.
  void Exec(const QString& sql, const QString& alias = QString()) {
    TPellQuery query;
    engine_.InitQuery(&query, alias);
    query.SQL = QStringList{sql};
    ASSERT_TRUE(query.ExecSQL()) << sql.toStdString() << dbErrors_.join("|").toStdString();
  }

  // Adds a partner of type 2. SetExport and SetImport are memo texts of Key=value lines separated
  // by CRLF, from which LoadSynSites reads Tables, DomName and SysDeleted.
  void AddSite(int cp, const QString& name, bool exp, bool imp, bool expDel, bool impDel, const QString& setExport,
               const QString& setImport) {
    TPellQuery query;
    engine_.InitQuery(&query, QString());
    query.SQL = QStringList{
        "INSERT INTO SYNSITES (CP, NAME, PROFILTYP, PROFILPATH, EXPORT, IMPORT, EXPDELETED, IMPDELETED, EMAIL, "
        "SET_EXPORT, SET_IMPORT) VALUES (:CP, :NAME, 2, :PATH, :E, :I, :ED, :ID, :EMAIL, :SE, :SI)"};
    query.ParamByName("CP")->SetAsInteger(cp);
    query.ParamByName("NAME")->SetAsString(name);
    query.ParamByName("PATH")->SetAsString("DIRECT:///data/" + name);
    query.ParamByName("E")->SetAsBoolean(exp);
    query.ParamByName("I")->SetAsBoolean(imp);
    query.ParamByName("ED")->SetAsBoolean(expDel);
    query.ParamByName("ID")->SetAsBoolean(impDel);
    query.ParamByName("EMAIL")->SetAsString(name.toLower() + "@example.cz");
    query.ParamByName("SE")->SetAsString(setExport);
    query.ParamByName("SI")->SetAsString(setImport);
    ASSERT_TRUE(query.ExecSQL()) << dbErrors_.join("|").toStdString();
  }

  // DATE_1 is one day before DATE_2 since TDateTime counts in days; for date2 of now-10 it is
  // now-11, as HistoryNewestFirstWithFilters checks. The statistics text goes into the column
  // STATISIC as the schema names it.
  void AddEvent(int cp, bool incoming, TDateTime date2, int type, TDateTime created, const QString& statistics = {}) {
    TPellQuery query;
    engine_.InitQuery(&query, QString());
    query.SQL = QStringList{
        "INSERT INTO SYNEVENT (CP, INCOMING, DATE_1, DATE_2, DATA_TYP, CRDATE, STATISIC) "
        "VALUES (:CP, :INC, :D1, :D2, :T, :CR, :S)"};
    query.ParamByName("CP")->SetAsInteger(cp);
    query.ParamByName("INC")->SetAsBoolean(incoming);
    query.ParamByName("D1")->SetAsDateTime(date2 - 1);
    query.ParamByName("D2")->SetAsDateTime(date2);
    query.ParamByName("T")->SetAsInteger(type);
    query.ParamByName("CR")->SetAsDateTime(created);
    query.ParamByName("S")->SetAsString(statistics);
    ASSERT_TRUE(query.ExecSQL()) << dbErrors_.join("|").toStdString();
  }

  int Count(const QString& table) {
    TPellQuery query;
    engine_.InitQuery(&query, QString());
    query.SQL = QStringList{"SELECT COUNT(*) AS N FROM " + table};
    // Returns -1 when the query cannot be opened, so a missing table is not read as empty.
    if (!query.OpenQuery()) return -1;
    return query.FieldByName("N")->AsInteger();
  }

  TDBEngine engine_;
  QString path_;
  TSynBaseProfil profil_;
  QStringList userErrors_;
  QStringList dbErrors_;
};

// Checks defaults, Clear, Assign and IsSameProfil on a profile with no engine.
TEST(SynBaseProfilBasics, DefaultsClearAssignAndSameness) {
  TSynBaseProfil profil;
  EXPECT_EQ(profil.ProfilTyp, -1);
  EXPECT_TRUE(profil.DbExport && profil.DbImport && profil.DbExpDeleted && profil.DbImpDeleted);
  EXPECT_TRUE(profil.SiteExport && profil.SiteImport && profil.SiteExpDeleted && profil.SiteImpDeleted);
  EXPECT_FALSE(profil.SysDeleted);
  EXPECT_EQ(profil.ExportTables, FullOrder.join(','));
  EXPECT_EQ(profil.ImportTables, profil.ExportTables);
  // Table names are matched case-insensitively, and DELETED is not one of the export tables.
  EXPECT_TRUE(profil.IsExportTable("firm"));
  EXPECT_FALSE(profil.IsExportTable("DELETED"));

  QStringList list;
  profil.GetTableList(list, true, false);
  QStringList withDeleted = FullOrder;
  // Asking for deletions puts DELETED at index 15, right before TABSET.
  withDeleted.insert(15, "DELETED");
  EXPECT_EQ(list, withDeleted);

  profil.SetProfil(7, "Brno", "DIRECT:///data/Brno");
  profil.Alias = "Brno";
  profil.Email = "brno@example.cz";
  profil.DomName = "brno";
  profil.SynEventMaxDay = 180;
  profil.SysDeleted = true;
  profil.ImportTables = "FIRM";
  TSynBaseProfil copy;
  copy.Assign(profil);
  EXPECT_EQ(copy.ProfilNum, 7);
  EXPECT_EQ(copy.Email, "brno@example.cz");
  EXPECT_EQ(copy.DomName, "brno");
  EXPECT_TRUE(copy.SysDeleted);
  EXPECT_EQ(copy.ImportTables, "FIRM");
  EXPECT_EQ(copy.SynEventMaxDay, 0) << "the age limit is the program's, not the profile's";
  EXPECT_TRUE(copy.IsSameProfil(&profil));
  // A path differing only in letter case still counts as the same profile; a different ProfilNum
  // does not.
  copy.ProfilPath = "direct:///DATA/brno";
  EXPECT_TRUE(copy.IsSameProfil(&profil));
  copy.ProfilNum = 8;
  EXPECT_FALSE(copy.IsSameProfil(&profil));

  // Clear turns every flag off and empties both table lists, unlike the defaults where all are on.
  profil.Clear();
  EXPECT_FALSE(profil.DbExport || profil.DbImport || profil.DbExpDeleted || profil.DbImpDeleted);
  EXPECT_FALSE(profil.SiteExport || profil.SiteImport || profil.SiteExpDeleted || profil.SiteImpDeleted);
  EXPECT_TRUE(profil.ExportTables.isEmpty() && profil.ImportTables.isEmpty());
  EXPECT_FALSE(profil.SysDeleted);
  EXPECT_EQ(profil.ProfilTyp, -1);
  EXPECT_TRUE(profil.Alias.isEmpty());
}

// AddTable stores the name upper-cased with the index iSYNDATE and CheckExists off.
// TSynEventList::Assign replaces the target's prior item and copies each event, so the copy holds
// one item that is a different object with the same data.
TEST(SynBaseProfilBasics, TableAndEventLists) {
  TSynTableList tables;
  TSynTable* t = tables.AddTable("firm");
  EXPECT_EQ(t->Name, "FIRM");
  EXPECT_EQ(t->IndexName, "iSYNDATE");
  EXPECT_FALSE(t->CheckExists);

  TSynEventList events;
  TSynEvent* e = events.Add();
  EXPECT_EQ(e->DataTyp, -1);
  e->CP = 2;
  e->DataTyp = 3;
  e->Statistics = {"Tabulka: FIRM, 3 záznamů"};
  TSynEventList copy;
  copy.Add();
  copy.Assign(events);
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_EQ(copy.GetItem(0)->DataTyp, 3);
  EXPECT_EQ(copy.GetItem(0)->Statistics, e->Statistics);
  EXPECT_NE(copy.GetItem(0), e);
}

// Only DOCFILES and LINKUSER of the four optional tables are created, so TABFILES and ADDMEMO are
// left out, while the first 19 are listed although none of them exists here.
TEST_F(SynProfilTest, OptionalTablesOnlyWhenTheyExist) {
  Exec(SchemaOf("DOCFILES"));
  Exec(SchemaOf("LINKUSER"));
  QStringList list;
  profil_.GetTableList(list, false, false);
  QStringList expected = FullOrder.mid(0, 19);
  expected << "DOCFILES" << "LINKUSER";
  EXPECT_EQ(list, expected);
}

TEST_F(SynProfilTest, ExtendedTablesFollowTheServersList) {
  // EXTTABLES lives in the system database reached through the !System alias.
  ASSERT_TRUE(engine_.AddAlias("!System", Dir("system"), true));
  Exec(SchemaOf("EXTTABLES", "system"), "!System");
  Exec("INSERT INTO EXTTABLES (ID, TABLENAME, SYNCHRO) VALUES (501, 'zakazky', TRUE)", "!System");
  Exec("INSERT INTO EXTTABLES (ID, TABLENAME, SYNCHRO) VALUES (502, 'MISTNI', FALSE)", "!System");
  Exec("INSERT INTO EXTTABLES (ID, TABLENAME, SYNCHRO) VALUES (503, 'SKLAD', TRUE)", "!System");

  QStringList list;
  profil_.GetExportTables(list, true);
  // Synchronised extended tables follow the standard 19 in ID order with names upper-cased; MISTNI
  // is left out because its SYNCHRO is false.
  QStringList expected = FullOrder.mid(0, 19);
  expected << "ZAKAZKY" << "SKLAD";
  EXPECT_EQ(list, expected) << dbErrors_.join("|").toStdString();
  // The plain table list holds no extended table but does include DELETED.
  profil_.GetTableList(list, true, false);
  EXPECT_FALSE(list.contains("SKLAD"));
  EXPECT_TRUE(list.contains("DELETED"));

  // The list is read again for every export.
  Exec("UPDATE EXTTABLES SET SYNCHRO = FALSE WHERE ID = 503", "!System");
  // After SKLAD is switched off, only ZAKAZKY follows the standard tables.
  profil_.GetExportTables(list, true);
  EXPECT_EQ(list.mid(19), QStringList{"ZAKAZKY"});
  // Clears the extended tables held by ExtendedObject(), so the list read here does not remain for
  // later tests.
  ExtendedObject().ClearTables();
}

// Validate loads SYNSET into the Db flags and refuses a profile whose SITESET marks it for data
// collection or whose SYNSET cannot be read, reporting each case through OnUserError.
TEST_F(SynProfilTest, SynSetAndValidate) {
  ASSERT_TRUE(profil_.Validate()) << userErrors_.join("|").toStdString();
  EXPECT_TRUE(profil_.DbExport);
  EXPECT_FALSE(profil_.DbImport);
  EXPECT_TRUE(profil_.DbExpDeleted);
  EXPECT_FALSE(profil_.DbImpDeleted);
  EXPECT_TRUE(userErrors_.isEmpty());

  Exec("UPDATE SITESET SET DATA_COLLECTION = 1");
  EXPECT_FALSE(profil_.Validate());
  EXPECT_EQ(userErrors_, QStringList{"Profil Praha slouží ke sběru dat a nelze jej synchronizovat."});

  // Errors are cleared so the next check sees only the message of the missing SYNSET.
  userErrors_.clear();
  Exec("UPDATE SITESET SET DATA_COLLECTION = 0");
  Exec("DROP TABLE SYNSET");
  EXPECT_FALSE(profil_.Validate());
  EXPECT_EQ(userErrors_, QStringList{"V profilu Praha se nepodařilo načíst parametry pro synchronizaci."});
}

TEST_F(SynProfilTest, SitesWithTheirMemoKeys) {
  // Cheb: SysDeleted=2 and no Tables key in SET_IMPORT. Brno: keys in another order, Tables in
  // both memos, and DomName. Aš: a lower-case key with a non-integer value and an empty import
  // memo. They are inserted in reverse of the expected order.
  AddSite(3, "Cheb", true, true, false, true, "SysDeleted=2\r\nTables=FIRM", "Other=1");
  AddSite(2, "Brno", true, false, true, false, "Tables=FIRM,PERSON\r\nSysDeleted=1\r\nDomName=brno.cz",
          "Tables=FIRM,NOTE");
  AddSite(4, "Aš", false, true, true, true, "sysdeleted=ano", "");

  TSynBaseProfilList sites;
  LoadSynSites(&sites, &profil_);
  ASSERT_EQ(sites.Count(), 3);
  EXPECT_EQ(sites.GetItem(0)->Name, "Aš") << "ordered by name in the Czech order";
  EXPECT_EQ(sites.GetItem(1)->Name, "Brno");
  EXPECT_EQ(sites.GetItem(2)->Name, "Cheb");

  const TSynBaseProfil* brno = sites.GetItem(1);
  EXPECT_EQ(brno->ProfilNum, 2);
  EXPECT_EQ(brno->ProfilPath, "DIRECT:///data/Brno");
  EXPECT_EQ(brno->ProfilTyp, 2);
  // A partner row carries no Db flags; the Site flags come from the EXPORT, IMPORT, EXPDELETED and
  // IMPDELETED columns.
  EXPECT_FALSE(brno->DbExport || brno->DbImport || brno->DbExpDeleted || brno->DbImpDeleted);
  EXPECT_TRUE(brno->SiteExport);
  EXPECT_FALSE(brno->SiteImport);
  EXPECT_TRUE(brno->SiteExpDeleted);
  EXPECT_FALSE(brno->SiteImpDeleted);
  EXPECT_EQ(brno->Email, "brno@example.cz");
  // ExportTables comes from Tables in SET_EXPORT and ImportTables from Tables in SET_IMPORT.
  EXPECT_EQ(brno->ExportTables, "FIRM,PERSON");
  EXPECT_EQ(brno->ImportTables, "FIRM,NOTE");
  EXPECT_EQ(brno->DomName, "brno.cz");
  EXPECT_TRUE(brno->SysDeleted);
  // IsImportTable tests against ImportTables, ignoring case.
  EXPECT_TRUE(brno->IsImportTable("note"));
  EXPECT_FALSE(brno->IsImportTable("PERSON"));

  const TSynBaseProfil* cheb = sites.GetItem(2);
  EXPECT_FALSE(cheb->SysDeleted) << "2 is not 1";
  EXPECT_EQ(cheb->ImportTables, "") << "a missing key reads empty, not the default list";
  EXPECT_FALSE(sites.GetItem(0)->SysDeleted) << "a text that is no integer counts as 0";
  EXPECT_EQ(sites.GetItem(0)->ExportTables, "");

  // The partner's row loaded into the profile of the own database.
  ASSERT_TRUE(profil_.LoadSiteOf(brno));
  EXPECT_EQ(profil_.ProfilNum, 1);
  EXPECT_EQ(profil_.ImportTables, "FIRM,NOTE");
  EXPECT_FALSE(profil_.SiteImport);
  profil_.ImportTables = "kept";
  // No SYNSITES row has CP 99, so LoadSite fails.
  EXPECT_FALSE(profil_.LoadSite(99));
  EXPECT_EQ(profil_.ImportTables, "kept") << "a missing row changes nothing";

  TSynBaseProfilList list;
  // Two entries share ProfilNum 2; FindSameNumber returns the other one, and nullptr for profil_,
  // whose number 1 is not in the list.
  list.Add(std::make_unique<TSynBaseProfil>())->SetProfil(2, "Brno A", "");
  list.Add(std::make_unique<TSynBaseProfil>())->SetProfil(2, "Brno B", "");
  EXPECT_EQ(list.FindSameNumber(list.GetItem(0)), list.GetItem(1));
  EXPECT_EQ(list.FindSameNumber(&profil_), nullptr);

  TSynBaseProfil detached;
  // The list held two entries before; LoadSynSites empties it even when there is no engine to read
  // from.
  LoadSynSites(&list, &detached);
  EXPECT_EQ(list.Count(), 0) << "a profile without engine has no sites";
}

TEST_F(SynProfilTest, HistoryNewestFirstWithFilters) {
  // Outgoing events of CP 2 with DATE_2 from now-10 to now+2, two incoming events, and one event
  // of CP 3.
  const TDateTime now = PellDateTime::now();
  AddEvent(2, false, now - 10, setPackageCreated, now, "Tabulka: FIRM, 3 záznamů\r\nTabulka: PERSON, 1 záznamů");
  AddEvent(2, false, now - 5, setReceived, now);
  AddEvent(2, false, now - 3, setSentByFtp, now);
  AddEvent(2, false, now + 2, setSentByMail, now);  // from the future
  AddEvent(2, false, now - 1, setReceivedByMail, now);
  AddEvent(2, true, now - 7, setReceived, now);
  AddEvent(2, true, now - 2, setReceivedByMail, now);
  AddEvent(3, false, now - 4, setDirect, now);

  TSynEventList events;
  // With 99 and true only two rows come back, newest first: the FTP send at now-3 and the package
  // at now-10; the received types and the mail send dated in the future are not among them.
  LoadOutgoingEvents(events, &engine_, profil_.SQL(), 2, 99, true);
  ASSERT_EQ(events.Count(), 2) << dbErrors_.join("|").toStdString();
  EXPECT_EQ(events.GetItem(0)->DataTyp, setSentByFtp);
  EXPECT_EQ(events.GetItem(1)->DataTyp, setPackageCreated);
  // The stored statistics text is split at CRLF into one line per table.
  EXPECT_EQ(events.GetItem(1)->Statistics, QStringList({"Tabulka: FIRM, 3 záznamů", "Tabulka: PERSON, 1 záznamů"}));
  EXPECT_EQ(events.GetItem(1)->CP, 2);
  EXPECT_FALSE(events.GetItem(1)->Incoming);
  EXPECT_NEAR(events.GetItem(1)->Date2, now - 10, 1e-6);
  EXPECT_NEAR(events.GetItem(1)->Date1, now - 11, 1e-6);

  // With 0 and false all five outgoing rows of CP 2 come back, and the future mail send at now+2
  // is first.
  LoadOutgoingEvents(events, &engine_, profil_.SQL(), 2, 0, false);
  EXPECT_EQ(events.Count(), 5);
  EXPECT_EQ(events.GetItem(0)->DataTyp, setSentByMail);

  // With 1 only the newer incoming row, now-2, is returned out of the two.
  LoadIncomingEvents(events, &engine_, profil_.SQL(), 2, 1);
  ASSERT_EQ(events.Count(), 1);
  EXPECT_TRUE(events.GetItem(0)->Incoming);
  EXPECT_NEAR(events.GetItem(0)->Date2, now - 2, 1e-6);

  // No events exist for CP 9, and the list loses the item from the previous load.
  LoadIncomingEvents(events, &engine_, profil_.SQL(), 9, 1);
  EXPECT_EQ(events.Count(), 0);
  EXPECT_TRUE(dbErrors_.isEmpty()) << dbErrors_.join("|").toStdString();
}

TEST_F(SynProfilTest, PurgeByAge) {
  const TDateTime now = PellDateTime::now();
  const TDateTime hour = 1.0 / 24;
  // Rows created 180 days plus one hour ago, 180 days less one hour ago, and now; only the first
  // is older than the limit.
  AddEvent(2, false, now, setDirect, now - 180 - hour);  // older than 180 x 24 hours
  AddEvent(2, false, now, setDirect, now - 180 + hour);
  AddEvent(2, false, now, setDirect, now);

  EXPECT_EQ(profil_.PurgeSynEvents(), -1) << "0 days keeps the whole history";
  EXPECT_EQ(Count("SYNEVENT"), 3);
  profil_.SynEventMaxDay = 180;
  // With 180 days the single older row is deleted and the count of deleted rows returned; a second
  // run finds none.
  EXPECT_EQ(profil_.PurgeSynEvents(), 1);
  EXPECT_EQ(Count("SYNEVENT"), 2);
  EXPECT_EQ(profil_.PurgeSynEvents(), 0);

  // -1 marks the failed statement, distinct from 0 deleted rows.
  EXPECT_EQ(profil_.PurgeOldRows("MISSING", "CRDATE", 5), -1);
  EXPECT_FALSE(dbErrors_.isEmpty()) << "the failed statement is reported by the query";
}

}  // namespace
