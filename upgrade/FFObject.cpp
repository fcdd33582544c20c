/*
 * Reads profiles of the previous version through TffEngine. When no engine is given, the engine
 * used is one where an INI catalogue names the servers and aliases and each alias folder holds one
 * read-only SQLite file per table. ParseProfilPath turns a profile path into protocol, server and
 * alias; TFlashFilerObject keeps protocol and server and connects its engine; TffTable keeps
 * alias, table, index and range and opens a TffSqliteCursor through the owner's engine on Open.
 * Every failure is raised as EffError, and OpenOldTable turns it into false plus a text.
 */
#include "FFObject.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "IniFile.h"
#include "SpecialFolders.h"

const QString ffPrimaryIndex = QStringLiteral("FF$PRIMARY");

TffProtocolType ParseProfilPath(const QString& path, QString& server, QString& alias) {
  server.clear();
  alias.clear();
  const QString upper = path.toUpper();
  const int mark = upper.indexOf(QStringLiteral("://"));
  if (mark < 0) return ptRegistry;
  const QString word = upper.left(mark);
  const QString rest = upper.mid(mark + 3);
  // Only the first backslash splits, so further backslashes stay in the alias.
  const int slash = rest.indexOf('\\');
  if (slash >= 0) {
    server = rest.left(slash);
    alias = rest.mid(slash + 1);
  }
  if (word == QLatin1String("TCPIP")) return ptTCPIP;
  if (word == QLatin1String("IPXSPX")) return ptIPXSPX;
  return ptSingleUser;
}

