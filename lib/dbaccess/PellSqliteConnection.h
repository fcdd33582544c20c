// A connection to one SQLite database file (a profile's profile.db or a table
// image), with the ICU Czech collations registered.
//
// The file is opened in WAL mode with a busy timeout, so several programs can
// read while one writes. SQLite types stay inside this unit and its source.
// Owned by the SQLite backend (or by a table-image operation); one thread.
#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <memory>
#include <utility>
#include <vector>

#include "PellDBConnection.h"

struct sqlite3;
class TSqliteStatementPool;

class TSqliteConnection : public TDBConnection {
 public:
  // Opens (creating when Create) the file; throws EDatabaseError. Without Wal
  // the file's journal mode is left alone (table images stay one file).
  TSqliteConnection(const QString& fileName, bool create, bool wal = true);
  ~TSqliteConnection() override;

  const TPellSQLDialect& Dialect() const override;
  std::unique_ptr<TDBStatement> Prepare(const QString& sql) override;
  void Execute(const QString& sql, const std::vector<QVariant>& values = {}) override;
  QStringList TableNames() override;
  bool Describe(const QString& table, TTableDescriptor& out) override;
  qint64 LastInsertRowId() const override;
  int ChangedRows() const override;
  void StartTransaction() override;
  void StartDurableTransaction() override;
  void Commit() override;
  void Rollback() override;
  bool InTransaction() const override;
  bool InUseByOthers() override;
  QString DatabaseName() const override { return fileName_; }
  void RenameTable(const TTableDescriptor& table, const QString& newName) override;
  void LockAgainstWriters(const QString& table) override;

  void StartReadTransaction() override;

  // Between two embedded connections: the stored values handed over as they are.
  bool CopyRowsInto(const QString& select, TDBConnection& to, const QString& insert) override;

  // By INSERT ... SELECT * over an attached file, which SQLite turns into a
  // copy of the stored records and index entries when the two tables are
  // declared alike. A file attached inside a transaction stays attached until
  // the transaction ends (SQLite detaches nothing sooner), and is used again
  // by the next copy from it; so inside a transaction a small file is left to
  // the caller's row copy, and so is any once no more files can be attached.
  bool FillTableFromFile(const QString& file, const QString& source, const QString& table) override;
  // Each image Files[i] made new (in the profile's own statements) and filled
  // with Tables[i], read by a second connection to the file (one for all the
  // tables), which sees the database as last committed: so only outside a
  // transaction, or inside a write transaction of this connection that has not
  // written yet (it holds the write lock, so nobody else commits meanwhile).
  // The images are on the disk when it returns.
  bool CanFillImages() const override;
  // The image of Bulk is made page by page (SQLite's backup of the whole
  // database), its other tables then dropped: far cheaper than copying its rows.
  void FillImages(const QStringList& tables, const QStringList& files, const QString& bulk = {},
                  const QList<TTableImageFacts>& likes = {}) override;
  // When the image File holds Table (named without regard to case) alone, made
  // in exactly the statements this database holds it in: Table emptied and
  // given every row of the image (whole through FillTableFromFile where it can,
  // else row by row as stored). False, having done nothing, for any other image.
  bool RefillTableFromImage(const QString& file, const QString& table) override;
  // What each database file of Files holds as a table image, read-only: its
  // one table (not SQLite's own), the schema and whether the table has rows.
  static QList<TTableImageFacts> InspectImages(const QStringList& files);
  // The table's and its indexes' statements as stored in the schema.
  QStringList TableDefinition(const QString& table) override;
  // A statement of TableDefinition that makes its object in the attached Schema;
  // empty when it is not one of those statements.
  static QString InSchema(const QString& statement, const QString& schema);
  // Without scrubbing the freed pages (secure_delete FAST for the drop): the
  // refill reuses them at once, and scrubbing first would write every page twice.
  bool DropTableToRefill(const QString& table) override;

  // Replaces this connection's whole database by the one in FileName, page by
  // page inside one write transaction of this connection (SQLite's backup):
  // other connections see the old database or the new one, never a mix, and a
  // crash leaves the old one. REQUIRES: no transaction open here. Throws.
  void ReplaceDatabaseFrom(const QString& fileName);

  // How long a statement waits for another connection's write lock. An import holds
  // the lock for its whole package (about 30 s for 100,000 rows on a busy machine),
  // so the default is generous; the machine registry value EmbeddedBusyTimeout
  // (seconds, under \SOFTWARE\PELLANE\Server) replaces it.
  static constexpr int kDefaultBusyTimeoutSeconds = 120;
  static int BusyTimeoutMs();

  // After some failures (a full disk, an I/O error, no memory, a lock given up)
  // SQLite may roll back the whole open transaction by itself, and every later
  // statement would then run and commit on its own. While a transaction that
  // this connection started has not been ended by Commit or Rollback, a
  // statement that finds it gone throws instead: nothing is written outside it.
  void CheckTransaction() const;
  // True when a transaction started here is no longer open in SQLite.
  bool TransactionGone() const;

 private:
  [[noreturn]] void fail(int rc, const QString& context) const;
  // InspectImages for one file, attached to Db for the purpose.
  static void inspectAttached(sqlite3* db, const QString& file, TTableImageFacts& facts);
  // Table's name as the schema stores it (any letter case matches); empty when none.
  QString storedTableName(const QString& table);

  // The safety level to restore after a durable transaction; -1 outside one.
  void endDurable();
  int everydaySynchronous_ = -1;
  // A transaction was started here and not yet ended by Commit or Rollback.
  bool transactionOpen_ = false;

  // The schema rows (type, name, table, statement) of Table in this database,
  // sorted, from one reading of the whole schema kept while it does not change.
  QStringList ownSchemaRows(const QString& table);
  // Reads the schema again when it has changed since it was last read.
  void readOwnSchema();
  std::unique_ptr<TDBStatement> schemaVersion_;
  // Prepared statements kept for their next use (made on the first Prepare).
  std::shared_ptr<TSqliteStatementPool> pool_;
  qint64 ownSchemaVersion_ = -1;
  QMap<QString, QStringList> ownSchema_;  // table as stored -> its rows
  QMap<QString, QString> ownTables_;      // table in upper case -> as stored
  // Whether Table (as stored) has no row.
  bool tableEmpty(const QString& table);
  // Images (file and table) found, while the safety images were made, to be
  // made in the table's own statements and to hold no row: their refill has
  // nothing to do while the table is empty. Forgotten when the transaction ends.
  QSet<QString> emptyLikes_;
  // A write transaction of this connection holds the database's write lock and has not written yet.
  bool holdsUnwrittenWriteLock() const;
  // File made a copy of the whole database file, when the database as committed is
  // all in that file (read through Reader, another connection to it); false, with
  // no file made, when it is not or the copy fails.
  bool copyWholeFile(TSqliteConnection& reader, const QString& file);
  // For the rest of the transaction the profile is read through a memory map (a
  // whole table emptied and refilled reads every page of it) and freed pages are
  // not scrubbed (a refill reuses them at once); both set back when it ends.
  void mapForBulk();
  qint64 mapBefore_ = -1;
  int secureBefore_ = 1;
  // Detaches the files attached for copies and ends the memory map of a whole-table
  // refill (when the transaction has ended).
  void detachFiles() noexcept;
  quint64 serialAtStart_ = 0;
  long long changesAtStart_ = 0;
  std::vector<std::pair<QString, QString>> attached_;  // file, schema name

  sqlite3* db_ = nullptr;
  QString fileName_;
};
