// Task model and schedules: the next run and the due test of every periodicity at
// given clock times, the chain after another task, the stored form in Planner.ini,
// the schedule texts, the default schedule and the display order.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <set>
#include <vector>

#include "Cp1250.h"
#include "IniFile.h"
#include "PellVelUtils.h"
#include "PlanTask.h"

namespace {

// Checks how TPlanTask computes its next run and its due test, and how TPlanTaskList handles
// chains, storage and ordering. The helpers below turn calendar values into TDateTime day counts
// and fill in the fields that each periodicity reads. Table-driven tests give each row a fresh
// TPlanTaskList, add task 1, run the row's setup lambda, then compare NextRunTime and IsDue with
// the expected values. Other tests write a task with TIniFile and compare the exact bytes, decoded
// from Cp1250, then read the keys back; they also check the schedule texts, the default schedule,
// settings errors, mail defaults and the order Sort produces. No test shares a list with another,
// so no state carries over between them.
TDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return PellDateTime::encodeDate(y, mo, d) + PellDateTime::encodeTime(h, mi, s);
}

// Zero is the "no time" value in these cases: NextRunTime returns it when there is no next run. It
// maps to "0" rather than being formatted, and comparing strings makes gtest print readable stamps
// when an expectation fails.
std::string show(TDateTime value) { return value == 0 ? "0" : PellDateTime::formatLogStamp(value).toStdString(); }

// previousCheck is the time of the scheduler's earlier check, or 0 when there was none. It is
// passed to IsDue so that a run minute falling between two checks can still be caught.
struct ScheduleCase {
  const char* name;
  std::function<void(TPlanTask&)> setup;
  TDateTime now;
  TDateTime previousCheck;
  TDateTime next;  // NextRunTime(now), 0 for none
  bool due;
};

// The first date, 1.1.2024, lies before every check date used, so only the time of day and MaxTime
// decide. The cases show that MaxTime 1 still counts 8:30 as due after an 8:00 start but not 9:01.
void daily(TPlanTask& t, int maxTime) {
  t.Periodicity = ppDaily;
  t.FirstDate = at(2024, 1, 1);
  t.FirstTime = PellDateTime::encodeTime(8, 0, 0);
  t.MaxTime = maxTime;
}

// Pause bounds arrive as minutes since midnight and are divided by 1440 because TDateTime holds
// the time of day as a fraction of a day; h(22) = 1320 gives 0.9167. A lastEnd of 0 stands for a
// task that never ran.
void permanent(TPlanTask& t, int minutes, TDateTime lastEnd, int pauseFrom = 0, int pauseTo = 0) {
  t.Periodicity = ppPermanent;
  t.PeriodPermanent = minutes;
  t.LastEndTime = lastEnd;
  t.LastRunTime = lastEnd;
  t.LastResult = 0;
  t.PauseFrom = pauseFrom / 1440.0;
  t.PauseTo = pauseTo / 1440.0;
}

// Run and end are set to the same instant. Result 0 counts as success. In the cases, 9 acts as a
// failure, and 2 is treated as a retry or as done depending on the task type.
void ranAt(TPlanTask& t, TDateTime run, int result) {
  t.LastRunTime = run;
  t.LastEndTime = run;
  t.LastResult = result;
}

// Each day number sets that bit of PeriodWeek. Bit 1 is Monday, because 15.1.2024 is a Monday and
// {1} matches it. The texts test shows 7 as Sunday. FirstDate is left as AddTask gave it.
void weekly(TPlanTask& t, std::initializer_list<int> days) {
  t.Periodicity = ppWeekly;
  t.FirstTime = PellDateTime::encodeTime(8, 0, 0);
  for (int d : days) t.PeriodWeek.set(size_t(d));
}

void monthly(TPlanTask& t, int day) {
  t.Periodicity = ppMonthly;
  t.PeriodMonth = day;
  t.FirstTime = PellDateTime::encodeTime(8, 0, 0);
}

void yearly(TPlanTask& t, int day, int month) {
  t.Periodicity = ppYearly;
  t.PeriodYear_Day = day;
  t.PeriodYear_Month = month;
  t.FirstTime = PellDateTime::encodeTime(8, 0, 0);
}

// Gives minutes since midnight, for example h(6, 30) = 390, which permanent() then divides by
// 1440.
constexpr int h(int hours, int minutes = 0) { return hours * 60 + minutes; }

}  // namespace

