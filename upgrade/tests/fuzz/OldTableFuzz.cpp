// Old tables as Curlew reads them: any table file opens or is refused without harm,
// in file order and in the order of its primary index with a key range, and an
// opened table reads forward to its end. Input: the table file's bytes (an old
// profile's FIRM).
#include <QFile>

#include "FFObject.h"
#include "FuzzSupport.h"

namespace {

// Reads the table to its end as the conversion does (a damaged row ends it).
void readAll(TffTable& table) {
  const QStringList names = table.FieldNames();
  try {
    for (; !table.Eof(); table.Next()) {
      for (const QString& name : names) table.FieldByName(name);
    }
  } catch (const EffError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::PrivateEnvironment();
  const QString catalogue = Fuzz::WriteFile(QStringLiteral("OldServers.ini"),
                                            "[Aliases]\r\nOLD=" + QFile::encodeName(Fuzz::Folder()) + "\r\n");
  if (catalogue.isEmpty() || Fuzz::WriteFile(QStringLiteral("FIRM.ffd"), Fuzz::Bytes(data, size)).isEmpty()) return 0;
  TFlashFilerObject ff(CreateStandInEngine(catalogue));
  ff.SetProtocol(ptSingleUser);
  if (!ff.Connect()) return 0;
  TffTable table(&ff);
  table.Bind(QStringLiteral("FIRM"), QString(), QStringLiteral("OLD"));
  if (OpenOldTable(table)) {
    readAll(table);
    table.Close();
    table.Bind(QStringLiteral("FIRM"), ffPrimaryIndex, QStringLiteral("OLD"));
    if (OpenOldTable(table)) readAll(table);
    table.Close();
    table.SetRange(QVariant(qint64(0)), QVariant(qint64(1000)));
    if (OpenOldTable(table)) readAll(table);
    table.Close();
  }
  QFile::remove(Fuzz::Folder() + QStringLiteral("/FIRM.ffd"));
  return 0;
}
