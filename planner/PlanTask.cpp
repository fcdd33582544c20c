/*
 * Schedules and stores the planner's tasks, and keeps their list in run order. A task's settings
 * live in an INI section named by its TaskNum. Scheduling works in whole minutes from the
 * TDateTime epoch. nextRun gives the next run for each periodicity. IsDue asks it, with the
 * previous check taken into account, whether a run falls at or before now; an after-task task is
 * due instead when its parent has ended and its condition holds. TPlanTaskList owns the tasks and
 * finds them by number. Its Sort puts root tasks in run order, with each root's chain of followers
 * right after it.
 */
#include "PlanTask.h"

#include <QDate>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "IniFile.h"
#include "PellSysUtils.h"
#include "PellVelUtils.h"
#include "ServerMMFile.h"

namespace {

// TDateTime counts days as a fraction, so a value times 1440 gives minutes; every schedule below
// is computed on these whole minutes.
constexpr qint64 kMinutesPerDay = 1440;

// Whole minutes of a date-time; the small margin absorbs the rounding of times
// parsed from text.
qint64 toMinutes(TDateTime value) { return qint64(std::floor(value * kMinutesPerDay + 1e-6)); }
// Inverse of toMinutes; the result is always a whole minute.
TDateTime fromMinutes(qint64 minutes) { return double(minutes) / kMinutesPerDay; }
// Floor modulo, so minutes before the epoch still fall to their own midnight: -1 gives ((-1 %
// 1440) + 1440) % 1440 = 1439, and -1 - 1439 = -1440.
qint64 dayStart(qint64 minutes) { return minutes - ((minutes % kMinutesPerDay) + kMinutesPerDay) % kMinutesPerDay; }
// Always in 0..1439, for negative minutes too.
qint64 timeOfDay(qint64 minutes) { return minutes - dayStart(minutes); }
// The calendar date of a minute, counted in days from PellDateTime::epoch().
QDate toDate(qint64 minutes) { return PellDateTime::epoch().addDays(dayStart(minutes) / kMinutesPerDay); }
// Midnight of the date, as minutes from the epoch; toDate(fromDate(d)) == d.
qint64 fromDate(const QDate& date) { return PellDateTime::epoch().daysTo(date) * kMinutesPerDay; }

}  // namespace

// The only Type that marks an external program; any other Type, the empty one included, makes
// IsPlugin true.
const QString TPlanTask::ExternalType = QStringLiteral("EXTERNAL");

namespace PlanSchedule {

// Display name of a periodicity. Values without a case here (ppInterval2 and ppInterval3 among
// them) give an empty string, and GetScheduleText then shows no name.
QString PeriodicityName(int periodicity) {
  switch (periodicity) {
    case ppOnce: return QStringLiteral("jen jednou");
    case ppPermanent: return QStringLiteral("nepřetržitě");
    case ppDaily: return QStringLiteral("denně");
    case ppWeekly: return QStringLiteral("týdně");
    case ppMonthly: return QStringLiteral("měsíčně");
    case ppYearly: return QStringLiteral("ročně");
    case ppAfterTask: return QStringLiteral("po skončení úlohy");
    default: return {};
  }
}

// Drops seconds with the same small margin as toMinutes, so a time read back from text lands on
// its minute.
TDateTime TruncMinute(TDateTime value) { return fromMinutes(toMinutes(value)); }

}  // namespace PlanSchedule

// --- Task -------------------------------------------------------------------------

TPlanTask::TPlanTask(TPlanManager* manager, TPlanTaskList* list)
    : manager_(manager), list_(list), mail_(std::make_unique<TPellSendMailObject>()) {}

TPlanTask::~TPlanTask() = default;

// Copies the number, the settings and the run state. RunStart, OnChange, the manager and the
// owning list stay this task's own.
void TPlanTask::Assign(const TPlanTask& source) {
  if (&source == this) return;
  TaskNum = source.TaskNum;
  AssignSettings(source);
  State = source.State;
  CurrentResult = source.CurrentResult;
  LastRunTime = source.LastRunTime;
  LastEndTime = source.LastEndTime;
  LastResult = source.LastResult;
}

