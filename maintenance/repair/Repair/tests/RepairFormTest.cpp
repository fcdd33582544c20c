// The repair window offscreen on embedded profiles made by PellSyncSites: the
// profile list without hidden profiles, checking a profile chooses all its
// tables, the table check list and its pop-up actions, the selections sheet,
// the layout of every page; and the program run as cron runs it (no display)
// with a good template (and its result mail), a failing one, a missing one, a
// misspelt switch and a profile whose table lost its schema row.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QProcess>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryDir>

#include "MailTestServers.h"
#include "OspreyLayoutCheck.h"
#include "OspreyRunHint.h"
#include "VisualTestApp.h"
#include "SyncSitesRun.h"
#include "Cp1250.h"
#include "DamageKit.h"
#include "FileSystem.h"
#include "PellDialogs.h"
#include "PellSqliteConnection.h"
#include "Registry.h"
#include "RepairForm.h"
#include "TestTmpfs.h"

namespace {

int sites(const QStringList& args) { return RunSyncSites(QStringLiteral(PELL_BUILD_DIR "/bin"), args); }

class RepairFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    privateToolFolders(root_);
    home_ = root_.filePath(QStringLiteral("pellane_home"));
    ASSERT_EQ(sites({"create", root_.filePath("data/PRAHA"), "1", "Praha"}), 0);
    ASSERT_EQ(sites({"create", root_.filePath("data/$SKRYTY"), "4", "Skrytý"}), 0);
    // The table script lies in the program's home.
    ASSERT_TRUE(QFile::copy(QStringLiteral(PELL_BUILD_DIR "/bin/TessaryScript.qsf"), home_ + "/TessaryScript.qsf"));
  }

  // Runs Repair without a display; its exit status, its output in Output. With
  // AsUser (an environment of that account's folders), as that account.
  int Repair(const QStringList& args, QByteArray* output = nullptr, const QString& asUser = {},
             const QProcessEnvironment& userEnv = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // A home of its own: the one-instance lock lies there, and any other Repair of
    // this user (another test, another checkout's suite) would hold it.
    env.insert(QStringLiteral("HOME"), root_.filePath(QStringLiteral("userhome")));
    env.insert(userEnv);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (asUser.isEmpty()) {
      p.start(QStringLiteral(PELL_BUILD_DIR "/bin/Repair"), args);
    } else {
      // The account may not enter the build folder (a checkout in a private
      // folder): it runs a copy from the test's own folder.
      const QString program = root_.filePath(QStringLiteral("Repair"));
      if (!QFileInfo::exists(program) && !QFile::copy(QStringLiteral(PELL_BUILD_DIR "/bin/Repair"), program)) return -1;
      p.start(QStringLiteral("runuser"), QStringList{"-u", asUser, "--", program} + args);
    }
    if (!p.waitForFinished(120000)) return -1;
    if (output) *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }
  // Gives Folder and everything in it to User.
  static void giveTo(const QString& folder, unsigned user, unsigned group) {
    ASSERT_TRUE(FileSystem::SetOwner(folder, user, group).Ok()) << folder.toStdString();
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) ASSERT_TRUE(FileSystem::SetOwner(it.next(), user, group).Ok());
  }
  // Repair.ini with the template "Noc" for one profile: Alias in Folder, its Tables.
  void WriteNightTemplate(const QString& alias, const QString& folder, const QString& tables) {
    QFile f(home_ + "/Repair.ini");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Cp1250::encode(QStringLiteral("[Noc]\r\nProfilCount=1\r\nProfilName_1=%1\r\nProfilPath_1=DIRECT://%2\r\nTables_1=%3\r\n")
                               .arg(alias, folder, tables)));
  }
  QString ToolLog() {
    QFile f(home_ + "/Repair.csv");
    return f.open(QIODevice::ReadOnly) ? Cp1250::decode(f.readAll()) : QString();
  }

  QTemporaryDir root_;
  QString home_;
};

TEST_F(RepairFormTest, ChoosesProfilesAndTablesAndLaysOutEveryPage) {
  visualApp();
  TPellDialogs quiet;  // messages go to the output, no box waits
  InstallPellDialogs(&quiet);
  TFM_Repair form;
  form.Initialize({QStringLiteral("/INI=") + home_ + "/Repair.ini"});
  form.resize(900, 640);
  form.show();
  QApplication::processEvents();

  EXPECT_EQ(texts(form.LB_Profiles), QStringList{"PRAHA"});  // not "$SKRYTY"
  EXPECT_EQ(form.LB_Profiles->currentRow(), 0);
  EXPECT_TRUE(texts(form.LB_Tables).contains("FIRM"));
  EXPECT_FALSE(form.LB_Tables->isEnabled());  // the profile is not checked
  EXPECT_FALSE(form.CX_Selections->isEnabled());
  TRepairTemplate* t = form.RepairTemplate();
  EXPECT_TRUE(t->IsEmpty());

  // Checking the profile chooses all its tables; the pop-up actions change them.
  form.CheckProfile(0, true);
  ASSERT_EQ(t->Profiles().Count(), 1);
  EXPECT_EQ(t->Profiles().GetItem(0)->Alias, "PRAHA");
  EXPECT_EQ(t->Profiles().GetItem(0)->TableCount(), form.LB_Tables->count());
  EXPECT_TRUE(form.LB_Tables->isEnabled());
  EXPECT_TRUE(form.CX_Selections->isEnabled());
  EXPECT_TRUE(form.AC_Run->isEnabled());
  // No profile chosen: the button itself is disabled, with the reason beside it.
  ExpectRunNeedsProfile(form, form.LB_Profiles, QStringLiteral("Vyberte profil, jehož tabulky se mají zkontrolovat."));
  form.AC_UnSelectAllTables->trigger();
  EXPECT_EQ(t->TableCount(), 0);
  form.LB_Tables->item(texts(form.LB_Tables).indexOf("FIRM"))->setCheckState(Qt::Checked);
  EXPECT_EQ(t->Profiles().GetItem(0)->Tables, "FIRM");
  form.CX_Selections->setChecked(true);
  EXPECT_TRUE(t->CheckSelections);

  // The system profiles on request.
  form.CX_ShowSystemProfiles->setChecked(true);
  QStringList all = texts(form.LB_Profiles);
  all.sort();
  EXPECT_EQ(all, (QStringList{"$SKRYTY", "PRAHA"}));
  EXPECT_TRUE(form.RepairManager()->SystemProfiles);
  form.CX_ShowSystemProfiles->setChecked(false);

  const QStringList problems = OspreyLayoutCheck::pageProblems(form);
  EXPECT_TRUE(problems.isEmpty()) << problems.join("; ").toStdString();

  // Unchecking the profile drops it from the template.
  form.CheckProfile(0, false);
  EXPECT_EQ(t->Profiles().Count(), 0);
}

