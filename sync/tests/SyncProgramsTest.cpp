// The whole road between two sites with the real programs: PellSyncSites makes
// Praha and Brno from the product scripts, Tern (/EXECUTE, no display) exports
// Praha's changes and sends them by SMTP to aiosmtpd or uploads them to a
// pyftpdlib account, Plover (/EXECUTE) imports the package at Brno.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "MailTestServers.h"
#include "Cp1250.h"
#include "FtpTestServer.h"
#include "IniFile.h"
#include "PellDBClasses.h"
#include "PellDateTime.h"
#include "PellSqliteConnection.h"
#include "PellSysUtils.h"
#include "Registry.h"
#include "SynFTP.h"
#include "ServerMMFile.h"
#include "SynPackage.h"
#include "SyncTestSupport.h"

namespace {

const QString kBin = QStringLiteral(PELL_BUILD_DIR "/bin/");

class SyncProgramsTest : public SyncProgramTestBase {
 protected:
  void SetUp() override {
    SyncProgramTestBase::SetUp();
    ASSERT_EQ(Sites({"create", praha_, "1", "Praha"}), 0);
    ASSERT_EQ(Sites({"create", brno_, "2", "Brno"}), 0);
    ASSERT_EQ(Sites({"partner", praha_, "2", "Brno", brno_}), 0);
    ASSERT_EQ(Sites({"partner", brno_, "1", "Praha", praha_}), 0);
    ASSERT_EQ(Sites({"change", praha_, "1", "7"}), 0);
  }

  // A Tern template that exports From's tables FIRM and PERSON for To into Package.
  void AddTernTemplate(TIniFile& ini, const QString& name, const QString& from, int fromNum, const QString& to, int toNum,
                       const QString& toName, const QString& package, int filterTime) {
    ini.WriteInteger(name, QStringLiteral("SourceProfilNum"), fromNum);
    ini.WriteString(name, QStringLiteral("SourceProfilName"), QFileInfo(from).fileName());
    ini.WriteString(name, QStringLiteral("SourceProfilPath"), QStringLiteral("DIRECT://") + from);
    ini.WriteString(name, QStringLiteral("Tables"), QStringLiteral("FIRM,PERSON"));
    ini.WriteInteger(name, QStringLiteral("FilterTime"), filterTime);
    ini.WriteString(name, QStringLiteral("FileName"), package);
    ini.WriteInteger(name, QStringLiteral("DestProfilNum"), toNum);
    ini.WriteString(name, QStringLiteral("DestProfilName"), toName);
    ini.WriteString(name, QStringLiteral("DestProfilPath"), QStringLiteral("DIRECT://") + to);
  }

  // Tern's INI with one template for Brno; Change adds the sending settings.
  QString TernIni(const std::function<void(TIniFile&, const QString&)>& change, int filterTime = 3) {
    const QString file = QDir(home_).filePath(QStringLiteral("Tern.ini"));
    TIniFile ini(file);
    const QString t = QStringLiteral("Praha pro Brno");
    ini.WriteString(QStringLiteral("MAIN"), QStringLiteral("ExportPath"), Dir(QStringLiteral("out")));
    AddTernTemplate(ini, t, praha_, 1, brno_, 2, QStringLiteral("Brno"), PrahaPackage(), filterTime);
    change(ini, t);
    return file;
  }
  QString PrahaPackage() const { return Path(QStringLiteral("out/Od Praha pro Brno.xpk")); }

  // Tern with /EXECUTE; its exit code, the output in Output.
  int Tern(const QString& ini, const QString& name, QByteArray* output = nullptr) {
    return Program(QStringLiteral("Tern"), {QStringLiteral("/INI=") + ini,
                                            QStringLiteral("/LOG=") + QDir(home_).filePath(QStringLiteral("Tern.csv")),
                                            QStringLiteral("/TEMPLATE=") + name, QStringLiteral("/EXECUTE")},
                   output);
  }
  // Status: the exit status expected, the run's result code.
  void RunTern(const QString& ini, int status = 0, const QString& name = QStringLiteral("Praha pro Brno")) {
    QByteArray output;
    ASSERT_EQ(Tern(ini, name, &output), status) << output.toStdString();
  }
  int Count(const QString& shown, const QString& table) const {
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("  %1 *: (\\d+) řád(?:ek|ky|ků)").arg(table)).match(shown);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
  }

  // Plover imports File at Brno by a template without a package file (/FILE gives it).
  // Status: the exit status expected.
  void RunPlover(const QString& file, int action, const QString& archive = QString(), int status = 0,
                 QByteArray* said = nullptr) {
    const QString iniFile = QDir(home_).filePath(QStringLiteral("Plover.ini"));
    {
      TIniFile ini(iniFile);
      ini.WriteString(QStringLiteral("Příjem"), QStringLiteral("FileName"), QString());
      ini.WriteInteger(QStringLiteral("Příjem"), QStringLiteral("ActionAfterImport"), action);
      ini.WriteString(QStringLiteral("Příjem"), QStringLiteral("ArchivPath"), archive);
    }
    QByteArray output;
    const int exit = Program(QStringLiteral("Plover"), {QStringLiteral("/INI=") + iniFile,
                                                        QStringLiteral("/LOG=") + QDir(home_).filePath(QStringLiteral("Plover.csv")),
                                                        QStringLiteral("/TEMPLATE=Příjem"), QStringLiteral("/FILE=") + file,
                                                        QStringLiteral("/EXECUTE")},
                             &output);
    if (said) *said = output;
    ASSERT_EQ(exit, status) << output.toStdString();
  }

  QString Show(const QString& folder) {
    QByteArray output;
    EXPECT_EQ(Sites({QStringLiteral("show"), folder}, &output), 0);
    return QString::fromUtf8(output);
  }
  QStringList SynchroLog() const {
    return Cp1250::decode(ReadFile(QDir(home_).filePath(QStringLiteral("Synchro.log")))).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  }
  QString ToolLog(const QString& name) const {
    return Cp1250::decode(ReadFile(QDir(home_).filePath(name)));
  }
  // Runs one statement on the profile in Folder; the first value of its first
  // row (null for a statement without rows).
  QVariant Sql(const QString& folder, const QString& sql, const std::vector<std::pair<const char*, QVariant>>& params = {}) {
    TDBEngine engine;
    QStringList errors;
    engine.OnError = [&](const QString& text) { errors << text; };
    engine.SetProfilPath(QStringLiteral("DIRECT://") + folder);
    EXPECT_TRUE(engine.Open()) << errors.join("\n").toStdString();
    TPellQuery* query = engine.AddQuery(QStringLiteral("Sql"));
    query->SQL = QStringList{sql};
    for (const auto& [name, value] : params) query->ParamByName(QLatin1String(name))->SetValue(value);
    QVariant value;
    if (sql.startsWith(QLatin1String("SELECT"))) {
      EXPECT_TRUE(query->OpenQuery()) << sql.toStdString() << errors.join("\n").toStdString();
      if (!query->Eof()) value = query->Fields(0)->Value();
      query->Close();
    } else {
      EXPECT_TRUE(query->ExecSQL()) << sql.toStdString() << errors.join("\n").toStdString();
    }
    engine.Close();
    return value;
  }
};