TEST(PlanSchedule, NextRunAndDueForEveryPeriodicity) {
  // 15.1.2024 is a Monday.
  const ScheduleCase cases[] = {
      {"daily, MaxTime 1, within the hour", [](TPlanTask& t) { daily(t, 1); }, at(2024, 1, 15, 8, 30), 0,
       at(2024, 1, 15, 8, 0), true},
      {"daily, MaxTime 1, after the hour", [](TPlanTask& t) { daily(t, 1); }, at(2024, 1, 15, 9, 1), 0,
       at(2024, 1, 16, 8, 0), false},
      {"daily, no check fell into 8:00: the next check runs it", [](TPlanTask& t) { daily(t, 0); },
       at(2024, 1, 15, 8, 1, 0), at(2024, 1, 15, 7, 59, 59), at(2024, 1, 16, 8, 0), true},
      {"daily, the previous check was already late", [](TPlanTask& t) { daily(t, 0); }, at(2024, 1, 15, 8, 2, 1),
       at(2024, 1, 15, 8, 1, 0), at(2024, 1, 16, 8, 0), false},
      {"daily, run across midnight of the check", [](TPlanTask& t) {
         // At midnight the previous check at 23:59:50 lies before 0:00 and the current one at 0:01
         // lies after it, so the run is due. The next run is then the following midnight.
         daily(t, 0);
         t.FirstTime = 0;
       }, at(2024, 1, 15, 0, 1), at(2024, 1, 14, 23, 59, 50), at(2024, 1, 16, 0, 0), true},
      {"daily, failed today: due again at the next check", [](TPlanTask& t) {
         daily(t, 5);
         // Result 9 on a non-external task leaves it due again inside its MaxTime 5 window, and
         // NextRunTime keeps reporting today's 8:00.
         ranAt(t, at(2024, 1, 15, 8, 0), 9);
       }, at(2024, 1, 15, 8, 30), 0, at(2024, 1, 15, 8, 0), true},
      {"daily, failed today, its window over: tomorrow", [](TPlanTask& t) {
         daily(t, 1);
         // With MaxTime 1 the window ends at 9:00, so a failure today no longer makes the task due
         // at 9:30, and the next run moves to tomorrow.
         ranAt(t, at(2024, 1, 15, 8, 0), 9);
       }, at(2024, 1, 15, 9, 30), at(2024, 1, 15, 9, 29), at(2024, 1, 16, 8, 0), false},
      {"daily, tool timed out today: due again", [](TPlanTask& t) {
         daily(t, 5);
         // For the default task type, result 2 behaves like a failure and the run is repeated.
         ranAt(t, at(2024, 1, 15, 8, 0), 2);
       }, at(2024, 1, 15, 9, 0), 0, at(2024, 1, 15, 8, 0), true},
      {"weekly, failed today: due again", [](TPlanTask& t) {
         daily(t, 5);
         // Replaces daily()'s periodicity but keeps its time and MaxTime; bit 1 ticks Monday, the
         // day of the check, so the retry after a failure applies to weekly tasks as well.
         t.Periodicity = ppWeekly;
         t.PeriodWeek.set(1);
         ranAt(t, at(2024, 1, 15, 8, 0), 9);
       }, at(2024, 1, 15, 8, 30), 0, at(2024, 1, 15, 8, 0), true},
      {"daily, external timed out today: done", [](TPlanTask& t) {
         daily(t, 5);
         // For ExternalType the same result 2 counts as finished, so the next run is tomorrow and
         // the task is not due.
         t.Type = TPlanTask::ExternalType;
         ranAt(t, at(2024, 1, 15, 8, 0), 2);
       }, at(2024, 1, 15, 9, 0), 0, at(2024, 1, 16, 8, 0), false},
      {"daily, ran yesterday", [](TPlanTask& t) {
         daily(t, 1);
         // A run on the day before does not block today's run.
         ranAt(t, at(2024, 1, 14, 8, 0), 0);
       }, at(2024, 1, 15, 8, 0, 30), 0, at(2024, 1, 15, 8, 0), true},
      {"daily, a last run in the future counts as none", [](TPlanTask& t) {
         daily(t, 1);
         // A LastRunTime after now is ignored, so today's 8:00 is still due.
         ranAt(t, at(2024, 1, 20, 8, 0), 0);
       }, at(2024, 1, 15, 8, 10), 0, at(2024, 1, 15, 8, 0), true},
      {"daily, first date ahead", [](TPlanTask& t) {
         daily(t, 0);
         // A first date in the future moves the next run to that date and keeps the task from
         // being due now.
         t.FirstDate = at(2024, 1, 20);
       }, at(2024, 1, 15, 8, 0), 0, at(2024, 1, 20, 8, 0), false},
      {"once, in its minute", [](TPlanTask& t) {
         // Periodicity is left as AddTask gave it. At 10:00:30 the check falls inside the 10:00
         // minute, so the task is due.
         t.FirstDate = at(2024, 1, 1);
         t.FirstTime = PellDateTime::encodeTime(10, 0, 0);
       }, at(2024, 1, 15, 10, 0, 30), 0, at(2024, 1, 15, 10, 0), true},
      {"once, minute passed between two checks", [](TPlanTask& t) {
         t.FirstDate = at(2024, 1, 1);
         // The 10:00 minute lies between the check at 9:59:40 and the one at 10:01:10, so the task
         // is due even though NextRunTime already returns 0.
         t.FirstTime = PellDateTime::encodeTime(10, 0, 0);
       }, at(2024, 1, 15, 10, 1, 10), at(2024, 1, 15, 9, 59, 40), 0, true},
      {"once, minute passed before the first check", [](TPlanTask& t) {
         t.FirstDate = at(2024, 1, 1);
         // Without a previous check (0), a minute already passed is not caught: the task is not
         // due and has no next run.
         t.FirstTime = PellDateTime::encodeTime(10, 0, 0);
       }, at(2024, 1, 15, 10, 1, 10), 0, 0, false},
      {"once, already run", [](TPlanTask& t) {
         t.FirstDate = at(2024, 1, 15);
         t.FirstTime = PellDateTime::encodeTime(10, 0, 0);
         // Any earlier run ends this task, even a failed one with result 9.
         ranAt(t, at(2024, 1, 15, 10, 0), 9);
       }, at(2024, 1, 15, 10, 0, 30), 0, 0, false},
      {"continuous, 90 min after 10:00", [](TPlanTask& t) { permanent(t, 90, at(2024, 1, 15, 10, 0)); },
       at(2024, 1, 15, 10, 5), 0, at(2024, 1, 15, 11, 30), false},
      {"continuous, pause 11-12", [](TPlanTask& t) { permanent(t, 90, at(2024, 1, 15, 10, 0), h(11), h(12)); },
       at(2024, 1, 15, 10, 5), 0, at(2024, 1, 15, 12, 0), false},
      {"continuous, due 2:15 in the pause 22-6", [](TPlanTask& t) {
         // 0:45 + 90 min = 2:15, which falls inside a pause that wraps past midnight (22:00 to
         // 6:00). The run is therefore pushed to 6:00 the same day.
         permanent(t, 90, at(2024, 1, 15, 0, 45), h(22), h(6));
       }, at(2024, 1, 15, 0, 50), 0, at(2024, 1, 15, 6, 0), false},
      {"continuous, due 23:00 in the pause 22-6", [](TPlanTask& t) {
         // 21:30 + 90 min = 23:00, inside the pause, so the run moves to 6:00 on the following
         // day.
         permanent(t, 90, at(2024, 1, 15, 21, 30), h(22), h(6));
       }, at(2024, 1, 15, 21, 35), 0, at(2024, 1, 16, 6, 0), false},
      {"continuous, due before the pause, checked inside it", [](TPlanTask& t) {
         // 9:20 + 90 min = 10:50, before the 11:00 to 12:00 pause. A check at 11:05 falls inside
         // the pause, so the next run is reported as 12:00.
         permanent(t, 90, at(2024, 1, 15, 9, 20), h(11), h(12));
       }, at(2024, 1, 15, 11, 5), 0, at(2024, 1, 15, 12, 0), false},
      {"continuous, due before the pause, checked after it", [](TPlanTask& t) {
         // Once the check is past the pause, the overdue 10:50 is reported again and the task is
         // due.
         permanent(t, 90, at(2024, 1, 15, 9, 20), h(11), h(12));
       }, at(2024, 1, 15, 12, 1), 0, at(2024, 1, 15, 10, 50), true},
      {"continuous, 1440 min", [](TPlanTask& t) { permanent(t, 1440, at(2024, 1, 15, 10, 0)); },
       at(2024, 1, 15, 10, 5), 0, at(2024, 1, 16, 10, 0), false},
      {"continuous, never ran: at once", [](TPlanTask& t) { permanent(t, 30, 0); }, at(2024, 1, 15, 10, 5), 0, 0,
       true},
      {"continuous, never ran, in the pause over midnight", [](TPlanTask& t) { permanent(t, 30, 0, h(22), h(6)); },
       at(2024, 1, 15, 23, 30), 0, at(2024, 1, 16, 6, 0), false},
      {"weekly Mon+Wed on Tuesday", [](TPlanTask& t) { weekly(t, {1, 3}); }, at(2024, 1, 16, 9, 0), 0,
       at(2024, 1, 17, 8, 0), false},
      {"weekly Monday, done this Monday", [](TPlanTask& t) {
         weekly(t, {1});
         ranAt(t, at(2024, 1, 15, 8, 0), 0);
       }, at(2024, 1, 15, 8, 30), 0, at(2024, 1, 22, 8, 0), false},
      {"weekly without days", [](TPlanTask& t) { weekly(t, {}); }, at(2024, 1, 15, 8, 0), 0, 0, false},
      {"monthly 31 in April is 1 May", [](TPlanTask& t) { monthly(t, 31); }, at(2024, 4, 20, 9, 0), 0,
       at(2024, 5, 1, 8, 0), false},
      {"monthly 15 on the 20th", [](TPlanTask& t) { monthly(t, 15); }, at(2024, 4, 20, 9, 0), 0,
       at(2024, 5, 15, 8, 0), false},
      {"monthly 31 done early on 31 January: February's run is 2 March", [](TPlanTask& t) {
         monthly(t, 31);
         ranAt(t, at(2024, 1, 31, 7, 0), 0);
       }, at(2024, 1, 31, 7, 30), 0, at(2024, 3, 2, 8, 0), false},
      {"monthly 31 counted from 1 February is 2 March", [](TPlanTask& t) { monthly(t, 31); },
       at(2024, 2, 1, 9, 0), 0, at(2024, 3, 2, 8, 0), false},
      {"monthly, today in its hour", [](TPlanTask& t) { monthly(t, 20); }, at(2024, 4, 20, 8, 0, 40), 0,
       at(2024, 4, 20, 8, 0), true},
      {"yearly 29.2 in a leap year", [](TPlanTask& t) { yearly(t, 29, 2); }, at(2024, 1, 10, 9, 0), 0,
       at(2024, 2, 29, 8, 0), false},
      {"yearly 29.2 after the leap day shows 28.2.", [](TPlanTask& t) {
         yearly(t, 29, 2);
         ranAt(t, at(2024, 2, 29, 8, 0), 0);
       }, at(2024, 3, 1, 9, 0), 0, at(2025, 2, 28, 8, 0), false},
      {"yearly 29.2 runs on 28.2. in a common year", [](TPlanTask& t) {
         yearly(t, 29, 2);
         ranAt(t, at(2024, 2, 29, 8, 0), 0);
       }, at(2025, 2, 28, 8, 0, 30), 0, at(2025, 2, 28, 8, 0), true},
      {"yearly 31.4 does not exist", [](TPlanTask& t) { yearly(t, 31, 4); }, at(2024, 1, 10, 9, 0), 0, 0, false},
      {"yearly on its day", [](TPlanTask& t) { yearly(t, 10, 1); }, at(2024, 1, 10, 8, 0, 5), 0,
       at(2024, 1, 10, 8, 0), true},
      {"periodicity 2 never runs", [](TPlanTask& t) { t.Periodicity = ppInterval2; }, at(2024, 1, 10, 9, 0), 0, 0,
       false},
      {"running: no next run", [](TPlanTask& t) {
         daily(t, 1);
         t.State = psRunning;
       }, at(2024, 1, 15, 8, 30), 0, 0, false},
  };
  // Each row gets its own list, so state written by one row cannot reach the next.
  for (const ScheduleCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPlanTaskList list(nullptr);
    TPlanTask* task = list.AddTask(1);
    c.setup(*task);
    EXPECT_EQ(show(task->NextRunTime(c.now)), show(c.next));
    EXPECT_EQ(task->IsDue(c.now, c.previousCheck), c.due);
  }
}

