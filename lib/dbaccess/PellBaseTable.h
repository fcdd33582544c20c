// TPellBaseTable: a cursor over one table of a profile, built over SQL. An
// index chosen by name (empty = the primary index) gives the order, First/Next/
// Prior/Last walk it with keyset reads on prepared statements, FindKey and
// FindNearest search an index prefix, SetRange limits the walk, and
// Append/Insert/Edit/Post/Delete change rows. The statements' text comes from
// TPellCursorSql (PellCursorSql.h).
//
// A walk (Next/Prior) keeps one statement stepping, which holds a read snapshot
// of the database until the walk ends, the table moves by a search, closes, or
// the connection writes; First, Last and the searches hold nothing. A walk
// from the first or last record reads on with the statement that found it.
// One thread per object.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "PellCursorSql.h"
#include "PellDBDataSet.h"

class TPellBaseTable : public TPellDBDataSet {
 public:
  TPellBaseTable();
  explicit TPellBaseTable(const QString& tableName);
  ~TPellBaseTable() override;

  QString GetTableName() const { return tableName_; }
  // Closes the table when the name differs, sets it and clears the index name.
  void SetTableName(const QString& name);
  // Empty for the primary index.
  virtual QString GetIndexName() const;
  virtual void SetIndexName(const QString& name);
  // For tests: whether the last Post inserted a row.
  bool NewRecordPosted() const { return newRecordPosted_; }

  virtual bool IsSameTable(const TPellBaseTable& other) const;
  virtual QString GetPrimaryIndexName() const { return QStringLiteral("PRIMARY"); }
  virtual void AssignTable(const TPellBaseTable& other);
  // Drops the table (closing it first).
  virtual bool DeleteTable();
  // Renames the table with its indexes; afterwards this object names the new table.
  virtual bool RenameTable(const QString& newName);
  // The first record whose index fields start with Values (an index prefix).
  virtual bool FindKey(const QVariantList& values);
  // The keys (index prefixes of one length, as FindKey takes them) that the next
  // FindKey calls on the current index ask for, outside a range. On a database
  // server they are read in one statement and such a FindKey needs no round
  // trip of its own; what was read stays valid while no other object writes to
  // the table (this table's own writes forget the keys they touch). Nothing on
  // an embedded database, where a search costs no more than the reading ahead.
  void PrefetchKeys(const std::vector<QVariantList>& keys);
  // The same for the keys of the rows after the ones now at work, in two
  // steps. On a database server that batches writes (TDBConnection::BatchWrites)
  // the read goes out now, ahead of the writes that follow, and
  // TakePrefetchedAhead makes its rows the keys read ahead, less those this
  // table wrote since. True when the read went out ahead.
  bool PrefetchKeysAhead(const std::vector<QVariantList>& keys);
  // True when the read sent ahead was taken; otherwise the keys are read now
  // (nothing was sent, or another object wrote to the table since), or not at
  // all when the index changed.
  bool TakePrefetchedAhead();
  // The first record at or after Values in index order; the last record when none.
  // Only tests call it: the cursor search on an index prefix.
  bool FindNearest(const QVariantList& values);
  // Limits the walk to records whose index prefix lies between Start and End
  // (both included); the cursor moves to the first record of the range.
  bool SetRange(const QVariantList& start, const QVariantList& end);
  void CancelRange();
  // Only tests call it: empties the table in one statement.
  bool EmptyTable();
  virtual void TransactionCommit();
  virtual void TransactionRollback();

  // Closes when the table name differs, or when it is the same and the index differs.
  void IniTable(const QString& tableName, const QString& indexName);
  bool OpenTable();
  bool PostTable();
  bool DeleteInTable();
  // Copies the values of the current record into the target's fields of the same
  // names; the caller puts the target into insert or edit state.
  void CopyRecordTo(TDataSet* target);
  // True when the table exists in its database.
  bool Exists();
  void ReportError(int code, const QString& message, const QString& operation) override;

