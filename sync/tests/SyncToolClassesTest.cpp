// Settings of the export and import tools: Tern's [MAIN] keys with the scrambled
// FTP password in a file only its owner reads, a template section read back, the
// /FILE switch and the names of an imported package.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QRegularExpression>

#include "LineTestServer.h"
#include "MailTestServers.h"
#include "TestCertificate.h"
#include "IniFile.h"
#include "PellSysUtils.h"
#include "PloverClasses.h"
#include "SyncTestSupport.h"
#include "TernClasses.h"

namespace {

// The fixture adds nothing of its own. The tests rely on SyncTestBase for Path, ReadFile and
// WriteFile.
class SyncToolClassesTest : public SyncTestBase {};

// One manager saves, the test inspects the raw file, and a second manager loads it. This covers
// both the on-disk form of the FTP password and its way back.
TEST_F(SyncToolClassesTest, TernSettingsKeepThePasswordScrambledAndPrivate) {
  const QString file = Path(QStringLiteral("Tern.ini"));
  {
    // This manager lives in its own block, so the manager that loads below is a separate object
    // that can learn the values only from the file.
    TTernManager manager;
    manager.IniFileName = file;
    manager.FTPUserName = QStringLiteral("praha");
    manager.FTPLogPass = QStringLiteral("tajné heslo");
    manager.FTPHost = QStringLiteral("ftp.example.cz");
    // The export path is left empty on purpose, to show how an unset path is read back.
    manager.ExportPath = QString();
    manager.SaveToIni();
  }
  const QByteArray bytes = ReadFile(file);
  // Looking for the password's first letters in the bare bytes catches it if it was stored plainly
  // in UTF-8 or in any 8-bit form.
  EXPECT_FALSE(bytes.contains("tajn"));
  // The expected value is built with the same conversion and the ExportFtp key. The test therefore
  // fixes the key=hex line without spelling out the scrambled text.
  const QString key = PellSysUtils::StringToHexString(QStringLiteral("tajné heslo"),
                                                      PellSysUtils::PasswordKey(PellSysUtils::TPasswordKind::ExportFtp));
  EXPECT_TRUE(bytes.contains("FTPLogPass=" + key.toLatin1()));
  // After owner and user read/write are masked away, no bit may remain. Any group, other or
  // execute permission fails the check.
  EXPECT_EQ(QFileInfo(file).permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                              QFileDevice::WriteUser),
            QFileDevice::Permissions());
  TTernManager again;
  again.IniFileName = file;
  again.LoadFromIni();
  EXPECT_EQ(again.FTPLogPass, QStringLiteral("tajné heslo"));
  EXPECT_EQ(again.ExportPath, again.DefaultExportPath());  // written empty: the default
  // Neither manager set these two values, so 180 and 365 are what a load leaves in them.
  EXPECT_EQ(again.SynEventMaxDay, 180);
  EXPECT_EQ(again.DaysDeleted, 365);
}

