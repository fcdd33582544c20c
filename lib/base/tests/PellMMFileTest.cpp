// Shared blocks between real processes (forked children), creation races, the
// last-user rule and the failure texts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <QFile>
#include <QScopeGuard>

#include "ForeignShmNames.h"
#include "PellMMFile.h"

namespace {

constexpr quint32 kMagic = 0x504D4D46;

// A block whose creator stamps a magic number and its pid at the start.
class TStampedBlock : public TPellMMFile {
 public:
  explicit TStampedBlock(const QString& name, quint32 size = 4096) {
    SetMappingName(name);
    SetSize(size);
  }
  int createdCount = 0;
  quint32* words() const { return static_cast<quint32*>(Memory()); }

 protected:
  void AfterCreated() override {
    TPellMMFile::AfterCreated();
    ++createdCount;
    words()[0] = kMagic;
    words()[1] = static_cast<quint32>(getpid());
  }
};

class PellMMFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    name_ = QStringLiteral("PELLTEST-MM-%1-%2").arg(getpid()).arg(counter++);
  }
  void TearDown() override { TSharedMemoryBlock::remove(name_); }
  bool objectExists() const {
    struct stat st {};
    return stat(QFile::encodeName(TSharedMemoryBlock::objectName(name_)).constData(), &st) == 0;
  }
  QString name_;
};

// Runs Body in a forked child and returns its exit code.
template <typename F>
pid_t forkChild(F body) {
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 1;
    try {
      code = body();
    } catch (...) {
    }
    _exit(code);
  }
  return pid;
}

int waitExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST_F(PellMMFileTest, OpenIsIdempotentAndCloseOnInactiveDoesNothing) {
  TStampedBlock block(name_);
  EXPECT_FALSE(block.Active());
  EXPECT_EQ(block.Memory(), nullptr);
  EXPECT_EQ(block.Access(), 1);
  block.Close();
  block.Open();
  void* first = block.Memory();
  block.Open();
  EXPECT_TRUE(block.Active());
  EXPECT_EQ(block.Memory(), first);
  EXPECT_EQ(block.createdCount, 1);
  block.Close();
  EXPECT_FALSE(block.Active());
  EXPECT_EQ(block.Memory(), nullptr);
  block.Close();
}

TEST_F(PellMMFileTest, SecondUserSharesTheBlockAndDoesNotInitialise) {
  TStampedBlock a(name_), b(name_);
  a.Open();
  a.words()[10] = 1234;
  b.Open();
  EXPECT_EQ(b.createdCount, 0);
  EXPECT_EQ(b.words()[0], kMagic);
  EXPECT_EQ(b.words()[10], 1234u);
  b.words()[11] = 99;
  EXPECT_EQ(a.words()[11], 99u);
}

// The block lives in the user's own folder: what another user puts in the shared
// places under its names (a folder at the lock's name in /dev/shm, the blocks of 64
// names) blocks nothing, and when he takes it away again this account's users still
// meet in the one block they had.
TEST_F(PellMMFileTest, NamesAnotherUserTakesElsewhereBlockNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as nobody";
  TForeignShmNames squatted(name_);
  ASSERT_TRUE(squatted.Take());
  TStampedBlock a(name_), b(name_);
  a.Open();
  a.words()[10] = 4321;
  squatted.Remove();  // taken away while the first user holds the block
  b.Open();
  EXPECT_EQ(b.createdCount, 0);
  EXPECT_EQ(b.words()[10], 4321u);
  EXPECT_TRUE(objectExists());
}

TEST_F(PellMMFileTest, LastCloseFreesTheBlockAndNextOpenStartsFresh) {
  {
    TStampedBlock a(name_), b(name_);
    a.Open();
    b.Open();
    a.words()[10] = 777;
    a.Close();
    EXPECT_TRUE(objectExists());  // b still uses it
    EXPECT_EQ(b.words()[10], 777u);
  }
  EXPECT_FALSE(objectExists());
  TStampedBlock c(name_);
  c.Open();
  EXPECT_EQ(c.createdCount, 1);
  EXPECT_EQ(c.words()[0], kMagic);
  EXPECT_EQ(c.words()[10], 0u);
}

