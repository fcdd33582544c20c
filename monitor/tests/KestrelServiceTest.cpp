// KestrelSrvc run as systemd runs it: in the foreground, controlled by signals, with
// real sources (a watched folder, a dovecot mailbox, a pyftpdlib folder), its unit
// written into a private folder.
#include <signal.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <functional>

#include "FtpTestServer.h"
#include "IniFile.h"
#include "PellTessaryConstants.h"
#include "Registry.h"
#include "KestrelService.h"
#include "MonitorTestSupport.h"
#include "Pop3TestServer.h"
#include "StartGuard.h"
#include "TestTmpfs.h"

namespace {

const QString kService = QStringLiteral(PELL_KESTRELSRVC);

// Polls Done for up to 60 s (the service ticks once a second).
bool WaitUntil(const std::function<bool()>& done) {
  QDeadlineTimer deadline(60000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(50);
  }
  return true;
}

class KestrelServiceTest : public MonitorFixture {
 protected:
  void SetUp() override {
    MonitorFixture::SetUp();
    home_ = Dir("pellane_home");
    ::setenv("PELLANE_UNIT_DIR", QFile::encodeName(Path("units")).constData(), 1);
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("HOME", Dir("user"));
    // The service's children never get a display, whatever it was given.
    env_.insert("QT_QPA_PLATFORM", "xcb");
    manager->StartDelay = 0;
    manager->LogMaxDay = 0;
  }
  void TearDown() override {
    ::unsetenv("PELLANE_UNIT_DIR");
    if (service_.state() != QProcess::NotRunning) {
      service_.kill();
      service_.waitForFinished();
    }
    MonitorFixture::TearDown();
  }
  void StartService() {
    manager->SaveToIni();
    service_.setProcessEnvironment(env_);
    service_.setProcessChannelMode(QProcess::ForwardedChannels);
    service_.start(program_, {});
    ASSERT_TRUE(service_.waitForStarted(60000));
  }
  void Signal(int signal) { ::kill(pid_t(service_.processId()), signal); }
  int StopService() {
    Signal(SIGTERM);
    EXPECT_TRUE(service_.waitForFinished(60000));
    return service_.exitStatus() == QProcess::NormalExit ? service_.exitCode() : -1;
  }
  int RunService(const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(env_);
    p.start(program_, args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return p.exitCode();
  }
  QStringList TextLog() const {
    QStringList lines;
    for (const QString& line : Cp1250::decode(ReadFile(QDir(home_).filePath("KestrelSrvc.log"))).split("\r\n", Qt::SkipEmptyParts))
      lines << line.section("  ", 1);
    return lines;
  }
  bool Logged(const QString& text) const { return Cp1250::decode(ReadFile(manager->LogFileName)).contains(text); }

  // The two sites and one watched folder, checked every second; the folder.
  QString WatchedFolderOfTwoSites() {
    MakeSites();
    const QString watched = Dir("watched");
    manager->Folders.Add()->Path = watched;
    manager->FolderInterval = 1;
    return watched;
  }
  // A Plover run on Package (with its own user home), stopped at StopAt
  // (PELLANE_PLOVER_STOP_AT); its process once it stopped there, or null.
  std::unique_ptr<QProcess> StoppedPlover(const QString& package, const QString& stopAt) {
    const QString ini = QDir(home_).filePath("Plover.ini");
    {
      TIniFile plover(ini);
      plover.WriteString("Příjem", "FileName", QString());
      plover.WriteInteger("Příjem", "ActionAfterImport", 0);
    }
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = env_;
    env.insert("HOME", Dir("plover_user"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("PELLANE_PLOVER_STOP_AT", stopAt);
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(QStringLiteral(PELL_BUILD_DIR "/bin/Plover"),
             {"/INI=" + ini, "/LOG=" + QDir(home_).filePath("Plover.csv"), "/TEMPLATE=Příjem", "/FILE=" + package, "/EXECUTE"});
    if (!p->waitForStarted(60000)) return nullptr;
    const bool stopped = WaitUntil([&p] {
      QFile stat(QStringLiteral("/proc/%1/stat").arg(p->processId()));
      if (!stat.open(QIODevice::ReadOnly)) return false;
      const QByteArray line = stat.readAll();
      return line.mid(line.lastIndexOf(')') + 2, 1) == "T";
    });
    if (!stopped) return nullptr;
    return p;
  }
  QStringList Files(const QString& folder) const { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

  QString home_;
  // The service program run; a copy in a folder of its own finds the programs there.
  QString program_ = kService;
  QProcessEnvironment env_;
  QProcess service_;
};

// The window's way: the service program with "/install" and "/uninstall" (as root
// here, so without pkexec); the unit runs it as the monitor's account.
TEST_F(KestrelServiceTest, InstallWritesTheUnitAndUninstallRemovesIt) {
  const QString unit = Path("units/PellaneKestrel.service");
  EXPECT_EQ(TPellaneKestrel::ServiceFileFor("/opt/pellane/Kestrel"), "/opt/pellane/KestrelSrvc");
  QString error;
  ASSERT_TRUE(TPellaneKestrel::InstallService(kService, true, error)) << error.toStdString();
  EXPECT_TRUE(TPellaneKestrel::ServiceInstalled());
  const QString text = QString::fromUtf8(ReadFile(unit));
  for (const QString& line : {QStringLiteral("Description=Pellane synchro monitor"), QStringLiteral("User=pellane"),
                              QStringLiteral("Group=pellane"), QStringLiteral("KillMode=process"),
                              QStringLiteral("Environment=\"QT_QPA_PLATFORM=offscreen\""),
                              QStringLiteral("Environment=\"PELLANE_HOME=%1\"").arg(home_),
                              QStringLiteral("ExecStart=\"%1\"").arg(kService)})
    EXPECT_TRUE(text.contains(line)) << line.toStdString() << "\n" << text.toStdString();
  EXPECT_TRUE(QFileInfo(Path("units/multi-user.target.wants/PellaneKestrel.service")).isSymLink());

  // Kestrel.ini, which the service account writes, never chooses the account.
  TIniFile(manager->IniFileName).WriteString("MAIN", "ServiceUser", "root");
  ASSERT_TRUE(TPellaneKestrel::InstallService(kService, true, error));
  EXPECT_TRUE(QString::fromUtf8(ReadFile(unit)).contains("User=pellane\nGroup=pellane\n"));

  ASSERT_TRUE(TPellaneKestrel::InstallService(kService, false, error)) << error.toStdString();
  EXPECT_FALSE(QFile::exists(unit));
  EXPECT_FALSE(TPellaneKestrel::InstallService(kService, false, error));
  EXPECT_TRUE(error.contains("není zaregistrována")) << error.toStdString();
  EXPECT_FALSE(TPellaneKestrel::InstallService(Path("missing/KestrelSrvc"), true, error));
  EXPECT_EQ(error, "Nenalezen soubor " + Path("missing/KestrelSrvc") + ".");
}

// Packages from the three kinds of source arrive in the profile; Tern runs for the
// queued export without a display; a second copy ends at once; pause, continue and
// stop write their rows; nothing is left half done.
TEST_F(KestrelServiceTest, RunsTheMonitorWithRealSourcesUntilStopped) {
  MakeSites();
  TPop3TestServer pop;
  ASSERT_TRUE(pop.running()) << pop.log().toStdString();
  TFtpTestServer ftp;
  ASSERT_TRUE(ftp.running());
  const QString watched = Dir("watched");
  WriteFirmPackage(QDir(watched).filePath("Od Praha.xpk"), 1, "Ze složky");
  WriteFirmPackage(Path("mail.xpk"), 2, "Z pošty");
  ASSERT_TRUE(pop.deliver("From: praha@example.cz\r\nSubject: Synchronizacni balik\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\nContent-Type: application/octet-stream\r\n"
                          "Content-Disposition: attachment; filename=\"Praha.xpk\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                          ReadFile(Path("mail.xpk")).toBase64() + "\r\n--B--\r\n"));
  WriteFirmPackage(ftp.path("Praha_20261214_101010.xpk"), 3, "Z FTP");
  // A copy of the service in a program folder of its own, with a stand-in Tern beside
  // it; the program home (PELLANE_HOME) holds data only.
  program_ = QDir(Dir("programs")).filePath("KestrelSrvc");
  ASSERT_TRUE(QFile::copy(kService, program_));
  QFile::setPermissions(program_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  WriteFile(QDir(Path("programs")).filePath("Tern"), "#!/bin/sh\necho \"$QT_QPA_PLATFORM $*\" >> \"$PELLANE_HOME/tern.txt\"\n");
  QFile::setPermissions(QDir(Path("programs")).filePath("Tern"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  manager->Folders.Add()->Path = watched;
  TSynMail* mail = manager->Mails.Add();
  mail->Host = "127.0.0.1";
  mail->Port = QString::number(pop.port());
  mail->Account = TPop3TestServer::kUser;
  mail->Password = TPop3TestServer::kPassword;
  TSynFTP* source = manager->FTPs.Add();
  source->Host = "127.0.0.1";
  source->Port = ftp.port();
  source->Account = ftp.user();
  source->Password = ftp.password();
  manager->FTPExportParams.Enabled = true;
  manager->FTPExportParams.Templates = QStringList{"Brno pro Prahu"};
  manager->FolderInterval = 1;
  StartService();
  ASSERT_TRUE(WaitUntil([&] {
    return FirmAtBrno(1) == "Ze složky" && FirmAtBrno(2) == "Z pošty" && FirmAtBrno(3) == "Z FTP" &&
           QFile::exists(QDir(home_).filePath("tern.txt"));
  })) << Cp1250::decode(ReadFile(manager->LogFileName)).toStdString();
  EXPECT_EQ(ReadFile(QDir(home_).filePath("tern.txt")), "offscreen /TEMPLATE=Brno pro Prahu /EXECUTE\n");
  EXPECT_EQ(pop.count(), 0);
  EXPECT_TRUE(QDir(ftp.folder()).entryList(QDir::Files).isEmpty());
  EXPECT_EQ(RunService({}), 75);
  EXPECT_EQ(TextLog().filter("již běží").size(), 1);  // said once by the copy that ended

  Signal(SIGUSR1);
  ASSERT_TRUE(WaitUntil([&] { return TextLog().contains("Service pause"); }));
  Signal(SIGUSR2);
  ASSERT_TRUE(WaitUntil([&] { return TextLog().contains("Service continue"); }));
  EXPECT_EQ(StopService(), 0);

  QStringList lines = TextLog();
  lines.removeIf([](const QString& line) { return line.contains("již běží"); });
  EXPECT_EQ(lines, (QStringList{"Service start", "Service execute", "Service pause - request", "Service pause",
                                    "Service continue - request", "Service continue", "Service stop - request",
                                    "Service stop"}));
  const QString program = QFileInfo(program_).canonicalFilePath();
  EXPECT_EQ(LogRows("START").filter("ze servisu " + program).size(), 2) << LogRows().join("\n").toStdString();
  EXPECT_EQ(LogRows("STOP").filter("Ukončeno monitorování (ze servisu " + program + ")").size(), 2);
  EXPECT_TRUE(LogRows("EXPORT").contains("|EXPORT|-spuštěn export Brno pro Prahu"));
  const QStringList work = WorkFiles();
  EXPECT_EQ(work.filter(QRegularExpression("\\.xpb$")).size(), 3) << work.join(",").toStdString();
  EXPECT_EQ(work.size(), 3);
  // The service never writes the settings.
  EXPECT_FALSE(TIniFile(manager->IniFileName).ValueExists("MAIN", "ServiceUser"));
}

// Two monitors on one settings file: a second service (another HOME, so another
// single-instance lock) ends with 75 and names the first; the window's engine waits,
// says once for whom, and takes over when the service has ended.
TEST_F(KestrelServiceTest, OneMonitorPerSettingsFile) {
  const QString watched = Dir("watched");
  WriteFile(QDir(watched).filePath("a.xpk"), "balik");
  manager->Folders.Add()->Path = watched;
  manager->StartDelay = 3600;  // the service takes nothing here
  StartService();
  ASSERT_TRUE(WaitUntil([&] { return Logged("Spuštěno monitorování (ze servisu"); }));
  QProcess second;
  QProcessEnvironment env = env_;
  env.insert("HOME", Dir("other-user"));
  env.insert("XDG_RUNTIME_DIR", Dir("other-runtime"));
  second.setProcessEnvironment(env);
  second.start(kService, {});
  ASSERT_TRUE(second.waitForFinished(60000));
  EXPECT_EQ(second.exitCode(), 75);
  const QString err = QString::fromLocal8Bit(second.readAllStandardError());
  EXPECT_TRUE(err.contains("Monitor s nastavením " + manager->IniFileName + " již běží: KestrelSrvc (PID " +
                           QString::number(service_.processId())))
      << err.toStdString();

  manager->StartDelay = 0;
  manager->StartMonitoring();
  for (int i = 0; i < 3; ++i) TickAfter(1);
  EXPECT_TRUE(QFile::exists(QDir(watched).filePath("a.xpk")));
  EXPECT_TRUE(LogRows("DIR").isEmpty()) << LogRows().join("\n").toStdString();
  EXPECT_EQ(monitor.filter("Monitorování čeká").size(), 1) << monitor.join("\n").toStdString();
  EXPECT_TRUE(monitor.filter("Monitorování čeká").value(0).contains("KestrelSrvc (PID " + QString::number(service_.processId())));
  EXPECT_EQ(StopService(), 0);
  TickAfter(1);
  EXPECT_EQ(LogRows("DIR").filter("Kontrola adresáře").size(), 1) << LogRows().join("\n").toStdString();
  EXPECT_TRUE(LogRows("START").last().contains("monitorování pokračuje")) << LogRows().join("\n").toStdString();
}

// A Kestrel.ini with a section twice is damage: the service does not start (status
// 1), names the file and the section, and leaves the file as it was.
TEST_F(KestrelServiceTest, ASettingsFileWithASectionTwiceStopsTheStart) {
  const QByteArray text = "[MAIN]\r\nStartDelay=0\r\nFolderCount=0\r\n[Main]\r\nFolderCount=1\r\n";
  WriteFile(manager->IniFileName, text);
  QProcess p;
  p.setProcessEnvironment(env_);
  p.start(kService, {});
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 1);
  const QString err = QString::fromLocal8Bit(p.readAllStandardError());
  const QString reason = "Soubor " + manager->IniFileName + " je poškozený: sekce [Main] je v něm dvakrát.";
  EXPECT_TRUE(err.contains(reason)) << err.toStdString();
  EXPECT_TRUE(TextLog().contains(reason)) << TextLog().join("\n").toStdString();
  EXPECT_EQ(ReadFile(manager->IniFileName), text);
}

// A Kestrel.ini written by hand in UTF-8 with one byte that is no UTF-8: the service
// reads it as before (as CP1250) and monitors, and its text log names the file and
// the line once, also across a pause and a continue; a file in UTF-8 throughout
// starts without a word.
TEST_F(KestrelServiceTest, AUtf8SettingsFileWithABrokenByteIsNamedOnceInItsLog) {
  manager->StartDelay = 3600;
  manager->SaveToIni();
  const QString settings = Cp1250::decode(ReadFile(manager->IniFileName));
  const QByteArray comment = QStringLiteral("; Nastavení monitoru – příliš žluťoučký kůň\r\n").toUtf8();
  const QString warning = manager->IniFileName + QStringLiteral(" je zapsán v kódování UTF-8, ale na řádku 2 ");
  const struct {
    const char* name;
    QByteArray bytes;
    int warnings;
  } cases[] = {
      {"utf-8, a broken byte on line 2", comment + "; \xFF\r\n" + settings.toUtf8(), 1},
      {"utf-8", comment + settings.toUtf8(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(QDir(home_).filePath("KestrelSrvc.log"));
    QFile::remove(manager->LogFileName);
    WriteFile(manager->IniFileName, c.bytes);
    service_.setProcessEnvironment(env_);
    service_.setProcessChannelMode(QProcess::ForwardedChannels);
    service_.start(program_, {});
    ASSERT_TRUE(service_.waitForStarted(60000));
    ASSERT_TRUE(WaitUntil([&] { return Logged("Spuštěno monitorování (ze servisu"); })) << TextLog().join("\n").toStdString();
    Signal(SIGUSR1);
    ASSERT_TRUE(WaitUntil([&] { return TextLog().contains("Service pause"); }));
    Signal(SIGUSR2);
    ASSERT_TRUE(WaitUntil([&] { return TextLog().contains("Service continue"); }));
    EXPECT_EQ(StopService(), 0);
    EXPECT_EQ(TextLog().filter(warning).size(), c.warnings) << TextLog().join("\n").toStdString();
    EXPECT_EQ(TextLog().filter("UTF-8").size(), c.warnings) << TextLog().join("\n").toStdString();
    // Read as before, and never written back.
    EXPECT_EQ(ReadFile(manager->IniFileName), c.bytes);
  }
}

// A start that is refused says why once, on stderr and in the log of its program
// home: another monitor on the same Kestrel.ini (75), another copy of this user on
// another home (75), and a Kestrel.ini whose guard cannot be taken (1), which
// never monitors unguarded.
TEST_F(KestrelServiceTest, ARefusedStartSaysWhyOnceOnStderrAndInItsLog) {
  StartService();
  ASSERT_TRUE(WaitUntil([&] { return Logged("Spuštěno monitorování (ze servisu"); }));
  const QString running = QStringLiteral("PID %1").arg(service_.processId());
  const QString otherHome = Dir("other_home");
  const QString readOnlyHome = Dir("readonly_home");
  TTestTmpfs readOnly(readOnlyHome, "1m");
  ASSERT_TRUE(readOnly.Mounted() || ::geteuid() != 0);
  if (readOnly.Mounted()) {
    WriteFile(QDir(readOnlyHome).filePath("Kestrel.ini"), ReadFile(manager->IniFileName));
    ASSERT_TRUE(readOnly.SetReadOnly(true));
  }
  struct TCase {
    QString home;
    int code;
    QString said;
    bool logged;
  };
  const QList<TCase> cases{
      {home_, 75, "Monitor s nastavením " + manager->IniFileName + " již běží: KestrelSrvc (" + running, true},
      {otherHome, 75, "KestrelSrvc už pro tohoto uživatele běží (KestrelSrvc (" + running, true},
      {readOnlyHome, 1, TStartGuard::LockFileFor(QDir(readOnlyHome).filePath("Kestrel.ini")), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.home.toStdString());
    if (c.home == readOnlyHome && !readOnly.Mounted()) continue;
    QProcess p;
    QProcessEnvironment env = env_;
    env.insert("PELLANE_HOME", c.home);
    p.setProcessEnvironment(env);
    p.start(kService, {});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), c.code);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_EQ(err.count(c.said), 1) << err.toStdString();
    if (c.logged) {
      const QString log = Cp1250::decode(ReadFile(QDir(c.home).filePath("KestrelSrvc.log")));
      EXPECT_EQ(log.count(c.said), 1) << log.toStdString();
    }
  }
  EXPECT_EQ(service_.state(), QProcess::Running);
  EXPECT_EQ(StopService(), 0);
}

// A stop that comes while a package is being imported: the package is either in
// the profile and renamed, or untouched and taken whole at the next start.
// A package of the watched folder that a Plover run holds, under its name (the run
// has started on it) or under its claimed name (imported, not yet renamed): the
// service leaves it alone, and the run ends with its import done.
TEST_F(KestrelServiceTest, APackageThatPloverHoldsIsLeftToIt) {
  const QString watched = WatchedFolderOfTwoSites();
  const QString package = QDir(watched).filePath("Od Praha.xpk");
  int cf = 0;
  for (const char* stopAt : {"execute", "treat"}) {
    SCOPED_TRACE(stopAt);
    ++cf;
    WriteFirmPackage(package, cf, "Z Ploveru");
    std::unique_ptr<QProcess> plover = StoppedPlover(package, stopAt);
    ASSERT_TRUE(plover) << "Plover did not stop at " << stopAt;
    auto resume = qScopeGuard([&plover] { ::kill(pid_t(plover->processId()), SIGCONT); });
    const int checks = LogRows("DIR").filter("převzato 0 souborů z 1").size();
    StartService();
    // Two checks of the folder that found the package and left it.
    ASSERT_TRUE(WaitUntil([&] { return LogRows("DIR").filter("převzato 0 souborů z 1").size() >= checks + 2; }))
        << LogRows().join("\n").toStdString();
    resume.dismiss();
    ::kill(pid_t(plover->processId()), SIGCONT);
    ASSERT_TRUE(plover->waitForFinished(120000));
    const QString output = QString::fromUtf8(plover->readAll());
    EXPECT_EQ(plover->exitCode(), 0) << output.toStdString();
    EXPECT_EQ(StopService(), 0);
    EXPECT_TRUE(Cp1250::decode(ReadFile(QDir(home_).filePath("Plover.csv"))).contains("byl dokončen"));
    EXPECT_EQ(FirmAtBrno(cf), "Z Ploveru");
    EXPECT_EQ(CountRows(*B, "SYNEVENT"), cf);
    EXPECT_TRUE(WorkFiles().isEmpty()) << WorkFiles().join(",").toStdString();
    EXPECT_TRUE(LogRows("IMPORT").isEmpty()) << LogRows().join("\n").toStdString();
    EXPECT_EQ(Files(watched).filter(".xpb").size(), cf) << Files(watched).join(",").toStdString();
  }
}

// A Plover run killed (SIGKILL) after it moved its package to its claimed name,
// before its import (claimed) or after it (treat), in a watched folder or in the
// service's own work folder: the service takes the package and imports it once;
// Kestrel.csv says which of the two it found.
TEST_F(KestrelServiceTest, APackageOfAKilledPloverRunIsTakenOnce) {
  const QString watched = WatchedFolderOfTwoSites();
  struct TCase {
    const char* stopAt;
    const char* row;
  };
  int cf = 0;
  for (const QString& folder : {watched, manager->WorkPath}) {
    const QString package = QDir(folder).filePath("Od Praha.xpk");
    for (const TCase& c : {TCase{"claimed", "ukončeno zpracování"}, TCase{"treat", "jeho data už v profilu jsou, nic se neimportovalo"}}) {
      SCOPED_TRACE(::testing::Message() << folder.toStdString() << " " << c.stopAt);
      ++cf;
      WriteFirmPackage(package, cf, "Po pádu");
      std::unique_ptr<QProcess> plover = StoppedPlover(package, c.stopAt);
      ASSERT_TRUE(plover) << "Plover did not stop at " << c.stopAt;
      plover->kill();
      ASSERT_TRUE(plover->waitForFinished(60000));
      EXPECT_FALSE(QFile::exists(package));
      ASSERT_EQ(Files(folder).filter(".importing").size(), 1) << Files(folder).join(",").toStdString();
      const int rows = LogRows("IMPORT").filter(c.row).size();
      StartService();
      ASSERT_TRUE(WaitUntil([&] { return LogRows("IMPORT").filter(c.row).size() == rows + 1; })) << LogRows().join("\n").toStdString();
      EXPECT_EQ(StopService(), 0);
      EXPECT_EQ(FirmAtBrno(cf), "Po pádu");
      EXPECT_EQ(CountRows(*B, "SYNEVENT"), cf);
      EXPECT_TRUE(Files(folder).filter(".importing").isEmpty()) << Files(folder).join(",").toStdString();
      EXPECT_EQ(WorkFiles().filter(QRegularExpression("^Od Praha.*\\.xpb$")).size(), cf) << WorkFiles().join(",").toStdString();
    }
  }
}

TEST_F(KestrelServiceTest, StopDuringAnImportLeavesNoHalfImportedPackage) {
  MakeSites();
  constexpr int kFirms = 4000;
  TPellQuery* q = A->Engine->AddQuery(QStringLiteral("Many"));
  q->SQL = QStringList{QStringLiteral(
      "INSERT INTO FIRM (CPCF, CF, FIRMA, EDDATE, SYNDATE) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
      "FROM n WHERE i < %1) SELECT 1, 1000 + i, 'Firma ' || i, 45000.0, 45000.0 FROM n").arg(kFirms)};
  ASSERT_TRUE(q->ExecSQL());
  const QString package = QDir(manager->WorkPath).filePath("velky.xpk");
  WriteFirmPackage(package, 1, "První");
  const QByteArray bytes = ReadFile(package);
  StartService();
  ASSERT_TRUE(WaitUntil([&] { return Logged("-soubor velky.xpk - spuštěno zpracování"); }));
  EXPECT_EQ(StopService(), 0);
  if (QFile::exists(package)) {
    EXPECT_EQ(ReadFile(package), bytes);
    EXPECT_EQ(FirmAtBrno(1), "<none>");
    EXPECT_EQ(FirmAtBrno(1000 + kFirms), "<none>");
    // Taken whole at the next start.
    StartService();
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(QDir(manager->WorkPath).filePath("velky.xpb")); }));
    EXPECT_EQ(StopService(), 0);
  }
  EXPECT_FALSE(QFile::exists(package));
  EXPECT_EQ(FirmAtBrno(1), "První") << WorkFiles().join(",").toStdString() << "\n" << LogRows().join("\n").toStdString();
  EXPECT_EQ(FirmAtBrno(1000 + kFirms), QStringLiteral("Firma %1").arg(kFirms));
}

// Another program holds Brno's profile for writing longer than the engine waits
// (a second real process in a write transaction): the service's import fails,
// and its failure in Kestrel.csv is followed by the engine's reason.
TEST_F(KestrelServiceTest, AnImportThatASecondWriterBlocksSaysWhyItFailed) {
  const QString watched = WatchedFolderOfTwoSites();
  {
    TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(PellTessaryConstants::RegistryServer, true));
    reg.WriteInteger(QStringLiteral("EmbeddedBusyTimeout"), 1);
  }
  QProcess writer;
  writer.start(QStringLiteral("python3"),
               {"-u", "-c",
                "import sqlite3, sys\n"
                "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                "c.execute('BEGIN IMMEDIATE')\n"
                "print('held', flush=True)\n"
                "sys.stdin.read()\n",
                QDir(B->Folder).filePath("profile.db")});
  ASSERT_TRUE(writer.waitForStarted(60000));
  const auto release = qScopeGuard([&writer] {
    writer.closeWriteChannel();
    if (!writer.waitForFinished(60000)) writer.kill();
  });
  QByteArray said;
  ASSERT_TRUE(WaitUntil([&] {
    writer.waitForReadyRead(100);
    said += writer.readAll();
    return said.contains("held") || writer.state() == QProcess::NotRunning;
  }));
  ASSERT_TRUE(said.contains("held")) << said.toStdString();
  WriteFirmPackage(QDir(watched).filePath("Od Praha.xpk"), 1, "Držený");
  StartService();
  ASSERT_TRUE(WaitUntil([&] { return !LogRows("IMPORT").filter("zpracování selhalo").isEmpty(); }))
      << LogRows().join("\n").toStdString();
  EXPECT_EQ(StopService(), 0);
  const QStringList rows = LogRows("IMPORT");
  const qsizetype failed = rows.indexOf(rows.filter("zpracování selhalo").first());
  ASSERT_LT(failed + 1, rows.size()) << rows.join("\n").toStdString();
  EXPECT_TRUE(rows[failed + 1].startsWith("ERROR|IMPORT|")) << rows.join("\n").toStdString();
  EXPECT_TRUE(rows[failed + 1].contains("database is locked")) << rows.join("\n").toStdString();
  EXPECT_EQ(FirmAtBrno(1), "<none>");
}

}  // namespace
