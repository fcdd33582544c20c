/*
 * Builds the product's registry key from ProductVersion and detects the /DEBUG switch.
 */
#include "PellTessaryConstants.h"

#include "CommandLine.h"

namespace PellTessaryConstants {

QString RegistryTessary() { return QStringLiteral("\\SOFTWARE\\PELLANE\\Tessary\\%1\\").arg(ProductVersion); }

}  // namespace PellTessaryConstants

bool IsDebug(const QStringList& arguments) {
  for (QString a : arguments) {
    a.remove(QLatin1Char('"'));
    if (a.compare(QLatin1String("/DEBUG"), Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

bool IsDebug() {
  // The process's arguments are scanned only on the first call; that answer is kept for the life
  // of the process.
  static const bool debug = IsDebug(CommandLine::processArguments());
  return debug;
}
