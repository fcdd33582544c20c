// Kestrel: the windowed synchronisation monitor. One instance per user: a second
// start brings the running window to the front and ends. Without a display it does
// not start (status 1): monitoring with no one watching is the service's job, and a
// hidden window would monitor unseen.
#include <QApplication>

#include "ProgramGuard.h"
#include "KestrelForm.h"
#include "PellApplication.h"
#include "PellMutexes.h"
#include "ProcessControl.h"
#include "ProgramSwitches.h"

namespace {

int run(int argc, char* argv[]) {
  const ProgramSwitches::TProgramUsage usage{
      QStringLiteral("Kestrel"),
      QStringLiteral("Kestrel - Synchronizace - monitorování došlých dat (okno monitoru)\n"
                     "Použití: Kestrel [/INI=soubor] [/LOG=soubor] [/EXECUTE]\n\n"
                     "  /INI=soubor  jiný soubor nastavení než Kestrel.ini v domovské složce\n"
                     "  /LOG=soubor  jiný protokol CSV než Kestrel.csv\n"
                     "  /EXECUTE     spustí monitorování hned po otevření okna\n"
                     "  --help       vypíše tento text, --version verzi programu\n\n"
                     "Okno potřebuje displej; bez obsluhy sleduje složky služba KestrelSrvc.\n"),
      {QStringLiteral("/INI="), QStringLiteral("/LOG="), QStringLiteral("/EXECUTE")}};
  if (const int status = ProgramSwitches::Handle(argc, argv, usage); status >= 0) return status;
  TPellApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kestrel"));
  QApplication::setApplicationVersion(QStringLiteral(PELL_VERSION));
  QApplication::setOrganizationName(QStringLiteral("Pellane"));
  if (NoDisplay()) {
    ProgramSwitches::PrintError(QStringLiteral(
        "Kestrel: program běží bez displeje, okno nikdo neuvidí. Bez obsluhy sleduje složky služba KestrelSrvc."));
    return 1;
  }
  if (!SettingsHomeUsable()) return 1;
  if (!CheckInstance(QStringLiteral("PellaneKestrel"), QStringLiteral("TFM_Kestrel"))) return 0;
  QStringList arguments = QApplication::arguments();
  arguments.removeFirst();
  TFM_Kestrel form(arguments);
  InstanceWindowCreated(QStringLiteral("TFM_Kestrel"), [&form] {
    form.showNormal();
    ForceForegroundWindow(&form);
  });
  // A close request (SIGTERM: logout, shutdown, kill) ends the program as "Ukončit"
  // does, without asking: monitoring stops at the next poll and the settings are saved.
  TCloseRequestHandler closeRequest([&form] {
    form.CloseOnRequest();
    QApplication::quit();
  });
  form.Launch();
  return application.App().exec();
}

}  // namespace

int main(int argc, char* argv[]) {
  return ProgramGuard::RunGuarded(QStringLiteral("Kestrel"), 1, [&] { return run(argc, argv); });
}