TEST_F(SyncProgramsTest, PackageByMailToTwoRecipientsIsImportedAtBrno) {
  TStoringSmtpServer smtp(QStringLiteral(PELL_BASE_TEST_DATA));
  ASSERT_TRUE(smtp.running());
  RunTern(TernIni([&](TIniFile& ini, const QString& t) {
    ini.WriteString(QStringLiteral("MAIN"), QStringLiteral("EmailFrom"), QStringLiteral("praha@example.cz"));
    ini.WriteString(QStringLiteral("MAIN"), QStringLiteral("SMTPHost"), QStringLiteral("127.0.0.1"));
    ini.WriteString(QStringLiteral("MAIN"), QStringLiteral("SMTPPort"), QString::number(smtp.port()));
    ini.WriteBool(t, QStringLiteral("SendDataEmail"), true);
    ini.WriteBool(t, QStringLiteral("SendDataFTP"), true);  // e-mail wins
    ini.WriteString(t, QStringLiteral("DataEmail"), QStringLiteral("brno@example.cz;archiv@example.cz"));
  }));
  const QList<QJsonObject> mails = smtp.messages(1);
  ASSERT_EQ(mails.size(), 1) << ToolLog(QStringLiteral("Tern.csv")).toStdString();
  const QJsonObject mail = mails.first();
  EXPECT_EQ(mail.value(QStringLiteral("rcpt_tos")).toArray().size(), 2);
  EXPECT_EQ(TStoringSmtpServer::header(mail, QStringLiteral("Subject")), QStringLiteral("Synchronizacni balik"));
  EXPECT_TRUE(mail.value(QStringLiteral("body")).toString().contains(QStringLiteral("Od profilu: Praha")));
  const QJsonArray attachments = mail.value(QStringLiteral("attachments")).toArray();
  ASSERT_EQ(attachments.size(), 1);
  EXPECT_EQ(attachments[0].toObject().value(QStringLiteral("filename")).toString(), QStringLiteral("Od Praha pro Brno.xpk"));
  EXPECT_TRUE(SynchroLog().first().endsWith(QStringLiteral("Generování synchronizačního balíku od Praha pro Brno bylo dokončeno.")));
  EXPECT_TRUE(Show(praha_).contains(QStringLiteral("    2, false, 2, ")));  // SYNEVENT: sent by e-mail

  // Brno saves the attachment as the monitor does ("Mail_...") and imports it; then it is deleted.
  const QString inbox = Dir(QStringLiteral("inbox"));
  const QString package = QDir(inbox).filePath(QStringLiteral("Mail_Od Praha pro Brno_1.xpk"));
  WriteFile(package, QByteArray::fromBase64(attachments[0].toObject().value(QStringLiteral("data")).toString().toLatin1()));
  RunPlover(package, 1);
  const QString brno = Show(brno_);
  EXPECT_TRUE(brno.contains(QStringLiteral("FIRM      : 7 řádků"))) << brno.toStdString();
  EXPECT_TRUE(brno.contains(QStringLiteral("    1, true, 4, "))) << brno.toStdString();  // received by mail
  EXPECT_FALSE(brno.contains(QStringLiteral("30.12.1899"))) << brno.toStdString();  // the window of the package
  EXPECT_FALSE(QFile::exists(package));
  EXPECT_TRUE(SynchroLog().first().endsWith(QStringLiteral("Příjem synchronizačního balíku od Praha pro Brno byl dokončen.")));
}

// The set-up helper warns while the packages would travel under the product's
// default password, and stops once the machine has a password of its own.
// The counts PellSyncSites reports agree in number with the noun.
TEST_F(SyncProgramsTest, SitesSayCountsInCzech) {
  const struct {
    const char* count;
    const char* said;
    const char* shown;  // the firms at Brno after it
  } cases[] = {{"1", "přidána 1 firma", "FIRM      : 1 řádek"},
               {"3", "přidány 3 firmy", "FIRM      : 4 řádky"},
               {"5", "přidáno 5 firem", "FIRM      : 9 řádků"}};
  for (const auto& c : cases) {
    QByteArray output, shown;
    ASSERT_EQ(Sites({"change", brno_, "2", QString::fromLatin1(c.count)}, &output), 0);
    EXPECT_TRUE(QString::fromUtf8(output).contains(QString::fromUtf8(c.said))) << output.toStdString();
    ASSERT_EQ(Sites({"show", brno_}, &shown), 0);
    EXPECT_TRUE(QString::fromUtf8(shown).contains(QString::fromUtf8(c.shown))) << shown.toStdString();
  }
}

TEST_F(SyncProgramsTest, SetUpWarnsWhileThePackagePasswordIsTheDefault) {
  const QString warning = QStringLiteral("Upozornění: synchronizační balíky se šifrují výchozím heslem");
  QByteArray output;
  ASSERT_EQ(Sites({"create", Path(QStringLiteral("data/OSTRAVA")), "3", "Ostrava"}, &output), 0);
  EXPECT_TRUE(QString::fromUtf8(output).contains(warning)) << output.toStdString();
  EXPECT_TRUE(output.contains("PackagePassword=s:")) << output.toStdString();
  {
    TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\SOFTWARE\\PELLANE\\Server\\Keys"), true));
    reg.WriteString(QStringLiteral("PackagePassword"), QStringLiteral("naše heslo"));
  }
  ASSERT_EQ(Sites({"partner", praha_, "3", "Ostrava", Path(QStringLiteral("data/OSTRAVA"))}, &output), 0);
  EXPECT_FALSE(QString::fromUtf8(output).contains(warning)) << output.toStdString();
}

// A run that seals its package with the product's built-in password says so once, on
// stderr and in Tern.csv, naming the setting; with a password of the site's own it
// says nothing. Started under umask 022 (cron, a shell), its logs are still its own.
TEST_F(SyncProgramsTest, TernAndPloverSayOnceThatTheyUseTheBuiltInPackagePassword) {
  const QString ini = TernIni([](TIniFile&, const QString&) {});
  const auto said = [](const QString& text) { return text.count(QStringLiteral("heslo PackagePassword")); };
  QByteArray output;
  const mode_t umaskBefore = ::umask(022);
  const int status = Tern(ini, QStringLiteral("Praha pro Brno"), &output);
  ::umask(umaskBefore);
  ASSERT_EQ(status, 0) << output.toStdString();
  EXPECT_EQ(said(QString::fromUtf8(output)), 1) << output.toStdString();
  EXPECT_EQ(said(ToolLog(QStringLiteral("Tern.csv"))), 1) << ToolLog(QStringLiteral("Tern.csv")).toStdString();
  for (const char* log : {"Tern.csv", "Synchro.log"}) {
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(QDir(home_).filePath(QLatin1String(log))).constData(), &st), 0) << log;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << log;
  }
  // Brno opens the package with the same password and says so too.
  ASSERT_NO_FATAL_FAILURE(RunPlover(PrahaPackage(), 0, QString(), 0, &output));
  EXPECT_EQ(said(QString::fromUtf8(output)), 1) << output.toStdString();
  EXPECT_EQ(said(ToolLog(QStringLiteral("Plover.csv"))), 1) << ToolLog(QStringLiteral("Plover.csv")).toStdString();
  {
    TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\SOFTWARE\\PELLANE\\Server\\Keys"), true));
    reg.WriteString(QStringLiteral("PackagePassword"), QStringLiteral("naše heslo"));
  }
  ASSERT_EQ(Tern(ini, QStringLiteral("Praha pro Brno"), &output), 0) << output.toStdString();
  EXPECT_EQ(said(QString::fromUtf8(output)), 0) << output.toStdString();
  EXPECT_EQ(said(ToolLog(QStringLiteral("Tern.csv"))), 1);
}

