// A private machine and an embedded profile with a small table, for the data
// source and the database-connected service.
#pragma once

#include <QDir>
#include <memory>

#include "PellDBClasses.h"
#include "ServiceTestSupport.h"

class DataSourceFixture : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    for (const char* sub : {"etc", "config", "tmp", "data/FIRMA"}) QDir(root.path()).mkpath(sub);
    qputenv("PELLANE_ETC", Path("etc").toUtf8());
    qputenv("XDG_CONFIG_HOME", Path("config").toUtf8());
    qputenv("TMPDIR", Path("tmp").toUtf8());
    TDBEngine engine;
    engine.SetProfilPath(ProfilePath());
    ASSERT_TRUE(engine.Open());
    TPellQuery* q = engine.AddQuery("Setup");
    q->SQL = QStringList{
        "CREATE TABLE FIRM (CF INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), BIG BIGINT, ACTIVE BOOLEAN, "
        "PRICE DECIMAL(18,4), RATE FLOAT, EDDATE TIMESTAMP, BORN DATE, DATA BLOB)"};
    ASSERT_TRUE(q->ExecSQL());
  }
  QString ProfilePath() const { return "DIRECT://" + Path("data/FIRMA"); }
};
