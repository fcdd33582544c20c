// The direct synchronisation between Praha (1) and Brno (2): both directions in
// one run with inserts, updates, deletions and conflicts, a second run that
// changes nothing, the checks of both sites' switches, disabled directions, an
// aborted first direction and the template section. Praha and Brno on the
// embedded engine, and Praha on the database server with Brno embedded.
#include <QRegularExpression>
#include <sqlite3.h>

#include "AvocetClasses.h"
#include "IniFile.h"
#include "PloverTestSupport.h"

namespace {

const QStringList kTables = {"FIRM", "PERSON"};

class AvocetTest : public PloverEngines {
 protected:
  void SetUp() override {
    PloverEngines::SetUp();
    if (HasFatalFailure()) return;
    manager_.OnUserError = [this](const QString& text) { userErrors_ << text; };
    manager_.OnMonitor = [this](const QString& text) {
      if (!text.isEmpty()) monitor_ << text;
      if (abortAt_.size() && text.startsWith(abortAt_)) manager_.Aborted = true;
    };
    t_.InitProfiles();
    t_.Name = QStringLiteral("Praha-Brno");
    t_.Source()->SetProfil(A->Num, A->Name, A->Path);
    t_.Source()->Alias = A->Name;
    t_.Source()->Tables = kTables.join(',');
    t_.Dest()->SetProfil(B->Num, B->Name, B->Path);
    t_.Dest()->Tables = kTables.join(',');
  }

  // Runs the template as the window prepares it; the result code.
  int Run() {
    userErrors_.clear();
    monitor_.clear();
    manager_.Aborted = false;
    t_.PrepareRun();
    int result = orSuccess;
    t_.Execute(result);
    return result;
  }

  // The SYNEVENT rows of a site as "in|out CP type: statistics lines".
  static QStringList Events(TSite& site) {
    TPellQuery* q = site.Engine->AddQuery(QStringLiteral("Events"));
    q->Close();
    q->SQL = QStringList{QStringLiteral(
        "SELECT \"CP\", \"INCOMING\", \"DATA_TYP\", \"STATISIC\" FROM \"SYNEVENT\" ORDER BY \"INCOMING\", \"CP\"")};
    QStringList rows;
    if (!q->OpenQuery()) return {QStringLiteral("<no SYNEVENT>")};
    for (; !q->Eof(); q->Next())
      rows << QStringLiteral("%1 %2 %3: %4")
                  .arg(q->FieldByName("INCOMING")->AsBoolean() ? "in" : "out")
                  .arg(q->FieldByName("CP")->AsInteger())
                  .arg(q->FieldByName("DATA_TYP")->AsInteger())
                  .arg(q->FieldByName("STATISIC")->AsString().split(QRegularExpression("[\r\n]+"), Qt::SkipEmptyParts).join('|'));
    q->Close();
    return rows;
  }
  QStringList Dump(TSite& site) {
    QStringList all;
    for (const QString& table : kTables) all << DumpTable(site, table);
    return all;
  }
  std::string Said() const { return (userErrors_ + monitor_).join('\n').toStdString(); }

