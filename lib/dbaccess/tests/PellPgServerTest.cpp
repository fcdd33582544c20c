// The engine against a real PostgreSQL server that the tests stop and start:
// the codes of a lost connection and an unreachable server, the start of the
// local server by OpenCorrect, and the plug-in messages (NOTIFY and 437).
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/select.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QScopeGuard>
#include <QThread>
#include <atomic>
#include <thread>

#include "DBTestFixture.h"
#include "ExtendedTables.h"
#include "PellPluginEngines.h"
#include "Registry.h"

namespace {

class PgServerTest : public DBEngines {
 protected:
  void SetUp() override {
    DBEngines::SetUp();
    if (HasFatalFailure()) return;
    engine->OnErrorEngine = [this](int code, const QString&, const QString& op, const QString&, const QString&) {
      engineCodes << QStringLiteral("%1|%2").arg(code).arg(op);
    };
  }
  void TearDown() override {
    // The next test needs the server, whatever this one did to it.
    if (!TPgTestCluster::Instance().Ok()) TPgTestCluster::Instance().Start();
  }

  // A session of the test itself on the profile's database.
  PGconn* Listen() {
    PGconn* conn = PQconnectdb(TPgTestCluster::Instance().ConnectionInfo(QStringLiteral("FIRMA")).constData());
    EXPECT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    PQclear(PQexec(conn, "LISTEN pellane"));
    return conn;
  }
  // The next notification, waiting on the socket at most a minute.
  static QString NextNotification(PGconn* conn) {
    for (QDeadlineTimer deadline(60000); !deadline.hasExpired();) {
      PQconsumeInput(conn);
      if (PGnotify* n = PQnotifies(conn)) {
        QString payload = QString::fromUtf8(n->extra);
        PQfreemem(n);
        return payload;
      }
      fd_set fds;
      FD_ZERO(&fds);
      FD_SET(PQsocket(conn), &fds);
      timeval wait{0, 100000};
      select(PQsocket(conn) + 1, &fds, nullptr, nullptr, &wait);
    }
    return {};
  }

  QStringList engineCodes;
};

class EndMessageManager : public TPellDBManager {
 public:
  TPellBaseDBEngine* Engine = nullptr;
  void DoSendEndMessageToServer(QByteArray& request, int& size, TPellBaseDBEngine*& engine, QString& name) override {
    TProgramPerformedPluginRequest r;
    r.Alias = QStringLiteral("FIRMA");
    request = r.Encode();
    size = TProgramPerformedPluginRequest::Size;
    engine = Engine;
    name = QStringLiteral("Wren");
  }
};

}  // namespace

TEST_P(PgServerTest, LostConnectionIsCodeTwoAndAStoppedServerCodeThree) {
  TPgTestCluster& cluster = TPgTestCluster::Instance();
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  AddFirm(t, 1, "A");
  ASSERT_TRUE(cluster.Stop()) << cluster.Error().toStdString();
  // A table's failure on the broken connection reaches the engine as code 2.
  EXPECT_FALSE(t->FindKey({1}) && t->LastErrorCode == 0);
  EXPECT_EQ(t->LastErrorCode, 2);
  EXPECT_TRUE(engineCodes.contains("2|")) << engineCodes.join(',').toStdString();
  EXPECT_FALSE(engine->Connected);
  EXPECT_TRUE(errors.join('\n').contains("ErrCode 11276")) << errors.join('\n').toStdString();
  // A new engine finds no server: code 3, also through OpenCorrect on a PIPE path.
  TDBEngine other;
  int code = 0;
  other.OnErrorEngine = [&](int c, const QString&, const QString&, const QString&, const QString&) { code = c; };
  other.SetProfilPath(ProfilePath());
  EXPECT_FALSE(other.Open());
  EXPECT_EQ(code, 3);
  EXPECT_FALSE(other.OpenCorrect());
  ASSERT_TRUE(cluster.Start()) << cluster.Error().toStdString();
  ASSERT_TRUE(other.Open());
  TPellTable* again = other.AddTable("", "FIRM");
  ASSERT_TRUE(again->OpenTable());
  EXPECT_EQ(again->RecordCount(), 1);
}

