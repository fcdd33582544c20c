/*
 * Wraps a TDBEngine connection for one service. Connect makes and opens the engine with a default
 * query, and Disconnect (also run by the destructor and by every Connect) frees them along with
 * the cache of statements. ExecuteQuery and ExecuteSQL find or make a query per statement text
 * through statement(). run then closes that query, sets the text only when it changed, writes
 * parameter values by matching names to the list, and opens or executes it. Each failure passes
 * through fail, which sets LastError and logs when errors are logged and no TQuiet is alive;
 * noteFailure marks a lost server connection that IsConnected reports until the next Connect.
 */
#include "PellDataSourceNX.h"

#include <QUuid>

#include "PellDBClasses.h"
#include "PellDBConnection.h"
#include "PellDebug.h"
#include "PellSQLDialect.h"

namespace {
// The class name passed to the log with each failure.
const QString kClass = QStringLiteral("TPlDataSourceNX");
}

// --- Parameter objects ----------------------------------------------------------------

bool TPlFieldData::ReadFromDataSet(TDataSet* dataSet) {
  // The base checks only for a missing object; derived ReadFromDataSet and WriteToParam call it
  // first and stop on false.
  if (!dataSet) {
    LastError = QStringLiteral("DataSet = nil");
    return false;
  }
  // A successful read clears an earlier error.
  LastError.clear();
  return true;
}

bool TPlFieldData::WriteToParam(TParam* param) {
  if (!param) {
    LastError = QStringLiteral("Param = nil");
    return false;
  }
  // Sets no value itself; the derived types write theirs after this check.
  return true;
}

bool TPlFieldDataVariant::ReadFromDataSet(TDataSet* dataSet) {
  if (!TPlFieldData::ReadFromDataSet(dataSet)) return false;
  // A data set without rows has no current row to read.
  if (dataSet->IsEmpty()) {
    LastError = QStringLiteral("RecordCount = 0");
    return false;
  }
  // Reads the field named like the parameter from the data set's current row.
  Value = dataSet->FieldByName(Name)->Value();
  return true;
}

bool TPlFieldDataVariant::WriteToParam(TParam* param) {
  if (!TPlFieldData::WriteToParam(param)) return false;
  param->SetValue(Value);
  return true;
}

bool TPlFieldDataBLOB::WriteToParam(TParam* param) {
  if (!TPlFieldData::WriteToParam(param)) return false;
  // The bytes are written as binary data rather than through a variant.
  param->SetAsBytes(Data);
  return true;
}

// --- TPlDataSourceNX ----------------------------------------------------------------------

TPlDataSourceNX::TPlDataSourceNX(bool logErrors) : logErrors_(logErrors) {}

// Releases the engine and with it every query, after the pointers to them are cleared.
TPlDataSourceNX::~TPlDataSourceNX() { Disconnect(); }

// Always returns false, so callers can write return fail(...). While quiet, nothing is logged; the
// engine text gathered by the OnError hook is appended, then cleared so that it is not attached to
// a later failure. Otherwise the message is logged only when the source logs errors.
bool TPlDataSourceNX::fail(const QString& message, const QString& className, const QString& methodName) {
  lastError_ = message;
  if (quiet_ > 0) {
    if (!engineText_.isEmpty()) lastError_ += QStringLiteral(": ") + engineText_;
    engineText_.clear();
    return false;
  }
  if (logErrors_) PellDebug::LogError(message, className, methodName);
  return false;
}

