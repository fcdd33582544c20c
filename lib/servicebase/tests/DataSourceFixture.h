// A private machine and a profile with a small table, for the data source and
// the database-connected service. The engine is the test parameter: the tests
// run on an embedded profile and on a database of the test program's private
// PostgreSQL cluster.
#pragma once

#include <QDir>
#include <memory>

#include "PellDBClasses.h"
#include "ServiceTestSupport.h"
#include "TestEngines.h"

class DataSourceFixture : public LogFixture, public ::testing::WithParamInterface<TestEngine> {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    PrepareTestEnvironment(GetParam(), root);
    if (HasFatalFailure()) return;
    TDBEngine engine;
    ASSERT_TRUE(OpenProfileOn(GetParam(), engine, ProfilePath()));
    TPellQuery* q = engine.AddQuery("Setup");
    q->SQL = QStringList{
        "CREATE TABLE FIRM (CF INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), BIG BIGINT, ACTIVE BOOLEAN, "
        "PRICE DECIMAL(18,4), RATE FLOAT, EDDATE TIMESTAMP, BORN DATE, DATA BLOB)"};
    ASSERT_TRUE(q->ExecSQL());
  }
  QString ProfilePath() const { return ProfilePathOn(GetParam(), root, QStringLiteral("FIRMA")); }
};
