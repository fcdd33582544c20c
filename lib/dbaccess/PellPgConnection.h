// A connection to one PostgreSQL database (one profile) through libpq.
//
// Statements are prepared on the server once and executed with their values
// bound as parameters (never spliced into the text); a result is read whole,
// so statements never hold the connection between calls and any number of
// them can be open at once. A forward-only query instead reads its rows by
// pages from a server-side cursor (WITH HOLD, so a commit in the middle of the
// walk does not end it), which likewise leaves the connection free between
// pages. The layer's native "?n" markers become "$n" here.
// Inserts of a single row return the hidden row identity (pell_rowid).
//
// Errors are thrown as EDatabaseError: a connection that fails or breaks gives
// PellDBErrors::ServerNotReachable or ConnectionLost; other errors carry the
// SQLSTATE in the code (when numeric) and the message. Nothing here logs the
// connection's settings. libpq types stay in this unit. Owned by the
// PostgreSQL backend; one thread.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <deque>
#include <vector>

#include "PellDBConnection.h"

struct pg_conn;
struct pg_result;

// Where a server is and who logs in; an empty value is left to libpq's own
// sources (environment, service file, password file).
struct TPgServer {
  QString Host;  // a host name, or the folder of the server's Unix socket
  QString Port;
  QString User;
  QString Service;
};

// Why libpq could not connect, in Czech, from its own (English) message; the message
// itself stays beside it in parentheses.
QString ConnectFailureReason(const QString& libpqMessage);

class TPgConnection : public TDBConnection {
 public:
  // Connects and, with Prepare, prepares the database (collations, domains,
  // functions) unless it is ready; throws.
  TPgConnection(const TPgServer& server, const QString& database, bool prepare = true);
  ~TPgConnection() override;

  const TPellSQLDialect& Dialect() const override;
  std::unique_ptr<TDBStatement> Prepare(const QString& sql) override;
  // A query read through a server-side cursor, a page of rows per fetch.
  std::unique_ptr<TDBStatement> PrepareForward(const QString& sql) override;
  // Single-row inserts and updates by row identity may go out many rows to a
  // statement, built from Shape (see BatchWrites).
  std::unique_ptr<TDBStatement> PrepareWrite(const QString& sql, const TWriteShape& shape) override;
  void Execute(const QString& sql, const std::vector<QVariant>& values = {}) override;
  QStringList TableNames() override;
  // Kept for the connection's life once read; forgotten when this connection
  // runs a statement that may change a table (DDL) or rolls back.
  bool Describe(const QString& table, TTableDescriptor& out) override;
  qint64 LastInsertRowId() const override { return lastInsertRowId_; }
  int ChangedRows() const override { return changedRows_; }
  void StartTransaction() override;
  void StartReadTransaction() override;
  void Commit() override;
  void Rollback() override;
  bool InTransaction() const override;
  bool InUseByOthers() override;
  QString DatabaseName() const override { return database_; }
  void RenameTable(const TTableDescriptor& table, const QString& newName) override;
  // SHARE ROW EXCLUSIVE: other sessions read, but none writes until the transaction ends.
  void LockAgainstWriters(const QString& table) override;
  // Batched writes go out in libpq's pipeline mode; their outcomes are read at
  // the next statement that is not batched, or after kBatchWrites writes.
  // Single-row inserts of one statement are held and go out up to kGroupRows
  // to a statement, and updates of one row by its identity of one statement
  // as one set-based update of up to kUpdateRows rows (TGroupedWrite).
  void BatchWrites() override;
  void FlushWrites() override;
  bool CostlyRoundTrips() const override { return true; }
  // COPY straight into Table under a savepoint; where that meets a conflict,
  // COPY into a temporary table named after Table (made at first use in the
  // session, emptied after each use), then INSERT … SELECT … Tail.
  std::shared_ptr<TDeferredWrite> InsertInBulk(const QString& table, const QStringList& columns,
                                               const std::vector<qint64>& values, const QString& tail,
                                               const std::weak_ptr<TWriteFailure>& failed) override;

