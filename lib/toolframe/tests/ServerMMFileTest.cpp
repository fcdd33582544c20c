// The task table's layout, its lookups and the refresh rules, driven by a clock and a
// process list of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>

#include "RecordedDialogs.h"
#include "ServerMMFile.h"
#include "SharedMemory.h"

namespace {

// Times are days as a double, so 0.5 is noon and kSecond is one second.
constexpr TDateTime kNoon = 45000.5;
constexpr double kSecond = 1.0 / 86400.0;

// Replaces the system calls the table makes. It answers the time and whether a process lives or
// can be opened, and it records posted closes and terminations. onProcessCheck runs inside each
// liveness check, so a test can change a record in the middle of a refresh.
class TFakeSystem : public TTaskTableSystem {
 public:
  TDateTime now = kNoon;
  std::set<std::uint32_t> alive;
  bool openable = true;
  std::function<void()> onProcessCheck;
  std::vector<std::uint32_t> closed, terminated;

  TDateTime Now() override { return now; }
  bool ProcessExists(std::uint32_t pid, const QString&) override {
    if (onProcessCheck) onProcessCheck();
    return alive.count(pid) != 0;
  }
  // Opening needs both openable and a live process.
  bool OpenProcess(std::uint32_t pid, const QString& name) override { return openable && ProcessExists(pid, name); }
  void PostClose(std::uint32_t window) override { closed.push_back(window); }
  // A terminated pid leaves alive, so a later check finds it gone.
  void Terminate(std::uint32_t pid) override {
    terminated.push_back(pid);
    alive.erase(pid);
  }
};

class ServerMMFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and an atomic counter give every test its own block name.
    static std::atomic<int> counter{0};
    name_ = QStringLiteral("PELLTEST-TASKS-%1-%2").arg(getpid()).arg(counter++);
    table_.SetMappingName(name_);
    ASSERT_TRUE(table_.Initialize());
  }
  void TearDown() override {
    table_.Finalize();
    // A table left holding a run outlives its users.
    TSharedMemoryBlock::remove(name_);
  }
  // Opens the backing object read-only to learn whether the block still exists, without mapping
  // it.
  bool objectExists() const {
    const int fd = ::open(QFile::encodeName(TSharedMemoryBlock::objectName(name_)).constData(), O_RDONLY, 0);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  }

  QByteArray bytes(const void* at, int size) const { return QByteArray(static_cast<const char*>(at), size); }

  QString name_;
  TFakeSystem system_;
  RecordedDialogs dialogs_;
  // Declared after system_, so the fake exists before the table is built and is destroyed after
  // it.
  TServerMMFile table_{&system_};
};

// Zero bytes with the given hex runs placed at their offsets.
QByteArray layout(int size, std::initializer_list<std::pair<int, const char*>> runs) {
  QByteArray out(size, '\0');
  for (const auto& [offset, hex] : runs) {
    const QByteArray b = QByteArray::fromHex(hex);
    // Replacing a run of equal length overwrites it in place, so the size stays fixed.
    out.replace(offset, b.size(), b);
  }
  return out;
}

}  // namespace

TEST_F(ServerMMFileTest, NewBlockHasTheHeaderAndClearedRecords) {
  EXPECT_EQ(table_.MappingName(), name_);
  // The block is 65536 bytes: a 264-byte header, then 114 records of 568 bytes each, ending at 264
  // + 114 × 568 = 65016.
  EXPECT_EQ(table_.Size(), 65536u);
  EXPECT_EQ(TServerMMFile().MappingName(), QStringLiteral("PELLANE-TESSARY-5-SERVER"));
  EXPECT_EQ(table_.GetTaskCount(), 114);
  EXPECT_EQ(bytes(table_.Memory(), 264), layout(264, {{0, "0801000001000000"}}));
  // A cleared record is zero except at offset 272.
  const QByteArray cleared = layout(568, {{272, "ffffffff"}});
  for (int slot = 1; slot <= 114; ++slot) ASSERT_EQ(bytes(table_.GetTask(slot), 568), cleared) << slot;
  EXPECT_EQ(reinterpret_cast<char*>(table_.GetTask(1)) - static_cast<char*>(table_.Memory()), 264);
  EXPECT_EQ(reinterpret_cast<char*>(table_.GetTask(114)) - static_cast<char*>(table_.Memory()), 264 + 113 * 568);
  // A fresh table raises no error dialog.
  EXPECT_TRUE(dialogs_.errors.isEmpty());
}

