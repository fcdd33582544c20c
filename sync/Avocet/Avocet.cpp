// The direct synchronisation program Avocet.
#include "AvocetForm.h"

int main(int argc, char** argv) {
  return OspreyToolMain(argc, argv, QStringLiteral("Avocet"), [] { return std::make_unique<TFM_Avocet>(); });
}