TEST_F(RepairFormTest, ProgramRunsATemplateWithoutADisplay) {
  TStoringSmtpServer smtp(QStringLiteral(PELL_BASE_TEST_DATA));
  ASSERT_TRUE(smtp.running());
  const QString ini = home_ + "/Repair.ini";
  const QString path = QStringLiteral("DIRECT://") + root_.filePath("data/PRAHA");
  {
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Cp1250::encode(QStringLiteral("[MAIN]\r\nEmailFrom=repair@example.cz\r\nSMTPHost=127.0.0.1\r\nSMTPPort=%2\r\n"
                                          "[Noc]\r\nCheckSelections=1\r\nProfilCount=1\r\nProfilName_1=PRAHA\r\n"
                                          "ProfilPath_1=%1\r\nTables_1=FIRM,PERSON\r\n"
                                          "EmailModeLog=3\r\nEmailLog=admin@example.cz\r\nEmailTypeLog=1\r\n"
                                          "[Chybná]\r\nProfilCount=1\r\nProfilName_1=PRAHA\r\nProfilPath_1=%1\r\n"
                                          "Tables_1=FIRM,NOSUCH\r\n")
                               .arg(path)
                               .arg(smtp.port())));
  }
  QByteArray out;
  EXPECT_EQ(Repair({"/TEMPLATE=Noc", "/EXECUTE"}, &out), 0) << out.toStdString();
  QString log = ToolLog();
  EXPECT_TRUE(log.contains("Kontrola profilu PRAHA")) << log.toStdString();
  EXPECT_TRUE(log.contains("zkopírováno vět: 0")) << log.toStdString();
  EXPECT_TRUE(log.contains("Kontrola výběrů")) << log.toStdString();
  const QList<QJsonObject> mails = smtp.messages(1);
  ASSERT_EQ(mails.size(), 1) << log.toStdString();
  EXPECT_TRUE(mails.first().value(QStringLiteral("body")).toString().contains("Kontrola profilu PRAHA"))
      << mails.first().value(QStringLiteral("body")).toString().toStdString();

  EXPECT_EQ(Repair({"/TEMPLATE=Chybná", "/EXECUTE"}, &out), 9) << out.toStdString();
  EXPECT_TRUE(out.contains("Tabulku NOSUCH v profilu PRAHA nebylo"));
  log = ToolLog();
  EXPECT_TRUE(log.contains("Kontrola profilu PRAHA se nezdařila.")) << log.toStdString();

  EXPECT_EQ(Repair({"/TEMPLATE=Žádná", "/EXECUTE"}, &out), 10) << out.toStdString();
  EXPECT_EQ(Repair({"/TEMPLATE=Noc", "/EXECUTE", "/TABULKY=FIRM"}, &out), 9) << out.toStdString();
  // Nothing of the temporary profile is left behind.
  EXPECT_TRUE(QDir(root_.filePath("tmpdir")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).join("").indexOf("Repair") < 0);
}

// Settings written by hand in UTF-8 with one byte that is no UTF-8 are read as
// before (as CP1250: the template still runs), and the program names the file
// and the line of that byte. Before, the letters changed without a word.
TEST_F(RepairFormTest, AUtf8SettingsFileWithABrokenByteIsNamed) {
  const QString ini = home_ + "/Repair.ini";
  WriteNightTemplate("PRAHA", root_.filePath("data/PRAHA"), "FIRM");
  QByteArray bytes;
  {
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    bytes = QStringLiteral("; Noční oprava – příliš žluťoučký kůň\r\n").toUtf8() + "; \xFF\r\n" + f.readAll();
  }
  {
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
  }
  QByteArray out;
  EXPECT_EQ(Repair({"/TEMPLATE=Noc", "/EXECUTE"}, &out), 0) << out.toStdString();
  const QString said = QString::fromLocal8Bit(out);
  EXPECT_TRUE(said.contains(ini + QStringLiteral(" je zapsán v kódování UTF-8, ale na řádku 2 "))) << out.toStdString();
  EXPECT_TRUE(ToolLog().contains(QStringLiteral("zkopírováno vět: 0"))) << ToolLog().toStdString();
}

// The program on a profile whose FIRM lost its schema row (its indexes left
// behind, which made every statement on the file fail): the run succeeds, FIRM
// is back as the table script makes it with all its rows, and the file passes
// SQLite's check again.
TEST_F(RepairFormTest, ProgramRebuildsATableWhoseSchemaRowIsGone) {
  const QString file = root_.filePath("data/PRAHA/profile.db");
  {
    TSqliteConnection c(file, false, false);
    c.Execute(QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 300) "
                             "INSERT INTO \"FIRM\" (\"CPCF\", \"CF\", \"FIRMA\") SELECT 1, x, 'Firma ' || x FROM n"));
    c.Execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    c.Execute(QStringLiteral("PRAGMA writable_schema=ON; DELETE FROM sqlite_schema WHERE name = 'FIRM'"));
  }
  WriteNightTemplate("PRAHA", root_.filePath("data/PRAHA"), "FIRM");
  QByteArray out;
  EXPECT_EQ(Repair({"/TEMPLATE=Noc", "/EXECUTE"}, &out), 0) << out.toStdString();
  EXPECT_TRUE(ToolLog().contains("zkopírováno vět: 300")) << ToolLog().toStdString();
  TSqliteConnection c(file, false, false);
  auto one = [&](const QString& sql) {
    auto stmt = c.Prepare(sql);
    return stmt->Step() ? stmt->Column(0).toString() : QString();
  };
  EXPECT_EQ(one("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(one("SELECT count(*) FROM \"FIRM\" WHERE \"CPCF\" = 1 AND \"FIRMA\" = 'Firma ' || \"CF\""), "300");
  EXPECT_EQ(one("SELECT count(*) FROM sqlite_schema WHERE tbl_name = 'FIRM'"), "4");  // the table, its key and two indexes
}

