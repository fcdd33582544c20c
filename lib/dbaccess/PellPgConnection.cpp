#include "PellPgConnection.h"

#include <QScopeGuard>
#include <libpq-fe.h>

#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstring>
#include <memory>
#include <utility>

#include "PellPgDialect.h"

namespace {

// Writers of one database take this transaction lock in turn (as SQLite's
// single writer), so two imports into one profile never interleave.
constexpr qint64 kWriterLock = 0x50454C4C;

constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700, kFloat8 = 701,
              kNumeric = 1700;

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

QString trimmed(const char* text) { return QString::fromUtf8(text ? text : "").trimmed(); }

// The engine's code of a failed command.
int errorCode(PGresult* result, PGconn* conn) {
  if (!conn || PQstatus(conn) == CONNECTION_BAD) return PellDBErrors::ConnectionLost;
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  if (!state) return 1;
  QByteArray s(state);
  // Connection exceptions and a server shutting down: the connection is gone.
  if (s.startsWith("08") || s == "57P01" || s == "57P02" || s == "57P03") return PellDBErrors::ConnectionLost;
  bool numeric = false;
  int n = s.toInt(&numeric);
  return numeric && n > 3 ? n : 1;
}

// Parameter values in libpq's form: text, except bytes (binary).
struct Params {
  std::vector<QByteArray> data;
  std::vector<const char*> values;
  std::vector<int> lengths, formats;

  void set(size_t index, const QVariant& v) {
    if (index >= data.size()) {
      data.resize(index + 1);
      values.resize(index + 1, nullptr);
      lengths.resize(index + 1, 0);
      formats.resize(index + 1, 0);
    }
    formats[index] = 0;
    if (!v.isValid() || v.isNull()) {
      data[index].clear();
      values[index] = nullptr;
      return;
    }
    switch (v.typeId()) {
      case QMetaType::Bool:
        data[index] = v.toBool() ? "1" : "0";
        break;
      case QMetaType::Double:
      case QMetaType::Float:
        // A NaN is stored as NULL, as the embedded engine stores it.
        if (std::isnan(v.toDouble())) {
          data[index].clear();
          values[index] = nullptr;
          return;
        }
        // The shortest text that reads back as the same double.
        setChars(index, v.toDouble());
        break;
      case QMetaType::QByteArray:
        data[index] = v.toByteArray();
        formats[index] = 1;
        break;
      // The common kinds without a text in between.
      case QMetaType::Int:
      case QMetaType::LongLong:
        setChars(index, v.toLongLong());
        break;
      case QMetaType::QString:
        data[index] = static_cast<const QString*>(v.constData())->toUtf8();
        break;
      default:
        data[index] = v.toString().toUtf8();
    }
    // A text goes as a C string, which a zero byte would cut short (and a
    // grouped statement's array with it): the server's texts cannot hold one.
    if (formats[index] == 0 && data[index].contains('\0')) {
      data[index].clear();
      values[index] = nullptr;
      throw EDatabaseError(1, QStringLiteral("Text obsahuje znak s kódem 0, který databázový server neuloží"));
    }
    values[index] = data[index].constData();
    lengths[index] = int(data[index].size());
  }
  void resize(size_t n) {
    while (data.size() < n) set(data.size(), QVariant());
  }

 private:
  // A number's text, written into the value's buffer (kept between rows).
  template <typename T>
  void setChars(size_t index, T number) {
    char text[32];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, number);
    QByteArray& into = data[index];
    into.resize(end.ptr - text);
    std::memcpy(into.data(), text, size_t(end.ptr - text));
  }
};

// A number as the server writes it: beyond the numbers it spells "NaN",
// "Infinity" and "-Infinity".
double serverDouble(const QByteArray& text) {
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  return text.toDouble();
}

QVariant columnValue(PGresult* r, int row, int c) {
  if (PQgetisnull(r, row, c)) return {};
  const char* v = PQgetvalue(r, row, c);
  switch (PQftype(r, c)) {
    case kBool:
      return qint64(v[0] == 't' ? 1 : 0);
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
      return qint64(strtoll(v, nullptr, 10));
    case kFloat4:
    case kFloat8:
    case kNumeric:
      return serverDouble(QByteArray::fromRawData(v, PQgetlength(r, row, c)));
    case kBytea: {
      size_t length = 0;
      unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(v), &length);
      QByteArray out(reinterpret_cast<const char*>(bytes), qsizetype(length));
      PQfreemem(bytes);
      return out;
    }
    default:
      return QString::fromUtf8(v, PQgetlength(r, row, c));
  }
}

bool readsOnly(const QString& sql) {
  static const QRegularExpression re(QStringLiteral("^\\s*(SELECT|VALUES|SHOW|TABLE)\\b"), QRegularExpression::CaseInsensitiveOption);
  return re.match(sql).hasMatch();
}

// A single-row insert of the layer: it returns the new row's identity.
bool returnsRowId(const QString& sql) {
  static const QRegularExpression re(QStringLiteral("^\\s*INSERT\\s+INTO\\s+\"(?:[^\"]|\"\")+\"\\s*(\\([^()]*\\)\\s*VALUES\\s*\\([^()]*\\)|DEFAULT\\s+VALUES)\\s*$"),
                                     QRegularExpression::CaseInsensitiveOption);
  return re.match(sql).hasMatch();
}

// Rows a forward-only query fetches from its cursor at a time.
constexpr int kCursorRows = 1000;

class TPgStatement : public TDBStatement {
 public:
  TPgStatement(TPgConnection* conn, std::shared_ptr<bool> alive, QByteArray name, int params, bool readOnly,
               bool rowId)
      : conn_(conn), alive_(std::move(alive)), name_(std::move(name)), paramCount_(params), readOnly_(readOnly),
        rowId_(rowId) {
    params_.resize(size_t(params));
  }
  ~TPgStatement() override {
    Reset();
    if (*alive_) conn_->Deallocate(name_);
  }

  // Reads the rows through a cursor: Text is the query in native form, Types
  // its parameters' types.
  void UseCursor(QByteArray text, std::vector<Oid> types) {
    cursorQuery_ = std::move(text);
    cursorTypes_ = std::move(types);
  }

  void Bind(int index, const QVariant& value) override {
    if (index < 1 || index > paramCount_) return;
    params_.set(size_t(index - 1), value);
  }
  int ParamCount() const override { return paramCount_; }

  std::shared_ptr<TDeferredWrite> StepDeferred(const std::weak_ptr<TWriteFailure>& failed) override {
    if (readOnly_ || !cursorQuery_.isEmpty() || !conn_->Batching()) {
      Step();
      return nullptr;
    }
    Reset();
    return conn_->SendBatched(name_, paramCount_, params_.values.data(), params_.lengths.data(), params_.formats.data(),
                              rowId_, failed);
  }

  bool SendAhead() override {
    if (!readOnly_ || !cursorQuery_.isEmpty() || !conn_->Batching()) return false;
    Reset();
    ahead_ = conn_->SendBatchedRead(name_, paramCount_, params_.values.data(), params_.lengths.data(),
                                    params_.formats.data());
    return true;
  }

  bool Step() override {
    if (!result_) ahead_ ? takeAhead() : execute();
    if (++row_ < PQntuples(result_.get())) return true;
    if (cursorOpen_ && PQntuples(result_.get()) == kCursorRows && fetch()) return Step();
    Reset();
    return false;
  }
  void Reset() override {
    ahead_.reset();
    result_.reset();
    row_ = -1;
    closeCursor();
  }
  bool IsPending() const override { return result_ && row_ >= 0 && row_ < PQntuples(result_.get()); }
  bool IsReadOnly() const override { return readOnly_; }
  int ColumnCount() const override {
    describe();
    return PQnfields(description_.get());
  }
  QString ColumnName(int c) const override {
    describe();
    return QString::fromUtf8(PQfname(description_.get(), c));
  }
  QString ColumnDeclType(int c) const override {
    describe();
    Oid table = PQftable(description_.get(), c);
    if (table == InvalidOid) return {};
    return conn_->DeclaredType(table, PQftablecol(description_.get(), c));
  }
  QVariant Column(int c) const override { return columnValue(result_.get(), row_, c); }
  // Only the value's own form is made (no value of the other kinds first):
  // the read-ahead takes every column of hundreds of rows at a time.
  bool ColumnHeld(int c, int fieldType, QVariant& into) const override {
    PGresult* r = result_.get();
    if (PQgetisnull(r, row_, c)) {
      into = QVariant();
      return true;
    }
    const char* v = PQgetvalue(r, row_, c);
    switch (PQftype(r, c)) {
      case kInt2:
      case kInt4:
      case kInt8:
      case kOid:
        if (!TField::IsHeldForm(fieldType, QMetaType::LongLong)) return false;
        into = QVariant(qint64(strtoll(v, nullptr, 10)));
        return true;
      case kFloat4:
      case kFloat8:
      case kNumeric:
        if (!TField::IsHeldForm(fieldType, QMetaType::Double)) return false;
        into = QVariant(serverDouble(QByteArray::fromRawData(v, PQgetlength(r, row_, c))));
        return true;
      case kBool:
      case kBytea:
        return TDBStatement::ColumnHeld(c, fieldType, into);
      default:
        if (!TField::IsHeldForm(fieldType, QMetaType::QString)) return false;
        into = QVariant(QString::fromUtf8(v, PQgetlength(r, row_, c)));
        return true;
    }
  }
  qint64 ColumnInt64(int c) const override { return strtoll(PQgetvalue(result_.get(), row_, c), nullptr, 10); }

