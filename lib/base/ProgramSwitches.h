// What every program answers before anything else starts (before a window, a display
// or a settings file is needed): "--help" prints the usage, "--version" the version
// the build stamped, and a switch the program does not know is refused, so that a
// mistyped switch never starts a window or a service unnoticed.
//
// Stateless; call from main() before the Qt application exists.
#pragma once

#include <QString>
#include <QStringList>

namespace ProgramSwitches {

// The exit status of a refused command line.
constexpr int kExitUsage = 2;

struct TProgramUsage {
  QString Program;  // the file name, e.g. "Kestrel"
  QString Usage;    // the answer to --help, ending with a line break
  // The program's switches, compared without case: "/INI=" accepts "/INI", one
  // separator character and a value ("/INI=file"); "/EXECUTE" only itself. An argument that is no switch (not starting with "/" or
  // "-") is accepted when FreeArguments is set.
  QStringList Switches;
  bool FreeArguments = false;
};

// The arguments of argv after the program's name, decoded as the terminal sends them.
QStringList Arguments(int argc, char** argv);
// The first argument that Usage does not accept; empty when all are accepted.
QString UnknownSwitch(const QStringList& arguments, const TProgramUsage& usage);
// -1 when the program goes on; else the status it ends with after printing: 0 for
// --help and --version (stdout), kExitUsage for an unknown switch (stderr, Czech).
int Handle(int argc, char** argv, const TProgramUsage& usage);
// The line --version prints: "<Program> <version>".
QString VersionLine(const QString& program);
// Writes one line to the standard error output (the journal of a service).
void PrintError(const QString& text);

}  // namespace ProgramSwitches