// Settings only. The mail settings are copied into this task's own mail object, so the two tasks
// do not share one.
void TPlanTask::AssignSettings(const TPlanTask& source) {
  if (&source == this) return;
  Type = source.Type;
  Description = source.Description;
  ExeFileName = source.ExeFileName;
  ExeParameters = source.ExeParameters;
  Enabled = source.Enabled;
  mail_->Assign(*source.mail_);
  Periodicity = source.Periodicity;
  PeriodInterval = source.PeriodInterval;
  PeriodPermanent = source.PeriodPermanent;
  PeriodWeek = source.PeriodWeek;
  PeriodMonth = source.PeriodMonth;
  PeriodYear_Day = source.PeriodYear_Day;
  PeriodYear_Month = source.PeriodYear_Month;
  FirstDate = source.FirstDate;
  FirstTime = source.FirstTime;
  MaxTime = source.MaxTime;
  TimeOut = source.TimeOut;
  PauseFrom = source.PauseFrom;
  PauseTo = source.PauseTo;
  ParentTaskName = source.ParentTaskName;
  ConditionType = source.ConditionType;
}

// TaskNum must be set first, because it names the section. A missing key takes the default shown;
// LastResult -1 means no result yet, as in ResetRunInfo.
void TPlanTask::LoadFromIni(const TIniFile& ini) {
  const QString s = QString::number(TaskNum);
  Type = ini.ReadString(s, QStringLiteral("Type"), QString());
  Description = ini.ReadString(s, QStringLiteral("Description"), QString());
  Enabled = ini.ReadBool(s, QStringLiteral("Enabled"), true);
  ExeFileName = ini.ReadString(s, QStringLiteral("ExeFileName"), QString());
  ExeParameters = ini.ReadString(s, QStringLiteral("ExeParameters"), QString());
  LastRunTime = ini.ReadDateTime(s, QStringLiteral("LastRunTime"), 0);
  LastEndTime = ini.ReadDateTime(s, QStringLiteral("LastEndTime"), 0);
  LastResult = ini.ReadInteger(s, QStringLiteral("LastResult"), -1);
  mail_->LoadFromIni(ini, s);
  Periodicity = ini.ReadInteger(s, QStringLiteral("Periodicity"), ppOnce);
  PeriodInterval = ini.ReadInteger(s, QStringLiteral("PeriodInterval"), 0);
  PeriodPermanent = ini.ReadInteger(s, QStringLiteral("PeriodPermanent"), 0);
  // Cleared first, so days from an earlier load do not survive. Bits 1..7 follow QDate::dayOfWeek
  // (Monday 1). Items that are not numbers or lie outside 1..7 are dropped: "1, 3,x,9" sets days 1
  // and 3.
  PeriodWeek.reset();
  for (const QString& day : ini.ReadString(s, QStringLiteral("PeriodWeek"), QString()).split(QLatin1Char(','))) {
    bool ok = false;
    const int n = day.trimmed().toInt(&ok);
    if (ok && n >= 1 && n <= 7) PeriodWeek.set(size_t(n));
  }
  PeriodMonth = ini.ReadInteger(s, QStringLiteral("PeriodMonth"), 0);
  PeriodYear_Day = ini.ReadInteger(s, QStringLiteral("PeriodYear_Day"), 0);
  PeriodYear_Month = ini.ReadInteger(s, QStringLiteral("PeriodYear_Month"), 0);
  FirstDate = ini.ReadDate(s, QStringLiteral("FirstDate"), 0);
  FirstTime = ini.ReadTime(s, QStringLiteral("FirstTime"), 0);
  MaxTime = ini.ReadInteger(s, QStringLiteral("MaxTime"), 0);
  TimeOut = ini.ReadInteger(s, QStringLiteral("TimeOut"), 0);
  PauseFrom = ini.ReadTime(s, QStringLiteral("PauseFrom"), 0);
  PauseTo = ini.ReadTime(s, QStringLiteral("PauseTo"), 0);
  // Only the first parent is read, matching the single parent that SaveToIni writes.
  ParentTaskName = ini.ReadInteger(s, QStringLiteral("ParentTaskName_1"), 0);
  ConditionType = ini.ReadInteger(s, QStringLiteral("ConditionType_1"), pcAlways);
}

