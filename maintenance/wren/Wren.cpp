// The new-profile wizard Wren. It waits for a person: started without a
// display (cron, a service) it says so and ends at once with status 9.
#include <QApplication>
#include <cstdio>

#include "CommandLine.h"
#include "PellApplication.h"
#include "PellMutexes.h"
#include "PellSysUtils.h"
#include "WrenForm.h"

namespace {

void printError(const QString& text) { std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData()); }

}  // namespace

int main(int argc, char** argv) {
  TPellApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Wren"));
  const QStringList parameters = CommandLine::processArguments();
  if (parameters.contains(QStringLiteral("--version"))) {
    std::printf("Wren %s\n", PellSysUtils::ProgramVersion().toLocal8Bit().constData());
    return 0;
  }
  if (parameters.contains(QStringLiteral("--help"))) {
    std::printf("%s",
                QStringLiteral("Wren – Tvorba nového profilu\n"
                               "Průvodce vytvoří na místním databázovém serveru nový profil.\n"
                               "Přepínače: /DEBUG (zobrazí i systémová hlášení), --help, --version\n")
                    .toLocal8Bit()
                    .constData());
    return 0;
  }
  for (const QString& p : parameters)
    if (p.compare(QStringLiteral("/DEBUG"), Qt::CaseInsensitive) != 0)
      printError(QStringLiteral("Neznámý přepínač příkazové řádky: %1").arg(p));
  if (NoDisplay()) {
    printError(QStringLiteral("Wren: průvodce tvorbou profilu potřebuje displej a obsluhu; bez nich jej nelze spustit."));
    return 9;
  }
  if (!CheckInstance(QStringLiteral("PellaneWren"), QStringLiteral("TFM_Wren"))) {
    printError(QStringLiteral("Program Wren již běží; toto spuštění končí."));
    return 75;
  }
  TFM_Wren form;
  InstanceWindowCreated(QStringLiteral("TFM_Wren"), [&form] { form.WMRestoreApp(); });
  form.show();
  application.App().exec();
  return form.ExitCode;
}
