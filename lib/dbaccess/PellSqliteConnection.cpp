#include "PellSqliteConnection.h"

#include <QHash>
#include <QScopeGuard>
#include <algorithm>
#include <cstring>
#include <memory>

#include <sqlite3.h>
#include <unicode/ucol.h>

#include <QFileInfo>
#include <QUrl>

#include "ErrorTexts.h"
#include "FileSystem.h"
#include "PellSqliteDialect.h"
#include "Registry.h"

namespace {

int collate(void* arg, int la, const void* a, int lb, const void* b) {
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult r = ucol_strcollUTF8(static_cast<UCollator*>(arg), static_cast<const char*>(a), la,
                                        static_cast<const char*>(b), lb, &status);
  if (U_FAILURE(status)) {
    int n = memcmp(a, b, size_t(std::min(la, lb)));
    return n != 0 ? n : la - lb;
  }
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

void closeCollator(void* arg) { ucol_close(static_cast<UCollator*>(arg)); }

void registerCollation(sqlite3* db, const char* name, UColAttributeValue strength) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* coll = ucol_open("cs", &status);
  if (U_FAILURE(status) || !coll) return;
  ucol_setStrength(coll, strength);
  sqlite3_create_collation_v2(db, name, SQLITE_UTF8, coll, collate, closeCollator);
}

QString errorText(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return QString::fromUtf8(msg ? msg : sqlite3_errstr(rc));
}

// SQLite's codes pass as they are, except SQLITE_INTERNAL (2) and SQLITE_PERM
// (3): the engine reserves 2 and 3 for a lost connection and an unreachable
// server, so these become SQLITE_ERROR with their own code kept in the text.
[[noreturn]] void throwSqlite(int code, QString message) {
  if (code == SQLITE_INTERNAL || code == SQLITE_PERM) {
    message += QStringLiteral(" (SQLite %1)").arg(code);
    code = SQLITE_ERROR;
  }
  // SQLite's words are English: beside the Czech, not in its place.
  throw EDatabaseError(code, QStringLiteral("Chyba databáze (%1)").arg(message));
}

// The error of a statement that finds its connection's transaction rolled back
// by SQLite after an earlier failure.
constexpr int kTransactionGone = SQLITE_ABORT;
// Below this size an image is copied row by row inside a transaction.
constexpr qint64 kAttachInTransactionBytes = 256 * 1024;
// How much of a file a whole-table copy reads through a memory map.
constexpr qint64 kBulkMapBytes = qint64(1) << 30;
const char* const kTransactionGoneText = "transakce byla po předchozí chybě zrušena, nic dalšího se nezapíše";

}  // namespace

// The connection's prepared statements that nobody holds, by their text: a
// service runs the same few lookups for every message, and preparing one
// costs more than running it. A statement comes back reset, without its
// values. The pool goes before its connection; a statement that outlives it
// is finalized by its holder.
class TSqliteStatementPool {
 public:
  TSqliteStatementPool() = default;
  ~TSqliteStatementPool() {
    for (sqlite3_stmt* stmt : std::as_const(idle_)) sqlite3_finalize(stmt);
  }
  TSqliteStatementPool(const TSqliteStatementPool&) = delete;
  TSqliteStatementPool& operator=(const TSqliteStatementPool&) = delete;

  // A kept statement of exactly this text, taken out of the pool; null when none.
  sqlite3_stmt* Take(const QByteArray& text) { return idle_.take(text); }
  void GiveBack(const QByteArray& text, sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (idle_.size() >= kMaxIdle || idle_.contains(text)) {
      sqlite3_finalize(stmt);
      return;
    }
    idle_.insert(text, stmt);
  }

 private:
  static constexpr qsizetype kMaxIdle = 64;
  QHash<QByteArray, sqlite3_stmt*> idle_;
};

// Beside the connection, so that it reaches the connection's transaction state.
class TSqliteStatement : public TDBStatement {
 public:
  TSqliteStatement(const TSqliteConnection* conn, sqlite3* db, sqlite3_stmt* stmt) : conn_(conn), db_(db), stmt_(stmt) {}
  // One that goes back to Pool, under Text, when done.
  TSqliteStatement(const TSqliteConnection* conn, sqlite3* db, sqlite3_stmt* stmt,
                   std::weak_ptr<TSqliteStatementPool> pool, QByteArray text)
      : conn_(conn), db_(db), stmt_(stmt), pool_(std::move(pool)), text_(std::move(text)) {}
  ~TSqliteStatement() override {
    if (const std::shared_ptr<TSqliteStatementPool> pool = pool_.lock())
      pool->GiveBack(text_, stmt_);
    else
      sqlite3_finalize(stmt_);
  }

  void Bind(int index, const QVariant& v) override {
    if (index < 1 || index > sqlite3_bind_parameter_count(stmt_)) return;
    int rc;
    if (!v.isValid() || v.isNull()) {
      rc = sqlite3_bind_null(stmt_, index);
    } else {
      switch (v.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
          rc = sqlite3_bind_int64(stmt_, index, v.toLongLong());
          break;
        case QMetaType::Double:
        case QMetaType::Float:
          rc = sqlite3_bind_double(stmt_, index, v.toDouble());
          break;
        case QMetaType::QByteArray: {
          QByteArray b = v.toByteArray();
          rc = sqlite3_bind_blob64(stmt_, index, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
          break;
        }
        default: {
          QByteArray s = v.toString().toUtf8();
          rc = sqlite3_bind_text64(stmt_, index, s.constData(), sqlite3_uint64(s.size()), SQLITE_TRANSIENT,
                                   SQLITE_UTF8);
        }
      }
    }
    if (rc != SQLITE_OK) throwSqlite(rc, errorText(db_, rc));
  }

  int ParamCount() const override { return sqlite3_bind_parameter_count(stmt_); }

  bool Step() override {
    conn_->CheckTransaction();
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
      pending_ = true;
      return true;
    }
    pending_ = false;
    if (rc == SQLITE_DONE) {
      sqlite3_reset(stmt_);
      return false;
    }
    QString msg = errorText(db_, rc);
    int code = sqlite3_extended_errcode(db_);
    sqlite3_reset(stmt_);
    // The failure took the whole transaction with it: say so with the cause.
    if (conn_->TransactionGone()) msg += QStringLiteral("; ") + QString::fromUtf8(kTransactionGoneText);
    throwSqlite(code, msg);
  }