// The scheduler's due test at every minute of two years: a monthly task runs in every
// month and a yearly one in every year, each at the next run shown before it.
TEST(PlanSchedule, EveryMonthAndYearHasItsRunAndTheShownNextRunIsTheOneThatHappens) {
  // expected holds only the first runs to compare, and runs is the total count of runs over the
  // two years.
  const struct {
    const char* name;
    std::function<void(TPlanTask&)> setup;
    std::vector<TDateTime> expected;  // first runs, checked in order
    int runs;
  } cases[] = {
      {"monthly 31", [](TPlanTask& t) { monthly(t, 31); },
       {at(2024, 1, 31, 8, 0), at(2024, 3, 2, 8, 0), at(2024, 3, 31, 8, 0), at(2024, 5, 1, 8, 0)}, 24},
      {"monthly 30", [](TPlanTask& t) { monthly(t, 30); }, {at(2024, 1, 30, 8, 0), at(2024, 3, 1, 8, 0)}, 24},
      {"monthly 29", [](TPlanTask& t) { monthly(t, 29); }, {at(2024, 1, 29, 8, 0), at(2024, 2, 29, 8, 0)}, 24},
      {"monthly 15", [](TPlanTask& t) { monthly(t, 15); }, {at(2024, 1, 15, 8, 0)}, 24},
      {"yearly 29.2", [](TPlanTask& t) { yearly(t, 29, 2); }, {at(2024, 2, 29, 8, 0), at(2025, 2, 28, 8, 0)}, 2},
  };
  // The range is 2024 (a leap year) and 2025 (a common year), so 29 February takes both paths.
  const TDateTime start = at(2024, 1, 1, 0, 0), end = at(2026, 1, 1, 0, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPlanTaskList list(nullptr);
    TPlanTask* task = list.AddTask(1);
    c.setup(*task);
    // Overrides the helper's first date so that every case starts at the first minute of the
    // range.
    task->FirstDate = start;
    std::vector<TDateTime> runs;
    std::set<int> months;
    // The next run predicted before the first check; every due check must land on the prediction
    // made before it.
    TDateTime shown = task->NextRunTime(start);
    TDateTime previous = 0;
    // Walks through each minute of the two years, about 1.05 million checks per case.
    for (qint64 minute = 0;; ++minute) {
      const TDateTime now = start + minute / 1440.0 + 1.0 / 86400;  // a check a second into the minute
      if (now >= end) break;
      // previous is updated after every check, so IsDue always sees two consecutive checks one
      // minute apart.
      if (!task->IsDue(now, previous)) {
        previous = now;
        continue;
      }
      // A due check must fall exactly in the minute that was predicted before it.
      ASSERT_EQ(show(PlanSchedule::TruncMinute(now)), show(shown)) << "run " << runs.size();
      // Recording the run as successful keeps the task from being due again in the same minute.
      ranAt(*task, PlanSchedule::TruncMinute(now), 0);
      runs.push_back(PlanSchedule::TruncMinute(now));
      const QDate day = PellDateTime::toQDate(now);
      // The run of a shorter month may fall into the next one: count the month it is for.
      months.insert(day.year() * 12 + day.month() - (day.day() < 4 && c.runs == 24 ? 1 : 0));
      previous = now;
      // The next run is asked for from one minute after this run, so the minute just handled is
      // not predicted again.
      shown = task->NextRunTime(now + 60.0 / 86400);
    }
    EXPECT_EQ(int(runs.size()), c.runs);
    if (c.runs == 24) {
      EXPECT_EQ(int(months.size()), 24);
    }
    // Compares only as many first runs as both vectors hold, so a short run count is reported by
    // the size check alone.
    for (size_t i = 0; i < c.expected.size() && i < runs.size(); ++i) EXPECT_EQ(show(runs[i]), show(c.expected[i]));
  }
}

