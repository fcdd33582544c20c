#include "ExtendedTables.h"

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
  TDBEngine db;
  // Connection failures reach the caller as text only, never as an engine error.
  db.OnError = engine->OnError;
  db.OnErrorTable = engine->OnErrorTable;
  db.OnErrorQuery = engine->OnErrorQuery;
  QString server, alias;
  int type = stNone;
  engine->ParseProfilPath(engine->ProfilPath, server, type, alias);
  if (type == stDirect) {
    // The system database is an alias of the embedded engine, not a folder path.
    db.SetServerType(stDirect);
    db.SetAlias(system);
    db.SetProfilName(system);
  } else {
    db.SetProfilPath(db.BuildProfilPath(type, server, system));
  }
  if (!db.Open()) return;
  db.LastErrorCode = 0;
  bool exists = db.ExistsAlias(system) && db.ExistsTable(QStringLiteral("EXTTABLES"));
  bool read = db.LastErrorCode == 0;  // a database that cannot be read is no empty list
  if (exists) {
    TPellQuery* query = db.AddQuery(QStringLiteral("EXTTABLES"));
    query->SQL.clear();
    sql_->SelectFromTable(query->SQL, QStringLiteral("EXTTABLES"));
    read = query->OpenQuery();
    for (; read && !query->Eof(); query->Next()) {
      TExtendedTable* table = Tables.AddTable(query->FieldByName(QStringLiteral("TABLENAME"))->AsString());
      table->ID = query->FieldByName(QStringLiteral("ID"))->AsInteger();
      table->Modul = query->FieldByName(QStringLiteral("MODUL"))->AsString();
      table->Description = query->FieldByName(QStringLiteral("DESC"))->AsString();
      table->Synchro = query->FieldByName(QStringLiteral("SYNCHRO"))->AsBoolean();
      table->SyncTypeImport = query->FieldByName(QStringLiteral("SYNTYPEIMPORT"))->AsInteger();
      table->ExportIndex = query->FieldByName(QStringLiteral("TERNINDEX"))->AsString();
      table->ImportIndex = query->FieldByName(QStringLiteral("PLOVERINDEX"))->AsString();
      read = query->LastErrorCode == 0;
    }
    query->Close();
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