TEST_F(SyncProgramsTest, PackageByFtpIsUploadedRenamedAndImportedAtBrno) {
  TFtpTestServer ftp;
  ASSERT_TRUE(ftp.running());
  QDir(ftp.folder()).mkpath(QStringLiteral("do brna"));
  const QString ini = TernIni([&](TIniFile& file, const QString& t) {
    file.WriteString(QStringLiteral("MAIN"), QStringLiteral("FTPUserName"), ftp.user());
    file.WriteString(QStringLiteral("MAIN"), QStringLiteral("FTPLogPass"), ftp.password());  // written by hand
    file.WriteString(QStringLiteral("MAIN"), QStringLiteral("FTPHost"), QStringLiteral("127.0.0.1"));
    file.WriteInteger(QStringLiteral("MAIN"), QStringLiteral("FTPPort"), ftp.port());
    file.WriteBool(t, QStringLiteral("SendDataFTP"), true);
    file.WriteString(t, QStringLiteral("FTPSubdir"), QStringLiteral("do brna"));
    file.WriteBool(t, QStringLiteral("FTPPassive"), true);
  });
  RunTern(ini);
  const QStringList uploaded = QDir(ftp.path(QStringLiteral("do brna"))).entryList(QDir::Files);
  ASSERT_EQ(uploaded.size(), 1) << ToolLog(QStringLiteral("Tern.csv")).toStdString();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^od praha pro brno_\\d{8}_\\d{6}\\.xpk$")).match(uploaded[0]).hasMatch())
      << uploaded[0].toStdString();
  EXPECT_TRUE(Show(praha_).contains(QStringLiteral("    2, false, 5, ")));  // SYNEVENT: sent by FTP
  // The hand-written password was used as it stands; the settings file now holds it
  // scrambled, readable by its owner only.
  const QByteArray saved = ReadFile(ini);
  EXPECT_FALSE(saved.contains(ftp.password().toUtf8()));
  EXPECT_TRUE(saved.contains("FTPLogPass=" + PellSysUtils::StringToHexString(ftp.password(), PellSysUtils::PasswordKey(PellSysUtils::TPasswordKind::ExportFtp)).toLatin1()));
  EXPECT_EQ(QFileInfo(ini).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

  // Brno downloads it and imports it into an archive folder.
  TPellFTP client;
  client.Host = QStringLiteral("127.0.0.1");
  client.Port = ftp.port();
  client.UserName = ftp.user();
  client.Password = ftp.password();
  ASSERT_TRUE(client.Login());
  ASSERT_TRUE(client.ChangeDir(QStringLiteral("do brna")));
  const QString package = QDir(Dir(QStringLiteral("inbox"))).filePath(QStringLiteral("FTP_Od Praha pro Brno.xpk"));
  ASSERT_TRUE(client.GetFile(uploaded[0], package, true));
  client.Logout();
  const QString archive = Path(QStringLiteral("archiv/balíky"));
  RunPlover(package, 2, archive);
  EXPECT_TRUE(Show(brno_).contains(QStringLiteral("FIRM      : 7 řádků")));
  EXPECT_FALSE(QFile::exists(package));
  EXPECT_EQ(QDir(archive).entryList(QDir::Files).size(), 1);
}

// A monitor that watches the package's folder may take the package away as soon
// as Tern has written it: the upload still sends the package Tern wrote.
TEST_F(SyncProgramsTest, TheUploadSendsWhatTernWroteWhenTheFileIsTakenFromItsFolder) {
  TFtpTestServer ftp;
  ASSERT_TRUE(ftp.running());
  const QString ini = TernIni([&](TIniFile& file, const QString& t) {
    file.WriteString(QStringLiteral("MAIN"), QStringLiteral("FTPUserName"), ftp.user());
    file.WriteString(QStringLiteral("MAIN"), QStringLiteral("FTPLogPass"), ftp.password());
    file.WriteString(QStringLiteral("MAIN"), QStringLiteral("FTPHost"), QStringLiteral("127.0.0.1"));
    file.WriteInteger(QStringLiteral("MAIN"), QStringLiteral("FTPPort"), ftp.port());
    file.WriteBool(t, QStringLiteral("SendDataFTP"), true);
    file.WriteBool(t, QStringLiteral("FTPPassive"), true);
  });
  QProcess tern;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PELLANE_TERN_STOP_AT"), QStringLiteral("send"));
  tern.setProcessEnvironment(env);
  tern.setProcessChannelMode(QProcess::MergedChannels);
  tern.start(kBin + QStringLiteral("Tern"), {QStringLiteral("/INI=") + ini, QStringLiteral("/TEMPLATE=Praha pro Brno"),
                                             QStringLiteral("/EXECUTE")});
  ASSERT_TRUE(tern.waitForStarted(60000));
  // Stopped once the package is written, before it is sent.
  const auto stopped = [&tern] {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(tern.processId()));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "T";
  };
  const QDeadlineTimer deadline(120000);
  while (!deadline.hasExpired() && tern.state() == QProcess::Running && !stopped()) tern.waitForFinished(5);
  ASSERT_TRUE(stopped()) << tern.readAll().toStdString();
  const QString taken = QDir(Dir(QStringLiteral("monitor_work"))).filePath(QStringLiteral("Od Praha pro Brno_1.xpk"));
  ASSERT_TRUE(QFile::rename(PrahaPackage(), taken));
  ::kill(pid_t(tern.processId()), SIGCONT);
  ASSERT_TRUE(tern.waitForFinished(300000));
  EXPECT_EQ(tern.exitCode(), 0) << tern.readAll().toStdString();
  const QStringList uploaded = QDir(ftp.folder()).entryList(QDir::Files);
  ASSERT_EQ(uploaded.size(), 1) << ToolLog(QStringLiteral("Tern.csv")).toStdString();
  EXPECT_EQ(ReadFile(QDir(ftp.folder()).filePath(uploaded[0])), ReadFile(taken));
  EXPECT_TRUE(Show(praha_).contains(QStringLiteral("    2, false, 5, ")));  // SYNEVENT: sent by FTP
}

