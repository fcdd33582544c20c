// The new-profile engine: the group and section rules as tables, and every way
// of creating a profile end to end on both engines, with the rows checked.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <set>

#include "PgNotifications.h"
#include "ScriptRunnerProfile.h"
#include "ToolRunFixture.h"
#include "WrenClasses.h"

namespace {

// --- Rules as tables -----------------------------------------------------------------

TEST(WrenGroups, OfferedGroupsPerMode) {
  const struct {
    int mode;
    QList<int> groups;
  } cases[] = {
      {smNone, {}}, {smEmpty, {4, 5}}, {smLocal, {1, 2, 3, 6, 7, 8, 4, 5}}, {smRemote, {1, 2, 3, 6, 7, 8, 4, 5}}, {smExample, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(WrenGroups::ForMode(c.mode), c.groups) << c.mode;
}

TEST(WrenGroups, CopiedTablesAndDataSections) {
  // Each row builds a manager against a prepared SQLite environment under a temporary root, which
  // is removed when root goes out of scope.
  QTemporaryDir root;
  PrepareTestEnvironment(TestEngine::SQLite, root);
  // Per row, checked lists the group ids to tick, copied is the expected CollectTables output and
  // data the expected TessaryData.qsf sections. With nothing ticked, the empty mode still loads
  // SITESET, SYNSET and USERSET. A copy loads USERSET from the data file only when it is not among
  // the copied tables: the {3, 6} remote row copies NOTE and TREE and still loads it.
  const struct {
    int mode;
    QList<int> checked;
    QStringList copied;  // CollectTables
    QStringList data;    // sections of TessaryData.qsf
  } cases[] = {
      {smEmpty, {4, 5}, {}, {"ADDSET", "CATEGORY", "CITYZIP", "HOLIDAY", "STATE", "SITESET", "SYNSET", "USERSET"}},
      {smEmpty, {}, {}, {"SITESET", "SYNSET", "USERSET"}},
      {smLocal,
       {1},
       {"ADDITION", "ADDSET", "CONNECT", "DOCUMENT", "FIRM", "FLTRSET", "LINK", "PERSON", "TREE", "TREELINK", "USERSET"},
       {"SITESET", "SYNSET"}},
      {smLocal, {1, 3}, {"ADDITION", "ADDSET", "CONNECT", "DOCUMENT", "FIRM", "FLTRSET", "LINK", "PERSON", "TREE", "TREELINK", "USERSET"}, {"SITESET", "SYNSET"}},
      {smRemote, {3, 6}, {"NOTE", "TREE"}, {"SITESET", "SYNSET", "USERSET"}},
      {smExample, {}, {}, {}},
  };
  for (const auto& c : cases) {
    // A fresh manager per row, so no tick from an earlier row carries over.
    TWrenManager manager;
    manager.SetSourceMode(c.mode);
    // Every offered group is set explicitly, ticked exactly when its Id is in the row, so unticked
    // groups are cleared too.
    for (int i = 0; i < manager.Groups.Count(); ++i)
      manager.Groups.GetItem(i)->Checked = c.checked.contains(manager.Groups.GetItem(i)->Id);
    QStringList tables;
    manager.CollectTables(tables);
    // In the empty mode the collected tables go in DataSections' second argument; in every other
    // mode they go in the third, and the copied list itself is compared as well.
    if (c.mode == smEmpty) {
      EXPECT_EQ(WrenGroups::DataSections(c.mode, tables, {}), c.data);
    } else {
      EXPECT_EQ(tables, c.copied) << c.mode;
      EXPECT_EQ(WrenGroups::DataSections(c.mode, {}, tables), c.data) << c.mode;
    }
    // CountChecked must match the ticked ids, e.g. 2 for the local {1, 3} row and 0 for the
    // example row, which offers no groups.
    EXPECT_EQ(manager.CountChecked(), c.checked.size());
  }
}

TEST(WrenPages, OrderPerChoiceAndMode) {
  using namespace WrenPages;
  // Standard path: welcome, Wren, finish. Custom path: welcome, source, groups, Wren, rights,
  // redirect, finish. In the example mode groups is skipped, so source sits on both sides of Wren.
  // wpNone marks the ends.
  const struct {
    TWrenPage page;
    bool standard;
    int mode;
    TWrenPage previous, next;
  } cases[] = {
      {wpWelcome, true, smEmpty, wpNone, wpWren},      {wpWelcome, false, smEmpty, wpNone, wpSource},
      {wpSource, false, smEmpty, wpWelcome, wpGroups}, {wpSource, false, smRemote, wpWelcome, wpGroups},
      {wpSource, false, smExample, wpWelcome, wpWren}, {wpGroups, false, smLocal, wpSource, wpWren},
      {wpWren, true, smEmpty, wpWelcome, wpFinish},    {wpWren, false, smLocal, wpGroups, wpRights},
      {wpWren, false, smExample, wpSource, wpRights},  {wpRights, false, smEmpty, wpWren, wpRedirect},
      {wpRedirect, false, smEmpty, wpRights, wpFinish}, {wpFinish, true, smEmpty, wpWren, wpNone},
      {wpFinish, false, smExample, wpRedirect, wpNone},
  };
  for (const auto& c : cases) {
    // All three inputs are streamed on failure because several rows share a page.
    const TNeighbours n = Neighbours(c.page, c.standard, c.mode);
    EXPECT_EQ(n.Previous, c.previous) << c.page << " " << c.standard << " " << c.mode;
    EXPECT_EQ(n.Next, c.next) << c.page << " " << c.standard << " " << c.mode;
  }
}

// The rows show diacritics folded to ASCII and the characters / : * ? " < > | dropped, not
// replaced, so "Nová firma / pobočka" gives "Nova firma  pobocka" with two spaces.
TEST(WrenPages, FolderFollowsTheNameOfAnEmptyProfile) {
  // A base with a trailing slash keeps it as the separator, and the converted name is appended.
  EXPECT_EQ(WrenFolderForName("/opt/pellane/Profiles/", "Nová firma / pobočka"), "/opt/pellane/Profiles/Nova firma  pobocka");
  // A base without a trailing slash loses its last component, so the name lands beside
  // ".../Profiles/Stara", not inside it.
  EXPECT_EQ(WrenFolderForName("/opt/pellane/Profiles/Stara", "a:b*c?\"<d>|e"), "/opt/pellane/Profiles/abcde");
  // A single-component base without a slash is dropped entirely, leaving only the converted name.
  EXPECT_EQ(WrenFolderForName("Profiles", "Žluťoučký kůň"), "Zlutoucky kun");
}

TEST(WrenManager, SummaryListsTheProfileTheGroupsAndTheRights) {
  QTemporaryDir root;
  PrepareTestEnvironment(TestEngine::SQLite, root);
  TWrenManager m;
  m.SetSourceMode(smLocal);
  // Only group 6 is ticked, which the summary shows as the single entry under its data heading.
  for (int i = 0; i < m.Groups.Count(); ++i) m.Groups.GetItem(i)->Checked = m.Groups.GetItem(i)->Id == 6;
  m.SourceProfil->Name = "Praha";
  m.DestProfil->Name = "Praha (kopie)";
  m.DestProfil->ProfilNum = 1500;
  m.SetDestFolder("/p/Profiles/PRAHA_kopie");
  // AccessNote false gives the one "Ne" among the access lines; ReadOnlyProfil true gives a single
  // whole-profile read-only line instead of per-area read-only lines.
  m.DestProfil->SiteSet.AccessNote = false;
  m.DestProfil->SiteSet.ReadOnlyProfil = true;
  m.DestProfil->SiteSet.DiarPath = "DIRECT:///srv/diar";
  // Order: destination name, number and folder, blank, source name, blank, checked groups, blank,
  // access flags as Ano/Ne, read-only state, and last the unindented diary redirect.
  EXPECT_EQ(m.SummaryLines(), QStringList({"Nový profil:", "  Jméno profilu: Praha (kopie)", "  Číslo profilu: 1500",
                                           "  Adresář profilu: /p/Profiles/PRAHA_kopie", "", "Vzorový profil: Praha", "",
                                           "Převzít data:", "  Projekty", "", "Přístupová práva:",
                                           "  Přístup k adresáři kontaktů: Ano", "  Přístup k adresáři osob: Ano",
                                           "  Přístup k dodatkům a vazbám: Ano", "  Přístup ke stromům: Ano",
                                           "  Přístup k diáři: Ano", "  Přístup k projektům: Ne",
                                           "  Celý profil pouze pro čtení: Ano", "Přesměrování diáře: DIRECT:///srv/diar"}));
  // With the whole-profile flag cleared, per-area read-only lines appear and the whole-profile
  // line vanishes; single entries are checked, not the full list.
  m.DestProfil->SiteSet.ReadOnlyProfil = false;
  m.DestProfil->SiteSet.ReadOnlyPerson = true;
  const QStringList lines = m.SummaryLines();
  EXPECT_TRUE(lines.contains("  Adresář osob pouze pro čtení: Ano"));
  EXPECT_TRUE(lines.contains("  Stromy pouze pro čtení: Ne"));
  EXPECT_FALSE(lines.join('\n').contains("Celý profil"));
}

// "Další >" of the source and destination pages, and the number the destination needs.
TEST(WrenManager, PagesAreCompleteWhenTheirFieldsAre) {
  QTemporaryDir root;
  PrepareTestEnvironment(TestEngine::SQLite, root);
  TWrenManager m;
  // The empty and example modes need no path, the copying modes need a non-empty ProfilPath, and
  // smNone is never chosen even with a path.
  const struct {
    int mode;
    QString path;
    bool chosen;
  } sources[] = {{smEmpty, "", true},  {smExample, "", true},   {smLocal, "", false},
                 {smLocal, "/p", true}, {smRemote, "", false}, {smRemote, "Pellane@server:FIRMA", true},
                 {smNone, "/p", false}};
  // One manager serves every row; the mode is set before the path so each row's path is the one
  // checked.
  for (const auto& c : sources) {
    m.SetSourceMode(c.mode);
    m.SourceProfil->ProfilPath = c.path;
    EXPECT_EQ(m.SourceChosen(), c.chosen) << c.mode << " " << c.path.toStdString();
  }
  // DestinationFilled needs a name, a non-zero number and an acceptable folder. "/p/!system" is
  // refused by name, and the number 5 row shows the minimum of 10 is not part of this check.
  const struct {
    QString name;
    int number;
    QString folder;
    bool filled;
  } dests[] = {
      {"Praha", 1500, "/p/Profiles/PRAHA", true}, {"", 1500, "/p/Profiles/PRAHA", false},
      {"Praha", 0, "/p/Profiles/PRAHA", false},   {"Praha", 1500, "", false},
      {"Praha", 1500, "/p/!system", false},       {"Praha", 5, "/p/Profiles/PRAHA", true},
  };
  for (const auto& c : dests) {
    m.DestProfil->Name = c.name;
    m.DestProfil->ProfilNum = c.number;
    m.SetDestFolder(c.folder);
    EXPECT_EQ(m.DestinationFilled(), c.filled) << c.name.toStdString() << " " << c.number << " " << c.folder.toStdString();
  }
  // A filled-in page may still hold a number under 10: the step forward refuses it first.
  m.DestProfil->Name.clear();
  // At 10 the number passes, so the next failing field, the cleared name, is the one reported.
  m.DestProfil->ProfilNum = 9;
  EXPECT_EQ(m.DestinationPageError(), "Číslo profilu musí být alespoň 10.");
  m.DestProfil->ProfilNum = 10;
  EXPECT_EQ(m.DestinationPageError(), "Zadejte jméno nového profilu.");
}

TEST(WrenManager, ProposedNumbersStayInRangeAndAvoidTheSourcesSites) {
  QTemporaryDir root;
  PrepareTestEnvironment(TestEngine::SQLite, root);
  TWrenManager manager;
  manager.SetSourceMode(smLocal);
  // The source claims 1000 to 19999. Since proposals are observed within 1000 to 27999, only 20000
  // to 27999 remains free.
  for (int n = 1000; n < 20000; ++n) manager.SourceNumbers << n;
  // Proposals are repeated 300 times because the spread test below shows they vary from call to
  // call.
  for (int i = 0; i < 300; ++i) {
    manager.ProposeProfilNumber();
    EXPECT_GE(manager.DestProfil->ProfilNum, 20000);
    EXPECT_LE(manager.DestProfil->ProfilNum, 27999);
  }
  // Without a source any number of the range may come.
  manager.SetSourceMode(smEmpty);
  std::set<int> seen;
  for (int i = 0; i < 300; ++i) {
    manager.ProposeProfilNumber();
    EXPECT_GE(manager.DestProfil->ProfilNum, 1000);
    EXPECT_LE(manager.DestProfil->ProfilNum, 27999);
    seen.insert(manager.DestProfil->ProfilNum);
  }
  // Over 250 distinct values in 300 draws rules out a fixed or short sequence, and a value under
  // 20000 shows the low part of the range is used.
  EXPECT_GT(seen.size(), 250u);
  EXPECT_LT(*seen.begin(), 20000);
}

// --- End to end on both engines ----------------------------------------------------

class WrenRun : public ToolRunFixture {
 protected:
  // HasFatalFailure stops SetUp before a source profile is made on a setup that already failed.
  void SetUp() override {
    PrepareRun({"TessaryScript.qsf", "TessaryData.qsf", "TessaryExample.qsf"});
    if (HasFatalFailure()) return;
    MakeSource();
  }

  // FIRMA (site 7): three firms, a user, a project, two partner sites, read-only firms.
  void MakeSource() {
    // The source lives on the test server when OnServer() holds, otherwise under data/FIRMA of the
    // root. Site 7 is the number the inserted rows carry in CPCF and CPCN.
    ScriptRunnerProfile::TProfileSpec spec;
    spec.Folder = OnServer() ? ProfilePathOn(GetParam(), root, "FIRMA") : root.path() + "/data/FIRMA";
    spec.ProfilNum = 7;
    spec.Name = QStringLiteral("Firma");
    spec.ScriptFolder = home;
    // Creation errors become test failures through the callback, and the assertion ends the setup
    // if creation fails.
    ASSERT_TRUE(ScriptRunnerProfile::CreateProfile(source, spec, [](const QString& e) { ADD_FAILURE() << e.toStdString(); }));
    // One user has a password and one has none, for the login rows. The SYNSITES numbers 2000 and
    // 2001 are partners a copy must avoid. READONLY_FIRM and DIAR_PATH are settings a copy must
    // carry.
    Exec(source, {"INSERT INTO FIRM (CPCF, CF, FIRMA) VALUES (7, 1, 'Alfa'), (7, 2, 'Beta'), (7, 3, 'Gama')",
                  "INSERT INTO USERSET (DOMNAME, LOGNAME, PASS, FULLNAME) VALUES ('novak', 'jnovak', 'Tajné', 'Jan Novák')",
                  "INSERT INTO USERSET (DOMNAME, LOGNAME, FULLNAME) VALUES ('host', 'host', 'Host')",
                  "INSERT INTO NOTE (CPCN, CN, NAME) VALUES (7, 1, 'Projekt')",
                  "INSERT INTO SYNSITES (CP, NAME) VALUES (2000, 'Brno'), (2001, 'Ostrava')",
                  "UPDATE SITESET SET READONLY_FIRM = TRUE, DIAR_PATH = 'DIRECT:///srv/diar'"});
  }

  // One named query is reused, closed before its SQL is replaced. A failing statement is reported
  // with its text, but the later ones still run.
  static void Exec(TDBEngine& engine, std::initializer_list<const char*> statements) {
    TPellQuery* q = engine.AddQuery(QStringLiteral("Exec"));
    for (const char* sql : statements) {
      q->Close();
      q->SQL = QStringList{QString::fromUtf8(sql)};
      EXPECT_TRUE(q->ExecSQL()) << sql;
    }
  }
  // The table name is concatenated into the SQL, so callers pass only fixed table names.
  static int Count(TDBEngine& engine, const QString& table) {
    return Value(engine, QStringLiteral("SELECT COUNT(*) FROM ") + table).toInt();
  }

  // Tests build every manager here so Record is applied before any call on it.
  std::unique_ptr<TWrenManager> NewManager() {
    auto m = std::make_unique<TWrenManager>();
    Record(*m);
    return m;
  }

  // The new profile, opened through its path.
  static std::unique_ptr<TDBEngine> OpenNew(const TWrenManager& m) { return OpenProfile(m.DestProfil->ProfilPath); }

  // The trailing slash lets callers append a folder name directly.
  QString ProfilesFolder() const { return home + "/Profiles/"; }

  // Created by SetUp; tests write to it directly, and the copy tests open it as their local
  // source.
  TDBEngine source;
};

TEST_P(WrenRun, EmptyProfileGetsTheStartingRowsOfTheCheckedGroupsAndItsSiteSettings) {
  auto m = NewManager();
  m->SetSourceMode(smEmpty);
  // Whatever number is drawn must come back as PROFIL_CP in SITESET.
  m->ProposeProfilNumber();
  m->DestProfil->Name = QStringLiteral("Nová firma");
  m->SetDestFolder(ProfilesFolder() + "Nova firma");
  m->DestProfil->SiteSet.AccessDiar = false;
  m->DestProfil->SiteSet.ReadOnlyTree = true;
  m->Groups.GetItem(0)->Checked = false;  // group 4: no add-set definitions, categories or holidays
  // Both error lists are printed if Execute fails, so the cause shows in the assertion message.
  ASSERT_TRUE(m->Execute()) << userErrors.join('\n').toStdString() << errors.join('\n').toStdString();
  EXPECT_TRUE(userErrors.isEmpty()) << userErrors.join('\n').toStdString();
  // The alias follows the folder's last part, not the profile name with its diacritics.
  EXPECT_TRUE(AliasExists("Nova firma"));
  auto e = OpenNew(*m);
  EXPECT_EQ(Value(*e, "SELECT PROFIL_CP FROM SITESET").toInt(), m->DestProfil->ProfilNum);
  EXPECT_EQ(Value(*e, "SELECT PROFIL_NAME FROM SITESET"), "Nová firma");
  EXPECT_EQ(Value(*e, "SELECT VERSION FROM SITESET"), "5100");
  // One row matching all three flags shows both changes were stored and the untouched ACCESS_FIRM
  // stayed true.
  EXPECT_EQ(Value(*e, "SELECT COUNT(*) FROM SITESET WHERE ACCESS_DIAR = FALSE AND READONLY_TREE = TRUE AND ACCESS_FIRM = TRUE"), "1");
  // Group 5 stayed ticked, so its tables are filled; group 4 was unticked, so HOLIDAY is empty,
  // while SYNSET gets its single row regardless.
  EXPECT_GT(Count(*e, "CITYZIP"), 0);
  EXPECT_GT(Count(*e, "STATE"), 0);
  EXPECT_EQ(Count(*e, "HOLIDAY"), 0);
  EXPECT_EQ(Count(*e, "SYNSET"), 1);
  EXPECT_EQ(Count(*e, "FIRM"), 0);
  // A user to name as the creator of what the e-mail import stores.
  EXPECT_EQ(Value(*e, "SELECT COUNT(*) FROM USERSET WHERE DOMNAME = 'ADMIN' AND ACCESS_TOTAL = 1"), "1");
  // The log lives in the home folder. Only a prefix without Czech letters is searched, since those
  // letters are not UTF-8 there.
  QFile log(home + "/Wren.log");
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(log.readAll().contains("byl vytvo"));
}

TEST_P(WrenRun, ExampleProfileHoldsTheExampleRows) {
  auto m = NewManager();
  m->SetSourceMode(smExample);
  // The example mode offers no groups, so there is nothing to tick.
  EXPECT_EQ(m->Groups.Count(), 0);
  m->DestProfil->ProfilNum = 1234;
  m->DestProfil->Name = QStringLiteral("Příklad");
  m->SetDestFolder(ProfilesFolder() + "Example");
  ASSERT_TRUE(m->Execute()) << userErrors.join('\n').toStdString();
  auto e = OpenNew(*m);
  // The example brings three firms and three persons, and the chosen 1234 is what ends up as
  // PROFIL_CP.
  EXPECT_EQ(Count(*e, "FIRM"), 3);
  EXPECT_EQ(Count(*e, "PERSON"), 3);
  EXPECT_EQ(Value(*e, "SELECT PROFIL_CP FROM SITESET"), "1234");
  EXPECT_EQ(Count(*e, "CITYZIP"), 0);  // no starting rows: the example brings its own
  EXPECT_EQ(Value(*e, "SELECT COUNT(*) FROM USERSET WHERE DOMNAME = 'ADMIN'"), "1");  // the example rows' creator
}

TEST_P(WrenRun, LocalCopyTakesTheCheckedGroupsAndTheSourcesSettings) {
  auto m = NewManager();
  // Exactly one local profile is found: the source made in SetUp.
  m->LoadLocalProfiles();
  ASSERT_EQ(m->LocalProfiles->Count(), 1);
  m->SetSourceMode(smLocal);
  m->SourceProfil->Assign(*m->LocalProfiles->GetItem(0));
  m->DestProfil->ProfilNum = 2000;  // a partner of the source: drawn anew
  ASSERT_TRUE(m->OpenSourceProfil()) << userErrors.join('\n').toStdString();
  // Opening gathers the source's own number and its partners' numbers. Since 2000 was among them,
  // the number no longer collides afterwards.
  EXPECT_EQ(m->SourceNumbers, QList<int>({7, 2000, 2001}));
  EXPECT_FALSE(m->NumberInUse(m->DestProfil->ProfilNum));
  // Opening also proposes the name with " (kopie)" and a folder named from the source folder's
  // last part plus "_kopie", and takes over site settings such as the read-only firm flag.
  EXPECT_EQ(m->DestProfil->Name, "Firma (kopie)");
  EXPECT_EQ(m->DestProfil->AliasPath, ProfilesFolder() + "FIRMA_kopie");
  EXPECT_TRUE(m->DestProfil->SiteSet.ReadOnlyFirm);
  // Only group 1 is ticked, which the table test ties to eleven tables including FIRM and USERSET.
  for (int i = 0; i < m->Groups.Count(); ++i) m->Groups.GetItem(i)->Checked = m->Groups.GetItem(i)->Id == 1;
  // A number the source knows is refused before anything is made.
  m->DestProfil->ProfilNum = 2001;
  // The refusal comes before anything is made: no folder, no alias, and the error names 2001.
  EXPECT_FALSE(m->Execute());
  EXPECT_TRUE(userErrors.join('\n').contains("2001")) << userErrors.join('\n').toStdString();
  EXPECT_FALSE(QFileInfo::exists(m->DestProfil->AliasPath));
  EXPECT_FALSE(AliasExists("FIRMA_kopie"));
  // userErrors is cleared by hand so the second run is judged on its own messages.
  userErrors.clear();
  m->DestProfil->ProfilNum = 3000;
  ASSERT_TRUE(m->Execute()) << userErrors.join('\n').toStdString();
  EXPECT_TRUE(userErrors.isEmpty()) << userErrors.join('\n').toStdString();
  // Eleven matches group 1's copied list in the table test.
  EXPECT_EQ(m->CopiedTables.size(), 11);
  auto e = OpenNew(*m);
  EXPECT_EQ(Count(*e, "FIRM"), 3);
  EXPECT_EQ(Value(*e, "SELECT FIRMA FROM FIRM WHERE CF = 2"), "Beta");
  EXPECT_EQ(Count(*e, "USERSET"), 3);  // the two and the starting ADMIN copied, not loaded from the data file
  // NOTE and SYNSITES are outside group 1, so the project and the partner sites stay behind.
  EXPECT_EQ(Count(*e, "NOTE"), 0);
  EXPECT_EQ(Count(*e, "SYNSITES"), 0);
  EXPECT_EQ(Count(*e, "CITYZIP"), 0);  // group 5 not checked, nothing copied or loaded
  EXPECT_EQ(Value(*e, "SELECT PROFIL_CP FROM SITESET"), "3000");
  EXPECT_EQ(Value(*e, "SELECT PROFIL_NAME FROM SITESET"), "Firma (kopie)");
  // The source's read-only flag and diary redirect reached the copy.
  EXPECT_EQ(Value(*e, "SELECT COUNT(*) FROM SITESET WHERE READONLY_FIRM = TRUE AND DIAR_PATH = 'DIRECT:///srv/diar'"), "1");
  // The source is as it was.
  EXPECT_EQ(Value(source, "SELECT PROFIL_CP FROM SITESET"), "7");
}

TEST_P(WrenRun, RemoteCopyAsksForAUserOfTheSource) {
  TPgTestCluster& cluster = TPgTestCluster::Instance();
  // On a server the path is TCPIP to the test cluster, otherwise DIRECT to the source folder; both
  // name the FIRMA made in SetUp.
  const QString path = OnServer() ? QStringLiteral("TCPIP://%1\\FIRMA").arg(cluster.TcpServerName())
                                  : QStringLiteral("DIRECT://") + root.path() + "/data/FIRMA";
  auto m = NewManager();
  m->SetSourceMode(smRemote);
  if (!OnServer()) {
    // Another folder of the same last name would take over the alias FIRMA: refused.
    QDir().mkpath(root.path() + "/jinde/FIRMA");
    m->SourceProfil->SetProfilPath("DIRECT://" + root.path() + "/jinde/FIRMA");
    EXPECT_FALSE(m->OpenSourceProfil());
    EXPECT_EQ(userErrors.size(), 1);
    // Exactly one error, and alias FIRMA still points at the original folder.
    EXPECT_EQ(QDir::cleanPath(source.GetAliasPath("FIRMA")), root.path() + "/data/FIRMA");
    userErrors.clear();
  }
  m->SourceProfil->SetProfilPath(path);
  ASSERT_TRUE(m->OpenSourceProfil()) << userErrors.join('\n').toStdString();
  // A remote source yields the same proposed folder as a local one.
  EXPECT_EQ(m->DestProfil->AliasPath, ProfilesFolder() + "FIRMA_kopie");

  // Case does not matter, the stored text does; the name is a value, never SQL.
  const struct {
    const char* name;
    const char* password;
    bool ok;
  } logins[] = {
      {"jnovak", "Tajné", true},  {"JNOVAK", "tajné", true},     {"jnovak", "tajne", false},
      {"jnovak", "", false},      {"host", "", true},            {"' OR '1'='1", "' OR '1'='1", false},
      {"jnov%", "Tajné", false},  {"jnovak' --", "x", false},
  };
  // Per the rows, a lowercased password passes but one with its accent stripped fails. An empty
  // password passes only for the user stored without one. Quote, comment and LIKE-wildcard names
  // all fail.
  for (const auto& l : logins)
    EXPECT_EQ(m->CheckLogin(QString::fromUtf8(l.name), QString::fromUtf8(l.password)), l.ok) << l.name << "/" << l.password;

  // A wrong answer asks again; a cancel ends the login.
  QStringList answers{"jnovak|spatne", "jnovak|TAJNÉ"};
  // The hook stands in for the login dialog and reads each answer as name|password. The first
  // answer has a wrong password; the second differs from the stored one only in case. Returning
  // false is a cancel, which happens once the answers run out.
  m->LoginUser = [&](const TPellBaseDBProfil&, QString& name, QString& password, const QString& caption) {
    EXPECT_EQ(caption, "Tvorba nového profilu");
    if (answers.isEmpty()) return false;
    const QStringList a = answers.takeFirst().split('|');
    name = a[0];
    password = a[1];
    return true;
  };
  // The first answer fails and adds one rErrNoValidPassword; the second succeeds, so Login returns
  // true.
  EXPECT_TRUE(m->Login(QStringLiteral("Tvorba nového profilu")));
  EXPECT_EQ(userErrors, QStringList({WrenTexts::rErrNoValidPassword}));
  EXPECT_FALSE(m->Login(QStringLiteral("Tvorba nového profilu")));

  userErrors.clear();
  // Messages from the login checks are cleared so a failed run prints only its own.
  ASSERT_TRUE(m->Execute()) << userErrors.join('\n').toStdString();
  auto e = OpenNew(*m);
  EXPECT_EQ(Count(*e, "FIRM"), 3);
  EXPECT_EQ(Count(*e, "NOTE"), 1);
  // With the groups left as offered, the firms, the project and the starting rows all arrive.
  EXPECT_GT(Count(*e, "CITYZIP"), 0);  // group 5 copied from the source's starting rows
}

TEST_P(WrenRun, ATakenAliasOrFolderIsRefusedAndKeptAsItWas) {
  // The new profile would take the name of the existing FIRMA.
  auto m = NewManager();
  m->SetSourceMode(smEmpty);
  m->DestProfil->ProfilNum = 50;
  m->DestProfil->Name = QStringLiteral("Druhá");
  // "firma" differs from the existing FIRMA only in case, yet the alias counts as taken.
  m->SetDestFolder(ProfilesFolder() + "firma");
  EXPECT_EQ(m->CheckDestination(), "Profil s aliasem firma již na serveru existuje. Zvolte jiný adresář profilu.");
  // Execute refuses as well, ending its messages with rNotCreated; neither the alias nor a new
  // folder appears.
  EXPECT_FALSE(m->Execute());
  EXPECT_TRUE(userErrors.join('\n').endsWith(WrenTexts::rNotCreated)) << userErrors.join('\n').toStdString();
  EXPECT_TRUE(AliasExists("FIRMA"));
  EXPECT_FALSE(QFileInfo::exists(ProfilesFolder() + "firma"));
  // A fresh engine reopens the source to show its rows and site number survived.
  TDBEngine again;
  again.SetProfilPath(ProfilePathOn(GetParam(), root, "FIRMA"));
  ASSERT_TRUE(again.Open());
  EXPECT_EQ(Count(again, "FIRM"), 3);
  EXPECT_EQ(Value(again, "SELECT PROFIL_CP FROM SITESET"), "7");
  // The remaining checks use local folders and aliases, so the server run stops here.
  if (OnServer()) return;
  // A folder that an alias of another name names, and a folder that holds a profile.
  ASSERT_TRUE(again.AddAlias("JINY", root.path() + "/data/Prazdny", false));
  m->SetDestFolder(root.path() + "/data/Prazdny");
  EXPECT_EQ(m->CheckDestination(), "Adresář " + root.path() + "/data/Prazdny již používá profil JINY. Zvolte jiný adresář profilu.");
  QDir().mkpath(ProfilesFolder() + "Stara");
  // An empty profile.db in the folder is enough for the check to report existing data.
  QFile(ProfilesFolder() + "Stara/profile.db").open(QIODevice::WriteOnly);
  m->SetDestFolder(ProfilesFolder() + "Stara");
  EXPECT_EQ(m->CheckDestination(), WrenTexts::rFolderHoldsData);
  m->SetDestFolder("Profiles/Stara");  // relative: in the program's home
  EXPECT_EQ(m->CheckDestination(), WrenTexts::rFolderHoldsData);
  // Execute refuses the relative path too, and the existing file is left in place.
  EXPECT_FALSE(m->Execute());
  EXPECT_TRUE(QFileInfo::exists(ProfilesFolder() + "Stara/profile.db"));
  // "!SYSTEM" is refused in upper case as "/p/!system" was in lower case.
  m->SetDestFolder(ProfilesFolder() + "!SYSTEM");
  EXPECT_FALSE(m->CheckDestination().isEmpty());
}

TEST_P(WrenRun, AnAbortedCopyRemovesOnlyItsOwnAndARetryWorks) {
  auto m = NewManager();
  m->LoadLocalProfiles();
  m->SetSourceMode(smLocal);
  m->SourceProfil->Assign(*m->LocalProfiles->GetItem(0));
  ASSERT_TRUE(m->OpenSourceProfil());
  // A folder that exists with a file of the user's: both stay.
  QDir().mkpath(m->DestProfil->AliasPath);
  QFile(m->DestProfil->AliasPath + "/poznamky.txt").open(QIODevice::WriteOnly);
  // The hook aborts at the first table-copy message, so the run stops partway through copying.
  m->SetOnProgress([&](const QString& text, int, int) {
    if (text.startsWith("Kopíruji data tabulky")) m->Abort();
  });
  // Execute returns false and Aborted is set; the monitor notes the interruption, and userErrors
  // ends with rNotCreated.
  EXPECT_FALSE(m->Execute());
  EXPECT_TRUE(m->Aborted);
  EXPECT_TRUE(monitor.contains("Zpracování bylo přerušeno.")) << monitor.join('\n').toStdString();
  EXPECT_TRUE(userErrors.join('\n').endsWith(WrenTexts::rNotCreated)) << userErrors.join('\n').toStdString();
  EXPECT_FALSE(AliasExists("FIRMA_kopie"));
  // Cleanup removes only what the run made: the user's file is the only file left, and the source
  // alias survives.
  EXPECT_EQ(QDir(m->DestProfil->AliasPath).entryList(QDir::Files), QStringList({"poznamky.txt"}));
  EXPECT_TRUE(AliasExists("FIRMA"));

  // With the hook cleared, the retry runs to the end in the same folder, which still holds the
  // user's file.
  m->SetOnProgress(nullptr);
  userErrors.clear();
  ASSERT_TRUE(m->Execute()) << userErrors.join('\n').toStdString();
  EXPECT_EQ(Count(*OpenNew(*m), "FIRM"), 3);
}

TEST_P(WrenRun, ACopyThatLosesRowsOrTablesFailsAndSaysWhich) {
  // The source's TREE lacks its key (two rows with one key), its EMAIL is gone.
  TPellTable* tree = source.AddTable(QStringLiteral("Tree"), QStringLiteral("TREE"));
  // TREE is recreated without indexes so that two rows can share the key 7/1.
  tree->FieldDefs.clear();
  tree->FieldDefs.Add("CPCOB", ftInteger);
  tree->FieldDefs.Add("COB", ftInteger);
  tree->FieldDefs.Add("NAME", ftString, 100);
  tree->IndexDefs.clear();
  ASSERT_TRUE(source.CreateTable(tree));
  // Three rows with two sharing a key give the report line "1 of 3 not taken".
  Exec(source, {"INSERT INTO TREE (CPCOB, COB, NAME) VALUES (7, 1, 'A'), (7, 1, 'B'), (7, 2, 'C')"});
  // With EMAIL dropped, that table cannot be copied at all.
  ASSERT_TRUE(source.AddTable(QStringLiteral("Email"), QStringLiteral("EMAIL"))->DeleteTable());
  // Closed so the manager opens the source on its own.
  source.Close();

  auto m = NewManager();
  m->LoadLocalProfiles();
  m->SetSourceMode(smLocal);
  m->SourceProfil->Assign(*m->LocalProfiles->GetItem(0));
  ASSERT_TRUE(m->OpenSourceProfil());
  EXPECT_FALSE(m->Execute());
  // The report lists the missing table, then the partly copied one, then rNotCreated, and the
  // monitor receives exactly the same lines.
  EXPECT_EQ(m->RunReport, QStringList({"Tabulka EMAIL nebyla převzata.", "Z tabulky TREE nebyl převzat 1 záznam z 3.",
                                       WrenTexts::rNotCreated}));
  EXPECT_EQ(monitor, m->RunReport);
  EXPECT_FALSE(AliasExists("FIRMA_kopie"));
  QFile log(home + "/Wren.log");
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(log.readAll());  // (the Czech letters are CP1250 there)
  EXPECT_TRUE(text.contains("Tabulka EMAIL nebyla p")) << text.toStdString();
  // The upper-case form of the partial-table line must also reach the log.
  EXPECT_TRUE(text.contains("NEBYL")) << text.toStdString();
}

// On a database server the new profile gets messages 434 and 435 (WREN, 0, its alias).
class WrenServerRun : public WrenRun {
 protected:
  // A 435 payload is "435 " followed by hex; the prefix is checked, and the hex after four
  // characters is decoded into the request.
  static TProgramPerformedPluginRequest EndMessage(const QString& payload) {
    EXPECT_TRUE(payload.startsWith("435 ")) << payload.toStdString();
    return TProgramPerformedPluginRequest::Decode(QByteArray::fromHex(payload.mid(4).toLatin1()));
  }
};

TEST_P(WrenServerRun, TheServerHearsOfTheNewProfile) {
  PGconn* listener = nullptr;
  auto m = NewManager();
  m->SetSourceMode(smEmpty);
  m->DestProfil->ProfilNum = 44;
  m->DestProfil->Name = QStringLiteral("Zprávy");
  m->SetDestFolder(ProfilesFolder() + "ZPRAVY");
  // Listening begins inside the first progress callback, during the run, not before Execute.
  m->SetOnProgress([&](const QString&, int, int) {
    if (!listener) listener = ListenToServerMessages("ZPRAVY");
  });
  ASSERT_TRUE(m->Execute()) << userErrors.join('\n').toStdString();
  ASSERT_EQ(PQstatus(listener), CONNECTION_OK);
  // Two messages are expected: a bare 434, then a 435 carrying WREN, result 0 and the alias.
  const QStringList payloads = ServerMessages(listener, 2);
  PQfinish(listener);
  ASSERT_EQ(payloads.size(), 2) << payloads.join('\n').toStdString();
  EXPECT_EQ(payloads[0], "434");
  const TProgramPerformedPluginRequest end = EndMessage(payloads[1]);
  EXPECT_EQ(end.ProgramName, "WREN");
  EXPECT_EQ(end.Result, 0);
  EXPECT_EQ(end.Alias, "ZPRAVY");
}

// A stopped run ends with 435 and the result 2, before its database goes. (The
// test listens where the message is sent through the manager's hook: a session
// on the new database would keep it from being dropped.)
class TEndProbeManager : public TWrenManager {
 public:
  // After the base builds the request, the engine it goes out through is replaced by Probe.
  void DoSendEndMessageToServer(QByteArray& request, int& size, TPellBaseDBEngine*& engine, QString& name) override {
    TWrenManager::DoSendEndMessageToServer(request, size, engine, name);
    engine = Probe;
  }
  // Set by the test before Execute; it routes the end message through the source.
  TPellBaseDBEngine* Probe = nullptr;
};

TEST_P(WrenServerRun, AStoppedRunTellsTheServerItWasCancelled) {
  TEndProbeManager m;
  Record(m);
  m.Probe = &source;
  // Listening is on FIRMA, the source's alias, because Probe sends the end message there.
  PGconn* listener = ListenToServerMessages("FIRMA");
  m.SetSourceMode(smEmpty);
  m.DestProfil->ProfilNum = 45;
  m.DestProfil->Name = QStringLiteral("Zastavený");
  m.SetDestFolder(ProfilesFolder() + "ZASTAVENY");
  // Aborting at the first progress callback stops the run before any 434.
  m.SetOnProgress([&](const QString&, int, int) { m.Abort(); });
  EXPECT_FALSE(m.Execute());
  const QStringList payloads = ServerMessages(listener, 1);
  PQfinish(listener);
  ASSERT_EQ(payloads.size(), 1) << payloads.join('\n').toStdString();  // no 434
  const TProgramPerformedPluginRequest end = EndMessage(payloads[0]);
  // Result 2 marks the cancelled run, and the alias ZASTAVENY is not left behind.
  EXPECT_EQ(end.Result, 2);
  EXPECT_EQ(end.Alias, "ZASTAVENY");
  EXPECT_FALSE(AliasExists("ZASTAVENY"));
}

// WrenRun runs on both engines; WrenServerRun runs only on PostgreSQL because it listens for
// server messages.
INSTANTIATE_TEST_SUITE_P(SQLite, WrenRun, ::testing::Values(TestEngine::SQLite), TestEngineName);
INSTANTIATE_TEST_SUITE_P(PostgreSQL, WrenRun, ::testing::Values(TestEngine::PostgreSQL), TestEngineName);
INSTANTIATE_TEST_SUITE_P(PostgreSQL, WrenServerRun, ::testing::Values(TestEngine::PostgreSQL), TestEngineName);

}  // namespace
