// Backup and Restore as programs, run as cron would run them (no display):
// Backup's template with /EXECUTE, its exit status, archive, journal and log; a
// failed run that keeps the archive before it; a backup while another process
// writes; Restore, which never runs unattended.
#include <gtest/gtest.h>

#include <QDir>
#include <QScopeGuard>
#include <sys/file.h>
#include <unistd.h>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "VisualTestApp.h"
#include "BackupClasses.h"
#include "BackupList.h"
#include "IniFile.h"
#include "MailTestServers.h"
#include "PellSysUtils.h"
#include "Cp1250.h"
#include "PellZip.h"
#include "PlanTestTasks.h"
#include "RunProgram.h"

namespace {

const QString kBin = QStringLiteral(PELL_BUILD_DIR "/bin/");

class BackupProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    privateToolFolders(root_);
    ::setenv("HOME", QFile::encodeName(root_.path()).constData(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    home_ = root_.filePath(QStringLiteral("pellane_home"));
    profile_ = root_.filePath(QStringLiteral("data/FIRMA"));
    archives_ = root_.filePath(QStringLiteral("zalohy"));
    ASSERT_EQ(Run(QStringLiteral("PellSyncSites"), {"create", profile_, "1", "Firma"}), 0);
    WriteIni(QStringLiteral("FIRM,PERSON,SITESET"));
  }

  void WriteIni(const QString& tables) {
    QFile f(home_ + QStringLiteral("/Backup.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(Cp1250::encode(QStringLiteral("[MAIN]\r\nArchivPath=%1\r\n[Noční]\r\nPassword=Heslo-123\r\nArchivName=firma\r\n"
                                          "ArchivSuffix=0\r\nProfilName=FIRMA\r\nProfilPath=DIRECT://%2\r\nTables=%3\r\n")
                               .arg(archives_, profile_, tables)));
  }

  int Run(const QString& program, const QStringList& args, QByteArray* output = nullptr) {
    return RunProgram(program.startsWith(QLatin1Char('/')) ? program : kBin + program, args, output, 120000);
  }
  int Backup(QByteArray* output = nullptr) {
    return Run(QStringLiteral("Backup"), {QStringLiteral("/TEMPLATE=Noční"), QStringLiteral("/EXECUTE")}, output);
  }
  QString Archive() const { return archives_ + QStringLiteral("/firma.bkz"); }
  QString Log() const {
    QFile f(home_ + QStringLiteral("/Backup.csv"));
    return f.open(QIODevice::ReadOnly) ? Cp1250::decode(f.readAll()) : QString();
  }
  QByteArray Bytes(const QString& file) const {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  QTemporaryDir root_;
  QString home_, profile_, archives_;
};

TEST_F(BackupProgramsTest, ScheduledBackupWritesArchiveJournalAndLog) {
  QByteArray output;
  ASSERT_EQ(Backup(&output), 0) << output.toStdString();
  QByteArray unzip;
  EXPECT_EQ(Run(QStringLiteral("/usr/bin/unzip"), {"-P", "Heslo-123", "-t", Archive()}, &unzip), 0) << unzip.toStdString();
  EXPECT_TRUE(unzip.contains("FIRM.tbl") && unzip.contains("PERSON.tbl") && unzip.contains("SITESET.tbl")) << unzip.toStdString();
  TBackupList journal;
  journal.FileName = home_ + QStringLiteral("/BackupList.ini");
  journal.LoadFromIni();
  ASSERT_EQ(journal.Count(), 1);
  EXPECT_EQ(journal.GetItem(0)->ArchivName, Archive());
  const QString log = Log();
  EXPECT_TRUE(log.contains(QStringLiteral("\"Noční\";")) && log.contains(QStringLiteral("Vytvořen archivní soubor %1").arg(Archive())))
      << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("Heslo"))) << log.toStdString();
  EXPECT_EQ(QFile(home_ + QStringLiteral("/Backup.ini")).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

  // A table that does not exist: a failed run, the archive before it untouched.
  // What a killed run left of this archive goes all the same; a half-written
  // archive whose writer still works (holds its lock) stays.
  const QByteArray before = Bytes(Archive());
  QFile(Archive() + QStringLiteral(".Ab12Cd")).open(QIODevice::WriteOnly);
  QFile live(Archive() + QStringLiteral(".Xy34Zw"));
  ASSERT_TRUE(live.open(QIODevice::WriteOnly));
  ASSERT_EQ(::flock(live.handle(), LOCK_EX | LOCK_NB), 0);
  WriteIni(QStringLiteral("FIRM,NENI"));
  EXPECT_EQ(Backup(&output), 9) << output.toStdString();
  EXPECT_TRUE(Log().contains(QStringLiteral("Tabulka NENI v profilu FIRMA neexistuje."))) << Log().toStdString();
  EXPECT_EQ(Bytes(Archive()), before);
  EXPECT_FALSE(QFileInfo::exists(Archive() + QStringLiteral(".Ab12Cd")));
  EXPECT_TRUE(QFileInfo::exists(Archive() + QStringLiteral(".Xy34Zw")));
  journal.LoadFromIni();
  EXPECT_EQ(journal.Count(), 1);
}

