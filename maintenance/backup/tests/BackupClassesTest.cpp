// Backup's names, settings and runs on real profiles of both engines.
#include "BackupTestKit.h"
#include "IniFile.h"
#include "PellSysUtils.h"

namespace {

// Each mode adds its own suffix after an underscore. The weekday counts Monday as 1, so Wednesday
// 2 December gives 3 and Sunday 6 December gives 7. The year day has three digits (1 February is
// 032), and the month and month day have two.
TEST(BackupArchiveName, SuffixModes) {
  const TDateTime wednesday = PellDateTime::encodeDate(2026, 12, 2) + PellDateTime::encodeTime(7, 8, 9);
  const TDateTime february1 = PellDateTime::encodeDate(2026, 2, 1);
  const TDateTime fifth = PellDateTime::encodeDate(2026, 3, 5);
  const struct {
    const char* name;
    int mode;
    TDateTime time;
    const char* file;  // "" for no archive name
  } cases[] = {
      {"test", bsWeekDay, wednesday, "/z/test_3.bkz"},
      {"test", bsYearDay, february1, "/z/test_032.bkz"},
      {"test", bsNone, wednesday, "/z/test.bkz"},
      {"", bsMonthDay, fifth, "/z/05.bkz"},
      {"", bsNone, fifth, ""},
      {"test", bsMonth, february1, "/z/test_02.bkz"},
      {"test", bsDateTime, wednesday, "/z/test_20261202_070809.bkz"},
      {"test", bsWeekDay, PellDateTime::encodeDate(2026, 12, 6), "/z/test_7.bkz"},
      {"test", 17, wednesday, "/z/test.bkz"},
  };
  // The name and mode are streamed so a failing case can be told apart. An empty name leaves the
  // suffix alone, without the underscore, and if there is no suffix either there is no file name.
  // An unknown mode such as 17 adds no suffix.
  for (const auto& c : cases)
    EXPECT_EQ(BackupArchiveFileName(QStringLiteral("/z"), QString::fromUtf8(c.name), c.mode, c.time), QString::fromUtf8(c.file))
        << c.name << " " << c.mode;
  // Without a folder there is no file name, even when the name and mode would make one.
  EXPECT_TRUE(BackupArchiveFileName(QString(), QStringLiteral("test"), bsNone, wednesday).isEmpty());
}

// The passwords are scrambled in the file, the file is its owner's only, and a
// plain password written by hand still reads.
TEST(BackupSettings, PasswordsAreScrambledAndThePlainFormStillReads) {
  QTemporaryDir dir;
  qputenv("PELLANE_ETC", (dir.path() + "/etc").toUtf8());
  const QString file = dir.path() + QStringLiteral("/Backup.ini");
  {
    TBackupManager manager;
    manager.IniFileName = file;
    manager.ArchivPath = QStringLiteral("/zalohy");
    manager.Password = QStringLiteral("Výchozí heslo");
    // The manager and the template write to the same file, the template's section through a second
    // ini object.
    manager.SaveToIni();
    TBackupTemplate tmpl(manager);
    tmpl.Name = QStringLiteral("Denní");
    tmpl.Password = QStringLiteral("první\ndruhé");
    tmpl.Profil.Tables = QStringLiteral("FIRM");
    TIniFile ini(file);
    tmpl.SaveToIni(ini);
  }
  const QByteArray bytes = ReadFile(file);
  EXPECT_FALSE(bytes.contains("Výchozí")) << bytes.toStdString();
  // The check for the second line of the template's password shows that every line is scrambled,
  // not only the first.
  EXPECT_FALSE(bytes.contains("druh")) << bytes.toStdString();
  // 0600 means read and write for the owner and nothing for group or others.
  EXPECT_EQ(FileMode(file), 0600u);
  {
    TIniFile ini(file);
    // A section whose Password is written in plain text. Leaving the block writes it before the
    // manager loads the file.
    ini.WriteString(QStringLiteral("Starší"), QStringLiteral("Password"), QStringLiteral("staré heslo"));
  }
  TBackupManager manager;
  manager.IniFileName = file;
  // Loading turns both template sections, the saved one and the hand-written one, back into
  // templates.
  manager.LoadFromIni();
  EXPECT_EQ(manager.Password, QStringLiteral("Výchozí heslo"));
  ASSERT_NE(manager.Templates().FindTemplate(QStringLiteral("Denní")), nullptr);
  auto* tmpl = static_cast<TBackupTemplate*>(manager.Templates().FindTemplate(QStringLiteral("Denní")));
  EXPECT_EQ(tmpl->Password, QStringLiteral("první\ndruhé"));
  EXPECT_EQ(tmpl->ArchivPath, QStringLiteral("/zalohy")) << "a template without a folder takes the default";
  auto* older = static_cast<TBackupTemplate*>(manager.Templates().FindTemplate(QStringLiteral("Starší")));
  ASSERT_NE(older, nullptr);
  EXPECT_EQ(older->Password, QStringLiteral("staré heslo"));
}

// What the window sets on a template: the chosen profile, the defaults of a new
// template, the first password in front of the older ones, the default folder.
TEST(BackupTemplate, ProfileDefaultsAndFirstPassword) {
  TBackupManager manager;
  manager.Password = QStringLiteral("Výchozí");
  manager.ArchivPath = QStringLiteral("/zalohy");
  TBackupTemplate tmpl(manager);
  TOspreyProfil profil;
  profil.Alias = QStringLiteral("FIRMA");
  profil.ProfilPath = QStringLiteral("/data/FIRMA");
  // With true, the given table names replace Tables, joined by commas.
  tmpl.ChooseProfil(profil, {QStringLiteral("FIRM"), QStringLiteral("SITESET")}, true);
  EXPECT_EQ(tmpl.Profil.ProfilName, QStringLiteral("FIRMA"));
  EXPECT_EQ(tmpl.Profil.ProfilPath, QStringLiteral("/data/FIRMA"));
  EXPECT_EQ(tmpl.Profil.Tables, QStringLiteral("FIRM,SITESET"));
  tmpl.Profil.Tables = QStringLiteral("FIRM");
  tmpl.ChooseProfil(profil, {QStringLiteral("FIRM"), QStringLiteral("SITESET")}, false);  // a stored choice stays
  EXPECT_EQ(tmpl.Profil.Tables, QStringLiteral("FIRM"));

  // Set to bsNone first, so the check below shows that SetDefaults puts bsWeekDay in its place.
  tmpl.ArchivSuffix = bsNone;
  tmpl.SetDefaults();
  EXPECT_EQ(tmpl.Password, QStringLiteral("Výchozí"));
  EXPECT_EQ(tmpl.ArchivPath, QStringLiteral("/zalohy"));
  // The archive name defaults to the chosen profile's name.
  EXPECT_EQ(tmpl.ArchivName, QStringLiteral("FIRMA"));
  EXPECT_EQ(tmpl.ArchivSuffix, bsWeekDay);

  tmpl.Password = QStringLiteral("první\ndruhé");
  // Password holds one password per line, and FirstPassword gives the first line.
  EXPECT_EQ(tmpl.FirstPassword(), QStringLiteral("první"));
  tmpl.SetFirstPassword(QStringLiteral("nové"));
  // Only the first line is replaced; the later lines stay after it.
  EXPECT_EQ(tmpl.Password, QStringLiteral("nové\ndruhé"));
  tmpl.Password.clear();
  tmpl.SetFirstPassword(QStringLiteral("jediné"));
  // With no password yet, the new one becomes the whole text, without a trailing newline.
  EXPECT_EQ(tmpl.Password, QStringLiteral("jediné"));

  // An empty folder falls back to the default folder; any other folder is kept.
  EXPECT_EQ(TBackupToolManager::ArchivPathOrDefault(QString()), TBackupToolManager::DefaultArchivPath());
  EXPECT_EQ(TBackupToolManager::ArchivPathOrDefault(QStringLiteral("/jinde")), QStringLiteral("/jinde"));
}

// Runs one template over the FIRMA profile on the engine the suite is instantiated with. Errors
// from both callbacks are collected in one list.
class BackupRunTest : public BackupEngineTest {
 protected:
  void SetUp() override {
    BackupEngineTest::SetUp();
    // After a fatal failure in the base set-up there is no profile to configure, so the rest is
    // skipped.
    if (HasFatalFailure()) return;
    manager_.LogFileName = Home() + QStringLiteral("/Backup.csv");
    manager_.OnUserError = [this](const QString& text) { errors_ << text; };
    manager_.OnError = [this](const QString& text) { errors_ << text; };
    manager_.Journal.FileName = Home() + QStringLiteral("/BackupList.ini");
    tmpl_.Name = QStringLiteral("Denní");
    tmpl_.Profil.ProfilName = QStringLiteral("FIRMA");
    tmpl_.Profil.ProfilPath = ProfilPath(QStringLiteral("FIRMA"));
    tmpl_.Profil.Tables = QStringLiteral("FIRM,SYNSITES,SITESET");
    tmpl_.Password = QStringLiteral("Tajne-123\nstare");
    tmpl_.ArchivPath = Archives();
    tmpl_.ArchivName = QStringLiteral("firma");
    // bsNone keeps the archive name fixed, so every run writes the same firma.bkz that Archive
    // returns.
    tmpl_.ArchivSuffix = bsNone;
  }
  // Closes the session that Run opened on the manager's engine.
  void TearDown() override { manager_.DBEngine()->Close(); }