// With TLS switched on, Tern's FTP upload and package mail reach a server only over
// TLS: servers that offer none get neither the password nor the package; a mail
// server that offers STARTTLS with a trusted certificate takes the package. (The
// FTP login over AUTH TLS is the monitor's test: the FTP test server cannot take a
// protected upload from libcurl.) Both switches are [MAIN] settings, off by default.
TEST_F(SyncToolClassesTest, TernSendsOverTlsOnlyWhenSwitchedOn) {
  // The certificate is also used as TrustFile below, so the client accepts the test servers' own
  // certificate.
  const QString key = Path(QStringLiteral("key.pem")), cert = Path(QStringLiteral("cert.pem"));
  ASSERT_TRUE(MakeTestCertificate(key, cert));
  const QByteArray package = "PK\x03\x04 balík";
  const QString password = QStringLiteral("Heslo-FTP-9");

  // Each call builds a fresh manager from the settings lambda and writes the package bytes under
  // the source's FileName. It returns whether FTP or mail sending, chosen by ftp, reported
  // success.
  const auto run = [&](const std::function<void(TTernManager&)>& settings, bool ftp) {
    TTernManager manager;
    settings(manager);
    TTernTemplate t(manager);
    t.Source()->Name = QStringLiteral("Praha");
    t.Source()->FileName = Path(QStringLiteral("Od Praha pro Brno.xpk"));
    WriteFile(t.Source()->FileName, package);
    t.Dest()->Name = QStringLiteral("Brno");
    t.DataEmail = QStringLiteral("brno@example.cz");
    return ftp ? t.SendPackageToFTP() : t.SendPackageByEmail();
  };
  // Returns a settings lambda that captures port and switches by value, so it stays usable after
  // this call returns. trusted points TrustFile at the test certificate.
  const auto ftpAccount = [&](quint16 port, bool tls, bool trusted) {
    return [=](TTernManager& m) {
      m.FTPUserName = QStringLiteral("synchro");
      m.FTPLogPass = password;
      m.FTPHost = QStringLiteral("localhost");
      m.FTPPort = port;
      m.FTPTLS = tls;
      if (trusted) m.TrustFile = cert;
    };
  };
  const auto smtpServer = [&](quint16 port, bool tls, bool trusted) {
    return [=](TTernManager& m) {
      m.EmailFrom = QStringLiteral("praha@example.cz");
      m.SMTPHost = QStringLiteral("localhost");
      // SMTPPort holds text, so the port number is formatted first.
      m.SMTPPort = QString::number(port);
      m.SMTPTLS = tls;
      if (trusted) m.TrustFile = cert;
    };
  };

  {
    TTernManager defaults;
    EXPECT_FALSE(defaults.FTPTLS);
    EXPECT_FALSE(defaults.SMTPTLS);
    defaults.IniFileName = Path(QStringLiteral("Tern.ini"));
    // Both switches are turned on before saving, so the reload shows that they are read back from
    // the file rather than taken from the defaults.
    defaults.FTPTLS = defaults.SMTPTLS = true;
    defaults.SaveToIni();
    TTernManager back;
    back.IniFileName = defaults.IniFileName;
    back.LoadFromIni();
    EXPECT_TRUE(back.FTPTLS);
    EXPECT_TRUE(back.SMTPTLS);
  }
  {
    SCOPED_TRACE("FTP without AUTH TLS");
    TLineTestServer server("220 ready", TLineTestServer::Ftp());
    EXPECT_FALSE(run(ftpAccount(server.port(), true, true), true));
    // TLS is required and the server offers none. The client must stop before PASS and APPE, so
    // neither the password nor the package is sent.
    EXPECT_EQ(server.received().find("PASS"), std::string::npos) << server.received();
    EXPECT_EQ(server.received().find("APPE"), std::string::npos) << server.received();
  }
  {
    SCOPED_TRACE("SMTP without STARTTLS");
    TScriptedSmtpServer server;
    EXPECT_FALSE(run(smtpServer(server.port(), true, true), false));
    // Sending must end before MAIL, and the server must be left holding no message data.
    EXPECT_FALSE(server.received("MAIL"));
    EXPECT_TRUE(server.data().empty());
  }
  {
    SCOPED_TRACE("SMTP with STARTTLS");
    // The key and certificate reach the server through its environment. It can then offer STARTTLS
    // with the certificate the client trusts.
    TStoringSmtpServer server(QStringLiteral(PELL_BASE_TEST_DATA),
                              {{QStringLiteral("PELL_SMTP_CERT"), cert}, {QStringLiteral("PELL_SMTP_KEY"), key}});
    ASSERT_TRUE(server.running());
    EXPECT_TRUE(run(smtpServer(server.port(), true, true), false));
    const QList<QJsonObject> mails = server.messages(1);
    ASSERT_EQ(mails.size(), 1);
    // The stored message records whether it arrived over TLS, and here it must have.
    EXPECT_TRUE(mails[0].value(QStringLiteral("tls")).toBool());
  }
}

