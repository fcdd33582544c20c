// Fixture of the import tests: two embedded profiles, Praha (1) and Brno (2),
// made from the schema and configured as partners of each other, and a runner
// that imports a package file the way the import task does (checks, extract,
// ImportData, history row).
#pragma once

#include <functional>

#include "PloverProfiles.h"
#include "PloverTestKit.h"
#include "SyncTestSupport.h"
#include "TestEngines.h"

using namespace PloverTestKit;

// Fixed edit times (days since 30.12.1899) and one second.
constexpr double kDay = 45000.0;
constexpr double kSecond = 1.0 / 86400.0;

struct TImportRun {
  bool Validated = false;
  bool Imported = false;
  QStringList UserErrors;
  QStringList Monitor;
  QStringList Statistics;
};

class PloverFixture : public SyncTestBase {
 protected:
  void SetUp() override {
    SyncTestBase::SetUp();
    if (EngineOf(0) == TestEngine::PostgreSQL || EngineOf(1) == TestEngine::PostgreSQL) PrepareClusterForTest();
    if (HasFatalFailure()) return;
    A = MakeSite(SiteAt(EngineOf(0), QStringLiteral("PRAHA")), 1, QStringLiteral("Praha"));
    B = MakeSite(SiteAt(EngineOf(1), QStringLiteral("BRNO")), 2, QStringLiteral("Brno"));
    ASSERT_TRUE(A && B);
    ASSERT_TRUE(AddPartner(*A, *B));
    ASSERT_TRUE(AddPartner(*B, *A));
  }

  // The engine of Praha (0) and Brno (1); both embedded here.
  virtual TestEngine EngineOf(int site) const { (void)site; return TestEngine::SQLite; }
  QString SiteAt(TestEngine kind, const QString& alias) {
    return kind == TestEngine::PostgreSQL ? QStringLiteral("PIPE://Pellane@test\\") + alias : Dir(QStringLiteral("data/") + alias);
  }

  QString Package(const QString& name) { return Path(name); }

  // A package of the given tables of From for To.
  QString Export(TSite& from, const TSite& to, const QStringList& tables, const QString& name = QStringLiteral("p.xpk"),
                 bool withDeleted = true) {
    const QString file = Package(name);
    QFile::remove(file);
    EXPECT_TRUE(WritePackage(from, to, tables, file, Path(QStringLiteral("export-work")), withDeleted))
        << from.Errors.join('\n').toStdString();
    return file;
  }

  // Imports File into At; Setup may adjust the profile and the manager first.
  TImportRun Import(TSite& at, const QString& file,
                    const std::function<void(TPloverProfil&, TPellBaseManager&)>& setup = {}) {
    TImportRun run;
    TPellBaseManager manager;
    manager.OnUserError = [&run](const QString& text) { run.UserErrors << text; };
    manager.OnMonitor = [&run](const QString& text) { run.Monitor << text; };
    TPloverProfil p;
    p.SetManager(manager);
    p.SetOnUserError([&run](const QString& text) { run.UserErrors << text; });
    // The task detaches its profile before freeing it, so the engine stays open.
    const TEngineAttachment attached(p, *at.Engine);
    p.FileName = file;
    TPellBaseProfilList server;
    auto profile = std::make_unique<TSynBaseProfil>();
    profile->SetProfil(at.Num, at.Name, at.Path);
    server.Add(std::move(profile));
    run.Validated = p.ValidateTask(server);
    if (!run.Validated) return run;
    p.SelectedTables = p.ImportTables;
    if (setup) setup(p, manager);
    p.CreateWorkFolder();
    EXPECT_TRUE(p.ExtractPackage());
    run.Imported = p.ImportData();
    run.Statistics = p.Statistics;
    if (run.Imported && !manager.Aborted) {
      EXPECT_TRUE(p.WriteSynEvent(p.Sender.ProfilNum, IsMailPackageName(file) ? 4 : 3)) << at.Errors.join('\n').toStdString();
    }
    p.RemoveWorkFolder();
    return run;
  }

  static QVariantMap Firm(int cpcf, int cf, const QString& name, double eddate) {
    return QVariantMap{{"CPCF", cpcf}, {"CF", cf}, {"FIRMA", name}, {"EDDATE", eddate}, {"SYNDATE", eddate}};
  }
  void PutFirm(TSite& site, int cpcf, int cf, const QString& name, double eddate) {
    ASSERT_TRUE(PutRow(site, "FIRM", Firm(cpcf, cf, name, eddate), {"CPCF", "CF"})) << site.Errors.join('\n').toStdString();
  }
  QString FirmName(TSite& site, int cpcf, int cf) {
    const QVariantMap row = GetRow(site, "FIRM", {cpcf, cf});
    return row.isEmpty() ? QStringLiteral("<none>") : row.value("FIRMA").toString();
  }
  // A local deletion (DELETED row) of a firm.
  void RecordDeletion(TSite& site, int id, int cpcx, int cx, double eddate, int puvod = 1, int cw = 0) {
    ASSERT_TRUE(PutRow(site, "DELETED",
                       QVariantMap{{"ID", id}, {"CPCX", cpcx}, {"CX", cx}, {"CW", cw}, {"CPCO", 0}, {"CO", 0},
                                   {"CPCOB", 0}, {"COB", 0}, {"EDDATE", eddate}, {"SYNDATE", eddate}, {"PUVOD", puvod}},
                       {}))
        << site.Errors.join('\n').toStdString();
  }

  std::unique_ptr<TSite> A;
  std::unique_ptr<TSite> B;
};

// The same fixture with the engines of Praha and Brno as the test parameter, so
// packages travel between the embedded engine and the database server.
using TSiteEngines = std::pair<TestEngine, TestEngine>;

class PloverEngines : public PloverFixture, public ::testing::WithParamInterface<TSiteEngines> {
 protected:
  TestEngine EngineOf(int site) const override { return site == 0 ? GetParam().first : GetParam().second; }
};

inline std::string SiteEnginesName(const ::testing::TestParamInfo<TSiteEngines>& info) {
  auto name = [](TestEngine e) { return e == TestEngine::SQLite ? std::string("SQLite") : std::string("PostgreSQL"); };
  return name(info.param.first) + "_" + name(info.param.second);
}
