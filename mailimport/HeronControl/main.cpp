// HeronControl: the control panel of the e-mail import service. With a verb
// (StartSvc, StopSvc, InstallSvc, UnInstallSvc and its argument) it is the elevated
// copy the panel runs through pkexec: it does that one step and ends without a
// window, with 0, or with 1 and the reason on stderr. Otherwise it shows the panel, which needs a display: without one it ends
// with status 1 (the service runs without the panel).
#include <QApplication>
#include <QFileInfo>

#include "ProgramGuard.h"
#include "PellApplication.h"
#include "PellWinSvc.h"
#include "ProgramSwitches.h"
#include "SpecialFolders.h"
#include "hncMain.h"

namespace {

bool isVerb(const QString& word) {
  return word == QLatin1String("StartSvc") || word == QLatin1String("StopSvc") ||
         word == QLatin1String("InstallSvc") || word == QLatin1String("UnInstallSvc");
}

}  // namespace

namespace {

int run(int argc, char* argv[]) {
  const ProgramSwitches::TProgramUsage usage{
      QStringLiteral("HeronControl"),
      QStringLiteral("HeronControl - ovládací panel služby importu e-mailů Heron\n"
                     "Použití: HeronControl\n"
                     "         HeronControl StartSvc|StopSvc služba\n"
                     "         HeronControl InstallSvc|UnInstallSvc Heron\n\n"
                     "  bez parametrů  otevře panel (potřebuje displej)\n"
                     "  StartSvc, StopSvc          spustí nebo zastaví jednotku služby a počká na ni\n"
                     "  InstallSvc, UnInstallSvc   spustí Heron /install nebo /uninstall ze složky panelu\n"
                     "  (tyto kroky dělá panel jako root přes pkexec)\n"
                     "  --help         vypíše tento text, --version verzi programu\n"),
      {}};
  const QStringList parameters = ProgramSwitches::Arguments(argc, argv);
  // A verb and its argument, nothing else: anything more or less is refused.
  const bool verb = parameters.size() == 2 && isVerb(parameters[0]);
  if (!verb) {
    if (const int status = ProgramSwitches::Handle(argc, argv, usage); status >= 0) return status;
  }
  PellWinSvc::TSystemdManager manager;
  if (verb) {
    // The verbs need no display; the service program is the one beside the panel.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("HeronControl"));
    const QString folder = QFileInfo(QCoreApplication::applicationFilePath()).absolutePath();
    QString error;
    const int status = PellWinSvc::RunVerb(parameters, manager, folder, &error);
    // A failed step is said: the panel's user or the administrator's script sees why.
    if (status != 0) ProgramSwitches::PrintError(QStringLiteral("HeronControl %1: %2").arg(parameters[0], error));
    return status == 0 ? 0 : 1;
  }
  TPellApplication application(argc, argv);
  // The version information the About box shows.
  QApplication::setApplicationName(QStringLiteral("HeronControl"));
  QApplication::setApplicationVersion(QStringLiteral(PELL_VERSION));
  QApplication::setOrganizationName(QStringLiteral("Pellane"));
  if (NoDisplay()) {
    ProgramSwitches::PrintError(QStringLiteral(
        "HeronControl: program běží bez displeje, panel nikdo neuvidí. Službu Heron řídí systemctl."));
    return 1;
  }
  if (!SettingsHomeUsable()) return 1;
  TFM_MailSenderControlMain form(manager);
  form.show();
  return application.App().exec();
}

}  // namespace

int main(int argc, char* argv[]) {
  return ProgramGuard::RunGuarded(QStringLiteral("HeronControl"), 1, [&] { return run(argc, argv); });
}