// The nightly Repair task on an intact profile changes none of its rows and keeps
// no copy of it, night after night; a repair that changes something (the profile
// damaged: FIRM's schema row gone) keeps the old file beside it, once, and the
// next intact night adds none.
TEST_F(RepairFormTest, NightlyRepairsKeepTheOldFileOnlyWhenTheyChangeSomething) {
  const QString folder = root_.filePath("data/PRAHA");
  const QString file = folder + "/profile.db";
  ASSERT_EQ(sites({"change", folder, "1", "40"}), 0);
  {
    // Notes of every kind the MEMO column stores: a text, a number, nothing.
    TSqliteConnection c(file, false, false);
    c.Execute(QStringLiteral("UPDATE \"FIRM\" SET \"POZN\" = 'Poznámka ' || \"CF\" WHERE \"CF\" % 3 = 0"));
    c.Execute(QStringLiteral("UPDATE \"FIRM\" SET \"POZN\" = '12345' WHERE \"CF\" % 3 = 1"));
  }
  WriteNightTemplate("PRAHA", folder, "FIRM,PERSON");
  auto kept = [&] { return QDir(folder).entryList({"profile_puvodni_*"}); };
  auto firms = [&] {
    TSqliteConnection c(file, false, false);
    auto stmt = c.Prepare(QStringLiteral("SELECT count(*) FROM \"FIRM\" WHERE \"FIRMA\" LIKE 'Firma %'"));
    return stmt->Step() ? stmt->Column(0).toInt() : -1;
  };
  const int written = firms();
  ASSERT_GE(written, 40);
  QByteArray out;
  for (int night = 1; night <= 2; ++night) {
    SCOPED_TRACE(night);
    ASSERT_EQ(Repair({"/TEMPLATE=Noc", "/EXECUTE"}, &out), 0) << out.toStdString();
    EXPECT_EQ(kept(), QStringList()) << ToolLog().toStdString();
    EXPECT_EQ(ToolLog().count("data profilu se nezměnila, původní soubor se neuchovává"), night) << ToolLog().toStdString();
    EXPECT_EQ(firms(), written);
  }

  {
    TSqliteConnection c(file, false, false);
    c.Execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    c.Execute(QStringLiteral("PRAGMA writable_schema=ON; DELETE FROM sqlite_schema WHERE name = 'FIRM'"));
  }
  ASSERT_EQ(Repair({"/TEMPLATE=Noc", "/EXECUTE"}, &out), 0) << out.toStdString();
  const QStringList damaged = kept();
  ASSERT_EQ(damaged.size(), 1) << ToolLog().toStdString();
  EXPECT_TRUE(ToolLog().contains("původní soubor profilu uložen jako " + folder + "/" + damaged.front())) << ToolLog().toStdString();
  {
    TSqliteConnection c(folder + "/" + damaged.front(), false, false);
    c.Execute(QStringLiteral("PRAGMA writable_schema=ON"));
    auto stmt = c.Prepare(QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE name = 'FIRM'"));
    ASSERT_TRUE(stmt->Step());
    EXPECT_EQ(stmt->Column(0).toInt(), 0);  // the damaged file as it was
  }
  EXPECT_EQ(firms(), written);
  ASSERT_EQ(Repair({"/TEMPLATE=Noc", "/EXECUTE"}, &out), 0) << out.toStdString();
  EXPECT_EQ(kept(), damaged);
}

// Repair on a full disk while it recovers a lost table (FIRM's schema row gone,
// 6,000 firms) says what is full: the profile's disk with no room at all, or with
// room for the copy of the old file but not for the replacement, names the
// profile's file; a temporary folder too small for the recovered rows names the
// temporary file. The profile is left as it was each time: with room again, the
// repair brings every firm back.
TEST_F(RepairFormTest, AFullDiskIsNamedAsTheReason) {
  if (FileSystem::CurrentUser() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const QString disk = root_.filePath("disk"), temp = root_.filePath("smalltmp");
  QDir().mkpath(disk);
  QDir().mkpath(temp);
  TTestTmpfs profileDisk(disk, "32m", "0700");
  ASSERT_TRUE(profileDisk.Mounted());
  const QString folder = disk + "/BRNO";
  const QString file = folder + "/profile.db";
  ASSERT_EQ(sites({"create", folder, "2", "Brno"}), 0);
  {
    TSqliteConnection c(file, false, false);
    c.Execute(QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 6000) "
                             "INSERT INTO \"FIRM\" (\"CPCF\", \"CF\", \"FIRMA\", \"POZN\") "
                             "SELECT 2, x, 'Firma ' || x, printf('%.300c', 'x') || x FROM n"));
    c.Execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    c.Execute(QStringLiteral("PRAGMA writable_schema=ON; DELETE FROM sqlite_schema WHERE name = 'FIRM'"));
  }
  WriteNightTemplate("BRNO", folder, "FIRM");
  const qint64 size = QFileInfo(file).size();
  ASSERT_GT(size, 2 * 1024 * 1024);
  // The rows fill some 2 MB of the temporary profile after its 1.5 MB of empty tables:
  // 2.5 MB lets the tables be made and the rows not be read in.
  // Leaves Room bytes free on the disk of Folder.
  auto fill = [](const QString& on, qint64 room) {
    QStorageInfo info(on);
    QFile filler(on + "/plno");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QByteArray block(64 * 1024, 'x');
    for (qint64 left = info.bytesAvailable() - room; left > 0; left -= block.size())
      if (filler.write(block.constData(), std::min<qint64>(left, block.size())) <= 0) break;
  };
  const QString profileFull = QStringLiteral("Profil BRNO nelze opravit: na disku se souborem %1 není volné místo.").arg(file);
  struct Case {
    const char* name;
    QString fillOn;
    qint64 room;
    QString said;
  };
  const Case cases[] = {
      {"no room on the profile's disk", disk, 0, profileFull},
      {"room for the copy, not for the replacement", disk, size * 3 / 2, profileFull},
      {"a temporary folder too small for the rows", temp, 2500 * 1024, QStringLiteral("Dočasný soubor %1/").arg(temp)},
  };
  QByteArray out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TTestTmpfs> smallTemp;
    QProcessEnvironment env;
    if (c.fillOn == temp) {
      smallTemp = std::make_unique<TTestTmpfs>(temp, "16m", "0700");
      ASSERT_TRUE(smallTemp->Mounted());
      env.insert("TMPDIR", temp);
    }
    fill(c.fillOn, c.room);
    EXPECT_EQ(Repair({"/TEMPLATE=Noc", "/EXECUTE"}, &out, {}, env), 9) << out.toStdString();
    const QString said = QString::fromUtf8(out);
    EXPECT_TRUE(said.contains(c.said)) << said.toStdString();
    if (c.fillOn == temp) {
      EXPECT_TRUE(said.contains("nelze zapsat: na disku není volné místo.")) << said.toStdString();
    }
    EXPECT_FALSE(said.contains("nebylo možné otevřít")) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("(%1/").arg(c.fillOn == temp ? disk : root_.filePath("tmpdir")))) << said.toStdString();
    EXPECT_EQ(QDir(folder).entryList({"profile_puvodni_*"}), QStringList());
    QFile::remove(c.fillOn + "/plno");
  }

  ASSERT_EQ(Repair({"/TEMPLATE=Noc", "/EXECUTE"}, &out), 0) << out.toStdString();
  TSqliteConnection c(file, false, false);
  auto stmt = c.Prepare(QStringLiteral("SELECT count(*) FROM \"FIRM\" WHERE \"FIRMA\" = 'Firma ' || \"CF\""));
  ASSERT_TRUE(stmt->Step());
  EXPECT_EQ(stmt->Column(0).toInt(), 6000);
}

