// A temporary environment with a profile FIRMA for the database layer's tests.
//
// DBFixture works on the embedded engine (SQLite). DBEngines is the same
// fixture with the engine as the test parameter: its tests run once on an
// embedded profile and once on a database of the test program's private
// PostgreSQL cluster (a clean cluster for every test).
#pragma once

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "PellDBClasses.h"
#include "TestEngines.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

class DBFixture : public ::testing::Test {
 protected:
  virtual TestEngine Engine() const { return TestEngine::SQLite; }
  bool OnServer() const { return Engine() == TestEngine::PostgreSQL; }

  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    PrepareTestEnvironment(Engine(), root);
    if (HasFatalFailure()) return;
    engine = std::make_unique<TDBEngine>();
    engine->OnError = [this](const QString& text) { errors << text; };
    engine->OnErrorTable = [this](int code, const QString& user, const QString&, const QString&, const QString&,
                                  const QString& op) { tableErrors << QStringLiteral("%1|%2|%3").arg(code).arg(op, user); };
    engine->OnErrorQuery = [this](int code, const QString& user, const QString&, const QString&, const QString&,
                                  const QString& op) { queryErrors << QStringLiteral("%1|%2|%3").arg(code).arg(op, user); };
    ASSERT_TRUE(OpenProfileOn(Engine(), *engine, ProfilePath())) << errors.join('\n').toStdString();
  }

  QString DataPath(const QString& sub) const { return root.path() + "/data/" + sub; }
  QString ProfilePath() const { return ProfilePathOn(Engine(), root, QStringLiteral("FIRMA")); }

  // A table FIRM(CF integer primary, NAME varchar(40), CITY, ...) with a case-insensitive index on NAME.
  TPellTable* CreateFirm() {
    TPellTable* t = engine->AddTable(QString(), QStringLiteral("FIRM"));
    t->FieldDefs.clear();
    t->FieldDefs.Add("CF", ftInteger, 0, true);
    t->FieldDefs.Add("NAME", ftString, 40);
    t->FieldDefs.Add("CITY", ftString, 30);
    t->FieldDefs.Add("EDDATE", ftDateTime);
    t->FieldDefs.Add("MONEY", ftBCD, 4).Precision = 18;
    t->FieldDefs.Add("ACTIVE", ftBoolean);
    t->FieldDefs.Add("NOTE", ftMemo);
    t->FieldDefs.Add("DATA", ftBlob);
    t->IndexDefs.clear();
    t->IndexDefs.Add("", "CF", ixPrimary | ixUnique);
    t->IndexDefs.Add("iNAME", "NAME", ixCaseInsensitive);
    t->IndexDefs.Add("iCITY", "CITY;NAME");
    EXPECT_TRUE(engine->CreateTable(t));
    return t;
  }

  void AddFirm(TPellTable* t, int cf, const QString& name, const QString& city = {}) {
    ASSERT_TRUE(t->Append());
    t->FieldByName("CF")->SetAsInteger(cf);
    t->FieldByName("NAME")->SetAsString(name);
    if (city.isEmpty())
      t->FieldByName("CITY")->Clear();
    else
      t->FieldByName("CITY")->SetAsString(city);
    ASSERT_TRUE(t->PostTable());
  }

  QStringList Walk(TPellTable* t, const QString& field = QStringLiteral("NAME")) {
    QStringList out;
    for (t->First(); !t->Eof(); t->Next()) out << t->FieldByName(field)->AsString();
    return out;
  }

  QTemporaryDir root;
  std::unique_ptr<TDBEngine> engine;
  QStringList errors, tableErrors, queryErrors;
};

class DBEngines : public DBFixture, public ::testing::WithParamInterface<TestEngine> {
 protected:
  TestEngine Engine() const override { return GetParam(); }
};
