// The repair program Repair.
#include "RepairForm.h"

int main(int argc, char** argv) {
  return OspreyToolMain(argc, argv, QStringLiteral("Repair"), [] { return std::make_unique<TFM_Repair>(); });
}
