// A plug-in library for the registry tests: "TTestServerModul" runs (automatic kind:
// 42, result number 7 and the input data back), "TRefusingServerModul" refuses Init.
#include "PluginLibrary.h"
#include "ServerModules.h"

namespace {

class TTestServerModul : public TExternalServerModul {
 public:
  int RunAuto(void* data) override {
    SetResult(data, 7);
    return 42;
  }
};

class TRefusingServerModul : public TExternalServerModul {
 public:
  bool Init() override { return false; }
};

TPellBaseExternalModul* createTest() { return new TTestServerModul; }
TPellBaseExternalModul* createRefusing() { return new TRefusingServerModul; }

}  // namespace

PELL_PLUGIN_ENTRY {
  registrar.RegisterClass("TTestServerModul", &createTest);
  registrar.RegisterClass("TRefusingServerModul", &createRefusing);
}
