// Heron: the e-mail import service. Runs in the foreground under systemd until
// SIGTERM (or SIGINT); "/install" and "/uninstall" register and remove its unit,
// "--help" tells so. Exit codes: 0 done, 1 the service could not start or the
// command failed, 2 an unknown switch.
#include <pthread.h>
#include <signal.h>

#include <QCoreApplication>
#include <QTextStream>

#include "ServiceUnits.h"
#include "hnsMain.h"

int main(int argc, char* argv[]) {
  // The signals are taken by the main thread alone (sigwait): block them before any
  // worker exists, so every thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Heron"));
  QTextStream err(stderr);
  QString refused;
  const ServiceUnits::TCommand command = ServiceUnits::ParseCommand(app.arguments().mid(1), &refused);
  if (command == ServiceUnits::TCommand::Invalid) {
    err << refused << Qt::endl;
    return 2;
  }
  int result = 0;
  {
    TNorvantaHeron service;
    if (command == ServiceUnits::TCommand::Help) {
      QTextStream(stdout) << ServiceUnits::UsageText(QStringLiteral("Heron"), service.Name(), service.DisplayName());
      return 0;
    }
    const bool created = service.Create();
    QString error;
    if (command == ServiceUnits::TCommand::Install) {
      ServiceUnits::TServiceUnit unit;
      unit.Name = service.Name();
      unit.DisplayName = service.DisplayName();
      unit.Program = QCoreApplication::applicationFilePath();
      if (!ServiceUnits::Install(unit, error)) result = 1;
    } else if (command == ServiceUnits::TCommand::Uninstall) {
      if (!ServiceUnits::Uninstall(service.Name(), error)) result = 1;
    } else if (!created || !service.Start()) {
      error = QStringLiteral("Služba %1 nemohla být spuštěna.").arg(service.Name());
      if (!service.ErrorText().isEmpty()) error += QLatin1Char(' ') + service.ErrorText();
      result = 1;
    } else {
      int signal = 0;
      sigwait(&stopSignals, &signal);
      service.Stop();
    }
    if (!error.isEmpty()) err << error << Qt::endl;
  }
  return result;
}