// Repair as the planner runs it under the service account: the machine registry is
// root's and its group reads it. The temporary profile and a profile opened by its
// folder (no alias of its own) keep their aliases in the account's own store; the
// machine's file is never written and nothing complains of it.
TEST_F(RepairFormTest, AServiceAccountRepairsWithoutWritingTheMachineRegistry) {
  unsigned user = 0, group = 0;
  if (FileSystem::CurrentUser() != 0 || !FileSystem::UserIds("nobody", &user, &group)) GTEST_SKIP() << "needs root";
  ASSERT_EQ(sites({"create", root_.filePath("data/JINDE"), "5", "Jinde"}), 0);
  {
    TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\SOFTWARE\\PELLANE\\Server\\Aliases"), false));
    ASSERT_TRUE(reg.DeleteValue(QStringLiteral("JINDE")));
  }
  const QString etc = qEnvironmentVariable("PELLANE_ETC");
  const QString registry = TRegistry::rootFileName(TRegRoot::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(FileSystem::SetOwner(etc, 0, group).Ok());
  ASSERT_TRUE(FileSystem::SetMode(etc, 0750).Ok());
  ASSERT_TRUE(FileSystem::SetOwner(registry, 0, group).Ok());
  ASSERT_TRUE(FileSystem::SetMode(registry, 0640).Ok());
  ASSERT_TRUE(FileSystem::SetMode(root_.path(), 0755).Ok());
  QProcessEnvironment env;
  for (const char* name : {"userhome", "usertmp", "userrun"}) QDir().mkpath(root_.filePath(QLatin1String(name)));
  env.insert("HOME", root_.filePath("userhome"));
  env.insert("XDG_CONFIG_HOME", root_.filePath("userhome/.config"));
  env.insert("TMPDIR", root_.filePath("usertmp"));
  env.insert("XDG_RUNTIME_DIR", root_.filePath("userrun"));
  for (const char* name : {"userhome", "usertmp", "userrun", "data", "pellane_home"}) giveTo(root_.filePath(QLatin1String(name)), user, group);
  ASSERT_TRUE(FileSystem::SetMode(root_.filePath("userrun"), 0700).Ok());
  {
    QFile f(home_ + "/Repair.ini");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Cp1250::encode(QStringLiteral("[Noc]\r\nProfilCount=2\r\nProfilName_1=PRAHA\r\nProfilPath_1=DIRECT://%1\r\n"
                                          "Tables_1=FIRM\r\nProfilName_2=JINDE\r\nProfilPath_2=DIRECT://%2\r\nTables_2=FIRM\r\n")
                               .arg(root_.filePath("data/PRAHA"), root_.filePath("data/JINDE"))));
  }
  giveTo(home_, user, group);
  QFile file(registry);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray before = file.readAll();
  file.close();

  QByteArray out;
  EXPECT_EQ(Repair({"/TEMPLATE=Noc", "/EXECUTE"}, &out, QStringLiteral("nobody"), env), 0) << out.toStdString();
  EXPECT_FALSE(out.contains("Permission denied")) << out.toStdString();
  EXPECT_FALSE(out.contains("AddAlias")) << out.toStdString();
  const QString log = ToolLog();
  EXPECT_TRUE(log.contains("Kontrola profilu JINDE")) << log.toStdString();
  EXPECT_FALSE(log.contains("nezdařila")) << log.toStdString();
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), before);
  EXPECT_EQ(QFileInfo(registry).groupId(), group);
  // The temporary profile's alias went with it; the folder's alias stays the account's.
  QFile own(root_.filePath("userhome/.config/pellane/registry.ini"));
  ASSERT_TRUE(own.open(QIODevice::ReadOnly));
  const QByteArray aliases = own.readAll();
  EXPECT_FALSE(aliases.contains("$RepairTmp")) << aliases.toStdString();
  EXPECT_TRUE(aliases.contains("JINDE=")) << aliases.toStdString();
}

