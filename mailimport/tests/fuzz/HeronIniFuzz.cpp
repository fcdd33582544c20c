// Heron.ini as the e-mail import reads it: any file loads without harm into the
// import settings and their account list, and the settings it gave save again.
// Input: the file's bytes.
#include <QFile>

#include "FuzzSupport.h"
#include "PellSettings.h"
#include "hnService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::PrivateEnvironment();
  const QString name = Fuzz::WriteFile(QStringLiteral("Heron.ini"), Fuzz::Bytes(data, size));
  if (name.isEmpty()) return 0;
  {
    TPlStorageIni storage(name, true);
    ThnSettings settings;
    settings.SetStorage(&storage, false, true);
    const QStringList accounts = settings.ImapAccountList();
    Fuzz::Check(accounts.size() <= ThnSettings::kMaxAccounts, "more accounts than the settings hold");
    settings.Fault();
    settings.Save();
    ThnSettings again;
    again.SetStorage(&storage, false, true);
    again.ImapAccountList();
  }
  QFile::remove(name);
  return 0;
}