// Writes only the keys of the current periodicity. A reload then gives the other keys their
// defaults; for example, PauseFrom and PauseTo come back as 0 unless the task is permanent.
void TPlanTask::SaveToIni(TIniFile& ini) const {
  const QString s = QString::number(TaskNum);
  TIniUpdate update(ini);
  // The whole section is erased before writing, so keys left from a former periodicity do not
  // linger and come back on the next load.
  ini.EraseSection(s);
  ini.WriteString(s, QStringLiteral("Type"), Type);
  ini.WriteString(s, QStringLiteral("Description"), Description);
  ini.WriteBool(s, QStringLiteral("Enabled"), Enabled);
  ini.WriteString(s, QStringLiteral("ExeFileName"), ExeFileName);
  ini.WriteString(s, QStringLiteral("ExeParameters"), ExeParameters);
  ini.WriteDateTime(s, QStringLiteral("LastRunTime"), LastRunTime);
  ini.WriteDateTime(s, QStringLiteral("LastEndTime"), LastEndTime);
  ini.WriteInteger(s, QStringLiteral("LastResult"), LastResult);
  mail_->SaveToIni(ini, s);
  ini.WriteInteger(s, QStringLiteral("Periodicity"), Periodicity);
  switch (Periodicity) {
    case ppPermanent:
      ini.WriteInteger(s, QStringLiteral("PeriodPermanent"), PeriodPermanent);
      ini.WriteTime(s, QStringLiteral("PauseFrom"), PauseFrom);
      ini.WriteTime(s, QStringLiteral("PauseTo"), PauseTo);
      break;
    // These two periodicities keep only PeriodInterval.
    case ppInterval2:
    case ppInterval3:
      ini.WriteInteger(s, QStringLiteral("PeriodInterval"), PeriodInterval);
      break;
    case ppWeekly: {
      QStringList days;
      for (int d = 1; d <= 7; ++d) {
        if (PeriodWeek.test(size_t(d))) days << QString::number(d);
      }
      ini.WriteString(s, QStringLiteral("PeriodWeek"), days.join(QLatin1Char(',')));
      break;
    }
    case ppMonthly:
      ini.WriteInteger(s, QStringLiteral("PeriodMonth"), PeriodMonth);
      break;
    case ppYearly:
      ini.WriteInteger(s, QStringLiteral("PeriodYear_Day"), PeriodYear_Day);
      ini.WriteInteger(s, QStringLiteral("PeriodYear_Month"), PeriodYear_Month);
      break;
    // ParentTaskCount is always written as 1, since a task has exactly one parent.
    case ppAfterTask:
      ini.WriteInteger(s, QStringLiteral("ParentTaskCount"), 1);
      ini.WriteInteger(s, QStringLiteral("ParentTaskName_1"), ParentTaskName);
      ini.WriteInteger(s, QStringLiteral("ConditionType_1"), ConditionType);
      break;
    default:
      break;
  }
  ini.WriteDate(s, QStringLiteral("FirstDate"), FirstDate);
  ini.WriteTime(s, QStringLiteral("FirstTime"), FirstTime);
  ini.WriteInteger(s, QStringLiteral("MaxTime"), MaxTime);
  ini.WriteInteger(s, QStringLiteral("TimeOut"), TimeOut);
  update.Commit();
}

// Makes the task look as if it never ran: lastRunForSchedule then gives 0, and baseDate falls back
// to FirstDate.
void TPlanTask::ResetRunInfo() {
  LastResult = -1;
  RunStart = 0;
  LastRunTime = 0;
  LastEndTime = 0;
}

// Case-sensitive comparison, so "external" counts as a plugin.
bool TPlanTask::IsPlugin() const { return Type != ExternalType; }

// 0 means no parent. With duplicate numbers, FindTask returns the first task in the list.
TPlanTask* TPlanTask::ParentTask() const {
  return ParentTaskName == 0 || !list_ ? nullptr : list_->FindTask(ParentTaskName);
}

// Walks up through after-task tasks to the first task of another periodicity. It returns null when
// a parent is missing, or when the walk has taken more steps than the list has tasks, which only a
// cycle allows. Without a list, ParentTask gives null, so the loop still ends.
TPlanTask* TPlanTask::RootTask() const {
  const TPlanTask* task = this;
  // A cycle of parents is a broken chain too.
  for (int steps = 0; task && task->Periodicity == ppAfterTask; ++steps) {
    if (list_ && steps > list_->Count()) return nullptr;
    task = task->ParentTask();
  }
  return const_cast<TPlanTask*>(task);
}

// Every task naming this one's number as its parent, in list order, whatever their periodicity.
std::vector<TPlanTask*> TPlanTask::GetChildren() const {
  std::vector<TPlanTask*> children;
  if (!list_) return children;
  for (int i = 0; i < list_->Count(); ++i) {
    TPlanTask* task = list_->GetItem(i);
    if (task != this && task->ParentTaskName == TaskNum) children.push_back(task);
  }
  return children;
}