// A transaction that a server stop ended stays the owner's to end: the tables
// holding the broken connection fail (never crash) and nothing goes to a new
// connection, also when the server is back before the owner's rollback.
TEST_P(PgServerTest, AServerStopInATransactionWritesNothingOutsideIt) {
  TPgTestCluster& cluster = TPgTestCluster::Instance();
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  AddFirm(t, 1, "A");
  ASSERT_TRUE(engine->StartTransaction());
  AddFirm(t, 2, "B");
  ASSERT_TRUE(cluster.Stop()) << cluster.Error().toStdString();
  ASSERT_TRUE(cluster.Start()) << cluster.Error().toStdString();
  EXPECT_TRUE(engine->InTransaction());
  t->Append();
  t->FieldByName("CF")->SetAsInteger(3);
  EXPECT_FALSE(t->PostTable());
  t->Cancel();
  t->Close();
  TPellTable* other = engine->AddTable("Other", "FIRM");
  EXPECT_FALSE(other->OpenTable());
  EXPECT_FALSE(engine->Commit());
  engine->Rollback();
  EXPECT_FALSE(engine->InTransaction());
  TDBEngine fresh;
  fresh.SetProfilPath(ProfilePath());
  ASSERT_TRUE(fresh.Open());
  TPellTable* firms = fresh.AddTable("", "FIRM");
  ASSERT_TRUE(firms->OpenTable());
  EXPECT_EQ(firms->RecordCount(), 1);
}

// A table opened in a transaction that a failed statement ended fails to
// open, and after the rollback the same connection opens it and reads it.
TEST_P(PgServerTest, ATableThatCannotBeDescribedLeavesTheConnectionUsable) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  AddFirm(t, 1, "A");
  t->Close();
  ASSERT_TRUE(engine->StartTransaction());
  TPellQuery* q = engine->AddQuery("Bad");
  q->SQL = QStringList{QStringLiteral("SELECT 1 / 0")};
  EXPECT_FALSE(q->OpenQuery());
  q->Close();
  TPellTable* other = engine->AddTable("Other", "FIRM");
  EXPECT_FALSE(other->OpenTable());
  engine->Rollback();
  errors.clear();
  TPellTable* again = engine->AddTable("Again", "FIRM");
  ASSERT_TRUE(again->OpenTable()) << errors.join('\n').toStdString();
  EXPECT_EQ(again->RecordCount(), 1);
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// A table's description is read from the server once per connection: mails
// written one transaction each (the write lock, the table opened anew) ask the
// catalog nothing more. The connection's own change of a table is seen, and
// so is the rollback of a table it made.
TEST_P(PgServerTest, ATablesDescriptionIsReadOncePerConnection) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  t->Close();
  TPgTestCluster& cluster = TPgTestCluster::Instance();
  ASSERT_TRUE(cluster.ResetStatementCounts());
  for (int mail = 1; mail <= 5; ++mail) {
    ASSERT_TRUE(engine->StartTransaction());
    ASSERT_TRUE(engine->LockTableAgainstWriters(QStringLiteral("FIRM")));
    TPellTable* m = engine->AddTable(QStringLiteral("Mail%1").arg(mail), QStringLiteral("FIRM"));
    ASSERT_TRUE(m->OpenTable());
    AddFirm(m, mail, QStringLiteral("F%1").arg(mail));
    ASSERT_TRUE(engine->Commit());
    m->Close();
  }
  const QString columnsRead = QStringLiteral("SELECT a.attname, format_type");
  EXPECT_EQ(cluster.StatementCalls(columnsRead), 0);

  TPellQuery* q = engine->AddQuery(QStringLiteral("Change"));
  q->SQL = QStringList{QStringLiteral("ALTER TABLE \"FIRM\" ADD COLUMN \"EXTRA\" INTEGER")};
  ASSERT_TRUE(q->ExecSQL()) << queryErrors.join('\n').toStdString();
  TPellTable* changed = engine->AddTable(QStringLiteral("Changed"), QStringLiteral("FIRM"));
  ASSERT_TRUE(changed->OpenTable());
  EXPECT_TRUE(std::any_of(changed->FieldDefs.begin(), changed->FieldDefs.end(),
                          [](const TFieldDef& f) { return f.Name == QLatin1String("EXTRA"); }));
  EXPECT_EQ(cluster.StatementCalls(columnsRead), 1);

  ASSERT_TRUE(engine->StartTransaction());
  q->SQL = QStringList{QStringLiteral("CREATE TABLE \"SCRATCH\" (\"A\" INTEGER)")};
  ASSERT_TRUE(q->ExecSQL()) << queryErrors.join('\n').toStdString();
  TPellTable* scratch = engine->AddTable(QStringLiteral("Scratch"), QStringLiteral("SCRATCH"));
  EXPECT_TRUE(scratch->Exists());
  ASSERT_TRUE(engine->Rollback());
  EXPECT_FALSE(scratch->Exists());
}