  void Reset() override {
    sqlite3_reset(stmt_);
    pending_ = false;
  }
  bool IsPending() const override { return pending_; }
  bool IsReadOnly() const override { return sqlite3_stmt_readonly(stmt_) != 0; }
  int ColumnCount() const override { return sqlite3_column_count(stmt_); }
  QString ColumnName(int c) const override { return QString::fromUtf8(sqlite3_column_name(stmt_, c)); }
  QString ColumnDeclType(int c) const override {
    const char* t = sqlite3_column_decltype(stmt_, c);
    return t ? QString::fromUtf8(t) : QString();
  }
  qint64 ColumnInt64(int c) const override { return sqlite3_column_int64(stmt_, c); }
  QVariant Column(int c) const override {
    QVariant value;
    read(c, sqlite3_column_type(stmt_, c), value);
    return value;
  }
  // Straight into the record's slot: a value of the slot's type reuses it.
  bool ColumnHeld(int c, int fieldType, QVariant& into) const override {
    static constexpr int kHeldTypes[] = {QMetaType::UnknownType, QMetaType::LongLong, QMetaType::Double,
                                         QMetaType::QString, QMetaType::QByteArray};
    const int type = sqlite3_column_type(stmt_, c);  // SQLITE_INTEGER (1) to SQLITE_NULL (5)
    if (type != SQLITE_NULL && !TField::IsHeldForm(fieldType, kHeldTypes[type])) return false;
    read(c, type, into);
    return true;
  }

 private:
  void read(int c, int type, QVariant& into) const {
    switch (type) {
      case SQLITE_INTEGER:
        return into.setValue(qint64(sqlite3_column_int64(stmt_, c)));
      case SQLITE_FLOAT:
        return into.setValue(sqlite3_column_double(stmt_, c));
      case SQLITE_TEXT: {
        const char* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
        return into.setValue(QString::fromUtf8(p, sqlite3_column_bytes(stmt_, c)));
      }
      case SQLITE_BLOB: {
        const char* p = static_cast<const char*>(sqlite3_column_blob(stmt_, c));
        return into.setValue(QByteArray(p, sqlite3_column_bytes(stmt_, c)));
      }
      default:
        return into.clear();
    }
  }

  const TSqliteConnection* conn_;
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  std::weak_ptr<TSqliteStatementPool> pool_;  // empty: finalized when done
  QByteArray text_;                           // the pool's key
  bool pending_ = false;
};

int TSqliteConnection::BusyTimeoutMs() {
  TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
  int seconds = 0;
  if (reg.OpenKeyReadOnly(QStringLiteral("\\SOFTWARE\\PELLANE\\Server")))
    seconds = reg.ReadInteger(QStringLiteral("EmbeddedBusyTimeout"), 0);
  // Nothing, zero or a negative number is the default; a day is plenty for any wait.
  if (seconds <= 0) seconds = kDefaultBusyTimeoutSeconds;
  return std::min(seconds, 86400) * 1000;
}

TSqliteConnection::TSqliteConnection(const QString& fileName, bool create, bool wal) : fileName_(fileName) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  // A profile holds CRM data: a new file is private to its owner, and SQLite gives
  // its WAL and shared-memory files the mode of the database file.
  if (create && !fileName.startsWith(QLatin1Char(':'))) {
    // A file that is there already stays as it is; one that cannot be made fails the open below.
    (void)FileSystem::MakeFile(fileName, 0600);
  }
  int rc = sqlite3_open_v2(QFile::encodeName(fileName).constData(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    QString msg = errorText(db_, rc) + QStringLiteral(" (%1)").arg(fileName);
    sqlite3_close(db_);
    db_ = nullptr;
    throwSqlite(rc, msg);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, BusyTimeoutMs());
  registerCollation(db_, TSqliteDialect::kCollation, UCOL_TERTIARY);
  registerCollation(db_, TSqliteDialect::kCollationCI, UCOL_SECONDARY);
  auto close = qScopeGuard([this] {
    sqlite3_close(db_);
    db_ = nullptr;
  });
  if (wal) Execute(QStringLiteral("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL"));
  close.dismiss();
}

TSqliteConnection::~TSqliteConnection() {
  pool_.reset();
  if (db_) sqlite3_close_v2(db_);
}

void TSqliteConnection::fail(int rc, const QString& context) const {
  QString msg = errorText(db_, rc);
  if (!context.isEmpty()) msg += QStringLiteral("\r") + context;
  throwSqlite(db_ ? sqlite3_extended_errcode(db_) : rc, msg);
}

const TPellSQLDialect& TSqliteConnection::Dialect() const { return TSqliteDialect::Instance(); }

std::unique_ptr<TDBStatement> TSqliteConnection::Prepare(const QString& sql) {
  QByteArray text = sql.toUtf8();
  if (!pool_) pool_ = std::make_shared<TSqliteStatementPool>();
  sqlite3_stmt* stmt = pool_->Take(text);
  if (!stmt) {
    int rc = sqlite3_prepare_v3(db_, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) fail(rc, sql);
    if (!stmt) throw EDatabaseError(SQLITE_MISUSE, QStringLiteral("Prázdný příkaz SQL"));
  }
  return std::make_unique<TSqliteStatement>(this, db_, stmt, pool_, std::move(text));
}

void TSqliteConnection::Execute(const QString& sql, const std::vector<QVariant>& values) {
  BeforeWrite();
  QByteArray text = sql.toUtf8();
  const char* tail = text.constData();
  const char* end = tail + text.size();
  while (tail && tail < end) {
    sqlite3_stmt* raw = nullptr;
    const char* next = nullptr;
    int rc = sqlite3_prepare_v2(db_, tail, int(end - tail), &raw, &next);
    if (rc != SQLITE_OK) fail(rc, sql);
    tail = next;
    if (!raw) continue;  // blank or comment
    TSqliteStatement stmt(this, db_, raw);
    for (size_t i = 0; i < values.size(); ++i) stmt.Bind(int(i + 1), values[i]);
    while (stmt.Step()) {
    }
  }
}