 private:
  void execute() {
    conn_->Ready();
    if (!cursorQuery_.isEmpty()) return openCursor();
    PGconn* pg = conn_->Handle();
    PGresult* r = PQexecPrepared(pg, name_.constData(), paramCount_, params_.values.data(), params_.lengths.data(),
                                 params_.formats.data(), 0);
    ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) conn_->Fail(r, {});
    result_.reset(r);
    row_ = -1;
    conn_->SetChangedRows(atoi(PQcmdTuples(r)));
    if (rowId_ && PQntuples(r) == 1) conn_->SetLastInsertRowId(strtoll(PQgetvalue(r, 0, 0), nullptr, 10));
    if (!description_) description_.reset(PQcopyResult(r, PG_COPYRES_ATTRS));
  }
  // The result of the query sent ahead, once the batch has been read.
  void takeAhead() {
    const std::shared_ptr<TPgConnection::TAheadRead> read = std::move(ahead_);
    if (!read->Done) conn_->ReadUpTo(*read);
    if (!read->Done || !read->Result) conn_->Fail(nullptr, {});
    result_.reset(std::exchange(read->Result, nullptr));
    row_ = -1;
    if (!description_) description_.reset(PQcopyResult(result_.get(), PG_COPYRES_ATTRS));
  }
  // Declares the cursor with the bound values and fetches its first page.
  void openCursor() {
    const QByteArray text = "DECLARE " + cursorName() + " NO SCROLL CURSOR WITH HOLD FOR " + cursorQuery_;
    PGresult* r = PQexecParams(conn_->Handle(), text.constData(), paramCount_, cursorTypes_.data(),
                               params_.values.data(), params_.lengths.data(), params_.formats.data(), 0);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) conn_->Fail(r, {});
    PQclear(r);
    cursorOpen_ = true;
    fetch();
  }
  // The next page of the cursor; false when it is empty.
  bool fetch() {
    conn_->Ready();
    PGresult* r = PQexec(conn_->Handle(), ("FETCH FORWARD " + QByteArray::number(kCursorRows) + " FROM " + cursorName()).constData());
    if (PQresultStatus(r) != PGRES_TUPLES_OK) conn_->Fail(r, {});
    result_.reset(r);
    row_ = -1;
    if (!description_) description_.reset(PQcopyResult(r, PG_COPYRES_ATTRS));
    return PQntuples(r) > 0;
  }
  // A held cursor outlives its transaction, so it is closed when the walk ends
  // or starts again; one that a rollback already removed is left alone, as a
  // failing CLOSE would abort the transaction now open.
  void closeCursor() {
    if (!cursorOpen_) return;
    cursorOpen_ = false;
    PGconn* pg = conn_->Handle();
    if (!*alive_ || PQstatus(pg) != CONNECTION_OK) return;
    try {
      conn_->Ready();
    } catch (const EDatabaseError&) {
      return;  // the transaction failed: it ends the cursor
    }
    if (PQtransactionStatus(pg) == PQTRANS_INERROR) return;
    const QByteArray name = cursorName();
    const char* values[] = {name.constData()};
    Result held(PQexecParams(pg, "SELECT 1 FROM pg_cursors WHERE name = $1", 1, nullptr, values, nullptr, nullptr, 0));
    if (PQntuples(held.get()) == 1) PQclear(PQexec(pg, ("CLOSE " + name).constData()));
  }
  QByteArray cursorName() const { return name_ + 'c'; }

  // The columns, from the server before the first execution.
  void describe() const {
    if (description_) return;
    conn_->Ready();
    PGresult* r = PQdescribePrepared(conn_->Handle(), name_.constData());
    if (PQresultStatus(r) != PGRES_COMMAND_OK) conn_->Fail(r, {});
    description_.reset(r);
  }

  TPgConnection* conn_;
  std::shared_ptr<bool> alive_;
  QByteArray name_;
  int paramCount_;
  bool readOnly_;
  bool rowId_;
  Params params_;
  Result result_;
  std::shared_ptr<TPgConnection::TAheadRead> ahead_;  // the query sent ahead (SendAhead)
  mutable Result description_;
  int row_ = -1;
  QByteArray cursorQuery_;
  std::vector<Oid> cursorTypes_;
  bool cursorOpen_ = false;
};

}  // namespace

QString PgParamMarkers(const QString& sql, int* highest, std::vector<Oid>* types) {
  int top = 0;
  std::vector<bool> used;
  QString out;
  out.reserve(sql.size());
  QChar quote;
  for (qsizetype i = 0; i < sql.size(); ++i) {
    QChar c = sql[i];
    if (!quote.isNull()) {
      if (c == quote) quote = QChar();
      out += c;
      continue;
    }
    if (c == '\'' || c == '"') quote = c;
    if ((c == '?' || c == '$') && i + 1 < sql.size() && sql[i + 1].isDigit()) {
      qsizetype j = i + 1;
      while (j < sql.size() && sql[j].isDigit()) ++j;
      int n = sql.mid(i + 1, j - i - 1).toInt();
      top = std::max(top, n);
      if (used.size() < size_t(n) + 1) used.resize(size_t(n) + 1);
      used[size_t(n)] = true;
      out += '$' + sql.mid(i + 1, j - i - 1);
      i = j - 1;
      continue;
    }
    out += c;
  }
  if (highest) *highest = top;
  // A parameter the text does not use gets a type, as PostgreSQL cannot infer one.
  if (types) {
    types->assign(size_t(top), Oid(0));
    for (int n = 1; n <= top; ++n)
      if (!used[size_t(n)]) (*types)[size_t(n - 1)] = 25;
  }
  return out;
}

TPgConnection::TPgConnection(const TPgServer& server, const QString& database, bool prepare) : database_(database) {
  std::vector<std::pair<QByteArray, QByteArray>> settings = {
      {"host", server.Host.toUtf8()},       {"port", server.Port.toUtf8()},
      {"dbname", database.toUtf8()},        {"user", server.User.toUtf8()},
      {"service", server.Service.toUtf8()}, {"application_name", "Pellane"},
      {"connect_timeout", "10"},            {"client_encoding", "UTF8"}};
  std::vector<const char*> keys, values;
  for (const auto& [key, value] : settings) {
    if (value.isEmpty()) continue;
    keys.push_back(key.constData());
    values.push_back(value.constData());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  conn_ = PQconnectdbParams(keys.data(), values.data(), 0);
  if (PQstatus(conn_) != CONNECTION_OK) {
    QString message = trimmed(PQerrorMessage(conn_));
    PQfinish(conn_);
    conn_ = nullptr;
    // A server that answered ("FATAL: ...") was reached: the login or the database failed.
    int code = message.contains(QLatin1String("FATAL")) ? 1 : PellDBErrors::ServerNotReachable;
    throw EDatabaseError(code, QStringLiteral("Nepodařilo se připojit k databázovému serveru: %1 (%2)")
                                   .arg(ConnectFailureReason(message), message.simplified()));
  }
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  auto finish = qScopeGuard([this] {
    PQfinish(conn_);
    conn_ = nullptr;
  });
  if (prepare) {
    Result ready(Run(TPgDialect::DatabaseReady()));
    if (PQgetvalue(ready.get(), 0, 0)[0] != 't') PQclear(Run(TPgDialect::DatabaseSetup()));
  }
  finish.dismiss();
}

TPgConnection::~TPgConnection() {
  *alive_ = false;
  if (conn_) PQfinish(conn_);
}

const TPellSQLDialect& TPgConnection::Dialect() const { return TPgDialect::Instance(); }

void TPgConnection::Fail(PGresult* result, const QString& context) {
  int code = errorCode(result, conn_);
  QString message = trimmed(result ? PQresultErrorMessage(result) : nullptr);
  if (message.isEmpty()) message = conn_ ? trimmed(PQerrorMessage(conn_)) : QStringLiteral("bez spojení");
  if (const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr)
    message += QStringLiteral(" [SQLSTATE %1]").arg(QLatin1String(state));
  PQclear(result);
  // The server's words are English: beside the Czech, not in its place.
  throw EDatabaseError(code, QStringLiteral("Chyba databázového serveru (%1)").arg(message) +
                                 (context.isEmpty() ? QString() : QStringLiteral("\r") + context));
}

void TPgConnection::requireConnected() const {
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK)
    throw EDatabaseError(PellDBErrors::ConnectionLost, QStringLiteral("Spojení s databázovým serverem bylo přerušeno"));
}

