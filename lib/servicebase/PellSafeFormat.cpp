/*
 * Formats numbers and date-times with fixed separators and patterns instead of the host locale.
 * Floats go through PellNumber with any comma turned into a point, and currency goes through its
 * double value. Dates and times use fixed PellDateTime patterns, and integer variants become
 * full-width decimal text.
 */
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

bool SafeIntegerToStr(const QVariant& value, QString& text) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
      // Every signed width and the narrower unsigned ones fit in a qlonglong; Short is not listed
      // and gives false.
      text = QString::number(value.toLongLong());  // the whole value, never cut to 32 bits
      return true;
    case QMetaType::ULong:
    case QMetaType::ULongLong:
      // Unsigned 64-bit values need toULongLong: 18446744073709551615 would read as -1 through
      // toLongLong.
      text = QString::number(value.toULongLong());
      return true;
    default:
      return false;
  }
}

}  // namespace PellSafeFormat
