// What the import tool offers before a run, without a window: the profiles it
// may import into and the tables of a package the sender may bring.
#include "PloverClasses.h"
#include "PloverTestSupport.h"

#include <algorithm>

namespace {

class PloverClassesTest : public PloverFixture {
 protected:
  void SetUp() override {
    PloverFixture::SetUp();
    ASSERT_TRUE(AllowDirectServer());
    ASSERT_TRUE(A->Engine->AddAlias(QStringLiteral("PRAHA"), A->Folder, true));
    ASSERT_TRUE(A->Engine->AddAlias(QStringLiteral("BRNO"), B->Folder, true));
    manager.OnUserError = [this](const QString& text) { errors << text; };
    ASSERT_TRUE(OpenLocalServer(*manager.DBEngine()));
    t.InitProfiles();
    t.ImportProfile()->SetDBEngine(*manager.DBEngine());
  }
  void TearDown() override { t.ImportProfile()->DetachDBEngine(); }

  TPloverManager manager;
  TPloverTemplate t{manager};
  QStringList errors;
};

using TTable = TPloverTemplate::TPackageTable;

// Brno's row for Praha lets FIRM in, not PERSON: FIRM is ticked, and open to the
// user only with SelectTables; the template's own package settings stay.
TEST_F(PloverClassesTest, PackageTablesFollowTheSendersSiteRow) {
  ASSERT_TRUE(PutRow(*B, "SYNSITES", {{"CP", 1}, {"SET_IMPORT", "Tables=FIRM,NOTE"}}, {"CP"}));
  const QString file = Export(*A, *B, {"FIRM", "PERSON"});
  manager.LoadOfferedProfiles(TSynServerManager::TDirection::Import);
  TPloverProfil* p = t.ImportProfile();
  p->FileName = file;
  p->ActionAfterImport = TAfterImport::Archive;
  p->ArchivPath = Path("archiv");
  for (const bool select : {false, true}) {
    manager.SelectTables = select;
    const QList<TTable> expected{{"FIRM", true, select}, {"PERSON", false, false}};
    EXPECT_EQ(t.PackageTables(true), expected) << select;
    EXPECT_EQ(p->SelectedTables, QStringLiteral("FIRM"));
    EXPECT_EQ(p->FileName, file);
    EXPECT_EQ(p->ActionAfterImport, TAfterImport::Archive);
    EXPECT_EQ(p->ArchivPath, Path("archiv"));
  }
  EXPECT_TRUE(errors.isEmpty()) << errors.join(" / ").toStdString();

  // The stored template of the same package takes over what the package named,
  // so showing it is no change to save.
  TPloverTemplate stored(manager);
  stored.InitProfiles();
  stored.ImportProfile()->FileName = file;
  stored.ImportProfile()->ActionAfterImport = TAfterImport::Archive;
  stored.ImportProfile()->ArchivPath = Path("archiv");
  EXPECT_FALSE(t.IsEqual(stored));
  stored.TakePackageProfiles(t);
  EXPECT_TRUE(t.IsEqual(stored));
}

// A destination the tool does not offer (closed to import) accepts nothing; the
// error is reported only when asked for.
TEST_F(PloverClassesTest, PackageForAProfileNotOfferedAcceptsNothing) {
  const QString file = Export(*A, *B, {"FIRM"});
  ASSERT_TRUE(SetSynSet(*B, "IMPORT", false));
  manager.LoadOfferedProfiles(TSynServerManager::TDirection::Import);
  t.ImportProfile()->FileName = file;
  for (const bool report : {false, true}) {
    errors.clear();
    EXPECT_EQ(t.PackageTables(report), (QList<TTable>{{"FIRM", false, false}}));
    EXPECT_EQ(t.ImportProfile()->SelectedTables, QString());
    EXPECT_EQ(errors, report ? QStringList{"Profil Brno nenalezen v seznamu profilů."} : QStringList{});
  }
}

// A run without a window checks the package against the profiles the window
// offers: it finds an open destination, and one closed to import gets the
// window's message, not an import.
TEST_F(PloverClassesTest, RunWithoutWindowChecksTheOfferedProfiles) {
  const QString file = Export(*A, *B, {"FIRM"});
  for (const bool open : {true, false}) {
    ASSERT_TRUE(SetSynSet(*B, "IMPORT", open));
    TPloverManager fresh;
    fresh.OnUserError = [this](const QString& text) { errors << text; };
    ASSERT_TRUE(OpenLocalServer(*fresh.DBEngine()));
    TPloverTemplate run(fresh);
    run.InitProfiles();
    const TEngineAttachment attached(*run.ImportProfile(), *fresh.DBEngine());
    run.ImportProfile()->FileName = file;
    errors.clear();
    EXPECT_EQ(run.Validate(), open);
    EXPECT_EQ(errors, open ? QStringList{} : QStringList{"Profil Brno nenalezen v seznamu profilů."});
  }
}

// One import call: the package is applied by the request's settings (the
// template's own play no part and stay as they are), a copy of an applied
// package is answered as in the profile, and every error of the call is in its
// outcome, held from the manager's hooks when the caller asks for that.
TEST_F(PloverClassesTest, ImportCallKeepsTheTemplatesSettingsAndAnswersItsErrors) {
  TPloverProfil& own = *t.ImportProfile();
  own.ActionAfterImport = TAfterImport::Archive;
  own.ArchivPath = Path("archiv");
  own.MaxEmail = 5;
  own.SelectedTables = QStringLiteral("PERSON");
  own.TableMonitor = false;
  QStringList monitor;
  manager.OnMonitor = [&monitor](const QString& text) { monitor << text; };
  PutFirm(*A, 1, 7, QStringLiteral("Firma z Prahy"), kDay);
  const QString file = Export(*A, *B, {"FIRM"});
  ASSERT_TRUE(QFile::copy(file, Path("kopie.xpk")));
  // No tables named (those the sender's row accepts), no e-mail limit, renamed after the import.
  const TImportSettings settings;
  QStringList checked;
  const auto import = [&](const QString& package) {
    return t.Import(TPackageImport{.Package = package,
                                   .Settings = settings,
                                   .StampImportedName = false,
                                   .OnChecked = [&checked](const TImportSettings& s) { checked << s.SelectedTables; }});
  };
  const TImportOutcome imported = import(file);
  EXPECT_EQ(imported.Kind, TImportOutcome::TKind::Imported) << imported.Reason.toStdString();
  EXPECT_TRUE(QFile::exists(Path("p.xpb")));
  EXPECT_EQ(FirmName(*B, 1, 7), QStringLiteral("Firma z Prahy")) << "the tables the sender's row accepts, not PERSON";
  EXPECT_TRUE(std::any_of(monitor.cbegin(), monitor.cend(), [](const QString& line) { return line.startsWith("Tabulka: FIRM,"); }))
      << monitor.join(" / ").toStdString();
  EXPECT_EQ(checked, QStringList{"FIRM"});
  EXPECT_EQ(own.ActionAfterImport, TAfterImport::Archive);
  EXPECT_EQ(own.ArchivPath, Path("archiv"));
  EXPECT_EQ(own.MaxEmail, 5);
  EXPECT_EQ(own.SelectedTables, QStringLiteral("PERSON"));
  EXPECT_FALSE(own.TableMonitor);

  // The copy: nothing imported, the file treated as imported all the same.
  const TImportOutcome copy = import(Path("kopie.xpk"));
  EXPECT_EQ(copy.Kind, TImportOutcome::TKind::InProfile) << copy.Reason.toStdString();
  EXPECT_TRUE(copy.Reason.contains(QStringLiteral("už v profilu Brno je"))) << copy.Reason.toStdString();
  EXPECT_TRUE(QFile::exists(Path("kopie.xpb")));
  EXPECT_FALSE(QFile::exists(Path("kopie.xpk")));

  // Brno closed to import: refused, with the reason in the outcome; held, it
  // reaches no hook of the manager.
  ASSERT_TRUE(SetSynSet(*B, "IMPORT", false));
  for (const bool hold : {true, false}) {
    TPloverManager fresh;
    QStringList hooked;
    fresh.OnUserError = [&hooked](const QString& text) { hooked << text; };
    ASSERT_TRUE(OpenLocalServer(*fresh.DBEngine()));
    TPloverTemplate run(fresh);
    run.InitProfiles();
    const TEngineAttachment attached(*run.ImportProfile(), *fresh.DBEngine());
    const QString refusedFile = Export(*A, *B, {"FIRM"}, QStringLiteral("q.xpk"));
    const TImportOutcome refused = run.Import(TPackageImport{.Package = refusedFile, .HoldErrors = hold});
    const QStringList reasons{"Profil Brno nenalezen v seznamu profilů."};
    EXPECT_EQ(refused.Kind, TImportOutcome::TKind::Refused) << hold;
    EXPECT_EQ(refused.Errors, reasons) << hold;
    EXPECT_EQ(refused.Reason, reasons.last()) << hold;
    EXPECT_EQ(hooked, hold ? QStringList{} : reasons) << hold;
    EXPECT_TRUE(QFile::exists(refusedFile)) << hold;
  }
}

}  // namespace
