// Date-time values and the system's fixed Czech formats.
//
// A TDateTime is a double of days since 30.12.1899 in local time, the whole part
// the day and the fraction the time of day (for days before the epoch the fraction
// still counts forwards from midnight). Formats never follow the host locale:
// short date "d.M.yyyy", time "H:mm:ss", decimal comma, thousands blank. What a
// program writes with these routines it parses back with them.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

using TDateTime = double;

namespace PellDateTime {

// 30.12.1899, day 0.
QDate epoch();

TDateTime fromQDateTime(const QDateTime& value);  // local wall-clock time
TDateTime fromQDate(const QDate& date);
// The local moment of the value; invalid for NaN or out of range. A wall-clock
// time that the local clock skipped (the spring change) is read with the offset
// before the change, so it lands later by the gap; an ambiguous autumn time is
// its first occurrence.
QDateTime toQDateTime(TDateTime value);
// The wall-clock date and time the value encodes, as a UTC date-time, so that no
// change of the clocks can shift or void it: what the formats below show.
QDateTime wallClock(TDateTime value);
QDate toQDate(TDateTime value);
TDateTime now();
TDateTime date();                                  // today at midnight
// Only tests call it: the tests build their dates with it.
TDateTime encodeDate(int year, int month, int day);
TDateTime encodeTime(int hour, int minute, int second, int msec = 0);
// A day (encodeDate, fromQDate) and a time of day as one value: before the epoch the
// time counts away from it, as the whole part does.
TDateTime combine(TDateTime day, TDateTime time);

// Milliseconds between two values, exact for values kept at millisecond precision.
qint64 millisecondsBetween(TDateTime a, TDateTime b);

// "d.M.yyyy", "H:mm:ss", "H:mm" and "d.M.yyyy H:mm:ss" (the time is left out
// when it is midnight, as the system shows date-times).
QString formatShortDate(TDateTime value);
QString formatLongTime(TDateTime value);
QString formatShortTime(TDateTime value);
QString formatDateTime(TDateTime value);
// Czech long date: "31. ledna 2024".
QString formatLongDate(TDateTime value);
// "dd.MM.yyyy hh:mm:ss", the stamp of log lines.
QString formatLogStamp(TDateTime value);
// Any QDateTime pattern applied to the value (Qt pattern letters), never localised.
QString format(const QString& pattern, TDateTime value);

// Parsers of the forms above. Each returns false and leaves *value alone when the
// text is not in the form.
bool parseShortDate(const QString& text, TDateTime* value);
bool parseTime(const QString& text, TDateTime* value);       // "H:mm" or "H:mm:ss"
bool parseDateTime(const QString& text, TDateTime* value);   // date, optionally a blank and a time
// Only tests call it: reads back the stamp of a text log line.
bool parseLogStamp(const QString& text, TDateTime* value);

}  // namespace PellDateTime

namespace PellNumber {

// A float with a decimal comma and up to 15 significant digits, without grouping
// ("1234,5", "0,1", "1E20").
QString floatToText(double value);
// Parses a number with a decimal comma (a decimal point is refused, as the
// system's own texts never hold one); surrounding blanks are allowed.
bool textToFloat(const QString& text, double* value);
// Grouped by blanks with a fixed number of decimals ("1 234 567,50").
QString formatGrouped(double value, int decimals);
// Whole integer text (optional sign, digits only, 32-bit range).
bool textToInt(const QString& text, int* value);

}  // namespace PellNumber
