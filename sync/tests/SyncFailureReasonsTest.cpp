// What Tern and Plover say when a run fails for a reason outside them (a database
// server that cannot be reached, a full disk, a mail server without TLS), and the
// warning for a login without TLS to another machine: the real programs without a
// display, their standard error and their logs.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <memory>
#include <vector>
#include <sys/statvfs.h>
#include <unistd.h>

#include "Cp1250.h"
#include "IniFile.h"
#include "MailTestServers.h"
#include "SyncTestSupport.h"
#include "TestPorts.h"
#include "TestTmpfs.h"

namespace {

class SyncFailureReasons : public SyncProgramTestBase {
 protected:
  void MakeSites(const QString& brno) {
    brno_ = brno;
    ASSERT_EQ(Program(QStringLiteral("PellSyncSites"), {"create", praha_, "1", "Praha"}), 0);
    ASSERT_EQ(Program(QStringLiteral("PellSyncSites"), {"create", brno_, "2", "Brno"}), 0);
    ASSERT_EQ(Program(QStringLiteral("PellSyncSites"), {"partner", praha_, "2", "Brno", brno_}), 0);
    ASSERT_EQ(Program(QStringLiteral("PellSyncSites"), {"partner", brno_, "1", "Praha", praha_}), 0);
    ASSERT_EQ(Program(QStringLiteral("PellSyncSites"), {"change", praha_, "1", "3"}), 0);
  }

  // Tern.ini with the template "Praha pro Brno" from SourcePath into Package; Change
  // adds what a case needs.
  QString TernIni(const QString& sourcePath, const QString& package,
                  const std::function<void(TIniFile&, const QString&)>& change = {}) {
    const QString file = QDir(home_).filePath(QStringLiteral("Tern.ini"));
    QFile::remove(file);
    TIniFile ini(file);
    const QString t = QStringLiteral("Praha pro Brno");
    ini.WriteString(QStringLiteral("MAIN"), QStringLiteral("ExportPath"), QFileInfo(package).absolutePath());
    ini.WriteInteger(t, QStringLiteral("SourceProfilNum"), 1);
    ini.WriteString(t, QStringLiteral("SourceProfilName"), QStringLiteral("PRAHA"));
    ini.WriteString(t, QStringLiteral("SourceProfilPath"), sourcePath);
    ini.WriteString(t, QStringLiteral("Tables"), QStringLiteral("FIRM,PERSON"));
    ini.WriteInteger(t, QStringLiteral("FilterTime"), 3);
    ini.WriteString(t, QStringLiteral("FileName"), package);
    ini.WriteInteger(t, QStringLiteral("DestProfilNum"), 2);
    ini.WriteString(t, QStringLiteral("DestProfilName"), QStringLiteral("Brno"));
    ini.WriteString(t, QStringLiteral("DestProfilPath"), QStringLiteral("DIRECT://") + brno_);
    if (change) change(ini, t);
    return file;
  }
  // Tern with /EXECUTE; its status, standard error and output in Output.
  int Tern(const QString& ini, QByteArray* output) {
    QFile::remove(TernLog());
    return Program(QStringLiteral("Tern"), {QStringLiteral("/INI=") + ini, QStringLiteral("/LOG=") + TernLog(),
                                            QStringLiteral("/TEMPLATE=Praha pro Brno"), QStringLiteral("/EXECUTE")},
                   output);
  }
  QString TernLog() const { return QDir(home_).filePath(QStringLiteral("Tern.csv")); }
  QString Log(const QString& file) const { return Cp1250::decode(ReadFile(file)); }

  // A tmpfs of Size at Folder, unmounted after the test.
  bool Mount(const QString& folder, const QString& size) {
    QDir().mkpath(folder);
    disks_.push_back(std::make_unique<TTestTmpfs>(folder, size.toLatin1(), "0700"));
    return disks_.back()->Mounted();
  }
  // Fills the disk of Folder up to its last byte.
  void Fill(const QString& folder) {
    QFile filler(QDir(folder).filePath(QStringLiteral("plno")));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(1 << 16, 'x');
    while (filler.write(block) > 0 && filler.flush()) {
    }
    struct statvfs st {};
    ASSERT_EQ(::statvfs(QFile::encodeName(folder).constData(), &st), 0);
    ASSERT_EQ(st.f_bavail, 0u);
  }