TEST(PlanSchedule, TaskAfterAnotherRunsOnItsConditionOnceTheParentEnded) {
  struct Case {
    int condition;
    int parentResult;
    bool due;
  } cases[] = {{pcSuccess, 0, true}, {pcSuccess, 9, false}, {pcFailure, 1, true},
               {pcFailure, 0, false}, {pcAlways, 3, true},  {7, 0, false}};
  const TDateTime now = at(2024, 1, 15, 8, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "condition " << c.condition << " result " << c.parentResult);
    TPlanTaskList list(nullptr);
    TPlanTask* parent = list.AddTask(1);
    TPlanTask* child = list.AddTask(2);
    child->Periodicity = ppAfterTask;
    // ParentTaskName holds the parent's task number, not a text.
    child->ParentTaskName = 1;
    child->ConditionType = c.condition;
    EXPECT_FALSE(child->IsDue(now, 0));  // not marked by a start of its parent
    child->State = psWaiting;
    // While the parent runs, a waiting child is not due and keeps its psWaiting state.
    parent->State = psRunning;
    EXPECT_FALSE(child->IsDue(now, 0));  // not yet
    EXPECT_EQ(child->State, psWaiting);
    parent->State = psInactive;
    parent->CurrentResult = c.parentResult;
    EXPECT_EQ(child->IsDue(now, 0), c.due);
    // When the parent's result fails the condition, IsDue drops the wait by setting psInactive.
    EXPECT_EQ(child->State, c.due ? psWaiting : psInactive);
    // A task that runs after another has no clock time of its own.
    EXPECT_EQ(child->NextRunTime(now), 0);
  }
  TPlanTaskList list(nullptr);
  TPlanTask* orphan = list.AddTask(3);
  orphan->Periodicity = ppAfterTask;
  // Task 99 is not in the list, so even a waiting follower has no root and is never due.
  orphan->ParentTaskName = 99;
  orphan->State = psWaiting;
  EXPECT_FALSE(orphan->IsDue(now, 0));
  EXPECT_EQ(orphan->RootTask(), nullptr);
}

