/*
 * Runs the data source against each engine the suite is instantiated with: connecting from a
 * profile path, executing statements and queries whose :NAME placeholders are filled from a list
 * of field data, reading typed values back, and the error text and log lines each failure leaves.
 * params turns name/value pairs into an owning list of variant field data, and names walks the
 * current query from First to Eof collecting the NAME column. Each test opens its own data source,
 * and the second test's zero count relies on the FIRM table starting empty.
 */
#include <gtest/gtest.h>

#include "DataSourceFixture.h"
#include "PellDataSourceNX.h"

namespace {

// Keeps the pairs in the given order, which matters where two entries match one placeholder and
// the first is used.
TPlFieldDataList params(std::initializer_list<std::pair<QString, QVariant>> values) {
  TPlFieldDataList list;
  for (const auto& [name, value] : values) list.push_back(std::make_unique<TPlFieldDataVariant>(name, value));
  return list;
}

// Rewinds the cursor itself but leaves it at Eof, so a caller must call First again before reading
// a row.
QStringList names(TPellQuery* q) {
  QStringList out;
  for (q->First(); !q->Eof(); q->Next()) out << q->FieldByName("NAME")->AsString();
  return out;
}

}  // namespace

class DataSourceTest : public DataSourceFixture {};

TEST_P(DataSourceTest, StatementsAndQueriesWithNamedParameters) {
  TPlDataSourceNX ds(true);
  int code = 0;
  ASSERT_TRUE(ds.Connect(ProfilePath(), code)) << ds.LastError().toStdString();
  EXPECT_TRUE(ds.IsConnected());
  EXPECT_TRUE(ds.Query() != nullptr);
  // The names differ in case from the placeholders (cf for :CF, NAME for :Name), so matching
  // ignores case; 1 << 40 needs more than 32 bits and checks the BIG round trip.
  auto insert = params({{"cf", 1}, {"NAME", QString("Alfa")}, {"big", qint64(1) << 40}});
  // The explicit length keeps the leading zero byte; built from the C string alone the array would
  // be empty.
  insert.push_back(std::make_unique<TPlFieldDataBLOB>("DATA", QByteArray("\x00\x01\xff", 3)));
  ASSERT_TRUE(ds.ExecuteSQL("INSERT INTO FIRM (CF, NAME, BIG, DATA) VALUES (:CF, :Name, :BIG, :DATA)", &insert));
  // An invalid QVariant stores a null DATA.
  auto second = params({{"CF", 2}, {"NAME", QString("Beta")}, {"BIG", 5}, {"DATA", QVariant()}});
  ASSERT_TRUE(ds.ExecuteSQL("INSERT INTO FIRM (CF, NAME, BIG, DATA) VALUES (:CF, :NAME, :BIG, :DATA)", &second));

  // With Min = 2 winning, CF >= 2 keeps only Beta; had MIN = 0 won, both rows would come back. The
  // entry with no placeholder is passed over without error.
  auto dup = params({{"Min", 2}, {"MIN", 0}, {"unused", 9}});  // the first of two names wins
  ASSERT_TRUE(ds.ExecuteQuery("SELECT CF, NAME, BIG, DATA FROM FIRM WHERE CF >= :MIN ORDER BY CF", &dup)) << ds.LastError().toStdString();
  EXPECT_EQ(names(ds.Query()), QStringList({"Beta"}));
  ASSERT_TRUE(ds.ExecuteQuery("SELECT CF, NAME, BIG, DATA FROM FIRM ORDER BY CF"));
  TPellQuery* q = ds.Query();
  q->First();
  EXPECT_EQ(q->FieldByName("BIG")->AsLargeInt(), qint64(1) << 40);
  EXPECT_EQ(q->FieldByName("DATA")->AsBytes(), QByteArray("\x00\x01\xff", 3));

  // A value read from a row becomes the parameter of the next statement.
  TPlFieldDataVariant name("NAME", QVariant());
  // Takes the field with its own name from the current row, here the first row, Alfa.
  EXPECT_TRUE(name.ReadFromDataSet(q));
  EXPECT_EQ(name.Value.toString(), "Alfa");
  EXPECT_FALSE(TPlFieldDataVariant("X", 1).ReadFromDataSet(nullptr));
  ASSERT_TRUE(ds.ExecuteQuery("SELECT NAME FROM FIRM WHERE CF = 99"));
  // An empty result set is a failure, and the record count is put in LastError.
  EXPECT_FALSE(name.ReadFromDataSet(ds.Query()));
  EXPECT_EQ(name.LastError, "RecordCount = 0");
  // Neither the failed reads nor anything else in this test wrote a log line.
  EXPECT_EQ(PellDebug::MemoryLog(), "");
  ds.Disconnect();
  EXPECT_FALSE(ds.IsConnected());
}

