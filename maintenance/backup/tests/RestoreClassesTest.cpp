// Restore on real profiles of both engines: archives made by Backup, checked in
// full before the profile is touched, tables replaced in one transaction.
#include <zip.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <csignal>
#include <unistd.h>

#include "TestTmpfs.h"
#include "BackupTestKit.h"
#include "IniFile.h"
#include "RestoreClasses.h"
#include "ZipPasswordCheck.h"

namespace {

class RestoreRunTest : public BackupEngineTest {
 protected:
  void SetUp() override {
    BackupEngineTest::SetUp();
    if (HasFatalFailure()) return;
    // The archive: FIRM, SYNSITES and SITESET with one pair more than the profile will hold.
    AddPair(QStringLiteral("FIRMA"), 701);
    firms_ = Count("FIRMA", "FIRM");
    sites_ = Count("FIRMA", "SYNSITES");
    MakeArchive(QStringLiteral("firma"));
    if (HasFatalFailure()) return;
    // Afterwards the profile moves on: two pairs more.
    AddPair(QStringLiteral("FIRMA"), 702);
    AddPair(QStringLiteral("FIRMA"), 703);

    manager_.LogFileName = Home() + QStringLiteral("/Restore.csv");
    manager_.OnUserError = manager_.OnError = [this](const QString& text) { errors_ << text; };
    manager_.Passwords = {QStringLiteral("první"), QStringLiteral("druhé")};
    manager_.DBEngine()->SetProfilPath(ProfilPath(QStringLiteral("FIRMA")));
    ASSERT_TRUE(manager_.DBEngine()->Open());
    tmpl_.Name = QStringLiteral("Obnova");
    tmpl_.ArchivFileName = Archive();
    tmpl_.ProfilName = QStringLiteral("FIRMA");
  }
  void TearDown() override { manager_.DBEngine()->Close(); }

  // Archives/<Name>.bkz of Tables (FIRM, SYNSITES and SITESET) as the profile holds them now.
  void MakeArchive(const QString& name, const QString& tables = QStringLiteral("FIRM,SYNSITES,SITESET")) {
    TBackupManager backup;
    backup.LogFileName = Home() + QStringLiteral("/Backup.csv");
    backup.Journal.FileName.clear();
    QStringList errors;
    backup.OnUserError = backup.OnError = [&](const QString& t) { errors << t; };
    TBackupTemplate tmpl(backup);
    tmpl.Name = QStringLiteral("Záloha");
    tmpl.Profil.ProfilName = QStringLiteral("FIRMA");
    tmpl.Profil.ProfilPath = ProfilPath(QStringLiteral("FIRMA"));
    tmpl.Profil.Tables = tables;
    tmpl.Password = QStringLiteral("druhé");
    tmpl.ArchivPath = Archives();
    tmpl.ArchivName = name;
    tmpl.ArchivSuffix = bsNone;
    backup.DBEngine()->SetProfilPath(tmpl.Profil.ProfilPath);
    ASSERT_TRUE(backup.DBEngine()->Open());
    AwaitClosedSessions(*backup.DBEngine());
    ASSERT_EQ(backup.Execute(&tmpl), orSuccess) << errors.join("\n").toStdString();
    backup.DBEngine()->Close();
  }

  // Settle: first wait for the test's closed sessions (not while it holds one open on purpose).
  int Run(bool settle = true) {
    if (settle) AwaitClosedSessions(*manager_.DBEngine());
    errors_.clear();
    return manager_.Execute(&tmpl_);
  }
  QString Archive() const { return Archives() + QStringLiteral("/firma.bkz"); }
  // Every entry of the archive, extracted into folder to be changed.
  void ExtractArchive(const QString& folder) {
    TPellZip zip;
    zip.SetFileName(Archive());
    zip.SetBaseDirectory(folder);
    zip.SetPasswords(QStringLiteral("druhé"));
    ASSERT_TRUE(zip.Extract(QStringLiteral("*.*")));
  }
  // The archive made again from the table images in folder.
  void RepackArchive(const QString& folder) {
    TPellZip zip;
    zip.SetFileName(Archive());
    zip.SetBaseDirectory(folder);
    zip.SetPasswords(QStringLiteral("druhé"));
    zip.FileMasks = {QStringLiteral("*.tbl")};
    zip.TempDirectory = root_.path() + QStringLiteral("/ziptmp");
    ASSERT_TRUE(zip.Compress()) << zip.LastError.toStdString();
  }
  // 3,000 firms with long notes: FIRM then fills most of the profile.
  void AddLargeFirms() {
    Write(QStringLiteral("FIRMA"),
          {QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                          "INSERT INTO \"FIRM\" (\"CPCF\", \"CF\", \"FIRMA\", \"POZN\") "
                          "SELECT 2, i, 'Velká firma ' || i, hex(randomblob(200)) FROM n")});
  }
  QString SafetyFolder() const {
    return OnServer() ? Home() + QStringLiteral("/RESTORE/FIRMA") : root_.path() + QStringLiteral("/data/FIRMA/RESTORE");
  }