// Unlike nextMonthly, monthly needs the exact day here, so day 31 never matches in April.
// Periodicities without a case give false.
bool TPlanTask::DayMatches(TDateTime date) const {
  const QDate d = PellDateTime::toQDate(date);
  switch (Periodicity) {
    case ppOnce:
    case ppPermanent:
    case ppDaily:
    case ppAfterTask:
      return true;
    case ppWeekly: return PeriodWeek.test(size_t(d.dayOfWeek()));
    case ppMonthly: return d.day() == PeriodMonth;
    case ppYearly: return d.day() == PeriodYear_Day && d.month() == PeriodYear_Month;
    default: return false;
  }
}

// --- Schedules ----------------------------------------------------------------------

TPlanTask::TClockView TPlanTask::clockAt(TDateTime now, TDateTime previousCheck) {
  // The previous check counts only when it is set and not after now. Otherwise since equals now,
  // and no run before now counts as missed.
  TClockView clock;
  clock.now = toMinutes(now);
  clock.today = dayStart(clock.now);
  clock.since = previousCheck > 0 && previousCheck <= now ? toMinutes(previousCheck) : clock.now;
  return clock;
}

// 0 when the task never ran or its last run lies after now (a clock set back), so such a run is
// ignored.
qint64 TPlanTask::lastRunForSchedule(const TClockView& clock) const {
  const qint64 last = toMinutes(LastRunTime);
  return LastRunTime > 0 && last <= clock.now ? last : 0;
}

// Only a run that did its work counts: a tool's success, or an external program's
// success or time-out (its program may well have finished its work). A failed run
// is due again at the next check, as long as the day's MaxTime window lasts.
bool TPlanTask::alreadyRunOn(qint64 candidate, const TClockView& clock) const {
  // The candidate is a day plus the current time of day. On another day, only the day is compared.
  // For today, the last run must be today and not later in the day: a success at 8:00 with a check
  // at 9:30 gives true for today.
  const qint64 last = lastRunForSchedule(clock);
  if (last == 0) return false;
  const bool done = LastResult == trSuccess || (!IsPlugin() && LastResult == trTimeOut);
  if (!done) return false;
  if (dayStart(candidate) != clock.today) return dayStart(last) == dayStart(candidate);
  return dayStart(last) == clock.today && timeOfDay(candidate) >= timeOfDay(last);
}

// Today, or FirstDate's day when the task never ran and that day is later.
qint64 TPlanTask::baseDate(const TClockView& clock) const {
  qint64 base = clock.today;
  if (lastRunForSchedule(clock) == 0) base = std::max(dayStart(toMinutes(FirstDate)), clock.today);
  // Missed for good only when the last chance passed before the previous check.
  const qint64 lastChance = clock.today + timeOfDay(toMinutes(FirstTime)) + qint64(MaxTime) * 60;
  // MaxTime counts hours. With FirstTime 8:00 and MaxTime 2, lastChance is 10:00 today. A check at
  // 10:05 after one at 9:59 still runs today, while a check after one at 10:01 moves to tomorrow.
  if (base == clock.today && clock.since > lastChance) base += kMinutesPerDay;
  return base;
}

// PauseFrom..PauseTo is a window of times of day, both ends included; equal ends mean no pause. A
// run that falls in the window moves to its end.
qint64 TPlanTask::applyPause(qint64 run, const TClockView& clock) const {
  const qint64 from = timeOfDay(toMinutes(PauseFrom));
  const qint64 to = timeOfDay(toMinutes(PauseTo));
  if (from == to) return run;
  // A run that is due starts at the check, so the check's time meets the pause.
  const qint64 start = run == 0 || run <= clock.now ? clock.now : run;
  const qint64 t = timeOfDay(start);
  // With from > to, the window runs over midnight. For a pause from 22:00 to 6:00, a due run
  // checked at 23:10 moves to 6:00 the next day, and one checked at 1:00 moves to 6:00 the same
  // day.
  if (from < to) return t >= from && t <= to ? dayStart(start) + to : run;
  if (t >= from) return dayStart(start) + kMinutesPerDay + to;
  if (t <= to) return dayStart(start) + to;
  // Outside the window the run is returned as given, 0 included.
  return run;
}