  // The statements' side of a batch: whether a write may be sent now, sending
  // it (a prepared statement with its values), and a statement's removal.
  bool Batching() const { return batching_ && !failure_; }
  std::shared_ptr<TDeferredWrite> SendBatched(const QByteArray& statement, int count, const char* const* values,
                                              const int* lengths, const int* formats, bool rowId,
                                              const std::weak_ptr<TWriteFailure>& failed);
  // A query sent in the batch (TDBStatement::SendAhead): its result once the
  // batch has been read.
  struct TAheadRead {
    pg_result* Result = nullptr;
    bool Done = false;
    ~TAheadRead();
  };
  std::shared_ptr<TAheadRead> SendBatchedRead(const QByteArray& statement, int count, const char* const* values,
                                              const int* lengths, const int* formats);
  void Deallocate(const QByteArray& statement);
  // Before a statement that waits for its result: the batch's outcomes are
  // read first; throws a failure of the batch (also an earlier one).
  void Ready();
  // Reads the batch's outcomes up to the query Read, leaving what was sent
  // after it to the server, so that it goes on working while the caller
  // reads; throws a failure of the batch as FlushWrites does.
  void ReadUpTo(const TAheadRead& read);

  // Runs one native statement with values and gives its result (owned by the caller).
  pg_result* Run(const QString& sql, const std::vector<QVariant>& values = {});
  // Runs native queries that take the same values in one round trip and gives
  // their results in order (owned by the caller); throws the first failure.
  std::vector<pg_result*> RunTogether(const QStringList& queries, const std::vector<QVariant>& values);
  // Sessions of other clients in this database (request 437).
  int OtherSessions();
  // Posts a notification on the channel with a text payload.
  void Notify(const QString& channel, const QString& payload);
  // Throws the error of a failed result (and frees it), or of the connection.
  [[noreturn]] void Fail(pg_result* result, const QString& context);
  pg_conn* Handle() const { return conn_; }
  // The declared type of a column of a table (by their object ids), cached.
  QString DeclaredType(unsigned tableOid, int column);
  void SetLastInsertRowId(qint64 id) { lastInsertRowId_ = id; }
  void SetChangedRows(int rows) { changedRows_ = rows; }
  int NextStatementNumber() { return ++statements_; }

  // A channel name: the 434 and 435 posts go out on it.
  static constexpr const char* kChannel = "pellane";

 private:
  // Throws the lost connection unless the session is up.
  void requireConnected() const;
  // requireConnected, then Ready: before a statement that waits for its result.
  void readyConnected();
  // InsertInBulk's steps: Start (ending in COPY … FROM STDIN) with Values,
  // Width to a row, giving COPY's result (owned by the caller); the rows
  // COPYed straight into Target, false when that failed and was undone.
  pg_result* copyNumbers(const QByteArray& start, const std::vector<qint64>& values, qsizetype width);
  bool copyStraight(const QByteArray& target, const QByteArray& names, const std::vector<qint64>& values,
                    qsizetype width, bool batched, const std::shared_ptr<TDeferredWrite>& outcome,
                    const std::weak_ptr<TWriteFailure>& failed);

