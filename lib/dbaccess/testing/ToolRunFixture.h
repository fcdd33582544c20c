// The fixture of a tool's whole run on either engine (the profile tools that make
// a new profile: the new-profile wizard, the upgrade): the test's private folders,
// the program folder with the script files the tool reads, the machine's local
// server for the engine, and what the manager reported. Helpers read the profile
// a run made and the server's aliases.
//
// Test code only (GoogleTest); one thread.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <initializer_list>
#include <memory>

#include "PellBaseClasses.h"
#include "PellTessaryConstants.h"
#include "Registry.h"
#include "TestEngines.h"

// The machine's local server: the embedded engine, or the database server.
inline bool UseLocalServerOf(TestEngine kind) {
  TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
  if (!reg.OpenKey(PellTessaryConstants::RegistryServer, true)) return false;
  reg.WriteBool(kind == TestEngine::PostgreSQL ? QStringLiteral("Protocol_Pipe") : QStringLiteral("Protocol_Direct"), true);
  return true;
}

// Copies the named files of the build's program folder into Folder.
inline void CopyProgramFiles(const QString& folder, std::initializer_list<const char*> files) {
  for (const char* file : files)
    ASSERT_TRUE(QFile::copy(QStringLiteral(PELL_BUILD_DIR "/bin/") + QLatin1String(file), folder + QLatin1Char('/') + QLatin1String(file)))
        << file;
}

class ToolRunFixture : public ::testing::TestWithParam<TestEngine> {
 protected:
  bool OnServer() const { return GetParam() == TestEngine::PostgreSQL; }

  // The environment of the run; Scripts are copied into the program folder Home.
  void PrepareRun(std::initializer_list<const char*> scripts) {
    ASSERT_TRUE(root.isValid());
    PrepareTestEnvironment(GetParam(), root);
    if (HasFatalFailure()) return;
    home = root.path() + "/home";
    CopyProgramFiles(home, scripts);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(UseLocalServerOf(GetParam()));
  }

  // The manager's errors, user errors and monitor lines go to the lists below.
  void Record(TPellBaseManager& m) {
    m.SetOnUserError([this](const QString& t) { userErrors << t; });
    m.SetOnError([this](const QString& t) { errors << t; });
    m.OnMonitor = [this](const QString& t) { monitor << t; };
  }

  // The profile at Path (a profile path), opened.
  static std::unique_ptr<TDBEngine> OpenProfile(const QString& path) {
    auto e = std::make_unique<TDBEngine>();
    e->SetProfilPath(path);
    EXPECT_TRUE(e->Open());
    return e;
  }

  // The rows of a query, each its values joined by '|' (NULL for null); {"?"} when it fails.
  static QStringList Rows(TDBEngine& engine, const QString& sql) {
    TPellQuery* q = engine.AddQuery(QStringLiteral("Rows"));
    q->Close();
    q->SQL = QStringList{sql};
    QStringList rows;
    if (!q->OpenQuery()) return {QStringLiteral("?")};
    for (q->First(); !q->Eof(); q->Next()) {
      QStringList values;
      for (int i = 0; i < q->FieldCount(); ++i) values << (q->Fields(i)->IsNull() ? QStringLiteral("NULL") : q->Fields(i)->AsString());
      rows << values.join(QLatin1Char('|'));
    }
    q->Close();
    return rows;
  }
  // The first row of a query; "?" when there is none.
  static QString Value(TDBEngine& engine, const QString& sql) { return Rows(engine, sql).value(0, QStringLiteral("?")); }

  static bool AliasExists(const QString& alias) {
    TDBEngine e;
    e.SetLocalServer();
    return e.Open() && e.ExistsAlias(alias);
  }

  QTemporaryDir root;
  QString home;
  QStringList userErrors, errors, monitor;
};