bool TPlDataSourceNX::Connect(const QString& path, int& errorCode) {
  const QString method = QStringLiteral("Connect");
  lastError_.clear();
  // Reset to 0 so the first query with rows after connecting logs its block read size again,
  // unless that size is 0.
  blockReadSize_ = 0;
  // Drops any earlier engine, its queries and the kept statements before the new engine is made.
  Disconnect();
  engine_ = std::make_unique<TDBEngine>();
  if (logErrors_) {
    // The hook is installed only when errors are logged, so without it quiet failures carry no
    // engine text; it captures this, and the engine holding it is owned by this source.
    engine_->OnError = [this](const QString& text) {
      if (quiet_ > 0)
        engineText_ = text;
      else
        PellDebug::LogError(text, QStringLiteral("TDBEngine"));
    };
  }
  engine_->SetProfilPath(path);
  QString error;
  // The engine must give the path back unchanged apart from letter case; otherwise it is not
  // opened at all.
  if (engine_->GetProfilPath().compare(path, Qt::CaseInsensitive) != 0) {
    fail(QStringLiteral("Invalid Path: ") + path, QStringLiteral("TDBEngine"), method);
  } else {
    // An exception from Open becomes LastError, so Connect does not throw from here.
    try {
      if (!engine_->Open()) fail(QStringLiteral("DBEngine.Open = False"), kClass, method);
    } catch (const std::exception& e) {
      fail(QString::fromUtf8(e.what()), kClass, method);
    }
  }
  // Each failure above set LastError through fail; the message is kept across Disconnect, and
  // ErrorCode is written only here, as -1.
  if (!lastError_.isEmpty()) {
    const QString keep = lastError_;
    Disconnect();
    lastError_ = keep;
    errorCode = -1;
    return false;
  }
  connected_ = true;
  // The default query gets a unique name, which run puts into its error messages.
  queryName_ = MakeUniqueName(QStringLiteral("Query"));
  query_ = engine_->AddQuery(queryName_);
  // The result also requires the engine to report itself connected and active.
  return IsConnected();
}

void TPlDataSourceNX::Disconnect() {
  // The engine owns every query, so these pointers go before the engine is freed; lost_ is reset
  // so a new connection starts without the lost mark.
  query_ = nullptr;
  queryName_.clear();
  statements_.clear();
  connected_ = false;
  lost_ = false;
  engine_.reset();  // closes and frees its queries
}

bool TPlDataSourceNX::IsConnected() const {
  // A lost connection stays reported until Disconnect or the next Connect, even while the engine
  // still reports itself active.
  return engine_ && connected_ && !lost_ && engine_->Connected && engine_->GetActive();
}

void TPlDataSourceNX::noteFailure(int code) {
  // The layer's code of a lost server connection; the next Connect opens a new one.
  const int lost = PellDBErrors::TranslateEngineCode(PellDBErrors::ConnectionLost);
  // Checks both the code passed in and the engine's own last code, since either may hold the
  // lost-connection code.
  if (code == lost || (engine_ && engine_->LastErrorCode == lost)) lost_ = true;
}

bool TPlDataSourceNX::StartTransaction() {
  lastError_.clear();
  // LastError is cleared first, so a success leaves it empty.
  if (!engine_) return fail(QStringLiteral("DBEngine = nil"), kClass, QStringLiteral("StartTransaction"));
  if (engine_->StartTransaction()) return true;
  noteFailure(engine_->LastErrorCode);
  return fail(QStringLiteral("StartTransaction failed"), kClass, QStringLiteral("StartTransaction"));
}

bool TPlDataSourceNX::Commit() {
  lastError_.clear();
  if (!engine_) return fail(QStringLiteral("DBEngine = nil"), kClass, QStringLiteral("Commit"));
  if (engine_->Commit()) return true;
  noteFailure(engine_->LastErrorCode);
  return fail(QStringLiteral("Commit failed"), kClass, QStringLiteral("Commit"));
}

bool TPlDataSourceNX::Rollback() {
  if (!engine_) return false;
  // No open transaction counts as rolled back; failures here write neither LastError nor the log.
  if (!engine_->InTransaction()) return true;
  if (engine_->Rollback()) return true;
  noteFailure(engine_->LastErrorCode);
  return false;
}

bool TPlDataSourceNX::InTransaction() const { return engine_ && engine_->InTransaction(); }

