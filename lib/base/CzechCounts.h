// Counts in Czech texts the system builds itself ("přidány 3 firmy").
//
// A Czech noun after a number takes one of three forms: one for 1, another for 2
// to 4, the genitive plural for 0, 5 and more; the verb's participle agrees too
// ("přidána 1 firma", "přidány 3 firmy", "přidáno 5 firem").
#pragma once

#include <QString>

namespace CzechCounts {

// The one of the three forms that agrees with Count (negative counts take Many).
QString Form(qint64 count, const QString& one, const QString& few, const QString& many);
// Count and the agreeing noun: "1 firma", "3 firmy", "5 firem".
QString Count(qint64 count, const QString& one, const QString& few, const QString& many);

}  // namespace CzechCounts