void TPgConnection::readyConnected() {
  requireConnected();
  Ready();
}

QString ConnectFailureReason(const QString& libpqMessage) {
  const auto has = [&libpqMessage](const char* words) { return libpqMessage.contains(QLatin1String(words), Qt::CaseInsensitive); };
  if (has("could not translate host name")) return QStringLiteral("jméno serveru nelze přeložit na adresu");
  if (has("timeout expired")) return QStringLiteral("server neodpověděl v časovém limitu");
  if (has("password authentication failed") || has("no password supplied"))
    return QStringLiteral("server odmítl jméno uživatele nebo heslo");
  if (has("FATAL") && has("database") && has("does not exist")) return QStringLiteral("databáze na serveru neexistuje");
  if (has("FATAL") && has("role") && has("does not exist")) return QStringLiteral("uživatel na serveru neexistuje");
  if (has("FATAL")) return QStringLiteral("server spojení odmítl");
  if (has("on socket") && has("No such file or directory"))
    return QStringLiteral("databázový server neběží (jeho soket neexistuje)");
  if (has("Connection refused")) return QStringLiteral("spojení bylo odmítnuto, databázový server neběží");
  if (has("Permission denied")) return QStringLiteral("přístup k serveru odepřen");
  return QStringLiteral("databázový server není dostupný");
}

namespace {

// Whether a statement may change what the database's tables look like (or
// which tables a name finds): anything but reading, writing rows, locking and
// ending transactions, so that a statement not foreseen here counts as one.
bool mayChangeTables(const QString& sql) {
  qsizetype start = 0;
  while (start < sql.size() && sql[start].isSpace()) ++start;
  qsizetype end = start;
  while (end < sql.size() && sql[end].isLetter()) ++end;
  static const QStringList keep{"SELECT", "INSERT", "UPDATE", "DELETE", "VALUES", "SHOW", "TABLE", "WITH", "BEGIN",
                                "COMMIT", "END", "LOCK", "DECLARE", "FETCH", "CLOSE", "DEALLOCATE"};
  const QStringView word = QStringView(sql).mid(start, end - start);
  return std::none_of(keep.begin(), keep.end(), [&](const QString& k) { return word.compare(k, Qt::CaseInsensitive) == 0; });
}

}  // namespace

void TPgConnection::forgetTables() {
  described_.clear();
  declaredTypes_.clear();
}

PGresult* TPgConnection::Run(const QString& sql, const std::vector<QVariant>& values) {
  readyConnected();
  if (mayChangeTables(sql)) forgetTables();
  int count = 0;
  std::vector<Oid> types;
  QByteArray text = PgParamMarkers(sql, &count, &types).toUtf8();
  if (returnsRowId(sql)) text += QByteArray(" RETURNING ") + TPgDialect::kRowId;
  if (size_t(count) > values.size()) throw EDatabaseError(-1, QStringLiteral("Chybí hodnoty parametrů\r") + sql);
  Params params;
  for (int i = 0; i < count; ++i) params.set(size_t(i), values[size_t(i)]);
  PGresult* r = PQexecParams(conn_, text.constData(), count, types.data(), params.values.data(), params.lengths.data(),
                             params.formats.data(), 0);
  ExecStatusType status = PQresultStatus(r);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) Fail(r, sql);
  changedRows_ = atoi(PQcmdTuples(r));
  return r;
}

std::vector<PGresult*> TPgConnection::RunTogether(const QStringList& queries, const std::vector<QVariant>& values) {
  readyConnected();
  std::vector<QByteArray> texts;
  std::vector<std::vector<Oid>> types(size_t(queries.size()));
  for (qsizetype q = 0; q < queries.size(); ++q) {
    int count = 0;
    texts.push_back(PgParamMarkers(queries[q], &count, &types[size_t(q)]).toUtf8());
    if (size_t(count) > values.size())
      throw EDatabaseError(-1, QStringLiteral("Chybí hodnoty parametrů\r") + queries[q]);
    types[size_t(q)].resize(size_t(count));
  }
  Params params;
  for (size_t i = 0; i < values.size(); ++i) params.set(i, values[i]);
  // A failure leaves pipeline mode, past what the server skipped, before it is thrown.
  const auto failed = [&](Result r, const QString& sql) {
    drainToSync(size_t(queries.size()) + 2);
    PQexitPipelineMode(conn_);
    Fail(r.release(), sql);
  };
  if (!PQenterPipelineMode(conn_)) Fail(nullptr, {});
  for (qsizetype q = 0; q < queries.size(); ++q) {
    const std::vector<Oid>& typesOf = types[size_t(q)];
    if (!PQsendQueryParams(conn_, texts[size_t(q)].constData(), int(typesOf.size()), typesOf.data(),
                           params.values.data(), params.lengths.data(), params.formats.data(), 0))
      failed(nullptr, queries[q]);
  }
  if (!PQpipelineSync(conn_)) failed(nullptr, {});
  std::vector<Result> results;
  for (const QString& sql : queries) {
    Result r(PQgetResult(conn_));
    const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) failed(std::move(r), sql);
    PQclear(PQgetResult(conn_));  // the end of its results
    results.push_back(std::move(r));
  }
  drainToSync(1);
  PQexitPipelineMode(conn_);
  std::vector<PGresult*> out;
  for (Result& r : results) out.push_back(r.release());
  return out;
}

std::unique_ptr<TDBStatement> TPgConnection::Prepare(const QString& sql) {
  const bool rowId = returnsRowId(sql);
  int count = 0;
  std::vector<Oid> types;
  const QByteArray name = prepareNative(sql, rowId, &count, &types);
  noteOneTableWrite(name, sql);
  noteGroupedDelete(name, sql, count);
  return std::make_unique<TPgStatement>(this, alive_, name, count, readsOnly(sql), rowId);
}

std::unique_ptr<TDBStatement> TPgConnection::PrepareWrite(const QString& sql, const TWriteShape& shape) {
  const bool insert = shape.Kind == TWriteShape::TKind::Insert;
  int count = 0;
  std::vector<Oid> types;
  const QByteArray name = prepareNative(sql, insert, &count, &types);
  if (insert) {
    oneTableWrites_.insert(name, quoted(shape.Table));
    noteGroupedInsert(name, shape, count, types);
  } else {
    noteGroupedUpdate(name, shape, count);
  }
  return std::make_unique<TPgStatement>(this, alive_, name, count, false, insert);
}

QByteArray TPgConnection::prepareNative(const QString& sql, bool rowId, int* count, std::vector<unsigned>* types) {
  readyConnected();
  if (mayChangeTables(sql)) forgetTables();
  QByteArray text = PgParamMarkers(sql, count, types).toUtf8();
  if (rowId) text += QByteArray(" RETURNING ") + TPgDialect::kRowId;
  QByteArray name = "pell" + QByteArray::number(NextStatementNumber());
  PGresult* r = PQprepare(conn_, name.constData(), text.constData(), *count, types->data());
  if (PQresultStatus(r) != PGRES_COMMAND_OK) Fail(r, sql);
  PQclear(r);
  return name;
}

QByteArray TPgConnection::quoted(const QString& identifier) const {
  return Dialect().QuoteIdentifier(identifier).toUtf8();
}

std::unique_ptr<TDBStatement> TPgConnection::PrepareForward(const QString& sql) {
  std::unique_ptr<TDBStatement> stmt = Prepare(sql);
  if (!readsOnly(sql)) return stmt;
  std::vector<Oid> types;
  QByteArray text = PgParamMarkers(sql, nullptr, &types).toUtf8();
  static_cast<TPgStatement*>(stmt.get())->UseCursor(std::move(text), std::move(types));
  return stmt;
}

void TPgConnection::Execute(const QString& sql, const std::vector<QVariant>& values) {
  BeforeWrite();
  for (const auto& statement : TPellSQLDialect::SplitStatements(TPellSQLDialect::Tokenize(sql))) {
    PQclear(Run(TPellSQLDialect::Join(statement), values));
  }
}

