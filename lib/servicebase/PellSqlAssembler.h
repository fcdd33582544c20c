// SQL text with placeholders "<!--NAME-->" filled by SQL literals.
//
// For the few statements whose text is completed before running. Values that come
// from outside (mail headers, addresses, user input) go as bound parameters of the
// data source (PellDataSourceNX.h) wherever the engine allows; soRawString inserts
// text unquoted and is for SQL fragments the program itself wrote, never for
// outside input. One object per statement; one thread.
#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>

enum TPlSqlOption : int {
  soCastDateTime = 1,     // CAST('yyyy-mm-dd hh:nn:ss.zzz' AS DATETIME)
  soConvertDateTime = 2,  // CONVERT(datetime, 'yyyy-mm-dd hh:nn:ss.zzz', 121)
  soRawString = 4,        // strings inserted as they are
};

class TPlSqlAssembler {
 public:
  explicit TPlSqlAssembler(const QString& sql) : SQL(sql) {}

  // Replaces every "<!--Name-->" (exact case) with the literal of Value; false
  // (logged, text unchanged) for a value type that has no literal.
  // Only tests call it: a named value in the assembled SQL.
  bool SetParam(const QString& name, const QVariant& value, int options = 0);
  // The literal: integers in decimal, floats with ".", date-times as DateTimeToSql,
  // Booleans true/false, strings quoted (quotes doubled). Raises EDbg "Unknown
  // variant type" for any other type (16-bit integers among them).
  static QString VarToSql(const QVariant& value, int options);
  static QString DateTimeToSql(const QDateTime& value, int options);
  static QString QuotedStr(const QString& text);

  QString SQL;
};
