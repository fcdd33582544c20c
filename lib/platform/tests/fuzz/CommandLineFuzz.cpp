// Command lines split by the Windows rule: any text splits without harm, and the
// arguments survive being joined and split again. Input: the command line, UTF-8.
#include "CommandLine.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QStringList arguments = CommandLine::split(QString::fromUtf8(Fuzz::Bytes(data, size)));
  for (const QString& a : arguments) Fuzz::Check(!a.contains(QLatin1Char('"')), "a quote stayed in an argument");
  Fuzz::Check(CommandLine::split(CommandLine::join(arguments)) == arguments, "arguments changed on join and split");
  return 0;
}
