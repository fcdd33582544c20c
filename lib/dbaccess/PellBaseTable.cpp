#include "PellBaseTable.h"

#include <QLocale>
#include <QSet>
#include <QVarLengthArray>
#include <charconv>
#include <cmath>
#include <span>

#include "PellEngineConstants.h"
#include "PellSQLDialect.h"

TPellBaseTable::TPellBaseTable()
    : postFailure_(std::make_shared<TWriteFailure>(
          [this](int code, const QString& message) { ReportError(code, message, QStringLiteral("Post")); })) {}

TPellBaseTable::TPellBaseTable(const QString& tableName) : TPellBaseTable() {
  tableName_ = tableName;
  lastTableName_ = tableName;
}

qint64 TPellBaseTable::rowIdNow() {
  if (pendingInsert_) {
    if (!pendingInsert_->Done) conn_->FlushWrites();
    rowId_ = pendingInsert_->RowId;
    pendingInsert_.reset();
  }
  return rowId_;
}

TPellBaseTable::~TPellBaseTable() { Close(); }

TDBConnection* TPellBaseTable::tableConnection() const {
  return sessionConnection(QStringLiteral("Tabulka nemá přiřazenou databázi"));
}

void TPellBaseTable::SetTableName(const QString& name) {
  if (name != tableName_) Close();
  tableName_ = name;
  lastTableName_ = name;
  indexName_.clear();
}

QString TPellBaseTable::GetIndexName() const {
  if (indexName_.compare(GetPrimaryIndexName(), Qt::CaseInsensitive) == 0) return {};
  return indexName_;
}

void TPellBaseTable::SetIndexName(const QString& name) {
  if (name.isEmpty() && Active() && IndexDefs.Primary())
    indexName_ = GetPrimaryIndexName();
  else
    indexName_ = name;
  if (!Active()) return;
  if (state_ == dsEdit || state_ == dsInsert) Cancel();
  catchOp(QStringLiteral("IndexName"), [&]() {
    resetActive();
    bindKey();
    if (onRecord_) {
      refreshRecord();
    } else {
      if (!seek(Seek::First, {}, 0)) {
        onRecord_ = false;
        ClearRecord();
      }
    }
  });
}

bool TPellBaseTable::IsSameTable(const TPellBaseTable& other) const {
  return tableName_ == other.tableName_ && GetProfilName() == other.GetProfilName() && session_ == other.session_;
}

void TPellBaseTable::AssignTable(const TPellBaseTable& other) {
  if (Active() && IsSameTable(other)) return;
  Close();
  SetSession(other.session_);
  profilName_ = other.GetProfilName();
  tableName_ = other.tableName_;
  lastTableName_ = other.lastTableName_;
  OnErrorTable = other.OnErrorTable;
  OnError = other.OnError;
}

void TPellBaseTable::IniTable(const QString& tableName, const QString& indexName) {
  if (tableName != tableName_) {
    Close();
  } else if (GetIndexName().compare(indexName, Qt::CaseInsensitive) != 0 &&
             !(indexName.isEmpty() && GetIndexName().isEmpty())) {
    Close();
  }
  if (tableName != tableName_) SetTableName(tableName);
  if (!Active()) indexName_ = indexName;
}

void TPellBaseTable::ReportError(int code, const QString& message, const QString& operation) {
  LastErrorCode = TranslateErrorCode(code);
  QString userText = PellEngineConstants::OperationMessage(operation, tableName_, GetProfilName());
  if (OnErrorTable) OnErrorTable(LastErrorCode, userText, message, GetProfilName(), tableName_, operation);
  QString text = QStringLiteral("Tabulka %1, Profil %2, Operation %3, ErrCode %4:\r%5")
                     .arg(tableName_, GetProfilName(), PellEngineConstants::OperationToText(operation))
                     .arg(code)
                     .arg(message);
  if (OnError) OnError(text);
}

bool TPellBaseTable::Exists() {
  bool found = false;
  catchOp(QStringLiteral("TableName"), [&]() {
    TDBConnection* conn = tableConnection();
    TTableDescriptor desc;
    found = conn->Describe(tableName_, desc);
  });
  return found;
}

// --- Opening and the key --------------------------------------------------------

void TPellBaseTable::openCursor() {
  conn_ = sessionConnection(QStringLiteral("Tabulka %1 nemá přiřazenou databázi").arg(tableName_));
  TTableDescriptor desc;
  if (!conn_->Describe(tableName_, desc)) {
    conn_ = nullptr;
    throw EDatabaseError(-1, QStringLiteral("Tabulka %1 neexistuje").arg(tableName_));
  }
  physicalName_ = desc.Name;
  FieldDefs = desc.Fields;
  IndexDefs = desc.Indexes;
  BindFields();
  state_ = dsBrowse;
  conn_->AddReader(this);
  bindKey();
  invalidateStatements();
  if (!seek(Seek::First, {}, 0)) {
    onRecord_ = false;
    eof_ = bof_ = true;
  }
}