TPlDataSourceNX::TStatement* TPlDataSourceNX::statement(const QString& sql) {
  // Disconnect clears the cache, so a hit always belongs to the current engine.
  auto found = statements_.find(sql);
  if (found != statements_.end()) return &*found;
  // Null makes the callers fall back to query_.
  if (!engine_ || !connected_) return nullptr;
  TStatement made;
  made.Query = engine_->AddQuery(MakeUniqueName(QStringLiteral("Query")));
  made.Query->SQL = QStringList{sql};
  // Parameter names are collected once per text, in order of first appearance, with duplicates
  // dropped regardless of case: the names A, a, B give A, B.
  for (const TSQLToken& token : TPellSQLDialect::Tokenize(sql))
    if (token.kind == TSQLToken::Param && !made.ParamNames.contains(token.value, Qt::CaseInsensitive))
      made.ParamNames << token.value;
  return &*statements_.insert(sql, made);
}

bool TPlDataSourceNX::ExecuteQuery(const QString& sql, const TPlFieldDataList* params) {
  TStatement* kept = statement(sql);
  // Query() then returns this statement's query and its rows.
  if (kept) query_ = kept->Query;
  // Without a kept statement the default query runs the text; after Disconnect it is null and run
  // fails with "Query = nil".
  return run(kept ? kept->Query : query_, sql, params, true, kept);
}

bool TPlDataSourceNX::ExecuteSQL(const QString& sql, const TPlFieldDataList* params) {
  TStatement* kept = statement(sql);
  // query_ is not switched here, so Query() still points at the query of the last ExecuteQuery.
  return run(kept ? kept->Query : query_, sql, params, false, kept);
}

bool TPlDataSourceNX::DoExecuteQuery(TPellQuery* query, const QString& sql, const TPlFieldDataList* params) {
  // A caller's query with no kept statement; WriteParams still finds one when its query is this
  // very object.
  return run(query, sql, params, true);
}

bool TPlDataSourceNX::DoExecuteSQL(TPellQuery* query, const QString& sql, const TPlFieldDataList* params) {
  return run(query, sql, params, false);
}

bool TPlDataSourceNX::run(TPellQuery* query, const QString& sql, const TPlFieldDataList* params, bool withRows,
                          TStatement* kept) {
  const QString method = withRows ? QStringLiteral("DoExecuteQuery") : QStringLiteral("DoExecuteSQL");
  lastError_.clear();
  if (!query) return fail(QStringLiteral("Query = nil"), kClass, method);
  // Only a run with rows passes BlockReadSize on, and a change is logged here.
  if (withRows) SetBlockReadSize(BlockReadSize);
  // Closing ends a result set; an inactive query's prepared statements stay
  // for its next run.
  if (query->Active()) query->Close();
  // A kept statement keeps its text and parameter objects: only values change.
  const bool same = query->SQL.size() == 1 && query->SQL.first() == sql;
  // A new text clears the old parameters before it is set; a kept query always has its own text,
  // so its parameters persist across runs.
  if (!same) {
    query->ClearParams();
    query->SQL = QStringList{sql};
  }
  if (params) {
    // A kept statement's cached parameter objects belong only to its own query; for another query
    // the names are looked up afresh.
    if (kept && kept->Query != query) kept = nullptr;
    // A missing or unwritable parameter stops the run before the statement executes, with
    // LastError already set by fail.
    if (!(kept ? writeParams(query, kept->ParamNames, *params, kept) : WriteParams(query, *params))) return false;
  }
  const bool ok = withRows ? query->OpenQuery() : query->ExecSQL();
  // The lost-connection check runs before fail, so IsConnected is already false when the caller
  // reads the error.
  if (!ok) noteFailure(query->LastErrorCode);
  if (!ok)
    return fail(QStringLiteral("Error code = %1, %2").arg(query->LastErrorCode).arg(queryName_), kClass, method);
  return true;
}

