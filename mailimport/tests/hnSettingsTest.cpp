/*
 * Tests with GoogleTest how the mail-import settings are read from and written to a CP1250-encoded
 * Heron.ini in a per-test temporary folder, and how IMAP account records are built, parsed and
 * checked. The HeronIniTest fixture writes raw INI text. Each test then opens a TPlStorageIni on
 * that file and passes it to ThnSettings or ThnSettingsCluster through SetStorage before it reads
 * any field. All accounts travel as one string of records joined by CRLF, and each record is a
 * PellCotx key/value list. The HeronCommon tests call the hnCommon helpers directly, without a
 * file.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <tuple>

#include "Cp1250.h"
#include "IniFile.h"
#include "PellCotx.h"
#include "PellSettings.h"
#include "hnCommon.h"
#include "hnService.h"

namespace {

// GoogleTest makes a new fixture for each test, so every test gets its own empty folder and no
// Heron.ini until write is called.
class HeronIniTest : public ::testing::Test {
 protected:
  QString file() const { return dir.filePath("Heron.ini"); }
  // Replaces the whole file. A failed ASSERT_TRUE here returns only from this helper, so the
  // calling test records the failure but keeps running.
  void write(const QString& text) {
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Cp1250::encode(text));
  }
  // Returns an empty string when the file cannot be opened, so content checks fail instead of
  // reading nothing silently.
  QString read() const {
    QFile f(file());
    return f.open(QIODevice::ReadOnly) ? Cp1250::decode(f.readAll()) : QString();
  }
  // Splitting an empty QString would give one empty element, so the empty case is handled apart to
  // give a list of size 0.
  QStringList accounts(ThnSettings& s) const {
    return s.GetImapAccounts().isEmpty() ? QStringList() : s.GetImapAccounts().split("\r\n");
  }
  // Removed with its contents when the fixture is destroyed after the test.
  QTemporaryDir dir;
};

// SetStorage succeeds on a file that does not exist, and every field keeps its default; without a
// cluster section the service name has no node suffix.
TEST_F(HeronIniTest, MissingFileGivesDefaultsAndNoAccounts) {
  TPlStorageIni storage(file(), true);
  ThnSettings s;
  ASSERT_TRUE(s.SetStorage(&storage, false, true));
  EXPECT_EQ(s.ConnectionString, "");
  EXPECT_EQ(s.StartupDelay, 15);
  EXPECT_EQ(s.CheckDelay, 300);
  EXPECT_EQ(s.RetryDelay, 900);
  EXPECT_EQ(s.MailFilter, 14);
  EXPECT_FALSE(s.SaveAttachment);
  EXPECT_EQ(s.AttachmentPath, "");
  EXPECT_EQ(s.AttachmentCategory, "Příloha");
  EXPECT_EQ(s.AttachmentExt, "doc,docx,xls,xlsx");
  EXPECT_EQ(s.GetImapAccounts(), "");
  ThnSettingsCluster cluster;
  ASSERT_TRUE(cluster.SetStorage(&storage, false, true));
  EXPECT_EQ(cluster.GetServiceName(), "NorvantaHeron");
  EXPECT_EQ(cluster.GetDisplayName(), "NORVANTA Heron");
}

TEST_F(HeronIniTest, AccountListEndsAtTheFirstMissingOrEmptySection) {
  // Each case pairs the INI text with the expected record count. Case one: sections 0 and 1 load,
  // 2 is absent, so 3 is never reached, giving 2. Case two: section 0 has no keys, so loading
  // stops at once, giving 0. Case three: there is no section 0, giving 0.
  struct Case {
    const char* sections;
    int loaded;
  } cases[] = {
      {"[Heron.IMAP_0]\r\nTargetHost=a\r\n[Heron.IMAP_1]\r\nTargetHost=b\r\n[Heron.IMAP_3]\r\nTargetHost=d\r\n", 2},
      {"[Heron.IMAP_0]\r\n[Heron.IMAP_1]\r\nTargetHost=b\r\n", 0},
      {"[Heron.IMAP_1]\r\nTargetHost=b\r\n", 0},
  };
  // Each case rewrites the same file and opens a fresh storage and settings object, so nothing
  // carries over between cases.
  for (const Case& c : cases) {
    write(QString::fromUtf8(c.sections));
    TPlStorageIni storage(file(), true);
    ThnSettings s;
    ASSERT_TRUE(s.SetStorage(&storage, false, true));
    EXPECT_EQ(accounts(s).size(), c.loaded) << c.sections;
  }
}

TEST_F(HeronIniTest, AtMostAThousandAccountsAreLoaded) {
  QString text;
  // Writes sections 0 through 1000, which is 1001 in all, so the cap is hit before the data runs
  // out.
  for (int n = 0; n <= 1000; ++n) text += QString("[Heron.IMAP_%1]\r\nTargetHost=h%1\r\n").arg(n);
  write(text);
  TPlStorageIni storage(file(), true);
  ThnSettings s;
  ASSERT_TRUE(s.SetStorage(&storage, false, true));
  const QStringList list = accounts(s);
  ASSERT_EQ(list.size(), 1000);
  // The last record kept is index 999, which shows that the cap drops the highest index, 1000.
  EXPECT_EQ(PellCotx::CotxReadString("TargetHost", list.last(), ""), "h999");
}

TEST_F(HeronIniTest, SaveRewritesTheFileKeepsTheClusterAndIsPrivate) {
  // The file starts with a cluster section, an unrelated section and an account at index 5, to see
  // which of them survive a save.
  write("[Cluster]\r\nNodeID=1\r\nNodeCount=2\r\n[Stale]\r\nX=1\r\n[Heron.IMAP_5]\r\nTargetHost=old\r\n");
  TPlStorageIni storage(file(), true);
  ThnSettings s;
  ASSERT_TRUE(s.SetStorage(&storage, false, true));
  s.ConnectionString = "DIRECT:///data/FIRMA";
  s.MailFilter = 3;
  s.SaveAttachment = true;
  s.AttachmentPath = "/srv/přílohy";
  s.AttachmentExt = "pdf";
  s.MaxMessageSize = 1000;
  // Values with the record's special characters, a blank line between accounts.
  QString first, second;
  PellCotx::CotxAddString("TargetHost", "imap.example.cz", first, false);
  PellCotx::CotxAddString("Folders", "INBOX,\"Přijaté zprávy\"", first, false);
  PellCotx::CotxAddString("Password", "0A1B", first, false);
  PellCotx::CotxAddString("TargetHost", "second", second, false);
  PellCotx::CotxAddString("FullSSL", "0", second, false);
  // The line of spaces between the two records is expected to disappear, so after reloading the
  // records are joined by one CRLF.
  s.SetImapAccounts(first + "\r\n  \r\n" + second);
  ASSERT_TRUE(s.Save());

  const QString text = read();
  // Save rewrites the file from the settings instead of editing it in place, so the foreign
  // section and the old index 5 vanish, and the accounts are renumbered from 0, which puts the
  // second at IMAP_1.
  EXPECT_FALSE(text.contains("[Stale]"));
  EXPECT_FALSE(text.contains("Heron.IMAP_5"));
  EXPECT_TRUE(text.contains("[Heron.IMAP_1]"));
  EXPECT_TRUE(text.contains("Folders=INBOX,\"Přijaté zprávy\"")) << text.toStdString();
  EXPECT_TRUE(text.contains("SaveAttachment=1"));
  // No read or write bit for group or others may be set on the saved file, which holds account
  // passwords.
  EXPECT_EQ(QFile(file()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
            QFile::Permissions());

  TPlStorageIni again(file(), true);
  ThnSettings loaded;
  ASSERT_TRUE(loaded.SetStorage(&again, false, true));
  EXPECT_EQ(loaded.ConnectionString, "DIRECT:///data/FIRMA");
  EXPECT_EQ(loaded.MailFilter, 3);
  EXPECT_TRUE(loaded.SaveAttachment);
  EXPECT_EQ(loaded.AttachmentPath, "/srv/přílohy");
  EXPECT_EQ(loaded.AttachmentExt, "pdf");
  EXPECT_EQ(loaded.MaxMessageSize, 1000);
  // MaxHeaderSize was never assigned, so it must reload as the class constant.
  EXPECT_EQ(loaded.MaxHeaderSize, ThnSettings::kMaxHeaderSize);
  EXPECT_EQ(loaded.GetImapAccounts(), first + "\r\n" + second);
  ThnSettingsCluster cluster;
  ASSERT_TRUE(cluster.SetStorage(&again, false, true));
  // NodeID=1 from the kept cluster section adds a suffix to both names.
  EXPECT_EQ(cluster.GetServiceName(), "NorvantaHeron_1");
  EXPECT_EQ(cluster.GetDisplayName(), "NORVANTA Heron ClusterNode 1");
}

// The settings' own faults, the first one named: no profile, then attachments to be
// saved where no folder is.
TEST_F(HeronIniTest, FaultNamesAMissingProfileOrAttachmentFolder) {
  // Each case holds a profile, whether attachments are saved, a folder, and the expected fault; an
  // empty fault means the settings pass. A blank profile is reported before a bad folder. Spaces
  // around an existing folder are tolerated. A missing folder matters only while saving is on.
  const struct {
    QString profile;
    bool save;
    QString folder, fault;
  } cases[] = {
      {"DIRECT:///data/FIRMA", false, "", ""},
      {"DIRECT:///data/FIRMA", true, dir.path(), ""},
      {"DIRECT:///data/FIRMA", true, " " + dir.path() + " ", ""},
      {"  ", true, "/neexistuje", "Chybný profil."},
      {"DIRECT:///data/FIRMA", true, "", "Chybný adresář příloh."},
      {"DIRECT:///data/FIRMA", true, dir.filePath("neni"), "Chybný adresář příloh."},
      {"DIRECT:///data/FIRMA", false, "/neexistuje", ""},
  };
  for (const auto& c : cases) {
    ThnSettings s;
    s.ConnectionString = c.profile;
    s.SaveAttachment = c.save;
    s.AttachmentPath = c.folder;
    EXPECT_EQ(s.Fault(), c.fault) << c.profile.toStdString() << " " << c.folder.toStdString();
  }
}

// Every account's creator must be one the profile's user list knows; the first
// unknown one fails the settings, an account without a creator too. The list ends
// at its first empty record.
TEST(HeronCommon, CreatorFaultNamesAnAccountWhoseCreatorIsNoUser) {
  // Builds one record with a fixed host and the given creator through TAccount::Record.
  const auto account = [](const QString& creator) {
    hnCommon::TAccount a;
    a.TargetHost = "imap.firma.cz";
    a.Creator = creator;
    return a.Record();
  };
  const QString fault = "V nastaveni IMAP serveru se nepodařilo ověřit uživatele";
  const struct {
    QStringList records;
    QString fault;
  } cases[] = {
      {{}, ""},
      {{account("NOVAK"), account("DVORAK")}, ""},
      {{account("NOVAK"), account("CERNY")}, fault},
      {{account("")}, fault},
      {{account("NOVAK"), "", account("CERNY")}, ""},
  };
  for (const auto& c : cases) {
    // The predicate accepts only NOVAK and DVORAK. The last case passes because the empty record
    // ends the list before CERNY is checked.
    const QString got =
        hnCommon::CreatorFault(c.records, [](const QString& creator) { return creator == "NOVAK" || creator == "DVORAK"; });
    EXPECT_EQ(got, c.fault) << c.records.join(" | ").toStdString();
  }
}

// The records the panel lists and the service walks: blank lines are no accounts.
TEST_F(HeronIniTest, AccountRecordsSkipBlankLines) {
  ThnSettings s;
  // The empty line and the line of two spaces both give no record, and the trailing CRLF adds none
  // either.
  s.SetImapAccounts("TargetHost=a\r\n\r\n  \r\nTargetHost=b\r\n");
  EXPECT_EQ(s.ImapAccountList(), QStringList({"TargetHost=a", "TargetHost=b"}));
  // The list is joined with CRLF, with no trailing separator.
  s.SetImapAccountList({"TargetHost=c", "TargetHost=d"});
  EXPECT_EQ(s.GetImapAccounts(), "TargetHost=c\r\nTargetHost=d");
  s.SetImapAccountList({});
  EXPECT_EQ(s.ImapAccountList(), QStringList());
}

// The account record the panel writes and the service reads: keys it lacks take the
// service's defaults, every value comes back as written.
TEST(HeronCommon, AccountRecordKeepsEveryValueAndDefaultsMissingKeys) {
  // Parsing an empty record shows the defaults the reader applies to each absent key.
  const hnCommon::TAccount empty = hnCommon::TAccount::FromRecord(QString());
  EXPECT_TRUE(empty.FullSSL);
  EXPECT_FALSE(empty.AutoTLS || empty.MarkUnimported);
  EXPECT_TRUE(empty.TargetHost.isEmpty() && empty.Creator.isEmpty() && empty.Folders.isEmpty());

  hnCommon::TAccount a;
  a.TargetHost = "imap.firma.cz";
  a.TargetPort = "993";
  // The user name and folders contain commas and quotes, which the record format has to escape, so
  // the round trip is tested on them.
  a.UserName = "jan,\"novák\"";
  a.Password = "0A1B";
  a.AutoTLS = true;
  a.FullSSL = false;
  a.Folders = "INBOX,\"Přijaté, staré\"";
  a.Creator = "NOVAK";
  a.MarkUnimported = true;
  const QString record = a.Record();
  const hnCommon::TAccount b = hnCommon::TAccount::FromRecord(record);
  // std::tie compares all six text fields in one assertion.
  EXPECT_EQ(std::tie(b.TargetHost, b.TargetPort, b.UserName, b.Password, b.Folders, b.Creator),
            std::tie(a.TargetHost, a.TargetPort, a.UserName, a.Password, a.Folders, a.Creator));
  EXPECT_TRUE(b.AutoTLS && !b.FullSSL && b.MarkUnimported);
  // The keys in the order the panel has always written them, flags as 1 and 0.
  QStringList names;
  // CotxNextPair takes pairs off the front of rest and returns false when none remain, so names
  // collects the keys in the order they were written.
  for (QString rest = record, name, value; PellCotx::CotxNextPair(rest, name, value);) names << name;
  EXPECT_EQ(names, QStringList({"TargetHost", "TargetPort", "UserName", "Password", "AutoTLS", "FullSSL", "Folders",
                                "Creator", "MarkUnimported"}));
  // The two flags joined give "10" only if AutoTLS is written as 1 and FullSSL as 0.
  EXPECT_EQ(PellCotx::CotxReadString("AutoTLS", record, {}) + PellCotx::CotxReadString("FullSSL", record, {}), "10");
}

// A further account on the same server starts from the server keys of the selected
// one: no user, password, folders or creator come along.
TEST(HeronCommon, AccountServerKeepsOnlyTheServerKeys) {
  QString full, partial;
  // The keys are given in mixed order, so the result does not depend on the position of any key.
  for (const auto& [key, value] : {std::pair<const char*, const char*>{"UserName", "jan"}, {"TargetHost", "imap.firma.cz"},
                                   {"Password", "0A1B"}, {"TargetPort", "993"}, {"Folders", "INBOX"},
                                   {"AutoTLS", "0"}, {"FullSSL", "1"}, {"Creator", "NOVAK"}})
    PellCotx::CotxAddString(key, value, full, false);
  PellCotx::CotxAddString("Creator", "NOVAK", partial, false);
  // A host containing a comma, an equals sign and quotes shows that escaped values are copied
  // intact.
  PellCotx::CotxAddString("TargetHost", "a,b=\"c\"", partial, false);
  const QString server = hnCommon::AccountServer(full);
  for (const char* key : {"UserName", "Password", "Folders", "Creator"}) EXPECT_FALSE(server.contains(key)) << key;
  EXPECT_EQ(PellCotx::CotxReadString("TargetHost", server, ""), "imap.firma.cz");
  EXPECT_EQ(PellCotx::CotxReadString("TargetPort", server, ""), "993");
  EXPECT_EQ(PellCotx::CotxReadString("AutoTLS", server, "?"), "0");
  EXPECT_EQ(PellCotx::CotxReadString("FullSSL", server, "?"), "1");
  // Keys the record lacks stay out, so that the dialog shows their defaults.
  const QString some = hnCommon::AccountServer(partial);
  EXPECT_EQ(PellCotx::CotxReadString("TargetHost", some, ""), "a,b=\"c\"");
  EXPECT_FALSE(some.contains("Creator") || some.contains("TargetPort") || some.contains("FullSSL"));
  // An empty record gives an empty server string.
  EXPECT_EQ(hnCommon::AccountServer(QString()), QString());
}

}  // namespace