  pg_conn* conn_ = nullptr;
  QString database_;
  qint64 lastInsertRowId_ = 0;
  int changedRows_ = 0;
  int statements_ = 0;
  int bulkAllowed_ = -1;  // InsertInBulk: whether the role may make temporary tables (-1: not asked yet)
  bool bulkConflicted_ = false;  // InsertInBulk: a straight COPY of this transaction met a conflict
  // A transaction was started here and not yet ended by Commit or Rollback; it
  // counts as open after the connection broke, until its owner ends it.
  bool transactionOpen_ = false;
  QHash<unsigned, QHash<int, QString>> declaredTypes_;
  QHash<QString, TTableDescriptor> described_;  // by the name asked for
  bool describe(const QString& table, TTableDescriptor& out);
  void forgetTables();
  // The batch: writes sent and not yet read back, in order. Made by what it
  // stands for (Write, AheadRead, Grouped, Prepared); an empty one is a
  // statement whose outcome concerns no one.
  struct TBatched {
    // Many rows' writes in one statement: their outcomes go into Rows.
    static TBatched Grouped(std::weak_ptr<TWriteFailure> failed, bool rowId) {
      TBatched entry;
      entry.failed = std::move(failed);
      entry.rowId = rowId;
      return entry;
    }
    // One row's write, whose outcome Outcome waits for.
    static TBatched Write(std::shared_ptr<TDeferredWrite> outcome, std::weak_ptr<TWriteFailure> failed, bool rowId) {
      TBatched entry = Grouped(std::move(failed), rowId);
      entry.outcome = std::move(outcome);
      return entry;
    }
    static TBatched AheadRead(std::shared_ptr<TAheadRead> read) {
      TBatched entry;
      entry.read = std::move(read);
      return entry;
    }
    // A statement prepared in the batch, for the write Failed stands for.
    static TBatched Prepared(std::weak_ptr<TWriteFailure> failed) {
      TBatched entry;
      entry.failed = std::move(failed);
      entry.mustSucceed = true;
      return entry;
    }

    std::shared_ptr<TDeferredWrite> outcome;  // null for what no one waits for
    std::weak_ptr<TWriteFailure> failed;
    bool rowId = false;
    std::shared_ptr<TAheadRead> read;  // a query's result, kept for its statement
    std::vector<std::shared_ptr<TDeferredWrite>> rows;  // a multi-row insert's outcomes, by row
    bool mustSucceed = false;  // a statement prepared in the batch
    // A set-based update: the identities of its rows, by row (it returns those it changed).
    std::vector<qint64> updatedIds;
    // A set-based delete: it returns, for each row it deleted, the ordinal of
    // the held row whose key found it.
    bool byOrdinal = false;
  };
  // Results stay well below the socket's buffers: at kBatchWrites sent and
  // unread, the oldest are read until kBatchKept remain with the server.
  static constexpr size_t kBatchWrites = 500;
  static constexpr size_t kBatchKept = 250;
  static constexpr size_t kBatchSend = 16;
  bool batching_ = false;
  bool pipeline_ = false;
  std::deque<TBatched> batch_;
  // The first failure of a batch: the transaction has failed (already reported).
  std::unique_ptr<EDatabaseError> failure_;

  // Statements that write one table and read no other, by name: the table
  // (quoted). Their order against writes of other tables does not matter.
  QHash<QByteArray, QByteArray> oneTableWrites_;
  // A table cursor's write whose rows can go out many to one statement, by the
  // name of its single-row statement, built from the shape the cursor gave:
  // an insert goes out as a multi-row insert (Head, the rows, Tail), whose
  // forms are prepared as needed (by row count, powers of two up to
  // kGroupRows); an update of one row by its identity goes out as one
  // set-based update (Head) that takes each parameter as an array of the
  // rows' values (Types: the arrays' types), its one form under 0. A query's
  // delete by equal columns (a word index's link deletes) goes out as one
  // set-based delete the same way.
  struct TGroupedWrite {
    enum class TKind { Insert, Update, Delete };
    TKind Kind = TKind::Insert;
    QByteArray Table, Head, Tail;  // Table quoted
    int Params = 0;
    std::vector<unsigned> Types;
    QHash<int, QByteArray> Forms;
    bool IsUpdate() const { return Kind == TKind::Update; }
    bool IsSet() const { return Kind != TKind::Insert; }  // one statement of arrays
  };
  QHash<QByteArray, TGroupedWrite> groupedWrites_;
  // Held rows of such writes, one statement's per table: they go out when
  // full, before any other statement on their table, a statement that is not
  // such a write, or the batch's end. A statement that fails fails the
  // transaction, so sending rows together changes no outcome.
  struct THeldRows {
    QByteArray Statement, Table;
    std::vector<QByteArray> Values;  // Params per row
    std::vector<char> Null;
    std::vector<int> Formats;
    std::vector<TBatched> Rows;
    // An update's row identities, a delete's keys (their hashes): a row
    // updated (a key deleted) twice goes in two statements.
    QSet<size_t> Keys;
  };
  static constexpr int kGroupRows = 64;
  static constexpr int kUpdateRows = 1000;
  std::vector<THeldRows> held_;

