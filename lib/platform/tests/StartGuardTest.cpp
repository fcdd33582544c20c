#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "StartGuard.h"
#include "TestTmpfs.h"
#include "TestFiles.h"

// The guard of a settings file is one lock file whatever name leads to the file; a
// holder names itself (program and process) to the one that is refused.
TEST(StartGuard, OneGuardPerSettingsFileNamesItsHolder) {
  QTemporaryDir dir;
  const QString ini = dir.filePath("Planner.ini");
  ASSERT_TRUE(TestFiles::Write(ini, "[MAIN]\r\n"));
  ASSERT_TRUE(QFile::link(dir.path(), dir.filePath("alias")));
  EXPECT_EQ(TStartGuard::LockFileFor(dir.filePath("alias/Planner.ini")), TStartGuard::LockFileFor(ini));

  TStartGuard first(TStartGuard::LockFileFor(ini));
  ASSERT_EQ(first.TryAcquire(), TStartGuard::TState::Acquired) << first.ErrorText().toStdString();
  EXPECT_EQ(first.TryAcquire(), TStartGuard::TState::Acquired);  // kept
  TStartGuard second(TStartGuard::LockFileFor(dir.filePath("alias/Planner.ini")));
  ASSERT_EQ(second.TryAcquire(), TStartGuard::TState::HeldElsewhere);
  EXPECT_EQ(second.HolderPid(), QCoreApplication::applicationPid()) << second.Holder().toStdString();
  EXPECT_TRUE(second.Holder().contains(QStringLiteral("PID %1").arg(QCoreApplication::applicationPid())));
  EXPECT_TRUE(TStartGuard::IsHeld(first.FileName()));
  first.Release();
  EXPECT_FALSE(TStartGuard::IsHeld(first.FileName()));
  EXPECT_EQ(second.TryAcquire(), TStartGuard::TState::Acquired);
}

// The guard of a settings file is the file's, not its name's: a hard link leads to
// the holder too (named by its process), and a save that renames a new file over
// the settings keeps every start through that name out.
TEST(StartGuard, EveryNameOfASettingsFileLeadsToItsHolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkpath("a") && QDir(dir.path()).mkpath("b"));
  const QString ini = dir.filePath("a/Heron.ini"), linked = dir.filePath("b/Heron.ini");
  ASSERT_TRUE(TestFiles::Write(ini, "[Heron]\r\n"));
  ASSERT_EQ(::link(QFile::encodeName(ini).constData(), QFile::encodeName(linked).constData()), 0);

  TStartGuard first(TStartGuard::TSettingsFile{ini});
  ASSERT_EQ(first.TryAcquire(), TStartGuard::TState::Acquired) << first.ErrorText().toStdString();
  EXPECT_EQ(first.FileName(), TStartGuard::LockFileFor(ini));
  TStartGuard other(TStartGuard::TSettingsFile{linked});
  ASSERT_EQ(other.TryAcquire(), TStartGuard::TState::HeldElsewhere);
  EXPECT_FALSE(other.Held());
  EXPECT_EQ(other.HolderPid(), QCoreApplication::applicationPid()) << other.Holder().toStdString();
  // Refused, it holds nothing: not even its own lock file.
  EXPECT_FALSE(TStartGuard::IsHeld(TStartGuard::LockFileFor(linked)));

  // A save: a new file renamed over the old name.
  ASSERT_TRUE(TestFiles::Write(dir.filePath("a/Heron.ini.new"), "[Heron]\r\nCheckDelay=60\r\n"));
  ASSERT_EQ(::rename(QFile::encodeName(dir.filePath("a/Heron.ini.new")).constData(), QFile::encodeName(ini).constData()),
            0);
  TStartGuard again(TStartGuard::TSettingsFile{ini});
  EXPECT_EQ(again.TryAcquire(), TStartGuard::TState::HeldElsewhere);

  first.Release();
  EXPECT_EQ(other.TryAcquire(), TStartGuard::TState::Acquired) << other.ErrorText().toStdString();
  EXPECT_EQ(again.TryAcquire(), TStartGuard::TState::Acquired) << again.ErrorText().toStdString();
}

// A guard that cannot be taken is a failure that names the lock file, never a
// start without it: a folder that takes no new file, a link in the lock's place.
TEST(StartGuard, AGuardThatCannotBeTakenFailsNamingTheFile) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("home");
  ASSERT_TRUE(QDir().mkpath(folder));
  TTestTmpfs home(folder, "1m");
  if (!home.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  const QString ini = QDir(folder).filePath("Kestrel.ini");
  ASSERT_TRUE(TestFiles::Write(ini, "[MAIN]\r\n"));
  ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), QDir(folder).filePath("Linked.ini.lock")));
  ASSERT_TRUE(home.SetReadOnly(true));
  struct TCase {
    const char* settings;
    const char* cause;  // what the text says of the reason
  };
  for (const TCase& c : {TCase{"Kestrel.ini", "nelze vytvořit: do složky %1 nelze zapsat nový soubor (systém souborů "
                                             "je jen pro čtení)."},
                         TCase{"Linked.ini", "nelze použít"}}) {
    SCOPED_TRACE(c.settings);
    TStartGuard guard(TStartGuard::TSettingsFile{QDir(folder).filePath(c.settings)});
    EXPECT_EQ(guard.TryAcquire(), TStartGuard::TState::Failed);
    EXPECT_FALSE(guard.Held());
    EXPECT_TRUE(guard.ErrorText().contains(guard.FileName())) << guard.ErrorText().toStdString();
    EXPECT_TRUE(guard.ErrorText().contains(QString::fromUtf8(c.cause).replace("%1", folder)))
        << guard.ErrorText().toStdString();
    EXPECT_FALSE(guard.ErrorText().contains("No such file")) << guard.ErrorText().toStdString();
  }
  // An existing lock file of a read-only folder still locks (read-only).
  ASSERT_TRUE(home.SetReadOnly(false));
  ASSERT_TRUE(TestFiles::Write(TStartGuard::LockFileFor(ini), ""));
  ASSERT_TRUE(home.SetReadOnly(true));
  TStartGuard guard(TStartGuard::LockFileFor(ini));
  EXPECT_EQ(guard.TryAcquire(), TStartGuard::TState::Acquired) << guard.ErrorText().toStdString();
}

// A lock file made by another account, which this one may only read, still
// excludes: a holder under one account refuses a start under another account of the
// file's group. The file is no other account's to read, whatever the umask.
TEST(StartGuard, AccountsShareTheGuardOfOneFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as nobody";
  QTemporaryDir dir;
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  const QString ini = dir.filePath("Heron.ini");
  ASSERT_TRUE(TestFiles::Write(ini, "[Heron]\r\n"));
  TStartGuard mine(TStartGuard::LockFileFor(ini));
  const mode_t umaskBefore = ::umask(022);
  ASSERT_EQ(mine.TryAcquire(), TStartGuard::TState::Acquired);
  ::umask(umaskBefore);
  // flock(1) as nobody in the file's group on the same file: refused while this
  // process holds it.
  const QString lock = mine.FileName();
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(lock).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  const auto nobodyTries = [&] {
    QProcess p;
    p.start("setpriv", {"--reuid=65534", "--regid=65534", QStringLiteral("--groups=%1").arg(st.st_gid), "flock", "-n",
                        lock, "true"});
    return p.waitForFinished(60000) ? p.exitCode() : -1;
  };
  EXPECT_EQ(nobodyTries(), 1);
  mine.Release();
  EXPECT_EQ(nobodyTries(), 0);
}
