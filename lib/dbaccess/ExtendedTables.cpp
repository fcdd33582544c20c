#include "ExtendedTables.h"

#include <QScopeGuard>
#include <utility>

#include "PellDBClasses.h"

TExtendedTable* TExtendedTableList::TableByID(int id) const {
  for (const auto& item : items_)
    if (item->ID == id) return item.get();
  return nullptr;
}

TExtendedTable* TExtendedTableList::AddTable(const QString& name) {
  items_.push_back(std::make_unique<TExtendedTable>());
  items_.back()->TableName = name.toUpper();
  return items_.back().get();
}

TExtendedObject::TExtendedObject() : sql_(std::make_unique<TPellSQLObject>()) {}
TExtendedObject::~TExtendedObject() = default;

void TExtendedObject::ClearTables() {
  Tables.Clear();
  Loaded = false;
}

void TExtendedObject::LoadTables(TPellBaseDBEngine* engine) {
  if (Loaded || !engine) return;
  Tables.Clear();
  const QString system = QStringLiteral("!System");
  // On a server the caller's engine reads the list: its sessions are open
  // already, where an engine of our own would open two for every import. The
  // embedded engine's system database is opened afresh, as its alias may have
  // been pointed at another folder since the last read.
  TDBEngine own;
  TPellBaseDBEngine* db = engine;
  if (!engine->IsConnectedToServer()) {
    own.OnError = engine->OnError;
    own.OnErrorTable = engine->OnErrorTable;
    own.OnErrorQuery = engine->OnErrorQuery;
    QString server, alias;
    int type = stNone;
    engine->ParseProfilPath(engine->ProfilPath, server, type, alias);
    if (type == stDirect) {
      // The system database is an alias of the embedded engine, not a folder path.
      own.SetServerType(stDirect);
      own.SetAlias(system);
      own.SetProfilName(system);
    } else {
      own.SetProfilPath(own.BuildProfilPath(type, server, system));
    }
    if (!own.Open()) return;
    db = &own;
  }
  // Failures reach the caller as text only, never as an engine error, and leave
  // its engine's last error and connection state as they were.
  const auto restore = qScopeGuard([db, handler = std::exchange(db->OnErrorEngine, nullptr), code = db->LastErrorCode,
                                    message = db->LastErrorMessage, connected = db->Connected]() mutable {
    db->OnErrorEngine = std::move(handler);
    db->LastErrorCode = code;
    db->LastErrorMessage = message;
    db->Connected = connected;
  });
  db->LastErrorCode = 0;
  // Our own engine's profile is the system database; the caller's is its
  // profile, and its look into the system database finds the database first.
  const QString tableName = QStringLiteral("EXTTABLES");
  const bool exists =
      db == &own ? own.ExistsAlias(system) && own.ExistsTable(tableName) : db->AliasHoldsTable(system, tableName);
  bool read = db->LastErrorCode == 0;  // a database that cannot be read is no empty list
  if (exists) {
    TPellQuery query;
    db->InitQuery(&query, system);
    sql_->SelectFromTable(query.SQL, tableName);
    read = query.OpenQuery();
    for (; read && !query.Eof(); query.Next()) {
      TExtendedTable* table = Tables.AddTable(query.FieldByName(QStringLiteral("TABLENAME"))->AsString());
      table->ID = query.FieldByName(QStringLiteral("ID"))->AsInteger();
      table->Modul = query.FieldByName(QStringLiteral("MODUL"))->AsString();
      table->Description = query.FieldByName(QStringLiteral("DESC"))->AsString();
      table->Synchro = query.FieldByName(QStringLiteral("SYNCHRO"))->AsBoolean();
      table->SyncTypeImport = query.FieldByName(QStringLiteral("SYNTYPEIMPORT"))->AsInteger();
      table->ExportIndex = query.FieldByName(QStringLiteral("TERNINDEX"))->AsString();
      table->ImportIndex = query.FieldByName(QStringLiteral("PLOVERINDEX"))->AsString();
      read = query.LastErrorCode == 0;
    }
    query.Close();
  }
  if (read)
    Loaded = true;
  else
    Tables.Clear();
}

TExtendedObject& ExtendedObject() {
  static TExtendedObject object;
  return object;
}
