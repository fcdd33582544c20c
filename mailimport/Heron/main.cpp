// Heron: the e-mail import service, a service program (RunServiceProgram). Runs in
// the foreground under systemd until SIGTERM (or SIGINT); "/install" and
// "/uninstall" register and remove its unit under the name its settings give,
// "--help" and "--version" answer at once. Exit codes: 0 done, 1 the service could
// not start or the command failed, 2 a refused command line.
#include "HeronProgram.h"

int main(int argc, char* argv[]) { return RunServiceProgram(argc, argv, HeronProgramInfo()); }