// Damaged profiles as Repair meets them, each made by DamageKit from a profile of
// PellSyncSites and repaired by the program: the file's bytes, a count of rows by
// a condition, the tool log.
class RepairDamageTest : public RepairFormTest {
 protected:
  QString File() { return root_.filePath("data/PRAHA/profile.db"); }
  QByteArray Bytes() {
    QFile f(File());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  int Count(const QString& table, const QString& where = QStringLiteral("1")) {
    TSqliteConnection c(File(), false, false);
    auto stmt = c.Prepare(QStringLiteral("SELECT count(*) FROM \"%1\" WHERE %2").arg(table, where));
    return stmt->Step() ? stmt->Column(0).toInt() : -1;
  }
  bool Write(const QByteArray& bytes) {
    QFile f(File());
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
  }
  // The file as Pristine with the schema rows of Tables removed (with Indexes,
  // those of their indexes too): its bytes.
  QByteArray Damaged(const QByteArray& pristine, const QStringList& tables, bool indexes) {
    if (!Write(pristine)) return {};
    DamageKit::RemoveSchemaRows(File(), tables, indexes);
    return Bytes();
  }
  // A run on a copy of Pristine with the tables Tables chosen: its status, its output in Out.
  int RunOn(const QByteArray& pristine, const QString& tables, QByteArray& out) {
    for (const QString& kept : QDir(root_.filePath("data/PRAHA")).entryList({"profile_puvodni_*", "*_chybne_*"}))
      QFile::remove(root_.filePath("data/PRAHA/") + kept);
    QFile::remove(home_ + "/Repair.csv");
    if (!Write(pristine)) return -2;
    WriteNightTemplate("PRAHA", root_.filePath("data/PRAHA"), tables);
    return Repair({"/TEMPLATE=Noc", "/EXECUTE"}, &out);
  }
  int Kept() { return int(QDir(root_.filePath("data/PRAHA")).entryList({"profile_puvodni_*"}).size()); }
};

// FIRM lost (its table's schema row gone) and 64 of its leaf pages overwritten:
// 48 leaves whose every cell pointer names one row as long as the file, its
// overflow chain running round the other 16. Each overflow page is read once,
// so the repair ends at once (before, it read the ring again for every cell:
// hours for this file) with every firm of the intact pages, and the firms of
// the overwritten ones reported as unreadable.
TEST_F(RepairDamageTest, AnOverflowRingIsReadOnceAndReported) {
  constexpr int kFirms = 2000;
  DamageKit::Execute(File(), QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < %1) "
                                            "INSERT INTO \"FIRM\" (\"CPCF\", \"CF\", \"FIRMA\", \"POZN\") "
                                            "SELECT 1, x, 'Firma ' || x, replace(hex(zeroblob(150)), '00', 'ž') FROM n")
                                 .arg(kFirms));
  const auto leaves = DamageKit::LeafPages(File(), "FIRM");
  ASSERT_GE(leaves.size(), 100);
  QList<qint64> ringLeaves, ring;
  qint64 lost = 0;
  for (qsizetype i = 10; i < 74; ++i) {
    (i < 58 ? ringLeaves : ring) << leaves[i].first;
    lost += leaves[i].second;
  }
  DamageKit::RemoveSchemaRows(File(), {"FIRM"}, false);
  ASSERT_TRUE(DamageKit::OverflowRing(File(), ringLeaves, ring));

  QByteArray out;
  ASSERT_EQ(RunOn(Bytes(), "FIRM", out), 0) << out.toStdString();
  const QString log = ToolLog();
  EXPECT_EQ(Count("FIRM", "\"FIRMA\" = 'Firma ' || \"CF\" AND length(\"POZN\") = 150"), kFirms - lost);
  EXPECT_EQ(Count("FIRM"), kFirms - lost);
  EXPECT_TRUE(log.contains(QStringLiteral("zkopírováno vět: %1").arg(kFirms - lost))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("nečitelných vět: %1").arg(lost))) << log.toStdString();
  EXPECT_FALSE(log.contains("chybných vět")) << log.toStdString();
  EXPECT_EQ(Kept(), 1);
}

// FIRM lost (its schema row gone, its indexes kept) and NOTE's last leaves made
// an overflow ring: 2 % of the file's pages became leaves whose every cell
// pointer names one row (rowid 1) as long as the file, 1 % more the ring its
// chain runs round. NOTE keeps its schema row, so its own b-tree leads into
// them. At every size FIRM comes back whole and NOTE with every row of its
// intact pages, the others counted as unreadable. Before, NOTE's rows were read
// again for every turn past the damage until memory ran out, and the survey
// followed every cell's chain round the ring.
TEST_F(RepairDamageTest, RingLeavesInAKeptTableAreReadOnceAtEverySize) {
  const QByteArray pristine = Bytes();
  ASSERT_FALSE(pristine.isEmpty());
  for (const int notes : {1500, 3000, 6000}) {
    SCOPED_TRACE(notes);
    ASSERT_TRUE(Write(pristine));
    DamageKit::Execute(File(), QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 400) "
                                              "INSERT INTO \"FIRM\" (\"CPCF\", \"CF\", \"FIRMA\") SELECT 1, x, 'Firma ' || x FROM n; "
                                              "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < %1) "
                                              "INSERT INTO \"NOTE\" (\"CPCN\", \"CN\", \"NAME\", \"POZN\") "
                                              "SELECT 1, x, 'Projekt ' || x, replace(hex(zeroblob(200)), '00', 'ž') FROM n")
                                   .arg(notes));
    const qint64 pages = QFileInfo(File()).size() / 4096;
    const auto leaves = DamageKit::LeafPages(File(), "NOTE");
    const qsizetype ringLeaves = std::max<qint64>(1, pages * 2 / 100), ringPages = std::max<qint64>(1, pages / 100);
    ASSERT_GT(leaves.size(), ringLeaves + ringPages + 10);
    QList<qint64> damagedLeaves, ring;
    qint64 lost = 0;
    for (qsizetype i = leaves.size() - ringLeaves - ringPages; i < leaves.size(); ++i) {
      (damagedLeaves.size() < ringLeaves ? damagedLeaves : ring) << leaves[i].first;
      lost += leaves[i].second;
    }
    DamageKit::RemoveSchemaRows(File(), {"FIRM"}, false);
    ASSERT_TRUE(DamageKit::OverflowRing(File(), damagedLeaves, ring));

    QByteArray out;
    ASSERT_EQ(RunOn(Bytes(), "FIRM,NOTE", out), 0) << out.toStdString();
    const QString log = ToolLog();
    EXPECT_EQ(Count("FIRM", "\"FIRMA\" = 'Firma ' || \"CF\""), 400);
    EXPECT_EQ(Count("FIRM"), 400);
    EXPECT_EQ(Count("NOTE", "\"NAME\" = 'Projekt ' || \"CN\" AND length(\"POZN\") = 200"), notes - lost);
    EXPECT_EQ(Count("NOTE"), notes - lost);
    EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral("zkopírováno vět: 400\\b")))) << log.toStdString();
    EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral("zkopírováno vět: %1\\b").arg(notes - lost)))) << log.toStdString();
    EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral("nečitelných vět: %1\\b").arg(lost)))) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("nečitelných vět")), 1) << log.toStdString();
  }
}

