#include "PellSqliteConnection.h"

#include <QScopeGuard>
#include <algorithm>

#include <sqlite3.h>
#include <unicode/ucol.h>

#include <QFileInfo>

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
  throw EDatabaseError(code, QStringLiteral("Chyba databáze: ") + message);
}

// The error of a statement that finds its connection's transaction rolled back
// by SQLite after an earlier failure.
constexpr int kTransactionGone = SQLITE_ABORT;
// Below this size an image is copied row by row inside a transaction.
constexpr qint64 kAttachInTransactionBytes = 256 * 1024;
const char* const kTransactionGoneText = "transakce byla po předchozí chybě zrušena, nic dalšího se nezapíše";

}  // namespace

// Beside the connection, so that it reaches the connection's transaction state.
class TSqliteStatement : public TDBStatement {
 public:
  TSqliteStatement(const TSqliteConnection* conn, sqlite3* db, sqlite3_stmt* stmt) : conn_(conn), db_(db), stmt_(stmt) {}
  ~TSqliteStatement() override { sqlite3_finalize(stmt_); }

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
    FileSystem::MakeFile(fileName, 0600);  // a file that is there already stays as it is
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
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) fail(rc, sql);
  if (!stmt) throw EDatabaseError(SQLITE_MISUSE, QStringLiteral("Prázdný příkaz SQL"));
  return std::make_unique<TSqliteStatement>(this, db_, stmt);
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
  QString storedName;
  {
    auto stmt = Prepare(QStringLiteral("SELECT name FROM sqlite_schema WHERE type='table' AND name=?1 COLLATE NOCASE"));
    stmt->Bind(1, table);
    if (!stmt->Step()) return false;
    storedName = stmt->Column(0).toString();
  }
  out.Name = storedName;
  QString quoted = dialect.QuoteIdentifier(storedName);
  std::vector<std::pair<int, QString>> pkColumns;
  {
    auto stmt = Prepare(QStringLiteral("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)"));
    stmt->Bind(1, storedName);
    while (stmt->Step()) {
      TFieldDef def;
      def.Name = stmt->Column(0).toString();
      def.DataType = dialect.FieldTypeFromDeclaration(stmt->Column(1).toString(), &def.Size, &def.Precision);
      def.Required = stmt->Column(2).toLongLong() != 0;
      def.DefaultExpression = stmt->Column(3).toString();
      int pk = int(stmt->Column(4).toLongLong());
      if (pk > 0) pkColumns.push_back({pk, def.Name});
      out.Fields.push_back(def);
    }
  }
  (void)quoted;
  std::vector<std::pair<QString, bool>> indexes;  // physical name, unique
  QString pkIndex;
  {
    auto stmt = Prepare(QStringLiteral("SELECT name, \"unique\", origin FROM pragma_index_list(?1) ORDER BY seq DESC"));
    stmt->Bind(1, storedName);
    while (stmt->Step()) {
      QString name = stmt->Column(0).toString();
      if (stmt->Column(2).toString() == "pk") pkIndex = name;
      indexes.push_back({name, stmt->Column(1).toLongLong() != 0});
    }
  }
  for (const auto& [physical, unique] : indexes) {
    QStringList fields, ci, desc;
    auto stmt = Prepare(QStringLiteral("SELECT name, \"desc\", coll FROM pragma_index_xinfo(?1) WHERE key=1 ORDER BY seqno"));
    stmt->Bind(1, physical);
    while (stmt->Step()) {
      QString field = stmt->Column(0).toString();
      fields << field;
      if (stmt->Column(1).toLongLong() != 0) desc << field;
      if (stmt->Column(2).toString().compare(QLatin1String(TSqliteDialect::kCollationCI), Qt::CaseInsensitive) == 0 ||
          stmt->Column(2).toString().compare(QLatin1String("NOCASE"), Qt::CaseInsensitive) == 0)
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

void TSqliteConnection::detachFiles() noexcept {
  if (!db_ || sqlite3_get_autocommit(db_) == 0) return;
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
  }
  const TPellSQLDialect& d = Dialect();
  // Without a column list and with SELECT *, so that SQLite may copy the records as they are stored.
  Execute(QStringLiteral("INSERT INTO main.%1 SELECT * FROM \"%2\".%3")
              .arg(d.QuoteIdentifier(table), schema, d.QuoteIdentifier(source)));
  if (!InTransaction()) detachFiles();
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

bool TSqliteConnection::CanFillImages() const {
  return !fileName_.startsWith(QLatin1Char(':')) && (!InTransaction() || holdsUnwrittenWriteLock());
}

void TSqliteConnection::FillImages(const QStringList& tables, const QStringList& files) {
  if (!CanFillImages() || tables.size() != files.size()) throw EDatabaseError(SQLITE_MISUSE, QStringLiteral("FillImages"));
  TSqliteConnection reader(fileName_, false, false);
  const TPellSQLDialect& d = Dialect();
  for (qsizetype i = 0; i < tables.size(); ++i) {
    reader.Execute(QStringLiteral("ATTACH DATABASE ?1 AS pell_image"), {files[i]});
    const auto detach = qScopeGuard([&reader]() noexcept {
      sqlite3_exec(reader.db_, "DETACH DATABASE pell_image", nullptr, nullptr, nullptr);
    });
    // Without a column list and with SELECT *, so that SQLite may copy the records as they are stored.
    reader.Execute(QStringLiteral("INSERT INTO pell_image.%1 SELECT * FROM main.%1").arg(d.QuoteIdentifier(tables[i])));
  }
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

void TSqliteConnection::LockAgainstWriters(const QString& table) {
  // The write transaction holds the database's one write lock: only the
  // table's name is looked up (a whole description costs a mail's import).
  auto stmt = Prepare(QStringLiteral("SELECT 1 FROM sqlite_schema WHERE type='table' AND name=?1 COLLATE NOCASE"));
  stmt->Bind(1, table);
  if (!stmt->Step()) throw EDatabaseError(-1, QStringLiteral("Tabulka %1 neexistuje").arg(table));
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
