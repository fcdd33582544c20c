/*
 * Tests the service core over a database data source, once for each engine, SQLite and PostgreSQL.
 * TTestSvc exposes OnStart, Idle and OnStop and replaces ProcessChanges with a counted Step that
 * can fail. This lets the tests drive the schedule with a hand-moved clock instead of the worker
 * thread. Settings are read from svc.ini: the cluster node's naming, and a database section with a
 * connection string and startup, check, retry and stop delays in seconds. The cases cover due
 * times, connection retries, a real server outage, the real worker thread, and turning query rows
 * into record text.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "DataSourceFixture.h"
#include "PellSvcCore.h"
#include "PgTestCluster.h"

namespace {

// Supplies only the base names; the node suffixes come from the base class.
class TTestCluster : public TPlSettingsCluster {
 public:
  QString GetBaseServiceName() const override { return "NorvantaTest"; }
  QString GetBaseDisplayName() const override { return "NORVANTA Test"; }
};

// Points the database settings at the section that WriteSettings fills.
class TTestDBSettings : public TPlSettingsNexusDB {
 public:
  QString GetSectionName() const override { return "Test"; }
};

// Exposes the worker's steps, so tests drive them with a clock of their own.
class TTestSvc : public TPlSvcNexusDB {
 public:
  // The storage is borrowed from the fixture, which keeps it alive for the whole test.
  explicit TTestSvc(TPlCustomStorage* storage) : TPlSvcNexusDB(storage, nullptr, {}) {}
  QString GetName() const override { return "Test"; }
  using TPlSvcNexusDB::Idle;
  using TPlSvcNexusDB::OnStart;
  using TPlSvcNexusDB::OnStop;

  // When Step is empty, a step succeeds. Steps is atomic because the worker thread increments it
  // while the test reads it, and m with cv lets a test wait for that increment.
  std::function<bool()> Step;
  std::atomic<int> Steps{0};
  std::mutex m;
  std::condition_variable cv;

 protected:
  QString ClassName() const override { return "TTestSvc"; }
  // Both settings objects share the service's storage without owning it and load at once.
  // SetSettings then takes ownership of them.
  void CreateSettings() override {
    auto cluster = std::make_unique<TTestCluster>();
    cluster->SetStorage(Storage(), false, true);
    auto settings = std::make_unique<TTestDBSettings>();
    settings->SetStorage(Storage(), false, true);
    SetSettings(std::move(cluster), std::move(settings));
  }
  // Steps is incremented and notified under m, so a waiter in cv.wait_for cannot miss it between
  // checking its predicate and sleeping. If Step throws, nothing is counted, and the exception
  // case relies on that.
  bool ProcessChanges() override {
    const bool ok = Step ? Step() : true;
    std::lock_guard guard(m);
    ++Steps;
    cv.notify_all();
    return ok;
  }
};

}  // namespace

class SvcCoreTest : public DataSourceFixture {
 protected:
  // Each test gets a fresh svc.ini and the manual clock; the base fixture's TearDown puts the
  // system clock back.
  void SetUp() override {
    DataSourceFixture::SetUp();
    storage = std::make_unique<TPlStorageIni>(Path("svc.ini"));
    SetClock(&clock);
  }
  void SetClock(TManualClock* c) { PellDebug::SetClock(c); }
  // Only the first write names Test; the other three land there through the current section. All
  // values are in seconds.
  void WriteSettings(const QString& path, int startup, int check = 300, int retry = 900) {
    ASSERT_TRUE(storage->WriteString("ConnectionString", path, "Test"));
    ASSERT_TRUE(storage->WriteInteger("StartupDelay", startup, ""));
    ASSERT_TRUE(storage->WriteInteger("CheckDelay", check, ""));
    ASSERT_TRUE(storage->WriteInteger("RetryDelay", retry, ""));
  }
  TManualClock clock;
  std::unique_ptr<TPlStorageIni> storage;
};

TEST_P(SvcCoreTest, ClusterNames) {
  struct Case {
    int id, count;
    QString service, display;
  };
  // A NodeCount of 1 or less, including 0 and negative counts, gives the bare names. Above 1, the
  // node id is appended, even when it is 0.
  const Case cases[] = {
      {3, 1, "NorvantaTest", "NORVANTA Test"},
      {3, 0, "NorvantaTest", "NORVANTA Test"},
      {3, -2, "NorvantaTest", "NORVANTA Test"},
      {3, 2, "NorvantaTest_3", "NORVANTA Test ClusterNode 3"},
      {0, 5, "NorvantaTest_0", "NORVANTA Test ClusterNode 0"},
  };
  for (const Case& c : cases) {
    TTestCluster cluster;
    cluster.NodeID = c.id;
    cluster.NodeCount = c.count;
    EXPECT_EQ(cluster.GetServiceName(), c.service);
    EXPECT_EQ(cluster.GetDisplayName(), c.display);
  }
  // Without a Cluster section, the node is 0 of 1. Save writes to Cluster even though the current
  // section has just moved to Other.
  TTestCluster cluster;
  cluster.SetStorage(storage.get(), false, true);  // no Cluster section
  EXPECT_EQ(cluster.NodeID, 0);
  EXPECT_EQ(cluster.NodeCount, 1);
  cluster.NodeID = 4;
  cluster.NodeCount = 2;
  ASSERT_TRUE(storage->WriteString("K", "v", "Other"));
  ASSERT_TRUE(cluster.Save());
  TTestCluster again;
  again.SetStorage(storage.get(), false, true);
  EXPECT_EQ(again.GetServiceName(), "NorvantaTest_4");
  QFile f(Path("svc.ini"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().contains("[Cluster]\r\nNodeID=4\r\nNodeCount=2\r\n"));
}

// Defaults are an empty connection string and delays of 15, 300, 900 and 30 s. Save writes every
// key under Test, in declaration order, whatever the current section is.
TEST_P(SvcCoreTest, DatabaseSettingsDefaultsAndSection) {
  TTestDBSettings settings;
  settings.SetStorage(storage.get(), false, true);
  EXPECT_EQ(settings.ConnectionString, "");
  EXPECT_EQ(std::vector<int>({settings.StartupDelay, settings.CheckDelay, settings.RetryDelay, settings.StopTimeout}),
            std::vector<int>({15, 300, 900, 30}));
  ASSERT_TRUE(storage->WriteString("x", "y", "Elsewhere"));  // the current section moves away
  settings.ConnectionString = ProfilePath();
  settings.CheckDelay = 60;
  ASSERT_TRUE(settings.Save());
  EXPECT_EQ(storage->ReadSection("Test", ""), "\"ConnectionString=" + ProfilePath() +
                                                  "\",\"StartupDelay=15\",\"CheckDelay=60\",\"RetryDelay=900\","
                                                  "\"StopTimeout=30\"");
}

// Timeline with a startup delay of 15 s: nothing runs at 14999 ms, and the first step runs at
// 15000. After a success the next step is the check delay later, 300 s. After a false step it is
// the retry delay later, 900 s. A thrown EDbg counts as a failure: it is logged with its arguments
// and context and not counted by ProcessChanges. The stop timeout is reported in milliseconds,
// 30000. OnStop releases both the data source and the settings.
TEST_P(SvcCoreTest, DueTimesFollowStartupCheckAndRetryDelays) {
  WriteSettings(ProfilePath(), 15, 300, 900);
  auto svc = std::make_shared<TTestSvc>(storage.get());
  svc->OnStart();
  EXPECT_TRUE(svc->DataSource()->IsConnected());  // connected at once
  EXPECT_EQ(svc->StopTimeout(), 30000);
  EXPECT_TRUE(Logged("[*] TTestSvc.DoConnect(\"ProfilPath=" + ProfilePath() + "\") -> Successfully connected to NexusDB"));
  clock.Advance(14999);
  svc->Idle();
  EXPECT_EQ(svc->Steps, 0);
  clock.Advance(1);
  svc->Idle();
  EXPECT_EQ(svc->Steps, 1);
  clock.Advance(299999);
  svc->Idle();
  EXPECT_EQ(svc->Steps, 1);
  svc->Step = [] { return false; };
  clock.Advance(1);
  svc->Idle();  // fails: the next one after the retry delay
  EXPECT_EQ(svc->Steps, 2);
  clock.Advance(899999);
  svc->Idle();
  EXPECT_EQ(svc->Steps, 2);
  svc->Step = []() -> bool { throw EDbg("step broke", "\"N=1\"", "Import"); };
  clock.Advance(1);
  svc->Idle();  // an exception is a failed step, logged
  EXPECT_EQ(svc->Steps, 2);
  EXPECT_TRUE(Logged("[#] TTestSvc.Import(\"N=1\") -> step broke"));
  EXPECT_EQ(svc->NextDue(), clock.Ticks() + 900 * 1000);
  svc->OnStop();
  EXPECT_EQ(svc->DataSource(), nullptr);
  EXPECT_EQ(svc->DBSettings(), nullptr);
}

// A CheckDelay of 0 is logged and replaced by 300. While the service is not connected, Idle makes
// no step and reconnects after 5 s, then 10, 20, 40, doubling until it reaches the retry delay of
// 60, where it stays.
TEST_P(SvcCoreTest, FailedConnectionsAreRetriedSoonerAndZeroDelaysHandled) {
  WriteSettings("DIRCT://nowhere", 0, 0, 60);
  auto svc = std::make_shared<TTestSvc>(storage.get());
  svc->OnStart();
  EXPECT_TRUE(Logged("[!] TTestSvc.OnStart(\"CheckDelay=0\",\"Used=300\") -> CheckDelay must be above 0"));
  EXPECT_TRUE(Logged("[#] TTestSvc.DoConnect(\"ProfilPath=DIRCT://nowhere\") -> NexusDB connection failed"));
  // Not connected: again after 5 s, doubling up to the retry delay.
  for (int expected : {5, 10, 20, 40, 60, 60}) {
    svc->Idle();
    EXPECT_EQ(svc->Steps, 0);
    EXPECT_EQ(svc->NextDue(), clock.Ticks() + expected * 1000) << expected;
    clock.Advance(expected * 1000);
  }
  EXPECT_TRUE(Logged("[!] TTestSvc.Idle(\"NextAttempt=5\") -> No connection to the database"));

  // The path is mended in the file; the service reads it at its next start.
  svc->OnStop();
  EXPECT_TRUE(Logged("[!] TTestSvc.DoDisconnect -> Already disconnected"));
  ASSERT_TRUE(storage->WriteString("ConnectionString", ProfilePath(), "Test"));
  ASSERT_TRUE(storage->WriteInteger("RetryDelay", -1, ""));
  svc->OnStart();
  EXPECT_TRUE(Logged("[!] TTestSvc.OnStart(\"RetryDelay=-1\",\"Used=900\") -> RetryDelay must be above 0"));
  svc->Idle();
  EXPECT_EQ(svc->Steps, 1);
  EXPECT_EQ(svc->NextDue(), clock.Ticks() + 300 * 1000);  // the default check delay
  svc->Step = [] { return false; };
  clock.Advance(300 * 1000);
  svc->Idle();
  EXPECT_EQ(svc->NextDue(), clock.Ticks() + 900 * 1000);  // the default retry delay, not every idle call
  svc->OnStop();
  svc->OnStop();  // no data source any more
  EXPECT_TRUE(Logged("[#] TTestSvc.DoDisconnect(\"FDS=nil\") -> Object has not been created"));
}

// The database server goes away for a moment during the service's life: the step
// that finds the connection lost is followed by a new connection seconds later.
TEST_P(SvcCoreTest, AShortServerOutageCostsSecondsNotTheRetryDelay) {
  // Needs a real server that can be stopped, so it runs only with PostgreSQL. The step that finds
  // the server gone leaves the data source disconnected. The next attempt is the first reconnect
  // delay, 5 s, rather than the check or retry delay. Once reconnected, the step reads again and
  // the check delay applies again.
  if (GetParam() != TestEngine::PostgreSQL) GTEST_SKIP() << "a server outage needs the database server";
  TPgTestCluster& cluster = TPgTestCluster::Instance();
  WriteSettings(ProfilePath(), 0, 300, 900);
  auto svc = std::make_shared<TTestSvc>(storage.get());
  bool read = false;
  svc->Step = [&] {
    read = svc->DataSource()->ExecuteQuery("SELECT COUNT(*) AS N FROM FIRM");
    return true;
  };
  svc->OnStart();
  svc->Idle();
  EXPECT_TRUE(read);
  ASSERT_TRUE(cluster.Stop());
  clock.Advance(300 * 1000);
  svc->Idle();  // the statement finds the server gone
  const bool startedAgain = cluster.Start();
  ASSERT_TRUE(startedAgain) << cluster.Error().toStdString();
  EXPECT_FALSE(read);
  EXPECT_FALSE(svc->DataSource()->IsConnected());
  EXPECT_EQ(svc->NextDue(), clock.Ticks() + 5 * 1000);
  clock.Advance(5 * 1000);
  svc->Idle();
  EXPECT_TRUE(read);
  EXPECT_TRUE(svc->DataSource()->IsConnected());
  EXPECT_EQ(svc->NextDue(), clock.Ticks() + 300 * 1000);
  svc->OnStop();
}

// Uses the real clock with a startup delay of 0, so the worker's first idle pass steps at once.
// The test waits up to 60 s under m for the first step, and SetActive(false) stops the worker and
// releases the data source.
TEST_P(SvcCoreTest, TheWorkerRunsTheStep) {
  PellDebug::SetClock(nullptr);  // real time: the first step is due at once
  WriteSettings(ProfilePath(), 0);
  auto svc = std::make_shared<TTestSvc>(storage.get());
  svc->SetIdleInterval(5);
  svc->SetActive(true);
  {
    std::unique_lock guard(svc->m);
    ASSERT_TRUE(svc->cv.wait_for(guard, std::chrono::seconds(60), [&] { return svc->Steps >= 1; }));
  }
  svc->SetActive(false);
  EXPECT_EQ(svc->Steps, 1);  // the next one is 300 s away
  EXPECT_EQ(svc->DataSource(), nullptr);
}

// QueryToCotx writes each row as a record of quoted pairs, with CRLF between the rows. Null and
// empty values are left out: the CF 1 row, which is entirely empty, gives no line, and the empty
// NAME of CF 3 is omitted. A comma and a quote are escaped as %2C and %22, and true is written as
// 1. A date-time at midnight loses its time part. The blob column DATA is logged as an unknown
// type and skipped, and the call still succeeds.
TEST_P(SvcCoreTest, QueryRowsAsRecords) {
  TPlDataSourceNX ds(false);
  int code = 0;
  ASSERT_TRUE(ds.Connect(ProfilePath(), code));
  const TDateTime noon = PellDateTime::encodeDate(2015, 3, 5) + PellDateTime::encodeTime(14, 7, 9);
  const TDateTime midnight = PellDateTime::encodeDate(2015, 3, 6);
  TPlFieldDataList rows;
  ASSERT_TRUE(ds.ExecuteSQL("INSERT INTO FIRM (CF) VALUES (1)"));  // every value empty but CF
  auto add = [&](int cf, const QVariant& name, const QVariant& big, double price, TDateTime when) {
    TPlFieldDataList p;
    p.push_back(std::make_unique<TPlFieldDataVariant>("CF", cf));
    p.push_back(std::make_unique<TPlFieldDataVariant>("NAME", name));
    p.push_back(std::make_unique<TPlFieldDataVariant>("BIG", big));
    p.push_back(std::make_unique<TPlFieldDataVariant>("PRICE", price));
    p.push_back(std::make_unique<TPlFieldDataVariant>("EDDATE", when));
    p.push_back(std::make_unique<TPlFieldDataVariant>("BORN", when));  // PostgreSQL takes one type per parameter
    p.push_back(std::make_unique<TPlFieldDataVariant>("ACTIVE", true));
    p.push_back(std::make_unique<TPlFieldDataVariant>("RATE", 0.5));
    ASSERT_TRUE(ds.ExecuteSQL("INSERT INTO FIRM (CF, NAME, BIG, PRICE, EDDATE, ACTIVE, RATE, BORN) VALUES "
                              "(:CF, :NAME, :BIG, :PRICE, :EDDATE, :ACTIVE, :RATE, :BORN)",
                              &p))
        << ds.LastError().toStdString();
  };
  // 1 << 40 is 1099511627776, which checks that a 64-bit value keeps all its digits.
  add(2, QString("A,\"b\""), qint64(1) << 40, 12.5, noon);
  add(3, QString(""), 7, 0, midnight);
  ASSERT_TRUE(ds.ExecuteQuery("SELECT NAME, BIG, PRICE, EDDATE, ACTIVE, RATE, BORN, DATA FROM FIRM ORDER BY CF"));
  auto svc = std::make_shared<TTestSvc>(storage.get());
  QString text;
  ASSERT_TRUE(svc->QueryToCotx(ds.Query(), text));
  EXPECT_EQ(text.split("\r\n"),
            QStringList({"\"NAME=A%2C%22b%22\",\"BIG=1099511627776\",\"PRICE=12.5\",\"EDDATE=5.3.2015 14:07\","
                         "\"ACTIVE=1\",\"RATE=0.5\",\"BORN=5.3.2015\"",
                         "\"BIG=7\",\"PRICE=0\",\"EDDATE=6.3.2015\",\"ACTIVE=1\",\"RATE=0.5\",\"BORN=6.3.2015\""}));
  EXPECT_TRUE(Logged(QString("[!] TPellQuery.QueryToCotx(\"DataType=%1\") -> Unknown field data type").arg(ftBlob)));

  // An empty row between two others gives an empty line; empty rows first give none.
  ASSERT_TRUE(ds.ExecuteQuery("SELECT NAME FROM FIRM ORDER BY CF DESC"));
  ASSERT_TRUE(svc->QueryToCotx(ds.Query(), text));
  EXPECT_EQ(text, "\"NAME=A%2C%22b%22\"\r\n");
  // A query with no rows gives an empty text.
  ASSERT_TRUE(ds.ExecuteQuery("SELECT NAME FROM FIRM WHERE CF = 99"));
  ASSERT_TRUE(svc->QueryToCotx(ds.Query(), text));
  EXPECT_EQ(text, "");
}

// Every test of the suite runs once per engine; a test that needs a server skips itself under
// SQLite.
INSTANTIATE_TEST_SUITE_P(SQLite, SvcCoreTest, ::testing::Values(TestEngine::SQLite), TestEngineName);
INSTANTIATE_TEST_SUITE_P(PostgreSQL, SvcCoreTest, ::testing::Values(TestEngine::PostgreSQL), TestEngineName);
