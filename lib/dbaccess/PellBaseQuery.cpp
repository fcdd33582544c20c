/*
 * Runs SQL through a connection and reads its rows as a read-only dataset. ExecSQL caches the
 * translated statements, prepared statements and parameter lookup per SQL lines and connection;
 * Open caches translation and column types per SQL lines and dialect. Rows are read lazily into
 * rows_, one at a time, while navigation moves pos_. A forward-only query keeps only the current
 * row. The counter paramsChanged_ tells both caches when their parameter lists must be looked up
 * again. Edit, Append, Post and Delete always report a read-only error.
 */
#include "PellBaseQuery.h"

#include <QRegularExpression>
#include <QScopeGuard>

#include "PellEngineConstants.h"

TPellBaseQuery::TPellBaseQuery() = default;

TPellBaseQuery::~TPellBaseQuery() { Close(); }

TDBConnection* TPellBaseQuery::queryConnection() const {
  return sessionConnection(QStringLiteral("Dotaz nemá přiřazenou databázi"));
}

TParam* TPellBaseQuery::ParamByName(const QString& name) {
  // Keys are case-folded, so "Id" and "ID" are one parameter. The operator[] slot is null only for
  // a new name, which is then filled and counted.
  TParam*& param = paramIndex_[name.toCaseFolded()];
  if (param) return param;
  params_.push_back(std::make_unique<TParam>(name));
  ++paramsChanged_;
  param = params_.back().get();
  return param;
}

void TPellBaseQuery::ReportError(int code, const QString& message, const QString& operation) {
  LastErrorCode = TranslateErrorCode(code);
  QString sql = SQLText();
  QString userText = PellEngineConstants::QueryOperationMessage(operation, sql);
  // The handler gets the translated code and the user-facing text first; OnError then gets the
  // technical text with the raw code.
  if (OnErrorQuery) OnErrorQuery(LastErrorCode, userText, message, sql, GetProfilName(), operation);
  QString text = QStringLiteral("Query Profil %1, Operation %2, ErrCode %3:\r%4\r%5")
                     .arg(GetProfilName(), PellEngineConstants::OperationToText(operation))
                     .arg(code)
                     .arg(message, sql);
  if (OnError) OnError(text);
}

std::vector<TParam*> TPellBaseQuery::findParams(const QStringList& names) const {
  std::vector<TParam*> found;
  found.reserve(size_t(names.size()));
  // A name with no parameter yields null, which bindValues reports as a missing value.
  for (const QString& name : names) found.push_back(paramIndex_.value(name.toCaseFolded()));
  return found;
}

std::vector<QVariant> TPellBaseQuery::bindValues(const QStringList& names, const std::vector<TParam*>& params) {
  const TPellSQLDialect& dialect = conn_->Dialect();
  std::vector<QVariant> values;
  values.reserve(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    const TParam* param = params[i];
    // An unknown name and a parameter never assigned both throw, naming the parameter.
    if (!param || !param->Bound) throw EDatabaseError(-1, QStringLiteral("Parametr %1 nemá hodnotu").arg(names[qsizetype(i)]));
    QVariant v = param->Value;
    int type = param->DataType;
    // An untyped parameter's type is taken from its value: a QDate becomes ftDateTime and is
    // normalised and converted for storage. An int keeps ftUnknown and passes unchanged.
    if (type == ftUnknown && v.isValid()) {
      switch (v.typeId()) {
        case QMetaType::Bool: type = ftBoolean; break;
        case QMetaType::QDateTime:
        case QMetaType::QDate: type = ftDateTime; break;
        case QMetaType::QByteArray: type = ftBlob; break;
        default: break;
      }
      if (type != ftUnknown) v = TField::Normalize(type, v);
    }
    values.push_back(type == ftUnknown ? v : dialect.ToStorage(type, v));
  }
  return values;
}

bool TPellBaseQuery::ExecSQL() {
  LastErrorCode = 0;
  deferredOutcome_.reset();
  const bool ok = RunReported(*this, QStringLiteral("ExecSQL"), [&] {
    conn_ = queryConnection();
    execute();
  });
  // The connection is held only while the query is active.
  if (!Active()) conn_ = nullptr;
  return ok;
}

