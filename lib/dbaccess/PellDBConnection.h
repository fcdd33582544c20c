// The connection to one database (one profile), as the layer's tables and
// queries see it, independent of the database product.
//
// A backend (SQLite, PostgreSQL) implements TDBConnection and
// TDBStatement; tables, queries and the engine use only these and the dialect
// (PellSQLDialect.h). Statements take native SQL of the backend; the dialect
// turns the system's SQL into it. Database failures are thrown as
// EDatabaseError inside the layer and caught at the table, query and engine
// operations, which report them; nothing of it leaves the layer.
//
// Readers: a table cursor or a query that keeps a statement stepping registers
// as a reader. Before any write the connection releases every reader (a table
// re-seeks later from its current key, a query keeps the rows it has and reads
// the rest first), so a write commits at once and never meets a pending read.
//
// A connection is owned by its engine's backend and used on one thread.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "PellDataSet.h"

// What a table image file holds, read once from it (PellDBBackends::InspectTableImage).
struct TTableImageFacts {
  QString File;
  QString Table;        // the one table it holds; empty when it holds none or several, or is no image
  QStringList Schema;   // its schema rows (type, name, table, statement), sorted
  bool Empty = false;   // Table has no row
};

class TPellSQLDialect;

// The engine's codes of the two connection failures. Backends throw these for
// a lost connection and an unreachable server, and never the bare codes 2 and
// 3, which the engine's translation reserves for them (TranslateEngineCode).
namespace PellDBErrors {
constexpr int ConnectionLost = 11276;
constexpr int ServerNotReachable = 11278;
// 11276 -> 2, 11278 -> 3, any other code unchanged.
int TranslateEngineCode(int code);
// Whether Code says that a write found its disk full: the embedded engine's code
// 13 (it has no extended forms).
constexpr bool IsDiskFull(int code) { return code == 13; }
}  // namespace PellDBErrors

class EDatabaseError : public std::exception {
 public:
  EDatabaseError(int code, QString message) : Code(code), Message(std::move(message)), utf8_(Message.toStdString()) {}
  const char* what() const noexcept override { return utf8_.c_str(); }
  int Code;
  QString Message;
  // Reported already by the table or query whose write failed (a batched
  // write, see TDBConnection::BatchWrites): the operation that meets it fails
  // without reporting it again.
  bool Reported = false;
  // When set, the failure is reported by this (for the table or query whose
  // batched write failed) in place of the operation that meets it.
  std::shared_ptr<std::function<void(int code, const QString& message)>> ReportFor;

 private:
  std::string utf8_;
};

// Runs Work at the edge of the layer. A database failure it throws is reported
// to Owner under Operation (Owner.ReportError(code, message, operation)), and
// the call gives Failed in place of Work's result. A Work that gives nothing
// gives true when it ran through, false after a report. Nothing else is caught.
template <class Owner, class Work, class Result = std::invoke_result_t<Work&>,
          class Given = std::conditional_t<std::is_void_v<Result>, bool, Result>>
Given RunReported(Owner& owner, const QString& operation, Work&& work, Given failed = Given{}) {
  try {
    if constexpr (std::is_void_v<Result>) {
      work();
      return true;
    } else {
      return work();
    }
  } catch (const EDatabaseError& e) {
    if (e.ReportFor)
      (*e.ReportFor)(e.Code, e.Message);
    else if (!e.Reported)
      owner.ReportError(e.Code, e.Message, operation);
    return failed;
  }
}

// Reports the failure of a batched write (code, message) for the table or
// query that made it. Held by its owner; a batch holds it weakly.
using TWriteFailure = std::function<void(int code, const QString& message)>;

// The outcome of a write sent in a batch, filled when the batch has been sent.
struct TDeferredWrite {
  bool Done = false;
  qint64 RowId = 0;  // an insert's new row identity
  int Rows = 0;      // the rows the write changed
};

// The dictionary of an existing table, with logical index names.
struct TTableDescriptor {
  QString Name;
  TFieldDefs Fields;
  TIndexDefs Indexes;

