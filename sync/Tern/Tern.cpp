// The export program Tern.
#include "TernForm.h"

int main(int argc, char** argv) {
  return OspreyToolMain(argc, argv, QStringLiteral("Tern"), [] { return std::make_unique<TFM_Tern>(); });
}
