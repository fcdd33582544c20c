// The old-engine stand-in, the old profile path and the old profile list.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "CurlewClasses.h"
#include "FFObject.h"
#include "IniFile.h"
#include "OldProfileFixture.h"
#include "Registry.h"

namespace {

// Each case seeds server and alias with "x", so every check also proves the call overwrites both,
// down to empty for LOCAL and plain folder paths; server and alias come back upper-cased, an alias
// keeps any backslash after the first one, and NETBIOS gives the single-user kind.
TEST(ParseProfilPath, KindsServersAndAliases) {
  const struct {
    const char* path;
    TffProtocolType kind;
    const char *server, *alias;
  } cases[] = {
      {"tcpip://srv1\\Firma", ptTCPIP, "SRV1", "FIRMA"},
      {"IPXSPX://Srv\\a\\b", ptIPXSPX, "SRV", "A\\B"},
      {"NETBIOS://srv\\a", ptSingleUser, "SRV", "A"},
      {"LOCAL://server", ptSingleUser, "", ""},
      {"C:\\Data\\Firma", ptRegistry, "", ""},
  };
  for (const auto& c : cases) {
    QString server = "x", alias = "x";
    EXPECT_EQ(ParseProfilPath(c.path, server, alias), c.kind) << c.path;
    EXPECT_EQ(server, c.server) << c.path;
    EXPECT_EQ(alias, c.alias) << c.path;
  }
}

// Builds the old profile in the temporary folder "firma", plus a catalogue with the local alias
// FIRMA, server Srv1 on TCPIP and IPXSPX with aliases Firma and $System, and Srv2 on IPXSPX alone
// with no aliases.
class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeOldProfile(dir.filePath("firma"));
    WriteOldServers(catalogue(), {"FIRMA=" + dir.filePath("firma")},
                    {{"Srv1", "TCPIP,IPXSPX", {"Firma=" + dir.filePath("firma"), "$System=" + dir.filePath("sys")}},
                     {"Srv2", "IPXSPX", {}}});
  }
  QString catalogue() const { return dir.filePath("OldServers.ini"); }
  QTemporaryDir dir;
};

TEST_F(StandIn, ServersAliasesAndConnections) {
  TFlashFilerObject ff(CreateStandInEngine(catalogue()));
  // ServerNames filters by protocol, so Srv2 is listed only under IPXSPX; OpenProfilPath returns
  // the alias upper-cased, and GetAliasPath finds "Firma" when asked for "FIRMA".
  EXPECT_EQ(ff.Engine().ServerNames(ptTCPIP), QStringList{"Srv1"});
  EXPECT_EQ(ff.Engine().ServerNames(ptIPXSPX), (QStringList{"Srv1", "Srv2"}));
  EXPECT_EQ(ff.OpenProfilPath("tcpip://srv1\\firma"), "FIRMA");
  EXPECT_EQ(ff.Protocol(), ptTCPIP);
  ASSERT_TRUE(ff.Connect());
  EXPECT_TRUE(ff.Connected);
  EXPECT_EQ(ff.Engine().AliasNames(), (QStringList{"Firma", "$System"}));
  EXPECT_EQ(ff.GetAliasPath("FIRMA"), dir.filePath("firma"));
  EXPECT_EQ(ff.GetAliasPath("NIC"), "");
  // A server the protocol does not reach, and one that does not exist.
  ff.OpenProfilPath("TCPIP://SRV2\\X");
  EXPECT_FALSE(ff.Connect());
  EXPECT_FALSE(ff.Connected);
  ff.OpenProfilPath("TCPIP://NONE\\X");
  EXPECT_FALSE(ff.Connect());
  // The single-user engine of this machine.
  ff.OpenProfilPath("LOCAL://cokoli\\firma");
  ASSERT_TRUE(ff.Connect());
  EXPECT_EQ(ff.GetAliasPath("FIRMA"), dir.filePath("firma"));
}

