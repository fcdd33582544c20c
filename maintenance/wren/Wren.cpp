// The new-profile wizard Wren. It waits for a person: started without a
// display (cron, a service) it says so and ends at once with status 9.
// SIGTERM stops it like "Storno" without the question: status 1.
#include <QApplication>
#include <csignal>
#include <cstdio>

#include "CommandLine.h"
#include "PellApplication.h"
#include "PellMutexes.h"
#include "PellSysUtils.h"
#include "ServiceSignals.h"
#include "WrenForm.h"

namespace {

void printError(const QString& text) { std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData()); }

}  // namespace

int main(int argc, char** argv) {
  TServiceSignals::Block({SIGTERM});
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
  // A stop request (SIGTERM) stops a run, which then cleans up and closes the
  // window, or closes an idle window; either way the status is 1.
  TServiceSignals stop({SIGTERM}, [&form](int) {
    form.ExitCode = 1;
    if (form.WrenManager().Running)
      form.WrenManager().Abort();
    else
      form.close();
  });
  form.show();
  application.App().exec();
  return form.ExitCode;
}