QStringList TSqliteConnection::TableNames() {
  auto stmt = Prepare(QStringLiteral(
      "SELECT name FROM sqlite_schema WHERE type='table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"));
  QStringList out;
  while (stmt->Step()) out << stmt->Column(0).toString();
  return out;
}

bool TSqliteConnection::Describe(const QString& table, TTableDescriptor& out) {
  const TPellSQLDialect& dialect = Dialect();
  out = TTableDescriptor();
  const QString storedName = storedTableName(table);
  if (storedName.isEmpty()) return false;
  out.Name = storedName;
  // PRAGMA statements, not their table-valued functions: preparing one of those
  // declares a virtual table, which parses a statement of its own every time.
  const QString quoted = dialect.QuoteIdentifier(storedName);
  std::vector<std::pair<int, QString>> pkColumns;
  {
    auto stmt = Prepare(QStringLiteral("PRAGMA main.table_info(%1)").arg(quoted));
    while (stmt->Step()) {
      TFieldDef def;
      def.Name = stmt->Column(1).toString();
      def.DataType = dialect.FieldTypeFromDeclaration(stmt->Column(2).toString(), &def.Size, &def.Precision);
      def.Required = stmt->Column(3).toLongLong() != 0;
      def.DefaultExpression = stmt->Column(4).toString();
      int pk = int(stmt->Column(5).toLongLong());
      if (pk > 0) pkColumns.push_back({pk, def.Name});
      out.Fields.push_back(def);
    }
  }
  std::vector<std::pair<QString, bool>> indexes;  // physical name, unique; the newest first
  QString pkIndex;
  {
    auto stmt = Prepare(QStringLiteral("PRAGMA main.index_list(%1)").arg(quoted));
    std::vector<std::pair<qint64, std::pair<QString, bool>>> bySeq;
    while (stmt->Step()) {
      QString name = stmt->Column(1).toString();
      if (stmt->Column(3).toString() == "pk") pkIndex = name;
      bySeq.push_back({stmt->Column(0).toLongLong(), {name, stmt->Column(2).toLongLong() != 0}});
    }
    std::stable_sort(bySeq.begin(), bySeq.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& entry : bySeq) indexes.push_back(std::move(entry.second));
  }
  for (const auto& [physical, unique] : indexes) {
    QStringList fields, ci, desc;
    auto stmt = Prepare(QStringLiteral("PRAGMA main.index_xinfo(%1)").arg(dialect.QuoteIdentifier(physical)));
    while (stmt->Step()) {
      if (stmt->Column(5).toLongLong() != 1) continue;  // key columns only, in their order
      QString field = stmt->Column(2).toString();
      fields << field;
      if (stmt->Column(3).toLongLong() != 0) desc << field;
      if (stmt->Column(4).toString().compare(QLatin1String(TSqliteDialect::kCollationCI), Qt::CaseInsensitive) == 0 ||
          stmt->Column(4).toString().compare(QLatin1String("NOCASE"), Qt::CaseInsensitive) == 0)
        ci << field;
    }
    if (fields.isEmpty()) continue;  // an index on expressions only
    out.AddIndex(physical, fields, ci, desc, unique, physical == pkIndex);
  }
  // A single INTEGER PRIMARY KEY is the row identity and has no index of its own.
  if (pkIndex.isEmpty() && pkColumns.size() == 1 && !out.Indexes.Primary()) {
    TIndexDef def;
    def.Name = QStringLiteral("PRIMARY");
    def.Fields = pkColumns.front().second;
    def.Options = ixPrimary | ixUnique;
    out.Indexes.insert(out.Indexes.begin(), def);
  }
  return true;
}

qint64 TSqliteConnection::LastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }
int TSqliteConnection::ChangedRows() const { return sqlite3_changes(db_); }

void TSqliteConnection::StartTransaction() {
  Execute(QStringLiteral("BEGIN IMMEDIATE"));
  transactionOpen_ = true;
  serialAtStart_ = WriteSerial();
  changesAtStart_ = sqlite3_total_changes64(db_);
}

void TSqliteConnection::StartReadTransaction() {
  Execute(QStringLiteral("BEGIN DEFERRED"));
  transactionOpen_ = true;
  // A read transaction starts with the first read.
  auto stmt = Prepare(QStringLiteral("SELECT count(*) FROM sqlite_schema"));
  stmt->Step();
  stmt->Reset();
}

// In WAL mode the everyday level (NORMAL) may lose the last commits on a power
// loss. FULL syncs the log at the commit; SQLite lets the level change only
// outside a transaction, so it is set before the start and restored after the end.
void TSqliteConnection::StartDurableTransaction() {
  if (everydaySynchronous_ < 0) {
    auto stmt = Prepare(QStringLiteral("PRAGMA synchronous"));
    everydaySynchronous_ = stmt->Step() ? int(stmt->Column(0).toLongLong()) : 2;
  }
  Execute(QStringLiteral("PRAGMA synchronous=FULL"));
  // A start that fails leaves no transaction: the everyday level comes back.
  auto restoreLevel = qScopeGuard([this]() noexcept {
    try {
      endDurable();  // the start's own error is the one to report; a destructor never raises
    } catch (...) {
    }
  });
  StartTransaction();
  restoreLevel.dismiss();
}

void TSqliteConnection::endDurable() {
  if (everydaySynchronous_ < 0 || InTransaction()) return;
  const int level = everydaySynchronous_;
  everydaySynchronous_ = -1;
  Execute(QStringLiteral("PRAGMA synchronous=%1").arg(level));
}

bool TSqliteConnection::TransactionGone() const { return transactionOpen_ && db_ && sqlite3_get_autocommit(db_) != 0; }

