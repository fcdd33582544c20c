// The engine as a test parameter: an embedded profile (SQLite) or a database of
// the test program's private PostgreSQL cluster (PgTestCluster.h), and the
// helpers that give a test its private settings and a profile on either.
//
// Test code only (GoogleTest); one thread.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "PellDBClasses.h"
#include "PgTestCluster.h"

enum class TestEngine { SQLite, PostgreSQL };

inline void PrintTo(TestEngine e, std::ostream* os) { *os << (e == TestEngine::SQLite ? "SQLite" : "PostgreSQL"); }

inline std::string TestEngineName(const ::testing::TestParamInfo<TestEngine>& info) {
  return info.param == TestEngine::SQLite ? "SQLite" : "PostgreSQL";
}

// The cluster's settings in the test's machine registry ($PELLANE_ETC) and a
// clean cluster; a fatal failure when the cluster cannot run.
inline void PrepareClusterForTest() {
  TPgTestCluster& cluster = TPgTestCluster::Instance();
  ASSERT_TRUE(cluster.Ok()) << cluster.Error().toStdString();
  cluster.WriteSettings();
  ASSERT_TRUE(cluster.DropDatabases());
}

// Prepares the environment of one test in Root: private settings and folders,
// and for PostgreSQL the cluster's settings and a clean cluster. The profile
// path of the alias on that engine is ProfilePathOn(engine, root, alias).
inline void PrepareTestEnvironment(TestEngine kind, const QTemporaryDir& root) {
  for (const char* sub : {"etc", "home", "config", "tmp", "data/FIRMA", "data/System"}) QDir(root.path()).mkpath(sub);
  qputenv("PELLANE_ETC", (root.path() + "/etc").toUtf8());
  qputenv("PELLANE_HOME", (root.path() + "/home").toUtf8());
  qputenv("XDG_CONFIG_HOME", (root.path() + "/config").toUtf8());
  qputenv("TMPDIR", (root.path() + "/tmp").toUtf8());
  if (kind == TestEngine::PostgreSQL) PrepareClusterForTest();
}

inline QString ProfilePathOn(TestEngine kind, const QTemporaryDir& root, const QString& alias) {
  if (kind == TestEngine::PostgreSQL) return QStringLiteral("PIPE://Pellane@test\\") + alias;
  return QStringLiteral("DIRECT://") + root.path() + "/data/" + alias;
}

// Opens the engine on the profile path; on the server the alias's database is created.
inline bool OpenProfileOn(TestEngine kind, TDBEngine& engine, const QString& path) {
  engine.SetProfilPath(path);
  if (!engine.Open()) return false;
  return kind != TestEngine::PostgreSQL || engine.AddAlias(engine.ProfilName, engine.ProfilName, true);
}