// Every month has its run: day PeriodMonth counted on from the month's day 0, so that
// a day beyond a shorter month's end falls into the next month (day 31 of April is
// 1 May). The run of the month before may still be ahead of the base date.
qint64 TPlanTask::nextMonthly(const TClockView& clock) const {
  // A day outside 1..31 never runs.
  if (PeriodMonth < 1 || PeriodMonth > 31) return 0;
  const qint64 base = baseDate(clock);
  const QDate b = toDate(base);
  // Starts one month before the base's month, because that month's overflowed day may fall after
  // the base. Day 31 counted from 1 February lands on 2 or 3 March. Four months always reach a day
  // that is not skipped, unless it already ran.
  QDate month = QDate(b.year(), b.month(), 1).addMonths(-1);
  for (int i = 0; i < 4; ++i, month = month.addMonths(1)) {
    const qint64 day = fromDate(month.addDays(PeriodMonth - 1));
    if (day < base || alreadyRunOn(day + timeOfDay(clock.now), clock)) continue;
    return day + timeOfDay(toMinutes(FirstTime));
  }
  return 0;
}

// Every year has its run: 29 February runs on 28 February in a common year. A day
// that no year has (31 April) never runs.
qint64 TPlanTask::nextYearly(const TClockView& clock) const {
  // Checked against the leap year 2000, so 29.2 passes and 31.4 does not.
  if (PeriodYear_Day <= 0 || PeriodYear_Month <= 0 || !QDate(2000, PeriodYear_Month, PeriodYear_Day).isValid()) return 0;
  const qint64 base = baseDate(clock);
  const int year = toDate(base).year();
  for (int y = year; y <= year + 2; ++y) {
    QDate d(y, PeriodYear_Month, PeriodYear_Day);
    // After the check above, only 29 February in a common year reaches this fallback.
    if (!d.isValid()) d = QDate(y, PeriodYear_Month, 28);
    const qint64 day = fromDate(d);
    if (day < base || alreadyRunOn(day + timeOfDay(clock.now), clock)) continue;
    return day + timeOfDay(toMinutes(FirstTime));
  }
  return 0;
}

// Returns the minute of the next run, or 0 for none; a task that is running has none.
qint64 TPlanTask::nextRun(const TClockView& clock) const {
  if (IsRunning()) return 0;
  const qint64 firstTime = timeOfDay(toMinutes(FirstTime));
  switch (Periodicity) {
    case ppOnce: {
      if (lastRunForSchedule(clock) != 0) return 0;
      const qint64 run = std::max(dayStart(toMinutes(FirstDate)), clock.today) + firstTime;
      // With FirstTime 8:00 and a check at 9:00 after one at 7:59, the run at 8:00 is due. From
      // NextRunTime, since equals now (9:00), so the run counts as missed and the result is 0.
      return clock.since > run ? 0 : run;
    }
    // PeriodPermanent counts minutes after the last end. Before any end, the first run counts only
    // when FirstDate is today or later. Otherwise run stays 0, which IsDue takes as due at once.
    case ppPermanent: {
      qint64 run = 0;
      if (LastEndTime > 0) {
        run = toMinutes(LastEndTime) + PeriodPermanent;
      } else if (dayStart(toMinutes(FirstDate)) >= clock.today) {
        run = toMinutes(FirstDate) + firstTime;
      }
      return applyPause(run, clock);
    }
    case ppDaily: {
      qint64 day = baseDate(clock);
      if (alreadyRunOn(day + timeOfDay(clock.now), clock)) day += kMinutesPerDay;
      return day + firstTime;
    }
    case ppWeekly: {
      const qint64 base = baseDate(clock);
      // Eight days reach the same weekday a week on, in case today's run is already done. A week
      // without days gives 0.
      for (int i = 0; i < 8; ++i) {
        const qint64 day = base + i * kMinutesPerDay;
        if (PeriodWeek.test(size_t(toDate(day).dayOfWeek())) && !alreadyRunOn(day + timeOfDay(clock.now), clock))
          return day + firstTime;
      }
      return 0;
    }
    case ppMonthly: return nextMonthly(clock);
    case ppYearly: return nextYearly(clock);
    default: return 0;
  }
}

// Uses no previous check, so a time already passed today is not given.
TDateTime TPlanTask::NextRunTime(TDateTime now) const {
  const qint64 run = nextRun(clockAt(now, 0));
  return run == 0 ? 0 : fromMinutes(run);
}