// Name is set before LoadFromIni because only the ini is passed to it. IsEqual then compares the
// loaded template with the saved one.
TEST_F(SyncToolClassesTest, TernTemplateSectionRoundTrip) {
  TTernManager manager;
  TTernTemplate t(manager);
  t.Name = QStringLiteral("Praha pro Brno");
  t.Source()->SetProfil(1, QStringLiteral("Praha"), QStringLiteral("DIRECT:///data/PRAHA"));
  t.Source()->Tables = QStringLiteral("FIRM,PERSON");
  t.Source()->FilterTime = tftManual;
  t.Source()->DateFrom = PellDateTime::encodeDate(2026, 3, 1);
  t.Source()->DateTo = PellDateTime::encodeDate(2026, 3, 10);
  t.Source()->SendDataFTP = true;
  t.FTPSubdir = QStringLiteral("do brna");
  t.Dest()->SetProfil(2, QStringLiteral("Brno"), QStringLiteral("DIRECT:///data/BRNO"));
  TIniFile ini(Path(QStringLiteral("t.ini")));
  t.SaveToIni(ini);
  TTernTemplate back(manager);
  back.Name = t.Name;
  back.LoadFromIni(ini);
  EXPECT_TRUE(back.IsEqual(t));
  // The alias comes back as the last part of the DIRECT path given to SetProfil.
  EXPECT_EQ(back.Source()->Alias, QStringLiteral("PRAHA"));
  EXPECT_EQ(back.Dest()->ProfilNum, 2);
  // The suggested template name is the destination's name.
  EXPECT_EQ(back.GetNewTemplateName(), QStringLiteral("Brno"));
  // DaysLog was never set, so 7 is the value the template holds after loading.
  EXPECT_EQ(back.DaysLog, 7);
  // Emptying the table list alone makes the template empty, even though both profiles are still
  // set.
  back.Source()->Tables.clear();
  EXPECT_TRUE(back.IsEmpty());
}

// The data address is the destination site's address when it has one, else the manager's Email,
// else empty.
TEST(TernTemplate, PackageMailGoesToThePartnerSiteElseToTheProgramsAddress) {
  TTernManager manager;
  manager.Email = QStringLiteral("centrala@example.cz");
  TTernTemplate t(manager);
  EXPECT_EQ(t.DefaultDataEmail(), QStringLiteral("centrala@example.cz"));
  t.Dest()->Email = QStringLiteral("brno@example.cz");
  EXPECT_EQ(t.DefaultDataEmail(), QStringLiteral("brno@example.cz"));
  TTernManager bare;  // no program address
  TTernTemplate alone(bare);
  EXPECT_EQ(alone.DefaultDataEmail(), QString());
}

TEST(PloverSwitches, FileSwitchAndImportedNames) {
  // The switch name matches in either case and with = or :. Spaces in the path survive.
  EXPECT_EQ(PloverFileSwitch(QStringLiteral("/FILE=/tmp/a b.xpk")), QStringLiteral("/tmp/a b.xpk"));
  EXPECT_EQ(PloverFileSwitch(QStringLiteral("/file:/tmp/a b.xpk")), QStringLiteral("/tmp/a b.xpk"));
  EXPECT_EQ(PloverFileSwitch(QStringLiteral("/TEMPLATE=x")), QString());
  TPloverManager manager;
  TPloverTemplate t(manager);
  t.ImportProfile()->FileName = QStringLiteral("/in/Od Praha pro Brno.xpk");
  // The imported name keeps the package's base name and turns .xpk into .xpb. With false, an
  // 8-digit and a 6-digit stamp are put before the extension.
  EXPECT_EQ(t.ImportedName(true), QStringLiteral("Od Praha pro Brno.xpb"));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^Od Praha pro Brno_\\d{8}_\\d{6}\\.xpb$")).match(t.ImportedName(false)).hasMatch());
  EXPECT_TRUE(t.IsEmpty());  // no tables, no file
}

}  // namespace