namespace {

// Only the network protocols reach this through ServerNames, which returns early for the others.
QString ProtocolWord(TffProtocolType protocol) {
  switch (protocol) {
    case ptTCPIP: return QStringLiteral("TCPIP");
    case ptIPXSPX: return QStringLiteral("IPXSPX");
    case ptNetBIOS: return QStringLiteral("NETBIOS");
    default: return QStringLiteral("LOCAL");
  }
}

// Doubles embedded quotes so a name is always one SQL identifier: a"b becomes "a""b".
QString Quoted(const QString& name) { return '"' + QString(name).replace('"', QStringLiteral("\"\"")) + '"'; }

// --- SQLite cursor ----------------------------------------------------------------

class TffSqliteCursor final : public TffCursor {
 public:
  // Steps in order: open read-only, read the columns and key order, build ORDER and WHERE, count,
  // prepare the row query, then read the first row. Every error goes through Fail, which releases
  // the handles itself.
  TffSqliteCursor(const QString& file, const QString& table, const QString& index, const TffRange& range) {
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      Fail(QStringLiteral("Tabulku %1 nelze otevřít").arg(table));
    // Waits up to 5 s instead of failing at once while another connection holds a lock on the
    // file.
    sqlite3_busy_timeout(db_, 5000);
    QStringList keys;
    {
      sqlite3_stmt* info = Prepare("PRAGMA table_info(" + Quoted(table) + ")");
      QList<QPair<int, QString>> pk;
      while (sqlite3_step(info) == SQLITE_ROW) {
        const QString name = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(info, 1)));
        names_ << name;
        // Column 5 of table_info is the 1-based position in the primary key (0 for other columns).
        // Sorting by it gives the key order, e.g. PRIMARY KEY (ID, CPCX, CX, EDDATE) gives ID,
        // CPCX, CX, EDDATE.
        if (sqlite3_column_int(info, 5) > 0) pk.append({sqlite3_column_int(info, 5), name});
      }
      sqlite3_finalize(info);
      // table_info returns no rows for a table that the file does not contain.
      if (names_.isEmpty()) Fail(QStringLiteral("Tabulka %1 neexistuje").arg(table));
      std::sort(pk.begin(), pk.end());
      for (const auto& k : pk) keys << Quoted(k.second);
    }
    QString where, order = QStringLiteral(" ORDER BY rowid");
    if (!index.isEmpty()) {
      // The only index accepted is FF$PRIMARY, and only when the table declares a primary key.
      if (index.compare(ffPrimaryIndex, Qt::CaseInsensitive) != 0 || keys.isEmpty())
        Fail(QStringLiteral("Index %1 tabulky %2 neexistuje").arg(index, table));
      order = " ORDER BY " + keys.join(',');
      // The range covers only the first key column; BETWEEN includes both ends, and ?1 and ?2 are
      // filled by Bind.
      if (range.Active) where = " WHERE " + keys.first() + " BETWEEN ?1 AND ?2";
    } else if (range.Active) {
      Fail(QStringLiteral("Rozsah tabulky %1 vyžaduje index").arg(table));
    }
    const QString from = " FROM " + Quoted(table) + where;
    sqlite3_stmt* count = Prepare("SELECT COUNT(*)" + from);
    Bind(count, range);
    // The statement goes before the connection, or the connection cannot close.
    const bool counted = sqlite3_step(count) == SQLITE_ROW;
    const QString error = counted ? QString() : Message();
    // The count uses the same WHERE, so RecordCount is the number of rows inside the range.
    count_ = counted ? sqlite3_column_int64(count, 0) : 0;
    sqlite3_finalize(count);
    if (!counted) Fail(error);
    stmt_ = Prepare("SELECT *" + from + order);
    Bind(stmt_, range);
    try {
      // Reads the first row, so Eof is correct right after opening; an empty result sets eof_
      // here.
      Next();
    } catch (const EffError& e) {
      Fail(e.Message);  // no destructor runs for a constructor that throws
    }
  }
  ~TffSqliteCursor() override {
    sqlite3_finalize(stmt_);
    sqlite3_close(db_);
  }

  bool Eof() const override { return eof_; }
  void Next() override {
    if (!stmt_) return;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
      row_.clear();
      for (int i = 0; i < names_.size(); ++i) row_.push_back(Column(i));
      return;
    }
    eof_ = true;
    // Any result other than a row or SQLITE_DONE also ends reading, then throws SQLite's message.
    if (rc != SQLITE_DONE) throw EffError(Message());
  }
  qint64 RecordCount() const override { return count_; }
  QStringList FieldNames() const override { return names_; }
  int FieldIndex(const QString& name) const override {
    for (int i = 0; i < names_.size(); ++i)
      if (names_[i].compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
  }
  // A missing field (FieldIndex -1) or a read past the end gives an invalid QVariant;
  // FieldByName's NULL comes from here.
  QVariant Value(int index) const override {
    return eof_ || index < 0 || index >= int(row_.size()) ? QVariant() : row_[size_t(index)];
  }

 private:
  // Used only from the constructor: finalizes and closes by hand and nulls the handles before
  // throwing.
  [[noreturn]] void Fail(const QString& text) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    sqlite3_close(db_);
    db_ = nullptr;
    throw EffError(text);
  }
  QString Message() const { return QString::fromUtf8(sqlite3_errmsg(db_)); }
  sqlite3_stmt* Prepare(const QString& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK) {
      // The message is taken before Fail closes the connection that holds it.
      const QString text = Message();
      Fail(text);
    }
    return stmt;
  }
  // QString ends are bound as text and Double ends as double; every other type goes through
  // toLongLong, so an invalid QVariant binds 0. SQLITE_TRANSIENT makes SQLite copy the temporary
  // UTF-8 buffer.
  static void Bind(sqlite3_stmt* stmt, const TffRange& range) {
    if (!range.Active) return;
    const QVariant ends[2] = {range.Low, range.High};
    for (int i = 0; i < 2; ++i) {
      const QVariant& v = ends[i];
      if (v.typeId() == QMetaType::QString)
        sqlite3_bind_text(stmt, i + 1, v.toString().toUtf8().constData(), -1, SQLITE_TRANSIENT);
      else if (v.typeId() == QMetaType::Double)
        sqlite3_bind_double(stmt, i + 1, v.toDouble());
      else
        sqlite3_bind_int64(stmt, i + 1, v.toLongLong());
    }
  }
  // Types follow each value's storage class, so one column can give different QVariant types from
  // row to row.
  QVariant Column(int i) const {
    switch (sqlite3_column_type(stmt_, i)) {
      case SQLITE_INTEGER: return QVariant(qint64(sqlite3_column_int64(stmt_, i)));
      case SQLITE_FLOAT: return QVariant(sqlite3_column_double(stmt_, i));
      case SQLITE_TEXT: return QVariant(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i))));
      case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt_, i)), sqlite3_column_bytes(stmt_, i)));
      default: return QVariant();
    }
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  QStringList names_;
  std::vector<QVariant> row_;
  qint64 count_ = 0;
  bool eof_ = false;
};