// What cmake --install lays out under a prefix works as it stands: the installed
// Tern, with the installed machine registry file (the embedded engine serves LOCAL),
// exports Praha's changes into a private package; its help page, desktop file and
// icon are in place, and the registry file (which takes the package password) is not
// world-readable.
TEST_F(SyncProgramsTest, InstalledProgramsRunOnAMachineWithoutSettings) {
  const QString prefix = Dir(QStringLiteral("prefix"));
  QProcess install;
  install.setProcessChannelMode(QProcess::MergedChannels);
  install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(PELL_BUILD_DIR),
                                          QStringLiteral("--prefix"), prefix});
  ASSERT_TRUE(install.waitForFinished(120000));
  ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();
  const QString home = prefix + QStringLiteral("/lib/pellane/");
  for (const char* file : {"Tern", "Plover", "TessaryScript.qsf", "TessaryData.qsf", "HELPS/TernCZ.html",
                           "HELPS/PloverCZ.html"})
    EXPECT_TRUE(QFileInfo::exists(home + QLatin1String(file))) << file;
  for (const char* program : {"Tern", "Plover"}) {
    const QString name = QString::fromLatin1(program), id = name.toLower();
    EXPECT_EQ(QFileInfo(prefix + QStringLiteral("/bin/") + name).canonicalFilePath(),
              QFileInfo(home + name).canonicalFilePath());
    const QString desktop = QString::fromUtf8(
        ReadFile(prefix + QStringLiteral("/share/applications/pellane-%1.desktop").arg(id)));
    EXPECT_TRUE(desktop.contains(QStringLiteral("Exec=%1/bin/%2\n").arg(prefix, name))) << desktop.toStdString();
    EXPECT_TRUE(desktop.contains(QStringLiteral("Icon=pellane-%1\n").arg(id))) << desktop.toStdString();
    EXPECT_TRUE(QFileInfo::exists(prefix + QStringLiteral("/share/icons/hicolor/scalable/apps/pellane-%1.svg").arg(id)));
    EXPECT_TRUE(ReadFile(home + QStringLiteral("HELPS/%1CZ.html").arg(name)).contains("/TEMPLATE"));
  }
  const QString registry = prefix + QStringLiteral("/etc/pellane/registry.ini");
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(registry).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  const QByteArray settings = ReadFile(registry);
  EXPECT_TRUE(settings.contains("Protocol_Direct=\"i:1\"")) << settings.toStdString();
  // No built-in package password: pellane-setup writes a random one.
  EXPECT_FALSE(settings.contains("PackagePassword=")) << settings.toStdString();

  // The installed machine settings, with the aliases that making the profiles
  // registered, and the program home of the install.
  const QByteArray made = ReadFile(QDir(Dir(QStringLiteral("pellane_etc"))).filePath(QStringLiteral("registry.ini")));
  const QByteArray aliases = made.mid(made.indexOf("[SOFTWARE\\PELLANE\\Server\\Aliases]"));
  ASSERT_TRUE(aliases.startsWith("[SOFTWARE")) << made.toStdString();
  {
    QFile f(registry);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(aliases);
  }
  // The program folder of an installation is root's: the tool's settings and logs go
  // to a data home, as the administrator sets it for cron.
  const QString data = Dir(QStringLiteral("data")) + QLatin1Char('/');
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  e.insert(QStringLiteral("PELLANE_HOME"), data);
  e.insert(QStringLiteral("PELLANE_ETC"), prefix + QStringLiteral("/etc/pellane"));
  QProcess tern;
  tern.setProcessEnvironment(e);
  tern.start(prefix + QStringLiteral("/bin/Tern"),
             {QStringLiteral("/INI=") + TernIni([](TIniFile&, const QString&) {}), QStringLiteral("/TEMPLATE=Praha pro Brno"),
              QStringLiteral("/EXECUTE")});
  ASSERT_TRUE(tern.waitForFinished(60000));
  EXPECT_EQ(tern.exitCode(), 0) << tern.readAllStandardError().toStdString();
  EXPECT_TRUE(QFile::exists(Path(QStringLiteral("out/Od Praha pro Brno.xpk"))))
      << Cp1250::decode(ReadFile(data + QStringLiteral("Tern.csv"))).toStdString();
  EXPECT_TRUE(QFile::exists(data + QStringLiteral("Synchro.log")));
  EXPECT_FALSE(QFile::exists(home + QStringLiteral("Tern.csv")));

  // CRM data is private to its owner: the package, the profile, its WAL files and folder.
  const auto mode = [](const QString& path) {
    struct stat s {};
    return ::stat(QFile::encodeName(path).constData(), &s) == 0 ? int(s.st_mode & 0777) : -1;
  };
  EXPECT_EQ(mode(Path(QStringLiteral("out/Od Praha pro Brno.xpk"))), 0600);
  EXPECT_EQ(mode(praha_), 0700);
  for (const QString& file : QDir(praha_).entryList(QDir::Files))
    EXPECT_EQ(mode(QDir(praha_).filePath(file)), 0600) << file.toStdString();
}

TEST_F(SyncProgramsTest, AFailedUploadIsAFailedRunAndABadFileIsKept) {
  const TClosedPort closed;
  const quint16 closedPort = closed.port();
  RunTern(TernIni([&](TIniFile& ini, const QString& t) {
    ini.WriteString(QStringLiteral("MAIN"), QStringLiteral("FTPUserName"), QStringLiteral("nikdo"));
    ini.WriteString(QStringLiteral("MAIN"), QStringLiteral("FTPHost"), QStringLiteral("127.0.0.1"));
    ini.WriteInteger(QStringLiteral("MAIN"), QStringLiteral("FTPPort"), closedPort);
    ini.WriteBool(t, QStringLiteral("SendDataFTP"), true);
  }), 11);
  EXPECT_TRUE(SynchroLog().first().contains(QStringLiteral(" - !!! "))) << SynchroLog().join("\n").toStdString();
  EXPECT_TRUE(ToolLog(QStringLiteral("Tern.csv")).contains(QStringLiteral("Synchronizační balík se nepodařilo nakopírovat na FTP")));
  EXPECT_TRUE(QFile::exists(Path(QStringLiteral("out/Od Praha pro Brno.xpk"))));
  EXPECT_TRUE(Show(praha_).contains(QStringLiteral("    2, false, 0, ")));  // only created

  // A file that is no package stays where it is.
  const QString bad = Path(QStringLiteral("inbox/rozbitý.xpk"));
  Dir(QStringLiteral("inbox"));
  WriteFile(bad, "toto není balík");
  RunPlover(bad, 1, QString(), 9);
  EXPECT_TRUE(QFile::exists(bad));
  EXPECT_TRUE(Show(brno_).contains(QStringLiteral("FIRM      : 0 řádků")));
}

