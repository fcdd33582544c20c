/*
 * Checks how ExtendedObject() loads its list of extended tables from the EXTTABLES table of the
 * database reached through the "!System" alias. That list outlives a single test, so the fixture
 * clears it before and after each one. MakeExtTables registers the alias and fills EXTTABLES
 * through a second engine of its own. A load happens once, and later LoadTables calls keep the
 * list until ClearTables. A missing alias gives a loaded, empty list, while a failed read leaves
 * it unloaded and reports through the fixture's errors, not the engine's OnErrorEngine.
 */
#include <gtest/gtest.h>

#include "DBTestFixture.h"
#include "ExtendedTables.h"

class ExtendedTablesTest : public DBFixture {
 protected:
  void SetUp() override {
    DBFixture::SetUp();
    ExtendedObject().ClearTables();
  }
  void TearDown() override { ExtendedObject().ClearTables(); }

  void MakeExtTables() {
    ASSERT_TRUE(engine->AddAlias("!System", DataPath("System"), true));
    TDBEngine sys;
    sys.SetServerType(stDirect);
    sys.SetAlias("!System");
    sys.SetProfilName("!System");
    ASSERT_TRUE(sys.Open());
    TPellQuery* q = sys.AddQuery("Q");
    // As the first test checks, TERNINDEX is read as ExportIndex and PLOVERINDEX as ImportIndex.
    q->SQL = QStringList{
        "CREATE TABLE \"EXTTABLES\" (\"ID\" INTEGER, \"TABLENAME\" VARCHAR(40), \"MODUL\" VARCHAR(40), \"DESC\" VARCHAR(80),",
        "\"SYNCHRO\" BOOLEAN, \"SYNTYPEIMPORT\" INTEGER, \"TERNINDEX\" VARCHAR(40), \"PLOVERINDEX\" VARCHAR(40));",
        "INSERT INTO \"EXTTABLES\" VALUES (100, 'cars', 'Fleet', 'Auta', TRUE, 1, '', 'iKEY');",
        "INSERT INTO \"EXTTABLES\" VALUES (101, 'TRIPS', 'Fleet', 'Jízdy', FALSE, 2, 'iDATE', '');"};
    ASSERT_TRUE(q->ExecSQL()) << errors.join("\n").toStdString();
  }
};

TEST_F(ExtendedTablesTest, ReadsExtTablesOfTheSystemDatabase) {
  MakeExtTables();
  TExtendedObject& ext = ExtendedObject();
  ext.LoadTables(engine.get());
  ASSERT_TRUE(ext.Loaded);
  ASSERT_EQ(ext.Tables.Count(), 2);
  TExtendedTable* cars = ext.Tables.TableByID(100);
  ASSERT_NE(cars, nullptr);
  // The name is stored as 'cars' and read upper-cased.
  EXPECT_EQ(cars->TableName, "CARS");
  EXPECT_EQ(cars->ExportIndex, "");  // empty stays empty
  EXPECT_EQ(cars->ImportIndex, "iKEY");
  EXPECT_TRUE(cars->Synchro);
  EXPECT_EQ(cars->SyncTypeImport, 1);
  EXPECT_EQ(cars->Description, "Auta");
  EXPECT_EQ(ext.Tables.TableByID(101)->ExportIndex, "iDATE");
  EXPECT_EQ(ext.Tables.TableByID(5), nullptr);
  // Read once, until cleared.
  TPellQuery* q = engine->AddQuery("X");
  {
    TDBEngine sys;
    sys.SetServerType(stDirect);
    sys.SetAlias("!System");
    ASSERT_TRUE(sys.Open());
    TPellQuery* d = sys.AddQuery("D");
    d->SQL = QStringList{"DELETE FROM \"EXTTABLES\" WHERE \"ID\" = 101"};
    ASSERT_TRUE(d->ExecSQL());
  }
  (void)q;
  // Row 101 is gone from EXTTABLES, yet the list still has both rows: while Loaded holds,
  // LoadTables reads nothing.
  ext.LoadTables(engine.get());
  EXPECT_EQ(ext.Tables.Count(), 2);
  ext.ClearTables();
  // Only after ClearTables does a load see the one remaining row.
  ext.LoadTables(engine.get());
  EXPECT_EQ(ext.Tables.Count(), 1);
}

TEST_F(ExtendedTablesTest, MissingSystemDatabaseIsAnEmptyList) {
  // No "!System" alias is registered in this test.
  ExtendedObject().LoadTables(engine.get());
  EXPECT_TRUE(ExtendedObject().Loaded);
  EXPECT_EQ(ExtendedObject().Tables.Count(), 0);
}

TEST_F(ExtendedTablesTest, AFailedReadIsNotMarkedLoaded) {
  int engineErrors = 0;
  engine->OnErrorEngine = [&](int, const QString&, const QString&, const QString&, const QString&) { ++engineErrors; };
  // The system database's folder is missing.
  ASSERT_TRUE(engine->AddAlias("!System", DataPath("Missing"), true));
  ExtendedObject().LoadTables(engine.get());
  EXPECT_FALSE(ExtendedObject().Loaded);
  // Opening the missing folder fails through the fixture's error list, not through OnErrorEngine.
  EXPECT_EQ(engineErrors, 0);
  EXPECT_FALSE(errors.isEmpty());
  // EXTTABLES without the expected columns.
  ASSERT_TRUE(engine->AddAlias("!System", DataPath("System"), true));
  {
    TDBEngine sys;
    sys.SetServerType(stDirect);
    sys.SetAlias("!System");
    ASSERT_TRUE(sys.Open());
    TPellQuery* q = sys.AddQuery("Q");
    q->SQL = QStringList{"CREATE TABLE \"EXTTABLES\" (\"ID\" INTEGER); INSERT INTO \"EXTTABLES\" VALUES (1)"};
    ASSERT_TRUE(q->ExecSQL());
  }
  ExtendedObject().LoadTables(engine.get());
  EXPECT_FALSE(ExtendedObject().Loaded);
  EXPECT_EQ(ExtendedObject().Tables.Count(), 0);
  EXPECT_EQ(engineErrors, 0);
}
