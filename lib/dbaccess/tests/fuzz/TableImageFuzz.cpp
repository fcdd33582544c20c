// Table images (.tbl) as Restore loads them into a profile: any file is loaded or
// refused without harm, and a table loaded from an image opens and reads to its
// end. Input: the image file's bytes.
#include <QDir>
#include <QFile>

#include "FuzzSupport.h"
#include "PellDBClasses.h"

namespace {

// One embedded profile for the process; every input replaces its table FIRM.
TDBEngine& engine() {
  static TDBEngine* e = [] {
    Fuzz::PrivateEnvironment();
    const QString profile = Fuzz::Folder() + QStringLiteral("/data/FIRMA");
    QDir().mkpath(profile);
    auto* created = new TDBEngine;
    created->SetProfilPath(QStringLiteral("DIRECT://") + profile);
    Fuzz::Check(created->Open(), "the profile does not open");
    return created;
  }();
  return *e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDBEngine& e = engine();
  static TPellTable* firm = e.AddTable(QString(), QStringLiteral("FIRM"));
  const QString image = Fuzz::Folder() + QStringLiteral("/FIRM.tbl");
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) QFile::remove(image + QLatin1String(suffix));
  if (Fuzz::WriteFile(QStringLiteral("FIRM.tbl"), Fuzz::Bytes(data, size)).isEmpty()) return 0;
  if (e.LoadTableImage(image, QStringLiteral("FIRM"))) {
    Fuzz::Check(firm->OpenTable(), "a loaded table does not open");
    for (firm->First(); !firm->Eof(); firm->Next()) {
      for (int i = 0; i < firm->FieldCount(); ++i) firm->Fields(i)->AsString();
    }
    firm->Close();
  }
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) QFile::remove(image + QLatin1String(suffix));
  return 0;
}
