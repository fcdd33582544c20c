#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <sys/stat.h>
#include <functional>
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

// The state folder (locks, their sockets, the task table) holds names that other
// programs of the user trust: it is used only when every level from the home down is
// a real folder of the user that no one else may write, and the levels it makes are
// private whatever the umask.
TEST(SpecialFolders, StateFolderOnlyWhereEveryLevelIsTheUsers) {
  TestEnv env;
  const QString home = env.path("userhome");
  const mode_t old = umask(0);
  const QString made = SpecialFolders::lockDir();
  umask(old);
  ASSERT_EQ(made, home + "/.local/state/pellane");
  for (const QString& level : {home, home + "/.local", home + "/.local/state", made}) {
    struct stat st {};
    ASSERT_EQ(lstat(QFile::encodeName(level).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << level.toStdString();
  }
  if (geteuid() != 0) GTEST_SKIP() << "the refusals need a second account (root chowns to nobody)";
  const auto nobodys = [](const QString& path) { return chown(QFile::encodeName(path).constData(), 65534, 65534) == 0; };
  const struct {
    const char* what;
    std::function<bool()> spoil;
    QString level;  // the level named in the refusal
  } cases[] = {
      {"a home the group may write", [&] { return chmod(QFile::encodeName(home).constData(), 0770) == 0; }, home},
      {"a level of another account", [&] { return nobodys(home + "/.local"); }, home + "/.local"},
      // The other account's folder put at the name: the table would be made there.
      {"a link on the way", [&] {
         QDir().mkpath(env.path("other"));
         return nobodys(env.path("other")) && QDir(home + "/.local/state").removeRecursively() &&
                QFile::link(env.path("other"), home + "/.local/state");
       }, home + "/.local/state"},
      {"a state folder others may write", [&] { return chmod(QFile::encodeName(made).constData(), 0733) == 0; }, made},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(QDir(home).removeRecursively());
    ASSERT_EQ(SpecialFolders::lockDir(), made);
    ASSERT_TRUE(c.spoil());
    QString why;
    EXPECT_EQ(SpecialFolders::lockDir(&why), QString());
    EXPECT_TRUE(why.contains(c.level + " není složka účtu root")) << why.toStdString();
    EXPECT_FALSE(QFileInfo::exists(env.path("other") + "/pellane"));
  }
}

// Root writes nothing in a data home that another account owns or that lies in its
// tree: the account decides what each name there is. It is told the account to run as.
TEST(SpecialFolders, RootRefusesAnotherAccountsDataHome) {
  if (geteuid() != 0) GTEST_SKIP() << "root's rule";
  TestEnv env;
  const QString accounts = env.path("accounts");
  ASSERT_TRUE(QDir().mkpath(accounts + "/roots"));
  ASSERT_EQ(chown(QFile::encodeName(accounts).constData(), 65534, 65534), 0);
  ASSERT_TRUE(QDir().mkpath(env.path("root/data")));
  const struct {
    QString home;
    QString said;  // empty: root may write there
  } cases[] = {
      {accounts, "Datová složka " + accounts + " patří účtu nobody"},
      {accounts + "/roots", "leží ve složce " + accounts + ", která patří účtu nobody"},
      {accounts + "/new", "leží ve složce " + accounts},
      {env.path("root/data"), ""},
      {env.path("root/data/new"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home.toStdString());
    qputenv("PELLANE_HOME", QFile::encodeName(c.home));
    const QString problem = SpecialFolders::programHomeProblem();
    EXPECT_EQ(SpecialFolders::foreignHomeProblem(), problem);
    if (c.said.isEmpty()) {
      EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    } else {
      EXPECT_TRUE(problem.contains(c.said)) << problem.toStdString();
      EXPECT_TRUE(problem.contains("sudo -u nobody env PELLANE_HOME=" + c.home)) << problem.toStdString();
    }
  }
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