// Each row's text names its table (ADDMEMO "Dodatek <CD>", V1 "Firma <CX>"), so
// every row's owner is checked after the repair:
// - ADDMEMO lost (its table's schema row gone, its three indexes kept) with one
//   leaf of its SYNDATE index emptied, beside TABMEMO lost whole (no rows, no
//   indexes): ADDMEMO's rows go to ADDMEMO, the two other indexes hold them;
// - the same with 200 rows and the whole SYNDATE index empty;
// - the same with TABMEMO intact: no row is left behind on a page without table;
// - TIMEMEMO (no rows) and the selection V1 (40 rows) lost with their indexes:
//   V1's index entries left in the file show its rows to be no TIMEMEMO's; the
//   profile fails unchanged, naming TIMEMEMO.
// Before, the first two put ADDMEMO's rows into TABMEMO, the third dropped them,
// the fourth filled TIMEMEMO with V1's values; each ended 0.
TEST_F(RepairDamageTest, EveryRowGoesToItsOwnTableOrTheProfileFails) {
  const QByteArray pristine = Bytes();
  ASSERT_FALSE(pristine.isEmpty());
  auto addMemos = [&](int rows) {
    DamageKit::Execute(File(), QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < %1) "
                                              "INSERT INTO \"ADDMEMO\" (\"CPCD\", \"CD\", \"ID\", \"CPCX\", \"CX\", \"MEMO\", \"SYNDATE\") "
                                              "SELECT 1, x, 1, 1, x, 'Dodatek ' || x, 45000 + x FROM n")
                                   .arg(rows));
  };
  // The leaves of ADDMEMO's SYNDATE index: the middle one emptied, or all of them.
  auto emptySyndate = [&](bool all) {
    const auto leaves = DamageKit::LeafPages(File(), "ADDMEMO$iSYNDATE");
    ASSERT_FALSE(leaves.isEmpty());
    if (all) {
      TSqliteConnection c(File(), false, false);
      auto stmt = c.Prepare(QStringLiteral("SELECT count(*) FROM dbstat WHERE name = 'ADDMEMO$iSYNDATE'"));
      ASSERT_TRUE(stmt->Step());
      ASSERT_EQ(stmt->ColumnInt64(0), 1);  // the root is the only leaf
    }
    ASSERT_TRUE(DamageKit::EmptyIndexLeaf(File(), leaves[all ? 0 : leaves.size() / 2].first));
  };
  struct Case {
    const char* name;
    int rows;
    bool wholeIndex;
    bool tabmemoLost;
  };
  for (const Case& c : {Case{"3000 rows, one SYNDATE leaf empty, TABMEMO lost", 3000, false, true},
                        Case{"200 rows, SYNDATE index empty, TABMEMO lost", 200, true, true},
                        Case{"3000 rows, one SYNDATE leaf empty, TABMEMO intact", 3000, false, false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Write(pristine));
    addMemos(c.rows);
    emptySyndate(c.wholeIndex);
    if (HasFatalFailure()) return;
    DamageKit::RemoveSchemaRows(File(), {"ADDMEMO"}, false);
    if (c.tabmemoLost) DamageKit::RemoveSchemaRows(File(), {"TABMEMO"}, true);
    QByteArray out;
    ASSERT_EQ(RunOn(Bytes(), c.tabmemoLost ? "ADDMEMO,TABMEMO" : "ADDMEMO", out), 0) << out.toStdString();
    const QString log = ToolLog();
    EXPECT_EQ(Count("ADDMEMO", "\"MEMO\" = 'Dodatek ' || \"CD\" AND \"CX\" = \"CD\""), c.rows);
    EXPECT_EQ(Count("ADDMEMO"), c.rows);
    EXPECT_EQ(Count("TABMEMO"), 0);
    EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral("zkopírováno vět: %1\\b").arg(c.rows)))) << log.toStdString();
    EXPECT_FALSE(log.contains("nečitelných vět")) << log.toStdString();
    EXPECT_FALSE(log.contains("nepatří žádné tabulce")) << log.toStdString();
  }

  ASSERT_TRUE(Write(pristine));
  DamageKit::Execute(File(), QStringLiteral(
      "CREATE TABLE \"V1\" (\"ID\" SMALLINT, \"CPCX\" INTEGER, \"CX\" INTEGER, \"CW\" INTEGER, \"CPCO\" INTEGER, \"CO\" INTEGER, "
      "\"CPCOB\" INTEGER, \"COB\" INTEGER, \"SORTSTRING\" VARCHAR(10) COLLATE CZECH, \"X\" INTEGER, \"Y\" INTEGER, "
      "PRIMARY KEY (\"ID\", \"CPCX\", \"CX\", \"CW\", \"CPCO\", \"CO\", \"CPCOB\", \"COB\", \"SORTSTRING\", \"X\", \"Y\")); "
      "CREATE INDEX \"V1$iID_SORTSTRING\" ON \"V1\" (\"ID\", \"SORTSTRING\"); "
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 40) "
      "INSERT INTO \"V1\" (\"ID\", \"CPCX\", \"CX\", \"CW\", \"SORTSTRING\", \"X\", \"Y\") SELECT 1, 1, x, x, 'Firma ' || x, 0, 0 FROM n"));
  const QByteArray withSelection = Bytes();
  for (const char* tables : {"TIMEMEMO", "FIRM"}) {
    SCOPED_TRACE(tables);
    const QByteArray before = Damaged(withSelection, {"TIMEMEMO", "V1"}, true);
    QByteArray out;
    EXPECT_EQ(RunOn(before, tables, out), 9) << out.toStdString();
    EXPECT_TRUE(QString::fromUtf8(out).contains(
        QStringLiteral("Věty tabulky TIMEMEMO v profilu PRAHA nelze odlišit od vět jiné tabulky; soubor profilu zůstal beze změny.")))
        << out.toStdString();
    EXPECT_TRUE(ToolLog().contains("TIMEMEMO")) << ToolLog().toStdString();
    EXPECT_TRUE(Bytes().mid(100) == before.mid(100));
    EXPECT_EQ(Kept(), 0);
  }
}