QStringList TPgConnection::TableNames() {
  Result r(Run(QStringLiteral("SELECT c.relname FROM pg_class c WHERE c.relkind IN ('r', 'p') AND "
                              "c.relnamespace = current_schema()::regnamespace ORDER BY c.relname")));
  QStringList out;
  for (int i = 0; i < PQntuples(r.get()); ++i) out << QString::fromUtf8(PQgetvalue(r.get(), i, 0));
  return out;
}

bool TPgConnection::Describe(const QString& table, TTableDescriptor& out) {
  const auto known = described_.constFind(table);
  if (known != described_.cend()) {
    out = *known;
    return true;
  }
  if (!describe(table, out)) return false;
  described_.insert(table, out);
  return true;
}

bool TPgConnection::describe(const QString& table, TTableDescriptor& out) {
  const TPellSQLDialect& dialect = Dialect();
  out = TTableDescriptor();
  // The table, its columns and its indexes in one round trip, each found by the name.
  const QString relation = QStringLiteral(
      "SELECT c.oid, c.relname FROM pg_class c WHERE c.relkind IN ('r', 'p') AND "
      "c.relnamespace = current_schema()::regnamespace AND upper(c.relname) = upper($1) "
      "ORDER BY c.relname = $1 DESC LIMIT 1");
  const std::vector<PGresult*> found = RunTogether(
      {relation,
       QStringLiteral("SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull, "
                      "pg_get_expr(d.adbin, d.adrelid), a.attidentity <> '' FROM pg_attribute a "
                      "LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
                      "WHERE a.attrelid = (SELECT oid FROM (%1) AS r) AND a.attnum > 0 AND NOT a.attisdropped "
                      "ORDER BY a.attnum")
           .arg(relation),
       QStringLiteral("SELECT ic.relname, x.indisunique, x.indisprimary, a.attname, (k.opt & 1) <> 0, "
                      "coalesce(co.collname, '') FROM pg_index x JOIN pg_class ic ON ic.oid = x.indexrelid "
                      "CROSS JOIN LATERAL unnest(x.indkey::int2[], x.indoption::int2[], x.indcollation::oid[]) "
                      "WITH ORDINALITY AS k(attnum, opt, coll, ord) "
                      "LEFT JOIN pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = k.attnum "
                      "LEFT JOIN pg_collation co ON co.oid = k.coll "
                      "WHERE x.indrelid = (SELECT oid FROM (%1) AS r) ORDER BY x.indexrelid, k.ord")
           .arg(relation)},
      {table});
  Result rel(found[0]), cols(found[1]), idx(found[2]);
  if (PQntuples(rel.get()) == 0) return false;
  out.Name = QString::fromUtf8(PQgetvalue(rel.get(), 0, 1));
  const QString rowId = QString::fromLatin1(TPgDialect::kRowId);

  static const QRegularExpression cast(QStringLiteral("::[a-z ]+(\\(\\d+(,\\d+)?\\))?$"));
  for (int i = 0; i < PQntuples(cols.get()); ++i) {
    TFieldDef def;
    def.Name = QString::fromUtf8(PQgetvalue(cols.get(), i, 0));
    if (def.Name == rowId) continue;
    def.DataType = dialect.FieldTypeFromDeclaration(QString::fromUtf8(PQgetvalue(cols.get(), i, 1)), &def.Size, &def.Precision);
    if (PQgetvalue(cols.get(), i, 4)[0] == 't') def.DataType = ftAutoInc;
    def.Required = PQgetvalue(cols.get(), i, 2)[0] == 't';
    def.DefaultExpression = QString::fromUtf8(PQgetvalue(cols.get(), i, 3)).remove(cast);
    out.Fields.push_back(def);
  }

  for (int i = 0; i < PQntuples(idx.get());) {
    QString physical = QString::fromUtf8(PQgetvalue(idx.get(), i, 0));
    bool unique = PQgetvalue(idx.get(), i, 1)[0] == 't';
    bool primary = PQgetvalue(idx.get(), i, 2)[0] == 't';
    QStringList fields, ci, desc;
    bool usable = true;
    for (; i < PQntuples(idx.get()) && QString::fromUtf8(PQgetvalue(idx.get(), i, 0)) == physical; ++i) {
      QString field = QString::fromUtf8(PQgetvalue(idx.get(), i, 3));
      // Expression indexes are not the table's; the row identity ends an index
      // (the cursor's tie-break) or has one of its own, which is not the table's.
      if (PQgetisnull(idx.get(), i, 3)) usable = false;
      if (field == rowId) continue;
      fields << field;
      if (PQgetvalue(idx.get(), i, 4)[0] == 't') desc << field;
      if (QLatin1String(PQgetvalue(idx.get(), i, 5)) == QLatin1String(TPgDialect::kCollationCI)) ci << field;
    }
    if (!usable || fields.isEmpty()) continue;
    out.AddIndex(physical, fields, ci, desc, unique, primary);
  }
  return true;
}

QString TPgConnection::DeclaredType(unsigned tableOid, int column) {
  auto it = declaredTypes_.find(tableOid);
  if (it == declaredTypes_.end()) {
    Result r(Run(QStringLiteral("SELECT attnum, format_type(atttypid, atttypmod) FROM pg_attribute "
                                "WHERE attrelid = $1::oid AND attnum > 0"),
                 {QString::number(tableOid)}));
    QHash<int, QString> types;
    for (int i = 0; i < PQntuples(r.get()); ++i)
      types.insert(atoi(PQgetvalue(r.get(), i, 0)), QString::fromUtf8(PQgetvalue(r.get(), i, 1)));
    it = declaredTypes_.insert(tableOid, types);
  }
  return it->value(column);
}

void TPgConnection::StartTransaction() {
  batching_ = false;
  bulkConflicted_ = false;
  Execute(QStringLiteral("BEGIN"));
  transactionOpen_ = true;
  PQclear(Run(QStringLiteral("SELECT pg_advisory_xact_lock($1)"), {kWriterLock}));
}

void TPgConnection::StartReadTransaction() {
  PQclear(Run(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")));
  transactionOpen_ = true;
}

void TPgConnection::Commit() {
  batching_ = false;
  if (pipeline_ || failure_) {
    // A batch that fails, or has failed, fails the commit: the transaction is
    // rolled back. The failure is reported for the write that failed (when
    // it is reported now) or was reported already.
    std::exception_ptr failed;
    try {
      FlushWrites();
    } catch (const EDatabaseError&) {
      failed = std::current_exception();
    }
    if (failed) {
      transactionOpen_ = false;
      failure_.reset();
      forgetTables();
      try {
        if (conn_ && PQstatus(conn_) == CONNECTION_OK) PQclear(Run(QStringLiteral("ROLLBACK")));
      } catch (const EDatabaseError&) {
      }
      std::rethrow_exception(failed);
    }
  }
  const bool open = std::exchange(transactionOpen_, false);
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    // The server ended the transaction with the connection: nothing of it stays.
    if (open) throw EDatabaseError(PellDBErrors::ConnectionLost, QStringLiteral("Spojení s databázovým serverem bylo přerušeno"));
    return;
  }
  if (PQtransactionStatus(conn_) == PQTRANS_INERROR) {
    // PostgreSQL would answer COMMIT with a rollback: say so.
    PQclear(Run(QStringLiteral("ROLLBACK")));
    throw EDatabaseError(1, QStringLiteral("Transakce již dříve selhala a byla vrácena zpět"));
  }
  if (InTransaction()) Execute(QStringLiteral("COMMIT"));
}

void TPgConnection::Rollback() {
  forgetTables();  // what the transaction did to them is undone
  transactionOpen_ = false;
  batching_ = false;
  dropBatch();
  failure_.reset();
  if (InTransaction()) Execute(QStringLiteral("ROLLBACK"));
}

bool TPgConnection::InTransaction() const {
  if (transactionOpen_) return true;
  if (!conn_) return false;
  PGTransactionStatusType s = PQtransactionStatus(conn_);
  return s == PQTRANS_INTRANS || s == PQTRANS_INERROR;
}

bool TPgConnection::InUseByOthers() {
  Result r(Run(QStringLiteral("SELECT EXISTS (SELECT 1 FROM pg_locks WHERE locktype = 'advisory' AND granted AND "
                              "pid <> pg_backend_pid() AND objid = $1 AND database = "
                              "(SELECT oid FROM pg_database WHERE datname = current_database()))"),
               {kWriterLock}));
  return PQgetvalue(r.get(), 0, 0)[0] == 't';
}

int TPgConnection::OtherSessions() {
  // A client that has just closed its connection stays listed until its server
  // process has ended, a moment later; such a session is not one that works in
  // the database, so a count above zero is asked again for up to a second.
  int sessions = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (attempt > 0) QThread::msleep(50);
    Result r(Run(QStringLiteral("SELECT pell_other_sessions()")));
    sessions = atoi(PQgetvalue(r.get(), 0, 0));
    if (sessions == 0) break;
  }
  return sessions;
}

