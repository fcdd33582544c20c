#include "PellSafeFormat.h"

namespace PellSafeFormat {

QString SafeFloatToStr(double value) {
  // The system's float text differs from this one only in its decimal separator.
  return PellNumber::floatToText(value).replace(QLatin1Char(','), QLatin1Char('.'));
}

QString SafeCurrToStr(TCurrency value) { return SafeFloatToStr(PellSysUtils::CurrencyToDouble(value)); }

QString SafeDateTimeToStr(TDateTime value) { return PellDateTime::format(QStringLiteral("d.M.yyyy H:mm"), value); }

QString SafeDateToStr(TDateTime value) { return PellDateTime::format(QStringLiteral("d.M.yyyy"), value); }

QString SafeTimeToStr(TDateTime value) { return PellDateTime::format(QStringLiteral("H:mm"), value); }

}  // namespace PellSafeFormat