void TSqliteConnection::CheckTransaction() const {
  if (TransactionGone())
    throw EDatabaseError(kTransactionGone, QStringLiteral("Chyba databáze: ") + QString::fromUtf8(kTransactionGoneText));
}

void TSqliteConnection::Commit() {
  if (TransactionGone()) {
    // What the transaction wrote is gone already: a commit now would report a success.
    transactionOpen_ = false;
    endDurable();
    throw EDatabaseError(kTransactionGone, QStringLiteral("Chyba databáze: ") + QString::fromUtf8(kTransactionGoneText));
  }
  if (db_ && sqlite3_get_autocommit(db_) == 0) {
    try {
      Execute(QStringLiteral("COMMIT"));
    } catch (const EDatabaseError&) {
      // A commit that failed and ended the transaction leaves nothing to roll back.
      if (sqlite3_get_autocommit(db_) != 0) {
        transactionOpen_ = false;
        endDurable();
      }
      throw;
    }
  }
  transactionOpen_ = false;
  detachFiles();
  endDurable();
}

void TSqliteConnection::Rollback() {
  transactionOpen_ = false;
  if (db_ && sqlite3_get_autocommit(db_) == 0) Execute(QStringLiteral("ROLLBACK"));
  detachFiles();
  endDurable();
}

bool TSqliteConnection::holdsUnwrittenWriteLock() const {
  return transactionOpen_ && sqlite3_txn_state(db_, "main") == SQLITE_TXN_WRITE && WriteSerial() == serialAtStart_ &&
         sqlite3_total_changes64(db_) == changesAtStart_;
}

void TSqliteConnection::mapForBulk() {
  if (mapBefore_ >= 0) return;
  auto size = Prepare(QStringLiteral("PRAGMA main.mmap_size"));
  const qint64 before = size->Step() ? size->ColumnInt64(0) : 0;
  size.reset();
  auto level = Prepare(QStringLiteral("PRAGMA main.secure_delete"));
  secureBefore_ = level->Step() ? int(level->ColumnInt64(0)) : 1;
  level.reset();
  Execute(QStringLiteral("PRAGMA main.mmap_size = %1; PRAGMA main.secure_delete = FAST").arg(std::max(before, kBulkMapBytes)));
  mapBefore_ = before;
}

void TSqliteConnection::detachFiles() noexcept {
  if (!db_ || sqlite3_get_autocommit(db_) == 0) return;
  emptyLikes_.clear();
  if (mapBefore_ >= 0) {
    sqlite3_exec(db_,
                 QStringLiteral("PRAGMA main.mmap_size = %1; PRAGMA main.secure_delete = %2")
                     .arg(mapBefore_)
                     .arg(secureBefore_ == 0 ? QStringLiteral("0") : secureBefore_ == 1 ? QStringLiteral("1") : QStringLiteral("FAST"))
                     .toUtf8()
                     .constData(),
                 nullptr, nullptr, nullptr);
    mapBefore_ = -1;
  }
  // Not a write: readers are left alone. One that cannot go now goes with the connection.
  for (const auto& [file, schema] : attached_)
    sqlite3_exec(db_, QStringLiteral("DETACH DATABASE \"%1\"").arg(schema).toUtf8().constData(), nullptr, nullptr, nullptr);
  attached_.clear();
}

bool TSqliteConnection::FillTableFromFile(const QString& file, const QString& source, const QString& table) {
  if (fileName_.startsWith(QLatin1Char(':'))) return false;
  QString schema;
  for (const auto& [attachedFile, name] : attached_)
    if (attachedFile == file) schema = name;
  if (schema.isEmpty()) {
    // Inside a transaction a file stays attached till its end, and only a few
    // can be: they are kept for files big enough to matter.
    if (InTransaction() && QFileInfo(file).size() < kAttachInTransactionBytes) return false;
    if (int(attached_.size()) + 1 >= sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, -1)) return false;
    schema = QStringLiteral("pell_image%1").arg(attached_.size() + 1);
    Execute(QStringLiteral("ATTACH DATABASE ?1 AS \"%1\"").arg(schema), {file});
    attached_.emplace_back(file, schema);
    // Read through a memory map, not a system call per page: nobody else has the file.
    Execute(QStringLiteral("PRAGMA \"%1\".mmap_size = %2").arg(schema).arg(kBulkMapBytes));
  }
  const TPellSQLDialect& d = Dialect();
  // Without a column list and with SELECT *, so that SQLite may copy the records
  // as they are stored. OR ROLLBACK: a failure ends the whole transaction (as the
  // caller would), so SQLite keeps no statement journal of every page written.
  Execute(QStringLiteral("INSERT OR ROLLBACK INTO main.%1 SELECT * FROM \"%2\".%3")
              .arg(d.QuoteIdentifier(table), schema, d.QuoteIdentifier(source)));
  if (!InTransaction()) detachFiles();
  return true;
}

namespace {

// An image file opened for reading only, with the collations its indexes name.
struct TImageReader {
  // Collations: those the image's indexes name, for statements that use them.
  explicit TImageReader(const QString& file, bool collations = true) {
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
      sqlite3_close(db);
      db = nullptr;
      return;
    }
    if (!collations) return;
    registerCollation(db, TSqliteDialect::kCollation, UCOL_TERTIARY);
    registerCollation(db, TSqliteDialect::kCollationCI, UCOL_SECONDARY);
  }
  ~TImageReader() { sqlite3_close(db); }
  TImageReader(const TImageReader&) = delete;
  TImageReader& operator=(const TImageReader&) = delete;
  sqlite3* db = nullptr;
};