// Due when the next run, seen with the previous check, lies at or before now.
bool TPlanTask::IsDue(TDateTime now, TDateTime previousCheck) {
  const TClockView clock = clockAt(now, previousCheck);
  switch (Periodicity) {
    case ppOnce:
    case ppDaily:
    case ppWeekly:
    case ppMonthly:
    case ppYearly: {
      const qint64 run = nextRun(clock);
      return run > 0 && run <= clock.now;
    }
    case ppPermanent: {
      if (IsRunning()) return false;
      const qint64 run = nextRun(clock);
      // 0 here means no end time and a past FirstDate: the task runs at once.
      return run == 0 || run <= clock.now;
    }
    case ppAfterTask: {
      // Only a task still waiting is checked, and only once its parent has stopped. CurrentResult
      // 0 counts as success.
      if (State != psWaiting) return false;
      const TPlanTask* parent = ParentTask();
      if (!parent || parent->IsRunning()) return false;
      bool met = false;
      switch (ConditionType) {
        case pcSuccess: met = parent->CurrentResult == 0; break;
        case pcFailure: met = parent->CurrentResult != 0; break;
        case pcAlways: met = true; break;
        default: break;
      }
      // An unmet condition, or an unknown ConditionType, makes the task inactive. Later checks
      // then return false until State is psWaiting again.
      if (!met) State = psInactive;
      return met;
    }
    default:
      return false;
  }
}

// Monthly and yearly tasks take today's day (and month). Periodicities without a case here are
// left untouched.
void TPlanTask::SetDefaultSchedule(TDateTime now) {
  const QDate today = PellDateTime::toQDate(now);
  switch (Periodicity) {
    case ppOnce:
    case ppPermanent:
    case ppDaily:
    case ppWeekly:
      break;
    case ppMonthly:
      PeriodMonth = today.day();
      break;
    case ppYearly:
      PeriodYear_Day = today.day();
      PeriodYear_Month = today.month();
      break;
    default:
      return;
  }
  // A minute from now; one past midnight is tomorrow's.
  const qint64 proposed = toMinutes(now) + 1;
  FirstTime = fromMinutes(timeOfDay(proposed));
  applyNextRun(now, dayStart(proposed));
}

// First day 0 is the epoch, so baseDate and ppOnce fall back to today.
void TPlanTask::RecomputeFirstRun(TDateTime now) { applyNextRun(now, 0); }

// FirstDate is set first because nextRun reads it through baseDate and ppOnce. The run found then
// replaces both FirstDate and FirstTime, so they hold the actual first run.
void TPlanTask::applyNextRun(TDateTime now, qint64 firstDay) {
  const qint64 nowMinutes = toMinutes(now);
  FirstDate = fromMinutes(firstDay);
  const qint64 run = nextRun(clockAt(now, 0));
  FirstDate = fromMinutes(run == 0 ? dayStart(nowMinutes) : dayStart(run));
  // Without a next run (a week without days): today at 0:00.
  FirstTime = run == 0 ? 0 : fromMinutes(timeOfDay(run));
}

// Returns the first problem as a message for the user, or an empty string when the settings can be
// used.
QString TPlanTask::SettingsError(TDateTime now) const {
  // The one tool that takes its whole job from its own settings.
  static const QString withoutParameters = QStringLiteral("PIPIT");
  if (Type.isEmpty() || Description.isEmpty() || ExeFileName.isEmpty()) return QStringLiteral("Není zadán popis úlohy.");
  if (IsPlugin() && ExeParameters.isEmpty() && Type.compare(withoutParameters, Qt::CaseInsensitive) != 0)
    return QStringLiteral("Nejsou zadány parametry úlohy.");
  // Only a first date of today or later must fit the week, month or year setting; past dates are
  // not checked.
  if (FirstDate >= std::floor(now) && !DayMatches(FirstDate))
    return QStringLiteral("Datum prvního spuštění nesplňuje zadané kritérium.");
  if (Periodicity == ppAfterTask && !ParentTask()) return QStringLiteral("Není zvolena nadřízená úloha.");
  return {};
}

// Only for one-off tasks. The date plus FirstTime's fraction of a day, cut to the minute, must
// still lie after the current minute.
bool TPlanTask::FirstRunAfter(TDateTime now) const {
  return Periodicity == ppOnce &&
         PlanSchedule::TruncMinute(FirstDate + (FirstTime - std::floor(FirstTime))) > PlanSchedule::TruncMinute(now);
}