TEST_P(DataSourceTest, FailuresLeaveTheirTextAndRunNothing) {
  TPlDataSourceNX ds(true);
  int code = 0;
  ASSERT_TRUE(ds.Connect(ProfilePath(), code));
  auto partial = params({{"CF", 3}});
  // The NAME placeholder has no entry, so the statement is refused before it reaches the engine
  // and the failure is logged under WriteParams.
  EXPECT_FALSE(ds.ExecuteSQL("INSERT INTO FIRM (CF, NAME) VALUES (:CF, :NAME)", &partial));
  EXPECT_EQ(ds.LastError(), "Invalid param: NAME");
  EXPECT_TRUE(Logged("[#] TPlDataSourceNX.WriteParams -> Invalid param: NAME"));
  ASSERT_TRUE(ds.ExecuteQuery("SELECT COUNT(*) AS N FROM FIRM")) << ds.LastError().toStdString();
  EXPECT_EQ(ds.Query()->FieldByName("N")->AsInteger(), 0);  // nothing was run

  EXPECT_FALSE(ds.ExecuteQuery("SELECT * FROM NOSUCHTABLE"));
  EXPECT_TRUE(ds.LastError().startsWith("Error code = ")) << ds.LastError().toStdString();
  EXPECT_TRUE(ds.LastError().contains(", Query_{"));
  // Returns true because an error text is pending, and logs it under the given class and method.
  EXPECT_TRUE(ds.LogLastError("TCaller", "Run"));
  EXPECT_TRUE(Logged("[#] TCaller.Run -> Error code = "));
  ASSERT_TRUE(ds.ExecuteSQL("DELETE FROM FIRM"));
  EXPECT_FALSE(ds.LogLastError("TCaller", "Run"));  // cleared by the next success

  // Block read sizes: a line for each change, none for a repeated size.
  PellDebug::SetLogTargets(0);
  // Turning every target off and memory back on starts the memory log empty, which the exact list
  // below relies on.
  PellDebug::SetLogTargets(PellDebug::ltMemory);
  // Only a change from the previous size is logged: 10 logs, 10 is silent, 20 logs, 20 is silent,
  // 10 logs again, three lines in all.
  for (int size : {10, 10, 20, 20, 10}) {
    ds.BlockReadSize = size;
    ASSERT_TRUE(ds.ExecuteQuery("SELECT CF FROM FIRM"));
  }
  EXPECT_EQ(Lines(), QStringList({"[*] TPlDataSourceNX -> BlockReadSize=10", "[*] TPlDataSourceNX -> BlockReadSize=20",
                                  "[*] TPlDataSourceNX -> BlockReadSize=10"}));
}

TEST_P(DataSourceTest, PathsTheEngineCannotTakeOrOpen) {
  TPlDataSourceNX ds(true);
  int code = 0;
  const QString misspelt = "DIRCT://" + Path("data/OTHER");
  // An unknown scheme prefix is rejected before any folder is opened, with code -1.
  EXPECT_FALSE(ds.Connect(misspelt, code));
  EXPECT_EQ(code, -1);
  EXPECT_EQ(ds.LastError(), "Invalid Path: " + misspelt);
  EXPECT_FALSE(ds.IsConnected());
  EXPECT_FALSE(QDir(Path("data/OTHER")).exists());  // nothing was opened
  EXPECT_TRUE(Logged("[#] TDBEngine.Connect -> Invalid Path: DIRCT://"));

  // A database server that cannot be reached.
  code = 0;
  EXPECT_FALSE(ds.Connect("TCPIP://NOSERVER\\FIRMA", code)) << ds.LastError().toStdString();
  EXPECT_EQ(code, -1);
  EXPECT_EQ(ds.LastError(), "DBEngine.Open = False");
  EXPECT_FALSE(ds.IsConnected());
  // After a failed connect no query object is available.
  EXPECT_EQ(ds.Query(), nullptr);

  // A later good connect succeeds and empties LastError.
  ASSERT_TRUE(ds.Connect(ProfilePath(), code));  // the source is usable again
  EXPECT_TRUE(ds.IsConnected());
  EXPECT_EQ(ds.LastError(), "");
}

// Every TEST_P runs once per engine, with TestEngineName naming the instance.
INSTANTIATE_TEST_SUITE_P(SQLite, DataSourceTest, ::testing::Values(TestEngine::SQLite), TestEngineName);
INSTANTIATE_TEST_SUITE_P(PostgreSQL, DataSourceTest, ::testing::Values(TestEngine::PostgreSQL), TestEngineName);