void TPellBaseTable::bindKey() {
  key_.clear();
  keyUnique_ = false;
  const TIndexDef* index = nullptr;
  if (indexName_.isEmpty() || indexName_.compare(GetPrimaryIndexName(), Qt::CaseInsensitive) == 0) {
    index = IndexDefs.Primary();
  } else {
    index = IndexDefs.Find(indexName_);
    if (!index) throw EDatabaseError(-1, QStringLiteral("Index %1 tabulky %2 nebyl nalezen").arg(indexName_, tableName_));
  }
  indexNo_ = index ? int(index - IndexDefs.data()) : -1;
  if (!index) return;  // no primary index: the order of the row identities
  // A statement's key holds one bit per key part (see seekStatement).
  if (index->FieldList().size() > kMaxKeyParts)
    throw EDatabaseError(-1, QStringLiteral("Index %1 tabulky %2 má více než %3 polí").arg(index->Name, tableName_).arg(kMaxKeyParts));
  const TPellSQLDialect& dialect = conn_->Dialect();
  for (const QString& name : index->FieldList()) {
    int field = FieldDefs.IndexOf(name);
    if (field < 0) throw EDatabaseError(-1, QStringLiteral("Pole indexu %1 nebylo nalezeno").arg(name));
    KeyPart part;
    part.field = field;
    part.column = dialect.QuoteIdentifier(FieldDefs[size_t(field)].Name);
    if (IsTextFieldType(FieldDefs[size_t(field)].DataType))
      part.collate = QStringLiteral(" COLLATE ") + dialect.CollationName(index->IsCaseInsensitive(name));
    part.expr = part.column + part.collate;
    part.desc = index->IsDescending(name);
    part.caseInsensitive = index->IsCaseInsensitive(name);
    key_.push_back(part);
  }
  // A unique key without NULL orders the rows by itself: the row identity is
  // no part of its walks (a server's index does not hold it).
  keyUnique_ = (index->Options & (ixPrimary | ixUnique)) != 0 &&
               std::all_of(key_.begin(), key_.end(), [&](const KeyPart& p) { return FieldDefs[size_t(p.field)].Required; });
}

void TPellBaseTable::invalidateStatements() {
  resetActive();
  seeks_.clear();
  inserts_.clear();
  updates_.clear();
  delete_.reset();
  prefetchStmt_.reset();
  prefetchStmtIndex_ = -1;
  prefetched_.clear();
  ahead_.reset();
  prefetchIndex_ = -1;
}

void TPellBaseTable::resetActive() {
  if (!active_) return;
  LoadPending();  // the record's row goes with the statement
  active_->Reset();
  active_ = nullptr;
}

void TPellBaseTable::ReleaseReader() { resetActive(); }

TPellCursorSql TPellBaseTable::cursorSql() const {
  return TPellCursorSql(conn_->Dialect(), physicalName_, FieldDefs, key_, keyUnique_, rangeActive_, rangeStart_,
                        rangeEnd_, rangeEqual_);
}

QString TPellBaseTable::buildSql(Seek seek, int count, const std::vector<bool>& nulls, int piece) const {
  return cursorSql().SeekSql(seek, count, nulls, piece);
}

TDBStatement* TPellBaseTable::seekStatement(Seek kind, int count, const std::vector<bool>& nulls, int piece) {
  quint64 shape = quint64(kind) | quint64(count) << 4 | quint64(piece) << (10 + kMaxKeyParts);
  for (size_t i = 0; i < nulls.size(); ++i)
    if (nulls[i]) shape |= quint64(1) << (10 + i);
  const SeekKey key{indexNo_, rangeShape_, rangeEqual_, shape};
  auto it = seeks_.find(key);
  if (it != seeks_.end()) return it->second.get();
  const QString sql = buildSql(kind, count, nulls, piece);
  return seeks_.emplace(key, sql.isEmpty() ? nullptr : conn_->Prepare(sql)).first->second.get();
}

TDBStatement* TPellBaseTable::writeStatement(bool insert) {
  auto& cache = insert ? inserts_ : updates_;
  auto it = cache.find(Changed());
  if (it != cache.end()) return it->second.get();
  const TPellCursorSql sql = cursorSql();
  const TWriteShape shape = sql.WriteShape(insert, Changed());
  return cache.emplace(Changed(), conn_->PrepareWrite(sql.WriteSql(shape), shape)).first->second.get();
}

void TPellBaseTable::bindRange(TDBStatement* stmt) const {
  if (!rangeActive_) return;
  const int k = int(key_.size());
  for (size_t i = 0; i < rangeStart_.size(); ++i) stmt->Bind(int(1 + i), rangeStart_[i]);
  for (size_t i = 0; i < rangeEnd_.size(); ++i) stmt->Bind(int(1 + k + i), rangeEnd_[i]);
}

std::vector<QVariant> TPellBaseTable::currentKey() {
  refreshRecord();
  std::vector<QVariant> out;
  const TPellSQLDialect& dialect = conn_->Dialect();
  for (const KeyPart& part : key_)
    out.push_back(dialect.ToStorage(FieldDefs[size_t(part.field)].DataType, Record()[size_t(part.field)]));
  return out;
}

// The record's values stay in the statement's row until they are read (see
// ReadPendingValue); the statement must stay on the row until LoadPending.
void TPellBaseTable::loadRow(TDBStatement* stmt) {
  rowId_ = stmt->ColumnInt64(0);
  pendingInsert_.reset();
  rowStmt_ = stmt;
  MarkRecordPending();
  if (modified_ || state_ != dsBrowse) ResetChanged();
  onRecord_ = true;
  stale_ = false;
}

void TPellBaseTable::ReadPendingValue(int index, QVariant& into) const {
  if (!rowStmt_ || !rowStmt_->IsPending()) return into.clear();
  const int type = FieldDefs[size_t(index)].DataType;
  if (!rowStmt_->ColumnHeld(index + 1, type, into)) into = conn_->Dialect().FromStorage(type, rowStmt_->Column(index + 1));
}

bool TPellBaseTable::seek(Seek kind, const std::vector<QVariant>& values, int count) {
  resetActive();
  const int k = int(key_.size());
  std::vector<bool> nulls;
  nulls.reserve(values.size());
  for (const QVariant& v : values) nulls.push_back(!v.isValid());
  if (kind == Seek::After || kind == Seek::Before) count = k;
  // The pieces of a walk are read one after another (see walkPieces).
  TDBStatement* stmt = nullptr;
  for (int piece = 0;; ++piece) {
    stmt = seekStatement(kind, count, nulls, piece);
    if (!stmt) return false;
    stmt->Reset();
    bindRange(stmt);
    for (size_t i = 0; i < values.size(); ++i) stmt->Bind(int(2 * k + 1 + i), values[i]);
    if (kind == Seek::After || kind == Seek::Before || kind == Seek::RowId) stmt->Bind(3 * k + 1, rowIdNow());
    if (stmt->Step()) {
      activeMore_ = (kind == Seek::After || kind == Seek::Before) && seekStatement(kind, count, nulls, piece + 1);
      break;
    }
  }
  loadRow(stmt);
  // Only a walk keeps its statement stepping (and its read snapshot); a cursor
  // put on the first or last record holds nothing until it moves on.
  if (kind == Seek::After || kind == Seek::Before) {
    active_ = stmt;
    activeForward_ = kind == Seek::After;
    activeSerial_ = conn_->WriteSerial();
    activeRows_ = 1;
  } else {
    LoadPending();
    stmt->Reset();
  }
  return true;
}