void TPlanTask::FillMailDefaults(bool sms, const QString& email) { mail_->FillDefaults(sms, email, Type); }

// The periodicity's name, followed in parentheses by its detail. For example, day 5 of each month
// gives the monthly name and "(5.den v …)" with the formatted FirstTime.
QString TPlanTask::GetScheduleText() const {
  QString detail;
  switch (Periodicity) {
    case ppOnce: detail = PellDateTime::formatShortDate(FirstDate); break;
    case ppPermanent: detail = QStringLiteral("%1 min").arg(PeriodPermanent); break;
    case ppWeekly: {
      QStringList days;
      for (int d = 1; d <= 7; ++d) {
        if (PeriodWeek.test(size_t(d))) days << PellSysUtils::GetShortDayName(d);
      }
      detail = days.join(QLatin1Char(','));
      break;
    }
    case ppMonthly: detail = QStringLiteral("%1.den").arg(PeriodMonth); break;
    case ppYearly: detail = QStringLiteral("%1.%2").arg(PeriodYear_Day).arg(PeriodYear_Month); break;
    case ppAfterTask:
      if (const TPlanTask* parent = ParentTask()) detail = parent->Description;
      break;
    default: break;
  }
  // The time is added for one-off tasks and for periodicities whose values lie from ppDaily to
  // ppYearly.
  if (Periodicity == ppOnce || (Periodicity >= ppDaily && Periodicity <= ppYearly)) {
    detail = PellSysUtils::AddString(detail, QStringLiteral("v %1").arg(PellDateTime::formatShortTime(FirstTime)),
                                     QStringLiteral(" "));
  }
  const QString name = PlanSchedule::PeriodicityName(Periodicity);
  return detail.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, detail);
}

// --- List -----------------------------------------------------------------------------

TPlanTask* TPlanTaskList::AddTask(int taskNum) {
  // Numbers are not checked for duplicates; FindTask returns the first. The task gets the list's
  // OnChange when one is set.
  auto task = std::make_unique<TPlanTask>(manager_, this);
  task->TaskNum = taskNum;
  if (onChange_) task->OnChange = onChange_;
  items_.push_back(std::move(task));
  return items_.back().get();
}

// Linear search; the first task with the number, or null.
TPlanTask* TPlanTaskList::FindTask(int taskNum) const {
  for (const auto& task : items_) {
    if (task->TaskNum == taskNum) return task.get();
  }
  return nullptr;
}

// Destroys the task, so any pointer kept to it is no longer valid. Nothing happens if the task is
// not in the list.
void TPlanTaskList::Remove(TPlanTask* task) {
  std::erase_if(items_, [task](const std::unique_ptr<TPlanTask>& item) { return item.get() == task; });
}