// --- The stand-in engine ----------------------------------------------------------

class TffStandInEngine final : public TffEngine {
 public:
  // Keeps only the catalogue path and rereads the INI on each call, so edits to the file apply
  // without reconnecting.
  explicit TffStandInEngine(const QString& catalogue) : catalogue_(catalogue) {}

  // Network protocols need the server listed for that protocol under [Servers]. An empty server
  // connects but leaves section_ empty, so no aliases are found. Single-user and registry paths
  // use [Aliases] and ignore the server.
  bool Connect(TffProtocolType protocol, const QString& server) override {
    Disconnect();
    if (protocol == ptTCPIP || protocol == ptIPXSPX || protocol == ptNetBIOS) {
      if (!server.isEmpty() && !ServerNames(protocol).contains(server, Qt::CaseInsensitive)) return false;
      section_ = server.isEmpty() ? QString() : QStringLiteral("Aliases ") + server;
    } else {
      section_ = QStringLiteral("Aliases");  // the single-user engine of this machine
    }
    return true;
  }
  void Disconnect() override { section_.clear(); }
  QStringList ServerNames(TffProtocolType protocol) const override {
    if (protocol != ptTCPIP && protocol != ptIPXSPX && protocol != ptNetBIOS) return {};
    TIniFile ini(catalogue_);
    QStringList result;
    for (const QString& name : ini.ReadSection(QStringLiteral("Servers"))) {
      // A value such as "TCPIP, IPXSPX" is split at commas and each word is trimmed and compared
      // without case.
      const QStringList words = ini.ReadString(QStringLiteral("Servers"), name, QString()).split(',');
      for (const QString& w : words)
        if (w.trimmed().compare(ProtocolWord(protocol), Qt::CaseInsensitive) == 0) result << name;
    }
    return result;
  }
  QStringList AliasNames() const override {
    if (section_.isEmpty()) return {};
    return TIniFile(catalogue_).ReadSection(section_);
  }
  QString AliasPath(const QString& alias) const override {
    if (section_.isEmpty() || alias.isEmpty()) return {};
    TIniFile ini(catalogue_);
    // Keys are compared without case, and the value is then read under the key's stored spelling.
    for (const QString& name : ini.ReadSection(section_))
      if (name.compare(alias, Qt::CaseInsensitive) == 0) return ini.ReadString(section_, name, QString());
    return {};
  }
  std::unique_ptr<TffCursor> OpenTable(const QString& alias, const QString& table, const QString& index,
                                       const TffRange& range) override {
    const QString folder = AliasPath(alias);
    if (folder.isEmpty()) throw EffError(QStringLiteral("Alias %1 neexistuje").arg(alias));
    // Example: table "firm" in alias folder /data/old opens /data/old/FIRM.ffd.
    const QString file = QDir(folder).filePath(table.toUpper() + QStringLiteral(".ffd"));
    if (table.isEmpty() || table.contains('/') || !QFileInfo(file).isFile())
      throw EffError(QStringLiteral("Tabulka %1 neexistuje (soubor %2)").arg(table, file));
    try {
      return std::make_unique<TffSqliteCursor>(file, table, index, range);
    } catch (const EffError& e) {
      // The engine's own words name no file: a damaged table is found by its file.
      throw EffError(QStringLiteral("soubor %1: %2").arg(file, e.Message));
    }
  }