TEST(PlanTaskIni, SavesThePeriodicitysKeysInOrderAndReadsEveryKey) {
  QTemporaryDir dir;
  const QString name = dir.filePath(QStringLiteral("Planner.ini"));
  TPlanTaskList list(nullptr);
  TPlanTask* task = list.AddTask(7);
  task->Type = QStringLiteral("TERN");
  task->Description = QStringLiteral("Export do Brna");
  task->ExeFileName = QStringLiteral("/opt/pellane/Tern");
  task->ExeParameters = QStringLiteral("/TEMPLATE=\"Praha pro Brno\"");
  task->LastRunTime = at(2024, 2, 29, 8, 0);
  task->LastEndTime = at(2024, 2, 29, 8, 5);
  task->LastResult = 0;
  weekly(*task, {5, 1});
  task->PeriodMonth = 12;  // not of this periodicity: not written
  task->FirstDate = at(2024, 2, 26);
  task->MaxTime = 2;
  task->TimeOut = 90;
  task->MailSettings().EmailLog = QStringLiteral("admin@example.cz");
  {
    TIniFile ini(name);
    // A key written to section 7 beforehand is missing from the expected file, so SaveToIni
    // replaces the whole section.
    ini.WriteString(QStringLiteral("7"), QStringLiteral("Stale"), QStringLiteral("x"));
    task->SaveToIni(ini);
  }
  // The block above ends the TIniFile's lifetime before the file is opened here.
  QFile file(name);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The expected file shows CRLF line ends and a fixed key order. Weekly is stored as
  // Periodicity=5, and the days {5, 1} are written sorted as "1,5". Dates and times carry no
  // leading zeros, and PeriodMonth is left out.
  EXPECT_EQ(Cp1250::decode(file.readAll()),
            QStringLiteral("[7]\r\nType=TERN\r\nDescription=Export do Brna\r\nEnabled=1\r\n"
                           "ExeFileName=/opt/pellane/Tern\r\nExeParameters=/TEMPLATE=\"Praha pro Brno\"\r\n"
                           "LastRunTime=29.2.2024 8:00:00\r\nLastEndTime=29.2.2024 8:05:00\r\nLastResult=0\r\n"
                           "EmailModeLog=0\r\nEmailLog=admin@example.cz\r\nEmailSubjectLog=\r\nEmailTypeLog=1\r\n"
                           "EmailSMS=\r\nEmailSubjectSMS=\r\nEmailModeSMS=0\r\nEmailTypeSMS=0\r\n"
                           "Periodicity=5\r\nPeriodWeek=1,5\r\n"
                           "FirstDate=26.2.2024\r\nFirstTime=8:00:00\r\nMaxTime=2\r\nTimeOut=90\r\n"));

  // Every key is read whatever the periodicity; days outside 1..7 are dropped.
  TIniFile ini(name);
  ini.WriteString(QStringLiteral("7"), QStringLiteral("PeriodMonth"), QStringLiteral("12"));
  // Of "0,3,8,x,7" only 3 and 7 survive, which gives (1 << 3) | (1 << 7) = 136 below.
  ini.WriteString(QStringLiteral("7"), QStringLiteral("PeriodWeek"), QStringLiteral("0,3,8,x,7"));
  // A parent key is read even though the task is weekly; the ConditionType_1 key is missing, so
  // the condition comes back as pcAlways.
  ini.WriteString(QStringLiteral("7"), QStringLiteral("ParentTaskName_1"), QStringLiteral("4"));
  // A second task with number 7 reads the same section that the first one wrote.
  TPlanTask* back = list.AddTask(7);
  back->LoadFromIni(ini);
  EXPECT_EQ(back->ExeParameters, task->ExeParameters);
  EXPECT_EQ(back->LastRunTime, task->LastRunTime);
  EXPECT_EQ(back->LastEndTime, task->LastEndTime);
  EXPECT_EQ(back->FirstDate, task->FirstDate);
  EXPECT_EQ(PellDateTime::formatShortTime(back->FirstTime), QStringLiteral("8:00"));
  EXPECT_EQ(back->PeriodWeek.to_ulong(), (1u << 3) | (1u << 7));
  EXPECT_EQ(back->PeriodMonth, 12);
  EXPECT_EQ(back->ParentTaskName, 4);
  EXPECT_EQ(back->ConditionType, pcAlways);
  EXPECT_EQ(back->TimeOut, 90);
  EXPECT_EQ(back->MailSettings().EmailLog, QStringLiteral("admin@example.cz"));

  // Section 8 was never written, so every field comes back with its default value.
  TPlanTask* empty = list.AddTask(8);  // a missing section gives the defaults
  empty->LoadFromIni(ini);
  EXPECT_TRUE(empty->Enabled);
  EXPECT_EQ(empty->LastResult, -1);
  EXPECT_EQ(empty->ConditionType, pcAlways);
  EXPECT_TRUE(empty->IsPlugin());
}