  // Prepares Sql (the layer's form; with RETURNING the row identity when
  // RowId) under a new name; its parameters' count and types.
  QByteArray prepareNative(const QString& sql, bool rowId, int* count, std::vector<unsigned>* types);
  QByteArray quoted(const QString& identifier) const;
  void enterPipeline();
  // Sends a prepared statement in the batch, entering pipeline mode first;
  // the held rows it must follow go out before it.
  void sendInBatch(const QByteArray& statement, int count, const char* const* values, const int* lengths,
                   const int* formats, TBatched entry);
  void sendNow(const QByteArray& statement, int count, const char* const* values, const int* lengths,
               const int* formats, TBatched entry);
  // A statement of the connection's own without values: run now, its result
  // (owned by the caller) or its failure thrown; or sent in the batch for Entry.
  pg_result* execPlain(const QByteArray& text);
  void sendPlain(const QByteArray& text, TBatched entry);
  void hold(const QByteArray& statement, const TGroupedWrite& grouped, const char* const* values,
            const int* lengths, const int* formats, TBatched entry);
  // Sends the held rows of a table (every table's when Table is empty).
  void sendHeld(const QByteArray& table = {});
  void sendHeldRows(THeldRows& held);
  void sendAsOneSet(THeldRows& held, TGroupedWrite& grouped);
  const QByteArray& groupedForm(TGroupedWrite& grouped, int rows, const TBatched& first);
  // An array's text of the elements First, First + Step, ... (NULL where Nulls says so).
  static QByteArray arrayLiteral(const std::vector<QByteArray>& elements, const std::vector<char>* nulls = nullptr,
                                 size_t first = 0, size_t step = 1);
  // A statement written elsewhere that writes one table only (oneTableWrites_).
  void noteOneTableWrite(const QByteArray& name, const QString& sql);
  // A cursor's insert or update whose rows may go together. REQUIRES: Name is
  // prepared and no batch is open (an update asks the server about the table
  // and the parameters' types).
  void noteGroupedInsert(const QByteArray& name, const TWriteShape& shape, int params,
                         const std::vector<unsigned>& types);
  void noteGroupedUpdate(const QByteArray& name, const TWriteShape& shape, int params);
  // A query's delete of the rows whose columns equal its parameters, on a
  // table without triggers, whose rows may go together.
  void noteGroupedDelete(const QByteArray& name, const QString& sql, int params);
  // Types: the array types of the prepared statement Name's Params parameters.
  bool paramArrayTypes(const QByteArray& name, int params, std::vector<unsigned>& types);
  void afterSend();
  // The first failure met while reading a batch.
  struct TBatchError {
    bool Set = false;
    int Code = 0;
    QString Message;
    std::weak_ptr<TWriteFailure> Failed;
  };
  void noteFailure(TBatchError& error, pg_result* result, const TBatched& entry);
  // Reads the results of the batch's oldest entry and removes it; false when
  // it failed (noted in Error) or the connection broke.
  bool readOldest(TBatchError& error);
  // Ends the batch at a sync point: reads what is left (unless it failed
  // already), leaves pipeline mode and throws the failure.
  void endBatch(TBatchError& error);
  void forgetForms();
  // Leaves pipeline mode, reading what is left; no report, no throw.
  void dropBatch();
  // Reads and drops the results up to the pipeline's sync point; each query's
  // results end with a null, and at most MaxQueries of those are read past.
  void drainToSync(size_t maxQueries);
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // statements outliving the connection
};

// The system's "?n" parameter markers as PostgreSQL's "$n" (outside literals),
// the highest marker number and the parameter types to declare (0: inferred).
QString PgParamMarkers(const QString& sql, int* highest = nullptr, std::vector<unsigned>* types = nullptr);
