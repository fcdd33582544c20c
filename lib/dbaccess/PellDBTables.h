// Tables and queries of a profile, with error reporting.
//
// TPellBaseTable is a cursor over one table of a profile, built over SQL: an
// index chosen by name (empty = the primary index) gives the order, First/Next/
// Prior/Last walk it with keyset reads on prepared statements, FindKey and
// FindNearest search an index prefix, SetRange limits the walk, and
// Append/Insert/Edit/Post/Delete change rows. TPellBaseQuery runs SQL of the
// system's dialect (PellSQLDialect.h) with named parameters.
//
// Every database failure is caught, given an operation label ("Open", "Post",
// ...), and reported through the object's OnErrorTable/OnErrorQuery and OnError
// hooks (which the engine's InitTable/InitQuery connect to the engine's events);
// the operation then gives a neutral result. Nothing throws out of these classes.
//
// A walk (Next/Prior) keeps one statement stepping, which holds a read snapshot
// of the database until the walk ends, the table moves by a search, closes, or
// the connection writes; First, Last and the searches hold nothing. A walk
// from the first or last record reads on with the statement that found it.
//
// A table or query gets its database from the engine that initialised it (its
// session); the engine closes and detaches it when the engine closes or dies.
// TPellDBDataSet holds what both share: the session, the profile name, the
// connection while open, and the reporting of failures.
// The programs create TPellTable and TPellQuery. One thread per object.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "PellBaseClasses.h"
#include "PellDBConnection.h"
#include "PellDataSet.h"
#include "PellSQLDialect.h"

class TPellBaseTable;
class TPellBaseQuery;

using TOnErrorTable = std::function<void(int code, const QString& userText, const QString& message,
                                         const QString& profilName, const QString& tableName,
                                         const QString& operation)>;
using TOnErrorQuery = std::function<void(int code, const QString& userText, const QString& message,
                                         const QString& sqlText, const QString& profilName,
                                         const QString& operation)>;
using TOnErrorEngine = std::function<void(int code, const QString& userText, const QString& operation,
                                          const QString& profilPath, const QString& message)>;
// Serves a field's value: leave Inherited true to keep the stored value.
using TOnGetField = std::function<void(TDataSet* dataSet, TField* field, QString& value, bool& inherited)>;

// What tables and queries need from their engine.
class TDBSession {
 public:
  virtual ~TDBSession() = default;
  // The connection to the alias's database, opened on first use; throws EDatabaseError.
  virtual TDBConnection* ConnectionFor(const QString& alias) = 0;
  virtual void AttachDataSet(TDataSet* dataSet) = 0;
  virtual void DetachDataSet(TDataSet* dataSet) = 0;
};

// The process-wide quit flag: set once when the server connection is lost.
extern bool vQuitMode;

// --- What tables and queries share ----------------------------------------------

// A data set of a profile: the session (engine) it gets its database from, the
// profile's alias, the connection while it is open, and how its failures are
// caught and reported.
class TPellDBDataSet : public TDataSet, public TDBReader {
 public:
  // Detaches from the session; the concrete class closes first.
  ~TPellDBDataSet() override;

  // The alias of the profile (database) the data set belongs to.
  virtual QString GetProfilName() const { return profilName_; }
  // Writing another name closes the data set first.
  virtual void SetProfilName(const QString& name);
  // A lost connection (PellDBErrors::ConnectionLost) becomes 2.
  virtual int TranslateErrorCode(int code) const { return code == PellDBErrors::ConnectionLost ? 2 : code; }

  // The engine's side: another session closes the data set first.
  void SetSession(TDBSession* session);
  TDBSession* Session() const { return session_; }

  // The current record's value, served through OnGetField when it is set.
  const QVariant& GetFieldValue(const TField* field) override {
    const QVariant& value = TDataSet::GetFieldValue(field);
    return OnGetField ? served(field, value) : value;
  }

  TTextEvent OnError;
  TOnGetField OnGetField;
  int LastErrorCode = 0;

 protected:
  TPellDBDataSet() = default;
  TPellDBDataSet(const TPellDBDataSet&) = delete;
  TPellDBDataSet& operator=(const TPellDBDataSet&) = delete;