void TPgConnection::Notify(const QString& channel, const QString& payload) {
  PQclear(Run(QStringLiteral("SELECT pg_notify($1, $2)"), {channel, payload}));
}

void TPgConnection::LockAgainstWriters(const QString& table) {
  Execute(QStringLiteral("LOCK TABLE %1 IN SHARE ROW EXCLUSIVE MODE").arg(Dialect().QuoteIdentifier(DescribedName(table))));
}

void TPgConnection::RenameTable(const TTableDescriptor& table, const QString& newName) {
  const TPellSQLDialect& dialect = Dialect();
  Execute(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(dialect.QuoteIdentifier(table.Name), dialect.QuoteIdentifier(newName)));
  for (const TIndexDef& index : table.Indexes)
    Execute(QStringLiteral("ALTER INDEX IF EXISTS %1 RENAME TO %2")
                .arg(dialect.QuoteIdentifier(dialect.PhysicalIndexName(table.Name, index.Name)),
                     dialect.QuoteIdentifier(dialect.PhysicalIndexName(newName, index.Name))));
}

// --- Batched writes ---------------------------------------------------------------

void TPgConnection::BatchWrites() { batching_ = InTransaction(); }

std::shared_ptr<TDeferredWrite> TPgConnection::SendBatched(const QByteArray& statement, int count,
                                                           const char* const* values, const int* lengths,
                                                           const int* formats, bool rowId,
                                                           const std::weak_ptr<TWriteFailure>& failed) {
  auto outcome = std::make_shared<TDeferredWrite>();
  TBatched entry = TBatched::Write(outcome, failed, rowId);
  const auto grouped = groupedWrites_.constFind(statement);
  // An update's values go into the text of arrays: bytes (binary) stay out.
  const bool text = std::all_of(formats, formats + count, [](int format) { return format == 0; });
  if (grouped != groupedWrites_.cend() && count == grouped->Params &&
      (!grouped->IsSet() || (text && (!grouped->IsUpdate() || values[count - 1]))))
    hold(statement, *grouped, values, lengths, formats, std::move(entry));
  else
    sendInBatch(statement, count, values, lengths, formats, std::move(entry));
  changedRows_ = 0;
  return outcome;
}

TPgConnection::TAheadRead::~TAheadRead() { PQclear(Result); }

PGresult* TPgConnection::execPlain(const QByteArray& text) {
  PGresult* r = PQexec(conn_, text.constData());
  if (PQresultStatus(r) != PGRES_COMMAND_OK) Fail(r, QString::fromUtf8(text));
  return r;
}

void TPgConnection::sendPlain(const QByteArray& text, TBatched entry) {
  if (!PQsendQueryParams(conn_, text.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0)) Fail(nullptr, {});
  batch_.push_back(std::move(entry));
}

PGresult* TPgConnection::copyNumbers(const QByteArray& start, const std::vector<qint64>& values, qsizetype width) {
  Result copying(PQexec(conn_, start.constData()));
  if (PQresultStatus(copying.get()) != PGRES_COPY_IN) Fail(copying.release(), QString::fromUtf8(start));
  // Whole numbers only: COPY's text form needs no escaping.
  QByteArray chunk;
  chunk.reserve(1 << 16);
  char number[24];
  for (size_t i = 0; i < values.size(); ++i) {
    const auto written = std::to_chars(number, number + sizeof number, values[i]);
    chunk.append(number, written.ptr - number);
    chunk.append((i + 1) % size_t(width) ? '\t' : '\n');
    if (chunk.size() >= (1 << 16) - 64 || i + 1 == values.size()) {
      if (PQputCopyData(conn_, chunk.constData(), int(chunk.size())) != 1) Fail(nullptr, QStringLiteral("COPY"));
      chunk.clear();
    }
  }
  if (PQputCopyEnd(conn_, nullptr) != 1) Fail(nullptr, QStringLiteral("COPY"));
  PGresult* copied = PQgetResult(conn_);
  while (PGresult* more = PQgetResult(conn_)) PQclear(more);
  return copied;
}

bool TPgConnection::copyStraight(const QByteArray& target, const QByteArray& names, const std::vector<qint64>& values,
                                 qsizetype width, bool batched, const std::shared_ptr<TDeferredWrite>& outcome,
                                 const std::weak_ptr<TWriteFailure>& failed) {
  // While the table holds none of the rows (nor do they repeat one another),
  // the conflict rule has nothing to decide and COPY straight into the table
  // does the insert's work for about two thirds of the server's effort. A
  // conflict, or any other failure, undoes it to the savepoint, and the rows
  // take the conflict-checked way, which reports a failure of its own. After
  // a conflict the transaction's later rows go that way at once: a package
  // that brings links already there would pay twice for every batch.
  const bool inTransaction = InTransaction();
  if (inTransaction && bulkConflicted_) return false;
  const QByteArray copy = "COPY " + target + " (" + names + ") FROM STDIN";
  Result copied(copyNumbers(inTransaction ? "SAVEPOINT pell_bulk; " + copy : copy, values, width));
  if (PQresultStatus(copied.get()) != PGRES_COMMAND_OK) {
    if (PQstatus(conn_) != CONNECTION_OK) Fail(copied.release(), QStringLiteral("COPY"));
    const char* state = PQresultErrorField(copied.get(), PG_DIAG_SQLSTATE);
    bulkConflicted_ = state && qstrcmp(state, "23505") == 0;  // unique_violation
    if (inTransaction) PQclear(execPlain("ROLLBACK TO SAVEPOINT pell_bulk; RELEASE SAVEPOINT pell_bulk"));
    return false;
  }
  outcome->Done = true;
  outcome->Rows = atoi(PQcmdTuples(copied.get()));
  changedRows_ = outcome->Rows;
  if (!inTransaction) return true;
  static const QByteArray release = "RELEASE SAVEPOINT pell_bulk";
  if (!batched) {
    PQclear(execPlain(release));
    return true;
  }
  enterPipeline();
  sendPlain(release, TBatched::Prepared(failed));
  afterSend();
  changedRows_ = 0;
  return true;
}

std::shared_ptr<TDeferredWrite> TPgConnection::InsertInBulk(const QString& table, const QStringList& columns,
                                                           const std::vector<qint64>& values, const QString& tail,
                                                           const std::weak_ptr<TWriteFailure>& failed) {
  auto outcome = std::make_shared<TDeferredWrite>();
  if (columns.isEmpty() || values.size() % size_t(columns.size()) != 0)
    throw EDatabaseError(-1, QStringLiteral("Hromadný zápis: počet hodnot neodpovídá sloupcům tabulky %1").arg(table));
  if (values.empty()) {
    outcome->Done = true;
    return outcome;
  }
  if (bulkAllowed_ < 0) {
    // A role without the right to make temporary tables inserts by statements.
    Result r(Run(QStringLiteral("SELECT has_database_privilege(current_database(), 'TEMP')")));
    bulkAllowed_ = PQntuples(r.get()) == 1 && PQgetvalue(r.get(), 0, 0)[0] == 't' ? 1 : 0;
  }
  if (!bulkAllowed_) return nullptr;
  const bool batched = Batching();
  // COPY cannot run in pipeline mode: the batch's outcomes are read first,
  // so everything sent before goes in before these rows.
  readyConnected();
  BeforeWrite(table);
  QByteArray names;
  for (const QString& column : columns) names += (names.isEmpty() ? "" : ", ") + quoted(column);
  const QByteArray target = quoted(table);
  const QByteArray temp = "pg_temp." + quoted(QStringLiteral("pell_bulk_") + table);
  try {
    if (copyStraight(target, names, values, columns.size(), batched, outcome, failed)) return outcome;
    // The temporary table lives as long as the session; a rolled-back
    // transaction takes its making with it, so it is made whenever missing.
    const QByteArray start = "CREATE TEMP TABLE IF NOT EXISTS " + temp + " AS SELECT " + names + " FROM " + target +
                             " WITH NO DATA; COPY " + temp + " (" + names + ") FROM STDIN";
    Result copied(copyNumbers(start, values, columns.size()));
    if (PQresultStatus(copied.get()) != PGRES_COMMAND_OK) Fail(copied.release(), QStringLiteral("COPY"));

    const QByteArray insert = "INSERT INTO " + target + " (" + names + ") SELECT " + names + " FROM " + temp + ' ' +
                              tail.toUtf8();
    const QByteArray empty = "TRUNCATE " + temp;
    if (batched) {
      // In the batch, as the statements it replaces were.
      enterPipeline();
      sendPlain(insert, TBatched::Write(outcome, failed, false));
      sendPlain(empty, TBatched::Prepared(failed));
      afterSend();
      changedRows_ = 0;
      return outcome;
    }
    Result inserted(execPlain(insert));
    PQclear(execPlain(empty));
    outcome->Done = true;
    outcome->Rows = atoi(PQcmdTuples(inserted.get()));
    changedRows_ = outcome->Rows;
    return outcome;
  } catch (const EDatabaseError& e) {
    // As a batched write's failure: the transaction has failed, and what
    // follows fails without a report of its own.
    if (batched && !failure_) {
      failure_ = std::make_unique<EDatabaseError>(e);
      failure_->Reported = true;
    }
    throw;
  }
}