// The walk's next row. A statement that ends a piece of the walk, or a full
// page of a product that reads pages (the dialect's PageRows), is followed by a
// seek from the current key.
bool TPellBaseTable::stepWalk() {
  // A statement ends with its row gone: the last row of a page is read whole
  // before the step; at an end not foreseen, what of the record was not read
  // yet is read again by the row's identity (the walk's own figures kept).
  const int page = conn_->Dialect().PageRows();
  if (page > 0 && activeRows_ >= page) LoadPending();
  if (active_->Step()) {
    ++activeRows_;
    loadRow(active_);
    return true;
  }
  active_ = nullptr;
  const bool more = activeMore_;
  const int rows = activeRows_;
  if (RecordPending() && !seek(Seek::RowId, {}, 0)) LoadPending();  // gone meanwhile: NULL
  // The walk goes on from the current key: with its next piece, or its next page.
  if (!more && (page <= 0 || rows < page)) return false;
  return seek(activeForward_ ? Seek::After : Seek::Before, currentKey(), int(key_.size()));
}

// A walk from the first (or last) record reads on with the statement that
// finds that end: it compares no key per row, as a walk from a key must. That
// holds only while the end's row is still the current record (another
// connection may have written meanwhile); otherwise the caller seeks from the
// key. True when it decided the move (Found: whether a record followed).
bool TPellBaseTable::walkFromEnd(bool forward, bool* found) {
  if (conn_->Dialect().PageRows() > 0 || stale_ || !onRecord_) return false;  // ends read one row
  const qint64 current = rowIdNow();
  resetActive();
  TDBStatement* stmt = seekStatement(forward ? Seek::First : Seek::Last, 0, {});
  if (rowStmt_ == stmt) LoadPending();
  stmt->Reset();
  bindRange(stmt);
  if (!stmt->Step() || stmt->ColumnInt64(0) != current) {
    stmt->Reset();
    return false;
  }
  *found = stmt->Step();
  if (*found) {
    loadRow(stmt);
    active_ = stmt;
    activeForward_ = forward;
    activeSerial_ = conn_->WriteSerial();
    activeRows_ = 2;
    activeMore_ = false;
  }
  return true;
}

void TPellBaseTable::refreshRecord() {
  if (!stale_ || !onRecord_ || !conn_) return;
  stale_ = false;
  catchOp(QStringLiteral("Refresh"), [&]() {
    TDBStatement* active = active_;
    bool forward = activeForward_;
    quint64 serial = activeSerial_;
    if (!seek(Seek::RowId, {}, 0)) {
      onRecord_ = false;
      ClearRecord();
    }
    // Reading by row identity does not move the walk.
    active_ = active;
    activeForward_ = forward;
    activeSerial_ = serial;
  });
}

// --- TDataSet -------------------------------------------------------------------

bool TPellBaseTable::Open() {
  if (Active()) return true;
  if (catchOp(QStringLiteral("Open"), [&]() { openCursor(); })) return true;
  Close();
  return false;
}

bool TPellBaseTable::OpenTable() { return openReported(); }

void TPellBaseTable::Close() {
  if (state_ == dsEdit || state_ == dsInsert) Cancel();
  pendingInsert_.reset();
  invalidateStatements();
  if (conn_) conn_->RemoveReader(this);
  conn_ = nullptr;
  state_ = dsInactive;
  onRecord_ = false;
  stale_ = false;
  eof_ = bof_ = true;
  ClearFields();
}

void TPellBaseTable::First() { moveToEnd(false); }

void TPellBaseTable::Last() { moveToEnd(true); }

// First or Last: Bof after First, Eof after Last, both on an empty table or range.
void TPellBaseTable::moveToEnd(bool last) {
  const QString op = last ? QStringLiteral("Last") : QStringLiteral("First");
  if (!requireActive(op)) return;
  if ((state_ == dsEdit || state_ == dsInsert) && !Post()) return;
  catchOp(op, [&]() {
    if (seek(last ? Seek::Last : Seek::First, {}, 0)) {
      eof_ = last;
      bof_ = !last;
    } else {
      onRecord_ = false;
      ClearRecord();
      eof_ = bof_ = true;
    }
  });
}

void TPellBaseTable::Next() {
  if (!requireActive(QStringLiteral("Next"))) return;
  if ((state_ == dsEdit || state_ == dsInsert) && !Post()) return;
  if (!onRecord_) {
    eof_ = true;
    return;
  }
  catchOp(QStringLiteral("Next"), [&]() {
    bool found;
    if (active_ && activeForward_ && activeSerial_ == conn_->WriteSerial() && active_->IsPending()) {
      found = stepWalk();
    } else if (!(bof_ && walkFromEnd(true, &found))) {
      found = seek(Seek::After, currentKey(), int(key_.size()));
    }
    if (found)
      bof_ = false;
    else
      eof_ = true;
  });
}

void TPellBaseTable::Prior() {
  if (!requireActive(QStringLiteral("Prior"))) return;
  if ((state_ == dsEdit || state_ == dsInsert) && !Post()) return;
  if (!onRecord_) {
    bof_ = true;
    return;
  }
  catchOp(QStringLiteral("Prior"), [&]() {
    bool found;
    if (active_ && !activeForward_ && activeSerial_ == conn_->WriteSerial() && active_->IsPending()) {
      found = stepWalk();
    } else if (!(eof_ && walkFromEnd(false, &found))) {
      found = seek(Seek::Before, currentKey(), int(key_.size()));
    }
    if (found)
      eof_ = false;
    else
      bof_ = true;
  });
}

