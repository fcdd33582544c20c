// The import program Plover.
#include "PloverForm.h"

int main(int argc, char** argv) {
  return OspreyToolMain(argc, argv, QStringLiteral("Plover"), [] { return std::make_unique<TFM_Plover>(); });
}
