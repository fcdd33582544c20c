// Repair's raw reading of a damaged profile file: any file is opened or refused
// without harm; its pages are surveyed for three lost tables (two of the same
// shape, one whose key is the rowid) and their rows read, and every table it
// stores is read past its damage; the pages read stay
// within a bound linear in the file's size, whatever its cells and overflow
// chains claim. Input: the database file's bytes.
#include <QFile>

#include "DamagedProfile.h"
#include "FuzzSupport.h"
#include "PellFieldTypes.h"

namespace {

TTableDescriptor firmShape(const QString& name) {
  TTableDescriptor d;
  d.Name = name;
  d.Fields.Add(QStringLiteral("CPCF"), ftInteger, 0, true);
  d.Fields.Add(QStringLiteral("CF"), ftInteger, 0, true);
  d.Fields.Add(QStringLiteral("FIRMA"), ftWideString, 100);
  d.Fields.Add(QStringLiteral("POZN"), ftMemo);
  d.Indexes.Add(QStringLiteral("PRIMARY"), QStringLiteral("CPCF;CF"), ixPrimary);
  return d;
}

TTableDescriptor wordShape() {
  TTableDescriptor d;
  d.Name = QStringLiteral("WORDS");
  d.Fields.Add(QStringLiteral("CW"), ftInteger, 0, true);
  d.Fields.Add(QStringLiteral("STRING"), ftWideString, 25);
  d.Indexes.Add(QStringLiteral("PRIMARY"), QStringLiteral("CW"), ixPrimary);
  return d;
}

void removeFiles(const QString& file) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) QFile::remove(file + QLatin1String(suffix));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::PrivateEnvironment();
  const QString file = Fuzz::Folder() + QStringLiteral("/profile.db");
  removeFiles(file);
  if (Fuzz::WriteFile(QStringLiteral("profile.db"), Fuzz::Bytes(data, size)).isEmpty()) return 0;
  try {
    TDamagedProfile profile(file);
    const TTableDescriptor shapes[] = {firmShape(QStringLiteral("FIRM")), firmShape(QStringLiteral("FIRM2")), wordShape()};
    for (const TTableDescriptor& shape : shapes) profile.AddLostTable(shape);
    (void)profile.UntoldApart();
    (void)profile.ForeignRows();
    // The lost tables from the pages, the stored ones through their b-trees past damage.
    QStringList tables;
    for (const TTableDescriptor& shape : shapes) tables << shape.Name;
    tables += profile.TableNames();
    for (const QString& table : tables) {
      TTableDescriptor desc;
      if (!profile.Describe(table, desc)) continue;
      QStringList columns;
      for (const TFieldDef& f : desc.Fields) columns << f.Name;
      const TDamagedProfile::TRows rows = profile.ReadRows(table, columns);
      Fuzz::Check(rows.Expected >= qint64(rows.Rows.size()), "fewer rows expected than read");
      for (const auto& row : rows.Rows) Fuzz::Check(row.size() == size_t(columns.size()), "a row of another width");
    }
    // The survey reads each page once (an overflow page for one cell only) and
    // each table reads its own pages again: a few passes over the file at most.
    const qint64 pages = qint64(size) / 512 + 1;
    Fuzz::Check(profile.PagesRead() <= 4 * pages, "pages read beyond a few passes over the file");
  } catch (const EDatabaseError&) {
    // A file SQLite refuses is refused.
  }
  removeFiles(file);
  return 0;
}