int TPellBaseTable::RecordCount() {
  if (!Active()) return 0;
  int count = 0;
  catchOp(QStringLiteral("RecordCount"), [&]() {
    TDBStatement* stmt = seekStatement(Seek::Count, 0, {});
    stmt->Reset();
    bindRange(stmt);
    if (stmt->Step()) count = int(stmt->Column(0).toLongLong());
    stmt->Reset();
  });
  return count;
}

bool TPellBaseTable::FindKey(const QVariantList& values) {
  if (!requireActive(QStringLiteral("FindKey"))) return false;
  if ((state_ == dsEdit || state_ == dsInsert) && !Post()) return false;
  int count = int(std::min<qsizetype>(values.size(), qsizetype(key_.size())));
  if (count == 0) return false;
  bool found = false;
  catchOp(QStringLiteral("FindKey"), [&]() {
    std::vector<QVariant> storage;
    const TPellSQLDialect& dialect = conn_->Dialect();
    for (int i = 0; i < count; ++i) {
      int type = FieldDefs[size_t(key_[size_t(i)].field)].DataType;
      storage.push_back(dialect.ToStorage(type, TField::Normalize(type, values[i])));
    }
    const QString keyText = !prefetched_.isEmpty() && count == prefetchCount_ && prefetchValid()
                                ? prefetchKeyText(storage)
                                : QString();
    if (!keyText.isNull()) {
      const auto it = prefetched_.constFind(keyText);
      if (it != prefetched_.cend()) {
        // As the search would: a key without a row leaves the cursor where it was.
        resetActive();
        found = it->found;
        if (!found) return;
        SetRecord(it->values);
        rowStmt_ = nullptr;
        rowId_ = it->rowId;
        pendingInsert_.reset();
        onRecord_ = true;
        stale_ = false;
        eof_ = bof_ = false;
        return;
      }
    }
    found = seek(Seek::Equal, storage, count);
    if (found) eof_ = bof_ = false;
  });
  return found;
}

bool TPellBaseTable::prefetchUsable() const {
  return Active() && !rangeActive_ && !key_.empty() && conn_->CostlyRoundTrips() && state_ != dsEdit &&
         state_ != dsInsert;
}

void TPellBaseTable::PrefetchKeys(const std::vector<QVariantList>& keys) {
  if (!prefetchUsable()) return;
  catchOp(QStringLiteral("FindKey"), [&]() {
    prefetched_.clear();
    ahead_.reset();
    int count = 0;
    std::vector<QString> texts;
    const std::vector<std::vector<QVariant>> wanted = prefetchWanted(keys, count, texts);
    if (!wanted.empty()) readKeysNow(wanted, texts, count);
  });
}

void TPellBaseTable::readKeysNow(const std::vector<std::vector<QVariant>>& wanted, const std::vector<QString>& texts,
                                 int count) {
  prefetched_.clear();
  prefetchIndex_ = indexNo_;
  prefetchCount_ = count;
  for (size_t from = 0; from < wanted.size(); from += kPrefetchSlots) {
    const size_t to = std::min(wanted.size(), from + size_t(kPrefetchSlots));
    const std::vector<std::vector<QVariant>> slice(wanted.begin() + qsizetype(from), wanted.begin() + qsizetype(to));
    if (bindPrefetch(slice, count)) readPrefetched(slice, texts.data() + from);
  }
  prefetchSerial_ = conn_->TableWriteSerial(physicalName_);
}

bool TPellBaseTable::PrefetchKeysAhead(const std::vector<QVariantList>& keys) {
  if (!prefetchUsable()) return false;
  bool sent = false;
  catchOp(QStringLiteral("FindKey"), [&]() {
    ahead_.reset();
    int count = 0;
    std::vector<QString> texts;
    std::vector<std::vector<QVariant>> wanted = prefetchWanted(keys, count, texts);
    if (wanted.empty()) return;
    ahead_ = std::make_unique<TAheadKeys>();
    ahead_->keys = std::move(wanted);
    ahead_->texts = std::move(texts);
    ahead_->index = indexNo_;
    ahead_->count = count;
    ahead_->serial = conn_->TableWriteSerial(physicalName_);
    // What one statement reads goes out now; more keys are read when taken.
    ahead_->sent = ahead_->keys.size() <= size_t(kPrefetchSlots) && bindPrefetch(ahead_->keys, count) &&
                   prefetchStmt_->SendAhead();
    sent = ahead_->sent;
  });
  return sent;
}

bool TPellBaseTable::TakePrefetchedAhead() {
  if (!ahead_) return false;
  const std::unique_ptr<TAheadKeys> ahead = std::move(ahead_);
  // Trusted only while no other object wrote to the table.
  const bool trusted = ahead->sent && ahead->serial == conn_->TableWriteSerial(physicalName_);
  if (ahead->sent && !trusted && prefetchStmt_) prefetchStmt_->Reset();
  // Keys for another walk are of no use to this one.
  if (!prefetchUsable() || ahead->index != indexNo_) return false;
  bool taken = false;
  catchOp(QStringLiteral("FindKey"), [&]() {
    if (!trusted) return readKeysNow(ahead->keys, ahead->texts, ahead->count);
    prefetched_.clear();
    readPrefetched(ahead->keys, ahead->texts.data());
    prefetchIndex_ = ahead->index;
    prefetchCount_ = ahead->count;
    prefetchSerial_ = conn_->TableWriteSerial(physicalName_);
    // The rows this table wrote after the keys went out were read as they had been.
    afterOwnWrite({true, false}, ahead->written);
    taken = true;
  });
  return taken;
}

