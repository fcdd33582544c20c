#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "../../base/tests/TestEnv.h"
#include "CommandLine.h"
#include "Registry.h"
#include "SpecialFolders.h"
#include "VersionResource.h"

TEST(CommandLine, SplitsTheWindowsWay) {
  struct Case {
    const char* line;
    QStringList args;
  } cases[] = {
      {"/TEMPLATE=\"Export Brno\" /EXECUTE /TASKNUM=3", {"/TEMPLATE=Export Brno", "/EXECUTE", "/TASKNUM=3"}},
      {"  a   b  ", {"a", "b"}},
      {"\"\"", {""}},
      {"C:\\Program Files\\x.exe \"C:\\a b\\\"", {"C:\\Program", "Files\\x.exe", "C:\\a b\\"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"unterminated arg", {"unterminated arg"}},
      {"x;rm -rf /", {"x;rm", "-rf", "/"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(CommandLine::split(c.line), c.args) << c.line;
  const QStringList args{"/PLAN", "a b", "", "c"};
  EXPECT_EQ(CommandLine::split(CommandLine::join(args)), args);
}

TEST(SpecialFolders, EnvironmentDecides) {
  TestEnv env;
  EXPECT_EQ(SpecialFolders::programHome(), env.path("home"));
  EXPECT_EQ(SpecialFolders::etcDir(), env.path("etc"));
  EXPECT_EQ(SpecialFolders::userConfigDir(), env.path("config") + "/pellane");
  EXPECT_TRUE(QFileInfo(SpecialFolders::tempRoot()).isDir());
  qunsetenv("PELLANE_HOME");
  EXPECT_EQ(SpecialFolders::programHome(), QFileInfo(SpecialFolders::programPath()).absolutePath());
  EXPECT_EQ(SpecialFolders::programName(), "pellplatform_tests");
}

TEST(Registry, KeysAndTypedValues) {
  TestEnv env;
  QDir().mkpath(env.path("etc"));
  {
    TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(reg.OpenKeyReadOnly("\\SOFTWARE\\PELLANE\\Server\\"));
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\PELLANE\\Server\\", true));
    reg.WriteString("ServerIdent", "  NexusDB  ");
    reg.WriteInteger("Port", 16000);
    reg.WriteBool("Protocol_Direct", true);
    reg.WriteBinary("Blob", QByteArray("\x00\x01\xFF", 3));
    ASSERT_TRUE(reg.OpenKey("Aliases", true));  // relative to the open key
    reg.WriteString("PRAHA", "/srv/praha");
  }
  EXPECT_TRUE(QFileInfo::exists(env.path("etc/registry.ini")));
  TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKeyReadOnly("software\\pellane\\server"));
  EXPECT_EQ(reg.ReadString("serverident"), "  NexusDB  ");
  EXPECT_EQ(reg.ReadInteger("Port"), 16000);
  EXPECT_TRUE(reg.ReadBool("Protocol_Direct"));
  EXPECT_EQ(reg.ReadBinary("Blob"), QByteArray("\x00\x01\xFF", 3));
  EXPECT_EQ(reg.ReadInteger("Missing", -7), -7);
  EXPECT_EQ(reg.ReadString("Missing"), "");
  EXPECT_EQ(reg.GetKeyNames(), QStringList{"Aliases"});
  EXPECT_EQ(reg.GetValueNames(), (QStringList{"ServerIdent", "Port", "Protocol_Direct", "Blob"}));
  reg.WriteString("ServerIdent", "changed");  // read-only: ignored
  EXPECT_EQ(reg.ReadString("ServerIdent"), "  NexusDB  ");
  EXPECT_TRUE(reg.KeyExists("\\SOFTWARE\\PELLANE"));
  EXPECT_FALSE(reg.KeyExists("\\SOFTWARE\\Other"));

  TRegistry user;  // HKEY_CURRENT_USER lives elsewhere
  EXPECT_FALSE(user.OpenKeyReadOnly("\\SOFTWARE\\PELLANE\\Server"));
  ASSERT_TRUE(user.OpenKey("\\SOFTWARE\\PELLANE\\Server", true));
  EXPECT_TRUE(QFileInfo::exists(env.path("config/pellane/registry.ini")));

  TRegistry del(TRegRoot::HKEY_LOCAL_MACHINE);
  EXPECT_TRUE(del.DeleteKey("\\SOFTWARE\\PELLANE\\Server"));
  EXPECT_FALSE(del.KeyExists("\\SOFTWARE\\PELLANE\\Server\\Aliases"));
}

TEST(VersionResource, ValuesOfABlock) {
  const QByteArray block = "CompanyName=PELLANE\nFileVersion=5.0.0.0\nComments=\nNote=a=b\nX=1\n";
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {{"FileVersion", "5.0.0.0"}, {"companyname", "PELLANE"}, {"Comments", ""},
               {"Note", "a=b"},           {"X", "1"},                  {"Missing", ""}};
  for (const Case& c : cases) EXPECT_EQ(VersionResource::value(block, c.key), c.value) << c.key;
  EXPECT_EQ(VersionResource::value("", "X"), "");
}