// LOCAL: the registry names the protocol and the server program; OpenCorrect
// starts that program when the server cannot be reached and tries again.
TEST_P(PgServerTest, OpenCorrectStartsTheLocalServer) {
  TPgTestCluster& cluster = TPgTestCluster::Instance();
  QString starter = root.path() + "/start-server.sh";
  {
    QFile f(starter);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1/started'\n%2 %3/pg_ctl -D %4/data -o \"-k %4 -c listen_addresses=127.0.0.1 -p %5 "
                           "-c fsync=off\" -l %4/log -w start >/dev/null 2>&1\n")
                .arg(root.path(), geteuid() == 0 ? QStringLiteral("runuser -u postgres --") : QString(),
                     TPgTestCluster::BinDir(), cluster.SocketDir())
                .arg(cluster.Port())
                .toUtf8());
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
  }
  TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\PELLANE\\Server", true));
  reg.WriteBool("Protocol_Pipe", true);
  reg.WriteString("ProgramPath", root.path());
  reg.WriteString("ProgramFile", "start-server.sh");
  engine->Close();
  ASSERT_TRUE(cluster.Stop());
  TDBEngine local;
  QStringList codes;
  local.OnErrorEngine = [&](int c, const QString&, const QString&, const QString&, const QString&) { codes << QString::number(c); };
  local.SetProfilPath("LOCAL://x\\FIRMA");
  EXPECT_EQ(local.ConnectionType, stPipe);
  EXPECT_FALSE(local.Open());
  EXPECT_EQ(codes, QStringList({"3"}));
  ASSERT_TRUE(local.OpenCorrect());
  EXPECT_TRUE(QFile::exists(root.path() + "/started"));
  EXPECT_TRUE(local.ExistsAlias("FIRMA"));
  // The script started the server on its own; the cluster object learns it.
  EXPECT_TRUE(cluster.Stop());
}

TEST_P(PgServerTest, PostsAreNotificationsAndTablesInUseAsksTheServer) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  EXPECT_TRUE(engine->TablesNotInUse());  // only the engine's own session
  PGconn* listener = Listen();
  EXPECT_FALSE(engine->TablesNotInUse());  // another session works in FIRMA
  engine->PostServerMessage();
  EXPECT_EQ(NextNotification(listener), "434");
  EndMessageManager manager;
  manager.Engine = engine.get();
  manager.SendEndMessageToServer(2);
  QString end = NextNotification(listener);
  ASSERT_TRUE(end.startsWith("435 ")) << end.toStdString();
  QByteArray record = QByteArray::fromHex(end.mid(4).toLatin1());
  ASSERT_EQ(record.size(), TProgramPerformedPluginRequest::Size);
  TProgramPerformedPluginRequest r = TProgramPerformedPluginRequest::Decode(record);
  EXPECT_EQ(r.ProgramName, "WREN");
  EXPECT_EQ(r.Result, 2);
  EXPECT_EQ(r.Alias, "FIRMA");
  PQfinish(listener);  // (its server process ends on its own time)
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// A profile or alias name is a name, never SQL.
TEST_P(PgServerTest, HostileAliasesStayNames) {
  const QString hostile = QStringLiteral("X\"; DROP DATABASE \"FIRMA");
  ASSERT_TRUE(engine->AddAlias(hostile, hostile, true));
  EXPECT_TRUE(engine->ExistsAlias(hostile));
  EXPECT_TRUE(engine->ExistsAlias("FIRMA"));
  TDBEngine other;
  other.SetProfilPath(QStringLiteral("PIPE://Pellane@test\\") + hostile);
  ASSERT_TRUE(other.Open());
  TPellTable* t = other.AddTable("", "T'; DROP TABLE x; --");
  t->FieldDefs.Add("A", ftInteger);
  ASSERT_TRUE(other.CreateTable(t));
  ASSERT_TRUE(t->OpenTable());
  QStringList names;
  other.GetTableNames(other.ProfilName, names, true);
  EXPECT_EQ(names, QStringList({"T'; DROP TABLE X; --"}));
  other.Close();
  EXPECT_TRUE(engine->DeleteAlias(hostile));
  EXPECT_TRUE(engine->ExistsAlias("FIRMA"));
}