std::vector<std::vector<QVariant>> TPellBaseTable::prefetchWanted(const std::vector<QVariantList>& keys, int& count,
                                                                  std::vector<QString>& texts) {
  const TPellSQLDialect& dialect = conn_->Dialect();
  std::vector<std::vector<QVariant>> wanted;
  QSet<QString> seen;
  count = 0;
  for (const QVariantList& values : keys) {
    const int n = int(std::min<qsizetype>(values.size(), qsizetype(key_.size())));
    if (n == 0 || (count > 0 && n != count)) continue;
    std::vector<QVariant> storage;
    storage.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
      const int type = FieldDefs[size_t(key_[size_t(i)].field)].DataType;
      storage.push_back(dialect.ToStorage(type, TField::Normalize(type, values[i])));
    }
    // A NULL part searches otherwise (IS NULL): such a key is searched on its own.
    if (std::any_of(storage.begin(), storage.end(), [](const QVariant& v) {
          const int t = v.typeId();
          return !v.isValid() || !(t == QMetaType::LongLong || t == QMetaType::Int || t == QMetaType::Double ||
                                   t == QMetaType::QString);
        }))
      continue;
    QString text = prefetchKeyText(storage);
    const qsizetype seenBefore = seen.size();
    seen.insert(text);
    if (seen.size() == seenBefore) continue;  // a repeat
    count = n;
    wanted.push_back(std::move(storage));
    texts.push_back(std::move(text));
  }
  return wanted;
}

namespace {

// Text as a JSON string, appended to Out.
void appendJsonText(QString& out, const QString& text) {
  out += QLatin1Char('"');
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u == '"' || u == '\\') {
      out += QLatin1Char('\\');
      out += c;
    } else if (u < 0x20) {
      out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  out += QLatin1Char('"');
}

// Text as an element of the server's array text: quoted (a bare NULL would be
// no value), with '"' and '\' escaped.
void appendArrayText(QString& out, const QString& text) {
  out += QLatin1Char('"');
  for (const QChar c : text) {
    if (c == QLatin1Char('"') || c == QLatin1Char('\\')) out += QLatin1Char('\\');
    out += c;
  }
  out += QLatin1Char('"');
}

// A key's number as text, alike in JSON and in an array. An integer is
// written without a text of its own (every key sent has one or more).
void appendKeyNumber(QString& out, const QVariant& v) {
  if (v.typeId() == QMetaType::Double) {
    out += QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    return;
  }
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, v.toLongLong()).ptr;
  out += QLatin1StringView(digits, end - digits);
}

}  // namespace

bool TPellBaseTable::bindPrefetch(const std::vector<std::vector<QVariant>>& keys, int count) {
  const TPellSQLDialect& dialect = conn_->Dialect();
  const QString table = dialect.QuoteIdentifier(physicalName_);
  if (!prefetchStmt_ || prefetchStmtIndex_ != indexNo_ || prefetchStmtCount_ != count) {
    // The keys as rows, each joined with the search FindKey makes for it.
    std::vector<std::pair<QString, int>> parts;
    for (int i = 0; i < count; ++i)
      parts.emplace_back(key_[size_t(i)].column, FieldDefs[size_t(key_[size_t(i)].field)].DataType);
    const TPellSQLDialect::TKeyRows keyRows = dialect.KeyRowsSource(table, parts, 1, QStringLiteral("pell_keys"));
    if (keyRows.Source.isEmpty()) return false;
    QString columns = dialect.RowIdName();
    for (const TFieldDef& def : FieldDefs) columns += QStringLiteral(", ") + dialect.QuoteIdentifier(def.Name);
    QStringList where, order;
    for (int i = 0; i < count; ++i)
      where << QStringLiteral("%1 = pell_keys.%2").arg(key_[size_t(i)].expr, key_[size_t(i)].column);
    for (const KeyPart& part : key_)
      order << part.expr + (part.desc ? QStringLiteral(" DESC") : QString()) + dialect.NullsOrder(part.desc);
    if (!keyUnique_) order << dialect.RowIdName();
    prefetchStmt_.reset();
    prefetchStmt_ = conn_->Prepare(QStringLiteral("SELECT pell_keys.ordinality - 1, pell_row.* FROM %1 CROSS JOIN LATERAL "
                                                  "(SELECT %2 FROM %3 WHERE %4 ORDER BY %5%6) AS pell_row")
                                       .arg(keyRows.Source, columns, table, where.join(QStringLiteral(" AND ")),
                                            order.join(QStringLiteral(", ")), dialect.LimitClause(1)));
    prefetchStmtIndex_ = indexNo_;
    prefetchStmtCount_ = count;
    prefetchArrays_ = keyRows.Arrays;
  }
  TDBStatement* stmt = prefetchStmt_.get();
  stmt->Reset();
  if (prefetchArrays_) {
    // Each part's values as an array in the server's text form.
    for (int i = 0; i < count; ++i) {
      QString values;
      values.reserve(qsizetype(keys.size()) * 12 + 2);
      values += QLatin1Char('{');
      for (const std::vector<QVariant>& key : keys) {
        if (values.size() > 1) values += QLatin1Char(',');
        const QVariant& v = key[size_t(i)];
        if (v.typeId() == QMetaType::QString)
          appendArrayText(values, *static_cast<const QString*>(v.constData()));
        else
          appendKeyNumber(values, v);
      }
      values += QLatin1Char('}');
      stmt->Bind(i + 1, values);
    }
    return true;
  }
  // The keys as a JSON array of objects, written here: they are numbers and
  // texts only (PrefetchKeys), and a document model per read cost more than
  // the search.
  QString rows;
  rows.reserve(qsizetype(keys.size()) * 16 * count + 2);
  rows += QLatin1Char('[');
  for (const std::vector<QVariant>& key : keys) {
    if (rows.size() > 1) rows += QLatin1Char(',');
    rows += QLatin1Char('{');
    for (int i = 0; i < count; ++i) {
      if (i > 0) rows += QLatin1Char(',');
      appendJsonText(rows, FieldDefs[size_t(key_[size_t(i)].field)].Name);
      rows += QLatin1Char(':');
      const QVariant& v = key[size_t(i)];
      if (v.typeId() == QMetaType::QString)
        appendJsonText(rows, v.toString());
      else
        appendKeyNumber(rows, v);
    }
    rows += QLatin1Char('}');
  }
  rows += QLatin1Char(']');
  stmt->Bind(1, rows);
  return true;
}