TEST(PlanTaskIni, ContinuousAndChainedTasksWriteTheirOwnKeys) {
  QTemporaryDir dir;
  TIniFile ini(dir.filePath(QStringLiteral("Planner.ini")));
  TPlanTaskList list(nullptr);
  TPlanTask* cont = list.AddTask(1);
  permanent(*cont, 90, 0, h(22), h(6, 30));
  cont->SaveToIni(ini);
  // The 17 keys written for every task, Type through Periodicity, are skipped, which leaves only
  // the keys of the continuous periodicity and the common tail.
  EXPECT_EQ(ini.ReadSection(QStringLiteral("1")).mid(17),
            QStringList({"PeriodPermanent", "PauseFrom", "PauseTo", "FirstDate", "FirstTime", "MaxTime", "TimeOut"}));
  // 390 minutes, stored as 390/1440 of a day, is written as "6:30:00".
  EXPECT_EQ(ini.ReadString("1", "PauseTo", ""), QStringLiteral("6:30:00"));
  TPlanTask* child = list.AddTask(2);
  child->Periodicity = ppAfterTask;
  child->ParentTaskName = 1;
  child->ConditionType = pcFailure;
  child->SaveToIni(ini);
  // A chained task writes a parent count and numbered parent and condition keys in place of clock
  // fields.
  EXPECT_EQ(ini.ReadSection(QStringLiteral("2")).mid(17),
            QStringList({"ParentTaskCount", "ParentTaskName_1", "ConditionType_1", "FirstDate", "FirstTime", "MaxTime",
                         "TimeOut"}));
  TPlanTask* back = list.AddTask(2);
  back->LoadFromIni(ini);
  EXPECT_EQ(back->ParentTaskName, 1);
  EXPECT_EQ(back->ConditionType, pcFailure);
  // The pause fields are not written for a chained task, so reading them back gives 0.
  EXPECT_EQ(back->PauseFrom, 0);  // not written for periodicity 8
}

TEST(PlanTask, ScheduleTexts) {
  TPlanTaskList list(nullptr);
  TPlanTask* parent = list.AddTask(1);
  parent->Description = QStringLiteral("Záloha");
  const struct {
    std::function<void(TPlanTask&)> setup;
    const char* text;
  } cases[] = {
      {[](TPlanTask& t) {
         t.FirstDate = at(2024, 3, 8);
         t.FirstTime = PellDateTime::encodeTime(9, 5, 0);
       }, "jen jednou (8.3.2024 v 9:05)"},
      {[](TPlanTask& t) { permanent(t, 90, 0); }, "nepřetržitě (90 min)"},
      {[](TPlanTask& t) { daily(t, 0); }, "denně (v 8:00)"},
      {[](TPlanTask& t) { weekly(t, {7, 1, 3}); }, "týdně (po,st,ne v 8:00)"},
      {[](TPlanTask& t) { monthly(t, 15); }, "měsíčně (15.den v 8:00)"},
      {[](TPlanTask& t) { yearly(t, 29, 2); }, "ročně (29.2 v 8:00)"},
      {[](TPlanTask& t) {
         t.Periodicity = ppAfterTask;
         t.ParentTaskName = 1;
       }, "po skončení úlohy (Záloha)"},
      {[](TPlanTask& t) {
         t.Periodicity = ppAfterTask;
         // Task 5 is not in the list, so the text has no parent name in parentheses.
         t.ParentTaskName = 5;
       }, "po skončení úlohy"},
      {[](TPlanTask& t) { t.Periodicity = ppInterval3; }, ""},
  };
  for (const auto& c : cases) {
    TPlanTask* task = list.AddTask(2);
    c.setup(*task);
    EXPECT_EQ(task->GetScheduleText(), QString::fromUtf8(c.text));
    // Removing each task keeps only the parent and the current case in the list.
    list.Remove(task);
  }
}

