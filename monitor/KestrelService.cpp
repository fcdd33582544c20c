/*
 * Runs the monitor as a service: it writes the service's text log, builds and drives a
 * TKestrelManager through the service's start, execute, stop, pause and continue events, and gives
 * the window the paths and installer helpers it needs. ServiceExecute makes a fresh manager on
 * each call, wired to the service's own text log, the shared Kestrel.ini and the settings guard
 * taken at startup. Stop and pause end monitoring, continue restarts it on the settings already
 * loaded, and the destructor ends it once more so that the settings file's lock is let go.
 */
#include "KestrelService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "Elevation.h"
#include "StartGuard.h"
#include "ProgramSwitches.h"
#include "KestrelManager.h"
#include "OspreyClasses.h"
#include "PellExceptions.h"
#include "SpecialFolders.h"

const QString TPellaneKestrel::ServiceName = QStringLiteral("PellaneKestrel");
const QString TPellaneKestrel::DisplayName = QStringLiteral("Pellane synchro monitor");
const QString TPellaneKestrel::InstanceName = QStringLiteral("PellaneKestrelSrvc");

namespace {

// How long the window waits for "/install" or "/uninstall" (pkexec asks the user first).
constexpr int kInstallWaitMs = 300000;

}  // namespace

// The guard is the one the program's main function took; each manager made in ServiceExecute
// receives the same shared pointer.
TPellaneKestrel::TPellaneKestrel(std::shared_ptr<TStartGuard> homeLock) : homeLock_(std::move(homeLock)) {}

// The file name is the running program's name with ".log" appended, inside the program home.
QString TPellaneKestrel::TextLogFile() {
  return QDir(SpecialFolders::programHome()).filePath(SpecialFolders::programName() + QStringLiteral(".log"));
}

// When ServiceExecute failed, the manager was already freed and there is nothing to stop.
TPellaneKestrel::~TPellaneKestrel() {
  if (manager_) manager_->StopMonitoring();
}

void TPellaneKestrel::WriteLog(const QString& text) {
  // Every line also goes to stderr, the journal of the unit.
  ProgramSwitches::PrintError(text);
  // A log line that cannot be written is only reported on stderr, so logging never ends the
  // service.
  try {
    TPellBaseManager::WriteLogLine(TextLogFile(), text);
  } catch (const EInOutError& e) {
    ProgramSwitches::PrintError(e.Message);
  }
}

void TPellaneKestrel::ServiceStart() { WriteLog(QStringLiteral("Service start")); }

bool TPellaneKestrel::ServiceExecute() {
  WriteLog(QStringLiteral("Service execute"));
  // Resetting first frees any earlier manager before the new one is built; plain assignment would
  // build the new one while the old one still existed.
  manager_.reset();
  manager_ = std::make_unique<TKestrelManager>();
  manager_->ServiceMode = true;
  manager_->TextLogFileName = TextLogFile();
  // These fields are set before LoadFromIni, which reads from IniFileName.
  manager_->IniFileName = SettingsFile();
  manager_->HomeLock = homeLock_;
  // Each small progress step pumps events, which is where a stop or pause request can arrive in
  // the middle of a tick's work.
  manager_->SetOnSmallProgress([](const QString&, int, int) { PumpEvents(); });
  ConnectEventPump(*manager_);
  manager_->LoadFromIni();
  if (!manager_->IniReadError.isEmpty()) {
    // Defaults in place of settings that exist would watch and import the wrong things.
    WriteLog(manager_->IniReadError);
    // With no manager, later stop, pause and continue requests do nothing, since each of them
    // checks for null.
    manager_.reset();
    return false;
  }
  // A file of UTF-8 with a broken byte is read as CP1250 and its letters change:
  // no one watches a service, so its log names the file and the line.
  if (!manager_->IniReadWarning.isEmpty()) WriteLog(manager_->IniReadWarning);
  // The old-format log is moved aside before the purge and the start, so neither works on a log of
  // the older format; a failed rename is already reported in the text log by RenameOldLog.
  manager_->RenameOldLog();
  manager_->PurgeLog();
  manager_->StartMonitoring();
  return true;
}