void TPellBaseTable::readPrefetched(const std::vector<std::vector<QVariant>>& keys, const QString* texts) {
  const TPellSQLDialect& dialect = conn_->Dialect();
  TDBStatement* stmt = prefetchStmt_.get();
  prefetched_.reserve(prefetched_.size() + qsizetype(keys.size()));  // one row or none per key
  std::vector<bool> found(keys.size(), false);
  while (stmt->Step()) {
    const qint64 slot = stmt->ColumnInt64(0);
    if (slot < 0 || size_t(slot) >= keys.size()) continue;
    found[size_t(slot)] = true;
    TPrefetched row;
    row.key = keys[size_t(slot)];
    row.found = true;
    row.rowId = stmt->ColumnInt64(1);
    row.values.resize(FieldDefs.size());
    for (size_t f = 0; f < FieldDefs.size(); ++f) {
      const int type = FieldDefs[f].DataType;
      if (!stmt->ColumnHeld(int(f) + 2, type, row.values[f])) row.values[f] = dialect.FromStorage(type, stmt->Column(int(f) + 2));
    }
    prefetched_.insert(texts[slot], std::move(row));
  }
  stmt->Reset();
  for (size_t k = 0; k < keys.size(); ++k) {
    if (found[k]) continue;
    TPrefetched none;
    none.key = keys[k];
    prefetched_.insert(texts[k], std::move(none));
  }
}

// Numbers of every kind as one text (a key read back as a 64-bit integer
// finds the same key given as a 32-bit one), texts as they are; a null text
// for a part of any other kind or for a NULL part.
QString TPellBaseTable::prefetchKeyText(const QVariant* key, size_t count) {
  // Made for every key sent, read back and looked for: built on the stack
  // and allocated once.
  QVarLengthArray<char16_t, 128> text;
  const auto number = [&text](auto n) {
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    text.append(u'n');
    for (const char* d = digits; d != end; ++d) text.append(char16_t(*d));
  };
  for (const QVariant& v : std::span(key, count)) {
    switch (v.typeId()) {
      case QMetaType::LongLong:
        number(*static_cast<const qlonglong*>(v.constData()));
        break;
      case QMetaType::Int:
        number(qint64(*static_cast<const int*>(v.constData())));
        break;
      case QMetaType::UInt:
      case QMetaType::Bool:
        number(v.toLongLong());
        break;
      case QMetaType::ULongLong:
        number(v.toULongLong());
        break;
      case QMetaType::Double: {
        const double d = *static_cast<const double*>(v.constData());
        if (d == std::trunc(d) && std::abs(d) < 9.0e18)
          number(qint64(d));
        else
          number(d);  // shortest text that reads back as the same double
        break;
      }
      case QMetaType::QString: {
        const QString& s = *static_cast<const QString*>(v.constData());
        text.append(u's');
        text.append(reinterpret_cast<const char16_t*>(s.constData()), s.size());
        break;
      }
      default:
        return QString();
    }
    text.append(char16_t(0x1f));
  }
  return QString(reinterpret_cast<const QChar*>(text.constData()), text.size());
}

bool TPellBaseTable::prefetchValid() const {
  return prefetchIndex_ == indexNo_ && !rangeActive_ && conn_ && conn_->TableWriteSerial(physicalName_) == prefetchSerial_;
}

std::vector<QVariant> TPellBaseTable::keyOf(const std::vector<QVariant>& record) const {
  std::vector<QVariant> out;
  const TPellSQLDialect& dialect = conn_->Dialect();
  for (const KeyPart& part : key_)
    out.push_back(size_t(part.field) < record.size() ? dialect.ToStorage(FieldDefs[size_t(part.field)].DataType, record[size_t(part.field)])
                                                     : QVariant());
  return out;
}

// Equal, or not known to differ (a case-insensitive text, values of other kinds).
bool TPellBaseTable::mayBeEqual(const QVariant& a, const QVariant& b, size_t part) const {
  if (!a.isValid() || !b.isValid()) return a.isValid() == b.isValid();
  auto number = [](const QVariant& v) {
    const int t = v.typeId();
    return t == QMetaType::LongLong || t == QMetaType::Int || t == QMetaType::Double || t == QMetaType::Bool ||
           t == QMetaType::ULongLong || t == QMetaType::UInt;
  };
  if (number(a) && number(b)) return a.toDouble() == b.toDouble();
  if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString)
    return key_[part].caseInsensitive || a.toString() == b.toString();
  return true;
}

TPellBaseTable::TPrefetchBefore TPellBaseTable::prefetchBeforeWrite() const {
  const bool current = !prefetched_.isEmpty() && prefetchValid();
  const bool ahead = ahead_ && conn_ && ahead_->serial == conn_->TableWriteSerial(physicalName_);
  return {current, ahead};
}

