// The backup program Backup.
#include "BackupForm.h"

int main(int argc, char** argv) {
  return OspreyToolMain(argc, argv, QStringLiteral("Backup"), [] { return std::make_unique<TFM_Backup>(); });
}