std::shared_ptr<TPgConnection::TAheadRead> TPgConnection::SendBatchedRead(const QByteArray& statement, int count,
                                                                           const char* const* values,
                                                                           const int* lengths, const int* formats) {
  auto read = std::make_shared<TAheadRead>();
  sendInBatch(statement, count, values, lengths, formats, TBatched::AheadRead(read));
  // The server starts on it at once and sends its result without waiting
  // for the batch's end.
  if (pipeline_ && (!PQsendFlushRequest(conn_) || PQflush(conn_) < 0)) Fail(nullptr, {});
  return read;
}

void TPgConnection::enterPipeline() {
  if (failure_) throw EDatabaseError(*failure_);
  requireConnected();
  if (!pipeline_) {
    if (!PQenterPipelineMode(conn_)) Fail(nullptr, {});
    pipeline_ = true;
  }
}

void TPgConnection::sendInBatch(const QByteArray& statement, int count, const char* const* values,
                                const int* lengths, const int* formats, TBatched entry) {
  enterPipeline();
  // Held rows go first unless the statement only inserts into another table.
  sendHeld(oneTableWrites_.value(statement));
  sendNow(statement, count, values, lengths, formats, std::move(entry));
  afterSend();
}

void TPgConnection::sendNow(const QByteArray& statement, int count, const char* const* values, const int* lengths,
                            const int* formats, TBatched entry) {
  if (!PQsendQueryPrepared(conn_, statement.constData(), count, values, lengths, formats, 0)) Fail(nullptr, {});
  batch_.push_back(std::move(entry));
  // Handed to the server every few writes, so that it works on them meanwhile.
  if (batch_.size() % kBatchSend == 0 && PQflush(conn_) < 0) Fail(nullptr, {});
}

void TPgConnection::afterSend() {
  if (batch_.size() < kBatchWrites) return;
  // The oldest outcomes are read while the server works on the rest; it
  // sends them when asked.
  if (!PQsendFlushRequest(conn_) || PQflush(conn_) < 0) Fail(nullptr, {});
  TBatchError error;
  while (batch_.size() > kBatchKept)
    if (!readOldest(error)) {
      if (!PQpipelineSync(conn_) && !error.Set) noteFailure(error, nullptr, {});
      endBatch(error);
      return;
    }
}