  // Work with its database failures reported under Operation; true when none.
  template <class Work>
  bool catchOp(const QString& operation, Work&& work) {
    return RunReported(*this, operation, [&] { work(); });
  }
  // Open, true iff it opened and reported nothing.
  bool openReported();
  // True when open; otherwise reports under Operation that it is not.
  bool requireActive(const QString& operation);
  // The session's connection to the profile; throws with NoSession when there is no session.
  TDBConnection* sessionConnection(const QString& noSession) const;

  TDBSession* session_ = nullptr;
  TDBConnection* conn_ = nullptr;
  QString profilName_;

 private:
  const QVariant& served(const TField* field, const QVariant& value);
  QVariant served_;  // the value OnGetField served last
};

// --- Tables ---------------------------------------------------------------------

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
  bool FindNearest(const QVariantList& values);
  // Limits the walk to records whose index prefix lies between Start and End
  // (both included); the cursor moves to the first record of the range.
  bool SetRange(const QVariantList& start, const QVariantList& end);
  void CancelRange();
  bool EmptyTable();
  virtual void TransactionStart() {}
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
  struct KeyPart {
    int field;        // index into FieldDefs
    QString column;   // quoted column
    QString collate;  // " COLLATE name" of a text part, else empty
    QString expr;     // column with its collation
    bool desc;
    bool caseInsensitive = false;
  };
  enum class Seek { First, Last, After, Before, Equal, AtOrAfter, RowId, Count };

  void openCursor();  // throws
  void bindKey();     // throws
  QString selectList() const;
  // A part of the key as a condition compares it: its column and collation,
  // whether it may hold NULL and is NULL in the values compared, its parameter.
  struct CondPart {
    QString column;
    QString collate;
    bool desc;
    bool null;
    bool required;
    int param;
  };
  // A walk from a key reads the rows after it in pieces, one statement each,
  // one after another, so that each piece searches the index by every part it
  // compares: the parts before Prefix equal the key's, then the parts Prefix to
  // End - 1 as a row value beyond the key's (RowValue; at or beyond it when
  // Inclusive), or part Prefix NULL (IsNull) or not NULL (IsNotNull); Equal
  // has only the equal parts.
  struct WalkPiece {
    enum Kind { RowValue, IsNull, IsNotNull, Equal } kind;
    int prefix;
    int end;
    bool inclusive = false;
  };
  // The SQL of one piece of a seek (0 for seeks that are one statement); empty
  // when the seek has no such piece.
  QString buildSql(Seek seek, int count, const std::vector<bool>& nulls, int piece) const;
  QString rangeCondition(bool searchStart, bool searchEnd) const;
  std::vector<CondPart> condParts(int count, const std::vector<bool>& nulls, int base, bool withRowId, int notNull) const;
  QString lexCondition(int count, const std::vector<bool>& nulls, int base, bool forward, bool inclusive,
                       bool search, int notNull, int from) const;
  std::vector<WalkPiece> walkPieces(const std::vector<CondPart>& parts, bool forward, bool inclusive) const;
  QString walkCondition(const std::vector<CondPart>& parts, const WalkPiece& piece, bool forward) const;
  QString equalCondition(const CondPart& part) const;  // "= ?" or "IS NULL", searched
  int rangeNotNull() const;
  int rangeEqual() const;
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
  QString writeSql(bool insert) const;
  std::vector<QVariant> currentKey();  // storage values of the current record's key
  void bindRange(TDBStatement* stmt) const;
  bool readRow(TDBStatement* stmt);  // from a stepped statement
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
  static constexpr int kPrefetchSlots = 500;  // keys per statement
  static QString prefetchKeyText(const std::vector<QVariant>& key);
  bool prefetchValid() const;
  // Keys may be read ahead now (a server, the table open, no range, no edit).
  bool prefetchUsable() const;
  // The rows of Wanted (prefetchWanted's) read now as the keys read ahead.
  void readKeysNow(const std::vector<std::vector<QVariant>>& wanted, int count);
  // The keys as storage values, without repeats and the ones searched otherwise;
  // Count gets the parts each has.
  std::vector<std::vector<QVariant>> prefetchWanted(const std::vector<QVariantList>& keys, int& count);
  // Prepares the statement that reads the rows of Keys and binds them; false
  // when the dialect has no such statement. Then its rows, read into the keys
  // read ahead (throws).
  bool bindPrefetch(const std::vector<std::vector<QVariant>>& keys, int count);
  void readPrefetched(const std::vector<std::vector<QVariant>>& keys);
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

