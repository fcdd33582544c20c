#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

#include "TestEnv.h"
#include "CommandLine.h"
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

// A name in the shared temporary folder that another user took first (a folder of
// his) is not walked around to names he could take too: the tools get the user's own
// private folder, and keep it when he takes his folder away again.
TEST(SpecialFolders, TempRootOfASquattedNameIsTheUsersOwnFolder) {
  TestEnv env;
  const QString squatted = env.path("tmp") + "/PELLANE-" + QString::number(geteuid());
  QDir().mkpath(env.path("tmp"));
  ASSERT_TRUE(QDir().mkdir(squatted));
  ASSERT_EQ(chmod(QFile::encodeName(squatted).constData(), 0777), 0);
  ASSERT_EQ(chown(QFile::encodeName(squatted).constData(), 65534, 65534), 0);  // nobody's
  for (int i = 1; i <= 64; ++i) ASSERT_TRUE(QFile::link(env.path("elsewhere"), squatted + "~" + QString::number(i)));
  const QString root = SpecialFolders::tempRoot();
  ASSERT_FALSE(root.isEmpty());
  EXPECT_EQ(root, SpecialFolders::lockDir() + "/tmp");
  ASSERT_TRUE(QDir(squatted).removeRecursively());
  EXPECT_EQ(SpecialFolders::tempRoot(), root);
  struct stat st {};
  ASSERT_EQ(lstat(QFile::encodeName(root).constData(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(SpecialFolders::tempRoot(), root);
  EXPECT_FALSE(QFileInfo::exists(env.path("elsewhere")));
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
