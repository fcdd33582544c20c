// The PostgreSQL dialect: the system's SQL as PostgreSQL runs it.
//
// Values are stored as the embedded engine stores them, so a value read from a
// package and written again is bit-equal on both: dates, times and date-times
// are double-precision day numbers (the domains pell_date, pell_time and
// pell_datetime keep the declared kind), money is numeric, Booleans boolean.
// Text columns use the ICU collation "cs-x-icu"; case-insensitive index fields
// the nondeterministic ICU collation pell_cs_ci. Every table gets a hidden row
// identity pell_rowid (the cursor's tie-break and row address). Names the
// system's SQL leaves unquoted are quoted in upper case, as the embedded engine
// compares names without case. An index I of table T is "T$I" (index names are
// per schema in PostgreSQL, per table in the system's dialect). Index columns
// sort NULL first (as the embedded engine), a non-unique index ends with the
// row identity, and a table's primary key is the unique index "T$PRIMARY", so
// the cursors' orderings are served by the indexes as they stand.
//
// Immutable and shared; any thread.
#pragma once

#include "PellSQLDialect.h"

class TPgDialect : public TPellSQLDialect {
 public:
  static const TPgDialect& Instance();

  QString Name() const override { return QStringLiteral("PostgreSQL"); }
  QString RowIdName() const override { return QString::fromLatin1(kRowId); }
  bool TextHoldsZero() const override { return false; }
  QString PhysicalIndexName(const QString& table, const QString& index) const override;
  QString CollationName(bool caseInsensitive) const override;
  int FieldTypeFromDeclaration(const QString& declaration, int* size, int* precision) const override;
  QString NullsOrder(bool descending) const override;
  // libpq reads a result whole: walks go by keyset pages.
  int PageRows() const override { return kPageRows; }
  TKeyRows KeyRowsSource(const QString& table, const std::vector<std::pair<QString, int>>& parts, int first,
                         const QString& alias) const override;
  static constexpr int kPageRows = 500;

  static constexpr const char* kRowId = "pell_rowid";
  static constexpr const char* kCollation = "cs-x-icu";
  static constexpr const char* kCollationCI = "pell_cs_ci";
  // What a database needs before the layer uses it (collation, domains, the
  // sessions function of request 437); safe to run again and concurrently.
  static QString DatabaseSetup();
  // One row, true when the database has all of them already: a plain query
  // costs a new session far less than the procedural block of DatabaseSetup.
  static QString DatabaseReady();

 protected:
  QString ParamMarker(int n) const override { return QStringLiteral("$%1").arg(n); }
  bool MarkerPerUse() const override { return true; }
  void RewriteColumnType(std::vector<TSQLToken>& tokens, size_t type, size_t& after, bool hasCollate) const override;
  QString HiddenColumns() const override;
  QString CurrentDayExpression(bool withTime) const override;
  bool NativeSubstring() const override { return true; }
  void FinishStatement(std::vector<TSQLToken>& tokens) const override;

 private:
  static bool isWordToken(const TSQLToken& token, const char* upper);
  void quoteNames(std::vector<TSQLToken>& tokens) const;
  void indexColumns(std::vector<TSQLToken>& tokens) const;
  void markIndexColumns(std::vector<TSQLToken>& tokens, size_t open, bool unique) const;
  void primaryKeyAsIndex(std::vector<TSQLToken>& tokens) const;
};