// A package Plover cannot open is named with the reason, in the tool log and on
// standard error.
TEST_F(SyncProgramsTest, ABadPackageNamesItsReason) {
  const QString synInfo = Path(QStringLiteral("SynInfo"));
  WriteFile(synInfo, "poškozená hlavička");
  // The wrong password is left to the import tests: Info-ZIP's check byte lets
  // one wrong password in 256 through to a data error.
  const auto zipped = [&](const QString& package) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-j"), QStringLiteral("-P"),
                                                         SynPackage::PackagePassword(), package, synInfo}),
              0);
  };
  struct Case {
    const char* what;
    std::function<void(const QString&)> make;
    QString reason;
  };
  const Case cases[] = {
      {"not a ZIP", [](const QString& f) { WriteFile(f, "toto není balík"); },
       QStringLiteral(": Poškozený ZIP soubor %1: není to ZIP archiv nebo je neúplný")},
      {"damaged SynInfo", zipped, QStringLiteral(": soubor SynInfo je poškozený")},
  };
  Dir(QStringLiteral("inbox"));
  int n = 0;
  for (const Case& c : cases) {
    const QString package = Path(QStringLiteral("inbox/balík%1.xpk").arg(++n));
    c.make(package);
    const QString iniFile = QDir(home_).filePath(QStringLiteral("Plover.ini"));
    TIniFile(iniFile).WriteString(QStringLiteral("Příjem"), QStringLiteral("FileName"), QString());
    const QString log = QDir(home_).filePath(QStringLiteral("Plover%1.csv").arg(n));
    QProcess p;
    p.start(kBin + QStringLiteral("Plover"), {QStringLiteral("/INI=") + iniFile, QStringLiteral("/LOG=") + log,
                                              QStringLiteral("/TEMPLATE=Příjem"), QStringLiteral("/FILE=") + package,
                                              QStringLiteral("/EXECUTE")});
    ASSERT_TRUE(p.waitForFinished(60000)) << c.what;
    EXPECT_NE(p.exitCode(), 0) << c.what;
    const QString expected = QStringLiteral("Nepodařilo se otevřít balík %1").arg(package) + QString(c.reason).replace(QLatin1String("%1"), package);
    const QString standardError = QString::fromUtf8(p.readAllStandardError());
    EXPECT_TRUE(standardError.contains(expected)) << c.what << ": " << standardError.toStdString();
    EXPECT_TRUE(ToolLog(QFileInfo(log).fileName()).contains(expected)) << c.what << ": " << ToolLog(QFileInfo(log).fileName()).toStdString();
  }
}

// A second run before the partner took the first package replaces it: the new
// package carries the rows of both.
TEST_F(SyncProgramsTest, TernTwiceBeforeTheImportLosesNoFirm) {
  const QString ini = TernIni([](TIniFile&, const QString&) {}, 0);
  RunTern(ini);
  ASSERT_EQ(Sites({"change", praha_, "1", "3"}), 0);
  RunTern(ini);
  EXPECT_TRUE(ToolLog(QStringLiteral("Tern.csv")).contains(QStringLiteral("partner dosud nepřevzal")))
      << ToolLog(QStringLiteral("Tern.csv")).toStdString();
  RunPlover(PrahaPackage(), 0);
  EXPECT_EQ(Count(Show(brno_), QStringLiteral("FIRM")), 10);
}

// Text that CP1250 cannot hold arrives unchanged, in a short text column and in a memo.
TEST_F(SyncProgramsTest, TextBeyondCp1250ArrivesUnchanged) {
  const QString name = QStringLiteral("ООО Ромашка – 北京贸易 😀");
  const QString memo = QStringLiteral("Poznámka 🎉\r\nПривет, 你好 – čeština zůstává");
  Sql(praha_, QStringLiteral("UPDATE \"FIRM\" SET \"FIRMA\" = :N, \"POZN\" = :M WHERE \"CF\" = 1"),
      {{"N", name}, {"M", memo}});
  RunTern(TernIni([](TIniFile&, const QString&) {}));
  RunPlover(PrahaPackage(), 0);
  EXPECT_EQ(Sql(brno_, QStringLiteral("SELECT \"FIRMA\" FROM \"FIRM\" WHERE \"CPCF\" = 1 AND \"CF\" = 1")).toString(), name);
  EXPECT_EQ(Sql(brno_, QStringLiteral("SELECT \"POZN\" FROM \"FIRM\" WHERE \"CPCF\" = 1 AND \"CF\" = 1")).toString(), memo);
  EXPECT_EQ(Sql(brno_, QStringLiteral("SELECT \"FIRMA\" FROM \"FIRM\" WHERE \"CPCF\" = 1 AND \"CF\" = 2")).toString(),
            QStringLiteral("Firma 2 ze synchronizace, s.r.o."));
}

// compare and show only read: a copy of a profile looked at stays unknown to the
// machine (neither alias store changes, no database is made in an empty folder).
// Once the copy is registered as well, two profiles carry Brno's number: Plover
// leaves the package for Brno where it is and names both profiles and aliases.
TEST_F(SyncProgramsTest, ACopyLookedAtStaysUnknownAndATwiceCarriedNumberKeepsThePackage) {
  const QString copy = Dir(QStringLiteral("data/BRNO_KOPIE"));
  for (const QFileInfo& f : QDir(brno_).entryInfoList(QDir::Files))
    ASSERT_TRUE(QFile::copy(f.filePath(), QDir(copy).filePath(f.fileName())));
  const QString empty = Dir(QStringLiteral("data/PRAZDNA"));
  const auto stores = [] {
    return ReadFile(TRegistry::rootFileName(TRegRoot::HKEY_LOCAL_MACHINE)) + "\n--\n" +
           ReadFile(TRegistry::rootFileName(TRegRoot::HKEY_CURRENT_USER));
  };
  const QByteArray before = stores();
  ASSERT_TRUE(before.contains("BRNO")) << before.toStdString();
  QByteArray output;
  EXPECT_EQ(Sites({QStringLiteral("compare"), copy, brno_}, &output), 0) << output.toStdString();
  EXPECT_EQ(Sites({QStringLiteral("show"), copy}, &output), 0) << output.toStdString();
  EXPECT_EQ(Sites({QStringLiteral("compare"), empty, brno_}, &output), 1) << output.toStdString();
  EXPECT_EQ(stores(), before);
  EXPECT_TRUE(QDir(empty).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));

  ASSERT_EQ(Sites({QStringLiteral("create"), copy, QStringLiteral("2"), QStringLiteral("Brno")}), 0);
  const int firms = Count(Show(brno_), QStringLiteral("FIRM"));
  RunTern(TernIni([](TIniFile&, const QString&) {}));
  QByteArray said;
  RunPlover(PrahaPackage(), 0, QString(), 9, &said);
  EXPECT_TRUE(QFile::exists(PrahaPackage()));
  EXPECT_EQ(Count(Show(brno_), QStringLiteral("FIRM")), firms);
  EXPECT_EQ(Count(Show(copy), QStringLiteral("FIRM")), firms);
  const QString log = ToolLog(QStringLiteral("Plover.csv"));
  for (const QString& named : {QStringLiteral("Balík pro profil číslo 2 nelze importovat"),
                               QStringLiteral("Brno (alias BRNO, %1)").arg(brno_),
                               QStringLiteral("Brno (alias BRNO_KOPIE, %1)").arg(copy)})
    EXPECT_TRUE(log.contains(named)) << named.toStdString() << "\n" << log.toStdString() << said.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("byl dokončen"))) << log.toStdString();
}