struct TStatementCloser {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using TStatementPtr = std::unique_ptr<sqlite3_stmt, TStatementCloser>;

TStatementPtr prepareRaw(sqlite3* db, const QString& sql) {
  sqlite3_stmt* stmt = nullptr;
  const QByteArray text = sql.toUtf8();
  if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  return TStatementPtr(stmt);
}

// Every schema row (type, name, table, statement) of Table, or of every object
// when Table is empty, in one text per row, sorted.
QStringList schemaRows(sqlite3* db, const char* schema, const QString& table) {
  QStringList rows;
  TStatementPtr stmt = prepareRaw(
      db, QStringLiteral("SELECT type, name, tbl_name, ifnull(sql, '') FROM %1.sqlite_schema%2")
              .arg(QLatin1String(schema), table.isEmpty() ? QString() : QStringLiteral(" WHERE tbl_name = ?1")));
  if (!stmt) return {QStringLiteral("?")};
  const QByteArray name = table.toUtf8();
  if (!table.isEmpty()) sqlite3_bind_text(stmt.get(), 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    QString row;
    for (int i = 0; i < 4; ++i)
      row += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), i))) + QChar(0);
    rows << row;
  }
  if (rc != SQLITE_DONE) return {QStringLiteral("?")};
  rows.sort();
  return rows;
}

}  // namespace

void TSqliteConnection::readOwnSchema() {
  if (!schemaVersion_) schemaVersion_ = Prepare(QStringLiteral("PRAGMA main.schema_version"));
  const qint64 version = schemaVersion_->Step() ? schemaVersion_->ColumnInt64(0) : -1;
  schemaVersion_->Reset();
  if (version >= 0 && version == ownSchemaVersion_) return;
  ownSchema_.clear();
  ownTables_.clear();
  ownSchemaVersion_ = -1;
  auto stmt = Prepare(QStringLiteral("SELECT type, name, tbl_name, ifnull(sql, '') FROM main.sqlite_schema"));
  while (stmt->Step()) {
    QString row;
    for (int i = 0; i < 4; ++i) row += stmt->Column(i).toString() + QChar(0);
    const QString table = stmt->Column(2).toString();
    ownSchema_[table] << row;
    if (stmt->Column(0).toString() == QLatin1String("table")) ownTables_.insert(table.toUpper(), table);
  }
  for (QStringList& rows : ownSchema_) rows.sort();
  ownSchemaVersion_ = version;
}

QStringList TSqliteConnection::ownSchemaRows(const QString& table) {
  readOwnSchema();
  return ownSchema_.value(table);
}

bool TSqliteConnection::tableEmpty(const QString& table) {
  auto stmt = Prepare(QStringLiteral("SELECT 1 FROM main.%1 LIMIT 1").arg(Dialect().QuoteIdentifier(table)));
  return !stmt->Step();
}

QList<TTableImageFacts> TSqliteConnection::InspectImages(const QStringList& files) {
  QList<TTableImageFacts> all;
  // One connection for all the images, each attached in turn and read-only:
  // far cheaper than a connection of its own for each.
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    db = nullptr;
  }
  const auto close = qScopeGuard([db] { sqlite3_close(db); });
  for (const QString& file : files) {
    TTableImageFacts facts;
    facts.File = file;
    if (db) inspectAttached(db, file, facts);
    all << facts;
  }
  return all;
}