  TAvocetManager manager_;
  TAvocetTemplate t_{manager_};
  QStringList userErrors_;
  QStringList monitor_;
  QString abortAt_;
};

// Changes on both sides (insert, update, delete and a conflict won by each
// side) end in equal tables; each direction's history rows carry only that
// direction's statistics; a second run changes no row.
TEST_P(AvocetTest, BothDirectionsLeaveEqualTablesAndASecondRunChangesNothing) {
  for (TSite* s : {A.get(), B.get()}) {
    PutFirm(*s, 1, 10, "Alfa", kDay);
    PutFirm(*s, 1, 11, "Beta", kDay);
    PutFirm(*s, 2, 20, "Gama", kDay);
    PutFirm(*s, 2, 21, "Delta", kDay);
  }
  PutFirm(*A, 1, 12, "Nová z Prahy", kDay + 1);
  PutFirm(*A, 1, 10, "Alfa s.r.o.", kDay + 1);
  ASSERT_TRUE(DeleteRow(*A, "FIRM", {1, 11}));
  RecordDeletion(*A, 1, 1, 11, kDay + 1);
  ASSERT_TRUE(PutRow(*A, "PERSON", {{"CPCO", 1}, {"CO", 5}, {"FNAME", "Jan"}, {"SNAME", "Novák"}, {"EDDATE", kDay}, {"SYNDATE", kDay}},
                     {"CPCO", "CO"}));
  PutFirm(*B, 2, 22, "Nová z Brna", kDay + 1);
  PutFirm(*A, 2, 20, "Gama z Prahy", kDay + 3);  // Praha newer
  PutFirm(*B, 2, 20, "Gama z Brna", kDay + 2);
  PutFirm(*A, 2, 21, "Delta z Prahy", kDay + 2);
  PutFirm(*B, 2, 21, "Delta z Brna", kDay + 4);  // Brno newer
  t_.Dest()->Tables = QStringLiteral("FIRM");  // Brno sends firms only

  ASSERT_EQ(Run(), orSuccess) << Said();
  EXPECT_EQ(FirmName(*B, 1, 12), "Nová z Prahy");
  EXPECT_EQ(FirmName(*A, 2, 22), "Nová z Brna");
  EXPECT_EQ(FirmName(*B, 1, 11), "<none>");
  EXPECT_EQ(FirmName(*A, 2, 20), "Gama z Prahy");
  EXPECT_EQ(FirmName(*B, 2, 20), "Gama z Prahy");
  EXPECT_EQ(FirmName(*A, 2, 21), "Delta z Brna");
  EXPECT_EQ(Dump(*A), Dump(*B));
  EXPECT_TRUE(monitor_.contains("Probíhá generování dat od Praha pro Brno")) << Said();
  EXPECT_TRUE(monitor_.contains("Probíhá příjem dat od Brno pro Praha")) << Said();

  // One outgoing and one incoming direct row on each side; only direction 1 carries PERSON.
  const QStringList a = Events(*A), b = Events(*B);
  ASSERT_EQ(a.size(), 2) << a.join('\n').toStdString();
  ASSERT_EQ(b.size(), 2) << b.join('\n').toStdString();
  EXPECT_TRUE(a[0].startsWith("out 2 1: ") && a[0].contains("PERSON")) << a[0].toStdString();
  EXPECT_TRUE(b[1].startsWith("in 1 1: ") && b[1].contains("PERSON")) << b[1].toStdString();
  EXPECT_TRUE(b[0].startsWith("out 1 1: ") && b[0].contains("FIRM") && !b[0].contains("PERSON")) << b[0].toStdString();
  EXPECT_TRUE(a[1].startsWith("in 2 1: ") && a[1].contains("FIRM") && !a[1].contains("PERSON")) << a[1].toStdString();

  const QStringList before = Dump(*A);
  ASSERT_EQ(Run(), orSuccess) << Said();
  EXPECT_EQ(Dump(*A), before);
  EXPECT_EQ(Dump(*B), before);
  EXPECT_TRUE(A->Errors.isEmpty()) << A->Errors.join('\n').toStdString();
  EXPECT_TRUE(B->Errors.isEmpty()) << B->Errors.join('\n').toStdString();
}

// Each refusal of the switches names the profiles; a disabled direction is not
// checked for its permissions but the other one still is.
TEST_P(AvocetTest, PermissionsOfEachDirection) {
  struct Case {
    TSite* site;
    const char* table;
    const char* column;
    int siteRow;  // the SYNSITES row to change; 0: SYNSET
    const char* error;
  };
  const Case cases[] = {
      {A.get(), "SYNSET", "EXPORT", 0, "Profil Praha nemá povolen export dat."},
      {A.get(), "SYNSITES", "EXPORT", 2, "Profil Praha nemá povolen export dat do profilu Brno."},
      {B.get(), "SYNSET", "IMPORT", 0, "Profil Brno nemá povolen import dat."},
      {B.get(), "SYNSITES", "IMPORT", 1, "Profil Brno nemá povolen import dat od profilu Praha."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const QVariantMap off{{c.column, false}};
    const QVariantMap on{{c.column, true}};
    auto put = [&](const QVariantMap& values) {
      if (c.siteRow) {
        QVariantMap row = values;
        row.insert("CP", c.siteRow);
        ASSERT_TRUE(PutRow(*c.site, c.table, row, {"CP"}));
      } else {
        ASSERT_TRUE(SetSynSet(*c.site, c.column, values.value(c.column).toBool()));
      }
    };
    put(off);
    const QStringList events = Events(*A);
    EXPECT_EQ(Run(), orFailure);
    EXPECT_EQ(userErrors_, QStringList{QString::fromUtf8(c.error)});
    EXPECT_EQ(Events(*A), events);
    // The same switch only matters for the direction that needs it.
    t_.EnabledDirection1 = false;
    EXPECT_EQ(Run(), orSuccess) << Said();
    t_.EnabledDirection1 = true;
    put(on);
  }
  // The rows missing on one side: no pair at all.
  ASSERT_TRUE(DeleteRow(*B, "SYNSITES", {1}));
  t_.EnabledDirection2 = false;
  EXPECT_EQ(Run(), orFailure);
  EXPECT_EQ(userErrors_, QStringList{"Profil Brno se s profilem Praha nesynchronizuje."});
  // A hidden source the window would not offer: its message, before any other check.
  t_.Source()->Alias = QStringLiteral("$Praha");
  EXPECT_EQ(Run(), orFailure);
  EXPECT_EQ(userErrors_, QStringList{"Profil $Praha nenalezen v seznamu profilů."});
}

// Only the enabled direction moves rows; with both off the template is empty.
TEST_P(AvocetTest, DisabledDirections) {
  PutFirm(*A, 1, 12, "Z Prahy", kDay);
  PutFirm(*B, 2, 22, "Z Brna", kDay);
  t_.EnabledDirection1 = false;
  ASSERT_EQ(Run(), orSuccess) << Said();
  EXPECT_EQ(FirmName(*A, 2, 22), "Z Brna");
  EXPECT_EQ(FirmName(*B, 1, 12), "<none>");
  EXPECT_EQ(Events(*A).size(), 1);
  t_.EnabledDirection2 = false;
  EXPECT_TRUE(t_.IsEmpty());
  EXPECT_EQ(t_.EmptyReason(), "Není povolen žádný směr synchronizace.");
}

// An abort while direction 1 applies its rows keeps both profiles as they were,
// writes no history row and does not start direction 2.
TEST_P(AvocetTest, AbortedFirstDirectionChangesNothing) {
  PutFirm(*A, 1, 12, "Z Prahy", kDay);
  PutFirm(*B, 2, 22, "Z Brna", kDay);
  const QStringList a = Dump(*A), b = Dump(*B);
  abortAt_ = QStringLiteral("Probíhá příjem dat od Praha");
  Run();
  EXPECT_TRUE(manager_.Aborted);
  EXPECT_EQ(Dump(*A), a);
  EXPECT_EQ(Dump(*B), b);
  EXPECT_TRUE(Events(*A).isEmpty());
  EXPECT_TRUE(Events(*B).isEmpty());
  EXPECT_FALSE(monitor_.join('\n').contains("od Brno pro Praha")) << Said();
}

// A failure while Brno (embedded in both pairs) applies direction 1 rolls its
// rows back, writes no history row and does not start direction 2.
TEST_P(AvocetTest, FailedFirstDirectionChangesNothing) {
  PutFirm(*A, 1, 12, "Z Prahy", kDay);
  PutFirm(*B, 2, 22, "Z Brna", kDay);
  const QStringList a = Dump(*A), b = Dump(*B);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(B->Folder + "/profile.db").constData(), &db), SQLITE_OK);
  const int rc = sqlite3_exec(db, "CREATE TRIGGER fail BEFORE INSERT ON FIRM BEGIN SELECT RAISE(ABORT, 'disk full'); END",
                              nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK);
  EXPECT_EQ(Run(), orFailure);
  EXPECT_EQ(Dump(*A), a);
  EXPECT_EQ(Dump(*B), b);
  EXPECT_TRUE(Events(*A).isEmpty());
  EXPECT_TRUE(Events(*B).isEmpty());
  EXPECT_FALSE(monitor_.join('\n').contains("od Brno pro Praha")) << Said();
}