// NOTE's primary key index intact, one of its interior pages and one of its
// leaves random bytes (as a failing disk leaves them): every row of the other
// leaves comes back, and the leaf's rows, which the key still counts, are
// reported as unreadable. Before, the count came from the rows read alone and
// the lost rows went unmentioned.
TEST_F(RepairDamageTest, RowsOnDestroyedPagesAreCountedFromTheKey) {
  constexpr int kNotes = 3000;
  DamageKit::Execute(File(), QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < %1) "
                                            "INSERT INTO \"NOTE\" (\"CPCN\", \"CN\", \"NAME\", \"POZN\") "
                                            "SELECT 1, x, 'Projekt ' || x, replace(hex(zeroblob(100)), '00', 'ž') FROM n")
                                 .arg(kNotes));
  const auto leaves = DamageKit::LeafPages(File(), "NOTE");
  ASSERT_GE(leaves.size(), 20);
  qint64 interior = 0;
  {
    TSqliteConnection c(File(), false, false);
    auto stmt = c.Prepare(QStringLiteral("SELECT pageno FROM dbstat WHERE name = 'NOTE' AND pagetype = 'internal' ORDER BY pageno DESC LIMIT 1"));
    ASSERT_TRUE(stmt->Step());
    interior = stmt->ColumnInt64(0);
  }
  const auto [leaf, unreadable] = leaves[leaves.size() / 3];
  {
    QFile f(File());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QRandomGenerator random(83);
    for (const qint64 page : {interior, leaf}) {
      QByteArray bytes(4096, '\0');
      for (char& b : bytes) b = char(random.bounded(256));
      bytes[0] = char(0xA5);  // no page kind
      ASSERT_TRUE(f.seek((page - 1) * 4096));
      ASSERT_EQ(f.write(bytes), 4096);
    }
  }
  QByteArray out;
  ASSERT_EQ(RunOn(Bytes(), "NOTE", out), 0) << out.toStdString();
  const QString log = ToolLog();
  EXPECT_EQ(Count("NOTE", "\"NAME\" = 'Projekt ' || \"CN\" AND length(\"POZN\") = 100"), kNotes - unreadable);
  EXPECT_EQ(Count("NOTE"), kNotes - unreadable);
  EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral("zkopírováno vět: %1\\b").arg(kNotes - unreadable)))) << log.toStdString();
  EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral("nečitelných vět: %1\\b").arg(unreadable)))) << log.toStdString();
}

// ADDMEMO and TABMEMO have the same shape, and so have NWORDS and WORDS (whose key
// is the rowid); 50 rows each, their schema rows gone.
// With their indexes left behind, each page goes to the table whose indexes hold
// its rows: both come back whole when chosen, each row counted once in the log;
// unchosen, they fail the profile (they would come back empty). With the indexes
// gone too, nothing tells their pages apart: the profile fails naming both, and
// its file keeps every row. Before, all came back empty and the run ended 0.
TEST_F(RepairDamageTest, LostTablesOfOneShapeAreToldApartOrNamed) {
  DamageKit::Execute(File(), QStringLiteral(
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 50) "
      "INSERT INTO \"ADDMEMO\" (\"CPCD\", \"CD\", \"ID\", \"CPCX\", \"CX\", \"MEMO\") SELECT 1, x, 1, 1, x, 'Dodatek ' || x FROM n; "
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 50) "
      "INSERT INTO \"TABMEMO\" (\"CPCD\", \"CD\", \"ID\", \"CPCR\", \"CR\", \"MEMO\") SELECT 1, x, 2, 1, x, 'Poznámka ' || x FROM n; "
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 50) "
      "INSERT INTO \"NWORDS\" (\"CW\", \"STRING\") SELECT x, 'poznamka' || x FROM n; "
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 50) "
      "INSERT INTO \"WORDS\" (\"CW\", \"STRING\") SELECT x, 'slovo' || x FROM n"));
  const QByteArray memos = Bytes();
  ASSERT_FALSE(memos.isEmpty());
  struct Case {
    const char* name;
    bool indexesGone;
    const char* tables;
    const char* error;  // empty: the run succeeds
  };
  const Case cases[] = {
      {"indexes left, all chosen", false, "FIRM,ADDMEMO,TABMEMO,NWORDS,WORDS", ""},
      {"indexes left, neither chosen", false, "FIRM", "Tabulku ADDMEMO v profilu PRAHA nelze celou přečíst; vyberte ji k opravě."},
      {"indexes gone, all chosen", true, "FIRM,ADDMEMO,TABMEMO,NWORDS,WORDS",
       "Věty tabulek ADDMEMO, TABMEMO v profilu PRAHA nelze od sebe rozlišit; soubor profilu zůstal beze změny."},
      {"indexes gone, neither chosen", true, "FIRM",
       "Věty tabulek ADDMEMO, TABMEMO v profilu PRAHA nelze od sebe rozlišit; soubor profilu zůstal beze změny."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray before = Damaged(memos, {"ADDMEMO", "TABMEMO", "NWORDS", "WORDS"}, c.indexesGone);
    QByteArray out;
    const int status = RunOn(before, QString::fromLatin1(c.tables), out);
    const QString log = ToolLog();
    if (*c.error) {
      EXPECT_EQ(status, 9) << out.toStdString();
      EXPECT_TRUE(QString::fromUtf8(out).contains(QString::fromUtf8(c.error))) << out.toStdString();
      EXPECT_TRUE(Bytes().mid(100) == before.mid(100));  // the header aside: the file is taken for the repair
      continue;
    }
    ASSERT_EQ(status, 0) << out.toStdString();
    EXPECT_EQ(Count("ADDMEMO", "\"MEMO\" = 'Dodatek ' || \"CD\" AND \"CX\" = \"CD\""), 50);
    EXPECT_EQ(Count("ADDMEMO"), 50);
    EXPECT_EQ(Count("TABMEMO", "\"MEMO\" = 'Poznámka ' || \"CD\" AND \"CR\" = \"CD\""), 50);
    EXPECT_EQ(Count("TABMEMO"), 50);
    EXPECT_EQ(Count("NWORDS", "\"STRING\" = 'poznamka' || \"CW\""), 50);
    EXPECT_EQ(Count("NWORDS"), 50);
    EXPECT_EQ(Count("WORDS", "\"STRING\" = 'slovo' || \"CW\""), 50);
    EXPECT_EQ(Count("WORDS"), 50);
    EXPECT_EQ(log.count("zkopírováno vět: 50"), 4) << log.toStdString();
    EXPECT_FALSE(log.contains("chybných vět")) << log.toStdString();
    EXPECT_FALSE(log.contains("nečitelných vět")) << log.toStdString();
  }
}

