// Planner.ini as the planner reads it: any file loads without harm into the task
// list, every task number is a section of the file and appears once, and each task's
// schedule, its text and its chain of parents can be worked out at once (nothing
// loops). Nothing is started: the target never runs a check. Input: the file's bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <QFile>
#include <QSet>
#include <cstdlib>

#include "FuzzSupport.h"
#include "PlannerClasses.h"
#include "SharedMemory.h"

namespace {

// Time stands; the timer never ticks (no check ever runs).
class TStillClock : public TPlanClock {
 public:
  TDateTime Now() override { return now; }
  qint64 SteadyMs() override { return 0; }
  void StartTimer(int, std::function<void()>) override {}
  void SetTimerEnabled(bool) override {}
  TDateTime now = PellDateTime::encodeDate(2024, 1, 15) + PellDateTime::encodeTime(7, 59, 30);
};

QString tableName() { return QStringLiteral("PELLFUZZ-PLAN-%1").arg(getpid()); }

void removeTable() {
  TSharedMemoryBlock::remove(tableName());  // kept while it holds a run
}

// One manager for the process: each input is a new load of its task list.
TPlanManager& manager() {
  static TStillClock* clock = new TStillClock;
  static TPlanManager* m = [] {
    Fuzz::PrivateEnvironment();
    std::atexit(removeTable);
    auto* created = new TPlanManager(clock, tableName());
    created->BaseFolder = Fuzz::Folder();
    created->IniFileName = Fuzz::Folder() + QStringLiteral("/Planner.ini");
    created->LogFileName = Fuzz::Folder() + QStringLiteral("/Planner.csv");
    return created;
  }();
  return *m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TPlanManager& m = manager();
  if (Fuzz::WriteFile(QStringLiteral("Planner.ini"), Fuzz::Bytes(data, size)).isEmpty()) return 0;
  if (!m.LoadFromIni()) return 0;
  QSet<int> numbers;
  const TDateTime now = m.Clock().Now();
  for (int i = 0; i < m.Tasks().Count(); ++i) {
    TPlanTask* task = m.Tasks().GetItem(i);
    Fuzz::Check(task->TaskNum > 0, "a task without a positive number");
    Fuzz::Check(!numbers.contains(task->TaskNum), "two tasks with one number");
    numbers.insert(task->TaskNum);
    task->NextRunTime(now);
    task->GetScheduleText();
    task->SettingsError(now);
    task->RootTask();
    task->GetChildren();
    task->IsDue(now, now - 1.0 / 24);
  }
  QFile::remove(m.IniFileName);
  return 0;
}
