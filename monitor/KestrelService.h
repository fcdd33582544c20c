// The monitor service KestrelSrvc: the engine of the window Kestrel run without one.
//
// TPellaneKestrel holds one TKestrelManager while it runs, on Kestrel.ini and
// Kestrel.csv of its program home (those of the window installed beside it), which
// it reads at each execution and never writes back; its own service events go to
// its text log, KestrelSrvc.log beside it. The control requests (systemd's signals,
// see ServiceProgram.h) may arrive from a nested event loop in the middle of a
// tick's work: a stop then ends monitoring and aborts the work, which ends at its
// next poll of the abort flag; the manager is freed only with the service object,
// after that work has returned. An import is one transaction, so a stop leaves a
// package either applied (and renamed) or untouched.
//
// Also what the window needs to install or remove the service. Main thread only.
#pragma once

#include <QString>
#include <memory>

#include "ServiceProgram.h"

class TKestrelManager;
class TStartGuard;

class TPellaneKestrel : public TServiceProgram {
 public:
  static const QString ServiceName;   // "PellaneKestrel"
  static const QString DisplayName;   // "Pellane synchro monitor"
  static const QString InstanceName;  // "PellaneKestrelSrvc"

  // HomeLock: the settings file's guard that the program took for this run (none:
  // the manager takes it when monitoring starts).
  explicit TPellaneKestrel(std::shared_ptr<TStartGuard> homeLock = nullptr);
  ~TPellaneKestrel() override;
  TPellaneKestrel(const TPellaneKestrel&) = delete;
  TPellaneKestrel& operator=(const TPellaneKestrel&) = delete;

  void ServiceStart() override;
  // Creates the manager in service mode on the window's files, loads them, puts an
  // old-format log aside, purges the log and starts monitoring. False (with a line
  // in the text log) when the settings file cannot be read; a file read with a
  // warning (TIniFile::ReadWarning) is read, the warning in the text log.
  bool ServiceExecute() override;
  void ServiceStop() override;
  void ServicePause() override;
  void ServiceContinue() override;

  TKestrelManager* Manager() const { return manager_.get(); }
  // "dd.mm.yyyy hh:mm:ss  text" appended to the service's text log, and the text on
  // stderr (the journal of the unit).
  static void WriteLog(const QString& text);
  // The service's text log: <program home>/<program>.log.
  static QString TextLogFile();

  // The unit "/install" writes for Program: the account of [MAIN] ServiceUser and
  // ServiceGroup of Kestrel.ini (default "pellane").
  static ServiceUnits::TServiceUnit Unit(const QString& program);
  // The settings file of the service: Kestrel.ini of the program home.
  static QString SettingsFile();
  // The line a second monitor on the same settings file ends with (Holder: who holds it).
  static QString BusyText(const QString& settingsFile, const QString& holder);

  // The service program beside the window Program: its file name with "Srvc"
  // before the extension (Kestrel: KestrelSrvc).
  static QString ServiceFileFor(const QString& program);
  // Runs the service program ServiceFile with "/install" (Install) or "/uninstall"
  // as root (through pkexec when not root) and waits for it; false with the reason
  // in Error (Czech). Only tests call it: the window installs through the service
  // program's own switches.
  static bool InstallService(const QString& serviceFile, bool install, QString& error);
  // Only tests call it: whether the service's unit is installed.
  static bool ServiceInstalled();

 private:
  std::unique_ptr<TKestrelManager> manager_;
  std::shared_ptr<TStartGuard> homeLock_;
};