void TPellBaseQuery::execute() {
  // The lines are compared, not their joined text: no string is built per run.
  if (SQL != execLines_ || conn_ != execConn_) {
    execStmts_.clear();
    execLines_.clear();
    execSql_ = conn_->Dialect().Translate(SQLText());
    execStmts_.resize(size_t(execSql_.Statements.size()));
    execLines_ = SQL;
    execConn_ = conn_;
    execParamsChanged_ = -1;
    // A table's write changes only that table (the profiles hold no triggers).
    static const QRegularExpression target(
        QStringLiteral("^\\s*(?:INSERT\\s+INTO|UPDATE|DELETE\\s+FROM)\\s+\"((?:[^\"]|\"\")+)\"(?:\\s|\\(|$)"),
        QRegularExpression::CaseInsensitiveOption);
    // Only a single statement gets a target. 'UPDATE "A""B" SET …' gives A"B, so BeforeWrite is
    // told that table alone; anything else calls BeforeWrite for the whole connection.
    const QRegularExpressionMatch m = execSql_.Statements.size() == 1 ? target.match(execSql_.Statements.front()) : QRegularExpressionMatch();
    execTarget_ = m.hasMatch() ? m.captured(1).replace(QStringLiteral("\"\""), QStringLiteral("\"")) : QString();
  }
  if (execParamsChanged_ != paramsChanged_) {
    execParams_ = findParams(execSql_.ParamNames);
    execParamsChanged_ = paramsChanged_;
  }
  const std::vector<QVariant> values = bindValues(execSql_.ParamNames, execParams_);
  if (execTarget_.isEmpty())
    conn_->BeforeWrite();
  else
    conn_->BeforeWrite(execTarget_);
  rowsAffected_ = 0;
  bool deferred = false;
  for (qsizetype i = 0; i < execSql_.Statements.size(); ++i) {
    // A statement may need what the one before it creates: each is prepared
    // when it first runs.
    const QString& text = execSql_.Statements[i];
    std::unique_ptr<TDBStatement>& stmt = execStmts_[size_t(i)];
    if (!stmt) {
      // A product may need commands of its own in front of one (PostgreSQL's
      // type helpers); such a text runs as it is each time.
      if (TPellSQLDialect::SplitStatements(TPellSQLDialect::Tokenize(text)).size() > 1) {
        conn_->Execute(text, values);
        continue;
      }
      stmt = conn_->Prepare(text);
    }
    stmt->Reset();
    for (int p = 0; p < stmt->ParamCount() && size_t(p) < values.size(); ++p) stmt->Bind(p + 1, values[size_t(p)]);
    // The statement is reset even when Step or StepDeferred throws, so its next run starts clean.
    const auto reset = qScopeGuard([&stmt] { stmt->Reset(); });
    if (DeferWrites && !stmt->IsReadOnly()) {
      // One failure callback is made per query and shared by all its deferred writes.
      if (!execFailure_)
        execFailure_ = std::make_shared<TWriteFailure>(
            [this](int code, const QString& message) { ReportError(code, message, QStringLiteral("ExecSQL")); });
      if (std::shared_ptr<TDeferredWrite> outcome = stmt->StepDeferred(execFailure_)) {
        deferred = true;
        deferredOutcome_ = std::move(outcome);
      }
      continue;
    }
    while (stmt->Step()) {
    }
  }
  // Any deferred statement makes the count 0, since its rows are not yet changed.
  rowsAffected_ = deferred ? 0 : conn_->ChangedRows();
}

bool TPellBaseQuery::OpenQuery() { return openReported(); }

