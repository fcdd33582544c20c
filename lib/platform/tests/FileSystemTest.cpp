/*
 * Tests the platform file layer: TFileLock's per-path hold between threads and processes, its
 * refusals, its notes and its check that a held file still carries its name, and FileSystem's
 * all-or-nothing WriteNew, its MoveNoReplace, and small calls that return errno values.
 * TFaultyFileSystem, while in scope, fails a chosen write or lock so that failure paths can be
 * reached. The others() helper checks after each replace that no temporary file is left beside the
 * target. Tests that need root skip, or return early, when run as another account.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <future>
#include <thread>

#include "FaultyFileSystem.h"
#include "FileSystem.h"
#include "TestFiles.h"

namespace {

// What a folder holds besides the names given (left-over temporary files).
QStringList others(const QString& folder, const QStringList& expected) {
  // Hidden and system entries are listed too, so a dot-named temporary left by a failed write
  // still shows; removeAll drops every copy of an expected name.
  QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& e : expected) names.removeAll(e);
  return names;
}

}  // namespace

TEST(FileLock, OneHolderPerPathWithinTheProcessToo) {
  QTemporaryDir dir;
  const QString path = dir.filePath("a.lock");
  TFileLock first(path, TFileLock::TMode::Try);
  ASSERT_TRUE(first.Held()) << first.ErrorText().toStdString();
  // A second try of this process fails as another process's would.
  TFileLock second(path, TFileLock::TMode::Try);
  EXPECT_FALSE(second.Held());
  EXPECT_TRUE(second.HeldElsewhere());
  // The holder thread may wait for it again (nested writes), and the hold lasts
  // until the outer one ends.
  {
    TFileLock nested(path, TFileLock::TMode::Wait);
    EXPECT_TRUE(nested.Held());
  }
  // After the nested lock has ended, a fresh Try still finds the path held elsewhere, so ending
  // the inner hold did not drop the outer one.
  EXPECT_TRUE(TFileLock(path, TFileLock::TMode::Try).HeldElsewhere());

  // Another thread waits until the holder lets go.
  std::promise<void> started;
  auto other = std::async(std::launch::async, [&] {
    started.set_value();
    TFileLock lock(path, TFileLock::TMode::Wait);
    return lock.Held();
  });
  // The promise only shows that the thread has started. The 50 ms check passes whether it is
  // blocked in the lock or has not reached it yet, and fails only if it got the lock while first
  // still held it.
  started.get_future().wait();
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  first.Release();
  // The one-minute bound stops a release that never wakes the waiter from hanging the whole suite.
  ASSERT_EQ(other.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  EXPECT_TRUE(other.get());
  // The other thread's lock ended with its lambda, so the path is free once more.
  EXPECT_TRUE(TFileLock(path, TFileLock::TMode::Try).Held());
}

TEST(FileLock, RefusesWhatItMustNotLock) {
  QTemporaryDir dir;
  // A missing folder of a shared file is not made: the lock is simply not held.
  TFileLock missing(TFileLock::TSharedFile{dir.filePath("none/Kestrel.ini")});
  EXPECT_FALSE(missing.Held());
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("none")));
  TFileLock folder(TFileLock::TSharedFile{dir.filePath("Kestrel.ini")});
  EXPECT_TRUE(folder.Held());

  // The link is dangling. With RegularOnly the lock is refused outright, neither held nor held
  // elsewhere, with an error text, and nothing is created at the link's target.
  ASSERT_TRUE(QFile::link(dir.filePath("target"), dir.filePath("link.lock")));
  TFileLock::TOptions regular;
  regular.RegularOnly = true;
  TFileLock link(dir.filePath("link.lock"), TFileLock::TMode::Try, regular);
  EXPECT_FALSE(link.Held());
  EXPECT_FALSE(link.HeldElsewhere());
  EXPECT_FALSE(link.ErrorText().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("target")));  // never made through the link

  // A ReadOnly lock on a missing path fails instead of creating the file.
  TFileLock::TOptions probe;
  probe.ReadOnly = true;
  EXPECT_FALSE(TFileLock(dir.filePath("absent"), TFileLock::TMode::Try, probe).Held());
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("absent")));
}

TEST(FileLock, NoteAndName) {
  QTemporaryDir dir;
  const QString path = dir.filePath("pkg.xpk");
  ASSERT_TRUE(TestFiles::Write(path, "data"));
  TFileLock::TOptions options;
  options.ReadOnly = true;
  TFileLock claim(path, TFileLock::TMode::Try, options);
  ASSERT_TRUE(claim.Held());
  EXPECT_TRUE(claim.StillNamed());
  // After the rename the path no longer names the held file, so StillNamed turns false while the
  // hold itself goes on.
  ASSERT_TRUE(QFile::rename(path, dir.filePath("done.xpk")));
  EXPECT_FALSE(claim.StillNamed());

  TFileLock holder(dir.filePath("Planner.ini.lock"), TFileLock::TMode::Try);
  ASSERT_TRUE(holder.WriteNote("Planner, proces 1"));
  ASSERT_TRUE(holder.WriteNote("Lapwing"));  // replaces, never appends
  EXPECT_EQ(TFileLock::ReadNote(dir.filePath("Planner.ini.lock")), "Lapwing");
}

TEST(FileSystem, WriteNewIsAllOrNothing) {
  QTemporaryDir dir;
  const QString path = dir.filePath("Planner.ini");
  ASSERT_TRUE(TestFiles::Write(path, "old"));
  // Mode 0640 is set here so the later check can show that the replacement took over the old
  // file's mode.
  ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));

  TFaultyFileSystem faults;
  // The first write fails, and WriteNew must then leave "old" in place, name the path in its
  // reason, and leave no temporary behind.
  faults.FailWrite(1);
  const FileSystem::TFileResult failed = FileSystem::WriteNew(path, "new");
  EXPECT_FALSE(failed);
  EXPECT_TRUE(failed.Reason().contains(path)) << failed.Reason().toStdString();
  EXPECT_EQ(TestFiles::ReadAll(path), "old");
  EXPECT_EQ(others(dir.path(), {"Planner.ini"}), QStringList());

  // This call succeeds with the fault object still in scope, so only the first write was failed.
  EXPECT_TRUE(FileSystem::WriteNew(path, "new").Ok());
  EXPECT_EQ(TestFiles::ReadAll(path), "new");
  EXPECT_EQ(FileSystem::Status(path).Mode, 0640u);  // the replaced file's mode
  EXPECT_TRUE(FileSystem::WriteNew(path, "secret", {.Mode = 0600}).Ok());
  EXPECT_EQ(FileSystem::Status(path).Mode, 0600u);
  EXPECT_EQ(FileSystem::WriteNew(dir.filePath("none/x.ini"), "x").Error(), ENOENT);
}

// Root rewriting a file that it shares with the accounts of a group: without the
// option the new file is root's alone, with it the group keeps reading it.
TEST(FileSystem, WriteNewKeepsOwnerAndGroupWhenAsked) {
  unsigned user = 0, group = 0;
  if (FileSystem::CurrentUser() != 0 || !FileSystem::UserIds("nobody", &user, &group)) GTEST_SKIP() << "needs root";
  QTemporaryDir dir;
  const QString path = dir.filePath("registry.ini");
  ASSERT_TRUE(TestFiles::Write(path, "old"));
  // The file is root's, with nobody's group standing in for a group that shares it.
  ASSERT_TRUE(FileSystem::SetOwner(path, 0, group).Ok());
  ASSERT_TRUE(FileSystem::SetMode(path, 0640).Ok());

  ASSERT_TRUE(FileSystem::WriteNew(path, "new", {.KeepOwner = true}).Ok());
  QFileInfo info(path);
  EXPECT_EQ(info.ownerId(), 0u);
  EXPECT_EQ(info.groupId(), group);
  EXPECT_EQ(FileSystem::Status(path).Mode, 0640u);
  // Once the file belongs to nobody, KeepOwner carries that owner over to the new file as well.
  ASSERT_TRUE(FileSystem::SetOwner(path, user, group).Ok());
  ASSERT_TRUE(FileSystem::WriteNew(path, "newer", {.KeepOwner = true}).Ok());
  info.refresh();
  EXPECT_EQ(info.ownerId(), user);
  EXPECT_EQ(info.groupId(), group);
  EXPECT_EQ(TestFiles::ReadAll(path), "newer");

  // With empty options the new file is owned by its writer, here root.
  ASSERT_TRUE(FileSystem::WriteNew(path, "root's", {}).Ok());
  info.refresh();
  EXPECT_EQ(info.ownerId(), 0u);
  EXPECT_EQ(others(dir.path(), {"registry.ini"}), QStringList());
}

TEST(FileSystem, MoveNeverReplaces) {
  QTemporaryDir dir;
  const QString a = dir.filePath("a.xpk"), b = dir.filePath("b.xpk");
  ASSERT_TRUE(TestFiles::Write(a, "A"));
  ASSERT_TRUE(TestFiles::Write(b, "B"));
  const FileSystem::TFileResult refused = FileSystem::MoveNoReplace(a, b);
  EXPECT_EQ(refused.Error(), EEXIST);
  EXPECT_FALSE(refused.Reason().isEmpty());
  EXPECT_EQ(TestFiles::ReadAll(a), "A");
  EXPECT_EQ(TestFiles::ReadAll(b), "B");
  ASSERT_TRUE(QFile::link(a, dir.filePath("l.xpk")));
  // A link as the source is refused with ELOOP instead of being moved.
  EXPECT_EQ(FileSystem::MoveNoReplace(dir.filePath("l.xpk"), dir.filePath("c.xpk")).Error(), ELOOP);
  EXPECT_TRUE(FileSystem::MoveNoReplace(a, dir.filePath("c.xpk")).Ok());
  EXPECT_EQ(TestFiles::ReadAll(dir.filePath("c.xpk")), "A");
  EXPECT_FALSE(FileSystem::Exists(a));
}

TEST(FileSystem, FaultyLockFailsTheNthOnly) {
  QTemporaryDir dir;
  TFaultyFileSystem faults;
  // Each temporary lock ends with its statement, so the second attempt is not blocked by the
  // first. It fails with ENOLCK and is neither held nor held elsewhere, the third succeeds, and
  // Locks() counts all three attempts.
  faults.FailLock(2);
  EXPECT_TRUE(TFileLock(dir.filePath("x.lock"), TFileLock::TMode::Wait).Held());
  TFileLock failed(dir.filePath("x.lock"), TFileLock::TMode::Wait);
  EXPECT_FALSE(failed.Held());
  EXPECT_FALSE(failed.HeldElsewhere());
  EXPECT_EQ(failed.Error(), ENOLCK);
  EXPECT_TRUE(TFileLock(dir.filePath("x.lock"), TFileLock::TMode::Wait).Held());
  EXPECT_EQ(faults.Locks(), 3);
}

// The small calls: a new file is made only where nothing is (a link counts, and is
// never followed), and each failure comes back as its errno value.
TEST(FileSystem, SmallCallsMakeOnlyWhatIsAskedAndTellWhy) {
  QTemporaryDir dir;
  const QString file = dir.filePath("profile.db");
  EXPECT_TRUE(FileSystem::MakeFile(file, 0600).Ok());
  // The 0777 mask drops the file-type bits from the mode.
  EXPECT_EQ(FileSystem::Status(file).Mode & 0777, 0600u);
  ASSERT_TRUE(TestFiles::Write(file, "data"));
  EXPECT_EQ(FileSystem::MakeFile(file, 0600).Error(), EEXIST);
  EXPECT_EQ(TestFiles::ReadAll(file), "data");
  const QString link = dir.filePath("link.db");
  ASSERT_TRUE(QFile::link(dir.filePath("target.db"), link));
  // A dangling link counts as something already there: EEXIST, and its target is never created.
  EXPECT_EQ(FileSystem::MakeFile(link, 0600).Error(), EEXIST);
  EXPECT_FALSE(FileSystem::Exists(dir.filePath("target.db")));
  EXPECT_EQ(FileSystem::MakeFile(dir.filePath("none/x.db"), 0600).Error(), ENOENT);

  EXPECT_TRUE(FileSystem::Writable(file).Ok());
  EXPECT_EQ(FileSystem::Writable(dir.filePath("none")).Error(), ENOENT);
  EXPECT_EQ(FileSystem::Remove(dir.filePath("none")).Error(), ENOENT);

  // Both start at 1, so reading 0 afterwards proves UserIds wrote each of them.
  unsigned user = 1, group = 1;
  ASSERT_TRUE(FileSystem::UserIds("root", &user, &group));
  EXPECT_EQ(user, 0u);
  EXPECT_EQ(group, 0u);
  EXPECT_FALSE(FileSystem::UserIds("no-such-user-here", &user, &group));
  EXPECT_EQ(FileSystem::SetOwner(dir.filePath("none"), 0, 0).Error(), ENOENT);
  // The ownership checks below need root and the nobody account. The test returns early, so the
  // results above still count.
  if (FileSystem::CurrentUser() != 0 || !FileSystem::UserIds("nobody", &user, &group)) return;
  // The link itself changes hands, never what it names.
  ASSERT_TRUE(QFile::link(file, link + "2"));
  EXPECT_TRUE(FileSystem::SetOwner(link + "2", user, group).Ok());
  // Status with false reports on the link itself, and its owner changes while the file it names
  // stays root's.
  EXPECT_EQ(FileSystem::Status(link + "2", false).Owner, user);
  EXPECT_EQ(FileSystem::Status(file).Owner, 0u);
  EXPECT_TRUE(FileSystem::SetOwner(file, user, group).Ok());
  EXPECT_EQ(FileSystem::Status(file).Owner, user);
}