TEST(PlanTask, DefaultScheduleIsTheNextRunAfterNow) {
  const TDateTime now = at(2024, 1, 17, 14, 30, 20);  // a Wednesday
  TPlanTaskList list(nullptr);
  TPlanTask* task = list.AddTask(1);
  task->Periodicity = ppDaily;
  task->SetDefaultSchedule(now);
  // At 14:30:20 the next whole minute is 14:31 today.
  EXPECT_EQ(show(task->FirstDate + task->FirstTime), show(at(2024, 1, 17, 14, 31)));
  task->Periodicity = ppWeekly;
  task->PeriodWeek.set(1);  // Monday ticked
  task->SetDefaultSchedule(now);
  // With Monday ticked, Wednesday 17.1 moves to Monday 22.1 and keeps the time of 14:31.
  EXPECT_EQ(show(task->FirstDate + task->FirstTime), show(at(2024, 1, 22, 14, 31)));
  EXPECT_TRUE(task->DayMatches(task->FirstDate));
  task->PeriodWeek.reset();  // no day, no next run: today at 0:00
  task->SetDefaultSchedule(now);
  EXPECT_EQ(show(task->FirstDate + task->FirstTime), show(at(2024, 1, 17)));
  task->Periodicity = ppYearly;
  task->SetDefaultSchedule(now);
  // A yearly default takes its day and month from now.
  EXPECT_EQ(task->PeriodYear_Day, 17);
  EXPECT_EQ(task->PeriodYear_Month, 1);
  EXPECT_EQ(show(task->FirstDate + task->FirstTime), show(at(2024, 1, 17, 14, 31)));
  task->Periodicity = ppAfterTask;  // not for a task after another
  task->FirstDate = 5;
  task->SetDefaultSchedule(now);
  // For a task after another, SetDefaultSchedule leaves FirstDate untouched.
  EXPECT_EQ(task->FirstDate, 5);
  task->Periodicity = ppOnce;  // a minute before midnight: tomorrow 0:00
  task->SetDefaultSchedule(at(2024, 1, 17, 23, 59, 10));
  // At 23:59:10 the next whole minute is 0:00 of the next day.
  EXPECT_EQ(show(task->FirstDate + task->FirstTime), show(at(2024, 1, 18)));
}

TEST(PlanTask, SettingsErrorNamesTheFirstCheckTheTaskFails) {
  const TDateTime now = at(2024, 1, 15, 7, 59);  // a Monday
  struct Case {
    const char* name;
    std::function<void(TPlanTask&)> change;
    const char* error;
  };
  const Case cases[] = {
      {"valid", [](TPlanTask&) {}, ""},
      {"no type", [](TPlanTask& t) { t.Type.clear(); }, "Není zadán popis úlohy."},
      {"no description", [](TPlanTask& t) { t.Description.clear(); }, "Není zadán popis úlohy."},
      {"no program", [](TPlanTask& t) { t.ExeFileName.clear(); }, "Není zadán popis úlohy."},
      {"plug-in without parameters", [](TPlanTask& t) { t.Type = "TERN"; t.ExeParameters.clear(); },
       "Nejsou zadány parametry úlohy."},
      {"PIPIT needs none", [](TPlanTask& t) { t.Type = "pipit"; t.ExeParameters.clear(); }, ""},
      {"external without parameters", [](TPlanTask& t) { t.ExeParameters.clear(); }, ""},
      {"weekly on a day not ticked", [](TPlanTask& t) {
         // 18.1 is a Thursday while only Monday is ticked, so the first date fails the weekly
         // criterion.
         weekly(t, {1});
         t.FirstDate = at(2024, 1, 18);  // a Thursday
       }, "Datum prvního spuštění nesplňuje zadané kritérium."},
      {"today counts", [](TPlanTask& t) {
         // A first date equal to today is still checked; Monday 15.1 does not match a Tuesday-only
         // week.
         weekly(t, {2});
         t.FirstDate = at(2024, 1, 15);
       }, "Datum prvního spuštění nesplňuje zadané kritérium."},
      {"past first date is not checked", [](TPlanTask& t) {
         // A first date before today is not checked against the ticked days.
         weekly(t, {1});
         t.FirstDate = at(2024, 1, 4);
       }, ""},
      {"follower without parent", [](TPlanTask& t) { t.Periodicity = ppAfterTask; t.ParentTaskName = 9; },
       "Není zvolena nadřízená úloha."},
      {"follower of a listed task", [](TPlanTask& t) { t.Periodicity = ppAfterTask; t.ParentTaskName = 2; }, ""},
  };
  for (const Case& c : cases) {
    TPlanTaskList list(nullptr);
    // Task 2 is there so that a follower can name a parent that exists.
    list.AddTask(2)->Description = QStringLiteral("Záloha");
    TPlanTask* task = list.AddTask(1);
    // A valid daily external task is the base, and each case changes only one thing in it.
    task->Type = TPlanTask::ExternalType;
    task->Description = QStringLiteral("Úklid");
    task->ExeFileName = QStringLiteral("/bin/true");
    task->ExeParameters = QStringLiteral("-v");
    daily(*task, 0);
    c.change(*task);
    EXPECT_EQ(task->SettingsError(now), QString::fromUtf8(c.error)) << c.name;
  }
}

TEST(PlanTask, AnEditedOnceTaskRunsAgainOnlyWhenItsFirstRunIsLater) {
  // The check falls 40 seconds into the 8:00 minute.
  const TDateTime now = at(2024, 1, 15, 8, 0, 40);
  TPlanTaskList list(nullptr);
  TPlanTask* task = list.AddTask(1);
  const struct {
    int periodicity;
    TDateTime date, time;
    bool again;
  } cases[] = {
      {ppOnce, at(2024, 1, 15), PellDateTime::encodeTime(8, 1, 0), true},
      {ppOnce, at(2024, 1, 15), PellDateTime::encodeTime(8, 0, 0), false},  // the same minute
      {ppOnce, at(2024, 1, 14), PellDateTime::encodeTime(9, 0, 0), false},
      {ppDaily, at(2024, 1, 16), PellDateTime::encodeTime(8, 0, 0), false},
  };
  for (const auto& c : cases) {
    task->Periodicity = c.periodicity;
    task->FirstDate = c.date;
    task->FirstTime = c.time;
    EXPECT_EQ(task->FirstRunAfter(now), c.again) << show(c.date + c.time) << " " << c.periodicity;
  }
}

