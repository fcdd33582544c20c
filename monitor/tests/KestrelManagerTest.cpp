// The monitor's manager: Kestrel.ini, the old log format, the purge of the CSV log,
// old imported packages, the XML view and what becomes of an imported package.
#include <sys/stat.h>

#include <cstdio>

#include <QLocale>
#include <QRegularExpression>

#include "IniFile.h"
#include "KestrelLog.h"
#include "MonitorTestSupport.h"
#include "PellSysUtils.h"
#include "PellVelUtils.h"
#include "PloverClasses.h"

namespace {

class KestrelManagerTest : public MonitorFixture {
 protected:
  void TearDown() override {
    QLocale::setDefault(QLocale::c());
    MonitorFixture::TearDown();
  }
  QString Ini() const { return manager->IniFileName; }
  QString IniText() const { return Cp1250::decode(ReadFile(Ini())); }
  // A fresh manager that reads Kestrel.ini.
  std::unique_ptr<TKestrelManager> Reread() const {
    auto other = std::make_unique<TKestrelManager>(std::make_unique<TTestClock>());
    other->LoadFromIni();
    return other;
  }
  void WriteLog(const QStringList& lines) {
    WriteFile(manager->LogFileName, Cp1250::encode(lines.join("\r\n") + "\r\n"));
  }
  QStringList LogLines() const {
    QStringList lines = Cp1250::decode(ReadFile(manager->LogFileName)).split("\r\n");
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    return lines;
  }
};

const QString kHeader = QStringLiteral("\"kód\";\"akce\";\"aktuální čas\";\"text\"");
QString Row(const QString& time, const QString& text) { return QStringLiteral("\"\";\"DIR\";\"%1\";\"%2\"").arg(time, text); }

TEST_F(KestrelManagerTest, MissingFileGivesTheDefaults) {
  const auto m = Reread();
  EXPECT_EQ(m->WorkPath, QDir(Dir("pellane_home")).filePath("WorkSyn"));
  EXPECT_TRUE(m->AutoStart && m->AutoTray);
  EXPECT_FALSE(m->TestPause || m->TableMonitor || m->FTPExportParams.Enabled);
  EXPECT_EQ(m->StartDelay, 10);
  EXPECT_EQ(m->LogMaxDay, 31);
  EXPECT_EQ(m->LogMaxRow, 1000);
  EXPECT_EQ(m->XpbMaxDay, 31);
  EXPECT_EQ(m->SynEventMaxDay, 180);
  EXPECT_EQ(m->FolderInterval, 60);
  EXPECT_EQ(m->MailInterval, 600);
  EXPECT_EQ(m->FTPInterval, 1800);
  EXPECT_EQ(m->SMTPPort, "25");
  EXPECT_EQ(m->ActionAfterImport, TAfterImport::Rename);
  EXPECT_EQ(m->Folders.Count() + m->Mails.Count() + m->FTPs.Count(), 0);
  EXPECT_FALSE(QFile::exists(Ini()));
}

// Everything written comes back; times are "H:mm:ss" and passwords scrambled
// whatever the host's locale; the file is its owner's only.
TEST_F(KestrelManagerTest, SettingsComeBackUnderAnyLocale) {
  QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
  manager->WorkPath = Dir("práce");
  manager->TestPause = true;
  manager->PauseFrom = PellDateTime::encodeTime(22, 30, 0);
  manager->PauseTo = PellDateTime::encodeTime(6, 5, 0);
  manager->ActionAfterImport = TAfterImport::Archive;
  manager->ArchivPath = "/srv/archiv";
  manager->Folders.Add()->Path = "/srv/in";
  manager->Folders.Add()->Enabled = false;
  TSynMail* mail = manager->Mails.Add();
  mail->Host = "pop.example";
  mail->Account = "praha";
  mail->Password = "tajné heslo";
  mail->TestSubject = true;
  mail->UseTLS = true;
  TSynFTP* ftp = manager->FTPs.Add();
  ftp->Host = "ftp.example";
  ftp->Port = 2121;
  ftp->Password = "ftp-heslo";
  ftp->Subdir = "balíky";
  ftp->Passive = false;
  ftp->UseTLS = true;
  manager->FTPExportParams.Enabled = true;
  manager->FTPExportParams.Templates = QStringList{"Praha pro Brno", "Záloha"};
  manager->SMTPHost = "smtp.example";
  manager->Template().Mail().EmailModeLog = seError;
  manager->SaveToIni();

  const QString text = IniText();
  EXPECT_TRUE(text.contains("PauseFrom=22:30:00\r\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("PauseTo=6:05:00\r\n"));
  EXPECT_TRUE(text.contains("FTPSubdir1=balíky\r\n"));
  EXPECT_FALSE(text.contains("heslo"));
  EXPECT_FALSE(text.contains("MailPassword_"));
  EXPECT_TRUE(text.contains("[EMAIL]\r\n"));
  struct stat st{};
  ASSERT_EQ(::stat(QFile::encodeName(Ini()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto m = Reread();
  EXPECT_EQ(m->WorkPath, manager->WorkPath);
  EXPECT_TRUE(m->TestPause);
  EXPECT_EQ(PellDateTime::formatLongTime(m->PauseFrom), "22:30:00");
  EXPECT_EQ(PellDateTime::formatLongTime(m->PauseTo), "6:05:00");
  EXPECT_EQ(m->ActionAfterImport, TAfterImport::Archive);
  EXPECT_EQ(m->ArchivPath, "/srv/archiv");
  ASSERT_EQ(m->Folders.Count(), 2);
  EXPECT_TRUE(m->Folders.GetItem(0)->IsEqual(*manager->Folders.GetItem(0)));
  EXPECT_TRUE(m->Folders.GetItem(1)->IsEqual(*manager->Folders.GetItem(1)));
  ASSERT_EQ(m->Mails.Count(), 1);
  EXPECT_TRUE(m->Mails.GetItem(0)->IsEqual(*mail));
  ASSERT_EQ(m->FTPs.Count(), 1);
  EXPECT_TRUE(m->FTPs.GetItem(0)->IsEqual(*ftp));
  EXPECT_TRUE(m->FTPExportParams.Enabled);
  EXPECT_EQ(m->FTPExportParams.Templates, manager->FTPExportParams.Templates);
  EXPECT_EQ(m->SMTPHost, "smtp.example");
  EXPECT_EQ(m->Template().Mail().EmailModeLog, seError);
}

// Files written by hand or by older versions: a plain mail password, list counts
// beyond the entries, an [EXPORT] section with other keys, the FTP folder key
// without an underscore, an empty work folder.
TEST_F(KestrelManagerTest, OlderAndHandWrittenFilesAreRead) {
  const int key = PellSysUtils::PasswordKey(PellSysUtils::TPasswordKind::Monitor);
  WriteFile(Ini(), Cp1250::encode(QStringLiteral(
                       "[MAIN]\r\nWorkPath=\r\nMailCount=2\r\nMailHost_1=pop\r\nMailPassword_1=staré\r\n"
                       "MailPassCrypt_2=%1\r\nMailPassword_2=jiné\r\nFTPCount=2\r\nFTPSubdir1=in\r\nFTPSubdir_2=ne\r\nFTPHost_2=ftp2\r\n"
                       "FTPPassCrypt_1=%2\r\n[EXPORT]\r\nTemplate_1=A\r\nTemplate_2=B\r\nJine=C\r\n")
                       .arg(PellSysUtils::StringToHexString("nové", key), PellSysUtils::StringToHexString("f", key))));
  const auto m = Reread();
  EXPECT_EQ(m->WorkPath, QDir(Dir("pellane_home")).filePath("WorkSyn"));
  ASSERT_EQ(m->Mails.Count(), 2);
  EXPECT_EQ(m->Mails.GetItem(0)->Password, "staré");
  EXPECT_EQ(m->Mails.GetItem(0)->Port, "110");
  EXPECT_EQ(m->Mails.GetItem(0)->Subject, "Synchronizacni balik");
  EXPECT_EQ(m->Mails.GetItem(1)->Password, "nové");
  ASSERT_EQ(m->FTPs.Count(), 2);
  EXPECT_EQ(m->FTPs.GetItem(0)->Subdir, "in");
  EXPECT_EQ(m->FTPs.GetItem(0)->Password, "f");
  EXPECT_EQ(m->FTPs.GetItem(1)->Subdir, "");
  EXPECT_EQ(m->FTPs.GetItem(1)->Port, 21);
  EXPECT_TRUE(m->FTPs.GetItem(1)->Passive);
  EXPECT_EQ(m->FTPExportParams.Templates, (QStringList{"A", "B"}));

  // The next save keeps the scrambled forms only; removed entries leave nothing.
  m->Mails.Delete(1);
  m->SaveToIni();
  const QString text = IniText();
  EXPECT_FALSE(text.contains("MailPassword_")) << text.toStdString();
  EXPECT_FALSE(text.contains(QRegularExpression("^Mail\\w+_2=", QRegularExpression::MultilineOption)));
  EXPECT_FALSE(text.contains("Jine"));
  EXPECT_EQ(Reread()->Mails.GetItem(0)->Password, "staré");
}

// Counts that promise more entries than the file names are cut to what it holds
// (and to a sane maximum), with a row that says so; entries between keep their
// defaults. A tiny file with a huge count costs nothing.
TEST_F(KestrelManagerTest, ListCountsAreBoundedByWhatTheFileHolds) {
  // Tail: how the first such row ends, the count agreeing with its noun. The last
  // case's file is looked at further below.
  struct TCase {
    const char* text;
    int folders, mails, ftps, rows;
    const char* tail;
  } const cases[] = {
      {"[MAIN]\r\nMailCount=2147483647", 0, 0, 0, 1, "MailCount=2147483647 neodpovídá obsahu souboru, načteno 0 položek."},
      {"[MAIN]\r\nFolderCount=1000000\r\nFTPCount=2147483647\r\nMailCount=-5\r\n", 0, 0, 0, 2, nullptr},
      {"[MAIN]\r\nFolderCount=9\r\nFolderPath_1=/x\r\n", 1, 0, 0, 1,
       "FolderCount=9 neodpovídá obsahu souboru, načtena 1 položka."},
      {"[MAIN]\r\nFolderCount=9\r\nFolderPath_5=/x\r\n", 5, 0, 0, 1,
       "FolderCount=9 neodpovídá obsahu souboru, načteno 5 položek."},
      {"[MAIN]\r\nMailCount=3\r\nMailHost_1=a\r\nmailtestsubject_3=1\r\nFolderCount=5\r\nFolderPath_2=/x\r\n"
       "FTPCount=1\r\nFTPHost_4=f\r\n",
       2, 3, 1, 1, "FolderCount=5 neodpovídá obsahu souboru, načteny 2 položky."},
  };
  for (const TCase& c : cases) {
    QFile::remove(manager->LogFileName);
    WriteFile(Ini(), c.text);
    const auto m = Reread();
    EXPECT_EQ(m->Folders.Count(), c.folders) << c.text;
    EXPECT_EQ(m->Mails.Count(), c.mails) << c.text;
    EXPECT_EQ(m->FTPs.Count(), c.ftps) << c.text;
    const QStringList rows = LogRows().filter("neodpovídá obsahu souboru");
    EXPECT_EQ(rows.size(), c.rows) << c.text << "\n" << LogRows().join("\n").toStdString();
    if (c.tail) {
      EXPECT_EQ(rows.value(0), "|START|Soubor " + Ini() + ": " + QString::fromUtf8(c.tail)) << c.text;
    }
  }
  const auto m = Reread();
  EXPECT_TRUE(m->Mails.GetItem(2)->TestSubject);
  EXPECT_EQ(m->Mails.GetItem(1)->Port, "110");
  QString many = "[MAIN]\r\nFolderCount=5000\r\n";
  for (int n = 1; n <= 5000; ++n) many += QStringLiteral("FolderPath_%1=/f%1\r\n").arg(n);
  WriteFile(Ini(), many.toUtf8());
  EXPECT_EQ(Reread()->Folders.Count(), TKestrelManager::kMaxEntries);
}

// A count or an interval that cannot be used is said once, with the file and the
// key, and the default applies: no mailbox is dropped, or checked every second,
// without a word. Values that can be used say nothing.
TEST_F(KestrelManagerTest, UnusableCountsAndIntervalsAreReportedAndGetTheirDefault) {
  struct TCase {
    const char* text;
    int mails, ftps, folderInterval, mailInterval, ftpInterval;
    QStringList rows;
  } const cases[] = {
      {"MailCount=abc\r\nMailHost_1=pop\r\n", 0, 0, 60, 600, 1800, {"MailCount=abc"}},
      {"MailCount=-3\r\nMailHost_1=pop\r\n", 0, 0, 60, 600, 1800, {"MailCount=-3"}},
      {"MailCount=1.0\r\nMailHost_1=pop\r\nFTPCount=abc\r\nFTPHost_1=ftp\r\n", 0, 0, 60, 600, 1800,
       {"MailCount=1.0", "FTPCount=abc"}},
      {"MailInterval=0\r\nFolderInterval=-1\r\nFTPInterval=x\r\n", 0, 0, 60, 600, 1800,
       {"FolderInterval=-1", "MailInterval=0", "FTPInterval=x"}},
      {"MailInterval=-1\r\nMailCount=1\r\nMailHost_1=pop\r\n", 1, 0, 60, 600, 1800, {"MailInterval=-1"}},
      {"MailInterval=1\r\nFolderInterval=3\r\nFTPInterval=0x10\r\nMailCount=1\r\nMailHost_1=pop\r\nFTPCount=0\r\n", 1, 0, 3,
       1, 16, {}},
  };
  for (const TCase& c : cases) {
    QFile::remove(manager->LogFileName);
    WriteFile(Ini(), QByteArray("[MAIN]\r\n") + c.text);
    const auto m = Reread();
    EXPECT_EQ(m->Mails.Count(), c.mails) << c.text;
    EXPECT_EQ(m->FTPs.Count(), c.ftps) << c.text;
    EXPECT_EQ(m->FolderInterval, c.folderInterval) << c.text;
    EXPECT_EQ(m->MailInterval, c.mailInterval) << c.text;
    EXPECT_EQ(m->FTPInterval, c.ftpInterval) << c.text;
    QStringList expected;
    for (const QString& row : c.rows) {
      const QString key = row.section('=', 0, 0);
      const int value = key.startsWith("Folder") ? 60 : key.startsWith("FTPI") ? 1800 : key.startsWith("Mail") && key.endsWith("Interval") ? 600 : 0;
      expected << QStringLiteral("ERROR|START|Soubor %1: hodnotu %2 nelze použít, platí %3.").arg(Ini(), row).arg(value);
    }
    EXPECT_EQ(LogRows(), expected) << c.text;
  }
}

// An empty log (made by hand, or left by a full disk) gets its header row before
// the first row, so that the rows can be read by their column names.
TEST_F(KestrelManagerTest, EmptyLogGetsItsHeader) {
  WriteFile(manager->LogFileName, QByteArray());
  T().WriteLog(QString(), QStringLiteral("START"), QStringLiteral("první"));
  T().WriteLog(QString(), QStringLiteral("STOP"), QStringLiteral("druhý"));
  const QStringList lines = LogLines();
  ASSERT_EQ(lines.size(), 3) << lines.join("\n").toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("\"kód\";\"akce\";\"aktuální čas\";\"text\""));
  EXPECT_EQ(LogRows(), (QStringList{"|START|první", "|STOP|druhý"}));
}

// A log of the five-column format is put aside, never deleted, also when an older
// one was put aside before; the next row starts a four-column log.
TEST_F(KestrelManagerTest, OldLogFormatIsRenamedAndNeverDeleted) {
  const QString old5 = QStringLiteral("\"a\";\"b\";\"c\";\"d\";\"e\"\r\n\"1\";\"2\";\"3\";\"4\";\"5\"\r\n");
  const QDir home(Dir("pellane_home"));
  WriteFile(manager->LogFileName, old5.toUtf8());
  ASSERT_TRUE(manager->RenameOldLog());
  EXPECT_EQ(ReadFile(home.filePath("Kestrel_old.csv")), old5.toUtf8());
  EXPECT_FALSE(QFile::exists(manager->LogFileName));

  WriteFile(manager->LogFileName, (old5 + "\"6\";\"7\";\"8\";\"9\";\"10\"\r\n").toUtf8());
  ASSERT_TRUE(manager->RenameOldLog());
  EXPECT_EQ(ReadFile(home.filePath("Kestrel_old.csv")), old5.toUtf8());
  EXPECT_TRUE(ReadFile(home.filePath("Kestrel_old_1.csv")).contains("\"10\""));

  T().WriteLog(QString(), "START", "Spuštěno monitorování");
  ASSERT_TRUE(manager->RenameOldLog());
  EXPECT_EQ(LogLines().value(0), kHeader);
  EXPECT_EQ(LogRows(), QStringList{"|START|Spuštěno monitorování"});
}

// Today is 14.12.2026 on the test clock.
TEST_F(KestrelManagerTest, PurgeDropsOldRowsAndKeepsUnreadableOnes) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const QStringList rows{kHeader,
                         Row("nečitelné", "a"),
                         Row("13.11.2026 23:59:59", "b"),
                         Row("", "c"),
                         Row("14.11.2026 00:00:00", "d"),
                         Row("01.12.2026 10:00:00", "e"),
                         Row("nečitelné", "f")};
  struct TCase {
    int maxDay;
    QStringList kept;
  };
  const TCase cases[] = {
      {0, rows},
      {31, {kHeader, rows[1], rows[3], rows[4], rows[5], rows[6]}},
      {14, {kHeader, rows[1], rows[3], rows[5], rows[6]}},
      {1, {kHeader, rows[1], rows[3], rows[6]}},
  };
  for (const TCase& c : cases) {
    WriteLog(rows);
    manager->LogMaxDay = c.maxDay;
    manager->PurgeLog();
    EXPECT_EQ(LogLines(), c.kept) << c.maxDay;
    EXPECT_FALSE(manager->PurgeBusy);
  }
  // A recent first row: nothing to do.
  WriteLog({kHeader, Row("14.12.2026 08:00:00", "g"), Row("1.1.2000 00:00:00", "h")});
  manager->LogMaxDay = 1;
  manager->PurgeLog();
  EXPECT_EQ(LogLines().size(), 3);
}

TEST_F(KestrelManagerTest, OldImportedPackagesLeaveTheWorkFolder) {
  const QDir work(Dir("work"));
  const QDateTime today = PellDateTime::toQDateTime(std::floor(clock_->now));
  // The limit is the start of the day 31 days ago.
  const std::pair<QString, int> files[] = {
      {"old.xpb", -32 * 86400}, {"OLD2.XPB", -31 * 86400 - 1}, {"recent.xpb", -31 * 86400}, {"old.xpk", -40 * 86400}};
  for (const auto& [name, seconds] : files) {
    WriteFile(work.filePath(name), "x");
    QFile f(work.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(today.addSecs(seconds), QFileDevice::FileModificationTime));
  }
  manager->XpbMaxDay = 0;
  manager->DeleteOldImportedPackages();
  EXPECT_EQ(WorkFiles().size(), 4);
  manager->XpbMaxDay = 31;
  manager->DeleteOldImportedPackages();
  EXPECT_EQ(WorkFiles(), (QStringList{"old.xpk", "recent.xpb"}));
  EXPECT_FALSE(manager->DeleteBusy);
}

TEST_F(KestrelManagerTest, XmlViewGroupsRunsOfOneAction) {
  WriteLog({kHeader, "\"\";\"START\";\"14.12.2026 12:00:00\";\"s\"", "\"\";\"DIR\";\"14.12.2026 12:00:01\";\"d1\"",
            "\"ERROR\";\"DIR\";\"14.12.2026 12:00:02\";\"d2 <&>\"", "\"\";\"START\";\"14.12.2026 12:00:03\";\"s2\""});
  const QString xml = Path("Kestrel.xml");
  WriteFile(xml, "old");
  ConvertKestrelCsvToXml(manager->LogFileName, xml);
  const QString text = Cp1250::decode(ReadFile(xml));
  EXPECT_TRUE(text.contains("encoding=\"windows-1250\""));
  const QString body = text.mid(text.indexOf("<Protokol>")).remove("\r\n");
  EXPECT_EQ(body,
            "<Protokol><Akce><Nazev_akce>START</Nazev_akce><Zapis><Cas>14.12.2026 12:00:00</Cas><Popis>s</Popis></Zapis></Akce>"
            "<Akce><Nazev_akce>DIR</Nazev_akce><Zapis><Cas>14.12.2026 12:00:01</Cas><Popis>d1</Popis></Zapis>"
            "<Zapis><Cas>14.12.2026 12:00:02</Cas><Popis>d2 &lt;&amp;&gt;</Popis></Zapis></Akce>"
            "<Akce><Nazev_akce>START</Nazev_akce><Zapis><Cas>14.12.2026 12:00:03</Cas><Popis>s2</Popis></Zapis></Akce>"
            "</Protokol>");
}

// The page of the XML view: the view is written beside the log and shown as HTML, one
// heading and table per group, the values escaped; a view that cannot be written is
// named in the error.
TEST_F(KestrelManagerTest, XmlViewIsShownAsHtml) {
  WriteLog({kHeader, "\"\";\"DIR\";\"14.12.2026 12:00:01\";\"d1\"", "\"ERROR\";\"DIR\";\"14.12.2026 12:00:02\";\"d2 <b>\"",
            "\"\";\"MAIL\";\"14.12.2026 12:00:03\";\"m\""});
  EXPECT_EQ(manager->XmlLogFileName(), QFileInfo(manager->LogFileName).dir().filePath("Kestrel.xml"));
  QString html, error;
  ASSERT_TRUE(manager->XmlLogHtml(html, error));
  EXPECT_TRUE(QFile::exists(manager->XmlLogFileName()));
  const QString table = "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\">";
  EXPECT_EQ(html, "<html><body><h3>DIR</h3>" + table + "<tr><td>14.12.2026 12:00:01</td><td>d1</td></tr>"
                  "<tr><td>14.12.2026 12:00:02</td><td>d2 &lt;b&gt;</td></tr></table>"
                  "<h3>MAIL</h3>" + table + "<tr><td>14.12.2026 12:00:03</td><td>m</td></tr></table></body></html>");
  EXPECT_TRUE(error.isEmpty());

  // A folder where the view's file should be.
  QFile::remove(manager->XmlLogFileName());
  QDir().mkpath(manager->XmlLogFileName() + "/x");
  EXPECT_FALSE(manager->XmlLogHtml(html, error));
  EXPECT_EQ(error, "Soubor " + manager->XmlLogFileName() + " nelze zapsat.");
  EXPECT_EQ(KestrelXmlToHtml(Path("none.xml")), QString());
}

// The work folder is refused as a watched folder in any spelling that names it,
// through a link too.
TEST_F(KestrelManagerTest, WorkFolderIsKnownInEverySpelling) {
  manager->WorkPath = Dir("work");
  QDir().mkpath(Dir("work"));
  QDir().mkpath(Dir("other"));
  ASSERT_TRUE(QFile::link(Dir("work"), Path("link")));
  const std::pair<QString, bool> cases[] = {
      {Dir("work"), true},        {Dir("work") + "/", true}, {Dir("work").toUpper(), true}, {Path("link"), true},
      {Dir("other"), false},      {Dir("work") + "x", false}, {QString(), false}};
  for (const auto& [path, work] : cases) EXPECT_EQ(manager->IsWorkFolder(path), work) << path.toStdString();
}

// A mail that is sent without a recipient goes to the default address; one that is
// not sent, or names its own, keeps its recipient.
TEST_F(KestrelManagerTest, SentMailsWithoutRecipientGoToTheDefaultAddress) {
  TPellSendMailObject& mail = manager->Template().Mail();
  const struct {
    QString email;
    TEmailSendCondition log, sms;
    QString logTo, smsTo, wantLog, wantSms;
  } cases[] = {
      {"a@f.cz", seSuccess, seError, "", "", "a@f.cz", "a@f.cz"},
      {"a@f.cz", seNo, seSuccess, "", "s@f.cz", "", "s@f.cz"},
      {"", seSuccess, seSuccess, "", "", "", ""},
  };
  for (const auto& c : cases) {
    mail.EmailModeLog = c.log;
    mail.EmailModeSMS = c.sms;
    mail.EmailLog = c.logTo;
    mail.EmailSMS = c.smsTo;
    manager->FillMailRecipients(c.email);
    EXPECT_EQ(mail.EmailLog, c.wantLog) << c.email.toStdString() << int(c.log);
    EXPECT_EQ(mail.EmailSMS, c.wantSms) << c.email.toStdString() << int(c.sms);
  }
}

// Tern's plan dialog answers with the chosen template or with nothing.
TEST_F(KestrelManagerTest, PlanAnswerNamesTheChosenTemplate) {
  const std::pair<QString, QString> cases[] = {{"/TEMPLATE=\"Brno pro Prahu\"", "Brno pro Prahu"},
                                               {"/TEMPLATE=\"\"", ""},
                                               {"", ""},
                                               {"/TEMPLATE=Brno", ""},
                                               {"/EXECUTE=\"x\"", ""}};
  for (const auto& [answer, name] : cases) EXPECT_EQ(TKestrelManager::PlanAnswerTemplate(answer), name) << answer.toStdString();
}

TEST_F(KestrelManagerTest, TextLogLinesCarryTheirTime) {
  manager->WriteTextLog("Service start");
  manager->WriteTextLog("Service stop");
  const QStringList lines = Cp1250::decode(ReadFile(manager->TextLogFileName)).split("\r\n");
  ASSERT_EQ(lines.size(), 3);
  const QRegularExpression line("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d  Service (start|stop)$");
  EXPECT_TRUE(line.match(lines[0]).hasMatch()) << lines[0].toStdString();
  EXPECT_TRUE(line.match(lines[1]).hasMatch());
}

// A package that went in never keeps its name to be imported again after a new
// start: not with an action the monitor does not know, nor when archiving fails.
// Another package put in place of the one being imported is not this run's to
// move: it stays under its name for an import of its own, and the run says why
// it failed.
TEST_F(KestrelManagerTest, APackagePutInPlaceDuringTheImportStaysForItsOwnImport) {
  MakeSites();
  const QString package = QDir(manager->WorkPath).filePath("p.xpk");
  WriteFirmPackage(package, 1, "Firma 1");
  const QString other = Path("other.xpk");
  WriteFirmPackage(other, 2, "Firma 2");
  const QByteArray otherBytes = ReadFile(other);
  bool replaced = false;
  manager->OnProcessMessages = [&](TPellBaseManager*) {
    if (replaced || !manager->DBEngine()->InTransaction()) return;
    replaced = ::rename(QFile::encodeName(other).constData(), QFile::encodeName(package).constData()) == 0;
  };
  EXPECT_FALSE(T().ImportFile(package));
  ASSERT_TRUE(replaced);
  EXPECT_EQ(FirmAtBrno(1), QStringLiteral("Firma 1"));
  EXPECT_EQ(ReadFile(package), otherBytes);
  EXPECT_EQ(WorkFiles(), QStringList{"p.xpk"});
  EXPECT_FALSE(LogRows().filter("nepatří tomuto běhu").isEmpty()) << LogRows().join("\n").toStdString();
}

// Rows written after the import's transaction was ended elsewhere (here from
// the message loop the import lets run) would outlive the import's rollback:
// the import stops at once and nothing of the package stays.
TEST_F(KestrelManagerTest, AnImportWhoseTransactionEndedElsewhereLeavesNothing) {
  MakeSites();
  const QString package = QDir(manager->WorkPath).filePath("p.xpk");
  WriteFirmPackage(package, 1, "Firma 1");
  bool ended = false;
  manager->OnProcessMessages = [&](TPellBaseManager*) {
    if (ended || !manager->DBEngine()->InTransaction()) return;
    ended = manager->DBEngine()->Rollback();
  };
  EXPECT_FALSE(T().ImportFile(package));
  ASSERT_TRUE(ended);
  EXPECT_EQ(FirmAtBrno(1), QStringLiteral("<none>"));
  EXPECT_EQ(WorkFiles(), QStringList{"p.xpk"});
  EXPECT_FALSE(LogRows().filter("mimo svou transakci").isEmpty()) << LogRows().join("\n").toStdString();
}

TEST_F(KestrelManagerTest, ImportedPackageNeverStaysAPackage) {
  MakeSites();
  const QString notAFolder = Path("archiv-is-a-file");
  WriteFile(notAFolder, "x");
  struct TCase {
    int action;
    QString archive;
    bool ok;
  };
  const TCase cases[] = {{7, {}, true}, {-1, {}, true}, {2, notAFolder + "/sub", false}};
  int cf = 1;
  for (const TCase& c : cases) {
    const QString package = QDir(manager->WorkPath).filePath(QStringLiteral("p%1.xpk").arg(cf));
    WriteFirmPackage(package, cf, QStringLiteral("Firma %1").arg(cf));
    manager->ActionAfterImport = TAfterImport(c.action);
    manager->ArchivPath = c.archive;
    EXPECT_EQ(T().ImportFile(package), c.ok) << c.action;
    EXPECT_EQ(FirmAtBrno(cf), QStringLiteral("Firma %1").arg(cf));
    EXPECT_FALSE(QFile::exists(package)) << c.action;
    EXPECT_TRUE(QFile::exists(QDir(manager->WorkPath).filePath(QStringLiteral("p%1.xpb").arg(cf)))) << c.action;
    ++cf;
  }
  EXPECT_EQ(LogRows().filter("zpracování selhalo").size(), 1) << LogRows().join("\n").toStdString();
  EXPECT_EQ(LogRows().filter(QRegularExpression("^ERROR\\|IMPORT\\|.*archiv")).size(), 1);
}

}  // namespace