  TRestoreManager manager_;
  TRestoreTemplate tmpl_{manager_};
  QStringList errors_;
  int firms_ = 0, sites_ = 0;
};

// Only the chosen table goes back; the other keeps its newer rows, and the
// replaced one waits as an image in RESTORE. The second password of the list opens it.
TEST_P(RestoreRunTest, PartialRestoreKeepsTheOtherTables) {
  tmpl_.Tables = QStringLiteral("FIRM");
  ASSERT_EQ(Run(), orSuccess) << errors_.join("\n").toStdString();
  EXPECT_EQ(Count("FIRMA", "FIRM"), firms_);
  EXPECT_EQ(Count("FIRMA", "SYNSITES"), sites_ + 2);
  EXPECT_EQ(QDir(SafetyFolder()).entryList(QDir::Files), QStringList{QStringLiteral("FIRM.tbl")});
  // The safety folder is emptied before the next restore.
  tmpl_.Tables = QStringLiteral("SYNSITES,SITESET");
  ASSERT_EQ(Run(), orSuccess) << errors_.join("\n").toStdString();
  EXPECT_EQ(Count("FIRMA", "SYNSITES"), sites_);
  EXPECT_EQ(QDir(SafetyFolder()).entryList(QDir::Files),
            QStringList({QStringLiteral("SITESET.tbl"), QStringLiteral("SYNSITES.tbl")}));

  // A restore stopped half way keeps the safety copy of the previous one.
  tmpl_.Tables = QStringLiteral("FIRM,SYNSITES");
  manager_.OnProgress = [this](const QString& entry, int, int) {
    if (entry == QStringLiteral("SYNSITES") && QFileInfo::exists(SafetyFolder() + QStringLiteral(".novy"))) manager_.Abort();
  };
  EXPECT_EQ(Run(), orCancelled);
  EXPECT_EQ(Count("FIRMA", "FIRM"), firms_);
  EXPECT_EQ(QDir(SafetyFolder()).entryList(QDir::Files),
            QStringList({QStringLiteral("SITESET.tbl"), QStringLiteral("SYNSITES.tbl")}));
  EXPECT_FALSE(QFileInfo::exists(SafetyFolder() + QStringLiteral(".novy")));
}

// Entries are extracted without their folders: an archive with FIRM.tbl twice
// (once in a folder) is damaged and refused before anything is replaced.
TEST_P(RestoreRunTest, TwoEntriesOfOneTableAreRefused) {
  const QString folder = root_.path() + QStringLiteral("/twice");
  QDir().mkpath(folder);
  {
    TPellZip zip;
    zip.SetFileName(Archive());
    zip.SetBaseDirectory(folder);
    zip.SetPasswords(QStringLiteral("druhé"));
    ASSERT_TRUE(zip.Extract(QStringLiteral("FIRM.tbl")));
  }
  int error = 0;
  zip_t* archive = zip_open(QFile::encodeName(Archive()).constData(), 0, &error);
  ASSERT_NE(archive, nullptr);
  zip_source_t* source = zip_source_file(archive, QFile::encodeName(folder + QStringLiteral("/FIRM.tbl")).constData(), 0, -1);
  ASSERT_NE(source, nullptr);
  ASSERT_GE(zip_file_add(archive, "sub/FIRM.tbl", source, ZIP_FL_ENC_UTF_8), 0);
  ASSERT_EQ(zip_close(archive), 0);
  tmpl_.Tables = QStringLiteral("FIRM");
  EXPECT_EQ(Run(), orFailure);
  EXPECT_TRUE(errors_.contains(QStringLiteral("Archiv %1 je poškozený: soubor FIRM.tbl je v něm vícekrát.").arg(Archive())))
      << errors_.join("|").toStdString();
  EXPECT_EQ(Count("FIRMA", "FIRM"), firms_ + 2);
  EXPECT_FALSE(QFileInfo::exists(SafetyFolder()));
}