void TSqliteConnection::inspectAttached(sqlite3* db, const QString& file, TTableImageFacts& facts) {
  const QByteArray uri =
      "file:" + QUrl::toPercentEncoding(QFileInfo(file).absoluteFilePath(), "/") + "?mode=ro";
  {
    TStatementPtr attach = prepareRaw(db, QStringLiteral("ATTACH DATABASE ?1 AS pell_inspected"));
    if (!attach) return;
    sqlite3_bind_text(attach.get(), 1, uri.constData(), int(uri.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(attach.get()) != SQLITE_DONE) return;
  }
  const auto detach = qScopeGuard([db] { sqlite3_exec(db, "DETACH DATABASE pell_inspected", nullptr, nullptr, nullptr); });
  const QStringList schema = schemaRows(db, "pell_inspected", QString());
  QStringList names;  // its tables, SQLite's own left out
  for (const QString& row : schema) {
    const QStringList fields = row.split(QChar(0));
    if (fields.size() >= 2 && fields[0] == QLatin1String("table") && !fields[1].startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive))
      names << fields[1];
  }
  if (names.size() != 1 || schema.front() == QLatin1String("?")) return;
  const QString name = names.front();
  // The table itself read (NOT INDEXED: an index would want its collation,
  // which this connection lacks: nothing here compares by it).
  TStatementPtr rows = prepareRaw(
      db, QStringLiteral("SELECT 1 FROM pell_inspected.%1 NOT INDEXED LIMIT 1").arg(TSqliteDialect::Instance().QuoteIdentifier(name)));
  if (!rows) return;
  const int rc = sqlite3_step(rows.get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return;
  facts.Empty = rc == SQLITE_DONE;
  facts.Schema = schema;
  facts.Table = name;
}

bool TSqliteConnection::CopyRowsInto(const QString& select, TDBConnection& to, const QString& insert) {
  auto* target = dynamic_cast<TSqliteConnection*>(&to);
  if (!target || !db_ || !target->db_ || target == this) return false;
  TStatementPtr from = prepareRaw(db_, select);
  if (!from) fail(sqlite3_errcode(db_), select);
  TStatementPtr into = prepareRaw(target->db_, insert);
  if (!into) target->fail(sqlite3_errcode(target->db_), insert);
  const int columns = sqlite3_column_count(from.get());
  if (columns != sqlite3_bind_parameter_count(into.get())) return false;
  target->BeforeWrite();
  int rc;
  while ((rc = sqlite3_step(from.get())) == SQLITE_ROW) {
    for (int i = 0; i < columns; ++i) sqlite3_bind_value(into.get(), i + 1, sqlite3_column_value(from.get(), i));
    target->CheckTransaction();  // no row written outside a transaction that SQLite ended
    if (sqlite3_step(into.get()) != SQLITE_DONE) target->fail(sqlite3_extended_errcode(target->db_), insert);
    sqlite3_reset(into.get());
  }
  if (rc != SQLITE_DONE) fail(sqlite3_extended_errcode(db_), select);
  return true;
}

bool TSqliteConnection::RefillTableFromImage(const QString& file, const QString& name) {
  if (!db_ || fileName_.startsWith(QLatin1Char(':'))) return false;
  readOwnSchema();
  const QString table = ownTables_.value(name.toUpper());  // as the schema spells it
  if (table.isEmpty()) return false;
  // Found like the table and without rows when the safety images were made:
  // an empty table stays as it is.
  if (emptyLikes_.contains(file + QChar(0) + table) && tableEmpty(table)) return true;
  TImageReader image(file);
  if (!image.db) return false;
  // Only an image made in exactly the statements this profile holds the table
  // in, and holding nothing else: its rows then fit as they are stored, and no
  // statement of the file is ever run here.
  const QStringList own = ownSchemaRows(table);
  if (own.isEmpty() || own.front() == QLatin1String("?") || schemaRows(image.db, "main", QString()) != own) return false;
  CheckTransaction();
  BeforeWrite();
  mapForBulk();
  // Emptied whole (SQLite drops the pages of the table and its indexes) without
  // scrubbing the freed pages, which the refill reuses at once (mapForBulk).
  Execute(QStringLiteral("DELETE FROM main.%1").arg(Dialect().QuoteIdentifier(table)));
  if (FillTableFromFile(file, table, table)) return true;
  // A small image, or no file can be attached any more: the rows one by one,
  // each value as it is stored.
  const QString quoted = Dialect().QuoteIdentifier(table);
  TStatementPtr select = prepareRaw(image.db, QStringLiteral("SELECT * FROM main.%1").arg(quoted));
  if (!select) throwSqlite(sqlite3_errcode(image.db), errorText(image.db, sqlite3_errcode(image.db)) + QStringLiteral(" (%1)").arg(file));
  const int columns = sqlite3_column_count(select.get());
  int rc = sqlite3_step(select.get());
  if (rc == SQLITE_DONE) return true;  // an empty table stays empty
  QStringList markers;
  for (int i = 1; i <= columns; ++i) markers << QStringLiteral("?%1").arg(i);
  TStatementPtr insert = prepareRaw(db_, QStringLiteral("INSERT INTO main.%1 VALUES (%2)").arg(quoted, markers.join(QLatin1Char(','))));
  if (!insert) fail(sqlite3_errcode(db_), table);
  for (; rc == SQLITE_ROW; rc = sqlite3_step(select.get())) {
    for (int i = 0; i < columns; ++i) sqlite3_bind_value(insert.get(), i + 1, sqlite3_column_value(select.get(), i));
    CheckTransaction();
    if (sqlite3_step(insert.get()) != SQLITE_DONE) fail(sqlite3_extended_errcode(db_), table);
    sqlite3_reset(insert.get());
  }
  if (rc != SQLITE_DONE) throwSqlite(rc, errorText(image.db, rc) + QStringLiteral(" (%1)").arg(file));
  return true;
}

QStringList TSqliteConnection::TableDefinition(const QString& table) {
  auto stmt = Prepare(QStringLiteral(
      "SELECT sql FROM main.sqlite_schema WHERE tbl_name = ?1 AND type IN ('table', 'index') AND sql IS NOT NULL "
      "ORDER BY type = 'index', rowid"));
  stmt->Bind(1, table);
  QStringList statements;
  while (stmt->Step()) statements << stmt->Column(0).toString();
  return statements;
}

bool TSqliteConnection::DropTableToRefill(const QString& table) {
  if (!db_) return false;
  auto level = Prepare(QStringLiteral("PRAGMA main.secure_delete"));
  const qint64 before = level->Step() ? level->Column(0).toLongLong() : 1;
  level.reset();
  Execute(QStringLiteral("PRAGMA main.secure_delete = FAST"));
  const auto back = qScopeGuard([this, before]() noexcept {
    sqlite3_exec(db_, before == 0 ? "PRAGMA main.secure_delete = 0" : before == 1 ? "PRAGMA main.secure_delete = 1" : "PRAGMA main.secure_delete = FAST",
                 nullptr, nullptr, nullptr);
  });
  Execute(QStringLiteral("DROP TABLE main.%1").arg(Dialect().QuoteIdentifier(table)));
  return true;
}

bool TSqliteConnection::copyWholeFile(TSqliteConnection& reader, const QString& file) {
  // Only while this connection holds the write lock unused: nobody commits
  // meanwhile. Then, with every committed frame of the WAL written back (a
  // checkpoint that waits for nobody), the database file alone is the profile
  // as committed, and stays so until this connection writes.
  if (!holdsUnwrittenWriteLock()) return false;
  // A read first (of the header only, not the schema): the reader then knows the WAL.
  reader.Execute(QStringLiteral("PRAGMA main.schema_version"));
  int log = -1, written = -1;
  if (sqlite3_wal_checkpoint_v2(reader.db_, "main", SQLITE_CHECKPOINT_PASSIVE, &log, &written) != SQLITE_OK || log < 0 ||
      log != written)
    return false;
  if (!FileSystem::CopyWhole(fileName_, file, 0600)) return false;
  // The file's WAL mark (the read and write versions 2 at offsets 18 and 19) set back
  // to the rollback journal's 1: the image is one file, as SQLite itself leaves a
  // database that goes out of WAL mode.
  QFile copy(file);
  static constexpr char kRollback[2] = {1, 1};
  char mark[2] = {0, 0};
  if (!copy.open(QIODevice::ReadWrite) || !copy.seek(18) || copy.read(mark, 2) != 2 ||
      (mark[0] == 2 && (!copy.seek(18) || copy.write(kRollback, 2) != 2))) {
    copy.close();
    QFile::remove(file);
    return false;
  }
  return true;
}

bool TSqliteConnection::CanFillImages() const {
  return !fileName_.startsWith(QLatin1Char(':')) && (!InTransaction() || holdsUnwrittenWriteLock());
}

void TSqliteConnection::FillImages(const QStringList& tables, const QStringList& files, const QString& bulk,
                                   const QList<TTableImageFacts>& likes) {
  if (!CanFillImages() || tables.size() != files.size() || (!likes.isEmpty() && likes.size() != tables.size()))
    throw EDatabaseError(SQLITE_MISUSE, QStringLiteral("FillImages"));
  TSqliteConnection reader(fileName_, false, false);
  // Read through a memory map, not a system call per page. Nobody shrinks the
  // file meanwhile: this connection holds the write lock, or nobody writes.
  reader.Execute(QStringLiteral("PRAGMA main.mmap_size = %1").arg(kBulkMapBytes));
  const TPellSQLDialect& d = Dialect();
  qsizetype bulkAt = -1;
  for (qsizetype i = 0; i < tables.size() && !bulk.isEmpty(); ++i)
    if (tables[i].compare(bulk, Qt::CaseInsensitive) == 0) bulkAt = i;
  // The image of Bulk: the database file copied whole where it holds the
  // profile as committed. Until its other tables are dropped, that copy is the
  // source of the other images (its schema read once), else the profile itself.
  std::unique_ptr<TSqliteConnection> whole;
  if (bulkAt >= 0) {
    QFile::remove(files[bulkAt]);
    if (copyWholeFile(reader, files[bulkAt])) {
      whole = std::make_unique<TSqliteConnection>(files[bulkAt], false, false);
      whole->Execute(QStringLiteral("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF"));
    }
  }
  TSqliteConnection& source = whole ? *whole : reader;
  for (qsizetype i = 0; i < tables.size(); ++i) {
    if (i == bulkAt) continue;
    // An empty table whose image to restore is made in its very statements and
    // holds no row either: that image, copied, is the table's image.
    if (!likes.isEmpty() && likes[i].Empty && !likes[i].File.isEmpty() && !likes[i].Schema.isEmpty() &&
        likes[i].Schema == ownSchemaRows(tables[i]) && tableEmpty(tables[i])) {
      QFile::remove(files[i]);
      if (FileSystem::CopyWhole(likes[i].File, files[i], 0600)) {
        // Remembered only under this transaction's write lock: the table stays as seen.
        if (InTransaction()) emptyLikes_.insert(likes[i].File + QChar(0) + tables[i]);
        continue;
      }
    }
    // A table whose image to restore is made in its very statements: that image,
    // copied and given this table's rows in place of its own (scrubbed), is the
    // table's image, its statements not run once more.
    if (!likes.isEmpty() && !likes[i].File.isEmpty() && !likes[i].Schema.isEmpty() &&
        likes[i].Schema == ownSchemaRows(tables[i])) {
      QFile::remove(files[i]);
      if (FileSystem::CopyWhole(likes[i].File, files[i], 0600)) {
        source.Execute(QStringLiteral("ATTACH DATABASE ?1 AS pell_image"), {files[i]});
        const auto detach = qScopeGuard([&source]() noexcept {
          if (sqlite3_get_autocommit(source.db_) == 0) sqlite3_exec(source.db_, "ROLLBACK", nullptr, nullptr, nullptr);
          sqlite3_exec(source.db_, "DETACH DATABASE pell_image", nullptr, nullptr, nullptr);
        });
        const QString table = d.QuoteIdentifier(tables[i]);
        source.Execute(QStringLiteral("PRAGMA pell_image.journal_mode = OFF; PRAGMA pell_image.synchronous = OFF; "
                                      "PRAGMA pell_image.secure_delete = ON; BEGIN; DELETE FROM pell_image.%1; "
                                      "INSERT INTO pell_image.%1 SELECT * FROM main.%1; COMMIT")
                           .arg(table));
        continue;
      }
    }
    // The profile's own statements, made in the attached image.
    QStringList definition;
    for (const QString& statement : source.TableDefinition(tables[i])) {
      const QString made = InSchema(statement, QStringLiteral("pell_image"));
      if (made.isEmpty()) throw EDatabaseError(SQLITE_ERROR, QStringLiteral("Chyba databáze: definici tabulky %1 nelze přenést").arg(tables[i]));
      definition << made;
    }
    if (definition.isEmpty()) throw EDatabaseError(SQLITE_ERROR, QStringLiteral("Tabulka %1 neexistuje").arg(tables[i]));
    // ATTACH makes no file on a connection that may not create its own: an
    // empty file is an empty database. Private, as the profile's data is.
    QFile::remove(files[i]);
    if (const FileSystem::TFileResult made = FileSystem::MakeFile(files[i], 0600); !made)
      throw EDatabaseError(SQLITE_CANTOPEN, QStringLiteral("Chyba databáze: soubor %1 nelze založit (%2)")
                                                .arg(files[i], made.Reason()));
    source.Execute(QStringLiteral("ATTACH DATABASE ?1 AS pell_image"), {files[i]});
    const auto detach = qScopeGuard([&source]() noexcept {
      if (sqlite3_get_autocommit(source.db_) == 0) sqlite3_exec(source.db_, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_exec(source.db_, "DETACH DATABASE pell_image", nullptr, nullptr, nullptr);
    });
    // A new file that nobody else opens: written without a journal, and flushed
    // once when it is complete. One that a crash leaves half made is thrown away
    // with its folder.
    source.Execute(QStringLiteral("PRAGMA pell_image.journal_mode = OFF; PRAGMA pell_image.synchronous = OFF; BEGIN"));
    for (const QString& statement : definition) source.Execute(statement);
    source.Execute(QStringLiteral("COMMIT"));
    // Without a column list and with SELECT *, so that SQLite may copy the records
    // as they are stored; a statement of its own, which needs no statement journal.
    source.Execute(QStringLiteral("INSERT INTO pell_image.%1 SELECT * FROM main.%1").arg(d.QuoteIdentifier(tables[i])));
  }
  if (bulkAt >= 0) {
    std::unique_ptr<TSqliteConnection> image = std::move(whole);
    if (!image) {
      image = std::make_unique<TSqliteConnection>(files[bulkAt], true, false);
      image->Execute(QStringLiteral("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF"));
      sqlite3_backup* backup = sqlite3_backup_init(image->db_, "main", reader.db_, "main");
      if (!backup) image->fail(sqlite3_errcode(image->db_), files[bulkAt]);
      const int rc = sqlite3_backup_step(backup, -1);
      const int finished = sqlite3_backup_finish(backup);
      if (rc != SQLITE_DONE) throwSqlite(rc, errorText(nullptr, rc) + QStringLiteral(" (%1)").arg(files[bulkAt]));
      if (finished != SQLITE_OK) image->fail(finished, files[bulkAt]);
    }
    // A new file, written without a journal as the other images. The backup's
    // copy carries the profile's WAL mark: set back, so that the image stays one file.
    image->Execute(QStringLiteral("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN"));
    QStringList others;
    {
      auto stmt = image->Prepare(QStringLiteral(
          "SELECT type, name FROM main.sqlite_schema WHERE type IN ('table', 'view') AND name <> ?1 AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"));
      stmt->Bind(1, tables[bulkAt]);
      while (stmt->Step())
        others << QStringLiteral("DROP %1 main.%2").arg(stmt->Column(0).toString().toUpper(), d.QuoteIdentifier(stmt->Column(1).toString()));
    }
    for (const QString& drop : others) image->Execute(drop);
    image->Execute(QStringLiteral("COMMIT"));
  }
  for (const QString& file : files)
    if (!FileSystem::FlushToDisk(file)) throw EDatabaseError(SQLITE_IOERR, QStringLiteral("Chyba databáze: soubor %1 nelze uložit na disk").arg(file));
  // The folder's entries: the files themselves are on the disk already, and a lost
  // entry only makes the image be made again.
  if (!files.isEmpty()) (void)FileSystem::FlushToDisk(QFileInfo(files.front()).absolutePath());
}

QString TSqliteConnection::InSchema(const QString& statement, const QString& schema) {
  // SQLite keeps these statements from the object's name on, behind these words.
  for (const QLatin1String prefix : {QLatin1String("CREATE TABLE "), QLatin1String("CREATE INDEX "),
                                     QLatin1String("CREATE UNIQUE INDEX ")}) {
    if (statement.startsWith(prefix)) return QString(statement).insert(prefix.size(), schema + QLatin1Char('.'));
  }
  return {};
}

void TSqliteConnection::ReplaceDatabaseFrom(const QString& fileName) {
  BeforeWrite();
  sqlite3* source = nullptr;
  int rc = sqlite3_open_v2(QFile::encodeName(fileName).constData(), &source, SQLITE_OPEN_READONLY, nullptr);
  auto closeSource = qScopeGuard([&] { sqlite3_close(source); });
  if (rc != SQLITE_OK) throwSqlite(rc, errorText(source, rc) + QStringLiteral(" (%1)").arg(fileName));
  sqlite3_backup* backup = sqlite3_backup_init(db_, "main", source, "main");
  if (!backup) fail(sqlite3_errcode(db_), fileName);
  rc = sqlite3_backup_step(backup, -1);
  const int finished = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) throwSqlite(rc, errorText(nullptr, rc) + QStringLiteral(" (%1)").arg(fileName));
  if (finished != SQLITE_OK) fail(finished, fileName);
}

bool TSqliteConnection::InTransaction() const { return transactionOpen_ || (db_ && sqlite3_get_autocommit(db_) == 0); }

bool TSqliteConnection::InUseByOthers() {
  // Another connection writes iff a write lock cannot be taken at once.
  sqlite3* probe = nullptr;
  int rc = sqlite3_open_v2(QFile::encodeName(fileName_).constData(), &probe, SQLITE_OPEN_READWRITE, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(probe);
    return true;
  }
  sqlite3_busy_timeout(probe, 0);
  rc = sqlite3_exec(probe, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  bool busy = rc != SQLITE_OK;
  if (!busy) sqlite3_exec(probe, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(probe);
  return busy;
}

QString TSqliteConnection::storedTableName(const QString& table) {
  auto stmt = Prepare(QStringLiteral("SELECT name FROM sqlite_schema WHERE type='table' AND name=?1 COLLATE NOCASE"));
  stmt->Bind(1, table);
  return stmt->Step() ? stmt->Column(0).toString() : QString();
}

void TSqliteConnection::LockAgainstWriters(const QString& table) {
  // The write transaction holds the database's one write lock: only the
  // table's name is looked up (a whole description costs a mail's import), in
  // the schema as last read while it stays the same. A name SQLite's NOCASE
  // would not fold as upper-casing does (not ASCII) is asked for as stored.
  const auto ascii = [](const QString& text) {
    for (const QChar c : text)
      if (c.unicode() >= 0x80) return false;
    return true;
  };
  if (ascii(table)) {
    readOwnSchema();
    if (const QString stored = ownTables_.value(table.toUpper()); !stored.isEmpty() && ascii(stored)) return;
  }
  if (storedTableName(table).isEmpty()) throw EDatabaseError(-1, QStringLiteral("Tabulka %1 neexistuje").arg(table));
}

void TSqliteConnection::RenameTable(const TTableDescriptor& table, const QString& newName) {
  const TPellSQLDialect& dialect = Dialect();
  Execute(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(dialect.QuoteIdentifier(table.Name), dialect.QuoteIdentifier(newName)));
  // SQLite keeps an index's name: create each again under the new table's.
  for (const TIndexDef& index : table.Indexes) {
    QString oldPhysical = dialect.PhysicalIndexName(table.Name, index.Name);
    QString newPhysical = dialect.PhysicalIndexName(newName, index.Name);
    QString sql;
    {
      auto stmt = Prepare(QStringLiteral("SELECT sql FROM sqlite_schema WHERE type='index' AND name=?1"));
      stmt->Bind(1, oldPhysical);
      if (!stmt->Step() || !stmt->Column(0).isValid()) continue;
      sql = stmt->Column(0).toString();
    }
    qsizetype at = sql.indexOf(oldPhysical, 0, Qt::CaseInsensitive);
    if (at < 0) continue;
    sql.replace(at, oldPhysical.size(), newPhysical);
    Execute(QStringLiteral("DROP INDEX ") + dialect.QuoteIdentifier(oldPhysical));
    Execute(sql);
  }
}