// --- Queries --------------------------------------------------------------------

// A statement parameter; values are held in the field forms (TField::Normalize).
class TParam {
 public:
  explicit TParam(const QString& name) : Name(name) {}
  void SetValue(const QVariant& value) { Value = value; DataType = ftUnknown; Bound = true; }
  void SetAsString(const QString& value) { set(ftWideString, value); }
  void SetAsInteger(qint64 value) { set(ftLargeint, value); }
  void SetAsFloat(double value) { set(ftFloat, value); }
  void SetAsDateTime(TDateTime value) { set(ftDateTime, value); }
  void SetAsCurrency(TCurrency value) { set(ftBCD, qint64(value)); }
  void SetAsBoolean(bool value) { set(ftBoolean, value); }
  void SetAsBytes(const QByteArray& value) { set(ftBlob, value); }
  void Clear() { set(ftUnknown, QVariant()); }
  QString AsString() const { return TField::ValueToText(DataType, Value); }

  QString Name;
  int DataType = ftUnknown;
  QVariant Value;
  bool Bound = false;

 private:
  void set(int type, const QVariant& value) {
    DataType = type;
    Value = value;
    Bound = true;
  }
};

class TPellBaseQuery : public TPellDBDataSet {
 public:
  TPellBaseQuery();
  ~TPellBaseQuery() override;

  virtual bool GetRecNoSupport() const { return recNoSupport_; }
  virtual void SetRecNoSupport(bool value) { recNoSupport_ = value; }
  // Runs the statement(s); true on success, false after a report ("ExecSQL").
  virtual bool ExecSQL();
  bool OpenQuery();
  int RowsAffected() const { return rowsAffected_; }
  // The outcome of the last ExecSQL when its write waits in the connection's
  // write batch (DeferWrites): its Rows once the batch has been sent. Null
  // when the write ran at once (RowsAffected holds its rows then).
  std::shared_ptr<const TDeferredWrite> DeferredOutcome() const { return deferredOutcome_; }
  // The statement text: the SQL lines joined by CR LF.
  QString SQLText() const { return SQL.join(QStringLiteral("\r\n")); }
  // Created on first use; parameters keep their values until cleared.
  TParam* ParamByName(const QString& name);
  void ClearParams() {
    params_.clear();
    ++paramsChanged_;
  }
  void ReportError(int code, const QString& message, const QString& operation) override;

  // TDataSet (queries are read-only: editing reports an error)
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
  bool Delete() override;

  void ReleaseReader() override;

  QStringList SQL;
  // Reads forward only and keeps just the current row, so that a walk over a
  // large result takes no memory in proportion to it. First starts the walk
  // again; Prior and RecordCount are refused (reported). A write on the same
  // connection leaves the statement pending instead of reading the rest ahead.
  bool UniDirectional = false;
  // ExecSQL's writes may wait in the connection's write batch (see
  // TDBConnection::BatchWrites): ExecSQL then gives true at once, a failure
  // is reported when the batch is sent, and RowsAffected is 0.
  bool DeferWrites = false;
  TOnErrorQuery OnErrorQuery;
  std::function<void(TPellBaseQuery*)> OnCreateFields;

 protected:
  void ReadPendingValue(int index, QVariant& into) const override;

 private:
  // The parameters the names ask for, in their order (null where none is named so).
  std::vector<TParam*> findParams(const QStringList& names) const;
  // Their values in storage form; throws for a parameter that is missing or unbound.
  std::vector<QVariant> bindValues(const QStringList& names, const std::vector<TParam*>& params);
  void execute();  // throws
  bool fetch();  // one more row from the statement; throws
  void readRest();  // fetches to the end; throws
  // Work that reads rows, its failure reported; a failure ends the result
  // (nothing more is read). True when it did not fail.
  bool readRows(const QString& operation, const std::function<void()>& work);
  void showRow(size_t index);
  // The profile's connection; throws when the query has no session.
  TDBConnection* queryConnection() const;