// An archive that holds one entry name twice cannot even be listed: refused in
// Czech, before anything is replaced.
TEST_P(RestoreRunTest, AnEntryNamedTwiceIsDamageInCzech) {
  const QString folder = root_.path() + QStringLiteral("/dvakrat");
  ExtractArchive(folder);
  {
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(Archive()).constData(), ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const char* name : {"FIRM.tbl", "FIRX.tbl"}) {
      zip_source_t* source = zip_source_file(archive, QFile::encodeName(folder + QStringLiteral("/FIRM.tbl")).constData(), 0, -1);
      ASSERT_NE(source, nullptr);
      ASSERT_GE(zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
  }
  // The second name becomes the first, in the local header and the directory alike.
  const QByteArray bytes = ReadFile(Archive());
  {
    QFile f(Archive());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray(bytes).replace("FIRX.tbl", "FIRM.tbl"));
  }
  tmpl_.Tables = QStringLiteral("FIRM");
  EXPECT_EQ(Run(), orFailure);
  EXPECT_TRUE(errors_.contains(QStringLiteral("Poškozený ZIP soubor %1: archiv obsahuje více položek stejného jména.").arg(Archive())))
      << errors_.join("|").toStdString();
  EXPECT_EQ(Count("FIRMA", "FIRM"), firms_ + 2);
  EXPECT_FALSE(QFileInfo::exists(SafetyFolder()));
}

