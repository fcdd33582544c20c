/*
 * Tests the database engine layer and its embedded SQLite connection. They cover how profile paths
 * are parsed into server type, server and alias, and rebuilt from them. They cover how LOCAL is
 * resolved from the machine's server settings and how aliases and table names are listed, hidden
 * and replaced. They also check how tables and profiles behave when their engine closes or dies,
 * and which Czech texts reach the user on failure. Most tests start from the fixture's engine, a
 * DIRECT one on the alias FIRMA; the registry writes made here steer engines created afterwards in
 * the same test.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <functional>

#include "DBTestFixture.h"
#include "PellSqliteConnection.h"
#include "Registry.h"
#include "TestPorts.h"

namespace {

// One parse expectation: the input path, then the server type, server and alias that
// ParseProfilPath should return; server and alias are expected upper-cased, except a DIRECT
// folder, which keeps its case.
struct ParseCase {
  const char* path;
  int type;
  const char* server;
  const char* alias;
};

}  // namespace

TEST_F(DBFixture, ProfilPathsParse) {
  const ParseCase cases[] = {
      {"tcpip://srv\\firma", stTcpIp, "SRV", "FIRMA"},
      {"DIRECT://C:\\Data\\Firma", stDirect, "C:\\Data", "FIRMA"},  // the folder keeps its case
      {"DIRECT:///data/Firma", stDirect, "/data", "FIRMA"},
      {"direct:///Firma", stDirect, "/", "FIRMA"},
      {"SERVER://firma", stServer, "", "FIRMA"},
      {"srv\\firma", stNone, "SRV", "FIRMA"},
      {"PIPE://FIRMA", stPipe, "", ""},
      {"LOCAL://Local server\\Firma", stLocal, "LOCAL SERVER", "FIRMA"},
      {"shared://x\\y\\z", stShared, "X", "Y\\Z"},
      {"nic://srv\\a", stNone, "SRV", "A"},
      {"FIRMA", stNone, "", ""},
  };
  for (const ParseCase& c : cases) {
    QString server, alias;
    // Starts from 99, a value no case expects, so a parse that never assigns the type fails the
    // check.
    int type = 99;
    engine->ParseProfilPath(QString::fromUtf8(c.path), server, type, alias);
    EXPECT_EQ(type, c.type) << c.path;
    EXPECT_EQ(server, QString::fromUtf8(c.server)) << c.path;
    EXPECT_EQ(alias, QString::fromUtf8(c.alias)) << c.path;
  }
  EXPECT_EQ(engine->BuildProfilPath(stServer, "", "FIRMA"), "SERVER://FIRMA");
  EXPECT_EQ(engine->BuildProfilPath(stTcpIp, "SRV", "FIRMA"), "TCPIP://SRV\\FIRMA");
  EXPECT_EQ(engine->BuildProfilPath(stNone, "SRV", "A"), "SRV\\A");
  EXPECT_EQ(engine->BuildProfilPath(stPipe, "", "A"), "PIPE://A");
  EXPECT_EQ(engine->BuildProfilPath(stDirect, "", "FIRMA"), "DIRECT://" + DataPath("FIRMA"));
}

// The alias lookup ignores case: "firma" finds the folder registered as FIRMA.
TEST_F(DBFixture, DirectPathRegistersTheAliasForTheFolder) {
  EXPECT_EQ(engine->ServerType, stDirect);
  EXPECT_EQ(engine->ProfilName, "FIRMA");
  EXPECT_EQ(engine->GetAliasPath("firma"), DataPath("FIRMA"));
  EXPECT_EQ(engine->ProfilPath, ProfilePath());
  // Applying another folder for the same alias replaces it; the folder's case stays.
  QDir(root.path()).mkpath("data/Other/Firma");
  // A second engine points the same alias name at another folder; setting the path alone registers
  // it, before any Open.
  TDBEngine other;
  other.SetProfilPath("DIRECT://" + DataPath("Other/Firma"));
  EXPECT_EQ(other.GetAliasPath("FIRMA"), DataPath("Other/Firma"));
  ASSERT_TRUE(other.Open());
  TPellTable* t = other.AddTable("", "T");
  t->FieldDefs.Add("A", ftInteger);
  ASSERT_TRUE(other.CreateTable(t));
  // The embedded engine keeps each alias's tables in a single profile.db inside the alias folder,
  // so the new table lands under Other/Firma.
  EXPECT_TRUE(QFile::exists(DataPath("Other/Firma/profile.db")));
}

TEST_F(DBFixture, PathWithoutProtocolUsesPipeAndItsServer) {
  // The database server's socket folder holds no server.
  TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\PELLANE\\Server\\PostgreSQL", true));
  // SocketDir names a folder that does not exist, so no local socket can be found.
  reg.WriteString("SocketDir", root.path() + "/nosocket");
  TDBEngine other;
  // Without a protocol, the path is taken as a pipe to the named server, and ProfilPath is rebuilt
  // with the PIPE prefix.
  other.SetProfilPath("srv\\firma");
  EXPECT_EQ(other.ServerType, stPipe);
  EXPECT_EQ(other.GetServerName(), "SRV");
  EXPECT_EQ(other.Alias, "FIRMA");
  EXPECT_EQ(other.ProfilPath, "PIPE://SRV\\FIRMA");
  // No server answers: reported as not reachable.
  int code = 0;
  // The handler receives the error code, the user text and the operation; the later checks need
  // the code to be 3 and the operation to be OpenEngine.
  other.OnErrorEngine = [&](int c, const QString& user, const QString& op, const QString&, const QString&) {
    code = c;
    EXPECT_EQ(op, "OpenEngine");
    EXPECT_EQ(user, "Nepodařilo se připojit k serveru");
  };
  EXPECT_FALSE(other.Open());
  EXPECT_EQ(code, 3);
  // A failed Open leaves the engine not correctly open either.
  EXPECT_FALSE(other.OpenCorrect());
}

// Each row sets the four Protocol_ flags and the connection type LOCAL should pick. The rows show
// the order Pipe, then TCPIP, then Shared, then Direct. For example, TCPIP with Direct gives
// stTcpIp, and no flag at all gives stNone.
TEST_F(DBFixture, LocalResolvesThroughTheRegistry) {
  struct Case {
    bool pipe, tcpip, shared, direct;
    int connection;
  };
  const Case cases[] = {
      {true, true, true, false, stPipe},      {false, true, true, false, stTcpIp},
      {false, false, true, false, stShared},  {false, false, false, false, stNone},
      {false, false, false, true, stDirect},  {false, true, false, true, stTcpIp},
  };
  for (const Case& c : cases) {
    TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
    // Removes the Protocols subkey, so only the four flags written below take part in the choice.
    reg.DeleteKey("\\SOFTWARE\\PELLANE\\Server\\Protocols");
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\PELLANE\\Server", true));
    reg.WriteBool("Protocol_Pipe", c.pipe);
    reg.WriteBool("Protocol_TCPIP", c.tcpip);
    reg.WriteBool("Protocol_Shared", c.shared);
    reg.WriteBool("Protocol_Direct", c.direct);
    TDBEngine local;
    int reports = 0;
    local.OnError = [&](const QString&) { ++reports; };
    local.SetProfilPath("LOCAL://x\\firma");
    EXPECT_EQ(local.ConnectionType, c.connection);
    // Whatever server the path names ("x" here) is replaced by "Local server", and the alias is
    // upper-cased, whichever connection LOCAL chose.
    EXPECT_EQ(local.ProfilPath, "LOCAL://Local server\\FIRMA");
    // With no protocol allowed, Open fails without calling OnError.
    if (c.connection == stNone) {
      EXPECT_FALSE(local.Open());
      EXPECT_EQ(reports, 0);
    }
    if (c.connection == stDirect) {
      ASSERT_TRUE(local.Open());
      TPellTable* t = local.AddTable("", "T");
      t->FieldDefs.Add("A", ftInteger);
      EXPECT_TRUE(local.CreateTable(t));  // the alias FIRMA of the fixture
    }
  }
}

// The embedded engine's wait for another writer: a setting in seconds, whose
// missing, zero, negative or unreadable value means the long default.
TEST_F(DBFixture, EmbeddedBusyTimeoutIsASetting) {
  // Each row gives the registry value, prefixed "i:" for an integer or "s:" for a string, or none,
  // plus the expected milliseconds. 30 seconds gives 30000. Unusable values give the 120000
  // default, and 999999 seconds is capped at 86400000.
  const struct {
    const char* value;  // nullptr: no value
    int ms;
  } cases[] = {{nullptr, 120000}, {"i:30", 30000}, {"i:0", 120000}, {"i:-5", 120000}, {"s:abc", 120000},
               {"i:999999", 86400000}};
  for (const auto& c : cases) {
    TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\PELLANE\\Server", true));
    // Clears the value left by the previous row, so the "no value" row really has none.
    if (reg.ValueExists("EmbeddedBusyTimeout")) reg.DeleteValue("EmbeddedBusyTimeout");
    if (c.value) {
      const QString v = QString::fromLatin1(c.value);
      if (v.startsWith("i:"))
        reg.WriteInteger("EmbeddedBusyTimeout", v.mid(2).toInt());
      else
        reg.WriteString("EmbeddedBusyTimeout", v.mid(2));
    }
    EXPECT_EQ(TSqliteConnection::BusyTimeoutMs(), c.ms) << (c.value ? c.value : "none");
  }
}

// A statement of a text run again may be the one kept from its last run: it
// starts without the values bound then, two holders of one text each have
// their own, one kept over a change of its table's columns sees the new ones,
// and one that outlives its connection goes without harm.
TEST(SqliteConnection, AStatementRunAgainStartsAfreshWhereverItWasKept) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  auto c = std::make_unique<TSqliteConnection>(dir.filePath("kept.db"), true);
  c->Execute("CREATE TABLE T (A INTEGER, B TEXT)");
  c->Execute("INSERT INTO T VALUES (1, 'x'), (2, NULL)");
  // With ?1 = 1 and ?2 = 'x', row 1 matches both terms and the result is "1". Unbound, both
  // parameters are NULL: A = NULL never holds and B IS NULL matches only row 2, giving "2".
  const QString lookup = QStringLiteral("SELECT group_concat(A) FROM T WHERE A = ?1 OR B IS ?2");
  {
    auto stmt = c->Prepare(lookup);
    stmt->Bind(1, 1);
    stmt->Bind(2, QStringLiteral("x"));
    ASSERT_TRUE(stmt->Step());
    EXPECT_EQ(stmt->Column(0).toString(), "1");
  }
  {
    auto stmt = c->Prepare(lookup);  // nothing bound: both are NULL, not the last run's values
    ASSERT_TRUE(stmt->Step());
    EXPECT_EQ(stmt->Column(0).toString(), "2");  // the row whose B is NULL
  }
  {
    // Two live statements of the same text: the first steps once (A = 1) and the second twice (A =
    // 2), so their cursors must be independent.
    auto first = c->Prepare(QStringLiteral("SELECT A FROM T ORDER BY A"));
    auto second = c->Prepare(QStringLiteral("SELECT A FROM T ORDER BY A"));
    ASSERT_TRUE(first->Step());
    ASSERT_TRUE(second->Step());
    ASSERT_TRUE(second->Step());
    EXPECT_EQ(first->Column(0).toInt(), 1);
    EXPECT_EQ(second->Column(0).toInt(), 2);
  }
  const QString all = QStringLiteral("SELECT * FROM T");
  // Prepares the text and drops it at once, so that a statement kept for this text exists before
  // the table changes.
  c->Prepare(all).reset();
  {
    // The column is added through a separate connection on the same file, so c itself has no part
    // in the schema change.
    TSqliteConnection other(dir.filePath("kept.db"), false);
    other.Execute("ALTER TABLE T ADD COLUMN C INTEGER DEFAULT 7");
  }
  auto stmt = c->Prepare(all);
  ASSERT_TRUE(stmt->Step());
  // The statement prepared again must report the new third column with its default of 7, not the
  // two columns seen when the text was first prepared.
  ASSERT_EQ(stmt->ColumnCount(), 3);
  EXPECT_EQ(stmt->Column(2).toInt(), 7);
  // Resets in this order so that the statement is destroyed after its connection is gone; the test
  // passes if this does not crash.
  auto outliving = c->Prepare(QStringLiteral("SELECT B FROM T"));
  stmt.reset();
  c.reset();
  outliving.reset();
}

// A durable transaction syncs its commit (FULL); before and after it the
// connection keeps its everyday level (NORMAL in WAL mode), also after a rollback.
TEST(SqliteConnection, DurableTransactionRaisesTheSafetyLevelForItsCommitOnly) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TSqliteConnection c(dir.filePath("durable.db"), true);
  const auto level = [&] {
    auto stmt = c.Prepare("PRAGMA synchronous");
    return stmt->Step() ? int(stmt->Column(0).toLongLong()) : -1;
  };
  c.Execute("CREATE TABLE T (A INTEGER)");
  ASSERT_EQ(level(), 1);
  // Runs the durable transaction once ending in commit and once in rollback; both must drop back
  // to level 1 afterwards.
  for (const bool commit : {true, false}) {
    c.StartDurableTransaction();
    EXPECT_EQ(level(), 2) << commit;
    c.Execute("INSERT INTO T VALUES (1)");
    if (commit)
      c.Commit();
    else
      c.Rollback();
    EXPECT_EQ(level(), 1) << commit;
  }
  c.StartTransaction();
  EXPECT_EQ(level(), 1);
  c.Rollback();
  auto count = c.Prepare("SELECT COUNT(*) FROM T");
  ASSERT_TRUE(count->Step());
  // Only the insert from the committed pass survives; the rolled-back one and the plain
  // transaction leave nothing, so the count is 1.
  EXPECT_EQ(count->Column(0).toLongLong(), 1);
}

// A fresh machine has no registry file at all: the embedded engine serves LOCAL,
// so that the DIRECT profiles of its templates open without a database server.
TEST_F(DBFixture, LocalIsTheEmbeddedEngineWithoutAnyServerSettings) {
  // Keeps the old value and points PELLANE_ETC at a folder that does not exist yet, so no registry
  // file can be found.
  const QByteArray etc = qgetenv("PELLANE_ETC");
  qputenv("PELLANE_ETC", QFile::encodeName(DataPath("noetc")));
  TDBEngine local;
  local.SetProfilPath("LOCAL://x\\firma");
  EXPECT_EQ(local.ConnectionType, stDirect);
  TDBEngine direct;
  direct.SetProfilPath(ProfilePath());
  ASSERT_TRUE(direct.Open());
  TPellTable* t = direct.AddTable("", "T");
  t->FieldDefs.Add("A", ftInteger);
  EXPECT_TRUE(direct.CreateTable(t));
  // The first alias makes the file, and it still says the same: a second engine, or
  // a program started later, finds LOCAL on the embedded engine and the alias there.
  QDir().mkpath(DataPath("noetc"));
  TDBEngine first;
  ASSERT_TRUE(first.SetLocalServer());
  ASSERT_TRUE(first.Open());
  ASSERT_TRUE(first.AddAlias("PRVNI", DataPath("PRVNI"), false));
  EXPECT_TRUE(QFile::exists(DataPath("noetc") + "/registry.ini"));
  TDBEngine later;
  ASSERT_TRUE(later.SetLocalServer());
  EXPECT_EQ(later.ServerType, stDirect);
  ASSERT_TRUE(later.Open());
  EXPECT_TRUE(later.ExistsAlias("PRVNI"));
  // With the last argument false, an existing alias is not replaced; elsewhere true replaces one.
  EXPECT_FALSE(later.AddAlias("PRVNI", DataPath("JINAM"), false));  // an existing alias is refused
  qputenv("PELLANE_ETC", etc);
}

TEST_P(DBEngines, AliasAndTableListsHideSystemNames) {
  // Names beginning with $ or ! are hidden from plain listings. The second AddAlias on $HIDDEN
  // fails because replacing is not allowed, and an empty folder is refused.
  ASSERT_TRUE(engine->AddAlias("$HIDDEN", DataPath("FIRMA"), true));
  ASSERT_TRUE(engine->AddAlias("!System", DataPath("System"), true));
  EXPECT_FALSE(engine->AddAlias("$HIDDEN", DataPath("System"), false));
  EXPECT_FALSE(engine->AddAlias("X", "", true));
  QStringList list;
  // Each call replaces the list's contents. The true flag adds the $ names but never the ! alias.
  engine->GetAliasNames(list, false);
  EXPECT_EQ(list, QStringList({"FIRMA"}));
  engine->GetAliasNames(list, true);
  list.sort();
  EXPECT_EQ(list, QStringList({"$HIDDEN", "FIRMA"}));
  // Table names come back upper-cased; $ and # names are listed only when the flag is true.
  for (const char* name : {"firm", "$tmp", "#work"}) {
    TPellTable* t = engine->AddTable("", name);
    t->FieldDefs.Add("A", ftInteger);
    ASSERT_TRUE(engine->CreateTable(t));
  }
  engine->GetTableNames("FIRMA", list, false);
  EXPECT_EQ(list, QStringList({"FIRM"}));
  engine->GetTableNames("FIRMA", list, true);
  list.sort();
  EXPECT_EQ(list, QStringList({"#WORK", "$TMP", "FIRM"}));
  EXPECT_TRUE(engine->DeleteAlias("$HIDDEN"));
  EXPECT_FALSE(engine->ExistsAlias("$HIDDEN"));
}

TEST_P(DBEngines, NamedObjectsAreSharedWithoutCase) {
  // The first argument names the shared object, without case, so "X" and "x" give one table. An
  // empty name behaves like the table name, so "" and "firm" give one table, different from the X
  // one. GetTable then finds it by that name.
  TPellTable* a = engine->AddTable("X", "FIRM");
  EXPECT_EQ(engine->AddTable("x", "FIRM"), a);
  TPellTable* b = engine->AddTable("", "FIRM");
  EXPECT_EQ(engine->AddTable("firm", "FIRM"), b);
  EXPECT_NE(a, b);
  EXPECT_EQ(engine->GetTable("FIRM"), b);
  EXPECT_EQ(engine->GetTable("nothing"), nullptr);
  EXPECT_EQ(engine->AddQuery("Q"), engine->AddQuery("q"));
  EXPECT_EQ(b->GetProfilName(), "FIRMA");
}

// Tables the engine initialised are closed with it and detached when it dies.
TEST_P(DBEngines, EngineClosesAndOutlivesItsTables) {
  // t belongs to the engine; own is the test's own table, which InitTable links to the engine.
  TPellTable* t = CreateFirm();
  TPellTable own;
  engine->InitTable(&own, "", "FIRM", "iNAME");
  ASSERT_TRUE(own.OpenTable());
  ASSERT_TRUE(t->OpenTable());
  // Closing the engine closes every table it initialised, both the engine's own and the linked
  // one.
  engine->Close();
  EXPECT_FALSE(own.Active());
  EXPECT_FALSE(t->Active());
  ASSERT_TRUE(engine->Open());
  ASSERT_TRUE(own.OpenTable());
  // Destroying the engine closes own and detaches it, so it has no session and cannot be opened
  // again.
  engine.reset();
  EXPECT_FALSE(own.Active());
  EXPECT_EQ(own.Session(), nullptr);
  EXPECT_FALSE(own.OpenTable());
}

class DBProfilesTest : public DBFixture {
 protected:
  // Makes the alias's SITESET table with one row (profile number, name, collection 1, version
  // 5100) through its own DIRECT engine. The type, alias and profile name are set before Open. A
  // failed ASSERT only ends this helper, not the calling test.
  void MakeSiteSet(const QString& alias, int cp, const QString& name) {
    TDBEngine e;
    e.SetServerType(stDirect);
    e.SetAlias(alias);
    e.SetProfilName(alias);
    ASSERT_TRUE(e.Open());
    TPellTable* t = e.AddTable("", "SITESET");
    t->FieldDefs.Add("PROFIL_CP", ftInteger);
    t->FieldDefs.Add("PROFIL_NAME", ftString, 60);
    t->FieldDefs.Add("DATA_COLLECTION", ftInteger);
    t->FieldDefs.Add("VERSION", ftInteger);
    ASSERT_TRUE(e.CreateTable(t));
    ASSERT_TRUE(t->OpenTable());
    ASSERT_TRUE(t->Append());
    t->FieldByName("PROFIL_CP")->SetAsInteger(cp);
    t->FieldByName("PROFIL_NAME")->SetAsString(name);
    t->FieldByName("DATA_COLLECTION")->SetAsInteger(1);
    t->FieldByName("VERSION")->SetAsInteger(5100);
    ASSERT_TRUE(t->PostTable());
  }
};

TEST_F(DBProfilesTest, LoadProfilesFindsAliasesWithSiteSet) {
  // A and C get a SITESET, while B does not; $C is hidden and !System points at A's folder.
  for (const char* sub : {"A", "B", "C"}) QDir(root.path()).mkpath(QStringLiteral("data/%1").arg(sub));
  engine->AddAlias("A", DataPath("A"), true);
  engine->AddAlias("B", DataPath("B"), true);
  engine->AddAlias("$C", DataPath("C"), true);
  engine->AddAlias("!System", DataPath("A"), true);
  MakeSiteSet("A", 7, "Alfa");
  MakeSiteSet("$C", 8, "Cé");
  TPellBaseDBProfilList list(*engine);
  // Only A and $C are expected: B has no SITESET and the ! alias is skipped even though its folder
  // has one. Until opened, a profile's Name is its alias and its number is 0.
  list.LoadProfiles();
  QStringList names;
  for (int i = 0; i < list.Count(); ++i) {
    names << list.GetItem(i)->Name;
    EXPECT_EQ(list.GetItem(i)->ProfilNum, 0);
    EXPECT_EQ(list.GetItem(i)->ProfilPath, engine->GetFullProfilPath(list.GetItem(i)->Name));
  }
  names.sort();
  EXPECT_EQ(names, QStringList({"$C", "A"}));
  EXPECT_FALSE(QFile::exists(DataPath("B/profile.db")));  // nothing created by looking
  // Opening a profile reads SITESET.
  TPellBaseDBProfil* a = list.GetItem(names.indexOf("A") == 0 ? 0 : 1);
  for (int i = 0; i < list.Count(); ++i)
    if (list.GetItem(i)->Name == "A") a = list.GetItem(i);
  ASSERT_TRUE(a->OpenProfil());
  EXPECT_EQ(a->ProfilNum, 7);
  // After opening, Name, ProfilNum and Version come from the SITESET row written by MakeSiteSet.
  EXPECT_EQ(a->Name, "Alfa");
  EXPECT_EQ(a->Version, 5100);
  EXPECT_TRUE(a->Validate());
  list.Clear();
  EXPECT_TRUE(engine->GetActive());  // clearing the list leaves the engine open
}

TEST_F(DBProfilesTest, ProfileOpeningKeepsTheEngineForTheSamePath) {
  MakeSiteSet("FIRMA", 3, "Firma");
  TPellTable* t = engine->AddTable("", "SITESET");
  ASSERT_TRUE(t->OpenTable());
  auto profil = std::make_unique<TPellBaseDBProfil>();
  // The same path in lower case: the comparison ignores case, so the engine counts as already on
  // this path.
  profil->ProfilPath = engine->ProfilPath.toLower();
  {
    // While attached, the profile uses the given engine; when the attachment goes out of scope it
    // is detached again, so DBEngine is null afterwards.
    const TEngineAttachment attached(*profil, *engine);
    ASSERT_TRUE(profil->OpenDBEngine());
    EXPECT_TRUE(t->Active());  // not closed and reopened
  }
  EXPECT_EQ(profil->DBEngine(), nullptr);
  profil.reset();  // a detached profile leaves the engine open
  EXPECT_TRUE(t->Active());
  profil = std::make_unique<TPellBaseDBProfil>();
  // Unlike the attachment, SetDBEngine leaves the engine with the profile, and destroying the
  // profile then closes the engine and its tables.
  profil->SetDBEngine(*engine);
  profil.reset();  // a profile that still has its engine closes it
  EXPECT_FALSE(t->Active());
}

TEST_F(DBProfilesTest, ValidateReportsAProfileThatCannotOpen) {
  TDBEngine remote;
  TPellBaseDBProfil profil;
  profil.SetDBEngine(remote);
  profil.Name = "Vzdálený";
  profil.ProfilPath = "TCPIP://srv\\firma";
  QString userError;
  profil.OnUserError = [&](const QString& text) { userError = text; };
  // A TCPIP server that cannot be reached makes Validate fail and call OnUserError.
  EXPECT_FALSE(profil.Validate());
  // The engine's reason follows the profile's name.
  EXPECT_TRUE(userError.startsWith("Profil Vzdálený se nepodařilo otevřít: ") && userError.contains("srv"))
      << userError.toStdString();
  // Detached so the profile's destruction does not close remote.
  profil.DetachDBEngine();
}

TEST_F(DBProfilesTest, ManagerPassesAllHandlersToItsEngine) {
  TPellDBManager manager;
  int engineCalls = 0, textCalls = 0;
  manager.SetOnErrorEngine([&](int, const QString&, const QString&, const QString&, const QString&) { ++engineCalls; });
  manager.SetOnError([&](const QString&) { ++textCalls; });
  manager.SetOnErrorTable([](int, const QString&, const QString&, const QString&, const QString&, const QString&) {});
  TDBEngine* e = manager.DBEngine();
  EXPECT_TRUE(e->OnErrorTable);
  // One ReportError reaches both the engine handler and the plain text handler set on the manager.
  e->ReportError(5, "x", "OpenEngine");
  EXPECT_EQ(engineCalls, 1);
  EXPECT_EQ(textCalls, 1);
  EXPECT_NE(manager.SQLObject(), nullptr);
  manager.SendEndMessageToServer(0);  // a plain manager sends nothing
}

TEST_F(DBProfilesTest, CreateAliasUsesTheLastFolderName) {
  QDir(root.path()).mkpath("data/Nový");
  TPellBaseDBProfil profil;
  profil.SetDBEngine(*engine);
  // The trailing slash is kept in the stored folder path but ignored when taking the last folder
  // name for the alias.
  profil.AliasPath = DataPath("Nový") + "/";
  ASSERT_TRUE(profil.CreateAlias());
  // The alias keeps the folder's case, while the lookup by "NOVÝ" ignores it.
  EXPECT_EQ(profil.Alias, "Nový");
  EXPECT_EQ(engine->GetAliasPath("NOVÝ"), DataPath("Nový") + "/");
  profil.DetachDBEngine();
  // Creating an alias writes no file into its folder.
  EXPECT_TRUE(DirectoryIsEmpty(DataPath("Nový"), "*"));
}

// Moving an alias to another folder closes what was open on the old one first.
TEST_F(DBFixture, ReplacingAnAliasClosesItsTables) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  AddFirm(t, 1, "A");
  QDir(root.path()).mkpath("data/Elsewhere");
  // Replacing FIRMA closes its open table, and the new folder has no FIRM to reopen.
  ASSERT_TRUE(engine->AddAlias("FIRMA", DataPath("Elsewhere"), true));
  EXPECT_FALSE(t->Active());
  EXPECT_FALSE(t->OpenTable());  // the new folder has no FIRM
  // Pointing the alias back lets the table open again with its one record.
  ASSERT_TRUE(engine->AddAlias("FIRMA", DataPath("FIRMA"), true));
  ASSERT_TRUE(t->OpenTable());
  EXPECT_EQ(t->RecordCount(), 1);
  // Deleting the alias closes the table once more.
  EXPECT_TRUE(engine->DeleteAlias("FIRMA"));
  EXPECT_FALSE(t->Active());
}

// What reaches the user from the database layer is Czech; the library's own text
// may follow in parentheses.
TEST_F(DBFixture, ErrorTextsForTheUserAreCzech) {
  struct Case {
    const char* what;
    std::function<void()> run;
    const char* phrase;
  };
  const Case cases[] = {
      {"unknown alias", [&] { QStringList list; engine->GetTableNames("NEZNAMY", list, true); },
       "Alias NEZNAMY neexistuje"},
      {"missing table", [&] { EXPECT_FALSE(engine->AddTable(QString(), "CHYBI")->OpenTable()); },
       "Tabulka CHYBI neexistuje"},
      {"statement refused by the library",
       [&] {
         TPellQuery* q = engine->AddQuery("Q");
         q->SQL = QStringList{"SELECT * FROM CHYBI"};
         EXPECT_FALSE(q->OpenQuery());
       },
       "Chyba databáze ("},
      {"alias folder removed",
       [&] {
         QDir(root.path()).mkpath("data/Pryč");
         ASSERT_TRUE(engine->AddAlias("PRYC", DataPath("Pryč"), true));
         QDir(DataPath("Pryč")).removeRecursively();
         QStringList list;
         engine->GetTableNames("PRYC", list, true);
       },
       "aliasu PRYC neexistuje"},
  };
  for (const Case& c : cases) {
    // errors is the fixture's collected error texts, cleared so each case checks only its own
    // messages.
    errors.clear();
    c.run();
    EXPECT_TRUE(errors.join('\n').contains(QString::fromUtf8(c.phrase))) << c.what << ": " << errors.join('\n').toStdString();
  }

  // Servers that cannot be reached: the cause in Czech, libpq's words after it in
  // parentheses.
  TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\PELLANE\\Server\\PostgreSQL", true));
  // No socket exists in this folder, so the PIPE case fails before reaching any server.
  reg.WriteString("SocketDir", root.path() + "/nosocket");
  // The TCPIP case connects to this object's port, and the expected text for it is a refused
  // connection.
  const TClosedPort closed;
  const struct {
    QString path;
    const char* reason;
  } unreachable[] = {
      {"PIPE://srv\\firma", "databázový server neběží (jeho soket neexistuje) (connection to server on socket"},
      {QStringLiteral("TCPIP://Pellane@127.0.0.1:%1\\firma").arg(closed.port()),
       "spojení bylo odmítnuto, databázový server neběží (connection to server at"},
      {"TCPIP://Pellane@db.pellane-test.invalid\\firma",
       "jméno serveru nelze přeložit na adresu (could not translate host name"},
  };
  for (const auto& c : unreachable) {
    TDBEngine other;
    other.SetProfilPath(c.path);
    QString message;
    other.OnErrorEngine = [&](int, const QString&, const QString&, const QString&, const QString& text) { message = text; };
    EXPECT_FALSE(other.Open()) << c.path.toStdString();
    EXPECT_TRUE(message.startsWith(QStringLiteral("Nepodařilo se připojit k databázovému serveru: ") +
                                   QString::fromUtf8(c.reason)))
        << message.toStdString();
    // libpq's text closes the message inside parentheses.
    EXPECT_TRUE(message.endsWith(QLatin1Char(')'))) << message.toStdString();
  }
}

// The set-up helpers of the tools that create profiles, on both engines.
TEST_P(DBEngines, ProfileSetUpHelpers) {
  QDir(root.path()).mkpath("data/Novy/sub");
  TPellBaseDBProfil profil;
  profil.SetDBEngine(*engine);
  // Without AliasPath, CreateAlias fails.
  EXPECT_FALSE(profil.CreateAlias());  // no folder
  profil.AliasPath = DataPath("Novy") + "/";
  ASSERT_TRUE(profil.CreateAlias());
  EXPECT_EQ(profil.Alias, "Novy");
  EXPECT_TRUE(engine->ExistsAlias("NOVY"));
  profil.DetachDBEngine();
  TPellTable* table = engine->AddTable("", "FIRM");
  EXPECT_EQ(engine->GetTable("firm"), table);
  EXPECT_EQ(engine->GetTable("PERSON"), nullptr);

  // Only files count, and only those the mask takes.
  const QString folder = DataPath("Novy");
  // DirectoryIsEmpty counts only files matching the mask, so a folder holding just a sub-folder
  // counts as empty, and so does a missing folder.
  EXPECT_TRUE(DirectoryIsEmpty(folder, "*"));  // a sub-folder only
  QFile file(folder + "/FIRM.tbl");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  EXPECT_FALSE(DirectoryIsEmpty(folder, "*.tbl"));
  EXPECT_TRUE(DirectoryIsEmpty(folder, "*.db"));
  EXPECT_TRUE(DirectoryIsEmpty(DataPath("missing"), "*"));
}

// The local server's protocol and name come from the machine's server key.
TEST_F(DBFixture, SetLocalServerReadsTheServerKey) {
  TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
  // Starts from an empty server key, so no flags remain from earlier tests.
  reg.DeleteKey("\\SOFTWARE\\PELLANE\\Server");
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\PELLANE\\Server", true));
  reg.WriteString("ServerIdent", "Hlavni");
  reg.WriteBool("Protocol_TCPIP", true);
  reg.WriteBool("Protocol_Shared", true);
  TDBEngine local;
  ASSERT_TRUE(local.SetLocalServer());
  EXPECT_EQ(local.ServerType, stTcpIp);
  // The name is built from ServerIdent followed by "@", and TCPIP is chosen over Shared.
  EXPECT_TRUE(local.GetServerName().startsWith("HLAVNI@", Qt::CaseInsensitive)) << local.GetServerName().toStdString();
  // A key that allows no protocol changes nothing.
  reg.WriteBool("Protocol_TCPIP", false);
  reg.WriteBool("Protocol_Shared", false);
  TDBEngine none;
  const int type = none.ServerType;
  // With no protocol allowed, SetLocalServer returns false and leaves ServerType as it was.
  EXPECT_FALSE(none.SetLocalServer());
  EXPECT_EQ(none.ServerType, type);
}
