/*
 * Checks that the shortcut functions write desktop entries into the user's folders, which here are
 * private folders set through HOME and XDG_DATA_HOME on top of TestEnv's base path. The tests also
 * check which kinds get no folder at all and how many entries are created or deleted. Names and
 * Exec arguments must be escaped so that the entry starts exactly this program with these
 * arguments.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "TestEnv.h"
#include "Shortcuts.h"

using namespace PellSysUtils;

namespace {

// Home, data and config folders of a private user.
struct ShortcutEnv : TestEnv {
  // HOME and XDG_DATA_HOME are set before any shortcut call. No Desktop folder is made here, so a
  // test decides whether one exists.
  ShortcutEnv() {
    setenv("HOME", path("user").toLocal8Bit().constData(), 1);
    setenv("XDG_DATA_HOME", path("user/.local/share").toLocal8Bit().constData(), 1);
    QDir().mkpath(path("user"));
  }
  // Returns an empty string for a missing file, so content checks fail rather than crash.
  QString read(const QString& file) const {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
};

}  // namespace

TEST(Shortcuts, DesktopEntriesInTheirFolders) {
  ShortcutEnv env;
  const QString program = env.path("bin/Plover");
  // Desktop: only when the folder exists; quick launch and send-to have none.
  EXPECT_FALSE(CreateShortcut(program, skDesktop, "", "x", ""));
  // The Desktop entry is made only now that its folder exists; quick launch finds none, so 3 of
  // the 4 requested kinds are written.
  QDir().mkpath(env.path("user/Desktop"));
  // Three of the four kinds have a folder.
  EXPECT_EQ(CreateShortcuts(program, ShortcutKindSet(skDesktop) | ShortcutKindSet(skQuickLaunch) |
                                         ShortcutKindSet(skStartMenu) | ShortcutKindSet(skStartUp),
                            "/TEMPLATE=\"Export Brno\" /EXECUTE", "Plover - Export: Brno 1.5", ""),
            3);
  // The colon of "Plover - Export: Brno 1.5" is dropped from the file name, and the same text
  // without it is used as Name=.
  const QString fileName = "Plover - Export Brno 1.5.desktop";
  const QString desktop = env.path("user/Desktop/") + fileName;
  ASSERT_TRUE(QFileInfo::exists(desktop));
  EXPECT_TRUE(QFileInfo::exists(env.path("user/.local/share/applications/") + fileName));
  EXPECT_TRUE(QFileInfo::exists(env.path("config/autostart/") + fileName));
  // The entry is made executable by its owner.
  EXPECT_TRUE(QFileInfo(desktop).permissions() & QFile::ExeOwner);
  const QString entry = env.read(desktop);
  EXPECT_TRUE(entry.startsWith("[Desktop Entry]\nType=Application\n"));
  EXPECT_TRUE(entry.contains("\nName=Plover - Export Brno 1.5\n"));
  // The argument /TEMPLATE="Export Brno" has its inner quotes removed and is quoted as a whole,
  // because it holds a space; /EXECUTE needs no quotes.
  EXPECT_TRUE(entry.contains("\nExec=" + program + " \"/TEMPLATE=Export Brno\" /EXECUTE\n")) << entry.toStdString();
  EXPECT_TRUE(entry.contains("\nPath=" + env.path("bin") + "\n"));
  EXPECT_FALSE(CreateShortcut(program, skQuickLaunch, "", "x", ""));
  EXPECT_FALSE(CreateShortcut(program, skSendTo, "", "x", ""));
}

// A deleted template takes its shortcuts along from every folder; an entry of
// the same name that starts another program stays.
TEST(Shortcuts, DeleteRemovesOnlyThisProgramsEntries) {
  ShortcutEnv env;
  QDir().mkpath(env.path("user/Desktop"));
  const QString program = env.path("bin/Plover");
  EXPECT_EQ(CreateShortcuts(program, ShortcutKindSet(skDesktop) | ShortcutKindSet(skStartMenu) | ShortcutKindSet(skStartUp),
                            "/TEMPLATE=\"Brno\"", "Plover - Brno", ""),
            3);
  // An entry of the same name for another program, PloverX, replaces ours in the start-up folder.
  ASSERT_TRUE(CreateShortcut(env.path("bin/PloverX"), skStartUp, "", "Plover - Brno", ""));  // replaces ours there
  // Only the two entries whose Exec starts this program are removed, so the start-up one stays; a
  // second call finds nothing and returns 0.
  EXPECT_EQ(DeleteShortcuts(program, "Plover - Brno"), 2);
  EXPECT_FALSE(QFileInfo::exists(env.path("user/Desktop/Plover - Brno.desktop")));
  EXPECT_FALSE(QFileInfo::exists(env.path("user/.local/share/applications/Plover - Brno.desktop")));
  EXPECT_TRUE(QFileInfo::exists(env.path("config/autostart/Plover - Brno.desktop")));
  EXPECT_EQ(DeleteShortcuts(program, "Plover - Brno"), 0);
}

TEST(Shortcuts, NamesAndArgumentsAreEscaped) {
  ShortcutEnv env;
  QDir().mkpath(env.path("links"));
  // Every character of "*?|" is removed, so the file falls back to the program's name, Tern.
  ASSERT_TRUE(CreateShortcut(env.path("bin/Tern"), skFolder, "", "*?|", env.path("links")));
  EXPECT_TRUE(QFileInfo::exists(env.path("links/Tern.desktop")));  // nothing left of the name
  // A target folder that does not exist is not created; the call fails.
  EXPECT_FALSE(CreateShortcut(env.path("bin/Tern"), skFolder, "", "x", env.path("missing")));
  // The path holding a space is quoted and % is doubled. $, backslash and quote get a backslash
  // and are quoted, so "a\b" comes out as "a\\b".
  EXPECT_EQ(DesktopExecLine("/opt/a b/Tern", {"50%", "$HOME", "a\\b", "x\"y"}),
            "\"/opt/a b/Tern\" 50%% \"\\$HOME\" \"a\\\\b\" \"x\\\"y\"");
}