// The work folder on a full disk: the image that cannot be written is named with
// the reason, and the profile stays as it was.
TEST_P(RestoreRunTest, AFullWorkDiskNamesTheFileAndTheReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const QString disk = root_.path() + QStringLiteral("/plny");
  QDir().mkpath(disk);
  TTestTmpfs tmpfs(disk, "256k", "0700");
  ASSERT_TRUE(tmpfs.Mounted());
  {
    // Room for the work folders, not for the first image.
    QFile filler(disk + QStringLiteral("/plno"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    ASSERT_EQ(filler.write(QByteArray(240 * 1024, 'x')), 240 * 1024);
  }
  const QByteArray tmpdir = qgetenv("TMPDIR");
  qputenv("TMPDIR", QFile::encodeName(disk));
  const auto restoreTmp = qScopeGuard([&] { qputenv("TMPDIR", tmpdir); });
  tmpl_.Tables = QStringLiteral("FIRM");
  EXPECT_EQ(Run(), orFailure);
  const QString said = errors_.join("|");
  EXPECT_TRUE(said.contains(QStringLiteral("Nepodařilo se zapsat soubor ")) &&
              said.contains(QStringLiteral("FIRM.tbl: na disku není volné místo.")))
      << said.toStdString();
  EXPECT_EQ(Count("FIRMA", "FIRM"), firms_ + 2);
}

// No password kept: the window is asked for the archive's password, which then
// opens it; without an answer the run fails saying where passwords are kept.
TEST_P(RestoreRunTest, AMissingPasswordIsAskedFor) {
  manager_.Passwords.clear();
  tmpl_.Tables = QStringLiteral("FIRM");
  int asked = 0;
  QString answer;
  manager_.OnAskPassword = [&](const QString& archive, QString& password) {
    ++asked;
    EXPECT_EQ(archive, Archive());
    password = answer;
    return !answer.isEmpty();
  };
  EXPECT_EQ(Run(), orFailure);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(errors_, QStringList({RestoreTexts::WrongPassword, RestoreTexts::WherePasswords}));
  EXPECT_EQ(Count("FIRMA", "FIRM"), firms_ + 2);
  answer = QStringLiteral("druhé");
  ASSERT_EQ(Run(), orSuccess) << errors_.join("\n").toStdString();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(Count("FIRMA", "FIRM"), firms_);
  EXPECT_TRUE(manager_.Passwords.isEmpty());  // not kept

  // A missing archive is what the window's status line names.
  tmpl_.ArchivFileName = Archives() + QStringLiteral("/nikde.bkz");
  EXPECT_EQ(tmpl_.EmptyReason(), QStringLiteral("Soubor se zálohou %1 neexistuje.").arg(tmpl_.ArchivFileName));
}

// Whatever is wrong with the archive, the profile keeps every row and no safety
// copy is made.
TEST_P(RestoreRunTest, ABadArchiveLeavesTheProfileUntouched) {
  const QByteArray good = ReadFile(Archive());
  const auto damaged = [&] {
    QByteArray bytes = good;
    const qsizetype at = bytes.indexOf("SYNSITES.tbl") + 40;  // inside the entry's data
    bytes[at] = char(bytes[at] ^ 0x5A);
    bytes[at + 1] = char(bytes[at + 1] ^ 0x5A);
    return bytes;
  };
  const struct {
    const char* what;
    QStringList passwords;
    QByteArray archive;
    QString tables;
    const char* error;
  } cases[] = {
      {"wrong password", {RejectedPassword(Archive(), QStringLiteral("jiné"))}, good, QStringLiteral("FIRM"), "Chybné heslo"},
      {"damaged entry not chosen", manager_.Passwords, damaged(), QStringLiteral("FIRM"), nullptr},
      {"table not in the archive", manager_.Passwords, good, QStringLiteral("FIRM,PERSON"),
       nullptr},
      {"not an archive", manager_.Passwords, QByteArray("PK\x03\x04 nic"), QStringLiteral("FIRM"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    manager_.Passwords = c.passwords;
    {
      QFile f(Archive());
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(c.archive);
    }
    tmpl_.Tables = c.tables;
    EXPECT_EQ(Run(), orFailure);
    EXPECT_FALSE(errors_.isEmpty());
    if (c.error) {
      EXPECT_TRUE(errors_.contains(QString::fromUtf8(c.error))) << errors_.join("|").toStdString();
    }
    EXPECT_EQ(Count("FIRMA", "FIRM"), firms_ + 2);
    EXPECT_EQ(Count("FIRMA", "SYNSITES"), sites_ + 2);
    EXPECT_FALSE(QFileInfo::exists(SafetyFolder()));
  }
}

// An entry named after one table but holding another is refused with the
// archive's check, before any table is replaced.
TEST_P(RestoreRunTest, AForgedImageIsRefusedBeforeAnythingChanges) {
  // An archive whose SITESET entry holds a table of another name.
  const QString folder = root_.path() + QStringLiteral("/forged");
  QDir().mkpath(folder);
  ASSERT_NO_FATAL_FAILURE(ExtractArchive(folder));
  ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/SITESET.tbl")));
  ASSERT_TRUE(QFile::copy(folder + QStringLiteral("/FIRM.tbl"), folder + QStringLiteral("/SITESET.tbl")));
  ASSERT_NO_FATAL_FAILURE(RepackArchive(folder));
  tmpl_.Tables = QStringLiteral("FIRM,SITESET");
  EXPECT_EQ(Run(), orFailure);
  EXPECT_TRUE(errors_.contains(QStringLiteral("Soubor SITESET.tbl v archivu %1 není obraz tabulky.").arg(Archive())))
      << errors_.join("|").toStdString();
  EXPECT_EQ(Count("FIRMA", "FIRM"), firms_ + 2);
}

// An image whose table was made in other statements than the profile's (an
// archive of an older Backup, here FIRM spelled another way) is still read row
// by row into a table made like the image, and so is one of a table the
// profile lacks.
TEST_P(RestoreRunTest, ImagesMadeInOtherStatementsAreRestored) {
  if (OnServer()) GTEST_SKIP() << "images of the server's profiles are never made in its own statements";
  const QString folder = root_.path() + QStringLiteral("/older");
  QDir().mkpath(folder);
  ASSERT_NO_FATAL_FAILURE(ExtractArchive(folder));
  {
    std::unique_ptr<TDBConnection> image = PellDBBackends::OpenTableImage(folder + QStringLiteral("/FIRM.tbl"), false);
    image->Execute(QStringLiteral("PRAGMA writable_schema = ON; "
                                  "UPDATE sqlite_schema SET sql = replace(sql, '\"FIRM\" (', '\"FIRM\"  (') WHERE type = 'table'; "
                                  "PRAGMA writable_schema = OFF"));
  }
  Write(QStringLiteral("FIRMA"), {QStringLiteral("DROP TABLE \"SYNSITES\"")});
  if (HasFatalFailure()) return;
  ASSERT_NO_FATAL_FAILURE(RepackArchive(folder));
  tmpl_.Tables = QStringLiteral("FIRM,SYNSITES");
  ASSERT_EQ(Run(), orSuccess) << errors_.join("\n").toStdString();
  EXPECT_EQ(Count("FIRMA", "FIRM"), firms_);
  EXPECT_EQ(Count("FIRMA", "SYNSITES"), sites_);
}

// Empty tables on either side: one empty in the archive and in the profile
// stays empty, one the archive holds empty loses the rows the profile gained
// since (they wait in RESTORE), one emptied since the backup gets its rows back.
TEST_P(RestoreRunTest, EmptyTablesOnEitherSide) {
  const int states = Count("FIRMA", "STATE");
  ASSERT_GT(states, 0);
  ASSERT_EQ(Count("FIRMA", "CATEGORY"), 0);
  ASSERT_EQ(Count("FIRMA", "PERSON"), 0);
  MakeArchive(QStringLiteral("prazdne"), QStringLiteral("CATEGORY,STATE,PERSON"));
  if (HasFatalFailure()) return;
  Write(QStringLiteral("FIRMA"), {QStringLiteral("INSERT INTO \"CATEGORY\" (\"CPCC\", \"CC\", \"STRING\") VALUES (1, 1, 'Nová')"),
                                  QStringLiteral("DELETE FROM \"STATE\"")});
  if (HasFatalFailure()) return;
  tmpl_.ArchivFileName = Archives() + QStringLiteral("/prazdne.bkz");
  tmpl_.Tables = QStringLiteral("CATEGORY,STATE,PERSON");
  ASSERT_EQ(Run(), orSuccess) << errors_.join("\n").toStdString();
  EXPECT_EQ(Count("FIRMA", "CATEGORY"), 0);
  EXPECT_EQ(Count("FIRMA", "STATE"), states);
  EXPECT_EQ(Count("FIRMA", "PERSON"), 0);
  EXPECT_EQ(ImageTables(SafetyFolder()),
            (std::map<QString, int>{{QStringLiteral("CATEGORY"), 1}, {QStringLiteral("PERSON"), 0}, {QStringLiteral("STATE"), 0}}));
}

// Stopped after the first of two tables was replaced: both keep their rows (one
// transaction), and the run is cancelled.
TEST_P(RestoreRunTest, AStopHalfWayRollsBackEveryTable) {
  tmpl_.Tables = QStringLiteral("FIRM,SYNSITES");
  // The replacement reports each table of the two; the archive's check reports its three entries.
  manager_.OnProgress = [this](const QString& entry, int count, int position) {
    if (count == 2 && position == 1 && entry == QStringLiteral("FIRM")) manager_.Abort();
  };
  EXPECT_EQ(Run(), orCancelled) << errors_.join("\n").toStdString();
  EXPECT_EQ(Count("FIRMA", "FIRM"), firms_ + 2);
  EXPECT_EQ(Count("FIRMA", "SYNSITES"), sites_ + 2);
}

// A name that is no alias makes a new profile of the server: on the embedded engine a
// folder below Profiles, on the database server a database of that name.
TEST_P(RestoreRunTest, NewProfileFromAnArchive) {
  tmpl_.ProfilName = QStringLiteral("Účetní/Žďár");
  tmpl_.Tables = QStringLiteral("FIRM,SYNSITES,SITESET");
  ASSERT_EQ(Run(), orSuccess) << errors_.join("\n").toStdString();
  const QString folder = Home() + QStringLiteral("/Profiles/UcetniZdar");
  if (OnServer()) {
    EXPECT_EQ(manager_.DBEngine()->GetAliasPath(QStringLiteral("Účetní/Žďár")), QStringLiteral("Účetní/Žďár"));
  } else {
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/profile.db")));
    EXPECT_EQ(manager_.DBEngine()->GetAliasPath(QStringLiteral("Účetní/Žďár")), folder);
  }
  // The new profile holds the archive's rows, not the newer ones of FIRMA.
  const QString made = OnServer() ? QStringLiteral("PIPE://Pellane@test\\Účetní/Žďár") : QStringLiteral("DIRECT://") + folder;
  EXPECT_EQ(CountAt(made, QStringLiteral("FIRM")), firms_);
  EXPECT_EQ(CountAt(made, QStringLiteral("SYNSITES")), sites_);

  // Names that give no folder of their own are refused before anything is made.
  const struct {
    const char* name;
    const char* error;
  } refused[] = {
      {"..", "Ze jména profilu .. nelze vytvořit jméno adresáře."},
      {"/:*", "Ze jména profilu /:* nelze vytvořit jméno adresáře."},
      {"Ucetni:Zdar", nullptr},  // the folder made above
  };
  for (const auto& r : refused) {
    tmpl_.ProfilName = QString::fromUtf8(r.name);
    EXPECT_EQ(Run(), orFailure) << r.name;
    if (r.error) {
      EXPECT_TRUE(errors_.contains(QString::fromUtf8(r.error))) << errors_.join("|").toStdString();
    }
    EXPECT_FALSE(manager_.DBEngine()->ExistsAlias(QString::fromUtf8(r.name))) << r.name;
  }
  EXPECT_EQ(QDir(Home() + QStringLiteral("/Profiles")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("UcetniZdar")});

  // A new profile whose tables cannot be put in goes again, alias and folder.
  tmpl_.ProfilName = QStringLiteral("Nedokončený");
  bool aborted = false;
  manager_.OnProgress = [&](const QString& entry, int, int) {
    // Only once the profile exists: the replacement of its first table.
    if (entry == QStringLiteral("FIRM") && manager_.DBEngine()->ExistsAlias(QStringLiteral("Nedokončený"))) {
      aborted = true;
      manager_.Abort();
    }
  };
  EXPECT_EQ(Run(), orCancelled);
  EXPECT_TRUE(aborted);
  EXPECT_FALSE(manager_.DBEngine()->ExistsAlias(QStringLiteral("Nedokončený")));
  EXPECT_FALSE(QFileInfo::exists(Home() + QStringLiteral("/Profiles/Nedokonceny")));
}

// A profile on a disk mounted read-only: refused before anything changes, in
// Czech, naming the file and the reason.
TEST_P(RestoreRunTest, AReadOnlyProfileIsRefusedWithTheFileAndTheReason) {
  if (OnServer()) GTEST_SKIP() << "a server profile has no file of its own";
  const QString folder = root_.path() + QStringLiteral("/data/FIRMA");
  auto run = [](const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/mount"), args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  };
  {
    ASSERT_EQ(run({"--bind", folder, folder}), 0);
    const auto unmount = qScopeGuard([&] {
      QProcess p;
      p.start(QStringLiteral("/usr/bin/umount"), {folder});
      p.waitForFinished(60000);
    });
    ASSERT_EQ(run({"-o", "remount,ro,bind", folder}), 0);
    tmpl_.Tables = QStringLiteral("FIRM");
    EXPECT_EQ(Run(), orFailure);
    EXPECT_EQ(errors_, QStringList{QStringLiteral("Profil FIRMA nelze obnovit: do souboru %1/profile.db nelze zapisovat "
                                                  "(disk je připojen jen pro čtení).").arg(folder)});
  }
  EXPECT_EQ(Count("FIRMA", "FIRM"), firms_ + 2);
}

TEST_P(RestoreRunTest, AProfileInUseIsRefusedBeforeAnythingChanges) {
  TDBEngine writer;
  ASSERT_TRUE(OpenProfileOn(GetParam(), writer, ProfilPath(QStringLiteral("FIRMA"))));
  ASSERT_TRUE(writer.StartTransaction());
  TPellQuery* query = writer.AddQuery(QStringLiteral("Hold"));
  query->SQL = QStringList{QStringLiteral("UPDATE \"SITESET\" SET \"PROFIL_NAME\" = 'Drženo'")};
  ASSERT_TRUE(query->ExecSQL());
  tmpl_.Tables = QStringLiteral("FIRM");
  EXPECT_EQ(Run(false), orFailure);
  EXPECT_TRUE(errors_.contains(QStringLiteral("Profil FIRMA nelze obnovit. Pravděpodobně jej používá jiný program.")))
      << errors_.join("|").toStdString();
  writer.Rollback();
  writer.Close();
  EXPECT_EQ(Count("FIRMA", "FIRM"), firms_ + 2);
  EXPECT_FALSE(QFileInfo::exists(SafetyFolder()));
}

// The restore of the kill test, run as a child process of it (skipped
// otherwise): it kills itself (SIGKILL) once FIRM has been replaced, inside the
// restore's transaction.
TEST(RestoreKilledChild, RunsUntilKilled) {
  const QString profile = qEnvironmentVariable("PELL_KILLED_RESTORE_PROFILE");
  if (profile.isEmpty()) GTEST_SKIP() << "run by AKilledRestoreLeavesTheProfileAsItWas";
  TRestoreManager manager;
  manager.LogFileName = qEnvironmentVariable("PELL_KILLED_RESTORE_LOG");
  manager.Passwords = {QStringLiteral("druhé")};
  manager.DBEngine()->SetProfilPath(profile);
  ASSERT_TRUE(manager.DBEngine()->Open());
  TRestoreTemplate tmpl(manager);
  tmpl.ArchivFileName = qEnvironmentVariable("PELL_KILLED_RESTORE_ARCHIVE");
  tmpl.Tables = QStringLiteral("FIRM,SYNSITES");
  tmpl.ProfilName = QStringLiteral("FIRMA");
  manager.OnProgress = [](const QString& entry, int count, int position) {
    if (count == 2 && position == 1 && entry == QStringLiteral("FIRM")) ::kill(::getpid(), SIGKILL);
  };
  manager.Execute(&tmpl);
  FAIL() << "the restore ran to its end";
}

// Killed in the middle of the replacement (a real process, SIGKILL), with a
// FIRM big enough for SQLite to copy it whole from the attached image: the
// profile keeps every row it had, the previous safety copy stays, and the next
// restore goes through.
TEST_P(RestoreRunTest, AKilledRestoreLeavesTheProfileAsItWas) {
  if (OnServer()) GTEST_SKIP() << "the child process runs on the embedded engine";
  ASSERT_NO_FATAL_FAILURE(AddLargeFirms());
  MakeArchive(QStringLiteral("velka"));
  if (HasFatalFailure()) return;
  const QString archive = Archives() + QStringLiteral("/velka.bkz");
  ASSERT_GT(ArchiveTables(archive, QStringLiteral("druhé"))[QStringLiteral("FIRM")], 3000);
  // A first restore leaves a safety copy; then the profile moves on.
  tmpl_.Tables = QStringLiteral("SITESET");
  ASSERT_EQ(Run(), orSuccess) << errors_.join("\n").toStdString();
  const QStringList safety = QDir(SafetyFolder()).entryList(QDir::Files);
  AddPair(QStringLiteral("FIRMA"), 704);
  const int firms = Count("FIRMA", "FIRM"), sites = Count("FIRMA", "SYNSITES");
  manager_.DBEngine()->Close();

  QProcess child;
  child.setProcessChannelMode(QProcess::MergedChannels);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PELL_KILLED_RESTORE_PROFILE"), ProfilPath(QStringLiteral("FIRMA")));
  env.insert(QStringLiteral("PELL_KILLED_RESTORE_ARCHIVE"), archive);
  env.insert(QStringLiteral("PELL_KILLED_RESTORE_LOG"), Home() + QStringLiteral("/Killed.csv"));
  child.setProcessEnvironment(env);
  child.start(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(),
              {QStringLiteral("--gtest_filter=RestoreKilledChild.RunsUntilKilled")});
  ASSERT_TRUE(child.waitForFinished(120000));
  ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAll().toStdString();

  EXPECT_EQ(Count("FIRMA", "FIRM"), firms);
  EXPECT_EQ(Count("FIRMA", "SYNSITES"), sites);
  EXPECT_EQ(QDir(SafetyFolder()).entryList(QDir::Files), safety);
  {
    TDBEngine engine;
    ASSERT_TRUE(OpenProfileOn(GetParam(), engine, ProfilPath(QStringLiteral("FIRMA"))));
    TPellQuery* query = engine.AddQuery(QStringLiteral("Check"));
    query->SQL = QStringList{QStringLiteral("PRAGMA integrity_check")};
    ASSERT_TRUE(query->OpenQuery());
    EXPECT_EQ(query->Fields(0)->Value().toString(), QStringLiteral("ok"));
    query->Close();
    engine.Close();
  }

  ASSERT_TRUE(manager_.DBEngine()->Open());
  tmpl_.ArchivFileName = archive;
  tmpl_.Tables = QStringLiteral("FIRM,SYNSITES");
  ASSERT_EQ(Run(), orSuccess) << errors_.join("\n").toStdString();
  EXPECT_EQ(Count("FIRMA", "FIRM"), firms - 1);
  EXPECT_EQ(Count("FIRMA", "SYNSITES"), sites - 1);
  EXPECT_EQ(QDir(SafetyFolder()).entryList(QDir::Files), QStringList({QStringLiteral("FIRM.tbl"), QStringLiteral("SYNSITES.tbl")}));
  EXPECT_FALSE(QFileInfo::exists(SafetyFolder() + QStringLiteral(".novy")));
  // FIRM, most of the profile, was saved from a copy of the whole database:
  // still an image of FIRM alone with every row it had, in one file.
  const std::map<QString, int> saved = ImageTables(SafetyFolder());
  EXPECT_EQ(saved, (std::map<QString, int>{{QStringLiteral("FIRM"), firms}, {QStringLiteral("SYNSITES"), sites}}));
  EXPECT_EQ(QDir(SafetyFolder()).entryList(QDir::Files), QStringList({QStringLiteral("FIRM.tbl"), QStringLiteral("SYNSITES.tbl")}));
}

// The safety image of FIRM, most of the profile, is made from the database
// file whole only when the file holds every committed row: here a reader that
// keeps an older snapshot keeps the newest rows in the WAL, and the image must
// still hold them.
TEST_P(RestoreRunTest, TheSafetyImageHoldsRowsNotYetInTheDatabaseFile) {
  if (OnServer()) GTEST_SKIP() << "a server profile has no file of its own";
  ASSERT_NO_FATAL_FAILURE(AddLargeFirms());
  MakeArchive(QStringLiteral("velka"));
  if (HasFatalFailure()) return;
  const QString archive = Archives() + QStringLiteral("/velka.bkz");
  const auto restore = [&] {
    tmpl_.ArchivFileName = archive;
    tmpl_.Tables = QStringLiteral("FIRM,SYNSITES");
    ASSERT_EQ(Run(), orSuccess) << errors_.join("\n").toStdString();
  };
  for (const bool pinned : {false, true}) {
    SCOPED_TRACE(pinned ? "an older snapshot held" : "every frame written back");
    TDBEngine reader;
    ASSERT_TRUE(OpenProfileOn(GetParam(), reader, ProfilPath(QStringLiteral("FIRMA"))));
    if (pinned) {
      ASSERT_TRUE(reader.StartReadTransaction());
    }
    AddPair(QStringLiteral("FIRMA"), pinned ? 705 : 706);
    const int firms = Count("FIRMA", "FIRM");
    restore();
    EXPECT_EQ(ImageTables(SafetyFolder()), (std::map<QString, int>{{QStringLiteral("FIRM"), firms}, {QStringLiteral("SYNSITES"), sites_ + 3}}));
    if (pinned) reader.Rollback();
    reader.Close();
    // Back to the rows before the restore for the next round.
    ASSERT_EQ(Count("FIRMA", "FIRM"), ArchiveTables(archive, QStringLiteral("druhé"))[QStringLiteral("FIRM")]);
  }
}

TEST(RestoreSettings, PasswordListIsScrambledAndShrinks) {
  QTemporaryDir dir;
  qputenv("PELLANE_ETC", (dir.path() + "/etc").toUtf8());
  const QString file = dir.path() + QStringLiteral("/Restore.ini");
  {
    TRestoreManager manager;
    manager.IniFileName = file;
    manager.Passwords = {QStringLiteral("první"), QStringLiteral("druhé"), QStringLiteral("třetí")};
    manager.SaveToIni();
    manager.Passwords = {QStringLiteral("jediné")};
    manager.SaveToIni();
  }
  const QByteArray bytes = ReadFile(file);
  EXPECT_FALSE(bytes.contains("jedin")) << bytes.toStdString();
  EXPECT_FALSE(bytes.contains("Password_2")) << bytes.toStdString();
  EXPECT_EQ(FileMode(file), 0600u);
  {
    TIniFile ini(file);
    ini.WriteInteger(QStringLiteral("MAIN"), QStringLiteral("PasswordCount"), 2);
    ini.WriteString(QStringLiteral("MAIN"), QStringLiteral("Password_2"), QStringLiteral("ručně"));
  }
  TRestoreManager manager;
  manager.IniFileName = file;
  manager.LoadFromIni();
  EXPECT_EQ(manager.Passwords, QStringList({QStringLiteral("jediné"), QStringLiteral("ručně")}));
}

TEST(RestoreSettings, FileSwitchAndPasswordLines) {
  EXPECT_EQ(TRestoreManager::FileParameter({QStringLiteral("/EXECUTE"), QStringLiteral("/FILE=a.bkz"),
                                            QStringLiteral("/file=/z/b c.bkz")}),
            QStringLiteral("/z/b c.bkz"));
  EXPECT_EQ(TRestoreManager::FileParameter({QStringLiteral("/TEMPLATE=x")}), QString());
  TRestoreManager manager;
  manager.SetPasswordsText(QStringLiteral("první\n\ndruhé\n"));
  EXPECT_EQ(manager.Passwords, QStringList({QStringLiteral("první"), QStringLiteral("druhé")}));
  EXPECT_EQ(manager.PasswordsText(), QStringLiteral("první\ndruhé"));
}

// What the window offers before a run: the archive's date and entries, the target
// of a journal item, and why the run may not start yet.
TEST_P(RestoreRunTest, ChoosingAnArchiveAndTheTarget) {
  TRestoreTemplate t(manager_);
  EXPECT_EQ(t.ArchiveDateText(), QString());
  t.ChooseFile(Archive());
  EXPECT_EQ(t.ProfilName, QString());
  EXPECT_EQ(t.ArchiveDateText(),
            PellDateTime::formatDateTime(PellDateTime::fromQDateTime(QFileInfo(Archive()).lastModified())));
  QStringList entries = t.ArchiveEntries();
  entries.sort();
  EXPECT_EQ(entries, QStringList({QStringLiteral("FIRM"), QStringLiteral("SITESET"), QStringLiteral("SYNSITES")}));
  EXPECT_EQ(t.StartRefusal(), QStringLiteral("Není zadán profil, do kterého se má záloha obnovit."));
  t.ProfilName = QStringLiteral("  ");
  EXPECT_EQ(t.StartRefusal(), QStringLiteral("Není zadán profil, do kterého se má záloha obnovit."));
  t.ProfilName = QStringLiteral("NOVY");
  EXPECT_EQ(t.StartRefusal(), QStringLiteral("Není vybrána žádná tabulka k obnově."));
  t.Tables = QStringLiteral("FIRM");
  EXPECT_EQ(t.StartRefusal(), QString());

  TBackupItem item;
  item.ProfilName = QStringLiteral("FIRMA");
  item.ArchivName = Archives() + QStringLiteral("/pryc.bkz");
  t.ChooseBackup(item);
  EXPECT_EQ(t.ProfilName, QStringLiteral("FIRMA"));
  EXPECT_EQ(t.ArchiveDateText(), QStringLiteral("soubor neexistuje"));
  EXPECT_TRUE(t.ArchiveEntries().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(SQLite, RestoreRunTest, ::testing::Values(TestEngine::SQLite), TestEngineName);
INSTANTIATE_TEST_SUITE_P(PostgreSQL, RestoreRunTest, ::testing::Values(TestEngine::PostgreSQL), TestEngineName);

}  // namespace
