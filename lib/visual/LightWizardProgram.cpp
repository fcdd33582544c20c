/*
 * Runs a wizard program from its start to its exit status. It answers --version and --help, then
 * refuses unknown switches (status 2), a missing display or an unusable home (9) and a second
 * instance (75). Only then does it build the wizard through the caller's factory and run the event
 * loop until the window closes. A second start is routed to WMRestoreApp and SIGTERM to
 * StopRequested, and the window's ExitCode becomes the status.
 */
#include "LightWizardProgram.h"

#include <csignal>
#include <cstdio>

#include "CommandLine.h"
#include "LightWizard.h"
#include "PellApplication.h"
#include "PellBaseClasses.h"
#include "PellMutexes.h"
#include "PellSysUtils.h"
#include "ProgramGuard.h"
#include "ServiceSignals.h"

namespace {

void printError(const QString& text) { std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData()); }

// Matches by prefix, case ignored: "--Profil=x" passes for the switch "--profil". An empty name in
// the list would accept every parameter.
bool knownSwitch(const QString& parameter, const QStringList& switches) {
  for (const QString& name : switches)
    if (parameter.startsWith(name, Qt::CaseInsensitive)) return true;
  return false;
}

}  // namespace

namespace {

int lightWizardRun(int argc, char** argv, const TLightWizardProgram& program,
                   const std::function<std::unique_ptr<TFM_LightWizard>(const QStringList& parameters)>& create) {
  TServiceSignals::Block({SIGTERM});
  TPellApplication application(argc, argv);
  QApplication::setApplicationName(program.Name);
  const QStringList parameters = CommandLine::processArguments();
  if (parameters.contains(QStringLiteral("--version"))) {
    std::printf("%s %s\n", program.Name.toLocal8Bit().constData(), PellSysUtils::ProgramVersion().toLocal8Bit().constData());
    return 0;
  }
  if (parameters.contains(QStringLiteral("--help"))) {
    std::printf("%s", program.Help.toLocal8Bit().constData());
    return 0;
  }
  // A mistyped switch is refused before anything starts (status 2), as every program does.
  bool refused = false;
  // Each unknown parameter is reported before returning, so all the mistakes are listed in one
  // run; --version and --help count only as exact matches above.
  for (const QString& p : parameters) {
    if (knownSwitch(p, program.Switches)) continue;
    printError(QStringLiteral("Neznámý přepínač příkazové řádky: %1").arg(p));
    refused = true;
  }
  if (refused) return 2;
  if (NoDisplay()) {
    printError(program.NoDisplayText);
    return 9;
  }
  if (!HomeOwnerUsable()) return 9;
  if (!CheckInstance(QStringLiteral("Pellane") + program.Name, program.WindowClass)) {
    printError(QStringLiteral("Program %1 již běží; toto spuštění končí.").arg(program.Name));
    return 75;
  }
  // Declared after application and before stop, so stop is destroyed first and no SIGTERM handler
  // can reach a destroyed window, and the form goes before the QApplication.
  const std::unique_ptr<TFM_LightWizard> form = create(parameters);
  TFM_LightWizard* window = form.get();
  InstanceWindowCreated(program.WindowClass, [window] { window->WMRestoreApp(); });
  TServiceSignals stop({SIGTERM}, [window](int) { window->StopRequested(); });
  window->show();
  application.App().exec();
  // Read while the form still exists, after the event loop has returned.
  return window->ExitCode;
}

}  // namespace

int LightWizardMain(int argc, char** argv, const TLightWizardProgram& program,
                    const std::function<std::unique_ptr<TFM_LightWizard>(const QStringList& parameters)>& create) {
  // A failure nobody caught ends as a failed run.
  return ProgramGuard::RunGuarded(program.Name, 9, [&] { return lightWizardRun(argc, argv, program, create); });
}
