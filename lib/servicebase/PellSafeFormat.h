// Locale-independent formatting of the e-mail import programs.
//
// Records, SQL literals and log lines of these programs write numbers and
// date-times the same way on every machine: "." as decimal separator, dates
// "d.M.yyyy", times "h:mm" (hours without a leading zero). The host locale is
// never consulted. Stateless; any thread.
#pragma once

#include <QString>
#include <QVariant>

#include "PellDateTime.h"
#include "PellSysUtils.h"

namespace PellSafeFormat {

// General format: the shortest form up to 15 significant digits ("1.5", "1E20").
QString SafeFloatToStr(double value);
// A currency amount (x10000) in the general format ("12.5").
QString SafeCurrToStr(TCurrency value);
// "d.M.yyyy h:mm"; seconds are not written, midnight gives "0:00".
QString SafeDateTimeToStr(TDateTime value);
QString SafeDateToStr(TDateTime value);  // "d.M.yyyy"
QString SafeTimeToStr(TDateTime value);  // "h:mm"

// The decimal text of a variant that holds an integer of any width but the 16-bit
// signed one (which the system's variants never carried as a number); false otherwise.
bool SafeIntegerToStr(const QVariant& value, QString& text);

// printf-style formatting (%d, %.4d, %s with UTF-8 text, %f) with "." as decimal separator.
template <typename... Args>
QString SafeFormat(const char* format, Args... args) {
  return QString::asprintf(format, args...);
}

}  // namespace PellSafeFormat
