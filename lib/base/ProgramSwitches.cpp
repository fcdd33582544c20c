/*
 * Handles the command-line switches that programs share. Handle first looks through all arguments
 * for --help, /? or --version and prints the usage or the version line with status 0. Otherwise
 * UnknownSwitch tests each argument against the switch list of TProgramUsage. The first argument
 * not accepted is reported on standard error, and the status is kExitUsage. The result -1 tells
 * the caller to go on.
 */
#include "ProgramSwitches.h"

#include <cstdio>

#include "PellSysUtils.h"

namespace ProgramSwitches {

namespace {

bool accepted(const QString& argument, const TProgramUsage& usage) {
  for (const QString& s : usage.Switches) {
    // A switch without a trailing "=" must match the whole argument, without regard to case.
    if (!s.endsWith(QLatin1Char('='))) {
      if (argument.compare(s, Qt::CaseInsensitive) == 0) return true;
      continue;
    }
    // The name, one separator character (whatever it is) and the value.
    const QString name = s.chopped(1);
    // For "/LOG=" the name is "/LOG", so "/log=x" or "/LOG:x" is accepted. A bare "/LOG" is not,
    // because at least one character must follow the name.
    if (argument.size() > name.size() && argument.startsWith(name, Qt::CaseInsensitive)) return true;
  }
  const bool isSwitch = argument.startsWith(QLatin1Char('/')) || argument.startsWith(QLatin1Char('-'));
  // An argument that does not start with "/" or "-" passes only when the usage allows free
  // arguments.
  return usage.FreeArguments && !isSwitch;
}

void print(std::FILE* stream, const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), stream);
  std::fflush(stream);
}

}  // namespace

QStringList Arguments(int argc, char** argv) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

QString UnknownSwitch(const QStringList& arguments, const TProgramUsage& usage) {
  for (const QString& a : arguments)
    if (!accepted(a, usage)) return a.isEmpty() ? QStringLiteral("\"\"") : a;
  return QString();
}

QString VersionLine(const QString& program) { return program + QLatin1Char(' ') + PellSysUtils::ProgramVersion(); }

void PrintError(const QString& text) { print(stderr, text + QLatin1Char('\n')); }

int Handle(int argc, char** argv, const TProgramUsage& usage) {
  const QStringList arguments = Arguments(argc, argv);
  for (const QString& a : arguments) {
    // These three are compared exactly and with case, unlike the switches of the usage.
    if (a == QLatin1String("--help") || a == QLatin1String("/?")) {
      print(stdout, usage.Usage);
      return 0;
    }
    if (a == QLatin1String("--version")) {
      print(stdout, VersionLine(usage.Program) + QLatin1Char('\n'));
      return 0;
    }
  }
  const QString unknown = UnknownSwitch(arguments, usage);
  if (unknown.isEmpty()) return -1;
  // QString::arg with two strings fills %1 with the program and %2 with the unknown argument,
  // whatever their order in the text.
  PrintError(QStringLiteral("Neznámý přepínač příkazové řádky: %2 (přepínače vypíše %1 --help)")
                 .arg(usage.Program, unknown));
  return kExitUsage;
}

}  // namespace ProgramSwitches