  // Adds an index as a product's dictionary names it: the physical name loses
  // the table's name and "$" in front; the primary index (Primary, or named
  // PRIMARY) comes first under the name PRIMARY.
  void AddIndex(const QString& physical, const QStringList& fields, const QStringList& caseInsensitive,
                const QStringList& descending, bool unique, bool primary);
};

// What a table cursor's write statement does, handed over by the cursor beside
// its text: a backend that sends many such writes as one statement builds that
// statement from this, never by reading the text back.
struct TWriteShape {
  enum class TKind { Insert, Update };
  TKind Kind = TKind::Insert;
  QString Table;        // the stored name
  QStringList Columns;  // the columns written: parameters 1 to n in this order
  QString Key;          // an update's row identity column: parameter n + 1
};

class TDBStatement {
 public:
  virtual ~TDBStatement() = default;
  // Parameters are numbered from 1; values are storage values of the dialect.
  virtual void Bind(int index, const QVariant& value) = 0;
  virtual int ParamCount() const = 0;
  // True when a row is ready; false at the end. A statement that does not
  // return rows runs to completion on the first call.
  virtual bool Step() = 0;
  // Back to before the first row; bindings stay.
  virtual void Reset() = 0;
  virtual bool IsPending() const = 0;
  virtual bool IsReadOnly() const = 0;
  virtual int ColumnCount() const = 0;
  virtual QString ColumnName(int column) const = 0;
  virtual QString ColumnDeclType(int column) const = 0;  // empty for an expression
  virtual QVariant Column(int column) const = 0;         // storage value, invalid for NULL
  // The column's value put into Into when its stored form is the held form of
  // a field of FieldType already (NULL too), so that a row's reader converts
  // only the rest (the dialect's FromStorage); false leaves Into as it was.
  virtual bool ColumnHeld(int column, int fieldType, QVariant& into) const {
    QVariant value = Column(column);
    if (value.isValid() && !TField::IsHeldForm(fieldType, value.typeId())) return false;
    into = std::move(value);
    return true;
  }
  virtual qint64 ColumnInt64(int column) const { return Column(column).toLongLong(); }
  // A write whose outcome the caller does not wait for. While its connection
  // batches writes (TDBConnection::BatchWrites) it may be sent later, together
  // with others: the result is then its outcome, and a failure goes to Failed
  // when the batch is sent (nothing when Failed's owner is gone: the operation
  // that sends the batch reports it). Otherwise it runs now (Step) and the
  // result is null.
  virtual std::shared_ptr<TDeferredWrite> StepDeferred(const std::weak_ptr<TWriteFailure>& failed) {
    (void)failed;
    Step();
    return nullptr;
  }
  // A query whose rows are wanted later. While its connection batches writes
  // it goes out now, behind the writes sent before it (it sees them, and none
  // sent after it), and Step reads its rows when they are wanted, after the
  // batch's outcomes; the server works on it meanwhile. False when it cannot
  // (nothing was sent; Step runs the query as usual).
  virtual bool SendAhead() { return false; }
};

class TDBReader {
 public:
  virtual ~TDBReader() = default;
  // Called before the connection writes: finish or reset any pending statement.
  virtual void ReleaseReader() = 0;
};

class TDBConnection {
 public:
  TDBConnection() = default;
  virtual ~TDBConnection() = default;
  TDBConnection(const TDBConnection&) = delete;
  TDBConnection& operator=(const TDBConnection&) = delete;