// Fixes the record's bytes field by field, so the struct's layout matches what the other processes
// sharing the block read.
TEST_F(ServerMMFileTest, RecordGoldenBytes) {
  TServerMemoryTask* t = table_.GetTask(1);
  t->Used = 255;
  t->TaskNum = 0x0102;
  t->ProcessId = 0x0A0B0C0D;
  WriteShortString(t->ProcessName, QStringLiteral("Tern"));
  t->Handle = 0x11223344;
  t->Status = tsRunning;
  t->Result = trError;
  t->StartTime = 45000.5;
  t->EndTime = 0.25;
  t->TimeOut = 1.0;
  t->Progress_Max = 100;
  t->Progress_Pos = -2;
  WriteShortString(t->Progress_Description, QStringLiteral("Zpráva č. 1"));
  EXPECT_EQ(bytes(t, 568), layout(568, {{0, "ff0002010d0c0b0a"},
                                        {8, "045465726e"},
                                        {264, "4433221102000000"},
                                        {272, "09000000"},
                                        {280, "0000000010f9e540"},
                                        {288, "000000000000d03f"},
                                        {296, "000000000000f03f"},
                                        {304, "64000000feffffff"},
                                        {312, "0b5a7072e1766120e82e2031"}}));
  // The header's plan parameters use the same short-string format as the record's strings.
  WriteShortString(table_.GetHeader()->PlanParameters, QStringLiteral("/TEMPLATE=\"Týden\""));
  EXPECT_EQ(bytes(table_.GetHeader(), 28), layout(28, {{0, "0801000001000000"}, {8, "112f54454d504c4154453d2254fd64656e22"}}));
}

// A second object maps the same block and finds the record written through table_. The version
// mismatch is reported in a dialog, but Initialize still succeeds and the table stays usable.
TEST_F(ServerMMFileTest, SecondOpenerSharesTheTableAndChecksTheVersion) {
  table_.GetTask(3)->TaskNum = 42;
  table_.GetHeader()->TableVersion = 2;
  TServerMMFile other;
  other.SetMappingName(name_);
  ASSERT_TRUE(other.Initialize());
  EXPECT_EQ(other.TaskIndexOf(42), 3);
  ASSERT_EQ(dialogs_.errors.size(), 1);
  EXPECT_EQ(dialogs_.errors[0], QStringLiteral("Nesouhlasí verze paměťového souboru (2), požadováno 1"));
  other.FinishTask(3, trSuccess);  // still used
  EXPECT_EQ(table_.GetTask(3)->Status, tsFinished);
}

