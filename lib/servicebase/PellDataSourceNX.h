// One connection to a profile and one query on it, with named parameters.
//
// A service connects by profile path (protocol, server and alias, as the database
// layer parses it), checks the connection, runs statements either as a query
// with result rows or as a statement, and keeps the last error text. It is
// written only against the database layer's engine interface (TDBEngine and its
// query objects), so it serves the embedded engine and the database server alike.
//
// Parameters are passed as a list of small objects, one per named parameter; a
// statement's parameter takes the value of the first object of its name (letter
// case ignored); a parameter without an object fails the statement before it runs.
//
// Each statement text gets a query object of its own, kept while the connection
// lives, so a statement run again is not translated and prepared again: only its
// parameter values change.
//
// Failures never raise: they leave their message in LastError, are logged at once
// when the source logs errors, and the operation returns false. Owned by its
// service; used by one thread (the service's worker).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QStringList>
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

class TDBEngine;
class TDataSet;
class TParam;
class TPellQuery;

// A named parameter value.
class TPlFieldData {
 public:
  explicit TPlFieldData(const QString& name) : Name(name) {}
  virtual ~TPlFieldData() = default;
  // Takes the value of the data set's current row (false with LastError without rows).
  virtual bool ReadFromDataSet(TDataSet* dataSet);
  // Gives the parameter its value.
  virtual bool WriteToParam(TParam* param);

  QString Name;
  QString LastError;
};

class TPlFieldDataVariant : public TPlFieldData {
 public:
  TPlFieldDataVariant(const QString& name, const QVariant& value) : TPlFieldData(name), Value(value) {}
  bool ReadFromDataSet(TDataSet* dataSet) override;
  bool WriteToParam(TParam* param) override;
  QVariant Value;
};

class TPlFieldDataBLOB : public TPlFieldData {
 public:
  TPlFieldDataBLOB(const QString& name, const QByteArray& data) : TPlFieldData(name), Data(data) {}
  bool WriteToParam(TParam* param) override;
  QByteArray Data;
};

using TPlFieldDataList = std::vector<std::unique_ptr<TPlFieldData>>;

class TPlDataSourceNX {
 public:
  explicit TPlDataSourceNX(bool logErrors);
  ~TPlDataSourceNX();  // disconnects
  TPlDataSourceNX(const TPlDataSourceNX&) = delete;
  TPlDataSourceNX& operator=(const TPlDataSourceNX&) = delete;

  // Opens the profile of Path. On failure ErrorCode is -1, LastError says why
  // ("Invalid Path: " and the path when the engine does not take the path back
  // unchanged, "DBEngine.Open = False", or the engine's message) and the source
  // is disconnected.
  bool Connect(const QString& path, int& errorCode);
  void Disconnect();
  // The engine is open, its server (or embedded engine) active, and no statement
  // found the connection to the server lost since Connect.
  bool IsConnected() const;
  // While one exists, failures are not logged but kept in LastError, followed by the
  // engine's own message: the caller reports a failure that lasts (a full disk) as
  // one condition, not once for every message it tries to store.
  class TQuiet {
   public:
    explicit TQuiet(TPlDataSourceNX& source) : source_(source) { ++source_.quiet_; }
    ~TQuiet() { --source_.quiet_; }
    TQuiet(const TQuiet&) = delete;
    TQuiet& operator=(const TQuiet&) = delete;

   private:
    TPlDataSourceNX& source_;
  };

  // Transactions on the profile; false (LastError set) when the engine refused.
  bool StartTransaction();
  bool Commit();
  bool Rollback();
  bool InTransaction() const;

  // Runs SQL on the source's query: with rows (ExecuteQuery) or as a statement.
  // Params may be null.
  bool ExecuteQuery(const QString& sql, const TPlFieldDataList* params = nullptr);
  bool ExecuteSQL(const QString& sql, const TPlFieldDataList* params = nullptr);
  bool DoExecuteQuery(TPellQuery* query, const QString& sql, const TPlFieldDataList* params);
  bool DoExecuteSQL(TPellQuery* query, const QString& sql, const TPlFieldDataList* params);
  bool WriteParams(TPellQuery* query, const TPlFieldDataList& params);

  // The block read size of the queries that follow; a change is logged when the
  // next query runs.
  int BlockReadSize = 0;
  void SetBlockReadSize(int size);
  // Writes the last error, if any, as an error line; true when there was one.
  bool LogLastError(const QString& className, const QString& methodName, const QString& params = {});
  // Prefix, "_" and a new GUID with its braces.
  static QString MakeUniqueName(const QString& prefix);

  QString LastError() const { return lastError_; }
  TPellQuery* Query() const { return query_; }  // the rows of the last ExecuteQuery
  TDBEngine* Engine() const { return engine_.get(); }

 private:
  struct TStatement;
  bool fail(const QString& message, const QString& className, const QString& methodName);
  // Notes a lost server connection after a failed operation.
  void noteFailure(int code);
  bool run(TPellQuery* query, const QString& sql, const TPlFieldDataList* params, bool withRows,
           TStatement* kept = nullptr);
  // The query of a statement text, made on first use (null when not connected).
  TStatement* statement(const QString& sql);
  // Params written to Query's parameters named Names; Kept, when given, keeps
  // the parameter objects found for them.
  bool writeParams(TPellQuery* query, const QStringList& names, const TPlFieldDataList& params, TStatement* kept);

  QString lastError_;
  bool logErrors_;
  int quiet_ = 0;       // TQuiet objects alive
  QString engineText_;  // the engine's last message while quiet
  std::unique_ptr<TDBEngine> engine_;
  TPellQuery* query_ = nullptr;  // owned by the engine
  struct TStatement {
    TPellQuery* Query = nullptr;  // owned by the engine
    QStringList ParamNames;       // in the order of first appearance, each once
    // Query's parameter objects for ParamNames (as many as were found), kept
    // while the query's ParamsVersion stays ParamsVersion.
    std::vector<TParam*> Params;
    int ParamsVersion = -1;
  };
  QHash<QString, TStatement> statements_;
  QString queryName_;
  bool connected_ = false;
  bool lost_ = false;
  int blockReadSize_ = 0;
};
