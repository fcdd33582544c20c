/*
 * Tests the server module registry: joining a module's folder and executable name into a path,
 * loading plugin sections from an INI file and saving them back, running library plugins by
 * registered class name, and starting program plugins. Library cases load the test plugin at
 * PELL_TESTPLUGIN. Program cases copy the argument-dumping program into a temporary folder and
 * read the file it writes. Start failures are checked through the error texts that RecordedDialogs
 * collects.
 */
#include "ServerModules.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "IniFile.h"
#include "RecordedDialogs.h"

namespace {

// A failed ASSERT here returns only from this helper, so the calling test goes on with a file that
// was not written.
void writeFile(const QString& name, const QByteArray& text) {
  QFile f(name);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

// The cases show that a trailing slash is not doubled and that an empty folder yields the bare
// name.
TEST(PellBaseModulTest, FileNameJoinsFolderAndName) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {{"/opt/tools", "/opt/tools/Tern"}, {"/opt/tools/", "/opt/tools/Tern"}, {"", "Tern"}};
  for (const auto& c : cases) {
    TPellBaseModul m;
    m.PluginPath = QString::fromUtf8(c.path);
    m.ExeName = QStringLiteral("Tern");
    EXPECT_EQ(m.GetFileName(), QString::fromUtf8(c.expected)) << c.path;
  }
}

TEST(ServerModulListTest, ReadsOnlyPluginSectionsAndWritesThemBack) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("ServPlug.ini"));
  // Only sections with Plugin=1 are loaded: Off has Plugin=0 and NoKey has no Plugin key, so two
  // entries remain. Tern, which has no PluginPath, takes DefaultPluginPath. Lib keeps its own path
  // and Active=0.
  writeFile(file,
            "[Tern]\r\nPlugin=1\r\nCanSchedule=1\r\nTimeOut=90\r\nDescription=Export\r\nExeName=Tern\r\n"
            "ExeParams=/X\r\nMenuName=&Export\r\nShortCut=Ctrl+E\r\nSeparator=1\r\n"
            "[Off]\r\nPlugin=0\r\nExeName=off\r\n"
            "[NoKey]\r\nExeName=nokey\r\nCanSchedule=1\r\n"
            "[Lib]\r\nPlugin=1\r\nActive=0\r\nExeName=libx.so\r\nClassName=TX\r\nPluginPath=/usr/lib/x\r\n");
  TServerModulList list;
  list.DefaultPluginPath = QStringLiteral("/home/pellane");
  list.SetIniFileName(file);
  list.LoadFromIni();
  ASSERT_EQ(list.Count(), 2);
  const TServerModul* tern = list.GetItem(0);
  EXPECT_EQ(tern->Name, QStringLiteral("Tern"));
  EXPECT_TRUE(tern->Active && tern->CanSchedule && tern->Separator);
  EXPECT_EQ(tern->TimeOut, 90);
  EXPECT_EQ(tern->PluginPath, QStringLiteral("/home/pellane"));
  EXPECT_FALSE(tern->IsBpl());
  const TServerModul* lib = list.GetItem(1);
  EXPECT_FALSE(lib->Active);
  EXPECT_TRUE(lib->IsBpl());
  EXPECT_EQ(lib->GetFileName(), QStringLiteral("/usr/lib/x/libx.so"));

  const QString copy = dir.filePath(QStringLiteral("copy.ini"));
  list.SetIniFileName(copy);
  // On save, Tern's inherited default path is not written, Lib's own path and Active=0 are, and
  // Plugin is the first key of a section.
  list.SaveToIni();
  const TIniFile saved(copy);
  EXPECT_FALSE(saved.ValueExists(QStringLiteral("Tern"), QStringLiteral("PluginPath")));
  EXPECT_EQ(saved.ReadString(QStringLiteral("Lib"), QStringLiteral("PluginPath"), QString()), QStringLiteral("/usr/lib/x"));
  EXPECT_EQ(saved.ReadString(QStringLiteral("Lib"), QStringLiteral("Active"), QString()), QStringLiteral("0"));
  EXPECT_EQ(saved.ReadSection(QStringLiteral("Tern")).first(), QStringLiteral("Plugin"));

  // Reloading the saved copy gives the same two entries, which shows ShortCut and ClassName
  // survive the round trip.
  TServerModulList again;
  again.DefaultPluginPath = list.DefaultPluginPath;
  again.SetIniFileName(copy);
  again.LoadFromIni();
  ASSERT_EQ(again.Count(), 2);
  EXPECT_EQ(again.GetItem(0)->PluginPath, QStringLiteral("/home/pellane"));
  EXPECT_EQ(again.GetItem(0)->ShortCut, QStringLiteral("Ctrl+E"));
  EXPECT_EQ(again.GetItem(1)->ClassName, QStringLiteral("TX"));

  // A registry that is gone leaves the list as it was.
  again.SetIniFileName(dir.filePath(QStringLiteral("missing.ini")));
  again.LoadFromIni();
  EXPECT_EQ(again.Count(), 2);
}

