// Planner: the window of the task planner. One instance per user: a second start
// brings the first one's window to the front and ends (exit status 75). "/INI=file"
// and "/LOG=file" name other settings and log files; the Ctrl key held down at
// start keeps scheduling from starting automatically.
#include <QApplication>
#include <cstdio>

#include "ProgramGuard.h"
#include "CommandLine.h"
#include "PellApplication.h"
#include "PellMutexes.h"
#include "PlannerForm.h"
#include "ProgramSwitches.h"

namespace {

int run(int argc, char* argv[]) {
  const ProgramSwitches::TProgramUsage usage{
      QStringLiteral("Planner"),
      QStringLiteral("Planner - Plánovač úloh (okno plánovače)\n"
                     "Použití: Planner [/INI=soubor] [/LOG=soubor]\n\n"
                     "  /INI=soubor  jiný soubor úloh a nastavení než Planner.ini v domovské složce\n"
                     "  /LOG=soubor  jiný protokol CSV než Planner.csv\n"
                     "  --help       vypíše tento text, --version verzi programu\n\n"
                     "Okno potřebuje displej; bez obsluhy plánuje úlohy služba Lapwing.\n"),
      {QStringLiteral("/INI="), QStringLiteral("/LOG=")}};
  if (const int status = ProgramSwitches::Handle(argc, argv, usage); status >= 0) return status;
  TPellApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Planner"));
  QApplication::setOrganizationName(QStringLiteral("Pellane"));
  const bool ctrlHeld = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
  if (NoDisplay()) {
    std::fprintf(stderr, "%s\n",
                 QStringLiteral("Program běží bez displeje, okno nikdo neuvidí. Úlohy bez obsluhy plánuje služba Lapwing.")
                     .toLocal8Bit()
                     .constData());
    return 1;
  }
  if (!SettingsHomeUsable()) return 1;
  if (!CheckInstance(QStringLiteral("PellanePlanner"), QStringLiteral("TFM_Planner"))) {
    std::fprintf(stderr, "%s\n", QStringLiteral("Program Planner již běží; toto spuštění končí.").toLocal8Bit().constData());
    return 75;
  }
  TFM_Planner form(CommandLine::processArguments(), ctrlHeld);
  InstanceWindowCreated(QStringLiteral("TFM_Planner"), [&form] { form.ShowClick(); });
  form.show();
  return application.App().exec();
}

}  // namespace

int main(int argc, char* argv[]) {
  return ProgramGuard::RunGuarded(QStringLiteral("Planner"), 1, [&] { return run(argc, argv); });
}