void TPellBaseTable::afterOwnWrite(TPrefetchBefore before, const std::vector<std::vector<QVariant>>& keys) {
  if (ahead_ && before.ahead) {
    // Keys sent ahead whose rows this write may change: forgotten when taken.
    ahead_->written.insert(ahead_->written.end(), keys.begin(), keys.end());
    ahead_->serial = conn_->TableWriteSerial(physicalName_);
  }
  if (prefetched_.isEmpty()) return;
  if (!before.current) {
    prefetched_.clear();
    return;
  }
  // The keys read ahead are numbers and texts, none NULL (PrefetchKeys). On
  // an index whose texts compare exactly, a written key touches at most the
  // one read ahead under its own text; a case-insensitive part may equal
  // many, and those are looked for one by one.
  const size_t count = size_t(prefetchCount_);
  bool exact = count <= key_.size();
  for (size_t i = 0; exact && i < count; ++i) exact = !key_[i].caseInsensitive;
  for (const std::vector<QVariant>& key : keys) {
    if (key.size() < count) continue;
    // The key's first Count parts, taken where they lie (this runs for every row written).
    const auto part = std::span(key.data(), count);
    const bool hasNull = std::any_of(part.begin(), part.end(), [](const QVariant& v) { return !v.isValid(); });
    if (hasNull) continue;  // equals no key read ahead
    const QString text = exact ? prefetchKeyText(part.data(), part.size()) : QString();
    if (!text.isNull()) {
      prefetched_.remove(text);
      continue;
    }
    for (auto it = prefetched_.begin(); it != prefetched_.end();) {
      bool equal = true;
      for (size_t i = 0; i < it->key.size() && equal; ++i) equal = i < key.size() && mayBeEqual(it->key[i], key[i], i);
      it = equal ? prefetched_.erase(it) : std::next(it);
    }
  }
  prefetchSerial_ = conn_->TableWriteSerial(physicalName_);
}

bool TPellBaseTable::FindNearest(const QVariantList& values) {
  if (!requireActive(QStringLiteral("FindNearest"))) return false;
  if ((state_ == dsEdit || state_ == dsInsert) && !Post()) return false;
  int count = int(std::min<qsizetype>(values.size(), qsizetype(key_.size())));
  bool found = false;
  bool ok = catchOp(QStringLiteral("FindNearest"), [&]() {
    std::vector<QVariant> storage;
    const TPellSQLDialect& dialect = conn_->Dialect();
    for (int i = 0; i < count; ++i) {
      int type = FieldDefs[size_t(key_[size_t(i)].field)].DataType;
      storage.push_back(dialect.ToStorage(type, TField::Normalize(type, values[i])));
    }
    found = seek(Seek::AtOrAfter, storage, count);
    if (found) eof_ = bof_ = false;
  });
  if (ok && !found) Last();
  return found;
}

bool TPellBaseTable::SetRange(const QVariantList& start, const QVariantList& end) {
  if (!requireActive(QStringLiteral("SetRange"))) return false;
  if ((state_ == dsEdit || state_ == dsInsert) && !Post()) return false;
  const TPellSQLDialect& dialect = conn_->Dialect();
  auto convert = [&](const QVariantList& list) {
    std::vector<QVariant> out;
    for (qsizetype i = 0; i < list.size() && size_t(i) < key_.size(); ++i) {
      int type = FieldDefs[size_t(key_[size_t(i)].field)].DataType;
      out.push_back(dialect.ToStorage(type, TField::Normalize(type, list[i])));
    }
    return out;
  };
  rangeStart_ = convert(start);
  rangeEnd_ = convert(end);
  rangeActive_ = true;
  // The sizes, the NULL bounds and the parts free of NULL shape the statements.
  rangeEqual_ = TPellCursorSql::RangeEqual(rangeStart_, rangeEnd_);
  rangeShape_ = 1 | quint64(rangeStart_.size()) << 1 | quint64(rangeEnd_.size()) << 6 |
                quint64(TPellCursorSql::RangeNotNull(rangeStart_, rangeEnd_)) << 11;
  for (size_t i = 0; i < rangeStart_.size(); ++i)
    if (!rangeStart_[i].isValid()) rangeShape_ |= quint64(1) << (16 + i);
  for (size_t i = 0; i < rangeEnd_.size(); ++i)
    if (!rangeEnd_[i].isValid()) rangeShape_ |= quint64(1) << (16 + kMaxKeyParts + i);
  resetActive();
  First();
  return LastErrorCode == 0;
}

void TPellBaseTable::CancelRange() {
  if (!rangeActive_) return;
  rangeActive_ = false;
  rangeStart_.clear();
  rangeEnd_.clear();
  rangeShape_ = 0;
  rangeEqual_ = 0;
  if (!Active()) return;
  resetActive();
  if (!onRecord_) First();
}

bool TPellBaseTable::Edit() {
  if (!requireActive(QStringLiteral("Edit"))) return false;
  if (state_ == dsEdit || state_ == dsInsert) return true;
  if (!onRecord_) {
    ReportError(-1, QStringLiteral("Tabulka nemá aktuální záznam"), QStringLiteral("Edit"));
    return false;
  }
  refreshRecord();
  savedRecord_ = Record();
  ResetChanged();
  modified_ = false;
  state_ = dsEdit;
  return true;
}

bool TPellBaseTable::Append() {
  if (!requireActive(QStringLiteral("Append"))) return false;
  if ((state_ == dsEdit || state_ == dsInsert) && !Post()) return false;
  // A record not yet read again after a post stays so: Cancel brings it back.
  // (Swapped: the new record reuses the saved one's storage.)
  savedRecord_.swap(Record());
  savedStale_ = stale_;
  stale_ = false;
  ClearRecord();
  modified_ = false;
  state_ = dsInsert;
  return true;
}

