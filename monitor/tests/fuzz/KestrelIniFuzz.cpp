// Kestrel.ini as the monitor reads it: any file loads without harm into the
// monitor's settings, its folder, mailbox and FTP lists and its import template.
// Input: the file's bytes.
#include <QFile>

#include "FuzzSupport.h"
#include "KestrelManager.h"

namespace {

// Time stands; the timer never ticks.
class TStillClock : public TKestrelClock {
 public:
  TDateTime Now() override { return 45306.0; }
  void StartTimer(int, std::function<void()>) override {}
  void SetTimerEnabled(bool) override {}
};

// One manager for the process: each input is a new load of its settings.
TKestrelManager& manager() {
  static TKestrelManager* m = [] {
    Fuzz::PrivateEnvironment();
    auto* created = new TKestrelManager(std::make_unique<TStillClock>());
    created->IniFileName = Fuzz::Folder() + QStringLiteral("/Kestrel.ini");
    return created;
  }();
  return *m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKestrelManager& m = manager();
  if (Fuzz::WriteFile(QStringLiteral("Kestrel.ini"), Fuzz::Bytes(data, size)).isEmpty()) return 0;
  m.LoadFromIni();
  for (int i = 0; i < m.Folders.Count(); ++i) m.IsWorkFolder(m.Folders.GetItem(i)->Path);
  m.WorkFolder();
  QFile::remove(m.IniFileName);
  return 0;
}
