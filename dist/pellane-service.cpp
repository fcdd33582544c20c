// pellane-service: the one program a user other than root runs as root (through
// pkexec and its own polkit action), to install, uninstall, start and stop the
// system's services. It does only those steps and trusts nothing of its caller's
// environment (Elevation::RunHelper).
#include <QCoreApplication>

#include "Elevation.h"

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  return Elevation::RunHelper(app.arguments().mid(1));
}
