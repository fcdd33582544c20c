// Plain SQLite for the benchmarks' baselines: a connection to a profile file with
// the Czech collations its text columns use, and one prepared statement with
// chained binds. Header only; used by the benchmark programs, one thread.
#pragma once

#include <sqlite3.h>
#include <unicode/ucol.h>

#include <QFile>
#include <QString>

#include "PellSqliteDialect.h"

namespace RawSqlite {

inline int CzechCompare(void* collator, int la, const void* a, int lb, const void* b) {
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r = ucol_strcollUTF8(static_cast<UCollator*>(collator), static_cast<const char*>(a), la,
                                              static_cast<const char*>(b), lb, &status);
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

inline void AddCzechCollation(sqlite3* db, const char* name, UColAttributeValue strength) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open("cs", &status);
  ucol_setStrength(collator, strength);
  sqlite3_create_collation_v2(db, name, SQLITE_UTF8, collator, CzechCompare,
                              [](void* c) { ucol_close(static_cast<UCollator*>(c)); });
}

// A profile file opened for writing, with the collations of the database layer
// and its durability: WAL at the everyday level NORMAL, or FULL where the code
// measured commits durably (the layer's StartTransaction(true)). A baseline at
// SQLite's default FULL would pay a sync per commit that the layer does not.
inline sqlite3* OpenProfile(const QString& fileName, bool durable = false) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(QFile::encodeName(fileName).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_busy_timeout(db, 60000);
  AddCzechCollation(db, TSqliteDialect::kCollation, UCOL_TERTIARY);
  AddCzechCollation(db, TSqliteDialect::kCollationCI, UCOL_SECONDARY);
  sqlite3_exec(db, durable ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL" : "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL",
               nullptr, nullptr, nullptr);
  return db;
}

// One prepared statement, reset after each run.
class TStatement {
 public:
  TStatement(sqlite3* db, const char* sql) { sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr); }
  ~TStatement() { sqlite3_finalize(stmt_); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  TStatement& integer(int index, qint64 value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  TStatement& real(int index, double value) {
    sqlite3_bind_double(stmt_, index, value);
    return *this;
  }
  TStatement& text(int index, const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    sqlite3_bind_text(stmt_, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    return *this;
  }
  TStatement& null(int index) {
    sqlite3_bind_null(stmt_, index);
    return *this;
  }
  // Steps once; the first column of the row, or -1 when there is none.
  int run() {
    const int value = step() ? sqlite3_column_int(stmt_, 0) : -1;
    reset();
    return value;
  }
  // Steps once and keeps the row for the column readers until reset.
  bool step() { return sqlite3_step(stmt_) == SQLITE_ROW; }
  void reset() { sqlite3_reset(stmt_); }
  double columnReal(int column) const { return sqlite3_column_double(stmt_, column); }
  qint64 columnInteger(int column) const { return sqlite3_column_int64(stmt_, column); }
  // The hidden row identity column of a table.
  static constexpr const char* kRowId = "rowid";
  QString columnText(int column) const {
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column)),
                             sqlite3_column_bytes(stmt_, column));
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace RawSqlite