  virtual const TPellSQLDialect& Dialect() const = 0;
  // One native statement, prepared once and reused.
  virtual std::unique_ptr<TDBStatement> Prepare(const QString& sql) = 0;
  // A query whose rows are read once, front to back (an export's walk, a table
  // copy): a backend that would otherwise receive a result whole hands the rows
  // over in pages, so memory does not grow with the table.
  virtual std::unique_ptr<TDBStatement> PrepareForward(const QString& sql) { return Prepare(sql); }
  // A table cursor's write (Sql, native) that does what Shape says.
  virtual std::unique_ptr<TDBStatement> PrepareWrite(const QString& sql, const TWriteShape& shape) {
    (void)shape;
    return Prepare(sql);
  }
  // Native text of one or more statements separated by ";", each bound with the
  // values (by position) and run to completion. Counts as a write.
  virtual void Execute(const QString& sql, const std::vector<QVariant>& values = {}) = 0;
  virtual QStringList TableNames() = 0;  // as stored, every table of the database
  // False when the table does not exist.
  virtual bool Describe(const QString& table, TTableDescriptor& out) = 0;
  virtual qint64 LastInsertRowId() const = 0;
  virtual int ChangedRows() const = 0;

  virtual void StartTransaction() = 0;
  // A transaction whose commit is on disk when Commit returns, whatever the
  // connection's everyday setting (a server's commits always are).
  virtual void StartDurableTransaction() { StartTransaction(); }
  // A transaction that only reads and sees one state of the database throughout.
  virtual void StartReadTransaction() { StartTransaction(); }
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual bool InTransaction() const = 0;
  // True when another connection holds a write lock on the database.
  virtual bool InUseByOthers() = 0;
  virtual QString DatabaseName() const = 0;
  // Renames a table together with its indexes (their names carry the table's).
  virtual void RenameTable(const TTableDescriptor& table, const QString& newName) = 0;
  // Holds Table (any letter case) against other connections' writes until the
  // transaction ends; throws when there is no such table. A database whose
  // transactions take its one write lock at the start holds every table
  // already: there only the table is looked for.
  virtual void LockAgainstWriters(const QString& table);

  // Batched writes, for a backend whose every statement is a round trip to a
  // server: from BatchWrites to the end of the open transaction, writes made
  // with TDBStatement::StepDeferred are sent without waiting for their outcome
  // and the outcomes are read together before any other statement runs (and
  // at Commit). The first failure is reported for the write that failed; the
  // transaction has then failed: every later statement fails (without a
  // report of its own) until Rollback. Nothing changes on other backends.
  virtual void BatchWrites() {}
  // Sends the writes held so far and reads their outcomes; throws the first failure.
  virtual void FlushWrites() {}
  // True when every statement is a round trip to a server, so that reading
  // the keys of many rows in one statement pays.
  virtual bool CostlyRoundTrips() const { return false; }

  // Rows of whole numbers (Columns.size() values a row, in order) inserted
  // into Table by one set-based statement ending in Tail (its conflict rule),
  // for a backend whose statements are round trips to a server: the rows go
  // in bulk, straight into Table while none of them conflicts, otherwise into
  // a temporary table of the session first. While writes are
  // batched the insert is one of them (its outcome given, Rows the rows it
  // inserted; a failure goes to Failed as for TDBStatement::StepDeferred);
  // otherwise it runs now and the outcome is done. Null, having done nothing,
  // when the backend cannot; the caller then inserts them by statements.
  virtual std::shared_ptr<TDeferredWrite> InsertInBulk(const QString& table, const QStringList& columns,
                                                       const std::vector<qint64>& values, const QString& tail,
                                                       const std::weak_ptr<TWriteFailure>& failed) {
    (void)table, (void)columns, (void)values, (void)tail, (void)failed;
    return nullptr;
  }

  // Every row that Select (of this connection) reads, inserted by Insert (of
  // To, one marker per column in order), each value as it is stored, without
  // converting it on the way; false, having done nothing, when the two
  // connections cannot do it that way (the caller then copies value by value).
  virtual bool CopyRowsInto(const QString& select, TDBConnection& to, const QString& insert) {
    (void)select, (void)to, (void)insert;
    return false;
  }

