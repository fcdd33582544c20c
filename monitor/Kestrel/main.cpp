// Kestrel: the windowed synchronisation monitor. One instance per user: a second
// start brings the running window to the front and ends.
#include <QApplication>

#include "KestrelForm.h"
#include "PellApplication.h"
#include "PellMutexes.h"
#include "ProcessControl.h"

int main(int argc, char* argv[]) {
  TPellApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kestrel"));
  QApplication::setApplicationVersion(QStringLiteral(PELL_VERSION));
  QApplication::setOrganizationName(QStringLiteral("Pellane"));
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
    form.Manager().Abort();
    form.CloseMinimizes = false;
    form.close();
    QApplication::quit();
  });
  form.Launch();
  return application.App().exec();
}