  std::vector<std::unique_ptr<TTestTmpfs>> disks_;
};

// A source profile on a database server that cannot be reached: standard error
// names the profile, the server and the server library's reason.
TEST_F(SyncFailureReasons, AProfileThatDoesNotOpenSaysWhy) {
  MakeSites(Path(QStringLiteral("data/BRNO")));
  const TClosedPort closed;
  const QString server = QStringLiteral("Pellane@127.0.0.1:%1").arg(closed.port());
  QByteArray output;
  EXPECT_EQ(Tern(TernIni(QStringLiteral("TCPIP://%1\\PRAHA").arg(server), Path(QStringLiteral("out/balik.xpk"))), &output), 9);
  const QString said = QString::fromUtf8(output);
  EXPECT_TRUE(said.contains(QStringLiteral("Profil PRAHA se nepodařilo otevřít: ")) && said.contains(QStringLiteral("127.0.0.1")) &&
              said.contains(QString::number(closed.port())) && said.contains(QStringLiteral("Connection refused")))
      << said.toStdString();
}

// The package's folder on a full disk: the run fails, and standard error and the
// log say which file could not be made and why; nothing is left half-written.
TEST_F(SyncFailureReasons, APackageOnAFullDiskSaysWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  MakeSites(Path(QStringLiteral("data/BRNO")));
  const QString out = Path(QStringLiteral("out"));
  ASSERT_TRUE(Mount(out, QStringLiteral("256k")));
  Fill(out);
  const QString package = QDir(out).filePath(QStringLiteral("balik.xpk"));
  QByteArray output;
  EXPECT_EQ(Tern(TernIni(QStringLiteral("DIRECT://") + praha_, package), &output), 9);
  const QString said = QString::fromUtf8(output);
  const QString expected = QStringLiteral("Nepodařilo se vytvořit ZIP soubor %1: ").arg(package);
  EXPECT_TRUE(said.contains(expected) && said.contains(QStringLiteral("na disku není volné místo"))) << said.toStdString();
  EXPECT_TRUE(Log(TernLog()).contains(expected)) << Log(TernLog()).toStdString();
  EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("plno")});
}

// A profile on a full disk cannot be looked into: Plover names it with the
// database's reason, with no misleading word about a profile missing from the list.
TEST_F(SyncFailureReasons, AnImportOnAFullDiskSaysOnlyTheRealCause) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const QString disk = Path(QStringLiteral("disk"));
  ASSERT_TRUE(Mount(disk, QStringLiteral("48m")));
  MakeSites(QDir(disk).filePath(QStringLiteral("BRNO")));
  const QString package = Path(QStringLiteral("out/balik.xpk"));
  QByteArray output;
  ASSERT_EQ(Tern(TernIni(QStringLiteral("DIRECT://") + praha_, package), &output), 0) << output.toStdString();
  Fill(disk);
  const QString ini = QDir(home_).filePath(QStringLiteral("Plover.ini"));
  TIniFile(ini).WriteString(QStringLiteral("Příjem"), QStringLiteral("FileName"), QString());
  const QString log = QDir(home_).filePath(QStringLiteral("Plover.csv"));
  const int status = Program(QStringLiteral("Plover"), {QStringLiteral("/INI=") + ini, QStringLiteral("/LOG=") + log,
                                                        QStringLiteral("/TEMPLATE=Příjem"), QStringLiteral("/FILE=") + package,
                                                        QStringLiteral("/EXECUTE")},
                             &output);
  const QString said = QString::fromUtf8(output);
  EXPECT_EQ(status, 9) << said.toStdString();
  // The profile that could not be looked into is named with the database's reason.
  EXPECT_TRUE(said.contains(QStringLiteral("Profil Brno nelze vyhledat, tyto profily se nepodařilo otevřít: BRNO: ")) &&
              (said.contains(QStringLiteral("disk I/O error")) || said.contains(QStringLiteral("full"))))
      << said.toStdString();
  EXPECT_FALSE(said.contains(QStringLiteral("nenalezen v seznamu profilů"))) << said.toStdString();
  EXPECT_TRUE(QFile::exists(package));
}

