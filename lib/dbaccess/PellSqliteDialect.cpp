/*
 * Provides the single shared SQLite dialect and its SQL pieces: index names, collation names,
 * column-type rewriting and the current-day expression.
 */
#include "PellSqliteDialect.h"

const TSqliteDialect& TSqliteDialect::Instance() {
  static const TSqliteDialect dialect;
  return dialect;
}

// Only the table part is upper-cased: table orders with index ByDate gives ORDERS$ByDate.
QString TSqliteDialect::PhysicalIndexName(const QString& table, const QString& index) const {
  return table.toUpper() + '$' + index;
}

QString TSqliteDialect::CollationName(bool caseInsensitive) const {
  return QString::fromLatin1(caseInsensitive ? kCollationCI : kCollation);
}

void TSqliteDialect::RewriteColumnType(std::vector<TSQLToken>& t, size_t type, size_t& after, bool hasCollate) const {
  // Text columns take the Czech collation; SQLite keeps the declared type as written.
  if (hasCollate || !IsTextTypeName(t[type].value)) return;
  // Goes right after the token at After, which then moves onto it so the caller continues beyond
  // the added collation.
  t.insert(t.begin() + long(after) + 1, {TSQLToken::Punct, QStringLiteral(" COLLATE ") + kCollation, {}});
  ++after;
}

// With 'start of day' the julianday ends in .5, so subtracting the offset leaves a whole day
// count; with the time, the fraction holds the time of day.
QString TSqliteDialect::CurrentDayExpression(bool withTime) const {
  return withTime ? QStringLiteral("(julianday('now','localtime') - 2415018.5)")
                  : QStringLiteral("(julianday('now','localtime','start of day') - 2415018.5)");
}
