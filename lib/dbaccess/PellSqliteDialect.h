// The SQLite dialect: the system's SQL as SQLite runs it.
//
// Dates, times and date-times are REAL day numbers (TDateTime), so a value
// read and written again is bit-equal; money is REAL read back rounded to four
// decimal places (exact up to 900 billion); Booleans are 0 and 1. Text columns
// use the collation CZECH, case-insensitive index fields CZECH_CI (ICU,
// registered on every connection). An index I of table T is the SQLite index
// "T$I", as index names are per table in the system's dialect.
#pragma once

#include "PellSQLDialect.h"

class TSqliteDialect : public TPellSQLDialect {
 public:
  static const TSqliteDialect& Instance();

  QString Name() const override { return QStringLiteral("SQLite"); }
  QString RowIdName() const override { return QStringLiteral("rowid"); }
  QString PhysicalIndexName(const QString& table, const QString& index) const override;
  QString CollationName(bool caseInsensitive) const override;
  QString Truth(bool value) const override { return value ? QStringLiteral("1") : QStringLiteral("0"); }
  // SQLite's unary plus keeps a term from choosing an index.
  QString CheckedOnly(const QString& column) const override { return '+' + column; }

  static constexpr const char* kCollation = "CZECH";
  static constexpr const char* kCollationCI = "CZECH_CI";

 protected:
  QString ParamMarker(int n) const override { return QStringLiteral("?%1").arg(n); }
  void RewriteColumnType(std::vector<TSQLToken>& tokens, size_t type, size_t& after, bool hasCollate) const override;
  QString CurrentDayExpression(bool withTime) const override;
  QString DateCastType() const override { return QStringLiteral("INTEGER"); }
};
