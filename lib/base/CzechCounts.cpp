/*
 * Picks the Czech noun form for a count: one for 1, another for 2 to 4, a third for all else;
 * Count puts the number in front.
 */
#include "CzechCounts.h"

namespace CzechCounts {

QString Form(qint64 count, const QString& one, const QString& few, const QString& many) {
  if (count == 1) return one;
  return count >= 2 && count <= 4 ? few : many;
}

QString Count(qint64 count, const QString& one, const QString& few, const QString& many) {
  return QString::number(count) + QLatin1Char(' ') + Form(count, one, few, many);
}

}  // namespace CzechCounts