  // TDataSet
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
  void Cancel() override;
  bool Delete() override;
  const QVariant& GetFieldValue(const TField* field) override;

  // The engine's side.
  void ReleaseReader() override;
  TDBConnection* Connection() const { return conn_; }

  // Index definitions: read on open; fill them (with FieldDefs) to create a table.
  TIndexDefs IndexDefs;
  bool FailSafe = true;
  bool UseTransaction = true;
  std::function<void(TPellBaseTable*)> OnPreparePost;  // stored for owners; not raised here
  TOnErrorTable OnErrorTable;

 protected:
  void ReadPendingValue(int index, QVariant& into) const override;

 private:
  using KeyPart = TPellCursorSql::KeyPart;
  using Seek = TPellCursorSql::Seek;

  void openCursor();  // throws
  void bindKey();     // throws
  // The text of the cursor's statements, over its present key and range.
  TPellCursorSql cursorSql() const;
  // The SQL of one piece of a seek (see TPellCursorSql::SeekSql).
  QString buildSql(Seek seek, int count, const std::vector<bool>& nulls, int piece) const;
  // Prepared statements live as long as the open table: a search statement is
  // kept per index, range shape and seek (switching the index or the range
  // prepares nothing again), a write statement per kind and changed columns.
  static constexpr int kMaxKeyParts = 24;
  struct SeekKey {
    int index;      // position in IndexDefs, -1 for none
    quint64 range;  // rangeShape_
    int rangeEqual; // rangeEqual_
    quint64 seek;   // kind, key parts compared, NULL values
    bool operator==(const SeekKey&) const = default;
  };
  struct SeekKeyHash {
    size_t operator()(const SeekKey& k) const noexcept {
      return qHashMulti(0, k.index, k.range, k.rangeEqual, k.seek);
    }
  };
  // Null when the seek has no such piece.
  TDBStatement* seekStatement(Seek kind, int count, const std::vector<bool>& nulls, int piece = 0);
  // The insert or update of the changed columns (Changed()), prepared once per
  // set of columns.
  TDBStatement* writeStatement(bool insert);
  std::vector<QVariant> currentKey();  // storage values of the current record's key
  void bindRange(TDBStatement* stmt) const;
  void loadRow(TDBStatement* stmt);
  bool seek(Seek seek, const std::vector<QVariant>& values, int count);  // throws; true when on a record
  void moveToEnd(bool last);  // First (false) or Last (true)
  void refreshRecord();  // re-reads a stale record
  bool stepWalk();              // throws; true when on the walk's next record
  bool walkFromEnd(bool forward, bool* found);  // throws
  void invalidateStatements();
  void resetActive();
  // The profile's connection, for what works on the table without opening it.
  TDBConnection* tableConnection() const;