TEST_F(StandIn, TablesRangesFieldsAndValues) {
  // COUNTER is set past 32 bits before the table is opened, so the read below has to return the
  // full 64-bit value.
  ExecOld(dir.filePath("firma"), "FIRM", "UPDATE FIRM SET COUNTER = 3000000000 WHERE CF = 1");
  TFlashFilerObject ff(CreateStandInEngine(catalogue()));
  ff.OpenProfilPath("LOCAL://X\\FIRMA");
  ASSERT_TRUE(ff.Connect());
  TffTable table(&ff);
  table.Bind("ADDSET", ffPrimaryIndex, "FIRMA");
  // The range on the primary index limits the rows to ID 41, the two firm add-sets; field names
  // are looked up without regard to case ("desc").
  table.SetRange(41, 41);
  ASSERT_TRUE(OpenOldTable(table));
  EXPECT_EQ(table.RecordCount(), 2);
  QStringList read;
  for (; !table.Eof(); table.Next()) read << table.FieldByName("desc").toString();
  EXPECT_EQ(read, (QStringList{"IČO firmy", "DIČ firmy"}));

  table.Bind("FIRM", "", "FIRMA");
  ASSERT_TRUE(OpenOldTable(table));
  EXPECT_EQ(table.RecordCount(), 3);
  EXPECT_TRUE(table.HasField("firma"));
  EXPECT_FALSE(table.HasField("NENI"));
  EXPECT_FALSE(table.FieldByName("NENI").isValid());
  EXPECT_EQ(table.FieldByName("COUNTER").toLongLong(), 3000000000LL);  // beyond 32 bits
  // EDDATE comes back as the stored number 45000.5, not as a date value.
  EXPECT_EQ(table.FieldByName("EDDATE").toDouble(), 45000.5);
  EXPECT_EQ(table.FieldByName("POZN").toString(), "řádek 1\nřádek 2");
  EXPECT_FALSE(table.FieldByName("ICO").isValid());  // NULL

  // A missing table, a missing alias and an unknown index fail to open and say why under /DEBUG.
  const struct {
    const char *table, *index, *alias;
  } bad[] = {{"NOTHING", "", "FIRMA"}, {"FIRM", "", "NONE"}, {"FIRM", "iFIRMA", "FIRMA"}, {"../x", "", "FIRMA"}};
  for (const auto& b : bad) {
    table.Bind(b.table, b.index, b.alias);
    QString said;
    // The callback receives the reason for the failure; the test requires that a reason was given
    // and that the table stays inactive.
    EXPECT_FALSE(OpenOldTable(table, [&](const QString& t) { said = t; })) << b.table;
    EXPECT_FALSE(said.isEmpty()) << b.table;
    EXPECT_FALSE(table.Active());
  }
}

// A table file whose pages are damaged (its schema still readable) fails to
// open, and each failed opening lets go of its file and connection.
TEST_F(StandIn, AMalformedTableFileFailsToOpenAndHoldsNothing) {
  const QString file = dir.filePath("firma/FIRM.ffd");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // The first 4096-byte page is left intact and every later page is filled with 0x5A; the size
    // check guarantees that at least one page is damaged.
    const qint64 page = 4096;
    ASSERT_GE(f.size(), 2 * page);
    for (qint64 at = page; at < f.size(); at += page) {
      f.seek(at);
      f.write(QByteArray(int(page), char(0x5A)));
    }
  }
  // Counts this process's open descriptors through /proc/self/fd, which exists only on Linux; the
  // counts before and after ten failed openings must match, so no file is left held.
  auto openFiles = [] { return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(); };
  TFlashFilerObject ff(CreateStandInEngine(catalogue()));
  ff.OpenProfilPath("LOCAL://X\\FIRMA");
  ASSERT_TRUE(ff.Connect());
  TffTable table(&ff);
  // Both reading paths are tried: file order (no index) and the primary index FF$PRIMARY.
  for (const char* index : {"", "FF$PRIMARY"}) {
    table.Bind("FIRM", index, "FIRMA");
    const qsizetype before = openFiles();
    for (int i = 0; i < 10; ++i) {
      QString said;
      EXPECT_FALSE(OpenOldTable(table, [&](const QString& t) { said = t; })) << index;
      EXPECT_FALSE(said.isEmpty()) << index;
    }
    EXPECT_EQ(openFiles(), before) << index;
  }
}