void TPgConnection::noteOneTableWrite(const QByteArray& name, const QString& sql) {
  // A statement written elsewhere (a query's text): it writes one table and
  // reads no other when it inserts values or deletes by a condition without a
  // subquery, and the delete sets off nothing on other tables (no trigger).
  // A word index's link deletes are such: the edits held between them stay
  // held and go out together.
  static const QRegularExpression write(
      QStringLiteral("^\\s*(INSERT\\s+INTO|DELETE\\s+FROM)\\s+(\"(?:[^\"]|\"\")+\")(\\s|\\(|$)"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression reads(QStringLiteral("\\b(SELECT|USING)\\b"), QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch m = write.match(sql);
  if (!m.hasMatch() || reads.match(sql).hasMatch()) return;
  const QByteArray table = m.captured(2).toUtf8();
  if (m.captured(1).startsWith(QLatin1Char('D'), Qt::CaseInsensitive)) {
    const char* values[] = {table.constData()};
    Result triggers(PQexecParams(conn_, "SELECT EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = to_regclass($1))", 1,
                                 nullptr, values, nullptr, nullptr, 0));
    if (PQresultStatus(triggers.get()) != PGRES_TUPLES_OK || PQgetvalue(triggers.get(), 0, 0)[0] != 'f') return;
  }
  oneTableWrites_.insert(name, table);
}

void TPgConnection::noteGroupedInsert(const QByteArray& name, const TWriteShape& shape, int params,
                                      const std::vector<unsigned>& types) {
  // A statement takes at most 65535 values.
  if (shape.Columns.isEmpty() || params != shape.Columns.size() || params * kGroupRows > 65535) return;
  TGroupedWrite grouped;
  grouped.Kind = TGroupedWrite::TKind::Insert;
  grouped.Table = quoted(shape.Table);
  QByteArray columns;
  for (const QString& column : shape.Columns) columns += (columns.isEmpty() ? "" : ", ") + quoted(column);
  grouped.Head = "INSERT INTO " + grouped.Table + " (" + columns + ") VALUES ";
  grouped.Tail = QByteArray(" RETURNING ") + TPgDialect::kRowId;
  grouped.Params = params;
  grouped.Types = types;
  grouped.Types.resize(size_t(params), 0);
  groupedWrites_.insert(name, std::move(grouped));
}

bool TPgConnection::paramArrayTypes(const QByteArray& name, int params, std::vector<unsigned>& types) {
  // The parameters' types, as the server inferred them, and their array types.
  Result described(PQdescribePrepared(conn_, name.constData()));
  if (PQresultStatus(described.get()) != PGRES_COMMAND_OK || PQnparams(described.get()) != params) return false;
  QByteArray oids = "{";
  for (int i = 0; i < params; ++i) oids += (i ? "," : "") + QByteArray::number(PQparamtype(described.get(), i));
  oids += '}';
  const char* lookup[] = {oids.constData()};
  Result arrays(PQexecParams(conn_, "SELECT t.typarray FROM unnest($1::oid[]) WITH ORDINALITY AS p(oid, n) "
                                    "LEFT JOIN pg_type t ON t.oid = p.oid ORDER BY p.n",
                             1, nullptr, lookup, nullptr, nullptr, 0));
  if (PQresultStatus(arrays.get()) != PGRES_TUPLES_OK || PQntuples(arrays.get()) != params) return false;
  types.clear();
  for (int i = 0; i < params; ++i) {
    const Oid array = Oid(strtoul(PQgetvalue(arrays.get(), i, 0), nullptr, 10));
    if (array == 0) return false;
    types.push_back(array);
  }
  return true;
}

void TPgConnection::noteGroupedDelete(const QByteArray& name, const QString& sql, int params) {
  // DELETE FROM t WHERE "a" = $1 AND "b" = $2 ...: each held row's key finds
  // the rows it would find alone (keys met twice go in two statements), and a
  // delete on a table without triggers (oneTableWrites_) sets off nothing
  // whose count or order could tell the difference.
  const auto table = oneTableWrites_.constFind(name);
  if (table == oneTableWrites_.cend() || params < 1) return;
  static const QRegularExpression shape(
      QStringLiteral("^\\s*DELETE\\s+FROM\\s+\"(?:[^\"]|\"\")+\"\\s+WHERE\\s+(.*?)\\s*$"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression condition(QStringLiteral("^(\"(?:[^\"]|\"\")+\")\\s*=\\s*\\$(\\d+)$"));
  static const QRegularExpression conjunction(QStringLiteral("\\s+AND\\s+"), QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch m = shape.match(PgParamMarkers(sql));
  if (!m.hasMatch()) return;
  const QStringList conditions = m.captured(1).split(conjunction);
  if (conditions.size() != params) return;
  QByteArray on;
  for (int i = 0; i < params; ++i) {
    const QRegularExpressionMatch c = condition.match(conditions[i]);
    if (!c.hasMatch() || c.captured(2).toInt() != i + 1) return;
    on += (i ? " AND pell_t." : "pell_t.") + c.captured(1).toUtf8() + " = pell_v.c" + QByteArray::number(i + 1);
  }
  TGroupedWrite grouped;
  grouped.Kind = TGroupedWrite::TKind::Delete;
  grouped.Table = *table;
  grouped.Params = params;
  if (!paramArrayTypes(name, params, grouped.Types)) return;
  // DELETE FROM t AS pell_t USING unnest($1, ..., $n) WITH ORDINALITY AS
  // pell_v(c1, ..., cn, pell_n) WHERE pell_t.a = pell_v.c1 AND ... RETURNING pell_v.pell_n
  QByteArray values, arguments;
  for (int i = 0; i < params; ++i) {
    const QByteArray n = QByteArray::number(i + 1);
    values += (i ? ", c" : "c") + n;
    arguments += (i ? ", $" : "$") + n;
  }
  grouped.Head = "DELETE FROM " + grouped.Table + " AS pell_t USING unnest(" + arguments +
                 ") WITH ORDINALITY AS pell_v(" + values + ", pell_n) WHERE " + on + " RETURNING pell_v.pell_n";
  groupedWrites_.insert(name, std::move(grouped));
}

void TPgConnection::noteGroupedUpdate(const QByteArray& name, const TWriteShape& shape, int params) {
  if (shape.Columns.isEmpty() || params != shape.Columns.size() + 1) return;
  const QByteArray table = quoted(shape.Table);
  // Rows taken together may be changed in another order than posted: only
  // where no order can make a difference, as for a column of no unique index
  // on a table without triggers.
  std::vector<QByteArray> names;
  for (const QString& column : shape.Columns) names.push_back(column.toUtf8());
  const QByteArray setColumns = arrayLiteral(names);
  const char* check[] = {table.constData(), setColumns.constData()};
  Result ordered(PQexecParams(
      conn_,
      "SELECT EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = $1::regclass) OR EXISTS (SELECT 1 FROM pg_index x "
      "WHERE x.indrelid = $1::regclass AND (x.indisunique OR x.indisexclusion) AND (0 = ANY (x.indkey::int2[]) OR "
      "x.indexprs IS NOT NULL OR x.indpred IS NOT NULL OR EXISTS (SELECT 1 FROM pg_attribute a WHERE a.attrelid = x.indrelid AND "
      "a.attnum = ANY (x.indkey::int2[]) AND a.attname = ANY ($2::text[]))))",
      2, nullptr, check, nullptr, nullptr, 0));
  if (PQresultStatus(ordered.get()) != PGRES_TUPLES_OK || PQgetvalue(ordered.get(), 0, 0)[0] != 'f') return;
  TGroupedWrite grouped;
  grouped.Kind = TGroupedWrite::TKind::Update;
  grouped.Table = table;
  grouped.Params = params;
  if (!paramArrayTypes(name, params, grouped.Types)) return;
  // UPDATE t AS pell_t SET a = pell_v.c1, ... FROM unnest($1, ..., $n) AS
  // pell_v(c1, ..., cn) WHERE pell_t.key = pell_v.cn RETURNING pell_t.key
  QByteArray set, values, arguments;
  for (int i = 0; i < params; ++i) {
    const QByteArray n = QByteArray::number(i + 1);
    const QByteArray comma = i ? ", " : "";
    if (i < params - 1) set += comma + quoted(shape.Columns[i]) + " = pell_v.c" + n;
    values += comma + "c" + n;
    arguments += comma + "$" + n;
  }
  const QByteArray key = shape.Key.toUtf8();
  grouped.Head = "UPDATE " + table + " AS pell_t SET " + set + " FROM unnest(" + arguments + ") AS pell_v(" + values +
                 ") WHERE pell_t." + key + " = pell_v.c" + QByteArray::number(params) + " RETURNING pell_t." + key;
  groupedWrites_.insert(name, std::move(grouped));
}

void TPgConnection::hold(const QByteArray& statement, const TGroupedWrite& grouped, const char* const* values,
                         const int* lengths, const int* formats, TBatched entry) {
  enterPipeline();
  auto held = std::find_if(held_.begin(), held_.end(), [&](const THeldRows& h) { return h.Table == grouped.Table; });
  // One statement updates a row at most once, and deletes by a key once. The
  // keys are known by their hashes: two that collide only start a statement
  // sooner than needed.
  const bool set = grouped.IsSet();
  size_t key = 0;
  if (grouped.IsUpdate()) {
    key = qHashBits(values[grouped.Params - 1], size_t(lengths[grouped.Params - 1]));
  } else if (set) {
    for (int i = 0; i < grouped.Params; ++i)
      key = qHashMulti(key, values[i] != nullptr, values[i] ? qHashBits(values[i], size_t(lengths[i])) : 0);
  }
  if (held != held_.end() && (held->Statement != statement || (set && held->Keys.contains(key)))) {
    sendHeldRows(*held);
    held = held_.end();
  }
  if (held == held_.end()) {
    held_.emplace_back();
    held = held_.end() - 1;
    held->Statement = statement;
    held->Table = grouped.Table;
    // Room for a group of inserts taken once (a larger group of updates
    // grows from there), not grown value by value.
    const size_t room = size_t(grouped.Params) * size_t(kGroupRows);
    held->Values.reserve(room);
    held->Null.reserve(room);
    held->Formats.reserve(room);
  }
  for (int i = 0; i < grouped.Params; ++i) {
    held->Values.emplace_back(values[i] ? QByteArray(values[i], lengths[i]) : QByteArray());
    held->Null.push_back(values[i] ? 0 : 1);
    held->Formats.push_back(formats[i]);
  }
  held->Rows.push_back(std::move(entry));
  if (set) held->Keys.insert(key);
  if (int(held->Rows.size()) == (set ? kUpdateRows : kGroupRows)) sendHeldRows(*held);
  afterSend();
}

void TPgConnection::sendHeld(const QByteArray& table) {
  for (size_t i = 0; i < held_.size();) {
    if (table.isEmpty() || held_[i].Table == table)
      sendHeldRows(held_[i]);  // removes it
    else
      ++i;
  }
}

void TPgConnection::sendHeldRows(THeldRows& held) {
  // The statement stays while rows of it are held (Deallocate sends them first).
  TGroupedWrite& grouped = *groupedWrites_.find(held.Statement);
  const size_t params = size_t(grouped.Params);
  if (grouped.IsSet() && held.Rows.size() > 1) {
    sendAsOneSet(held, grouped);
    held_.erase(held_.begin() + (&held - held_.data()));
    return;
  }
  std::vector<const char*> values;
  std::vector<int> lengths;
  for (size_t at = 0; at < held.Rows.size();) {
    // The largest form that fits: at most a few statements for any number of rows.
    int rows = 1;
    while (rows * 2 <= kGroupRows && at + size_t(rows) * 2 <= held.Rows.size()) rows *= 2;
    values.clear();
    lengths.clear();
    for (size_t v = at * params; v < (at + size_t(rows)) * params; ++v) {
      values.push_back(held.Null[v] ? nullptr : held.Values[v].constData());
      lengths.push_back(int(held.Values[v].size()));
    }
    const int* formats = held.Formats.data() + at * params;
    if (rows == 1) {
      sendNow(held.Statement, grouped.Params, values.data(), lengths.data(), formats, std::move(held.Rows[at]));
    } else {
      TBatched entry = TBatched::Grouped(held.Rows[at].failed, held.Rows[at].rowId);
      for (int r = 0; r < rows; ++r) entry.rows.push_back(std::move(held.Rows[at + size_t(r)].outcome));
      const QByteArray form = groupedForm(grouped, rows, entry);
      sendNow(form, rows * grouped.Params, values.data(), lengths.data(), formats, std::move(entry));
    }
    at += size_t(rows);
  }
  held_.erase(held_.begin() + (&held - held_.data()));
}

namespace {

// A value as an element of an array's text: quoted, with its quotes and
// backslashes escaped.
void appendElement(QByteArray& array, const QByteArray& value) {
  array += '"';
  if (!value.contains('"') && !value.contains('\\')) {
    array += value;
  } else {
    for (const char c : value) {
      if (c == '"' || c == '\\') array += '\\';
      array += c;
    }
  }
  array += '"';
}

}  // namespace

QByteArray TPgConnection::arrayLiteral(const std::vector<QByteArray>& elements, const std::vector<char>* nulls,
                                       size_t first, size_t step) {
  QByteArray array;
  const size_t count = step ? (elements.size() - first + step - 1) / step : 0;
  array.reserve(qsizetype(count * ((count ? elements[first].size() : 0) + 3) + 2));
  array += '{';
  for (size_t n = 0, at = first; n < count; ++n, at += step) {
    if (n) array += ',';
    if (nulls && (*nulls)[at])
      array += "NULL";
    else
      appendElement(array, elements[at]);
  }
  array += '}';
  return array;
}

void TPgConnection::sendAsOneSet(THeldRows& held, TGroupedWrite& grouped) {
  const size_t params = size_t(grouped.Params);
  const size_t rows = held.Rows.size();
  // Each parameter as the array of its rows' values.
  std::vector<QByteArray> arrays;
  for (size_t p = 0; p < params; ++p) arrays.push_back(arrayLiteral(held.Values, &held.Null, p, params));
  TBatched entry = TBatched::Grouped(held.Rows[0].failed, false);
  entry.byOrdinal = !grouped.IsUpdate();
  for (size_t r = 0; r < rows; ++r) {
    entry.rows.push_back(std::move(held.Rows[r].outcome));
    if (grouped.IsUpdate()) entry.updatedIds.push_back(held.Values[r * params + params - 1].toLongLong());
  }
  std::vector<const char*> values;
  std::vector<int> lengths;
  for (const QByteArray& array : arrays) {
    values.push_back(array.constData());
    lengths.push_back(int(array.size()));
  }
  const std::vector<int> formats(params, 0);
  const QByteArray form = groupedForm(grouped, 0, entry);
  sendNow(form, grouped.Params, values.data(), lengths.data(), formats.data(), std::move(entry));
}

const QByteArray& TPgConnection::groupedForm(TGroupedWrite& grouped, int rows, const TBatched& first) {
  auto form = grouped.Forms.find(rows);
  if (form != grouped.Forms.end()) return *form;
  QByteArray text = grouped.Head;
  std::vector<unsigned> types;
  if (grouped.IsSet()) types = grouped.Types;  // the whole statement, its parameters arrays
  for (int r = 0; r < rows; ++r) {
    text += r ? ", (" : "(";
    for (int i = 1; i <= grouped.Params; ++i) {
      if (i > 1) text += ", ";
      text += '$' + QByteArray::number(r * grouped.Params + i);
    }
    text += ')';
    types.insert(types.end(), grouped.Types.begin(), grouped.Types.end());
  }
  text += grouped.Tail;
  const QByteArray name = "pell" + QByteArray::number(NextStatementNumber());
  if (!PQsendPrepare(conn_, name.constData(), text.constData(), int(types.size()), types.data())) Fail(nullptr, {});
  batch_.push_back(TBatched::Prepared(first.failed));
  return *grouped.Forms.insert(rows, name);
}

void TPgConnection::Deallocate(const QByteArray& statement) {
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK || failure_) return;
  QList<QByteArray> names{statement};
  if (pipeline_) sendHeld();  // they may be this statement's
  oneTableWrites_.remove(statement);
  const auto grouped = groupedWrites_.constFind(statement);
  if (grouped != groupedWrites_.cend()) {
    names += grouped->Forms.values();
    groupedWrites_.erase(grouped);
  }
  for (const QByteArray& name : names) {
    const QByteArray text = "DEALLOCATE \"" + name + '"';
    if (!pipeline_) {
      PQclear(PQexec(conn_, text.constData()));
      continue;
    }
    // In the batch's turn; its outcome concerns no one.
    if (PQsendQueryParams(conn_, text.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0)) batch_.push_back({});
  }
}

void TPgConnection::Ready() {
  if (failure_) throw EDatabaseError(*failure_);
  if (pipeline_) FlushWrites();
}

void TPgConnection::FlushWrites() {
  if (failure_) throw EDatabaseError(*failure_);
  if (!pipeline_) return;
  sendHeld();
  TBatchError error;
  if (!PQpipelineSync(conn_)) noteFailure(error, nullptr, batch_.empty() ? TBatched{} : batch_.front());
  endBatch(error);
}

void TPgConnection::ReadUpTo(const TAheadRead& read) {
  if (failure_) throw EDatabaseError(*failure_);
  TBatchError error;
  while (pipeline_ && !read.Done && !batch_.empty())
    if (!readOldest(error)) break;
  if (read.Done || !pipeline_) return;
  if (!PQpipelineSync(conn_) && !error.Set) noteFailure(error, nullptr, {});
  endBatch(error);
}

void TPgConnection::noteFailure(TBatchError& error, PGresult* result, const TBatched& entry) {
  if (error.Set) return;
  error.Set = true;
  error.Code = errorCode(result, conn_);
  error.Message = trimmed(result ? PQresultErrorMessage(result) : nullptr);
  if (error.Message.isEmpty()) error.Message = trimmed(PQerrorMessage(conn_));
  if (const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr)
    error.Message += QStringLiteral(" [SQLSTATE %1]").arg(QLatin1String(state));
  error.Failed = entry.failed;
}

bool TPgConnection::readOldest(TBatchError& error) {
  if (PQstatus(conn_) != CONNECTION_OK) {
    noteFailure(error, nullptr, batch_.empty() ? TBatched{} : batch_.front());
    return false;
  }
  const TBatched entry = std::move(batch_.front());
  batch_.pop_front();
  Result first;
  while (PGresult* r = PQgetResult(conn_)) {
    if (!first)
      first.reset(r);
    else
      PQclear(r);
  }
  const ExecStatusType status = first ? PQresultStatus(first.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
    if (TAheadRead* read = entry.read.get()) {
      read->Result = first.release();
      read->Done = true;
    } else if (TDeferredWrite* outcome = entry.outcome.get()) {
      outcome->Done = true;
      outcome->Rows = atoi(PQcmdTuples(first.get()));
      if (entry.rowId && PQntuples(first.get()) == 1) outcome->RowId = strtoll(PQgetvalue(first.get(), 0, 0), nullptr, 10);
    }
    // A multi-row insert returns its rows' identities in the order of its rows;
    // a set-based update those of the rows it changed; a set-based delete the
    // ordinal of the held row that found each row it deleted.
    const std::vector<std::shared_ptr<TDeferredWrite>>& rows = entry.rows;
    const bool ids = entry.rowId && PQntuples(first.get()) == int(rows.size());
    QSet<qint64> updated;
    std::vector<int> deleted(entry.byOrdinal ? rows.size() : 0, 0);
    for (int r = 0; r < PQntuples(first.get()) && (!entry.updatedIds.empty() || entry.byOrdinal); ++r) {
      const qint64 value = strtoll(PQgetvalue(first.get(), r, 0), nullptr, 10);
      if (!entry.byOrdinal)
        updated.insert(value);
      else if (value >= 1 && size_t(value) <= deleted.size())
        ++deleted[size_t(value - 1)];
    }
    for (size_t r = 0; r < rows.size(); ++r) {
      if (!rows[r]) continue;
      rows[r]->Done = true;
      if (entry.byOrdinal)
        rows[r]->Rows = deleted[r];
      else
        rows[r]->Rows = entry.updatedIds.empty() || updated.contains(entry.updatedIds[r]) ? 1 : 0;
      if (ids) rows[r]->RowId = strtoll(PQgetvalue(first.get(), int(r), 0), nullptr, 10);
    }
    return true;
  }
  if (status != PGRES_PIPELINE_ABORTED &&
      (entry.outcome || entry.read || !entry.rows.empty() || entry.mustSucceed)) {
    noteFailure(error, first.get(), entry);
    return false;
  }
  if (!first && PQstatus(conn_) != CONNECTION_OK) {
    noteFailure(error, nullptr, entry);
    return false;
  }
  return true;
}

void TPgConnection::endBatch(TBatchError& error) {
  // What is left up to the sync point (after a failure the server skipped it),
  // then out of pipeline mode.
  while (!error.Set && !batch_.empty() && PQstatus(conn_) == CONNECTION_OK) readOldest(error);
  const size_t left = batch_.size();
  batch_.clear();
  drainToSync(left + 2);
  PQexitPipelineMode(conn_);
  pipeline_ = false;
  if (PQstatus(conn_) != CONNECTION_OK) {
    noteFailure(error, nullptr, {});
    error.Code = PellDBErrors::ConnectionLost;
  }
  if (!error.Set) return;
  forgetForms();
  EDatabaseError failure(error.Code, QStringLiteral("Chyba databázového serveru (%1)").arg(error.Message));
  failure_ = std::make_unique<EDatabaseError>(failure);
  failure_->Reported = true;
  failure.ReportFor = error.Failed.lock();
  throw failure;
}

// After a batch that did not run through, a form prepared in it may not
// exist: it is prepared again under a new name when needed.
void TPgConnection::forgetForms() {
  for (TGroupedWrite& grouped : groupedWrites_) grouped.Forms.clear();
}

void TPgConnection::dropBatch() {
  held_.clear();
  batch_.clear();
  if (pipeline_) forgetForms();
  if (!pipeline_) return;
  pipeline_ = false;
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) return;
  if (PQpipelineSync(conn_)) drainToSync(100000);
  PQexitPipelineMode(conn_);
}

void TPgConnection::drainToSync(size_t maxQueries) {
  for (size_t nulls = 0; PQstatus(conn_) == CONNECTION_OK && nulls < maxQueries;) {
    PGresult* r = PQgetResult(conn_);
    if (!r) {
      ++nulls;
      continue;
    }
    const bool end = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
    PQclear(r);
    if (end) break;
  }
}