  // The current record's row identity; after an insert sent in a batch, once
  // the batch has been sent (throws).
  qint64 rowIdNow();
  // Keys read ahead (PrefetchKeys): the row of each, or that there is none.
  struct TPrefetched {
    std::vector<QVariant> key;  // storage values
    bool found = false;
    qint64 rowId = 0;
    std::vector<QVariant> values;  // held forms
  };
  static constexpr int kPrefetchSlots = 2000;  // keys per statement
  static QString prefetchKeyText(const QVariant* key, size_t count);
  static QString prefetchKeyText(const std::vector<QVariant>& key) { return prefetchKeyText(key.data(), key.size()); }
  bool prefetchValid() const;
  // Keys may be read ahead now (a server, the table open, no range, no edit).
  bool prefetchUsable() const;
  // The rows of Wanted (prefetchWanted's, with its key texts) read now as the keys read ahead.
  void readKeysNow(const std::vector<std::vector<QVariant>>& wanted, const std::vector<QString>& texts, int count);
  // The keys as storage values, without repeats and the ones searched otherwise;
  // Count gets the parts each has, Texts the key text of each (made once here
  // and kept for the rows read).
  std::vector<std::vector<QVariant>> prefetchWanted(const std::vector<QVariantList>& keys, int& count,
                                                    std::vector<QString>& texts);
  // Prepares the statement that reads the rows of Keys and binds them; false
  // when the dialect has no such statement. Then its rows, read into the keys
  // read ahead (throws).
  bool bindPrefetch(const std::vector<std::vector<QVariant>>& keys, int count);
  void readPrefetched(const std::vector<std::vector<QVariant>>& keys, const QString* texts);
  // The storage values of Record's key on the current index.
  std::vector<QVariant> keyOf(const std::vector<QVariant>& record) const;
  // After a write of this table that touched the rows of Keys: the keys read
  // ahead that may have changed are forgotten (all when another writer came between).
  struct TPrefetchBefore {
    bool current = false;  // the keys read ahead were valid before the write
    bool ahead = false;    // so were the keys sent ahead
  };
  TPrefetchBefore prefetchBeforeWrite() const;
  void afterOwnWrite(TPrefetchBefore before, const std::vector<std::vector<QVariant>>& keys);
  bool mayBeEqual(const QVariant& a, const QVariant& b, size_t part) const;

  QString tableName_;
  QString lastTableName_;
  QString indexName_;  // as set; empty = primary
  QString physicalName_;
  std::vector<QString> indexCollations_;
  std::vector<KeyPart> key_;
  bool keyUnique_ = false;  // the key is unique and never NULL
  bool newRecordPosted_ = false;
  qint64 rowId_ = 0;
  std::shared_ptr<TDeferredWrite> pendingInsert_;  // the batched insert of the current record
  // Reports a batched post that failed (see TDBConnection::BatchWrites).
  std::shared_ptr<TWriteFailure> postFailure_;
  bool onRecord_ = false;
  bool stale_ = false;
  bool savedStale_ = false;
  bool rangeActive_ = false;
  std::vector<QVariant> rangeStart_, rangeEnd_;  // storage values
  quint64 rangeShape_ = 0;  // what of the range the statements' text depends on
  int rangeEqual_ = 0;      // with it: leading parts the range's ends hold the same value in
  int indexNo_ = -1;        // the key's index in IndexDefs
  std::unordered_map<SeekKey, std::unique_ptr<TDBStatement>, SeekKeyHash> seeks_;
  std::unordered_map<std::vector<bool>, std::unique_ptr<TDBStatement>> inserts_, updates_;
  std::unique_ptr<TDBStatement> delete_;
  std::unique_ptr<TDBStatement> prefetchStmt_;
  int prefetchStmtIndex_ = -1, prefetchStmtCount_ = 0;
  bool prefetchArrays_ = false;  // its keys go as an array per part, else as JSON
  QHash<QString, TPrefetched> prefetched_;
  int prefetchIndex_ = -1;
  int prefetchCount_ = 0;
  quint64 prefetchSerial_ = 0;
  // Keys read ahead in two steps (PrefetchKeysAhead), their rows not yet read.
  struct TAheadKeys {
    std::vector<std::vector<QVariant>> keys;
    std::vector<QString> texts;  // their key texts
    int index = -1;
    int count = 0;
    bool sent = false;  // their statement went out ahead
    quint64 serial = 0;  // the table's write serial, this table's own writes followed
    std::vector<std::vector<QVariant>> written;  // keys of this table's writes since
  };
  std::unique_ptr<TAheadKeys> ahead_;
  TDBStatement* active_ = nullptr;  // the walking statement, positioned on the current record
  TDBStatement* rowStmt_ = nullptr;  // the statement whose row holds the record's pending values
  bool activeForward_ = true;
  quint64 activeSerial_ = 0;
  int activeRows_ = 0;  // rows the walking statement gave
  bool activeMore_ = false;  // pieces of the walk's seek follow the walking one
  friend class TPellTableTestAccess;
};