  // Whole-table copies from a table image (a SQLite file), done by the
  // database itself: every row of the table Source of the file File into the
  // empty Table of this database, with the same columns in the same order.
  // False, having done nothing, when this connection cannot do it that way;
  // the caller then copies the rows one by one.
  virtual bool FillTableFromFile(const QString& file, const QString& source, const QString& table) {
    (void)file, (void)source, (void)table;
    return false;
  }
  // Replaces every row of Table (named without regard to case) by those of the
  // table of that name in the image File, when the database can take the image's rows as they are stored
  // (an image of this backend made in the very statements that made Table);
  // false, having done nothing, otherwise. Table keeps its definition.
  virtual bool RefillTableFromImage(const QString& file, const QString& table) {
    (void)file, (void)table;
    return false;
  }
  // Whole-table copies into table images, done by the database itself: each
  // image at the place of Files made new, holding the table of Tables (its
  // stored name) of this database as this connection sees it, with its indexes.
  // CanFillImages says whether this connection can do it now; FillImages
  // REQUIRES it. Bulk names a table of Tables that the caller expects to hold
  // most of the database (or none): its image may be a copy of the whole
  // database with the other tables dropped. Likes[i], when given, is an image
  // file (of the archive to restore) that may hold the same table: one made in
  // the very same statements and, like the table here, without rows is copied
  // as the image; and the refill of the table from it (RefillTableFromImage)
  // has then nothing to do while the table stays empty. REQUIRES: the files of
  // Likes do not change until the transaction ends.
  virtual bool CanFillImages() const { return false; }
  virtual void FillImages(const QStringList& tables, const QStringList& files, const QString& bulk = {},
                          const QList<TTableImageFacts>& likes = {}) {
    (void)tables, (void)files, (void)bulk, (void)likes;
    throw EDatabaseError(-1, QStringLiteral("FillImages"));
  }
  // The native statements that make Table and its indexes as this database
  // holds them, for an image of the same backend; empty when there are none.
  virtual QStringList TableDefinition(const QString& table) {
    (void)table;
    return {};
  }
  // Drops Table that is made anew and refilled at once in the same transaction,
  // the cheapest way the database offers; false, having done nothing, when it
  // offers none beyond the usual DROP.
  virtual bool DropTableToRefill(const QString& table) {
    (void)table;
    return false;
  }

  // Readers and writes (see above). Every write goes through BeforeWrite.
  void AddReader(TDBReader* reader);
  void RemoveReader(TDBReader* reader);
  void BeforeWrite();
  // A write that changes only Table (a table's own posts and deletions).
  void BeforeWrite(const QString& table);
  // Grows with every write made through this connection.
  quint64 WriteSerial() const { return writeSerial_; }
  // Grows with every write that may have changed Table.
  quint64 TableWriteSerial(const QString& table) const {
    return untargetedWrites_ + tableWrites_.value(table.toUpper());
  }

 protected:
  // Table's stored name, in its letter case; throws when there is no such table.
  QString DescribedName(const QString& table);

 private:
  quint64 untargetedWrites_ = 0;
  QHash<QString, quint64> tableWrites_;
  std::vector<TDBReader*> readers_;
  std::vector<TDBReader*> releaseList_;  // BeforeWrite's copy of readers_
  quint64 writeSerial_ = 0;
  bool releasing_ = false;
};

// A transaction of one operation on Connection, unless the caller has one open
// already: then the operation joins it and the caller decides. Commit ends it; a
// guard left without Commit (a thrown error) rolls it back.
class TTransactionGuard {
 public:
  explicit TTransactionGuard(TDBConnection& connection) : conn_(connection), own_(!connection.InTransaction()) {
    if (own_) conn_.StartTransaction();
  }
  ~TTransactionGuard() {
    if (!own_) return;
    try {
      conn_.Rollback();
    } catch (...) {  // the error that brought us here is the one to report
    }
  }
  TTransactionGuard(const TTransactionGuard&) = delete;
  TTransactionGuard& operator=(const TTransactionGuard&) = delete;
  void Commit() {
    if (own_) conn_.Commit();
    own_ = false;
  }
  // Rolls back now, reporting a failure by the exception; the caller's
  // transaction is left to the caller.
  void Rollback() {
    if (!own_) return;
    own_ = false;
    conn_.Rollback();
  }

 private:
  TDBConnection& conn_;
  bool own_;
};
