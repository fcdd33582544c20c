// Plain libpq for the benchmarks' baselines: one prepared statement with the
// same chained binds and readers as RawSqlite::TStatement, so one baseline can
// run on either engine. Values travel as text (seventeen digits for a double,
// as the database layer sends them); "?n" markers become "$n". Header only;
// used by the benchmark programs, one thread.
#pragma once

#include <libpq-fe.h>

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <vector>

namespace RawPg {

// Runs one statement without parameters; false when it failed.
inline bool Exec(PGconn* db, const char* sql) {
  PGresult* r = PQexec(db, sql);
  const ExecStatusType status = PQresultStatus(r);
  PQclear(r);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// Ends the transaction: COMMIT when Ok, else ROLLBACK; true when it committed
// (a transaction in which a statement failed answers COMMIT with a rollback).
inline bool Commit(PGconn* db, bool ok) {
  PGresult* r = PQexec(db, ok ? "COMMIT" : "ROLLBACK");
  const bool committed = PQresultStatus(r) == PGRES_COMMAND_OK && QByteArray(PQcmdStatus(r)) == "COMMIT";
  PQclear(r);
  return committed;
}

// One prepared statement; its result is kept until reset.
class TStatement {
 public:
  TStatement(PGconn* db, const char* sql) : db_(db), name_("raw" + QByteArray::number(++counter())) {
    static const QRegularExpression marker(QStringLiteral("\\?(\\d+)"));
    const QByteArray text = QString::fromUtf8(sql).replace(marker, QStringLiteral("$\\1")).toUtf8();
    PQclear(PQprepare(db_, name_.constData(), text.constData(), 0, nullptr));
    PGresult* d = PQdescribePrepared(db_, name_.constData());
    const size_t params = size_t(PQnparams(d));
    PQclear(d);
    data_.resize(params);
    values_.assign(params, nullptr);
  }
  ~TStatement() {
    reset();
    PQclear(PQexec(db_, ("DEALLOCATE " + name_).constData()));
  }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  TStatement& integer(int index, qint64 value) { return set(index, QByteArray::number(value)); }
  TStatement& real(int index, double value) { return set(index, QByteArray::number(value, 'g', 17)); }
  TStatement& text(int index, const QString& value) { return set(index, value.toUtf8()); }
  TStatement& null(int index) {
    values_[size_t(index - 1)] = nullptr;
    return *this;
  }
  // Runs once; the first column of the first row, or -1 when there is none.
  int run() {
    const int value = step() && !PQgetisnull(result_, 0, 0) ? atoi(PQgetvalue(result_, 0, 0)) : -1;
    reset();
    return value;
  }
  // Runs and keeps the first row for the column readers until reset.
  bool step() {
    reset();
    result_ = PQexecPrepared(db_, name_.constData(), int(values_.size()), values_.data(), nullptr, nullptr, 0);
    return PQresultStatus(result_) == PGRES_TUPLES_OK && PQntuples(result_) > 0;
  }
  void reset() {
    if (result_) PQclear(result_);
    result_ = nullptr;
  }
  double columnReal(int column) const { return QByteArray(PQgetvalue(result_, 0, column)).toDouble(); }
  qint64 columnInteger(int column) const { return QByteArray(PQgetvalue(result_, 0, column)).toLongLong(); }
  // The hidden row identity column of a table (the layer's).
  static constexpr const char* kRowId = "pell_rowid";
  QString columnText(int column) const {
    return QString::fromUtf8(PQgetvalue(result_, 0, column), PQgetlength(result_, 0, column));
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  TStatement& set(int index, QByteArray value) {
    data_[size_t(index - 1)] = std::move(value);
    values_[size_t(index - 1)] = data_[size_t(index - 1)].constData();
    return *this;
  }

  PGconn* db_;
  QByteArray name_;
  std::vector<QByteArray> data_;
  std::vector<const char*> values_;
  PGresult* result_ = nullptr;
};

}  // namespace RawPg
