// Settings of the export and import tools: Tern's [MAIN] keys with the scrambled
// FTP password in a file only its owner reads, a template section read back, the
// /FILE switch and the names of an imported package.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QRegularExpression>

#include "IniFile.h"
#include "PellSysUtils.h"
#include "PloverClasses.h"
#include "SyncTestSupport.h"
#include "TernClasses.h"

namespace {

class SyncToolClassesTest : public SyncTestBase {};

TEST_F(SyncToolClassesTest, TernSettingsKeepThePasswordScrambledAndPrivate) {
  const QString file = Path(QStringLiteral("Tern.ini"));
  {
    TTernManager manager;
    manager.IniFileName = file;
    manager.FTPUserName = QStringLiteral("praha");
    manager.FTPLogPass = QStringLiteral("tajné heslo");
    manager.FTPHost = QStringLiteral("ftp.example.cz");
    manager.ExportPath = QString();
    manager.SaveToIni();
  }
  const QByteArray bytes = ReadFile(file);
  EXPECT_FALSE(bytes.contains("tajn"));
  const QString key = PellSysUtils::StringToHexString(QStringLiteral("tajné heslo"),
                                                      PellSysUtils::PasswordKey(PellSysUtils::TPasswordKind::ExportFtp));
  EXPECT_TRUE(bytes.contains("FTPLogPass=" + key.toLatin1()));
  EXPECT_EQ(QFileInfo(file).permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                              QFileDevice::WriteUser),
            QFileDevice::Permissions());
  TTernManager again;
  again.IniFileName = file;
  again.LoadFromIni();
  EXPECT_EQ(again.FTPLogPass, QStringLiteral("tajné heslo"));
  EXPECT_EQ(again.ExportPath, again.DefaultExportPath());  // written empty: the default
  EXPECT_EQ(again.SynEventMaxDay, 180);
  EXPECT_EQ(again.DaysDeleted, 365);
}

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
  EXPECT_EQ(back.Source()->Alias, QStringLiteral("PRAHA"));
  EXPECT_EQ(back.Dest()->ProfilNum, 2);
  EXPECT_EQ(back.GetNewTemplateName(), QStringLiteral("Brno"));
  EXPECT_EQ(back.DaysLog, 7);
  back.Source()->Tables.clear();
  EXPECT_TRUE(back.IsEmpty());
}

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
  EXPECT_EQ(PloverFileSwitch(QStringLiteral("/FILE=/tmp/a b.xpk")), QStringLiteral("/tmp/a b.xpk"));
  EXPECT_EQ(PloverFileSwitch(QStringLiteral("/file:/tmp/a b.xpk")), QStringLiteral("/tmp/a b.xpk"));
  EXPECT_EQ(PloverFileSwitch(QStringLiteral("/TEMPLATE=x")), QString());
  TPloverManager manager;
  TPloverTemplate t(manager);
  t.ImportProfile()->FileName = QStringLiteral("/in/Od Praha pro Brno.xpk");
  EXPECT_EQ(t.ImportedName(true), QStringLiteral("Od Praha pro Brno.xpb"));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^Od Praha pro Brno_\\d{8}_\\d{6}\\.xpb$")).match(t.ImportedName(false)).hasMatch());
  EXPECT_TRUE(t.IsEmpty());  // no tables, no file
}

}  // namespace