void TPlanTaskList::Sort(TDateTime now) {
  // Lists hold thousands of chained tasks: every link is looked up once, through a
  // table of the numbers, and no step walks the list again.
  std::unordered_map<int, const TPlanTask*> byNumber;
  // try_emplace keeps the first task of a number, as FindTask does.
  for (const auto& task : items_) byNumber.try_emplace(task->TaskNum, task.get());  // FindTask: the first
  std::unordered_map<const TPlanTask*, const TPlanTask*> parentOf;
  for (const auto& task : items_) {
    // Parent 0 or an unknown number gives null; such a task's chain is broken.
    const auto found = task->ParentTaskName == 0 ? byNumber.end() : byNumber.find(task->ParentTaskName);
    parentOf[task.get()] = found == byNumber.end() ? nullptr : found->second;
  }
  // The root of each task as RootTask gives it: a chain that ends in a missing
  // task or runs in a cycle has none. Each task's root is found once.
  std::unordered_map<const TPlanTask*, const TPlanTask*> rootOf;
  std::unordered_set<const TPlanTask*> onPath;
  std::vector<const TPlanTask*> path;
  for (const auto& start : items_) {
    path.clear();
    onPath.clear();
    const TPlanTask* task = start.get();
    const TPlanTask* root = nullptr;
    for (;;) {
      if (!task) break;
      // A root already found ends the walk, so the walk up each chain is done only once.
      if (const auto known = rootOf.find(task); known != rootOf.end()) {
        root = known->second;
        break;
      }
      if (task->Periodicity != ppAfterTask) {
        root = task;
        break;
      }
      // A task met twice on one walk means a cycle: root stays null, and every task on the path is
      // broken.
      if (!onPath.insert(task).second) break;  // a cycle
      path.push_back(task);
      task = parentOf[task];
    }
    // A task of another periodicity is its own root, also when the walk started below it.
    if (task && task->Periodicity != ppAfterTask) rootOf[task] = task;
    for (const TPlanTask* t : path) rootOf[t] = root;
  }

  std::vector<std::unique_ptr<TPlanTask>> roots;
  // A task whose chain of parents breaks compares equal to every other: it keeps its
  // place among the roots and the broken tasks (the slots of the list before the sort).
  std::vector<std::pair<size_t, std::unique_ptr<TPlanTask>>> broken;
  // Counts the places of roots and broken tasks in list order; followers take no place.
  size_t slot = 0;
  std::unordered_map<const TPlanTask*, std::vector<std::unique_ptr<TPlanTask>>> followers;
  std::unordered_map<const TPlanTask*, TDateTime> nextRun;
  for (auto& task : items_) {
    const TPlanTask* root = rootOf[task.get()];
    if (!root) {
      broken.emplace_back(slot++, std::move(task));
    } else if (root == task.get()) {
      ++slot;
      // Computed once per root, so the comparator does not recompute it.
      nextRun[root] = task->NextRunTime(now);
      roots.push_back(std::move(task));
    } else {
      followers[root].push_back(std::move(task));
    }
  }
  // Enabled roots first, then by next run. A root without one (0) goes before any dated one, and
  // ties keep their order.
  std::stable_sort(roots.begin(), roots.end(), [&](const auto& a, const auto& b) {
    if (a->Enabled != b->Enabled) return a->Enabled;
    return nextRun[a.get()] < nextRun[b.get()];
  });
  items_.clear();
  auto nextBroken = broken.begin();
  size_t placedSlots = 0;
  // Puts back each broken task whose old place has come. Example: for R1, B, R2 sorted to R2, R1,
  // B keeps place 1, giving R2, B, R1, with followers after their roots.
  const auto placeBroken = [&] {
    for (; nextBroken != broken.end() && nextBroken->first == placedSlots; ++nextBroken, ++placedSlots)
      items_.push_back(std::move(nextBroken->second));
  };
  for (auto& root : roots) {
    placeBroken();
    ++placedSlots;
    // The followers of one root: each as soon as its parent is placed, the one with
    // the first Description (without case, then the earlier in the list) among those
    // that may come next.
    std::vector<std::unique_ptr<TPlanTask>>& rest = followers[root.get()];
    // Parents may be the root or other followers of it.
    std::unordered_map<const TPlanTask*, std::vector<size_t>> childrenOf;
    for (size_t i = 0; i < rest.size(); ++i) childrenOf[parentOf[rest[i].get()]].push_back(i);
    const auto before = [&rest](size_t a, size_t b) {
      const int order = rest[a]->Description.compare(rest[b]->Description, Qt::CaseInsensitive);
      return order != 0 ? order < 0 : a < b;
    };
    std::set<size_t, decltype(before)> ready(before);
    const auto release = [&](const TPlanTask* parent) {
      if (const auto children = childrenOf.find(parent); children != childrenOf.end())
        ready.insert(children->second.begin(), children->second.end());
    };
    // An index can enter ready after the fallback below has placed it; placed lets the loop skip
    // it.
    std::vector<bool> placed(rest.size(), false);
    size_t firstUnplaced = 0;
    release(root.get());
    items_.push_back(std::move(root));
    for (size_t remaining = rest.size(); remaining > 0;) {
      size_t next;
      // Takes the first ready follower; when none is ready, the earliest unplaced one in list
      // order, so the loop always ends.
      if (!ready.empty()) {
        next = *ready.begin();
        ready.erase(ready.begin());
      } else {
        while (placed[firstUnplaced]) ++firstUnplaced;
        next = firstUnplaced;
      }
      if (placed[next]) continue;
      placed[next] = true;
      --remaining;
      const TPlanTask* task = rest[next].get();
      items_.push_back(std::move(rest[next]));
      release(task);
    }
  }
  // Broken tasks whose places come after the last root.
  placeBroken();
  // Any broken task still left goes at the end, in its old order.
  for (; nextBroken != broken.end(); ++nextBroken) items_.push_back(std::move(nextBroken->second));
}