// A Plover template that cannot run, started by the planner: the task-table
// record ends with the failure result and the reason is in the tool log once.
TEST_F(SyncProgramsTest, PloverTemplateThatCannotRunFinishesItsTask) {
  const QString inbox = Dir(QStringLiteral("inbox"));
  const auto package = [&](const QString& name, int source, int dest, int version) {
    const QString file = QDir(inbox).filePath(name);
    TSynPackage p(file);
    p.WorkFolder = Dir(QStringLiteral("work_") + name);
    TSynInfo info;
    info.SourceNum = source;
    info.SourceName = QStringLiteral("Praha");
    info.DestNum = dest;
    info.DestName = QStringLiteral("Brno");
    info.DataVersion = version;
    EXPECT_TRUE(p.Create(info));
    return file;
  };
  const QString notPackage = QDir(inbox).filePath(QStringLiteral("rozbitý.xpk"));
  WriteFile(notPackage, "toto není balík");
  struct Case {
    const char* what;
    QString file;
    QString reason;
  };
  const Case cases[] = {
      {"no package", QDir(inbox).filePath(QStringLiteral("není.xpk")), QStringLiteral("Nenalezen soubor")},
      {"not a package", notPackage, QStringLiteral("není to ZIP archiv")},
      {"wrong version", package(QStringLiteral("verze.xpk"), 1, 2, 4000),
       QStringLiteral("Neplatná verze přijatých dat (4000). Požadovaná verze je 5100.")},
      {"unknown destination", package(QStringLiteral("cil.xpk"), 1, 77, 5100),
       QStringLiteral("Profil Brno nenalezen v seznamu profilů.")},
      {"sender not allowed", package(QStringLiteral("odesilatel.xpk"), 9, 2, 5100),
       QStringLiteral("nemá povolen import dat od profilu Praha")},
  };
  TServerMMFile table;
  ASSERT_TRUE(table.Initialize());
  const QString iniFile = QDir(home_).filePath(QStringLiteral("Plover.ini"));
  const QString log = QDir(home_).filePath(QStringLiteral("Plover.csv"));
  int k = 0;
  for (const Case& c : cases) {
    QFile::remove(log);
    {
      TIniFile ini(iniFile);
      ini.WriteString(QStringLiteral("Příjem"), QStringLiteral("FileName"), QString());
    }
    // A number that no record of the shared table carries now.
    int taskNum = 40000 + (::getpid() % 5000) * 5 + k++;
    while (table.FindTask(taskNum)) taskNum = 1000 + (taskNum * 7 + 13) % 60000;
    const int slot = table.NewTask(::getpid(), QString(), taskNum, 0);
    ASSERT_GT(slot, 0);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(kBin + QStringLiteral("Plover"), {QStringLiteral("/INI=") + iniFile, QStringLiteral("/LOG=") + log,
                                              QStringLiteral("/TEMPLATE=Příjem"), QStringLiteral("/EXECUTE"),
                                              QStringLiteral("/FILE=") + c.file, QStringLiteral("/TASKNUM=%1").arg(taskNum)});
    ASSERT_TRUE(p.waitForStarted(60000));
    table.GetTask(slot)->ProcessId = quint32(p.processId());
    EXPECT_TRUE(p.waitForFinished(60000)) << c.what;
    const QString output = QString::fromLocal8Bit(p.readAll());
    EXPECT_EQ(p.exitCode(), 9) << c.what << ": " << output.toStdString();
    EXPECT_EQ(table.GetTask(slot)->Status, tsFinished) << c.what;
    EXPECT_EQ(table.GetTask(slot)->Result, trError) << c.what;
    EXPECT_EQ(ToolLog(QStringLiteral("Plover.csv")).count(c.reason), 1) << c.what << ": " << ToolLog(QStringLiteral("Plover.csv")).toStdString();
    if (QFileInfo::exists(c.file)) {
      EXPECT_TRUE(QFile::exists(c.file)) << c.what;
    }
    table.ClearTask(table.GetTask(slot));
  }
}

// A package whose table entry is damaged: the reason from the ZIP wrapper is in
// the tool log, Synchro.log names the failed run (never "dokončen"), nothing is
// applied and the package keeps its name.
TEST_F(SyncProgramsTest, ADamagedEntryIsAFailedRunWithItsReason) {
  RunTern(TernIni([](TIniFile&, const QString&) {}));
  QByteArray bytes = ReadFile(PrahaPackage());
  // The first FIRM.qsf is the name in the entry's local header (30 bytes after its start).
  const qsizetype name = bytes.indexOf("FIRM.qsf");
  ASSERT_GT(name, 30);
  const qsizetype header = name - 30;
  const auto le16 = [&](qsizetype at) { return int(quint8(bytes[at])) | int(quint8(bytes[at + 1])) << 8; };
  const qsizetype data = name + le16(header + 26) + le16(header + 28);
  for (int i = 14; i < 24; ++i) bytes[data + i] = char(bytes[data + i] ^ 0x5A);
  WriteFile(PrahaPackage(), bytes);

  RunPlover(PrahaPackage(), 0, QString(), 9);
  const QString log = ToolLog(QStringLiteral("Plover.csv"));
  EXPECT_TRUE(log.contains(QStringLiteral("FIRM.qsf"))) << log.toStdString();
  const QStringList synchro = SynchroLog();
  ASSERT_FALSE(synchro.isEmpty());
  // The failure line names the reason.
  EXPECT_TRUE(synchro.first().contains(QStringLiteral(" - !!! Příjem synchronizačního balíku od Praha pro Brno se nezdařil: ")))
      << synchro.join("\n").toStdString();
  EXPECT_TRUE(synchro.first().contains(QStringLiteral("FIRM.qsf"))) << synchro.first().toStdString();
  EXPECT_FALSE(synchro.join("\n").contains(QStringLiteral("Příjem synchronizačního balíku od Praha pro Brno byl dokončen")));
  EXPECT_TRUE(QFile::exists(PrahaPackage()));
  EXPECT_EQ(Count(Show(brno_), QStringLiteral("FIRM")), 0);
}

// A Tern run that fails names the failed run in Synchro.log, never as finished.
TEST_F(SyncProgramsTest, AFailedExportIsNeverLoggedAsFinished) {
  // The temporary folder is a file: no work folder can be made.
  ASSERT_TRUE(QDir(Dir(QStringLiteral("tmpdir"))).removeRecursively());
  WriteFile(Path(QStringLiteral("tmpdir")), "soubor");
  RunTern(TernIni([](TIniFile&, const QString&) {}), 9);
  const QStringList synchro = SynchroLog();
  ASSERT_EQ(synchro.size(), 1) << synchro.join("\n").toStdString();
  EXPECT_TRUE(synchro.first().contains(QStringLiteral(" - !!! Generování synchronizačního balíku od Praha pro Brno se nezdařilo: ")))
      << synchro.first().toStdString();
  EXPECT_TRUE(synchro.first().contains(QStringLiteral("pracovní adresář"))) << synchro.first().toStdString();
  EXPECT_TRUE(ToolLog(QStringLiteral("Tern.csv")).contains(QStringLiteral("pracovní adresář")));
  EXPECT_FALSE(QFile::exists(PrahaPackage()));
}

