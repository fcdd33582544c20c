// Extended tables: the tables that CRM modules add to a profile.
//
// The list, with how each table is synchronised, is the table EXTTABLES of the
// system database (alias "!System"). It is read once per process into the
// shared object ExtendedObject(); ClearTables makes the next LoadTables read
// again. A read that fails (the system database cannot be opened, the query
// fails) leaves the object not loaded, so a later call tries again; a system
// database without EXTTABLES is an empty list.
//
// The shared object lives until the program ends; one thread uses it.
#pragma once

#include <QString>
#include <memory>
#include <vector>

class TPellBaseDBEngine;
class TPellSQLObject;

class TExtendedTable {
 public:
  qint32 ID = 0;                 // item kind of the table's rows
  QString TableName;             // upper case
  QString Modul;
  QString Description;
  bool Synchro = false;
  qint32 SyncTypeImport = 0;     // 0, 1 or 2: how imported rows are matched
  QString ExportIndex = QStringLiteral("iSYNDATE");
  QString ImportIndex;           // empty: the primary index
  QString DeletedIndex;          // empty: the primary index
};

class TExtendedTableList {
 public:
  int Count() const { return int(items_.size()); }
  TExtendedTable* GetItems(int index) const { return items_.at(size_t(index)).get(); }
  TExtendedTable* TableByID(int id) const;  // the first with that ID, null when none
  TExtendedTable* AddTable(const QString& name);
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TExtendedTable>> items_;
};

class TExtendedObject {
 public:
  TExtendedObject();
  ~TExtendedObject();
  TExtendedObject(const TExtendedObject&) = delete;
  TExtendedObject& operator=(const TExtendedObject&) = delete;

  // Reads EXTTABLES of the system database of the engine's server, once.
  void LoadTables(TPellBaseDBEngine* engine);
  void ClearTables();

  TExtendedTableList Tables;
  bool Loaded = false;

 private:
  std::unique_ptr<TPellSQLObject> sql_;
};

TExtendedObject& ExtendedObject();