// Three entries are written, but CP 10 is dropped (numbers up to ten are skipped), so two remain;
// Active_n becomes Flag1, and ProfilByPath ignores case.
TEST(UpgradeSourceProfilList, LoadFromIniSkipsNumbersUpToTen) {
  QTemporaryDir dir;
  const QString file = dir.filePath("Tessary4_FF.ini");
  {
    TIniFile ini(file);
    ini.WriteInteger("PROFILES", "Count", 3);
    const struct { int cp; const char *name, *path; bool active; } entries[] = {
        {10, "Deset", "LOCAL://S\\DESET", true}, {11, "Jedenáct", "TCPIP://Srv1\\Firma", true}, {25, "Další", "LOCAL://S\\B", false}};
    for (int i = 0; i < 3; ++i) {
      const QString n = QString::number(i + 1);
      ini.WriteInteger("PROFILES", "CP_" + n, entries[i].cp);
      ini.WriteString("PROFILES", "Name_" + n, entries[i].name);
      ini.WriteString("PROFILES", "Path_" + n, entries[i].path);
      ini.WriteBool("PROFILES", "Active_" + n, entries[i].active);
    }
    ini.WriteInteger("LOCALSET", "LastCP", 10);
  }
  TUpgradeSourceProfilList list;
  list.LoadFromIni(file);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetItem(0)->ProfilNum, 11);
  EXPECT_EQ(list.GetItem(0)->Name, "Jedenáct");
  EXPECT_TRUE(list.GetItem(0)->Flag1);
  EXPECT_FALSE(list.GetItem(1)->Flag1);
  EXPECT_EQ(list.ProfilByPath("tcpip://SRV1\\firma"), list.GetItem(0));
  EXPECT_EQ(list.ProfilByPath("LOCAL://S\\DESET"), nullptr);
  EXPECT_EQ(list.LastCP, 10);
  // LastCP is still read from LOCALSET even though its profile was skipped, so looking it up finds
  // nothing.
  EXPECT_EQ(list.ProfilByProfilNum(list.LastCP), nullptr);  // skipped: nothing preselected

  // A list file that does not exist gives an empty list and LastCP 0, not an error.
  TUpgradeSourceProfilList missing;
  missing.LoadFromIni(dir.filePath("none.ini"));
  EXPECT_EQ(missing.Count(), 0);
  EXPECT_EQ(missing.LastCP, 0);
}

TEST(OldProfileListFile, FoundFromTheProgramPathOfThePreviousVersion) {
  QTemporaryDir dir;
  // Points the configuration home at the temporary folder for this test; it is unset at the end.
  qputenv("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit());
  QDir().mkpath(dir.filePath("t4/bin"));
  EXPECT_EQ(OldProfileListFile(), "");  // no previous installation
  TRegistry reg(TRegRoot::HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\PELLANE\\Tessary\\4.0\\Server", true));
  reg.WriteString("ProgramPath", dir.filePath("t4/bin/Tessary.exe"));
  EXPECT_EQ(OldProfileListFile(), "");  // no list file
  TIniFile(dir.filePath("t4/Tessary4_FF.ini")).WriteInteger("PROFILES", "Count", 0);
  // The list file is expected in the parent of the folder that holds ProgramPath's program:
  // t4/bin/Tessary.exe leads to t4/Tessary4_FF.ini.
  EXPECT_EQ(OldProfileListFile(), dir.filePath("t4/Tessary4_FF.ini"));
  reg.WriteString("ProgramPath", "Tessary.exe");
  EXPECT_EQ(OldProfileListFile(), "");  // no folder in the value
  qunsetenv("XDG_CONFIG_HOME");
}

}  // namespace
