// Tables and queries of a profile, as the programs use them.
//
// TPellDBDataSet (PellDBDataSet.h) holds what tables and queries share: the
// session, the profile name, the connection while open, and the reporting of
// failures. TPellBaseTable (PellBaseTable.h) is the cursor over one table, with
// the text of its statements built by TPellCursorSql (PellCursorSql.h);
// TPellBaseQuery (PellBaseQuery.h) runs SQL with named parameters. This header
// adds the classes the programs create (TPellTable, TPellQuery), an engine's
// named lists of them, and the routines that open a data set and show its
// errors. One thread per object.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "PellBaseQuery.h"
#include "PellBaseTable.h"
#include "PellDBDataSet.h"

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
  TPellTable* Table(int index) const { return At(index); }
};

class TPellQueryList : public TPellDataSetList<TPellQuery> {
 public:
  TPellQuery* AddQuery(const QString& name) { return Add(name); }
  TPellQuery* Query(int index) const { return At(index); }
};

// Opens any data set without raising; false when it did not open.
bool ST_Open(TDataSet* dataSet);
// Shows a table error in a box, unless the quit flag is set; code 11276
// (PellDBErrors::ConnectionLost) goes to the connection-lost handler instead.
// Only tests call it: the box of a table error, with the lost connection passed on.
void ShowTableError(int code, const QString& text, TDataSet* dataSet);
// The handler ShowTableError calls for a lost connection (with 0); none by default.
// For tests: receives the lost connection ShowTableError passes on.
void SetConnectionLostHandler(std::function<void(int)> handler);
