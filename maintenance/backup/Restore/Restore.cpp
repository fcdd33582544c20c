// The restore program Restore.
#include "RestoreForm.h"

int main(int argc, char** argv) {
  return OspreyToolMain(argc, argv, QStringLiteral("Restore"), [] { return std::make_unique<TFM_Restore>(); });
}
