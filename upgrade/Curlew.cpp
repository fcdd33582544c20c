// The upgrade tool Curlew: converts a profile of the previous major version into
// a new profile. It waits for a person: started without a display it says so
// and ends at once with status 9. SIGTERM stops it like "Storno" without the
// question: status 1.
#include <QApplication>
#include <csignal>
#include <cstdio>

#include "CommandLine.h"
#include "CurlewForm.h"
#include "PellApplication.h"
#include "PellMutexes.h"
#include "PellSysUtils.h"
#include "ServiceSignals.h"

namespace {
void printError(const QString& text) { std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData()); }
}  // namespace

int main(int argc, char** argv) {
  TServiceSignals::Block({SIGTERM});
  TPellApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Curlew"));
  const QStringList parameters = CommandLine::processArguments();
  if (parameters.contains(QStringLiteral("--version"))) {
    std::printf("Curlew %s\n", PellSysUtils::ProgramVersion().toLocal8Bit().constData());
    return 0;
  }
  if (parameters.contains(QStringLiteral("--help"))) {
    std::printf("%s", QStringLiteral("Curlew – Převod dat z Tessary 4.x na Tessary 5\n"
                                     "Průvodce převede profil předchozí verze do nového profilu na místním serveru.\n"
                                     "Přepínače: /PROTOCOL=n a /SERVERNAME=jméno (server nového profilu), /DEBUG, "
                                     "--help, --version\n")
                          .toLocal8Bit()
                          .constData());
    return 0;
  }
  if (NoDisplay()) {
    printError(QStringLiteral("Curlew: průvodce převodem dat potřebuje displej a obsluhu; bez nich jej nelze spustit."));
    return 9;
  }
  if (!CheckInstance(QStringLiteral("PellaneCurlew"), QStringLiteral("TFM_Upgrade"))) {
    printError(QStringLiteral("Program Curlew již běží; toto spuštění končí."));
    return 75;
  }
  TFM_Upgrade form(parameters);
  InstanceWindowCreated(QStringLiteral("TFM_Upgrade"), [&form] { form.WMRestoreApp(); });
  TServiceSignals stop({SIGTERM}, [&form](int) {
    form.ExitCode = 1;
    if (form.CurlewManager().Running)
      form.CurlewManager().Abort();
    else
      form.close();
  });
  form.show();
  application.App().exec();
  return form.ExitCode;
}