TEST_F(PellMMFileTest, TwoProcessesSeeEachOthersWrites) {
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  TStampedBlock parent(name_);
  parent.Open();
  const pid_t child = forkChild([&] {
    TStampedBlock block(name_);
    block.Open();
    if (block.createdCount != 0 || block.words()[0] != kMagic) return 2;
    block.words()[20] = 4242;
    char c = 'w';
    if (write(toParent[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1) return 3;
    return block.words()[21] == 5151 ? 0 : 4;
  });
  char c = 0;
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  EXPECT_EQ(parent.words()[20], 4242u);
  parent.words()[21] = 5151;
  ASSERT_EQ(write(toChild[1], &c, 1), 1);
  EXPECT_EQ(waitExit(child), 0);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

// Eight processes released at the same moment: exactly one creates and initialises,
// and every one sees that creator's stamp.
TEST_F(PellMMFileTest, SimultaneousStartsInitialiseOnce) {
  constexpr int kChildren = 8;
  int release[2], report[2], finish[2];
  ASSERT_EQ(pipe(release), 0);
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(finish), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    children.push_back(forkChild([&] {
      close(release[1]);
      close(finish[1]);
      char c;
      if (read(release[0], &c, 1) != 0) return 2;  // blocks until the parent closes its end
      TStampedBlock block(name_);
      block.Open();
      const quint32 line[2] = {static_cast<quint32>(block.createdCount), block.words()[1]};
      if (write(report[1], line, sizeof line) != sizeof line) return 3;
      // Stay a user until everyone has reported, so no one legitimately starts afresh.
      if (read(finish[0], &c, 1) != 0) return 4;
      return 0;
    }));
  }
  close(release[0]);
  close(release[1]);
  close(finish[0]);
  int creators = 0;
  std::vector<quint32> stamps;
  for (int i = 0; i < kChildren; ++i) {
    quint32 line[2];
    ASSERT_EQ(read(report[0], line, sizeof line), static_cast<ssize_t>(sizeof line));
    creators += static_cast<int>(line[0]);
    stamps.push_back(line[1]);
  }
  close(finish[1]);
  for (pid_t p : children) EXPECT_EQ(waitExit(p), 0);
  EXPECT_EQ(creators, 1);
  for (quint32 s : stamps) EXPECT_EQ(s, stamps.front());
  EXPECT_FALSE(objectExists());
  close(report[0]);
  close(report[1]);
}

// A last user that dies without closing leaves the object behind; the next opener
// must still start from a fresh block.
TEST_F(PellMMFileTest, BlockOfACrashedLastUserIsReplaced) {
  const pid_t child = forkChild([&] {
    auto* block = new TStampedBlock(name_);  // never closed
    block->Open();
    block->words()[10] = 31337;
    return 0;
  });
  ASSERT_EQ(waitExit(child), 0);
  EXPECT_TRUE(objectExists());
  TStampedBlock fresh(name_);
  fresh.Open();
  EXPECT_EQ(fresh.createdCount, 1);
  EXPECT_EQ(fresh.words()[10], 0u);
  EXPECT_EQ(fresh.words()[1], static_cast<quint32>(getpid()));
}

TEST_F(PellMMFileTest, AccessKinds) {
  TStampedBlock writer(name_);
  writer.Open();
  writer.words()[10] = 5;

  TStampedBlock reader(name_);
  reader.SetAccess(0);
  reader.Open();
  EXPECT_EQ(reader.words()[10], 5u);

  TStampedBlock copy(name_);
  copy.SetAccess(2);
  copy.Open();
  copy.words()[10] = 6;  // private page
  EXPECT_EQ(copy.words()[10], 6u);
  EXPECT_EQ(writer.words()[10], 5u);
  writer.words()[11] = 8;
  EXPECT_EQ(reader.words()[11], 8u);

  // A read-only creator gets a zero block without writing into it.
  TPellMMFile other;
  other.SetMappingName(name_ + QStringLiteral("-ro"));
  other.SetSize(4096);
  other.SetAccess(0);
  other.Open();
  EXPECT_EQ(static_cast<const char*>(other.Memory())[100], 0);
  other.Close();
  TSharedMemoryBlock::remove(other.MappingName());
}

TEST_F(PellMMFileTest, RefusedBlocksRaiseWithTheStepAndErrorNumber) {
  TStampedBlock owner(name_);
  owner.Open();

  // Larger than the existing block: mapping it would fault past its end.
  TStampedBlock larger(name_, 8192);
  try {
    larger.Open();
    FAIL() << "no exception";
  } catch (const EMemoryMappedFile& e) {
    EXPECT_EQ(e.Message, QStringLiteral("OpenFileMapping failed with Error Code: 22"));
  }
  EXPECT_FALSE(larger.Active());
  EXPECT_EQ(larger.Memory(), nullptr);

  // A block that others could reach is not ours to trust.
  const int fd = ::open(QFile::encodeName(TSharedMemoryBlock::objectName(name_)).constData(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  fchmod(fd, 0666);
  close(fd);
  TStampedBlock exposed(name_);
  try {
    exposed.Open();
    FAIL() << "no exception";
  } catch (const EMemoryMappedFile& e) {
    EXPECT_EQ(e.Message, QStringLiteral("OpenFileMapping failed with Error Code: 13"));
  }
  EXPECT_FALSE(exposed.Active());

  // So is a lock that others could take.
  TStampedBlock lockTest(name_ + QStringLiteral("-lock"));
  const int lockFd = ::open(QFile::encodeName(TSharedMemoryBlock::lockName(lockTest.MappingName())).constData(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(lockFd, 0);
  fchmod(lockFd, 0666);
  close(lockFd);
  EXPECT_THROW(lockTest.Open(), EMemoryMappedFile);
  TSharedMemoryBlock::remove(lockTest.MappingName());

  TStampedBlock empty(name_, 0);
  EXPECT_THROW(empty.Open(), EMemoryMappedFile);
}