  // Settle: first wait for the test's closed sessions (not while it holds one open on purpose).
  int Run(bool settle = true) {
    TDBEngine* engine = manager_.DBEngine();
    // The engine is opened on the template's profile once and reused by later runs while it stays
    // active.
    if (!engine->GetActive()) {
      engine->SetProfilPath(tmpl_.Profil.ProfilPath);
      engine->Open();
    }
    if (settle) AwaitClosedSessions(*engine);
    // Cleared for each run, so every check sees only the messages of this run.
    errors_.clear();
    // Returns the run's outcome, such as orSuccess, orFailure or orCancelled.
    return manager_.Execute(&tmpl_);
  }
  QString Archive() const { return Archives() + QStringLiteral("/firma.bkz"); }

  TBackupManager manager_;
  // Declared after manager_ because members are built in order of declaration, so the manager
  // exists when the template takes its reference.
  TBackupTemplate tmpl_{manager_};
  QStringList errors_;
};

TEST_P(BackupRunTest, ArchiveHoldsEveryTableAndTheJournalOneItemPerFile) {
  // Puts rows into FIRMA first. The later check that FIRM holds at least one row makes sure the
  // counts compare real data.
  AddPair(QStringLiteral("FIRMA"), 501);
  ASSERT_EQ(Run(), orSuccess) << errors_.join("\n").toStdString();
  const auto tables = ArchiveTables(Archive(), QStringLiteral("Tajne-123"));
  // Each archived table holds as many rows as it has in the profile; SITESET holds a single row.
  EXPECT_EQ(tables, (std::map<QString, int>{{"FIRM", Count("FIRMA", "FIRM")},
                                            {"SITESET", 1},
                                            {"SYNSITES", Count("FIRMA", "SYNSITES")}}));
  EXPECT_GE(tables.at(QStringLiteral("FIRM")), 1);
  // Info-ZIP reads it with the first password, and only with it.
  QByteArray output;
  // The encryption uses only the first line of the template's Password.
  EXPECT_EQ(UnzipTest(Archive(), QStringLiteral("Tajne-123"), &output), 0) << output.toStdString();
  EXPECT_NE(UnzipTest(Archive(), QStringLiteral("stare")), 0);

  TBackupList journal;
  journal.FileName = manager_.Journal.FileName;
  journal.LoadFromIni();
  ASSERT_EQ(journal.Count(), 1);
  const TDateTime first = journal.GetItem(0)->DateTime;
  EXPECT_EQ(journal.GetItem(0)->ProfilName, QStringLiteral("FIRMA"));
  EXPECT_EQ(journal.GetItem(0)->ArchivName, Archive());
  // The same archive again: still one item, the newer one, under a new number.
  ASSERT_EQ(Run(), orSuccess) << errors_.join("\n").toStdString();
  journal.LoadFromIni();
  ASSERT_EQ(journal.Count(), 1);
  // Numbers are not reused: the replacing item takes 2, after the first item's 1.
  EXPECT_EQ(journal.GetItem(0)->Id, 2);
  EXPECT_GE(journal.GetItem(0)->DateTime, first);
  const QString log = QString::fromUtf8(ReadFile(manager_.LogFileName));
  EXPECT_FALSE(log.contains(QStringLiteral("Tajne"))) << "the password is never logged";
  for (const QString table : {"FIRM", "SITESET", "SYNSITES"})  // every archived table in the run's log
    EXPECT_TRUE(log.contains(QStringLiteral("tabulka ") + table)) << table.toStdString();
}

// A writer that commits to two tables between their images shows in neither.
TEST_P(BackupRunTest, AWriterMeanwhileNeverTearsTheArchive) {
  // Counts taken before the run; the archive must match them even though the profile changes
  // during the run.
  const int firms = Count("FIRMA", "FIRM"), sites = Count("FIRMA", "SYNSITES");
  int written = 0;
  // The progress hook runs inside the backup. At FIRM's first position it commits new rows, and
  // the written counter makes that happen only once.
  manager_.OnSmallProgress = [&](const QString& table, int, int position) {
    if (position == 1 && table == QStringLiteral("FIRM") && written == 0) {
      ++written;
      AddPair(QStringLiteral("FIRMA"), 900);
    }
  };
  ASSERT_EQ(Run(), orSuccess) << errors_.join("\n").toStdString();
  ASSERT_EQ(written, 1);
  // The profile did gain a FIRM row. The archive's counts still match the earlier ones, which
  // shows the write stayed out of both images.
  EXPECT_EQ(Count("FIRMA", "FIRM"), firms + 1);
  const auto tables = ArchiveTables(Archive(), QStringLiteral("Tajne-123"));
  EXPECT_EQ(tables.at(QStringLiteral("FIRM")), firms);
  EXPECT_EQ(tables.at(QStringLiteral("SYNSITES")), sites);
}

// Every refusal is a failed run with its reason; the archive made before stays as
// it was and the journal keeps its one item.
TEST_P(BackupRunTest, AFailedRunKeepsThePreviousArchiveAndJournal) {
  // A first good run makes the archive and journal that every later failed run must leave
  // unchanged, byte for byte.
  ASSERT_EQ(Run(), orSuccess) << errors_.join("\n").toStdString();
  const QByteArray before = ReadFile(Archive());
  const QByteArray journalBefore = ReadFile(manager_.Journal.FileName);
  const struct {
    const char* what;
    std::function<void(TBackupTemplate&)> change;
    const char* error;
  } cases[] = {
      {"missing table", [](TBackupTemplate& t) { t.Profil.Tables = QStringLiteral("FIRM,NENI"); },
       "Tabulka NENI v profilu FIRMA neexistuje."},
      {"no table", [](TBackupTemplate& t) { t.Profil.Tables = QStringLiteral(" , "); },
       "V profilu FIRMA není vybrána žádná tabulka k zálohování."},
      {"no archive name", [](TBackupTemplate& t) { t.ArchivPath.clear(); }, "Není vyplněno jméno archivního souboru."},
  };
  // Each case changes the template, expects a failure with its message, and then restores the
  // template from the copy before the next case.
  for (const auto& c : cases) {
    TBackupTemplate saved(manager_);
    saved.Assign(tmpl_);
    c.change(tmpl_);
    EXPECT_EQ(Run(), orFailure) << c.what;
    EXPECT_TRUE(errors_.contains(QString::fromUtf8(c.error))) << c.what << ": " << errors_.join("|").toStdString();
    tmpl_.Assign(saved);
  }
  // Aborted while the archive is written: the old one stays.
  manager_.OnSmallProgress = nullptr;
  // Aborting on the first non-empty entry name stops the run after writing has begun.
  manager_.OnProgress = [this](const QString& entry, int, int) {
    if (!entry.isEmpty()) manager_.Abort();
  };
  EXPECT_EQ(Run(), orCancelled);
  EXPECT_EQ(ReadFile(Archive()), before);
  EXPECT_EQ(ReadFile(manager_.Journal.FileName), journalBefore);
  // Hidden files are listed too, so no leftover file of the aborted run may remain beside
  // firma.bkz.
  EXPECT_EQ(QDir(Archives()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("firma.bkz")});

  // A journal that cannot be written: the archive is made, but the run failed.
  manager_.OnProgress = nullptr;
  // The folder neni does not exist inside the archive folder, so the journal cannot be written
  // there.
  manager_.Journal.FileName = Archives() + QStringLiteral("/neni/BackupList.ini");
  EXPECT_EQ(Run(), orFailure);
  EXPECT_TRUE(errors_.join("|").contains(QStringLiteral("se nepodařilo zapsat do seznamu záloh"))) << errors_.join("|").toStdString();
}

// A profile another connection writes, and an alias without a folder (or
// database), are refused before anything is written.
TEST_P(BackupRunTest, RefusedProfilesWriteNoArchive) {
  // A second engine on the same profile holds an uncommitted update of SITESET during the Run
  // below.
  TDBEngine writer;
  ASSERT_TRUE(OpenProfileOn(GetParam(), writer, ProfilPath(QStringLiteral("FIRMA"))));
  ASSERT_TRUE(writer.StartTransaction());
  TPellQuery* query = writer.AddQuery(QStringLiteral("Hold"));
  query->SQL = QStringList{QStringLiteral("UPDATE \"SITESET\" SET \"PROFIL_NAME\" = 'Drženo'")};
  ASSERT_TRUE(query->ExecSQL());
  // No settling here, because waiting for closed sessions would wait on the writer that is held
  // open.
  EXPECT_EQ(Run(false), orFailure);
  EXPECT_TRUE(errors_.contains(QStringLiteral("V profilu FIRMA jsou tabulky používány."))) << errors_.join("|").toStdString();
  // Rolling back leaves SITESET as it was for the next part of the test.
  writer.Rollback();
  writer.Close();

  // The engine stays on its server; the alias names no folder there.
  tmpl_.Profil.ProfilName = QStringLiteral("NIKDE");
  tmpl_.Profil.ProfilPath.clear();
  EXPECT_EQ(Run(), orFailure);
  EXPECT_TRUE(errors_.contains(QStringLiteral("Profil NIKDE nemá přiřazen adresář ani databázi."))) << errors_.join("|").toStdString();
  // Neither refused run made an archive, so the file does not exist.
  EXPECT_FALSE(QFile::exists(Archive()));
}

// Every run test runs once for SQLite and once for PostgreSQL, named by TestEngineName.
INSTANTIATE_TEST_SUITE_P(SQLite, BackupRunTest, ::testing::Values(TestEngine::SQLite), TestEngineName);
INSTANTIATE_TEST_SUITE_P(PostgreSQL, BackupRunTest, ::testing::Values(TestEngine::PostgreSQL), TestEngineName);

}  // namespace
