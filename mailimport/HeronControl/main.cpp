// HeronControl: the control panel of the e-mail import service. With a verb
// (StartSvc, StopSvc, InstallSvc, UnInstallSvc and its argument) it is the elevated
// copy the panel runs through pkexec: it does that one step and ends without a
// window. Otherwise it shows the panel.
#include <QApplication>
#include <QFileInfo>

#include "PellApplication.h"
#include "PellWinSvc.h"
#include "SpecialFolders.h"
#include "hncMain.h"

int main(int argc, char* argv[]) {
  QStringList parameters;
  for (int i = 1; i < argc; ++i) parameters << QString::fromLocal8Bit(argv[i]);
  PellWinSvc::TSystemdManager manager;
  if (parameters.size() >= 2) {
    // The verbs need no display; the service program is the one beside the panel.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("HeronControl"));
    const QString folder = QFileInfo(QCoreApplication::applicationFilePath()).absolutePath();
    if (PellWinSvc::RunVerb(parameters, manager, folder) >= 0) return 0;
  }
  TPellApplication application(argc, argv);
  // The version information the About box shows.
  QApplication::setApplicationName(QStringLiteral("HeronControl"));
  QApplication::setApplicationVersion(QStringLiteral(PELL_VERSION));
  QApplication::setOrganizationName(QStringLiteral("Pellane"));
  TFM_MailSenderControlMain form(manager);
  form.show();
  return application.App().exec();
}