bool TPellBaseQuery::Open() {
  if (Active()) return true;
  return RunReported(*this, QStringLiteral("Open"), [&] {
    auto closeOnFailure = qScopeGuard([this] { Close(); });
    conn_ = queryConnection();
    const TPellSQLDialect& dialect = conn_->Dialect();
    // The dialect's address identifies it. New SQL also drops the cached column types, since
    // columns may differ.
    if (SQL != openLines_ || &dialect != openDialect_) {
      openLines_.clear();
      openSql_ = dialect.Translate(SQLText());
      openLines_ = SQL;
      openDialect_ = &dialect;
      openParamsChanged_ = -1;
      openTypes_.clear();
    }
    const TTranslatedSQL& sql = openSql_;
    if (sql.Statements.isEmpty()) throw EDatabaseError(-1, QStringLiteral("Dotaz neobsahuje žádný příkaz"));
    if (openParamsChanged_ != paramsChanged_) {
      openParams_ = findParams(sql.ParamNames);
      openParamsChanged_ = paramsChanged_;
    }
    std::vector<QVariant> values = bindValues(sql.ParamNames, openParams_);
    // Statements before the last are run; the last one gives the rows.
    if (sql.Statements.size() > 1) conn_->Execute(sql.Statements.mid(0, sql.Statements.size() - 1).join(";\n"), values);
    stmt_ = UniDirectional ? conn_->PrepareForward(sql.Statements.last()) : conn_->Prepare(sql.Statements.last());
    for (int i = 0; i < stmt_->ParamCount() && size_t(i) < values.size(); ++i) stmt_->Bind(i + 1, values[size_t(i)]);
    if (!stmt_->IsReadOnly()) conn_->BeforeWrite();
    rows_.clear();
    complete_ = false;
    pos_ = 0;
    // Only the first row is read here; later ones come as navigation needs them.
    fetch();
    FieldDefs.clear();
    for (int c = 0; stmt_ && c < stmt_->ColumnCount(); ++c) {
      TFieldDef def;
      def.Name = stmt_->ColumnName(c);
      QString decl = stmt_->ColumnDeclType(c);
      // A declared column type is parsed once per distinct declaration and kept per column
      // position.
      if (!decl.isEmpty()) {
        if (size_t(c) >= openTypes_.size()) openTypes_.resize(size_t(c) + 1);
        TDeclaredType& known = openTypes_[size_t(c)];
        if (known.Declaration != decl) {
          known.DataType = dialect.FieldTypeFromDeclaration(decl, &known.Size, &known.Precision);
          known.Declaration = decl;
        }
        def.DataType = known.DataType;
        def.Size = known.Size;
        def.Precision = known.Precision;
      } else {
        // Without a declaration, the type is guessed from the first row's value. An empty result
        // or a text or null value gives ftMemo.
        QVariant v = rows_.empty() ? QVariant() : rows_.front()[size_t(c)];
        switch (v.typeId()) {
          case QMetaType::LongLong: def.DataType = ftLargeint; break;
          case QMetaType::Double: def.DataType = ftFloat; break;
          case QMetaType::QByteArray: def.DataType = ftBlob; break;
          default: def.DataType = ftMemo;
        }
      }
      FieldDefs.push_back(def);
    }
    BindFields();
    state_ = dsBrowse;
    conn_->AddReader(this);
    if (OnCreateFields) OnCreateFields(this);
    if (rows_.empty()) {
      eof_ = bof_ = true;
    } else {
      showRow(0);
      eof_ = false;
      bof_ = true;
    }
    // Reached only when every step succeeded; otherwise the guard closes the half-opened query.
    closeOnFailure.dismiss();
  });
}

bool TPellBaseQuery::fetch() {
  if (complete_ || !stmt_) return false;
  if (!stmt_->Step()) {
    complete_ = true;
    return false;
  }
  std::vector<QVariant> row;
  row.reserve(size_t(stmt_->ColumnCount()));
  for (int c = 0; c < stmt_->ColumnCount(); ++c) row.push_back(stmt_->Column(c));
  // Forward only: the new row takes the place of the one before.
  if (UniDirectional) {
    LoadPending();
    rows_.clear();
  }
  rows_.push_back(std::move(row));
  return true;
}

static QString forwardOnly() { return QStringLiteral("Dotaz čte jen dopředu"); }

// The row's values are decoded as they are read (see ReadPendingValue).
void TPellBaseQuery::showRow(size_t index) {
  LoadPending();
  pos_ = index;
  MarkRecordPending();
}

void TPellBaseQuery::ReadPendingValue(int index, QVariant& into) const {
  // An index beyond the current row clears Into instead of reading out of range.
  if (pos_ >= rows_.size() || size_t(index) >= rows_[pos_].size()) return into.clear();
  into = conn_->Dialect().FromStorage(FieldDefs[size_t(index)].DataType, rows_[pos_][size_t(index)]);
}

void TPellBaseQuery::ReleaseReader() {
  // Does nothing when every row is read or the query is forward only. Otherwise it reads the rest
  // into memory, then resets the statement.
  if (!stmt_ || complete_ || UniDirectional) return;
  readRows(QStringLiteral("Next"), [&] { readRest(); });
  if (stmt_) stmt_->Reset();
}