// An alias is found without regard to letter case, accented letters too, whatever
// the server's locale (the test cluster's is C): a profile path names it in capitals.
TEST_P(PgServerTest, AccentedAliasesAreFoundInEitherCase) {
  ASSERT_TRUE(engine->AddAlias(QStringLiteral("Účetní"), QStringLiteral("Účetní"), true));
  EXPECT_TRUE(engine->ExistsAlias(QStringLiteral("ÚČETNÍ")));
  EXPECT_EQ(engine->GetAliasPath(QStringLiteral("účetní")), QStringLiteral("Účetní"));
  TDBEngine other;
  other.SetProfilPath(QStringLiteral("PIPE://Pellane@test\\Účetní"));
  ASSERT_TRUE(other.Open());
  TPellTable* t = other.AddTable("", "T");
  t->FieldDefs.Add("A", ftInteger);
  EXPECT_TRUE(other.CreateTable(t)) << errors.join('\n').toStdString();
  other.Close();
  EXPECT_TRUE(engine->DeleteAlias(QStringLiteral("ÚČETNÍ")));
  EXPECT_FALSE(engine->ExistsAlias(QStringLiteral("Účetní")));
}

// A connection to a profile's database makes what the layer needs when any
// of it is missing; the server's maintenance database, which the engine uses
// for the list of databases, is left as it is.
TEST_P(PgServerTest, AProfilesDatabaseGetsBackWhatItLacksAndTheMaintenanceOneNothing) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  const auto count = [](const char* database, const char* sql) {
    PGconn* conn = PQconnectdb(TPgTestCluster::Instance().ConnectionInfo(QLatin1String(database)).constData());
    PGresult* r = PQexec(conn, sql);
    const int n = PQresultStatus(r) == PGRES_TUPLES_OK ? atoi(PQgetvalue(r, 0, 0)) : -1;
    PQclear(r);
    PQfinish(conn);
    return n;
  };
  const char* objects =
      "SELECT (SELECT count(*) FROM pg_proc WHERE proname IN ('pell_other_sessions', 'pell_nvarchar')) + "
      "(SELECT count(*) FROM pg_collation WHERE collname = 'pell_cs_ci')";
  EXPECT_EQ(count("FIRMA", objects), 3);
  EXPECT_EQ(count("FIRMA", "DROP FUNCTION pell_other_sessions()"), -1);  // a command, no rows
  EXPECT_EQ(count("FIRMA", "SELECT count(*) FROM pg_proc WHERE proname = 'pell_other_sessions'"), 0);
  TDBEngine other;
  other.SetProfilPath(QStringLiteral("PIPE://Pellane@test\\FIRMA"));
  ASSERT_TRUE(other.Open());
  EXPECT_FALSE(other.TablesNotInUse());  // asked on a new connection to FIRMA, where the fixture works
  EXPECT_EQ(count("FIRMA", objects), 3);
  EXPECT_EQ(count("postgres", objects), 0);
  other.Close();
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// The CRM modules' table list is read over the sessions the engine has open:
// with no new session allowed to the maintenance or the system database it is
// read again; a failed read is no engine error and leaves the engine's state.
TEST_P(PgServerTest, TheExtendedTableListIsReadOverTheEnginesOwnSessions) {
  ExtendedObject().ClearTables();
  const auto cleared = qScopeGuard([] { ExtendedObject().ClearTables(); });
  const auto system = [&](const char* sql) {
    TPellQuery q;
    engine->InitQuery(&q, QStringLiteral("!System"));
    q.SQL = QStringList{QLatin1String(sql)};
    EXPECT_TRUE(q.ExecSQL()) << sql << ": " << errors.join('\n').toStdString();
  };
  system(
      "CREATE TABLE \"EXTTABLES\" (\"ID\" INTEGER, \"TABLENAME\" VARCHAR(40), \"MODUL\" VARCHAR(40), "
      "\"DESC\" VARCHAR(80), \"SYNCHRO\" BOOLEAN, \"SYNTYPEIMPORT\" INTEGER, \"TERNINDEX\" VARCHAR(40), "
      "\"PLOVERINDEX\" VARCHAR(40))");
  system("INSERT INTO \"EXTTABLES\" VALUES (100, 'cars', 'Fleet', 'Auta', TRUE, 1, '', 'iKEY')");
  ExtendedObject().LoadTables(engine.get());
  ASSERT_TRUE(ExtendedObject().Loaded);
  EXPECT_EQ(ExtendedObject().Tables.Count(), 1);

  // A session on a third database, as no database lets its own sessions shut it.
  PGconn* admin = PQconnectdb(TPgTestCluster::Instance().ConnectionInfo(QStringLiteral("template1")).constData());
  ASSERT_EQ(PQstatus(admin), CONNECTION_OK) << PQerrorMessage(admin);
  const auto allow = [admin](bool yes) {
    for (const char* database : {"postgres", "\"!System\""}) {
      const QByteArray sql =
          QByteArray("ALTER DATABASE ") + database + " ALLOW_CONNECTIONS " + (yes ? "true" : "false");
      PGresult* r = PQexec(admin, sql.constData());
      EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(admin);
      PQclear(r);
    }
  };
  allow(false);
  bool disallowed = true;
  const auto allowed = qScopeGuard([&] {
    if (disallowed) allow(true);
    PQfinish(admin);
  });
  system("INSERT INTO \"EXTTABLES\" VALUES (101, 'TRIPS', 'Fleet', 'Jízdy', FALSE, 2, 'iDATE', '')");
  ExtendedObject().ClearTables();
  ExtendedObject().LoadTables(engine.get());
  ASSERT_TRUE(ExtendedObject().Loaded) << errors.join('\n').toStdString();
  EXPECT_EQ(ExtendedObject().Tables.Count(), 2);
  EXPECT_TRUE(engineCodes.isEmpty()) << engineCodes.join(',').toStdString();
  allow(true);
  disallowed = false;

  // A list without its columns, then a stopped server: not loaded, nothing to the engine's handler.
  system("ALTER TABLE \"EXTTABLES\" DROP COLUMN \"MODUL\"");
  engine->LastErrorCode = 7;
  engine->LastErrorMessage = QStringLiteral("earlier");
  ExtendedObject().ClearTables();
  ExtendedObject().LoadTables(engine.get());
  EXPECT_FALSE(ExtendedObject().Loaded);
  EXPECT_EQ(ExtendedObject().Tables.Count(), 0);
  EXPECT_FALSE(queryErrors.isEmpty());
  TPgTestCluster& cluster = TPgTestCluster::Instance();
  ASSERT_TRUE(cluster.Stop()) << cluster.Error().toStdString();
  errors.clear();
  ExtendedObject().LoadTables(engine.get());
  EXPECT_FALSE(ExtendedObject().Loaded);
  EXPECT_FALSE(errors.isEmpty());
  EXPECT_TRUE(engineCodes.isEmpty()) << engineCodes.join(',').toStdString();
  EXPECT_EQ(engine->LastErrorCode, 7);
  EXPECT_EQ(engine->LastErrorMessage, "earlier");
  EXPECT_TRUE(engine->Connected);
  ASSERT_TRUE(cluster.Start()) << cluster.Error().toStdString();
}