bool TPlDataSourceNX::WriteParams(TPellQuery* query, const TPlFieldDataList& params) {
  // The kept statement is found by the query's text, and its names are used only when it belongs
  // to this very query; otherwise the text is tokenized on every call.
  const auto kept = statements_.find(query->SQLText());
  if (kept != statements_.end() && kept->Query == query) return writeParams(query, kept->ParamNames, params, &*kept);
  QStringList names;
  for (const TSQLToken& token : TPellSQLDialect::Tokenize(query->SQLText()))
    if (token.kind == TSQLToken::Param && !names.contains(token.value, Qt::CaseInsensitive)) names << token.value;
  return writeParams(query, names, params, nullptr);
}

bool TPlDataSourceNX::writeParams(TPellQuery* query, const QStringList& names, const TPlFieldDataList& params,
                                  TStatement* kept) {
  // The query's parameter objects changed after they were cached, so the cached pointers are
  // dropped and rebuilt below.
  if (kept && kept->ParamsVersion != query->ParamsVersion()) {
    kept->Params.clear();
    kept->ParamsVersion = -1;
  }
  // The values mostly come in the order of the names: the one at a name's own
  // place is tried first while every name before found its own. It is then
  // the first of that name, as the names differ from each other.
  bool ordered = true;
  for (qsizetype i = 0; i < names.size(); ++i) {
    const QString& name = names[i];
    TPlFieldData* found = nullptr;
    // Example: with the names A, B, C and the params A, C, B, A is found at 0; params[1] is C, not
    // B, so ordered turns false and B and then C are found by scanning the whole list.
    if (ordered && size_t(i) < params.size() && params[size_t(i)] &&
        (params[size_t(i)]->Name == name || params[size_t(i)]->Name.compare(name, Qt::CaseInsensitive) == 0)) {
      found = params[size_t(i)].get();
    } else {
      ordered = false;
      for (const auto& p : params) {
        if (p && p->Name.compare(name, Qt::CaseInsensitive) == 0) {
          found = p.get();
          break;
        }
      }
    }
    if (!found) return fail(QStringLiteral("Invalid param: ") + name, kClass, QStringLiteral("WriteParams"));
    TParam* param = nullptr;
    // Params[i] is the parameter of names[i]; a new one is appended only when i is the next free
    // slot, which keeps the cache aligned with the names.
    if (kept && size_t(i) < kept->Params.size()) {
      param = kept->Params[size_t(i)];
    } else {
      param = query->ParamByName(name);
      if (kept && size_t(i) == kept->Params.size()) kept->Params.push_back(param);
    }
    // A value that cannot be written ends the loop before ParamsVersion is stored, so a cache
    // reset above stays at -1 and is rebuilt on the next call.
    if (!found->WriteToParam(param)) return fail(found->LastError, kClass, QStringLiteral("WriteParams"));
  }
  // The cache is stamped only after every name was written.
  if (kept) kept->ParamsVersion = query->ParamsVersion();
  return true;
}

void TPlDataSourceNX::SetBlockReadSize(int size) {
  // Only a change is logged; the size is remembered in blockReadSize_.
  if (size == blockReadSize_) return;
  blockReadSize_ = size;
  PellDebug::LogInfo(QStringLiteral("BlockReadSize=%1").arg(size), kClass);
}

bool TPlDataSourceNX::LogLastError(const QString& className, const QString& methodName, const QString& params) {
  // With no error recorded, nothing is written and the result is false.
  if (lastError_.isEmpty()) return false;
  PellDebug::LogError(lastError_, className, methodName, params);
  return true;
}

QString TPlDataSourceNX::MakeUniqueName(const QString& prefix) {
  // Gives Query_ followed by a new GUID in braces with upper-case hexadecimal digits, so each
  // query on the engine gets a name of its own.
  return prefix + QLatin1Char('_') + QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}