 private:
  QString catalogue_;
  QString section_;  // the alias section of the connected server; empty: not connected
};

}  // namespace

// The catalogue used when CreateStandInEngine gets an empty name.
QString DefaultOldServersFile() { return SpecialFolders::programHome() + QStringLiteral("/OldServers.ini"); }

std::unique_ptr<TffEngine> CreateStandInEngine(const QString& catalogue) {
  return std::make_unique<TffStandInEngine>(catalogue.isEmpty() ? DefaultOldServersFile() : catalogue);
}

// --- TFlashFilerObject -----------------------------------------------------------

TFlashFilerObject::TFlashFilerObject(std::unique_ptr<TffEngine> engine)
    : engine_(engine ? std::move(engine) : CreateStandInEngine()) {}

// Leaves the engine disconnected before it is destroyed.
TFlashFilerObject::~TFlashFilerObject() { Disconnect(); }

// Drops the engine's connection, so the next SetConnected(true) uses the new protocol.
void TFlashFilerObject::SetProtocol(TffProtocolType protocol) {
  engine_->Disconnect();
  protocol_ = protocol;
}

// An empty name keeps the current connection; a new name drops it.
void TFlashFilerObject::SetServerName(const QString& name) {
  ServerName = name;
  if (!name.isEmpty()) engine_->Disconnect();
}

// Always disconnects first. Server names are cut to 255 characters, and on refusal it throws with
// Connected still false.
void TFlashFilerObject::SetConnected(bool value) {
  Disconnect();
  if (value && !engine_->Connect(protocol_, ServerName.left(255)))
    throw EffError(QStringLiteral("Server %1 neodpovídá").arg(ServerName));
  Connected = value;
}

// Turns the EffError of SetConnected into false.
bool TFlashFilerObject::Connect() {
  try {
    SetConnected(true);
    return true;
  } catch (const EffError&) {
    return false;
  }
}

void TFlashFilerObject::Disconnect() {
  engine_->Disconnect();
  Connected = false;
}

// Sets the protocol before the server, because each setter may drop the connection. The caller
// still has to connect before opening tables.
QString TFlashFilerObject::OpenProfilPath(const QString& path) {
  QString server, alias;
  SetProtocol(ParseProfilPath(path, server, alias));
  SetServerName(server);
  return alias;
}

QString TFlashFilerObject::GetAliasPath(const QString& alias) const { return engine_->AliasPath(alias); }

// --- TffTable --------------------------------------------------------------------

void TffTable::Bind(const QString& tableName, const QString& indexName, const QString& databaseName) {
  // Only TableName keeps its old value when given empty; the database and index names are replaced
  // even by empty ones. The range is cleared, so SetRange must come after Bind.
  Close();
  DatabaseName = databaseName;
  if (!tableName.isEmpty()) TableName = tableName;
  IndexName = indexName;
  range_ = TffRange();
}

// Applies from the next Open onward; an open cursor keeps its rows.
void TffTable::SetRange(const QVariant& low, const QVariant& high) {
  range_.Active = true;
  range_.Low = low;
  range_.High = high;
}

void TffTable::Open() {
  Close();
  // Throws EffError from the engine and leaves the table closed when opening fails.
  cursor_ = owner_->Engine().OpenTable(DatabaseName, TableName, IndexName, range_);
}

QVariant TffTable::FieldByName(const QString& name) const {
  if (!cursor_) return {};
  return cursor_->Value(cursor_->FieldIndex(name));
}

// The text goes both to the debug callback and to *reason; each is optional.
bool OpenOldTable(TffTable& table, const std::function<void(const QString&)>& onDebug, QString* reason) {
  try {
    table.Open();
    return true;
  } catch (const EffError& e) {
    if (onDebug) onDebug(e.Message);
    if (reason) *reason = e.Message;
    return false;
  }
}