bool TPellBaseQuery::readRows(const QString& operation, const std::function<void()>& work) {
  return RunReported(*this, operation, [&] {
    // A failed read marks the result complete, so fetch never steps the failed statement again.
    auto endOnFailure = qScopeGuard([this] { complete_ = true; });
    work();
    endOnFailure.dismiss();
  });
}

void TPellBaseQuery::readRest() {
  while (fetch()) {
  }
}

void TPellBaseQuery::Close() {
  stmt_.reset();
  execStmts_.clear();
  execLines_.clear();
  execConn_ = nullptr;
  rows_.clear();
  complete_ = false;
  pos_ = 0;
  if (conn_) conn_->RemoveReader(this);
  conn_ = nullptr;
  state_ = dsInactive;
  eof_ = bof_ = true;
  ClearFields();
}

void TPellBaseQuery::First() {
  if (!requireActive(QStringLiteral("First"))) return;
  // Only when past the first row; at the start the single kept row is already the first.
  if (UniDirectional && !bof_) {
    // The rows already read are gone: the statement runs again from its start.
    readRows(QStringLiteral("First"), [&] {
      auto clearOnFailure = qScopeGuard([this] { rows_.clear(); });
      LoadPending();
      rows_.clear();
      complete_ = false;
      if (stmt_) stmt_->Reset();
      fetch();
      clearOnFailure.dismiss();
    });
  }
  if (rows_.empty()) {
    eof_ = bof_ = true;
    return;
  }
  showRow(0);
  eof_ = false;
  bof_ = true;
}

void TPellBaseQuery::Next() {
  if (!requireActive(QStringLiteral("Next"))) return;
  if (rows_.empty()) {
    eof_ = true;
    return;
  }
  const bool read = readRows(QStringLiteral("Next"), [&] {
    if (UniDirectional) {
      if (fetch()) {
        showRow(0);
        bof_ = false;
      } else {
        eof_ = true;
      }
    } else if (pos_ + 1 < rows_.size() || fetch()) {
      showRow(pos_ + 1);
      bof_ = false;
    } else {
      eof_ = true;
    }
  });
  // A reported read failure also ends the rows, so loops on Eof terminate.
  if (!read) eof_ = true;
}

void TPellBaseQuery::Prior() {
  if (!requireActive(QStringLiteral("Prior"))) return;
  if (UniDirectional) return ReportError(-1, forwardOnly(), QStringLiteral("Prior"));
  if (pos_ == 0 || rows_.empty()) {
    bof_ = true;
    return;
  }
  showRow(pos_ - 1);
  eof_ = false;
}

void TPellBaseQuery::Last() {
  if (!requireActive(QStringLiteral("Last"))) return;
  if (UniDirectional) {
    // Read to the end; the last row read stays.
    readRows(QStringLiteral("Last"), [&] { readRest(); });
  }
  // For a forward-only query everything is already read here, so ReleaseReader returns at once.
  ReleaseReader();
  if (rows_.empty()) {
    eof_ = bof_ = true;
    return;
  }
  showRow(rows_.size() - 1);
  eof_ = true;
  bof_ = false;
}

int TPellBaseQuery::RecordCount() {
  if (!Active()) return 0;
  if (UniDirectional) {
    ReportError(-1, forwardOnly(), QStringLiteral("RecordCount"));
    return 0;
  }
  // A failed read gives 0, not the count of rows read so far.
  if (!readRows(QStringLiteral("RecordCount"), [&] { readRest(); })) return 0;
  return int(rows_.size());
}

static bool readOnly(TPellBaseQuery* query, const QString& operation) {
  query->ReportError(-1, QStringLiteral("Dotaz je jen pro čtení"), operation);
  return false;
}

// Each of these four only reports a read-only error and returns false.
bool TPellBaseQuery::Edit() { return readOnly(this, QStringLiteral("Edit")); }
bool TPellBaseQuery::Append() { return readOnly(this, QStringLiteral("Append")); }
bool TPellBaseQuery::Post() { return readOnly(this, QStringLiteral("Post")); }
bool TPellBaseQuery::Delete() { return readOnly(this, QStringLiteral("Delete")); }