// A side whose synchronisation settings cannot be read is no side to run with:
// the run fails naming it and changes nothing.
TEST_P(AvocetTest, ASideWithoutSettingsFailsTheRun) {
  PutFirm(*A, 1, 12, "Z Prahy", kDay);
  const QStringList a = Dump(*A), b = Dump(*B);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(B->Folder + "/profile.db").constData(), &db), SQLITE_OK);
  const int rc = sqlite3_exec(db, "DROP TABLE SYNSET", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK);
  EXPECT_EQ(Run(), orFailure);
  EXPECT_TRUE(userErrors_.join('\n').contains(B->Name)) << Said();
  EXPECT_EQ(Dump(*A), a);
  EXPECT_EQ(Dump(*B), b);
  EXPECT_TRUE(Events(*A).isEmpty());
}

// A table the partner no longer accepts stays out of the run, with a log line,
// though the stored template still lists it.
TEST_P(AvocetTest, StoredTablesAreCheckedAgainstTheSitesSwitches) {
  ASSERT_TRUE(PutRow(*A, "PERSON", {{"CPCO", 1}, {"CO", 5}, {"FNAME", "Jan"}, {"SNAME", "Novák"}, {"EDDATE", kDay}, {"SYNDATE", kDay}},
                     {"CPCO", "CO"}));
  PutFirm(*A, 1, 12, "Z Prahy", kDay);
  ASSERT_TRUE(PutRow(*B, "SYNSITES", {{"CP", 1}, {"SET_IMPORT", "Tables=FIRM"}}, {"CP"}));
  ASSERT_EQ(Run(), orSuccess) << Said();
  EXPECT_EQ(FirmName(*B, 1, 12), "Z Prahy");
  EXPECT_EQ(CountRows(*B, "PERSON"), 0);
  EXPECT_TRUE(monitor_.contains("Tabulka PERSON je vynechána: profil Brno ji již nepřijímá od profilu Praha.")) << Said();
  EXPECT_EQ(t_.Source()->Tables, "FIRM,PERSON");  // the template keeps its choice
}

