#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "Cp1250.h"
#include "HeronTestKit.h"
#include "ImapTestServer.h"

using namespace HeronTestKit;

namespace {

// Heron as systemd would run it: its home, unit folder and public documents private.
class HeronProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PrivateMachine(root.path());
    for (const char* sub : {"units", "docs"}) QDir(root.path()).mkpath(sub);
  }
  QProcessEnvironment env() const {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("PELLANE_HOME", root.filePath("home"));
    e.insert("PELLANE_UNIT_DIR", root.filePath("units"));
    e.insert("PELLANE_PUBLICDOCUMENTS", root.filePath("docs"));
    return e;
  }
  // Runs Heron with Args to its end; the exit code, or -1.
  int run(const QStringList& args, QString* output = nullptr) {
    QProcess p;
    p.setProcessEnvironment(env());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(PELL_BUILD_DIR "/bin/Heron"), args);
    if (!p.waitForFinished(60000)) return -1;
    if (output) *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }
  // Runs Heron with Env until it says on stderr that it runs, then ends it with
  // SIGTERM; what it wrote on stderr, and its exit code in *Code.
  QString runUntilRunning(const QProcessEnvironment& e, int* code) {
    QProcess heron;
    heron.setProcessEnvironment(e);
    heron.start(QStringLiteral(PELL_BUILD_DIR "/bin/Heron"), {});
    *code = -1;
    if (!heron.waitForStarted(60000)) return QStringLiteral("Heron se nespustil");
    QString err;
    QElapsedTimer timer;
    timer.start();
    while (!err.contains("běží") && timer.elapsed() < 60000 && heron.state() == QProcess::Running) {
      heron.waitForReadyRead(1000);
      err += QString::fromLocal8Bit(heron.readAllStandardError());
    }
    heron.terminate();
    if (!heron.waitForFinished(60000)) return err + QStringLiteral("\nHeron neskončil");
    err += QString::fromLocal8Bit(heron.readAllStandardError());
    *code = heron.exitStatus() == QProcess::NormalExit ? heron.exitCode() : -1;
    return err;
  }
  void writeIni(const QString& text) {
    QFile f(root.filePath("home/Heron.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Cp1250::encode(text));
  }
  QString log() const {
    QFile f(root.filePath("docs/Pellane/Import e-mailů z IMAP serveru/Heron.txt"));
    return f.open(QIODevice::ReadOnly) ? Cp1250::decode(f.readAll()) : QString();
  }
  QString unit(const QString& name) const { return root.filePath("units/" + name + ".service"); }
  QString wants(const QString& name) const { return root.filePath("units/multi-user.target.wants/" + name + ".service"); }

  QTemporaryDir root;
};

TEST_F(HeronProgramTest, InstallAndUninstallPerClusterNode) {
  const struct {
    const char* ini;
    const char* name;
    const char* description;
  } cases[] = {{"", "NorvantaHeron", "NORVANTA Heron"},
               {"[Cluster]\r\nNodeID=1\r\nNodeCount=2\r\n", "NorvantaHeron_1", "NORVANTA Heron ClusterNode 1"}};
  for (const auto& c : cases) {
    writeIni(c.ini);
    ASSERT_EQ(run({"/install"}), 0) << c.name;
    QFile file(unit(c.name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.name;
    const QString text = QString::fromUtf8(file.readAll());
    // Like the other services: its account, its home and the hardening.
    for (const QString& line : {QString("User=pellane"), QString("Group=pellane"), QString("NoNewPrivileges=yes"),
                                QString("ProtectSystem=strict"), "Environment=\"PELLANE_HOME=" + root.filePath("home") + "\"",
                                "ReadWritePaths=-" + root.filePath("docs")})
      EXPECT_TRUE(text.contains(line + "\n")) << line.toStdString() << "\n" << text.toStdString();
    EXPECT_TRUE(text.contains(QString("Description=") + c.description + "\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("ExecStart=\"" PELL_BUILD_DIR "/bin/Heron\"\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("WantedBy=multi-user.target"));
    EXPECT_EQ(QFileInfo(wants(c.name)).symLinkTarget(), unit(c.name));
    ASSERT_EQ(run({"/UNINSTALL"}), 0);
    EXPECT_FALSE(QFileInfo::exists(unit(c.name)));
    EXPECT_FALSE(QFileInfo(wants(c.name)).isSymLink());
    QString output;
    EXPECT_EQ(run({"/uninstall"}, &output), 1);
    EXPECT_TRUE(output.contains("není zaregistrována")) << output.toStdString();
  }
}

TEST_F(HeronProgramTest, SettingsThatCannotBeReadAreAFailedStart) {
  ASSERT_TRUE(QDir(root.path()).mkpath("home/Heron.ini"));
  QString output;
  EXPECT_EQ(run({}, &output), 1);
  EXPECT_TRUE(output.contains("Failed to load the configuration settings")) << output.toStdString();
  EXPECT_TRUE(output.contains("nemohla být spuštěna"));
}

// A damaged Heron.ini is refused as the other services refuse theirs: the file and
// the reason in Czech, status 1, for a run and for "/install" alike; never a service
// that retries an empty profile for ever.
TEST_F(HeronProgramTest, DamagedSettingsAreRefusedNamingTheFileAndTheReason) {
  const QString ini = root.filePath("home/Heron.ini");
  const struct {
    QByteArray bytes;
    const char* reason;
  } cases[] = {{QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0", 18), "binární data"},
               {"ProfilPath=DIRECT://x\r\nCheckDelay=5\r\n", "neobsahuje žádnou sekci"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    {
      QFile f(ini);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      ASSERT_EQ(f.write(c.bytes), c.bytes.size());
    }
    for (const QStringList& args : {QStringList{}, QStringList{"/install"}}) {
      QString output;
      EXPECT_EQ(run(args, &output), 1) << output.toStdString();
      EXPECT_TRUE(output.contains(ini) && output.contains(QString::fromUtf8(c.reason))) << output.toStdString();
      EXPECT_FALSE(output.contains("Invalid Path")) << output.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(unit("NorvantaHeron")));
  }
}

// A fresh install: no Heron.ini and no public documents folder yet. The service makes
// its log folder, says in Czech on stderr what is missing and where its log is, and
// its English detail lines go to that log only.
TEST_F(HeronProgramTest, FirstStartMakesItsLogFolderAndSpeaksCzechOnStderr) {
  QProcessEnvironment e = env();
  e.insert("PELLANE_PUBLICDOCUMENTS", root.filePath("fresh/Documents"));
  int code = -1;
  const QString err = runUntilRunning(e, &code);
  EXPECT_EQ(code, 0) << err.toStdString();
  const QString folder = root.filePath("fresh/Documents/Pellane/Import e-mailů z IMAP serveru");
  EXPECT_TRUE(QFileInfo::exists(folder + "/Heron.txt"));
  EXPECT_TRUE(err.contains(root.filePath("home/Heron.ini") + " neexistuje")) << err.toStdString();
  EXPECT_TRUE(err.contains("protokol: " + folder + "/Heron.txt")) << err.toStdString();
  EXPECT_TRUE(err.contains("Služba NorvantaHeron ukončena.")) << err.toStdString();
  for (const char* english : {"Invalid Path", "Already disconnected", "ServiceStart"})
    EXPECT_FALSE(err.contains(english)) << english << "\n" << err.toStdString();
}

// A Heron.ini written by hand in UTF-8 with one byte that is no UTF-8: the service
// reads it as before (as CP1250) and runs, and names the file and the line once in
// its log and once on stderr; a file in UTF-8 throughout starts without a word.
TEST_F(HeronProgramTest, AUtf8SettingsFileWithABrokenByteIsNamedOnce) {
  const QString ini = root.filePath("home/Heron.ini");
  const QByteArray comment = QStringLiteral("; Import pošty – příliš žluťoučký kůň\r\n").toUtf8();
  const QByteArray settings = "[Heron]\r\nCheckDelay=300\r\n";
  const struct {
    const char* name;
    QByteArray bytes;
    int warnings;
  } cases[] = {{"utf-8, a broken byte on line 2", comment + "; \xFF\r\n" + settings, 1}, {"utf-8", comment + settings, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(root.filePath("docs")).removeRecursively();
    {
      QFile f(ini);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      ASSERT_EQ(f.write(c.bytes), c.bytes.size());
    }
    int code = -1;
    const QString err = runUntilRunning(env(), &code);
    EXPECT_EQ(code, 0) << err.toStdString();
    const QString warning = ini + " je zapsán v kódování UTF-8, ale na řádku 2 ";
    EXPECT_EQ(err.count(warning), c.warnings) << err.toStdString();
    EXPECT_EQ(log().count(warning), c.warnings) << log().toStdString();
    EXPECT_EQ(log().count("UTF-8"), c.warnings) << log().toStdString();
  }
}

TEST_F(HeronProgramTest, ImportsInTheForegroundAndStopsBetweenMessagesOnSigterm) {
  TImapTestServer server(false);
  ASSERT_TRUE(server.running()) << server.log().toStdString();
  auto profile = MakeProfile(root.filePath("data/POSTA"), 7);
  ASSERT_TRUE(profile);
  ASSERT_TRUE(AddAddress(*profile, 1, 61, 7, 100, "info@firma.cz"));
  for (int i = 0; i < 60; ++i)
    ASSERT_TRUE(server.deliver(TestMail::Plain("info@firma.cz", "x@y.cz", QString("Zpráva %1").arg(i), "text",
                                               QString("<%1@test>").arg(i))));
  ASSERT_TRUE(WriteSettings(root.filePath("home/Heron.ini"), "DIRECT://" + root.filePath("data/POSTA"),
                            {Account(server.plainPort(), false, "INBOX")}, QString()));
  {
    TPlStorageIni storage(root.filePath("home/Heron.ini"), true);
    ASSERT_TRUE(storage.WriteInteger("StartupDelay", 0, "Heron"));
  }

  QProcess heron;
  heron.setProcessEnvironment(env());
  heron.setProcessChannelMode(QProcess::MergedChannels);
  heron.start(QStringLiteral(PELL_BUILD_DIR "/bin/Heron"), {});
  ASSERT_TRUE(heron.waitForStarted(60000));
  QElapsedTimer timer;
  timer.start();
  while (!log().contains("ThnService.ImportEmail(") && timer.elapsed() < 60000 && heron.state() == QProcess::Running)
    QThread::msleep(20);
  ASSERT_TRUE(log().contains("ThnService.ImportEmail(")) << log().toStdString();
  heron.terminate();
  ASSERT_TRUE(heron.waitForFinished(60000));
  EXPECT_EQ(heron.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(heron.exitCode(), 0);

  const QString text = log();
  EXPECT_TRUE(text.contains("TNorvantaHeron.ServiceStart"));
  EXPECT_TRUE(text.contains("TNorvantaHeron.ServiceStop"));
  EXPECT_TRUE(text.contains("\"Step=AfterServiceDestroy\""));
  // Every message begun was finished: each row has its link, and each row its log line.
  const int imported = int(text.count("[*] ThnService.ImportEmail("));
  const int rows = Rows(*profile, "SELECT COUNT(*) AS N FROM \"EMAIL\"").value(0).value("N").toInt();
  const int linked = Rows(*profile, "SELECT COUNT(DISTINCT \"CY\") AS N FROM \"LINK\"").value(0).value("N").toInt();
  EXPECT_GE(rows, 1);
  EXPECT_EQ(rows, imported);
  EXPECT_EQ(linked, rows);
  if (rows < 60) {
    EXPECT_TRUE(text.contains("Stopped between messages"));
  }
  std::printf("imported before the stop: %d of 60\n", rows);
  EXPECT_EQ(text.count("[#]"), 0) << text.toStdString();
}

}  // namespace