INSTANTIATE_TEST_SUITE_P(PostgreSQL, PgServerTest, ::testing::Values(TestEngine::PostgreSQL), TestEngineName);

// Two writers of one profile (two imports) take turns: the second transaction
// starts only after the first committed, and then sees its rows.
TEST_P(PgServerTest, WriteTransactionsOfOneProfileTakeTurns) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  ASSERT_TRUE(engine->StartTransaction());
  AddFirm(t, 1, "A");
  int seenBySecond = -1;
  std::atomic<bool> secondEnded{false};
  std::thread second([&] {
    const auto ended = qScopeGuard([&] { secondEnded = true; });
    TDBEngine other;
    other.SetProfilPath(ProfilePath());
    if (!other.Open() || !other.StartTransaction()) return;
    TPellQuery* q = other.AddQuery("Count");
    q->SQL = QStringList{"SELECT COUNT(*) FROM FIRM"};
    if (q->OpenQuery()) seenBySecond = q->Fields(0)->AsInteger();
    q->Close();
    other.Commit();
  });
  // Wait until the second writer waits for the first one's lock (or gave up).
  TPellQuery* waiting = engine->AddQuery("Waiting");
  waiting->SQL = QStringList{"SELECT COUNT(*) FROM \"pg_locks\" WHERE \"locktype\" = 'advisory' AND NOT \"granted\""};
  bool blocked = false;
  const QDeadlineTimer deadline(60000);
  while (!blocked && !secondEnded && !deadline.hasExpired()) {
    if (!waiting->OpenQuery()) break;
    blocked = waiting->Fields(0)->AsInteger() > 0;
    waiting->Close();
    if (!blocked) QThread::msleep(5);
  }
  EXPECT_TRUE(blocked) << errors.join('\n').toStdString();
  EXPECT_TRUE(engine->Commit());
  second.join();
  EXPECT_EQ(seenBySecond, 1);
}
