// A log line appended in place: at the end, in one write, under the log's lock,
// never glued to a torn line, never through a link or into something else.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>
#include <vector>

#include "FileSystem.h"
#include "LogFile.h"
#include "TestTmpfs.h"
#include "TestFiles.h"

namespace {

quint64 inode(const QString& path) { return FileSystem::Status(path, false).Inode; }

}  // namespace

TEST(AppendLine, WritesAtTheEndInPlace) {
  struct TCase {
    const char* name;
    std::optional<QByteArray> before;  // nullopt: no file yet
    QByteArray after;
  };
  const std::vector<TCase> cases = {
      {"new file gets the head", std::nullopt, "\"h\"\r\n\"r\"\r\n"},
      {"empty file gets the head", QByteArray(), "\"h\"\r\n\"r\"\r\n"},
      {"whole lines stay, no second head", "\"h\"\r\n\"a\"\r\n", "\"h\"\r\n\"a\"\r\n\"r\"\r\n"},
      {"a torn last line is ended first", "\"h\"\r\n\"a\"\r\n\"tor", "\"h\"\r\n\"a\"\r\n\"tor\r\n\"r\"\r\n"},
      {"a line ended by LF alone is whole", "x\n", "x\n\"r\"\r\n"},
  };
  QTemporaryDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString log = dir.filePath(QString::fromUtf8(c.name) + ".csv");
    quint64 before = 0;
    if (c.before) {
      ASSERT_TRUE(TestFiles::Write(log, *c.before));
      ASSERT_TRUE(QFile::setPermissions(log, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
      before = inode(log);
    }
    const FileSystem::TFileResult appended = LogFile::AppendLine(log, "\"r\"\r\n", "\"h\"\r\n");
    ASSERT_TRUE(appended.Ok()) << appended.Reason().toStdString();
    EXPECT_EQ(TestFiles::ReadAll(log), c.after);
    if (c.before) {
      EXPECT_EQ(inode(log), before);                     // the same file, not a copy renamed over it
      EXPECT_EQ(FileSystem::Status(log).Mode, 0640u);    // its mode kept
    } else {
      EXPECT_EQ(FileSystem::Status(log).Mode, 0600u);    // a new log is its writer's alone
    }
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), int(cases.size()));  // no copies left
}

TEST(AppendLine, RefusesLinksOtherKindsAndMissingFolders) {
  QTemporaryDir dir;
  const QString target = dir.filePath("target.log"), link = dir.filePath("link.log"), fifo = dir.filePath("fifo.log");
  ASSERT_TRUE(TestFiles::Write(target, "keep\r\n"));
  ASSERT_TRUE(QFile::link(target, link));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  FileSystem::TFileResult appended = LogFile::AppendLine(link, "x\r\n");
  EXPECT_EQ(appended.Error(), ELOOP);
  EXPECT_TRUE(appended.Reason().contains(link)) << appended.Reason().toStdString();
  EXPECT_EQ(TestFiles::ReadAll(target), "keep\r\n");
  // A pipe in the log's place is refused at once, not waited on for a reader.
  appended = LogFile::AppendLine(fifo, "x\r\n");
  EXPECT_EQ(appended.Error(), EINVAL);
  EXPECT_TRUE(appended.Reason().contains(QStringLiteral("není to obyčejný soubor"))) << appended.Reason().toStdString();
  appended = LogFile::AppendLine(dir.filePath("none/x.log"), "x\r\n");
  EXPECT_EQ(appended.Error(), ENOENT);
  EXPECT_TRUE(appended.Reason().contains(dir.filePath("none/x.log"))) << appended.Reason().toStdString();
}

// Two real processes, many lines each, lines of many lengths: every line is in the
// file, whole, and each writer's lines in its own order.
TEST(AppendLine, TwoProcessesLoseNoLineAndTearNone) {
  QTemporaryDir dir;
  const QString log = dir.filePath("Planner.csv");
  constexpr int kLines = 1500;
  std::vector<pid_t> children;
  for (int writer = 0; writer < 2; ++writer) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kLines; ++i) {
        const QByteArray line = "w" + QByteArray::number(writer) + " " + QByteArray::number(i) + " " +
                                QByteArray(i % 700, char('a' + writer)) + " end\r\n";
        failures += !LogFile::AppendLine(log, line, "head\r\n").Ok();
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const QList<QByteArray> lines = TestFiles::ReadAll(log).split('\n');
  ASSERT_EQ(lines.size(), 2 * kLines + 2);  // the head, the lines, and nothing after the last line end
  EXPECT_EQ(lines.first(), "head\r");
  EXPECT_TRUE(lines.last().isEmpty());
  int next[2] = {0, 0};
  for (int n = 1; n <= 2 * kLines; ++n) {
    const QList<QByteArray> parts = lines[n].split(' ');
    ASSERT_EQ(parts.size(), 4) << lines[n].constData();
    const int writer = parts[0] == "w0" ? 0 : 1;
    const int i = parts[1].toInt();
    EXPECT_EQ(i, next[writer]++);
    EXPECT_EQ(parts[2], QByteArray(i % 700, char('a' + writer)));
    EXPECT_EQ(parts[3], "end\r");
  }
  EXPECT_EQ(next[0], kLines);
  EXPECT_EQ(next[1], kLines);
}

// A writer killed by SIGKILL in the middle of its line (here one that writes its line
// in two writes): the next writer's line starts on a line of its own.
TEST(AppendLine, LineTornByAKilledWriterIsNotGluedToTheNext) {
  QTemporaryDir dir;
  const QString log = dir.filePath("Lapwing.log");
  ASSERT_TRUE(TestFiles::Write(log, "17.12.2026 01:00:00  Service start\r\n"));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int fd = ::open(QFile::encodeName(log).constData(), O_WRONLY | O_APPEND);
    const bool half = fd >= 0 && ::write(fd, "17.12.2026 01:00:01  Service st", 31) == 31;
    (void)::write(ready[1], half ? "1" : "0", 1);
    for (;;) ::pause();  // killed here, before the rest of its line
  }
  ::close(ready[1]);
  char half = 0;
  ASSERT_EQ(::read(ready[0], &half, 1), 1);
  ::close(ready[0]);
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_EQ(half, '1');
  ASSERT_TRUE(LogFile::AppendLine(log, "17.12.2026 01:00:02  Service start\r\n").Ok());
  EXPECT_EQ(TestFiles::ReadAll(log),
            "17.12.2026 01:00:00  Service start\r\n17.12.2026 01:00:01  Service st\r\n17.12.2026 01:00:02  Service start\r\n");
}

// A disk that fills in the middle of a line: the line is not left half written, the
// log ends with the last whole line, and the reason is given.
TEST(AppendLine, FullDiskLeavesNoHalfLine) {
  QTemporaryDir dir;
  TTestTmpfs disk(dir.path(), "64k");
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  const QString log = dir.filePath("Kestrel.csv");
  const QByteArray line = QByteArray(2999, 'x') + "\n";  // never a whole number of pages
  FileSystem::TFileResult appended;
  int written = 0;
  while ((appended = LogFile::AppendLine(log, line)).Ok()) ++written;
  EXPECT_EQ(appended.Error(), ENOSPC);
  EXPECT_TRUE(appended.Reason().contains(QStringLiteral("na disku není volné místo"))) << appended.Reason().toStdString();
  ASSERT_GT(written, 0);
  EXPECT_EQ(TestFiles::ReadAll(log), line.repeated(written));
}
