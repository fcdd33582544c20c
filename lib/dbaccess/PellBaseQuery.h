// TPellBaseQuery runs SQL of the system's dialect (PellSQLDialect.h) with named
// parameters (TParam); its results are read-only. One thread per object.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

#include "PellDBDataSet.h"
#include "PellSQLDialect.h"

class TParam {
 public:
  explicit TParam(const QString& name) : Name(name) {}
  void SetValue(const QVariant& value) { Value = value; DataType = ftUnknown; Bound = true; }
  void SetAsString(const QString& value) { set(ftWideString, value); }
  void SetAsInteger(qint64 value) { set(ftLargeint, value); }
  void SetAsFloat(double value) { set(ftFloat, value); }
  void SetAsDateTime(TDateTime value) { set(ftDateTime, value); }
  void SetAsCurrency(TCurrency value) { set(ftBCD, qint64(value)); }
  void SetAsBoolean(bool value) { set(ftBoolean, value); }
  void SetAsBytes(const QByteArray& value) { set(ftBlob, value); }
  void Clear() { set(ftUnknown, QVariant()); }
  QString AsString() const { return TField::ValueToText(DataType, Value); }

  QString Name;
  int DataType = ftUnknown;
  QVariant Value;
  bool Bound = false;

 private:
  void set(int type, const QVariant& value) {
    DataType = type;
    Value = value;
    Bound = true;
  }
};

class TPellBaseQuery : public TPellDBDataSet {
 public:
  TPellBaseQuery();
  ~TPellBaseQuery() override;

  // Runs the statement(s); true on success, false after a report ("ExecSQL").
  virtual bool ExecSQL();
  bool OpenQuery();
  int RowsAffected() const { return rowsAffected_; }
  // The outcome of the last ExecSQL when its write waits in the connection's
  // write batch (DeferWrites): its Rows once the batch has been sent. Null
  // when the write ran at once (RowsAffected holds its rows then).
  std::shared_ptr<const TDeferredWrite> DeferredOutcome() const { return deferredOutcome_; }
  // The statement text: the SQL lines joined by CR LF.
  QString SQLText() const { return SQL.join(QStringLiteral("\r\n")); }
  // Created on first use; parameters keep their values until cleared.
  TParam* ParamByName(const QString& name);
  void ClearParams() {
    params_.clear();
    paramIndex_.clear();
    ++paramsChanged_;
  }
  // Changes whenever a parameter is added or the parameters are cleared: a
  // caller may keep the TParam objects it found while this stays the same.
  int ParamsVersion() const { return paramsChanged_; }
  void ReportError(int code, const QString& message, const QString& operation) override;

  // TDataSet (queries are read-only: editing reports an error)
  bool Open() override;
  void Close() override;
  void First() override;
  void Next() override;
  void Prior() override;
  void Last() override;
  int RecordCount() override;
  bool Edit() override;
  bool Append() override;
  bool Post() override;
  bool Delete() override;

  void ReleaseReader() override;

  QStringList SQL;
  // Reads forward only and keeps just the current row, so that a walk over a
  // large result takes no memory in proportion to it. First starts the walk
  // again; Prior and RecordCount are refused (reported). A write on the same
  // connection leaves the statement pending instead of reading the rest ahead.
  bool UniDirectional = false;
  // ExecSQL's writes may wait in the connection's write batch (see
  // TDBConnection::BatchWrites): ExecSQL then gives true at once, a failure
  // is reported when the batch is sent, and RowsAffected is 0.
  bool DeferWrites = false;
  TOnErrorQuery OnErrorQuery;
  std::function<void(TPellBaseQuery*)> OnCreateFields;

 protected:
  void ReadPendingValue(int index, QVariant& into) const override;

 private:
  // The parameters the names ask for, in their order (null where none is named so).
  std::vector<TParam*> findParams(const QStringList& names) const;
  // Their values in storage form; throws for a parameter that is missing or unbound.
  std::vector<QVariant> bindValues(const QStringList& names, const std::vector<TParam*>& params);
  void execute();  // throws
  bool fetch();  // one more row from the statement; throws
  void readRest();  // fetches to the end; throws
  // Work that reads rows, its failure reported; a failure ends the result
  // (nothing more is read). True when it did not fail.
  bool readRows(const QString& operation, const std::function<void()>& work);
  void showRow(size_t index);
  // The profile's connection; throws when the query has no session.
  TDBConnection* queryConnection() const;

  int rowsAffected_ = 0;
  std::shared_ptr<const TDeferredWrite> deferredOutcome_;
  std::shared_ptr<TWriteFailure> execFailure_;  // reports a batched write that failed
  std::vector<std::unique_ptr<TParam>> params_;
  // params_ by name without regard to case: a statement of many rows has
  // hundreds of parameters, each found by name.
  QHash<QString, TParam*> paramIndex_;
  int paramsChanged_ = 0;  // counts additions and clearings of params_
  std::unique_ptr<TDBStatement> stmt_;
  // ExecSQL keeps its statements, prepared as each first runs, while the text
  // and the connection stay the same.
  QStringList execLines_;
  TDBConnection* execConn_ = nullptr;
  TTranslatedSQL execSql_;
  // The one table the statements write to, when they name one and only one
  // (a single INSERT, UPDATE or DELETE); empty when that is not known.
  QString execTarget_;
  std::vector<std::unique_ptr<TDBStatement>> execStmts_;
  // The parameters of execSql_, found once while params_ stays the same.
  std::vector<TParam*> execParams_;
  int execParamsChanged_ = -1;
  // Open's translation of the text, kept while the text and the dialect (one
  // object per backend, never freed) stay the same, also over Close.
  QStringList openLines_;
  const TPellSQLDialect* openDialect_ = nullptr;
  TTranslatedSQL openSql_;
  // The parameters of openSql_, found once while params_ stays the same.
  std::vector<TParam*> openParams_;
  int openParamsChanged_ = -1;
  // The field types read from the columns' declarations at the last open of
  // openSql_, by column: a declaration read again gives the same type.
  struct TDeclaredType {
    QString Declaration;
    int DataType = ftUnknown;
    int Size = 0;
    int Precision = 0;
  };
  std::vector<TDeclaredType> openTypes_;
  std::vector<std::vector<QVariant>> rows_;  // storage values, fetched so far
  size_t pos_ = 0;
  bool complete_ = false;
};
