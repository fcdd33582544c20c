/*
 * Implements the non-virtual bookkeeping of TDBConnection: readers released before every write,
 * per-table write counters, the engine's error-code translation, logical index names in table
 * descriptors, and a default table lock that only checks that the table exists.
 */
#include "PellDBConnection.h"

#include <algorithm>

// A reader registered twice is kept once, so one RemoveReader call drops it.
void TDBConnection::AddReader(TDBReader* reader) {
  if (std::find(readers_.begin(), readers_.end(), reader) == readers_.end()) readers_.push_back(reader);
}

void TDBConnection::RemoveReader(TDBReader* reader) {
  readers_.erase(std::remove(readers_.begin(), readers_.end(), reader), readers_.end());
}

void TDBConnection::BeforeWrite(const QString& table) {
  // Example: with untargeted count 5 and table T at 0, this decrement and BeforeWrite's increment
  // leave 5 while T becomes 1. TableWriteSerial(T) rises by one and other tables' serials stay as
  // they were.
  --untargetedWrites_;  // counted for the table alone
  ++tableWrites_[table.toUpper()];
  BeforeWrite();
}

void TDBConnection::BeforeWrite() {
  ++untargetedWrites_;
  ++writeSerial_;
  // A write made by a reader while it is being released starts no nested release.
  if (releasing_) return;
  releasing_ = true;
  // A reader may remove itself while being released. (The list's copy keeps
  // its storage: a write allocates nothing here.)
  releaseList_.assign(readers_.begin(), readers_.end());
  for (TDBReader* reader : releaseList_)
    if (std::find(readers_.begin(), readers_.end(), reader) != readers_.end()) reader->ReleaseReader();
  releasing_ = false;
}

int PellDBErrors::TranslateEngineCode(int code) {
  if (code == ConnectionLost) return 2;
  if (code == ServerNotReachable) return 3;
  return code;
}

void TTableDescriptor::AddIndex(const QString& physical, const QStringList& fields, const QStringList& caseInsensitive,
                                const QStringList& descending, bool unique, bool primary) {
  TIndexDef def;
  def.Fields = fields.join(';');
  def.CaseInsFields = caseInsensitive.join(';');
  def.DescFields = descending.join(';');
  if (!caseInsensitive.isEmpty()) def.Options |= ixCaseInsensitive;
  // Set only when every field is descending. With two fields and one descending, only DescFields
  // records it.
  if (!descending.isEmpty() && descending.size() == fields.size()) def.Options |= ixDescending;
  if (unique) def.Options |= ixUnique;
  const QString prefix = Name.toUpper() + '$';
  // For example, table Orders with physical name ORDERS$BYDATE gives BYDATE.
  def.Name = physical.startsWith(prefix, Qt::CaseInsensitive) ? physical.mid(prefix.size()) : physical;
  if (primary || def.Name.compare(QLatin1String("PRIMARY"), Qt::CaseInsensitive) == 0) {
    def.Name = QStringLiteral("PRIMARY");
    def.Options |= ixPrimary | ixUnique;
    Indexes.insert(Indexes.begin(), def);
  } else {
    Indexes.push_back(def);
  }
}

QString TDBConnection::DescribedName(const QString& table) {
  TTableDescriptor desc;
  if (!Describe(table, desc)) throw EDatabaseError(-1, QStringLiteral("Tabulka %1 neexistuje").arg(table));
  return desc.Name;
}

// Default for databases whose transactions already hold the write lock: it only confirms that the
// table exists.
void TDBConnection::LockAgainstWriters(const QString& table) { DescribedName(table); }