bool TPellBaseTable::Post() {
  if (state_ != dsEdit && state_ != dsInsert) {
    ReportError(-1, QStringLiteral("Tabulka není ve stavu úprav ani vkládání"), QStringLiteral("Post"));
    return false;
  }
  newRecordPosted_ = state_ == dsInsert;
  bool ok = catchOp(QStringLiteral("Post"), [&]() {
    const bool insert = state_ == dsInsert;
    const std::vector<bool>& changed = Changed();
    if (!insert && std::find(changed.begin(), changed.end(), true) == changed.end()) return;
    TDBStatement* stmt = writeStatement(insert);
    const TPellSQLDialect& dialect = conn_->Dialect();
    const TPrefetchBefore before = prefetchBeforeWrite();
    conn_->BeforeWrite(physicalName_);
    stmt->Reset();
    int param = 0;
    for (size_t i = 0; i < FieldDefs.size(); ++i) {
      if (!changed[i]) continue;
      try {
        stmt->Bind(++param, dialect.ToStorage(FieldDefs[i].DataType, Record()[i]));
      } catch (const EDatabaseError& e) {
        // A value the database cannot hold: the row is refused, named by its column and key.
        QStringList key;
        for (const QVariant& part : keyOf(Record())) key << part.toString();
        throw EDatabaseError(e.Code, QStringLiteral("%1 (sloupec %2, věta s klíčem %3)")
                                         .arg(e.Message, FieldDefs[i].Name, key.join(QStringLiteral(", "))));
      }
    }
    if (!insert) stmt->Bind(param + 1, rowIdNow());
    std::shared_ptr<TDeferredWrite> deferred = stmt->StepDeferred(postFailure_);
    if (insert) {
      pendingInsert_ = std::move(deferred);
      if (!pendingInsert_) rowId_ = conn_->LastInsertRowId();
    }
    if (!prefetched_.isEmpty() || ahead_) {
      std::vector<std::vector<QVariant>> keys{keyOf(Record())};
      if (!insert) {
        // An edit that keeps the key (most do) touches one key read ahead, not two.
        std::vector<QVariant> old = keyOf(savedRecord_);
        if (old != keys.front()) keys.push_back(std::move(old));
      }
      afterOwnWrite(before, keys);
    }
  });
  if (!ok) return false;
  state_ = dsBrowse;
  modified_ = false;
  ResetChanged();
  onRecord_ = true;
  stale_ = true;  // defaults and conversions of the database are read on next access
  eof_ = bof_ = false;
  return true;
}

void TPellBaseTable::Cancel() {
  bool inserting = state_ == dsInsert;
  TDataSet::Cancel();
  if (inserting) stale_ = savedStale_;
}

bool TPellBaseTable::PostTable() {
  LastErrorCode = 0;
  if (!Post() || LastErrorCode != 0) {
    Cancel();
    return false;
  }
  return true;
}

bool TPellBaseTable::Delete() {
  if (!requireActive(QStringLiteral("Delete"))) return false;
  if (state_ == dsInsert) {
    Cancel();
    return true;
  }
  if (state_ == dsEdit) Cancel();
  if (!onRecord_) {
    ReportError(-1, QStringLiteral("Tabulka nemá aktuální záznam"), QStringLiteral("Delete"));
    return false;
  }
  return catchOp(QStringLiteral("Delete"), [&]() {
    std::vector<QVariant> key = currentKey();
    if (!delete_)
      delete_ = conn_->Prepare(QStringLiteral("DELETE FROM %1 WHERE %2 = ?1")
                                   .arg(conn_->Dialect().QuoteIdentifier(physicalName_), conn_->Dialect().RowIdName()));
    TDBStatement* stmt = delete_.get();
    const TPrefetchBefore before = prefetchBeforeWrite();
    conn_->BeforeWrite(physicalName_);
    stmt->Reset();
    stmt->Bind(1, rowIdNow());
    stmt->Step();
    afterOwnWrite(before, {key});
    // The next record becomes current; after the last one the previous, at the end.
    if (seek(Seek::After, key, int(key_.size()))) {
      eof_ = bof_ = false;
    } else if (seek(Seek::Before, key, int(key_.size()))) {
      eof_ = true;
      bof_ = false;
    } else {
      onRecord_ = false;
      ClearRecord();
      eof_ = bof_ = true;
    }
  });
}

bool TPellBaseTable::DeleteInTable() {
  LastErrorCode = 0;
  return Delete() && LastErrorCode == 0;
}

const QVariant& TPellBaseTable::GetFieldValue(const TField* field) {
  if (stale_) refreshRecord();
  return TPellDBDataSet::GetFieldValue(field);
}

void TPellBaseTable::CopyRecordTo(TDataSet* target) {
  if (!target) return;
  for (int i = 0; i < FieldCount(); ++i) {
    TField* source = Fields(i);
    if (TField* dest = target->FindField(source->FieldName())) dest->SetValue(source->Value());
  }
}

// --- Whole-table operations -------------------------------------------------------

bool TPellBaseTable::DeleteTable() {
  Close();
  return catchOp(QStringLiteral("DeleteTable"), [&]() {
    TDBConnection* conn = tableConnection();
    conn->Execute(QStringLiteral("DROP TABLE ") + conn->Dialect().QuoteIdentifier(tableName_));
  });
}

bool TPellBaseTable::RenameTable(const QString& newName) {
  Close();
  bool ok = catchOp(QStringLiteral("Rename"), [&]() {
    TDBConnection* conn = tableConnection();
    TTableDescriptor desc;
    if (!conn->Describe(tableName_, desc)) throw EDatabaseError(-1, QStringLiteral("Tabulka %1 neexistuje").arg(tableName_));
    TTransactionGuard transaction(*conn);
    conn->RenameTable(desc, newName);
    transaction.Commit();
  });
  if (ok) {
    tableName_ = newName;
    lastTableName_ = newName;
  }
  return ok;
}

bool TPellBaseTable::EmptyTable() {
  bool wasActive = Active();
  if (wasActive && (state_ == dsEdit || state_ == dsInsert)) Cancel();
  bool ok = catchOp(QStringLiteral("EmptyTable"), [&]() {
    TDBConnection* conn = tableConnection();
    conn->Execute(QStringLiteral("DELETE FROM ") + conn->Dialect().QuoteIdentifier(tableName_));
  });
  if (wasActive) {
    onRecord_ = false;
    First();
  }
  return ok;
}

void TPellBaseTable::TransactionCommit() {
  if (!UseTransaction || !conn_ || !conn_->InTransaction()) return;
  catchOp(QStringLiteral("Commit"), [&]() { conn_->Commit(); });
}

void TPellBaseTable::TransactionRollback() {
  if (!UseTransaction || !conn_ || !conn_->InTransaction()) return;
  catchOp(QStringLiteral("Rollback"), [&]() { conn_->Rollback(); });
}