// Tables the script does not make own their pages: a firm selection table V1 (the
// shape Curlew gives V tables, its person columns empty) beside TIMEMEMO, and
// FIRM_OLD (FIRM's columns) beside FIRM, all without their tables' schema rows.
// Their rows are never taken for TIMEMEMO's or FIRM's; and as no table of a new
// file may hold them, a repair would drop them: the profile fails unchanged,
// nothing kept aside, naming the table being repaired and how many rows lie on
// pages no table takes. With the indexes gone too, V1's rows (the same rowids)
// and FIRM_OLD's (a tree of pages of their own) cannot even be told from the
// script table's: the profile fails unchanged, naming it.
// Before, TIMEMEMO and FIRM took the other tables' rows and the run ended 0;
// then the other tables' rows were left in the kept old file, again ending 0.
TEST_F(RepairDamageTest, RowsOfTablesTheScriptDoesNotMakeAreNotTaken) {
  DamageKit::Execute(File(), QStringLiteral(
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 30) "
      "INSERT INTO \"TIMEMEMO\" (\"CPCE\", \"CE\", \"CW\", \"MEMO\", \"SITE\", \"COUNTER\") SELECT 1, x, 1, 'Poznámka ' || x, 1, 1 FROM n; "
      "CREATE TABLE \"V1\" (\"ID\" SMALLINT, \"CPCX\" INTEGER, \"CX\" INTEGER, \"CW\" INTEGER, \"CPCO\" INTEGER, \"CO\" INTEGER, "
      "\"CPCOB\" INTEGER, \"COB\" INTEGER, \"SORTSTRING\" VARCHAR(10) COLLATE CZECH, \"X\" INTEGER, \"Y\" INTEGER, "
      "PRIMARY KEY (\"ID\", \"CPCX\", \"CX\", \"CW\", \"CPCO\", \"CO\", \"CPCOB\", \"COB\", \"SORTSTRING\", \"X\", \"Y\")); "
      "CREATE INDEX \"V1$iID_SORTSTRING\" ON \"V1\" (\"ID\", \"SORTSTRING\"); "
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 10) "
      "INSERT INTO \"V1\" (\"ID\", \"CPCX\", \"CX\", \"CW\", \"SORTSTRING\", \"X\", \"Y\") SELECT 1, 1, x, x, 'Firma ' || x, 0, 0 FROM n; "
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 50) "
      "INSERT INTO \"FIRM\" (\"CPCF\", \"CF\", \"FIRMA\") SELECT 1, x, 'Firma ' || x FROM n; "
      "CREATE TABLE \"FIRM_OLD\" AS SELECT * FROM \"FIRM\" WHERE 0; "
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 50) "
      "INSERT INTO \"FIRM_OLD\" (rowid, \"CPCF\", \"CF\", \"FIRMA\") SELECT 50 + x, 1, x, 'Stará firma ' || x FROM n"));
  const QByteArray pristine = Bytes();
  ASSERT_FALSE(pristine.isEmpty());
  const QString foreign = QStringLiteral(
      "Tabulku %1 v profilu PRAHA nelze opravit: na stránkách, které nepatří žádné tabulce, leží neporušené věty tabulky, "
      "kterou skript tabulek nevytváří (počet vět: %2); soubor profilu zůstal beze změny.");
  const QString mixed = QStringLiteral("Věty tabulky %1 v profilu PRAHA nelze odlišit od vět jiné tabulky; soubor profilu zůstal beze změny.");
  struct Case {
    QStringList lost;  // the script's table (the one repaired) and the other
    bool indexesGone;
    QString error;
  };
  const Case cases[] = {
      {{"TIMEMEMO", "V1"}, false, foreign.arg("TIMEMEMO").arg(10)},
      {{"FIRM", "FIRM_OLD"}, false, foreign.arg("FIRM").arg(50)},
      {{"TIMEMEMO", "V1"}, true, mixed.arg("TIMEMEMO")},
      {{"FIRM", "FIRM_OLD"}, true, mixed.arg("FIRM")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.lost.join(' ') + (c.indexesGone ? " without indexes" : "")).toStdString());
    const QByteArray before = Damaged(pristine, c.lost, c.indexesGone);
    QByteArray out;
    EXPECT_EQ(RunOn(before, c.lost.front(), out), 9) << out.toStdString();
    EXPECT_TRUE(QString::fromUtf8(out).contains(c.error)) << out.toStdString();
    EXPECT_TRUE(ToolLog().contains(c.error)) << ToolLog().toStdString();
    EXPECT_FALSE(ToolLog().contains("zkopírováno")) << ToolLog().toStdString();
    EXPECT_TRUE(Bytes().mid(100) == before.mid(100));  // the header aside: the file is taken for the repair
    EXPECT_EQ(Kept(), 0);
  }
}

// FIRM's key lost (three firms repeat a key) and one of its leaf pages
// overwritten: the rows the fresh table refuses and the rows that could not be
// read are counted apart, each once ("chybných vět" is what was read and not
// copied, as on a database server).
TEST_F(RepairDamageTest, RefusedAndUnreadableRowsAreCountedApart) {
  constexpr int kFirms = 300;
  QString unkeyed;
  {
    TSqliteConnection c(File(), false, false);
    auto stmt = c.Prepare(QStringLiteral("SELECT sql FROM sqlite_schema WHERE name = 'FIRM'"));
    ASSERT_TRUE(stmt->Step());
    unkeyed = stmt->Column(0).toString().remove(QRegularExpression(QStringLiteral(",\\s*PRIMARY KEY \\([^)]*\\)")));
  }
  ASSERT_FALSE(unkeyed.contains("PRIMARY KEY"));
  DamageKit::Execute(File(), QStringLiteral("DROP TABLE \"FIRM\"; %1; CREATE INDEX \"FIRM$iFIRMA\" ON \"FIRM\" (\"FIRMA\")").arg(unkeyed));
  DamageKit::Execute(File(), QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < %1) "
                                            "INSERT INTO \"FIRM\" (\"CPCF\", \"CF\", \"FIRMA\", \"POZN\") "
                                            "SELECT 1, CASE WHEN x > %1 - 3 THEN x - (%1 - 3) ELSE x END, 'Firma ' || x, "
                                            "replace(hex(zeroblob(100)), '00', 'ž') FROM n")
                                 .arg(kFirms));
  const auto leaves = DamageKit::LeafPages(File(), "FIRM");
  ASSERT_GE(leaves.size(), 5);
  const auto [page, unreadable] = leaves[leaves.size() / 2];
  {
    QFile f(File());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.seek((page - 1) * 4096));
    f.write(QByteArray(4096, char(0xA5)));
  }
  QByteArray out;
  ASSERT_EQ(RunOn(Bytes(), "FIRM", out), 0) << out.toStdString();
  const QString log = ToolLog();
  EXPECT_EQ(Count("FIRM"), kFirms - unreadable - 3);
  EXPECT_TRUE(log.contains(QStringLiteral("zkopírováno vět: %1").arg(kFirms - unreadable - 3))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("chybných vět: 3"))) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("chybných vět: %1").arg(unreadable + 3))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("nečitelných vět: %1").arg(unreadable))) << log.toStdString();
}

}  // namespace