// Renaming and archiving an imported package never replace a file: a taken
// name gets a suffix. An archive action without a folder is a failed run that
// keeps the package.
TEST_F(SyncProgramsTest, PloverNeverReplacesAFileWhenItRenamesOrArchives) {
  const QByteArray old = "starý soubor";
  // Every name the run may choose within the next two minutes is taken.
  const auto takeNames = [&](const QString& folder) {
    const QDateTime now = QDateTime::currentDateTime();
    QStringList taken;
    for (int s = -2; s <= 120; ++s) {
      taken << QDir(folder).filePath(QStringLiteral("Od Praha pro Brno") + now.addSecs(s).toString(QStringLiteral("_yyyyMMdd_HHmmss")) +
                                     QStringLiteral(".xpb"));
      WriteFile(taken.last(), old);
    }
    return taken;
  };
  const QString archive = Dir(QStringLiteral("archiv"));
  struct Case {
    const char* what;
    int action;
    QString folder;
  };
  int firms = 7;
  for (const Case& c : {Case{"rename", 0, Path(QStringLiteral("out"))}, Case{"archive", 2, archive}}) {
    RunTern(TernIni([](TIniFile&, const QString&) {}, 0));
    const QByteArray package = ReadFile(PrahaPackage());
    const QStringList taken = takeNames(c.folder);
    RunPlover(PrahaPackage(), c.action, c.action == 2 ? archive : QString());
    EXPECT_FALSE(QFile::exists(PrahaPackage())) << c.what;
    for (const QString& file : taken) EXPECT_EQ(ReadFile(file), old) << c.what << " " << file.toStdString();
    QStringList kept;
    for (const QString& name : QDir(c.folder).entryList({QStringLiteral("*.xpb")}, QDir::Files))
      if (ReadFile(QDir(c.folder).filePath(name)) == package) kept << name;
    EXPECT_EQ(kept.size(), 1) << c.what;
    EXPECT_EQ(Count(Show(brno_), QStringLiteral("FIRM")), firms) << c.what;
    for (const QString& file : taken) QFile::remove(file);
    ASSERT_EQ(Sites({"change", praha_, "1", "2"}), 0);
    firms += 2;  // two new firms; the changed one is among the old
  }

  RunTern(TernIni([](TIniFile&, const QString&) {}, 0));
  RunPlover(PrahaPackage(), 2, QString(), 9);
  EXPECT_TRUE(QFile::exists(PrahaPackage()));
  EXPECT_TRUE(ToolLog(QStringLiteral("Plover.csv")).contains(QStringLiteral("není zadán adresář archivu")));
  EXPECT_TRUE(SynchroLog().first().contains(QStringLiteral(" - !!! "))) << SynchroLog().first().toStdString();
}

// The history row is written in the package's transaction: when it cannot be
// written, no row of the package stays and the package keeps its name.
TEST_F(SyncProgramsTest, AHistoryRowThatCannotBeWrittenLeavesNothing) {
  RunTern(TernIni([](TIniFile&, const QString&) {}));
  TSqliteConnection(QDir(brno_).filePath(QStringLiteral("profile.db")), false)
      .Execute(QStringLiteral("CREATE TRIGGER \"STOP\" BEFORE INSERT ON \"SYNEVENT\" BEGIN SELECT RAISE(ABORT, 'disk je plný'); END"));
  RunPlover(PrahaPackage(), 0, QString(), 9);
  EXPECT_TRUE(QFile::exists(PrahaPackage()));
  EXPECT_EQ(Count(Show(brno_), QStringLiteral("FIRM")), 0);
  EXPECT_TRUE(ToolLog(QStringLiteral("Plover.csv")).contains(QStringLiteral("disk je plný"))) << ToolLog(QStringLiteral("Plover.csv")).toStdString();
  EXPECT_TRUE(SynchroLog().first().contains(QStringLiteral("disk je plný"))) << SynchroLog().first().toStdString();
}

// Refused date windows write no package and no history row.
TEST_F(SyncProgramsTest, TernRefusesDateFromAfterDateTo) {
  for (const int mode : {1, 2}) {
    const QString ini = TernIni([](TIniFile& file, const QString& t) {
      file.WriteDateTime(t, QStringLiteral("DateFrom"), PellDateTime::now() + 10);
      file.WriteDateTime(t, QStringLiteral("DateTo"), PellDateTime::now() + 5);
    }, mode);
    QByteArray output;
    EXPECT_EQ(Tern(ini, QStringLiteral("Praha pro Brno"), &output), 9) << mode;
    EXPECT_FALSE(QFile::exists(PrahaPackage())) << mode;
    EXPECT_EQ(Count(Show(praha_), QStringLiteral("SYNEVENT")), 0) << mode;
    EXPECT_TRUE(ToolLog(QStringLiteral("Tern.csv")).contains(QStringLiteral("Počáteční datum musí být menší"))) << mode;
  }
}

// Praha -> Brno -> Ostrava: Brno relays what it imported, whatever the order of
// its export to Ostrava and its import from Praha.
class SyncRelayTest : public SyncProgramsTest {
 protected:
  void SetUp() override {
    SyncProgramsTest::SetUp();
    ostrava_ = Path(QStringLiteral("data/OSTRAVA"));
    ASSERT_EQ(Sites({"create", ostrava_, "3", "Ostrava"}), 0);
    ASSERT_EQ(Sites({"partner", brno_, "3", "Ostrava", ostrava_}), 0);
    ASSERT_EQ(Sites({"partner", ostrava_, "2", "Brno", brno_}), 0);
    ini_ = TernIni([&](TIniFile& ini, const QString&) {
      AddTernTemplate(ini, QStringLiteral("Brno pro Ostravu"), brno_, 2, ostrava_, 3, QStringLiteral("Ostrava"),
                      BrnoPackage(), 0);
    }, 0);
  }
  QString BrnoPackage() const { return Path(QStringLiteral("out/Od Brno pro Ostrava.xpk")); }
  void BrnoToOstrava() {
    RunTern(ini_, 0, QStringLiteral("Brno pro Ostravu"));
    RunPlover(BrnoPackage(), 1);
  }
  QString ostrava_, ini_;
};

TEST_F(SyncRelayTest, ImportAtBrnoBeforeItsExport) {
  RunTern(ini_);
  RunPlover(PrahaPackage(), 1);
  BrnoToOstrava();
  EXPECT_EQ(Count(Show(ostrava_), QStringLiteral("FIRM")), 7);
}

TEST_F(SyncRelayTest, ExportFromBrnoBetweenPrahasExportAndTheImport) {
  RunTern(ini_);
  // Windows are compared in whole seconds: Brno's export must begin in a later
  // second than Praha's rows were stamped, as it does between sites.
  const QDateTime stamped = QDateTime::currentDateTime();
  while (QDateTime::currentDateTime().toSecsSinceEpoch() == stamped.toSecsSinceEpoch()) QThread::msleep(20);
  BrnoToOstrava();  // before Praha's rows arrive at Brno
  RunPlover(PrahaPackage(), 1);
  BrnoToOstrava();
  EXPECT_EQ(Count(Show(ostrava_), QStringLiteral("FIRM")), 7);
}