// A partner of PROFILTYP 0 or one that exchanges nothing is never offered as destination.
TEST_P(AvocetTest, SitesOfferedAsDestination) {
  ASSERT_TRUE(t_.PrepareRun());
  TSynBaseProfilList sites;
  auto offered = [&] {
    manager_.LoadSites(t_.Source(), &sites);
    return sites.Count();
  };
  EXPECT_EQ(offered(), 0);  // the partner rows were written with PROFILTYP 0
  ASSERT_TRUE(PutRow(*A, "SYNSITES", {{"CP", 2}, {"PROFILTYP", 1}}, {"CP"}));
  EXPECT_EQ(offered(), 1);
  ASSERT_TRUE(PutRow(*A, "SYNSITES", {{"CP", 2}, {"EXPORT", false}}, {"CP"}));
  EXPECT_EQ(offered(), 1);
  ASSERT_TRUE(PutRow(*A, "SYNSITES", {{"CP", 2}, {"IMPORT", false}}, {"CP"}));
  EXPECT_EQ(offered(), 0);
}

INSTANTIATE_TEST_SUITE_P(SQLite, AvocetTest, ::testing::Values(TSiteEngines{TestEngine::SQLite, TestEngine::SQLite}),
                         SiteEnginesName);
INSTANTIATE_TEST_SUITE_P(PostgreSQL, AvocetTest,
                         ::testing::Values(TSiteEngines{TestEngine::PostgreSQL, TestEngine::SQLite}), SiteEnginesName);

// The section keeps both sides, both tables lists and the switches; the
// destination takes the source's selection.
TEST(AvocetTemplate, SectionRoundTrip) {
  QTemporaryDir dir;
  TAvocetManager manager;
  TAvocetTemplate t(manager);
  t.Name = QStringLiteral("Praha-Brno");
  t.Source()->SetProfil(1, QStringLiteral("Praha"), QStringLiteral("DIRECT:///data/PRAHA"));
  t.Source()->Alias = QStringLiteral("Praha");
  t.Source()->Tables = QStringLiteral("FIRM,PERSON");
  t.Source()->FilterTime = tftManual;
  t.Source()->DateFrom = PellDateTime::encodeDate(2026, 3, 1);
  t.Source()->DateTo = PellDateTime::encodeDate(2026, 3, 10);
  t.Dest()->SetProfil(2, QStringLiteral("Brno"), QStringLiteral("PIPE://Pellane@server\\BRNO"));
  t.Dest()->Tables = QStringLiteral("FIRM");
  t.EnabledDirection2 = false;
  TIniFile ini(dir.filePath("Avocet.ini"));
  t.SaveToIni(ini);
  TAvocetTemplate back(manager);
  back.Name = t.Name;
  back.LoadFromIni(ini);
  EXPECT_EQ(back.Dest()->Tables, "FIRM");
  EXPECT_EQ(back.Dest()->DateFrom, t.Source()->DateFrom);
  EXPECT_EQ(back.Dest()->FilterTime, tftManual);
  EXPECT_FALSE(back.EnabledDirection2);
  t.Dest()->FilterTime = tftManual;
  t.Dest()->DateFrom = t.Source()->DateFrom;
  t.Dest()->DateTo = t.Source()->DateTo;
  EXPECT_TRUE(back.IsEqual(t));
  EXPECT_EQ(back.GetNewTemplateName(), "Praha-Brno");
  EXPECT_FALSE(back.IsEmpty());

}

}  // namespace