// A run a planner entered is kept for the next planner when every program left the
// table, also one that ended without leaving; a table without one goes with its
// last user.
TEST_F(ServerMMFileTest, ATableHoldingAPlannersRunOutlivesItsUsers) {
  const int slot = table_.NewTask(4321, QStringLiteral("Tern"), 7, 0);
  ASSERT_GT(slot, 0);
  table_.FinishTask(slot, trSuccess);
  // The block outlives its only user, because a finished run with a task number is still in it.
  table_.Finalize();
  EXPECT_TRUE(objectExists());

  // The child maps the table, looks up task 7 and exits without Finalize, as a crashed tool would.
  // Its exit code reports whether the run was found.
  const pid_t child = fork();
  if (child == 0) {
    auto* crashed = new TServerMMFile;  // never left
    crashed->SetMappingName(name_);
    _exit(crashed->Initialize() && crashed->FindTask(7) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  ASSERT_TRUE(table_.Initialize());
  TServerMemoryTask* task = table_.GetTask(slot);
  EXPECT_EQ(task->TaskNum, 7);
  EXPECT_EQ(task->Status, tsFinished);
  EXPECT_EQ(task->Result, trSuccess);
  // Clearing the last run and leaving removes the block; reopening then creates a fresh one
  // without task 7.
  table_.ClearTask(task);
  table_.Finalize();
  EXPECT_FALSE(objectExists());
  ASSERT_TRUE(table_.Initialize());
  EXPECT_LT(table_.TaskIndexOf(7), 0);
}

// FirstTaskOffset lives in shared memory, so every lookup checks it before use. 264 gives all 114
// records, and 65536 - 568 leaves room for one. Offsets inside the header, 268, negative ones,
// ones at or past the end, and 65536 - 560 all give zero records.
TEST_F(ServerMMFileTest, RecordOffsetIsValidatedBeforeUse) {
  struct Case {
    std::int32_t offset;
    int count;
  } cases[] = {{264, 114}, {0, 0}, {256, 0}, {268, 0}, {-264, 0}, {65536, 0}, {65536 - 568, 1}, {65536 - 560, 0}, {1 << 30, 0}};
  for (const Case& c : cases) {
    table_.GetHeader()->FirstTaskOffset = c.offset;
    EXPECT_EQ(table_.GetTaskCount(), c.count) << c.offset;
    // With zero records every lookup and writer returns its empty answer, and RefreshTasks must
    // simply return.
    if (c.count == 0) {
      EXPECT_EQ(table_.GetTask(1), nullptr);
      EXPECT_EQ(table_.GetFirstTask(), nullptr);
      EXPECT_EQ(table_.FindFreeTask(), -1);
      EXPECT_EQ(table_.TaskIndexOf(0), -1);
      EXPECT_EQ(table_.NewTask(100, QStringLiteral("Tern"), 1, 0), -1);
      table_.RefreshTasks();
    }
  }
}

TEST_F(ServerMMFileTest, LookupsAndNavigation) {
  // Slots count from 1 to 114, so 0 and 115 are null.
  EXPECT_EQ(table_.GetTask(0), nullptr);
  EXPECT_EQ(table_.GetTask(115), nullptr);
  EXPECT_EQ(table_.GetFirstTask(), table_.GetTask(1));
  EXPECT_EQ(table_.GetNextTask(table_.GetTask(1)), table_.GetTask(2));
  // GetNextTask steps by its count, giving null past the last record or for a null record.
  EXPECT_EQ(table_.GetNextTask(table_.GetTask(10), 5), table_.GetTask(15));
  EXPECT_EQ(table_.GetNextTask(table_.GetTask(114)), nullptr);
  EXPECT_EQ(table_.GetNextTask(nullptr), nullptr);
  table_.GetTask(7)->TaskNum = 9;  // unused records are searched too
  EXPECT_EQ(table_.FindTask(9), table_.GetTask(7));
  EXPECT_EQ(table_.TaskIndexOf(9), 7);
  EXPECT_EQ(table_.FindTask(10), nullptr);
  EXPECT_EQ(table_.TaskIndexOf(10), -1);
  table_.GetTask(1)->Used = 255;
  // FindFreeTask returns the first slot whose Used is zero; slot 1 is taken here.
  EXPECT_EQ(table_.FindFreeTask(), 2);
}

TEST_F(ServerMMFileTest, InactiveTableDoesNothing) {
  // Before Initialize there is no memory: lookups give null or -1, and the writers must simply
  // return.
  TServerMMFile idle(&system_);
  EXPECT_EQ(idle.GetHeader(), nullptr);
  EXPECT_EQ(idle.GetTaskCount(), 0);
  EXPECT_EQ(idle.GetTask(1), nullptr);
  EXPECT_EQ(idle.FindFreeTask(), -1);
  EXPECT_EQ(idle.FindTask(1), nullptr);
  EXPECT_EQ(idle.NewTask(100, QStringLiteral("Tern"), 1, 0), -1);
  idle.StartTask(1);
  idle.FinishTask(1, 0);
  idle.AbortTask(1, 1);
  idle.RefreshTasks();
}

TEST_F(ServerMMFileTest, NewTaskEntersTheRunWithItsDeadline) {
  system_.alive = {100, 101};
  // The run takes the first free record: Used 255, task number, pid and name, new status, result
  // -1, no window and a start time of now. The deadline is the start plus the given minutes, so 90
  // minutes is 1.5/24 of a day.
  const int slot = table_.NewTask(100, QStringLiteral("Tern"), 7, 90);
  ASSERT_EQ(slot, 1);
  const TServerMemoryTask* t = table_.GetTask(slot);
  EXPECT_EQ(t->Used, 255);
  EXPECT_EQ(t->TaskNum, 7);
  EXPECT_EQ(t->ProcessId, 100u);
  EXPECT_EQ(ReadShortString(t->ProcessName), QStringLiteral("Tern"));
  EXPECT_EQ(t->Status, tsNew);
  EXPECT_EQ(t->Result, -1);
  EXPECT_EQ(t->Handle, 0u);
  EXPECT_DOUBLE_EQ(t->StartTime, kNoon);
  EXPECT_DOUBLE_EQ(t->TimeOut - t->StartTime, 1.5 / 24);

  // A zero timeout stores no deadline. A 300-character name is cut to the 255 characters a short
  // string holds.
  const int second = table_.NewTask(101, QString(300, QLatin1Char('x')), 8, 0);
  ASSERT_EQ(second, 2);
  EXPECT_EQ(table_.GetTask(second)->TimeOut, 0.0);
  EXPECT_EQ(ReadShortString(table_.GetTask(second)->ProcessName), QString(255, QLatin1Char('x')));

  // A finished run that no planner task owns is settled first and its record reused.
  table_.GetTask(1)->TaskNum = 0;
  table_.FinishTask(1, trSuccess);
  EXPECT_EQ(table_.NewTask(101, QStringLiteral("Plover"), 9, 0), 1);
}

TEST_F(ServerMMFileTest, FullTableAnswersMinusOneAndWritesNothing) {
  for (std::uint32_t pid = 1; pid <= 114; ++pid) system_.alive.insert(pid);
  // Every record is filled by a live process with a task number.
  for (int i = 1; i <= 114; ++i) ASSERT_EQ(table_.NewTask(i, QStringLiteral("Tern"), i, 0), i);
  const QByteArray before = bytes(table_.Memory(), 65536);
  EXPECT_EQ(table_.FindFreeTask(), -1);
  EXPECT_EQ(table_.NewTask(500, QStringLiteral("Tern"), 500, 0), -1);
  // The whole block is compared byte for byte, so a refused NewTask writes nothing anywhere.
  EXPECT_EQ(bytes(table_.Memory(), 65536), before);
}

namespace {
// One record's state before RefreshTasks and the state expected after it. Status and result are
// the raw numbers the record stores.
struct RefreshCase {
  const char* name;
  std::uint8_t status;
  std::uint16_t taskNum;
  bool alive;
  bool openable;
  bool handle;
  double deadlineInSeconds;  // relative to now; 0 = no deadline
  // How long before now EndTime lies; for a close request this is the moment the request was made.
  double endTimeAgoSeconds;
  std::int32_t storedResult;
  // expected
  std::uint8_t used, newStatus;
  std::int32_t result;
  bool closePosted, terminated, endTimeNow;
};
}  // namespace

TEST_F(ServerMMFileTest, RefreshRules) {
  constexpr std::uint32_t pid = 4242;
  // A vanished process ends the run: a new run gets result 4 and a running one 3. A passed
  // deadline gives result 2, posts a close only when there is a window, and counts as reached even
  // 1e-9 s ahead. A close request turns into termination from 21 seconds on; 20.99 seconds is not
  // enough. A process that cannot be opened is left as it is. A finished run without a task number
  // is freed, and an owned one is kept.
  const RefreshCase cases[] = {
      // name                               st  num alive open handle deadline  ago    res | used st  res cls  term  now
      {"new, running process",               1, 5, true,  true, false, 0,     0,     -1,  255, 1, -1, false, false, false},
      {"new, vanished: failed start",        1, 5, false, true, false, 0,     0,     -1,  255, 3,  4, false, false, true},
      {"running, vanished: abnormal end",    2, 5, false, true, true,  0,     0,     -1,  255, 3,  3, false, false, true},
      {"deadline ahead",                     2, 5, true,  true, true,  60,    0,     -1,  255, 2, -1, false, false, false},
      {"deadline passed, window",            2, 5, true,  true, true,  -1,    0,     -1,  255, 4,  2, true,  false, true},
      {"deadline just reached, window",      1, 5, true,  true, true,  1e-9,  0,     -1,  255, 4,  2, true,  false, true},
      {"deadline passed, no window",         1, 5, true,  true, false, -1,    0,     -1,  255, 4,  2, false, false, true},
      {"deadline passed, cannot open",       2, 5, true,  false, false, -1,   0,     -1,  255, 2,  2, false, false, false},
      {"deadline passed, vanished",          1, 5, false, true, false, -1,    0,     -1,  255, 3,  2, false, false, true},
      {"finished, no task number: freed",    3, 0, false, true, false, 0,     0,      0,    0, 0, -1, false, false, false},
      {"finished, owned: kept",              3, 5, false, true, false, 0,     0,      0,  255, 3,  0, false, false, false},
      {"close requested 20 s ago",           4, 5, true,  true, true,  0,     20,     1,  255, 4,  1, false, false, false},
      {"close requested 20.99 s ago",        4, 5, true,  true, true,  0,     20.99,  1,  255, 4,  1, false, false, false},
      {"close requested 21 s ago",           4, 5, true,  true, true,  0,     21,     1,  255, 5,  1, false, true,  true},
      {"close requested 65 s ago",           4, 5, true,  true, true,  0,     65,     2,  255, 5,  2, false, true,  true},
      {"close requested, cannot open",       4, 5, true,  false, true, 0,     30,     1,  255, 4,  1, false, false, false},
      {"close requested, vanished",          4, 5, false, true, true,  0,     5,      2,  255, 3,  2, false, false, true},
      {"terminated, still there",            5, 5, true,  true, true,  0,     1,      1,  255, 5,  1, false, false, false},
      {"terminated, gone",                   5, 5, false, true, true,  0,     1,      1,  255, 3,  1, false, false, true},
      {"used, state free",                   0, 5, false, true, false, 0,     0,     -1,  255, 0, -1, false, false, false},
      {"unknown state",                      7, 5, false, true, false, 0,     0,     -1,  255, 7, -1, false, false, false},
  };
  for (const RefreshCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake drops the closes, terminations and live pids of earlier cases.
    system_ = TFakeSystem();
    system_.openable = c.openable;
    if (c.alive) system_.alive.insert(pid);
    // Record 3 is cleared and rebuilt for each case.
    TServerMemoryTask* t = table_.GetTask(3);
    table_.ClearTask(t);
    t->Used = 255;
    t->TaskNum = c.taskNum;
    t->ProcessId = pid;
    WriteShortString(t->ProcessName, QStringLiteral("Tern"));
    t->Handle = c.handle ? pid : 0;
    t->Status = c.status;
    t->Result = c.storedResult;
    t->StartTime = kNoon - 0.5;
    t->EndTime = kNoon - c.endTimeAgoSeconds * kSecond;
    // A deadline field of 0 means there is none.
    t->TimeOut = c.deadlineInSeconds == 0 ? 0 : kNoon + c.deadlineInSeconds * kSecond;
    const double endTimeBefore = t->EndTime;

    table_.RefreshTasks();

    EXPECT_EQ(t->Used, c.used);
    EXPECT_EQ(t->Status, c.newStatus);
    EXPECT_EQ(t->Result, c.result);
    EXPECT_EQ(system_.closed, c.closePosted ? std::vector<std::uint32_t>{pid} : std::vector<std::uint32_t>{});
    EXPECT_EQ(system_.terminated, c.terminated ? std::vector<std::uint32_t>{pid} : std::vector<std::uint32_t>{});
    // EndTime is checked only for records still in use. It becomes now exactly when the refresh
    // ends a run or changes its state.
    if (c.used) {
      EXPECT_DOUBLE_EQ(t->EndTime, c.endTimeNow ? kNoon : endTimeBefore);
    }
  }
}

// The tool writes its result and ends just as the planner looks: its result stands.
TEST_F(ServerMMFileTest, ResultOfAToolThatFinishedMeanwhileIsKept) {
  for (std::uint8_t status : {std::uint8_t(tsRunning), std::uint8_t(tsCloseRequested)}) {
    TServerMemoryTask* t = table_.GetTask(1);
    table_.ClearTask(t);
    t->Used = 255;
    t->TaskNum = 5;
    t->ProcessId = 77;
    t->Status = status;
    t->Result = trUserCancel;
    t->EndTime = kNoon;
    // The tool writes its success during the liveness check; the refresh must not overwrite that
    // with a stop or an abnormal end.
    system_.onProcessCheck = [&] {
      t->Result = trSuccess;
      t->Status = tsFinished;
    };
    table_.RefreshTask(t);
    EXPECT_EQ(t->Status, tsFinished);
    EXPECT_EQ(t->Result, trSuccess);
  }
}

TEST_F(ServerMMFileTest, StopRequestAndItsEdges) {
  TServerMemoryTask* t = table_.GetTask(2);
  // Nothing for a missing or unused record.
  table_.AbortTask(nullptr, 1);
  // Slot 2 is unused, so the result stays -1.
  table_.AbortTask(2, 1);
  EXPECT_EQ(t->Result, -1);

  // No window and no process to open: only the result is stored.
  t->Used = 255;
  t->Status = tsRunning;
  table_.AbortTask(2, trUserCancel);
  EXPECT_EQ(t->Status, tsRunning);
  EXPECT_EQ(t->Result, trUserCancel);
  EXPECT_TRUE(system_.terminated.empty());

  // A window whose process has ended gets no request: its id may be someone else's.
  t->ProcessId = 31;
  t->Handle = 31;
  // With a window but no live process, the status becomes close requested and no close is posted.
  table_.AbortTask(2, trUserCancel);
  EXPECT_EQ(t->Status, tsCloseRequested);
  EXPECT_TRUE(system_.closed.empty());

  // Termination keeps the stored result for the record and finishes it once gone.
  system_.alive = {31};
  t->Status = tsCloseRequested;
  t->Result = trTimeOut;
  table_.TerminateTask(t);
  EXPECT_EQ(t->Status, tsTerminated);
  EXPECT_EQ(system_.terminated, std::vector<std::uint32_t>{31});
  // The pid has left alive, so the refresh finds the process gone and finishes the record with the
  // stored result.
  table_.RefreshTasks();
  EXPECT_EQ(t->Status, tsFinished);
  EXPECT_EQ(t->Result, trTimeOut);
}

// A tool's late report never overwrites what the record says: a stop the planner
// asked for before the tool reported, a result that was stored, a record no run
// holds. The refusal says why and writes nothing.
TEST_F(ServerMMFileTest, ALateReportLeavesTheRecordAsItIs) {
  system_.alive = {60};
  const int slot = table_.NewTask(60, QStringLiteral("Tern"), 4, 0);
  TServerMemoryTask* t = table_.GetTask(slot);
  table_.AbortTask(slot, trUserCancel);  // no window yet: the termination delay runs
  ASSERT_EQ(t->Status, tsCloseRequested);
  // A report after a stop request is refused, and LastError names the process.
  EXPECT_FALSE(table_.StartTask(slot));
  EXPECT_EQ(t->Status, tsCloseRequested);
  EXPECT_TRUE(table_.LastError().contains(QStringLiteral("Tern"))) << table_.LastError().toStdString();
  // 21 seconds after the request, the refresh terminates the process.
  system_.now += 21 * kSecond;
  table_.RefreshTasks();
  EXPECT_EQ(system_.terminated, std::vector<std::uint32_t>{60});

  const int second = table_.NewTask(61, QStringLiteral("Plover"), 5, 0);
  ASSERT_TRUE(table_.StartTask(second));
  EXPECT_TRUE(table_.StartTask(second));  // reported twice: still running
  ASSERT_TRUE(table_.FinishTask(second, trSuccess));
  // A second result is refused, and the first one stays in the record.
  EXPECT_FALSE(table_.FinishTask(second, trError));
  EXPECT_EQ(table_.GetTask(second)->Result, trSuccess);
  EXPECT_FALSE(table_.LastError().isEmpty());

  // A free record holds no run, so a start report on it is refused.
  TServerMemoryTask* free = table_.GetTask(table_.FindFreeTask());
  EXPECT_FALSE(table_.StartTask(free));
  EXPECT_EQ(free->Status, tsFree);
}

TEST_F(ServerMMFileTest, TerminationDelayIsASetting) {
  system_.alive = {50};
  const int slot = table_.NewTask(50, QStringLiteral("Tern"), 1, 0);
  table_.AbortTask(slot, trUserCancel);
  ASSERT_EQ(table_.GetTask(slot)->Status, tsCloseRequested);
  // The delay becomes 3 seconds: at 2.5 s the request stands, and at exactly 3 s the process is
  // terminated.
  table_.SetTerminateDelay(3);
  system_.now += 2.5 * kSecond;
  table_.RefreshTasks();
  EXPECT_EQ(table_.GetTask(slot)->Status, tsCloseRequested);
  system_.now += 0.5 * kSecond;
  table_.RefreshTasks();
  EXPECT_EQ(table_.GetTask(slot)->Status, tsTerminated);
}

TEST(ServerMMFileStrings, ShortStringsAreCp1250AndNeverOverread) {
  // A short string is a length byte followed by up to 255 CP1250 bytes.
  TShortString s{};
  WriteShortString(s, QStringLiteral("Příliš žluťoučký kůň"));
  // 20 characters, each a single byte in CP1250.
  EXPECT_EQ(s[0], 20);
  EXPECT_EQ(s[2], 0xF8);  // ř
  EXPECT_EQ(ReadShortString(s), QStringLiteral("Příliš žluťoučký kůň"));
  // 400 characters are cut to 255.
  WriteShortString(s, QString(400, QChar(0x010D)));
  EXPECT_EQ(s[0], 255);
  EXPECT_EQ(ReadShortString(s), QString(255, QChar(0x010D)));

  // A buffer that ends at an inaccessible page: a length byte of 255 reads exactly
  // to its end.
  const long page = sysconf(_SC_PAGESIZE);
  auto* pages = static_cast<std::uint8_t*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
  // edge takes the last 256 bytes before the protected page.
  auto& edge = *reinterpret_cast<TShortString*>(pages + page - 256);
  std::memset(edge, 'a', 256);
  edge[0] = 255;
  EXPECT_EQ(ReadShortString(edge), QString(255, QLatin1Char('a')));
  munmap(pages, 2 * page);
}

TEST(ServerMMFileStrings, ResultTexts) {
  // Codes with no text give an empty string, as -1, -2, 5 and 8 show. Code 9 reads as failure, and
  // from 10 on the code is added in parentheses.
  const std::pair<int, const char*> cases[] = {
      {-1, ""}, {0, "úspěch"}, {1, "storno"}, {2, "time out"}, {3, "nestandardní ukončení"},
      {4, "neopdařilo se spustit"}, {5, ""}, {8, ""}, {9, "neúspěch"}, {10, "neúspěch (10)"},
      {42, "neúspěch (42)"}, {-2, ""},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(GetTaskResultStr(code), QString::fromUtf8(text)) << code;
}