// What a killed run left behind (its work folder, a half-written package) is
// removed by the next run; what a running process holds stays.
// Another user's folder under the work folders' name in the shared temporary folder
// does not fail the export: the run works in a private folder beside it.
TEST_F(SyncProgramsTest, TernStepsAroundASquattedWorkFolderName) {
  const QString root = QDir(Dir(QStringLiteral("tmpdir"))).filePath(QStringLiteral("PELLANE-%1").arg(::getuid()));
  QDir().mkpath(root);
  ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0777), 0);
  ASSERT_EQ(::chown(QFile::encodeName(root).constData(), 65534, 65534), 0);  // nobody's
  Dir(QStringLiteral("out"));
  RunTern(TernIni([](TIniFile&, const QString&) {}));
  EXPECT_TRUE(QFile::exists(PrahaPackage()));
  EXPECT_TRUE(QDir(root).isEmpty());
}

TEST_F(SyncProgramsTest, TernRemovesWhatAKilledRunLeft) {
  const QString root = QDir(Dir(QStringLiteral("tmpdir"))).filePath(QStringLiteral("PELLANE-%1").arg(::getuid()));
  QDir().mkpath(root);
  QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  Dir(QStringLiteral("out"));
  const QString deadFolder = QDir(root).filePath(QStringLiteral("Tern_20200101_000000"));
  const QString liveFolder = QDir(root).filePath(QStringLiteral("Tern_20200101_000001"));
  const QString deadPart = PrahaPackage() + QStringLiteral(".Ab12Cd");
  const QString livePart = PrahaPackage() + QStringLiteral(".Zz98Yy");
  for (const QString& folder : {deadFolder, liveFolder}) {
    QDir().mkpath(folder);
    WriteFile(folder + QStringLiteral("/FIRM.qsf"), "zbytek");
    WriteFile(folder + QStringLiteral(".lock"), "");
  }
  WriteFile(deadPart, "PK polovina");
  WriteFile(deadPart + QStringLiteral(".Qw34Er"), "PK polovina");
  WriteFile(livePart, "PK zapisuje se");
  // A live process holds the locks of its folder and of the file it writes.
  QFile folderLock(liveFolder + QStringLiteral(".lock")), partLock(livePart);
  ASSERT_TRUE(folderLock.open(QIODevice::ReadOnly) && partLock.open(QIODevice::ReadOnly));
  ASSERT_EQ(::flock(folderLock.handle(), LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(::flock(partLock.handle(), LOCK_EX | LOCK_NB), 0);

  RunTern(TernIni([](TIniFile&, const QString&) {}));
  EXPECT_TRUE(QFile::exists(PrahaPackage()));
  EXPECT_FALSE(QFile::exists(deadFolder));
  EXPECT_FALSE(QFile::exists(deadFolder + QStringLiteral(".lock")));
  EXPECT_FALSE(QFile::exists(deadPart));
  EXPECT_FALSE(QFile::exists(deadPart + QStringLiteral(".Qw34Er")));
  EXPECT_TRUE(QFile::exists(liveFolder + QStringLiteral("/FIRM.qsf")));
  EXPECT_TRUE(QFile::exists(livePart));
  // The run's own work folder went with its lock.
  EXPECT_EQ(QDir(root).entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot),
            QStringList({QStringLiteral("Tern_20200101_000001"), QStringLiteral("Tern_20200101_000001.lock")}));
}

// PellSyncSites run as the account of the sites (nobody here), which may read the
// machine registry and not write it, as every other verb is run.
class SyncSitesAsAccountTest : public SyncProgramTestBase {
 protected:
  void SetUp() override {
    SyncProgramTestBase::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as nobody";
    // The account reaches its own folders; the machine's settings stay root's.
    ASSERT_EQ(::chmod(QFile::encodeName(root_.path()).constData(), 0755), 0);
    for (const char* name : {"data", "userhome", "xdg_config_home", "tmpdir", "pellane_home"})
      ASSERT_EQ(::chown(QFile::encodeName(Dir(QString::fromLatin1(name))).constData(), 65534, 65534), 0);
    // The program with its scripts where the account reaches them: the build may lie
    // in a folder that only root may enter.
    program_ = Dir(QStringLiteral("program")) + QStringLiteral("/PellSyncSites");
    ASSERT_TRUE(QFile::copy(QStringLiteral(PELL_BUILD_DIR "/bin/PellSyncSites"), program_));
    for (const char* script : {"TessaryScript.qsf", "TessaryData.qsf", "TessaryExample.qsf", "TessarySystem.qsf"})
      ASSERT_TRUE(QFile::copy(QStringLiteral(PELL_BUILD_DIR "/bin/") + QLatin1String(script),
                              Dir(QStringLiteral("program")) + QLatin1Char('/') + QLatin1String(script)));
  }
  // Its status; -1 for a crash (an abort included).
  int AsAccount(const QStringList& args, QByteArray* output) {
    // The machine's registry readable to the account, as the setup leaves it (what
    // root makes is its own alone).
    const QByteArray registry = QFile::encodeName(TRegistry::rootFileName(TRegRoot::HKEY_LOCAL_MACHINE));
    if (QFile::exists(QFile::decodeName(registry)) && ::chmod(registry.constData(), 0644) != 0) return -2;
    return Run(QStringLiteral("setpriv"),
               QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                           program_} +
                   args,
               QString(), output);
  }
  QString program_;
};

TEST_F(SyncSitesAsAccountTest, CreateSaysWhyTheMachineRegistryIsNotWrittenAndUsesWhatItSays) {
  const QString registry = TRegistry::rootFileName(TRegRoot::HKEY_LOCAL_MACHINE);
  QByteArray output;
  EXPECT_EQ(AsAccount({"create", praha_, "1", "Praha"}, &output), 1) << output.toStdString();
  const QString said = QString::fromLocal8Bit(output);
  EXPECT_TRUE(said.contains(QStringLiteral("Místní profily nelze povolit (Protocol_Direct v registru stroje %1): ").arg(registry)))
      << said.toStdString();
  EXPECT_TRUE(said.contains(registry + QStringLiteral(": přístup odepřen"))) << said.toStdString();
  EXPECT_FALSE(said.contains(QStringLiteral("terminate"))) << said.toStdString();
  // Once the machine says so (root wrote it), the account makes its profile.
  {
    TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\SOFTWARE\\PELLANE\\Server\\"), true));
    reg.WriteBool(QStringLiteral("Protocol_Direct"), true);
  }
  EXPECT_EQ(AsAccount({"create", praha_, "1", "Praha"}, &output), 0) << output.toStdString();
  EXPECT_TRUE(QString::fromLocal8Bit(output).contains(QStringLiteral("Profil Praha (1) vytvořen"))) << output.toStdString();
}

}  // namespace