void TPellaneKestrel::ServiceStop() {
  WriteLog(QStringLiteral("Service stop - request"));
  if (manager_) {
    manager_->StopMonitoring();
    // Whatever runs (an import, a mailbox or FTP check) ends at its next poll.
    manager_->Abort();
  }
  WriteLog(QStringLiteral("Service stop"));
}

void TPellaneKestrel::ServicePause() {
  WriteLog(QStringLiteral("Service pause - request"));
  // Pausing keeps the manager and its loaded settings, so continuing does not reread Kestrel.ini.
  if (manager_) manager_->StopMonitoring();
  WriteLog(QStringLiteral("Service pause"));
}

void TPellaneKestrel::ServiceContinue() {
  WriteLog(QStringLiteral("Service continue - request"));
  if (manager_) manager_->StartMonitoring();
  WriteLog(QStringLiteral("Service continue"));
}

ServiceUnits::TServiceUnit TPellaneKestrel::Unit(const QString& program) {
  // The unit receives the same Kestrel.ini path that SettingsFile returns.
  return ServiceProgramUnit(ServiceName, DisplayName, program,
                            QDir(SpecialFolders::programHome()).filePath(QStringLiteral("Kestrel.ini")));
}

QString TPellaneKestrel::SettingsFile() { return QDir(SpecialFolders::programHome()).filePath(QStringLiteral("Kestrel.ini")); }

QString TPellaneKestrel::BusyText(const QString& settingsFile, const QString& holder) {
  return QStringLiteral("Monitor s nastavením %1 již běží: %2").arg(settingsFile, holder);
}

// Example: "/opt/app/my.app.exe" has completeBaseName "my.app" and suffix "exe", which gives
// "/opt/app/my.appSrvc.exe"; a file with no extension, such as "Kestrel", gives "KestrelSrvc".
QString TPellaneKestrel::ServiceFileFor(const QString& program) {
  const QFileInfo info(program);
  const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
  return info.dir().filePath(info.completeBaseName() + QStringLiteral("Srvc") + suffix);
}

bool TPellaneKestrel::InstallService(const QString& serviceFile, bool install, QString& error) {
  error.clear();
  const QFileInfo info(serviceFile);
  // Checked first so that a missing or non-executable file gets its own message rather than a
  // failed elevation.
  if (!info.isFile() || !info.isExecutable()) {
    error = QStringLiteral("Nenalezen soubor %1.").arg(serviceFile);
    return false;
  }
  int exitCode = -1;
  QByteArray output;
  const QString verb = install ? QStringLiteral("/install") : QStringLiteral("/uninstall");
  // False here means the program could not be run at all; a nonzero exit code is handled
  // separately below.
  if (!Elevation::RunElevated(info.absoluteFilePath(), {verb}, kInstallWaitMs, &exitCode, &output)) {
    error = QStringLiteral("Nebylo možné spustit aplikaci: %1").arg(serviceFile);
    return false;
  }
  if (exitCode == 0) return true;
  const QString reason = QString::fromLocal8Bit(output).trimmed();
  const QString action = install ? QStringLiteral("zaregistrovat") : QStringLiteral("odregistrovat");
  // The first arg call fills %1 to %4 and the second fills %5 with the exit code, so an exit code
  // of 3 ends the text with "s kódem 3".
  error = QStringLiteral("Službu %1 se nepodařilo %2 (%3 %4 skončil s kódem %5).")
              .arg(ServiceName, action, serviceFile, verb)
              .arg(exitCode);
  // The program's own output, when there is any, follows as a second line.
  if (!reason.isEmpty()) error += QLatin1Char('\n') + reason;
  return false;
}

bool TPellaneKestrel::ServiceInstalled() { return ServiceUnits::IsInstalled(ServiceName); }