TEST(PlanTask, AMailThatIsSentGetsTheDefaultRecipientAndSubject) {
  TPlanTaskList list(nullptr);
  TPlanTask* task = list.AddTask(1);
  task->Type = QStringLiteral("TERN");
  TPellSendMailObject& mail = task->MailSettings();
  // With both modes left at their defaults nothing is filled in.
  task->FillMailDefaults(false, QStringLiteral("spravce@firma.cz"));  // not sent: nothing filled
  EXPECT_TRUE(mail.EmailLog.isEmpty());
  mail.EmailModeLog = seError;
  mail.EmailModeSMS = seYes;
  mail.EmailSubjectSMS = QStringLiteral("Vlastní");
  // The false call fills the log recipient, the true call the SMS recipient; a missing subject
  // becomes the task's Type.
  task->FillMailDefaults(false, QStringLiteral("spravce@firma.cz"));
  task->FillMailDefaults(true, QStringLiteral("sms@firma.cz"));
  EXPECT_EQ(mail.EmailLog, QStringLiteral("spravce@firma.cz"));
  EXPECT_EQ(mail.EmailSubjectLog, QStringLiteral("TERN"));
  EXPECT_EQ(mail.EmailSMS, QStringLiteral("sms@firma.cz"));
  EXPECT_EQ(mail.EmailSubjectSMS, QStringLiteral("Vlastní"));  // a subject given stays
}

TEST(PlanTask, SortPlacesFollowersAfterTheirRoot) {
  const TDateTime now = at(2024, 1, 15, 7, 0);
  TPlanTaskList list(nullptr);
  // Each task gets a description, which the expected order refers to.
  auto add = [&](int number, const char* description, std::function<void(TPlanTask&)> setup) {
    TPlanTask* t = list.AddTask(number);
    t->Description = QString::fromUtf8(description);
    setup(*t);
  };
  auto after = [](int parent) {
    return [parent](TPlanTask& t) {
      t.Periodicity = ppAfterTask;
      t.ParentTaskName = parent;
    };
  };
  // Task 1 is a child of task 3 and, through task 6, also a parent.
  add(1, "b-child of 3", after(3));
  add(2, "disabled", [](TPlanTask& t) {
    daily(t, 0);
    t.Enabled = false;
  });
  add(3, "daily 9:00", [](TPlanTask& t) {
    daily(t, 0);
    t.FirstTime = PellDateTime::encodeTime(9, 0, 0);
  });
  // Task 42 does not exist, so this chain has no root.
  add(4, "broken", after(42));
  // It never ran, so it is due at once and comes first.
  add(5, "continuous now", [](TPlanTask& t) { permanent(t, 30, 0); });
  add(6, "A-grandchild of 3", after(1));
  add(7, "a-child of 3", after(3));
  add(8, "daily 8:00", [](TPlanTask& t) { daily(t, 0); });
  list.Sort(now);
  QStringList order;
  for (int i = 0; i < list.Count(); ++i) order << list.GetItem(i)->Description;
  // The broken chain keeps its place among the roots (the third).
  EXPECT_EQ(order, QStringList({"continuous now", "daily 8:00", "broken", "daily 9:00", "a-child of 3", "b-child of 3",
                                "A-grandchild of 3", "disabled"}));
}

// A long chain listed from its end: each task after its parent, the root first;
// a cycle beside it has no root and keeps its place at the end.
TEST(PlanTask, SortOrdersALongChainFromItsRoot) {
  const TDateTime now = at(2024, 1, 15, 7, 0);
  TPlanTaskList list(nullptr);
  TPlanTask* root = list.AddTask(1);
  root->Description = QStringLiteral("root");
  daily(*root, 0);
  constexpr int kChain = 3000;
  for (int number = kChain; number >= 2; --number) {
    TPlanTask* t = list.AddTask(number);
    // Task 3000 gets "z0", task 2999 "z1" and so on, so sorting by description would reverse the
    // chain.
    t->Description = QStringLiteral("z%1").arg(kChain - number);  // descriptions against the chain's order
    t->Periodicity = ppAfterTask;
    t->ParentTaskName = number - 1;
  }
  for (int number : {kChain + 1, kChain + 2}) {
    TPlanTask* t = list.AddTask(number);
    t->Description = QStringLiteral("cycle");
    t->Periodicity = ppAfterTask;
    // Tasks 3001 and 3002 name each other as parent, which forms a cycle without a root.
    t->ParentTaskName = number == kChain + 1 ? kChain + 2 : kChain + 1;
  }
  list.Sort(now);
  ASSERT_EQ(list.Count(), kChain + 2);
  // After sorting, index i holds task i + 1: the root, then each follower right after its parent.
  for (int i = 0; i < kChain; ++i) ASSERT_EQ(list.GetItem(i)->TaskNum, i + 1) << i;
  // The cycle tasks stay at the end in the order they were added.
  EXPECT_EQ(list.GetItem(kChain)->TaskNum, kChain + 1);
  EXPECT_EQ(list.GetItem(kChain + 1)->TaskNum, kChain + 2);
}