void setLibrary(TServerModul& m, const char* className) {
  const QString path = QStringLiteral(PELL_TESTPLUGIN);
  // Splits the built plugin path at its last slash, so "/a/b/lib.so" gives folder "/a/b" and file
  // "lib.so".
  m.PluginPath = path.section(QLatin1Char('/'), 0, -2);
  m.ExeName = path.section(QLatin1Char('/'), -1);
  m.ClassName = QString::fromUtf8(className);
}

TEST(ServerModulTest, LibraryPluginRunsItsRegisteredClass) {
  TServerModul source;
  setLibrary(source, "ttestservermodul");  // classes are found without case
  TServerModul m;
  // m gets source's settings through Assign, then Init loads the library and creates the class
  // registered under that name.
  m.Assign(&source);
  ASSERT_TRUE(m.Init());
  EXPECT_TRUE(m.Loaded());
  // 42 comes from the test plugin's RunAuto; kind 4 yields 0.
  EXPECT_EQ(m.Execute(2), 42);
  EXPECT_EQ(m.Execute(4), 0);
  int data = 5;
  // The plugin's SetResult(data, 7) supplies the returned data pointer and result number.
  const TServerModulRun run = m.ExecuteBpl(2, &data);
  EXPECT_EQ(run.Result, 42);
  EXPECT_EQ(run.ResultData, &data);
  EXPECT_EQ(run.ResultNumber, 7);
  EXPECT_EQ(m.ExternalModul()->Modul(), &m);
}

// Covers a class whose Init refuses, an unregistered class, a missing library file and a module
// with no class name.
TEST(ServerModulTest, LibraryFailuresReturnFalse) {
  TServerModul refusing;
  setLibrary(refusing, "TRefusingServerModul");
  EXPECT_FALSE(refusing.Init());
  EXPECT_TRUE(refusing.Loaded());  // the library stays, its object is gone
  EXPECT_EQ(refusing.ExternalModul(), nullptr);
  // A second Init after a refusal still fails.
  EXPECT_FALSE(refusing.Init());

  TServerModul unknown;
  setLibrary(unknown, "TNoSuchClass");
  EXPECT_FALSE(unknown.Init());
  EXPECT_EQ(unknown.ExecuteBpl(1), 0);

  TServerModul missing;
  setLibrary(missing, "TTestServerModul");
  missing.ExeName = QStringLiteral("nothere.so");
  EXPECT_FALSE(missing.Init());
  EXPECT_FALSE(missing.Loaded());

  TBaseBplModul noClass;
  noClass.ExeName = QStringLiteral("x.so");
  EXPECT_FALSE(noClass.IsValidModul());
  EXPECT_FALSE(noClass.Init());
}

TEST(ServerModulTest, ProgramPluginStartsWithAnArgumentVector) {
  QTemporaryDir dir;
  ASSERT_TRUE(QFile::copy(QStringLiteral(PELL_ARGDUMP), dir.filePath(QStringLiteral("argdump"))));
  QFile::setPermissions(dir.filePath(QStringLiteral("argdump")), QFile::ReadOwner | QFile::ExeOwner);
  TServerModul m;
  m.PluginPath = dir.path();
  m.ExeName = QStringLiteral("argdump");
  m.ServerName = QStringLiteral("srv 1");
  // The expected list shows that quotes group words into one argument and that the shell-like text
  // arrives literally. No shell runs "touch;x", which is checked by x not existing. /PROTOCOL=-1
  // and /SERVERNAME come first.
  m.ExeParams = QStringLiteral("\"/TEMPLATE=Praha pro Brno\" $(touch;x) `y`");
  ASSERT_TRUE(m.ExecuteExe());
  const QString args = dir.filePath(QStringLiteral("args.txt"));
  QDeadlineTimer deadline(60000);
  while (!QFile::exists(args) && !deadline.hasExpired()) QThread::msleep(20);
  QFile f(args);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
            (QStringList{"/PROTOCOL=-1", "/SERVERNAME=srv 1", "/TEMPLATE=Praha pro Brno", "$(touch;x)", "`y`"}));
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("x"))));
}

// A program that cannot start is said, with the program and the reason.
TEST(ServerModulTest, ProgramPluginThatCannotStartIsReported) {
  QTemporaryDir dir;
  RecordedDialogs dialogs;
  const QString notRunnable = dir.filePath(QStringLiteral("tool"));
  writeFile(notRunnable, "plain text\n");
  const struct {
    const char* exeName;
    const char* reason;
  } cases[] = {{"missing", "soubor nebo složka neexistuje"}, {"tool", "přístup odepřen"}};
  for (const auto& c : cases) {
    TServerModul m;
    m.PluginPath = dir.path();
    m.ExeName = QString::fromUtf8(c.exeName);
    EXPECT_FALSE(m.ExecuteExe());
    // Each failed start must add exactly one error, so the list is cleared after each case.
    ASSERT_EQ(dialogs.errors.size(), 1) << c.exeName;
    EXPECT_TRUE(dialogs.errors[0].startsWith(QStringLiteral("Nebylo možné spustit aplikaci: ") + m.GetFileName()))
        << dialogs.errors[0].toStdString();
    EXPECT_TRUE(dialogs.errors[0].contains(QString::fromUtf8(c.reason))) << dialogs.errors[0].toStdString();
    dialogs.errors.clear();
  }
}

}  // namespace