// A mail server that does not offer STARTTLS when TLS is required: the package is
// not sent, and standard error says so with the reason (as for FTP).
TEST_F(SyncFailureReasons, AMailServerWithoutTlsIsARefusalOnStandardError) {
  MakeSites(Path(QStringLiteral("data/BRNO")));
  TStoringSmtpServer smtp(QStringLiteral(PELL_BASE_TEST_DATA));
  ASSERT_TRUE(smtp.running());
  QByteArray output;
  EXPECT_EQ(Tern(TernIni(QStringLiteral("DIRECT://") + praha_, Path(QStringLiteral("out/balik.xpk")),
                         [&](TIniFile& ini, const QString& t) {
                           ini.WriteString(QStringLiteral("MAIN"), QStringLiteral("EmailFrom"), QStringLiteral("praha@example.cz"));
                           ini.WriteString(QStringLiteral("MAIN"), QStringLiteral("SMTPHost"), QStringLiteral("127.0.0.1"));
                           ini.WriteString(QStringLiteral("MAIN"), QStringLiteral("SMTPPort"), QString::number(smtp.port()));
                           ini.WriteBool(QStringLiteral("MAIN"), QStringLiteral("SMTPTLS"), true);
                           ini.WriteBool(t, QStringLiteral("SendDataEmail"), true);
                           ini.WriteString(t, QStringLiteral("DataEmail"), QStringLiteral("brno@example.cz"));
                         }),
                 &output),
            11);
  const QString said = QString::fromUtf8(output);
  EXPECT_TRUE(said.contains(QStringLiteral("Synchronizační balík se nepodařilo odeslat na e-mail brno@example.cz: ")) &&
              said.contains(QStringLiteral("TLS")))
      << said.toStdString();
  EXPECT_TRUE(smtp.messages(0).isEmpty());
}

// Without TLS, a login to another machine is warned about once per account and run,
// naming the setting; one to the loopback address is not.
TEST_F(SyncFailureReasons, ALoginWithoutTlsToAnotherMachineIsWarnedAbout) {
  const QHostAddress other = NonLoopbackAddress();
  if (other.isNull()) GTEST_SKIP() << "this machine has no address but the loopback one";
  MakeSites(Path(QStringLiteral("data/BRNO")));
  const TClosedPort refusing(other.toIPv4Address());
  const TClosedPort closed;
  ASSERT_NE(refusing.port(), 0);
  const struct {
    QString host;
    quint16 port;
    bool warned;
  } cases[] = {{other.toString(), refusing.port(), true}, {QStringLiteral("127.0.0.1"), closed.port(), false},
               {QStringLiteral("localhost"), closed.port(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host.toStdString());
    QByteArray output;
    EXPECT_EQ(Tern(TernIni(QStringLiteral("DIRECT://") + praha_, Path(QStringLiteral("out/balik.xpk")),
                           [&](TIniFile& ini, const QString& t) {
                             ini.WriteString(QStringLiteral("MAIN"), QStringLiteral("FTPUserName"), QStringLiteral("nikdo"));
                             ini.WriteString(QStringLiteral("MAIN"), QStringLiteral("FTPHost"), c.host);
                             ini.WriteInteger(QStringLiteral("MAIN"), QStringLiteral("FTPPort"), c.port);
                             ini.WriteBool(t, QStringLiteral("SendDataFTP"), true);
                           }),
                   &output),
              11)
        << output.toStdString();
    const QString log = Log(TernLog());
    const QString warning = QStringLiteral("Upozornění: FTP účet nikdo na serveru %1 se spojuje bez šifrování (TLS)").arg(c.host);
    EXPECT_EQ(log.count(warning), c.warned ? 1 : 0) << log.toStdString();
    EXPECT_EQ(log.contains(QStringLiteral("Šifrování zapíná nastavení FTPTLS.")), c.warned) << log.toStdString();
  }
}

}  // namespace
