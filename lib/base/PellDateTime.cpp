/*
 * Converts between Qt dates and a double day count from 30.12.1899, formats such values in fixed
 * Czech patterns and parses them back, and formats numbers with a decimal comma. Every formatter
 * decodes through wallClock, which builds a UTC QDateTime so that local clock changes cannot shift
 * the shown time. Only toQDateTime interprets the value in the local zone. The parsers accept the
 * forms the formatters produce and write the output only on success.
 */
#include "PellDateTime.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>

namespace {

constexpr double kMsPerDay = 86400000.0;

// Genitive month names, indexed by month - 1, placed after the day number in the long date.
const char* const kMonthGenitive[12] = {
    "ledna", "února", "března", "dubna", "května", "června",
    "července", "srpna", "září", "října", "listopadu", "prosince"};

}  // namespace

namespace PellDateTime {

QDate epoch() { return QDate(1899, 12, 30); }

TDateTime fromQDate(const QDate& date) {
  // An invalid date becomes 0, the epoch itself, rather than an error.
  return date.isValid() ? double(epoch().daysTo(date)) : 0.0;
}

TDateTime fromQDateTime(const QDateTime& value) {
  const QDateTime local = value.toLocalTime();
  const double days = double(epoch().daysTo(local.date()));
  // The value is moved to local time first; the fraction is milliseconds of the day over 86400000,
  // so 12:00 gives 0.5.
  return combine(days, local.time().msecsSinceStartOfDay() / kMsPerDay);
}

// Before the epoch the time is subtracted so that the fraction grows away from zero as the day
// does: day -2 with 0.25 gives -2.25.
TDateTime combine(TDateTime day, TDateTime time) { return day >= 0 ? day + time : day - time; }

QDateTime wallClock(TDateTime value) {
  // NaN, infinities and values more than 3e6 days from the epoch yield an invalid result.
  if (!std::isfinite(value) || std::fabs(value) > 3e6) return {};
  double whole = std::trunc(value);
  // The fraction is taken by absolute value because negative values hold the time as a negative
  // fraction: -2.25 gives whole -2 and 6 hours.
  qint64 ms = std::llround(std::fabs(value - whole) * kMsPerDay);
  if (ms >= qint64(kMsPerDay)) {  // rounding reached the next midnight
    ms -= qint64(kMsPerDay);
    // The carried day moves away from the epoch, matching the sign rule of combine.
    whole += value >= 0 ? 1 : -1;
  }
  const QDate day = epoch().addDays(qint64(whole));
  // UTC serves only as a zone without clock changes; the date and time are the local wall-clock
  // ones.
  return QDateTime(day, QTime::fromMSecsSinceStartOfDay(int(ms)), Qt::UTC);
}

QDateTime toQDateTime(TDateTime value) {
  const QDateTime wall = wallClock(value);
  if (!wall.isValid()) return {};
  const QDateTime local(wall.date(), wall.time());
  if (local.isValid()) return local;
  // A wall-clock time that the local clock skipped (spring change of the clocks):
  // the moment it names when read with the offset in force before the change,
  // i.e. later by the length of the gap (2:30 of a skipped hour is 3:30).
  const qint64 asUtc = wall.toMSecsSinceEpoch();
  // The offset is sampled one day earlier, at a moment outside the skipped gap.
  const int offsetBefore = QDateTime::fromMSecsSinceEpoch(asUtc - qint64(kMsPerDay)).offsetFromUtc();
  // Subtracting that offset from the wall time read as UTC gives the moment: 2:30 at +1 h is 1:30
  // UTC, which shows as 3:30 after the change.
  return QDateTime::fromMSecsSinceEpoch(asUtc - qint64(offsetBefore) * 1000);
}

QDate toQDate(TDateTime value) { return wallClock(value).date(); }

TDateTime now() { return fromQDateTime(QDateTime::currentDateTime()); }

TDateTime date() { return fromQDate(QDate::currentDate()); }

TDateTime encodeDate(int year, int month, int day) { return fromQDate(QDate(year, month, day)); }

TDateTime encodeTime(int hour, int minute, int second, int msec) {
  // 12:30:00 gives 45000000 ms / 86400000 = 0.5208333.
  return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / kMsPerDay;
}

qint64 millisecondsBetween(TDateTime a, TDateTime b) {
  const QDateTime qa = wallClock(a), qb = wallClock(b);
  // Wall-clock difference: both values are local times, so no zone shift applies.
  const qint64 days = qa.date().daysTo(qb.date());
  // From 1.0 (31.12.1899 0:00) to 1.5 this is 0 days plus 43200000 ms.
  return days * qint64(kMsPerDay) + (qb.time().msecsSinceStartOfDay() - qa.time().msecsSinceStartOfDay());
}

QString format(const QString& pattern, TDateTime value) {
  const QDateTime dt = wallClock(value);
  return dt.isValid() ? dt.toString(pattern) : QString();
}

QString formatShortDate(TDateTime value) { return format(QStringLiteral("d.M.yyyy"), value); }
QString formatLongTime(TDateTime value) { return format(QStringLiteral("H:mm:ss"), value); }
QString formatShortTime(TDateTime value) { return format(QStringLiteral("H:mm"), value); }
QString formatLogStamp(TDateTime value) { return format(QStringLiteral("dd.MM.yyyy hh:mm:ss"), value); }

QString formatDateTime(TDateTime value) {
  const QDateTime dt = wallClock(value);
  if (!dt.isValid()) return {};
  // A value at exactly midnight prints as the short date alone, so a whole-day value shows no
  // time.
  if (dt.time().msecsSinceStartOfDay() == 0) return formatShortDate(value);
  return dt.toString(QStringLiteral("d.M.yyyy H:mm:ss"));
}

QString formatLongDate(TDateTime value) {
  const QDate d = toQDate(value);
  if (!d.isValid()) return {};
  // Invalid values return above, so month() - 1 stays within 0..11.
  return QStringLiteral("%1. %2 %3").arg(d.day()).arg(QString::fromUtf8(kMonthGenitive[d.month() - 1])).arg(d.year());
}

bool parseShortDate(const QString& text, TDateTime* value) {
  // The day, month and year match loosely (1 to 2, 1 to 2 and 1 to 4 digits), and QDate then
  // rejects impossible dates such as 31.2.2024; a year written as 24 stays year 24.
  static const QRegularExpression re(QStringLiteral("^\\s*(\\d{1,2})\\.(\\d{1,2})\\.(\\d{1,4})\\s*$"));
  const auto m = re.match(text);
  if (!m.hasMatch()) return false;
  const QDate d(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
  if (!d.isValid()) return false;
  *value = fromQDate(d);
  return true;
}

bool parseTime(const QString& text, TDateTime* value) {
  static const QRegularExpression re(QStringLiteral("^\\s*(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?\\s*$"));
  const auto m = re.match(text);
  if (!m.hasMatch()) return false;
  const int h = m.captured(1).toInt(), mi = m.captured(2).toInt();
  const int s = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
  // Seconds are optional, so 7:05 gives 7 h 5 min 0 s, while 24:00 is refused.
  if (h > 23 || mi > 59 || s > 59) return false;
  *value = encodeTime(h, mi, s);
  return true;
}

bool parseDateTime(const QString& text, TDateTime* value) {
  const QString t = text.trimmed();
  // Only the first blank splits the date from the time; with no blank the text must be a date
  // alone and the time stays 0.
  const qsizetype blank = t.indexOf(QLatin1Char(' '));
  TDateTime d = 0, tm = 0;
  if (blank < 0) {
    if (!parseShortDate(t, &d)) return false;
  } else if (!parseShortDate(t.left(blank), &d) || !parseTime(t.mid(blank + 1), &tm)) {
    return false;
  }
  *value = combine(d, tm);
  return true;
}

bool parseLogStamp(const QString& text, TDateTime* value) { return parseDateTime(text, value); }

}  // namespace PellDateTime

namespace PellNumber {

QString floatToText(double value) {
  // Non-finite values get fixed words; NaN is detected by value != value.
  if (!std::isfinite(value)) return value != value ? QStringLiteral("NAN") : (value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF"));
  const double a = std::fabs(value);
  QString s;
  // Exponent form is used for magnitudes of at least 1e15 or below 1e-5: 1e20 gives
  // "1.00000000000000E+20", which trimming and the integer exponent turn into "1E20".
  if (value != 0 && (a >= 1e15 || a < 1e-5)) {
    s = QString::number(value, 'E', 14);  // d.ddddE+xx
    const qsizetype e = s.indexOf(QLatin1Char('E'));
    QString mant = s.left(e), exp = s.mid(e + 1);
    if (mant.contains(QLatin1Char('.'))) {
      while (mant.endsWith(QLatin1Char('0'))) mant.chop(1);
      if (mant.endsWith(QLatin1Char('.'))) mant.chop(1);
    }
    int ex = exp.toInt();
    s = mant + QLatin1Char('E') + QString::number(ex);
  } else {
    // Otherwise up to 15 significant digits are kept; if 'g' still chose an exponent, fixed
    // notation with 15 decimals is used and then trimmed, so 0.1 gives "0,1".
    s = QString::number(value, 'g', 15);
    if (s.contains(QLatin1Char('e'))) s = QString::number(value, 'f', 15);
    if (s.contains(QLatin1Char('.'))) {
      while (s.endsWith(QLatin1Char('0'))) s.chop(1);
      if (s.endsWith(QLatin1Char('.'))) s.chop(1);
    }
  }
  // The point becomes a comma only after all trimming, so the zero stripping above works on the
  // point form.
  s.replace(QLatin1Char('.'), QLatin1Char(','));
  return s;
}

bool textToFloat(const QString& text, double* value) {
  QString t = text.trimmed();
  // A point is refused before the commas become points, so "1.5" fails while "1,5" parses as 1.5.
  if (t.isEmpty() || t.contains(QLatin1Char('.'))) return false;
  t.replace(QLatin1Char(','), QLatin1Char('.'));
  bool ok = false;
  const double v = t.toDouble(&ok);  // QString::toDouble is locale-independent (C locale)
  if (!ok) return false;
  *value = v;
  return true;
}

QString formatGrouped(double value, int decimals) {
  QString digits = QString::number(std::fabs(value), 'f', decimals);
  QString frac;
  const qsizetype dot = digits.indexOf(QLatin1Char('.'));
  if (dot >= 0) {
    frac = QLatin1Char(',') + digits.mid(dot + 1);
    digits.truncate(dot);
  }
  QString grouped;
  for (qsizetype i = 0; i < digits.size(); ++i) {
    // A blank goes before each digit whose count of remaining digits is a multiple of three:
    // 1234567 gives "1 234 567".
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += QLatin1Char(' ');
    grouped += digits[i];
  }
  // The minus sign is kept only when a non-zero digit remains, so -0.004 with 2 decimals prints
  // "0,00" rather than "-0,00".
  const bool negative = value < 0 && (grouped + frac).contains(QRegularExpression(QStringLiteral("[1-9]")));
  return (negative ? QStringLiteral("-") : QString()) + grouped + frac;
}

bool textToInt(const QString& text, int* value) {
  // The pattern rejects decimals and inner blanks; toInt then fails on values outside the int
  // range.
  static const QRegularExpression re(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
  if (!re.match(text).hasMatch()) return false;
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  if (!ok) return false;
  *value = v;
  return true;
}

}  // namespace PellNumber
