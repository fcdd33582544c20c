// A temporary environment with an embedded profile for the database layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "PellDBClasses.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

class DBFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    for (const char* sub : {"etc", "home", "config", "tmp", "data/FIRMA", "data/System"}) QDir(root.path()).mkpath(sub);
    qputenv("PELLANE_ETC", (root.path() + "/etc").toUtf8());
    qputenv("PELLANE_HOME", (root.path() + "/home").toUtf8());
    qputenv("XDG_CONFIG_HOME", (root.path() + "/config").toUtf8());
    qputenv("TMPDIR", (root.path() + "/tmp").toUtf8());
    engine = std::make_unique<TDBEngine>();
    engine->OnError = [this](const QString& text) { errors << text; };
    engine->OnErrorTable = [this](int code, const QString& user, const QString&, const QString&, const QString&,
                                  const QString& op) { tableErrors << QStringLiteral("%1|%2|%3").arg(code).arg(op, user); };
    engine->OnErrorQuery = [this](int code, const QString& user, const QString&, const QString&, const QString&,
                                  const QString& op) { queryErrors << QStringLiteral("%1|%2|%3").arg(code).arg(op, user); };
    engine->SetProfilPath(ProfilePath());
    ASSERT_TRUE(engine->Open());
  }

  QString DataPath(const QString& sub) const { return root.path() + "/data/" + sub; }
  QString ProfilePath() const { return QStringLiteral("DIRECT://") + DataPath("FIRMA"); }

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