// A template without an archive name (no name, no numbering) cannot run: the
// run fails with the reason on standard error and in the log, and no archive
// or journal item is made.
TEST_F(BackupProgramsTest, AnEmptyArchiveNameFailsWithItsReason) {
  QFile f(home_ + QStringLiteral("/Backup.ini"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(Cp1250::encode(QStringLiteral("[MAIN]\r\nArchivPath=%1\r\n[Noční]\r\nPassword=Heslo-123\r\nArchivName=\r\n"
                                        "ArchivSuffix=0\r\nProfilName=FIRMA\r\nProfilPath=DIRECT://%2\r\nTables=FIRM\r\n")
                             .arg(archives_, profile_)));
  f.close();
  QByteArray output;
  EXPECT_EQ(Backup(&output), 9) << output.toStdString();
  const QString text = QStringLiteral("Není vyplněno jméno archivního souboru.");
  EXPECT_TRUE(QString::fromLocal8Bit(output).contains(text)) << output.toStdString();
  EXPECT_TRUE(Log().contains(QStringLiteral("\"Noční\";")) && Log().contains(text)) << Log().toStdString();
  EXPECT_TRUE(QDir(archives_).entryList(QDir::Files).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(home_ + QStringLiteral("/BackupList.ini")));
}

// A template without an archive name cannot run, started by hand or by the
// planner's service: each run ends with 9 and sends the result mails the
// template asks for (the log always, the SMS on failure), the log with the reason.
TEST_F(BackupProgramsTest, ATemplateThatCannotRunSendsItsResultMails) {
  TStoringSmtpServer smtp(QStringLiteral(PELL_BASE_TEST_DATA));
  ASSERT_TRUE(smtp.running());
  {
    QFile f(home_ + QStringLiteral("/Backup.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(Cp1250::encode(
        QStringLiteral("[MAIN]\r\nArchivPath=%1\r\nEmailFrom=backup@example.cz\r\nSMTPHost=127.0.0.1\r\nSMTPPort=%3\r\n"
                       "[Noční]\r\nPassword=Heslo-123\r\nArchivName=\r\nArchivSuffix=0\r\nProfilName=FIRMA\r\n"
                       "ProfilPath=DIRECT://%2\r\nTables=FIRM\r\nEmailModeLog=3\r\nEmailLog=admin@example.cz\r\n"
                       "EmailTypeLog=1\r\nEmailModeSMS=2\r\nEmailSMS=sms@example.cz\r\n")
            .arg(archives_, profile_)
            .arg(smtp.port())));
  }
  const QString reason = QStringLiteral("Není vyplněno jméno archivního souboru.");
  const auto checkMails = [&](int count, const char* run) {
    const QList<QJsonObject> mails = smtp.messages(count, 120000);
    ASSERT_EQ(mails.size(), count) << run << "\n" << Log().toStdString();
    QStringList to;
    for (const QJsonObject& mail : mails.mid(count - 2)) {
      const QString rcpt = mail.value(QStringLiteral("rcpt_tos")).toArray().at(0).toString();
      to << rcpt;
      if (rcpt == QStringLiteral("admin@example.cz")) {
        EXPECT_TRUE(mail.value(QStringLiteral("body")).toString().contains(reason)) << run;
      }
    }
    to.sort();
    EXPECT_EQ(to, QStringList({QStringLiteral("admin@example.cz"), QStringLiteral("sms@example.cz")})) << run;
  };
  QByteArray output;
  EXPECT_EQ(Backup(&output), 9) << output.toStdString();
  checkMails(2, "by hand");

  // The planner's service runs the same template as a task due at once.
  const QString home = QString::fromLocal8Bit(qgetenv("PELLANE_HOME"));
  const QString planner = QDir(home).filePath(QStringLiteral("Planner.ini"));
  PlanTestTasks::RegisterTool(home, QStringLiteral("BACKUP"), kBin + QStringLiteral("Backup"));
  PlanTestTasks::WriteDailyTask(planner, 1, QStringLiteral("BACKUP"), QStringLiteral("Noční záloha"),
                                kBin + QStringLiteral("Backup"), QStringLiteral("/TEMPLATE=\"Noční\""));
  TIniFile(planner).WriteInteger(QStringLiteral("MAIN"), QStringLiteral("CheckInterval"), 1);
  QProcess lapwing;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // A task table of this test's own.
  env.insert(QStringLiteral("PELLANE_TASK_TABLE"), QStringLiteral("PELLTEST-BACKUP-MAILS-%1").arg(::getpid()));
  env.insert(QStringLiteral("PELLANE_UNIT_DIR"), root_.filePath(QStringLiteral("units")));
  lapwing.setProcessEnvironment(env);
  lapwing.setProcessChannelMode(QProcess::ForwardedChannels);
  lapwing.start(kBin + QStringLiteral("Lapwing"), {});
  ASSERT_TRUE(lapwing.waitForStarted(60000));
  const auto stop = qScopeGuard([&lapwing] {
    lapwing.terminate();
    if (!lapwing.waitForFinished(60000)) lapwing.kill();
  });
  checkMails(4, "under the planner");
}

// A password written by hand in plain form is used as it stands, and the run,
// which saves the settings file, stores it scrambled; the archives of the next
// run open with it all the same.
TEST_F(BackupProgramsTest, APlainPasswordIsStoredScrambledByTheNextSave) {
  auto stored = [this] {
    TIniFile ini(home_ + QStringLiteral("/Backup.ini"));
    return ini.ReadString(QStringLiteral("Noční"), QStringLiteral("Password"), QString());
  };
  ASSERT_EQ(stored(), QStringLiteral("Heslo-123"));
  QByteArray output, unzip;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(Backup(&output), 0) << output.toStdString();
    EXPECT_EQ(Run(QStringLiteral("/usr/bin/unzip"), {"-P", "Heslo-123", "-t", Archive()}, &unzip), 0) << unzip.toStdString();
    EXPECT_TRUE(PellSysUtils::IsHexString(stored())) << stored().toStdString();
    EXPECT_EQ(ReadBackupPassword(stored()), QStringLiteral("Heslo-123"));
    EXPECT_FALSE(Bytes(home_ + QStringLiteral("/Backup.ini")).contains("Heslo")) << Bytes(home_ + QStringLiteral("/Backup.ini")).toStdString();
  }
}

// An archive folder on a full disk: the run fails and says why.
TEST_F(BackupProgramsTest, AFullDiskIsNamedAsTheReason) {
  QDir().mkpath(archives_);
  ASSERT_EQ(Run(QStringLiteral("/usr/bin/mount"), {"-t", "tmpfs", "-o", "size=64k", "tmpfs", archives_}), 0);
  const auto unmount = qScopeGuard([this] { Run(QStringLiteral("/usr/bin/umount"), {archives_}); });
  {
    // No room left at all.
    QFile filler(archives_ + QStringLiteral("/plno"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    filler.write(QByteArray(64 * 1024, 'x'));
  }
  QByteArray output;
  EXPECT_EQ(Backup(&output), 9) << output.toStdString();
  EXPECT_TRUE(Log().contains(QStringLiteral("disk je plný"))) << Log().toStdString();
  // The archive's own failure names its reason too.
  const QString said = QString::fromUtf8(output);
  EXPECT_TRUE(said.contains(QStringLiteral("Nepodařilo se vytvořit ZIP soubor %1: ").arg(Archive())) &&
              said.contains(QStringLiteral("na disku není volné místo")))
      << said.toStdString();
  EXPECT_FALSE(QFileInfo::exists(Archive()));
}

// Another process adds firms while Backup runs. Backup may refuse (the profile is
// being written at the moment it asks) or run; an archive it writes is complete
// and every image in it reads.
TEST_F(BackupProgramsTest, BackupWhileAnotherProcessWrites) {
  QProcess writer;
  writer.start(kBin + QStringLiteral("PellSyncSites"), {"change", profile_, "1", "3000"});
  ASSERT_TRUE(writer.waitForStarted(60000));
  int made = 0;
  for (int i = 0; i < 3; ++i) {
    const int status = Backup();
    EXPECT_TRUE(status == 0 || status == 9) << status;
    if (status != 0) continue;
    ++made;
    const QString folder = root_.filePath(QStringLiteral("out%1").arg(i));
    QDir().mkpath(folder);
    TPellZip zip;
    zip.SetFileName(Archive());
    zip.SetBaseDirectory(folder);
    zip.SetPasswords(QStringLiteral("Heslo-123"));
    EXPECT_TRUE(zip.Extract(QStringLiteral("*.*"))) << zip.LastError.toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 3);
  }
  ASSERT_TRUE(writer.waitForFinished(120000));
  EXPECT_EQ(writer.exitCode(), 0);
  if (made == 0) {
    EXPECT_TRUE(Log().contains(QStringLiteral("V profilu FIRMA jsou tabulky používány."))) << Log().toStdString();
  }
}

// /EXECUTE is ignored: without a display Restore only says it needs one (not the
// tools' hint to run a template unattended), and nothing is restored (a restore
// first makes the safety folder).
TEST_F(BackupProgramsTest, RestoreNeverRunsUnattended) {
  ASSERT_EQ(Backup(), 0);
  QByteArray output;
  EXPECT_NE(Run(QStringLiteral("Restore"), {QStringLiteral("/FILE=") + Archive(), QStringLiteral("/EXECUTE")}, &output), 0);
  EXPECT_TRUE(QString::fromUtf8(output).contains(QStringLiteral("potřebuje displej a obsluhu"))) << output.toStdString();
  EXPECT_FALSE(QString::fromUtf8(output).contains(QStringLiteral("/TEMPLATE"))) << output.toStdString();
  EXPECT_FALSE(QFileInfo::exists(profile_ + QStringLiteral("/RESTORE")));
  // Its help offers /FILE and none of the planner's switches it ignores.
  EXPECT_EQ(Run(QStringLiteral("Restore"), {QStringLiteral("--help")}, &output), 0);
  const QString help = QString::fromLocal8Bit(output);
  EXPECT_TRUE(help.contains(QStringLiteral("/FILE"))) << output.toStdString();
  for (const char* ignored : {"/PLAN", "/TEMPLATE", "/EXECUTE", "/TASKNUM", "/TIMEOUTMIN"})
    EXPECT_FALSE(help.contains(QLatin1String("\n  ") + QLatin1String(ignored))) << ignored << "\n" << output.toStdString();
}

}  // namespace