  bool recNoSupport_ = false;
  int rowsAffected_ = 0;
  std::shared_ptr<const TDeferredWrite> deferredOutcome_;
  std::shared_ptr<TWriteFailure> execFailure_;  // reports a batched write that failed
  std::vector<std::unique_ptr<TParam>> params_;
  int paramsChanged_ = 0;  // counts additions and clearings of params_
  std::unique_ptr<TDBStatement> stmt_;
  // ExecSQL keeps its statements, prepared as each first runs, while the text
  // and the connection stay the same.
  QStringList execLines_;
  TDBConnection* execConn_ = nullptr;
  TTranslatedSQL execSql_;
  // The one table the statements write to, when they name one and only one
  // (a single INSERT, UPDATE or DELETE); empty when that is not known.
  QString execTarget_;
  std::vector<std::unique_ptr<TDBStatement>> execStmts_;
  // The parameters of execSql_, found once while params_ stays the same.
  std::vector<TParam*> execParams_;
  int execParamsChanged_ = -1;
  // Open's translation of the text, kept while the text and the dialect (one
  // object per backend, never freed) stay the same, also over Close.
  QStringList openLines_;
  const TPellSQLDialect* openDialect_ = nullptr;
  TTranslatedSQL openSql_;
  std::vector<std::vector<QVariant>> rows_;  // storage values, fetched so far
  size_t pos_ = 0;
  bool complete_ = false;
};

// --- The classes the programs use, and an engine's named objects ------------------

class TPellTable : public TPellBaseTable {
 public:
  using TPellBaseTable::TPellBaseTable;
};

class TPellQuery : public TPellBaseQuery {
 public:
  using TPellBaseQuery::TPellBaseQuery;
};

// The named data sets of an engine (tables or queries): found by name without
// case, made on first use, owned by the list, which keeps them in their order.
template <class T>
class TPellDataSetList {
 public:
  // Empty finds nothing.
  T* Find(const QString& name) const {
    if (name.isEmpty()) return nullptr;
    for (const Item& item : items_)
      if (item.Name.compare(name, Qt::CaseInsensitive) == 0) return item.Set.get();
    return nullptr;
  }
  void SetProfilName(const QString& name) {
    for (const Item& item : items_) item.Set->SetProfilName(name);
  }
  void CloseAll() {
    for (const Item& item : items_) item.Set->Close();
  }
  int Count() const { return int(items_.size()); }

 protected:
  T* At(int index) const { return items_.at(size_t(index)).Set.get(); }
  // The set named Name; a new one from Args when there is none.
  template <class... Args>
  T* Add(const QString& name, Args&&... args) {
    if (T* found = Find(name)) return found;
    items_.push_back(Item{name, std::make_unique<T>(std::forward<Args>(args)...)});
    return items_.back().Set.get();
  }

 private:
  struct Item {
    QString Name;
    std::unique_ptr<T> Set;
  };
  std::vector<Item> items_;
};

class TPellTableList : public TPellDataSetList<TPellTable> {
 public:
  TPellTable* FindTable(const QString& name) const { return Find(name); }
  // Name empty: the table is listed under its table name.
  TPellTable* AddTable(const QString& name, const QString& tableName) {
    return Add(name.isEmpty() ? tableName : name, tableName);
  }
  TPellTable* TableByName(const QString& name) const { return FindTable(name); }
  TPellTable* Table(int index) const { return At(index); }
};

class TPellQueryList : public TPellDataSetList<TPellQuery> {
 public:
  TPellQuery* FindQuery(const QString& name) const { return Find(name); }
  TPellQuery* AddQuery(const QString& name) { return Add(name); }
  TPellQuery* Query(int index) const { return At(index); }
};

// Opens any data set without raising; false when it did not open.
bool ST_Open(TDataSet* dataSet);
// Shows a table error in a box, unless the quit flag is set; code 11276
// (PellDBErrors::ConnectionLost) goes to the connection-lost handler instead.
void ShowTableError(int code, const QString& text, TDataSet* dataSet);
// The handler ShowTableError calls for a lost connection (with 0); none by default.
void SetConnectionLostHandler(std::function<void(int)> handler);
