// A connection to one SQLite database file (a profile's profile.db or a table
// image), with the ICU Czech collations registered.
//
// The file is opened in WAL mode with a busy timeout, so several programs can
// read while one writes. SQLite types stay inside this unit and its source.
// Owned by the SQLite backend (or by a table-image operation); one thread.
#pragma once

#include <QString>

#include "PellDBConnection.h"

struct sqlite3;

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
  void Commit() override;
  void Rollback() override;
  bool InTransaction() const override;
  bool InUseByOthers() override;
  QString DatabaseName() const override { return fileName_; }
  void RenameTable(const TTableDescriptor& table, const QString& newName) override;

  void StartReadTransaction() override;

  static constexpr int kBusyTimeoutMs = 5000;

 private:
  [[noreturn]] void fail(int rc, const QString& context) const;

  sqlite3* db_ = nullptr;
  QString fileName_;
};
