// The main function of the service programs (Lapwing, KestrelSrvc, Heron) and the unit
// they register: what stands in for the Windows service framework.
//
// RunServiceProgram handles "/install" (writes and enables the program's systemd
// unit, as "/user=" and "/group=" name, default pellane), "/uninstall" (removes it),
// "--help" and "--version"; otherwise the program allows one instance
// per user when it names an instance lock (a second one ends at once with 75,
// saying so once on stderr and in the service's text log), runs the service's
// start and execution, and serves the control requests that systemd sends as
// signals: SIGTERM and SIGINT stop, SIGUSR1 pauses, SIGUSR2 continues (a service
// that does not pause takes only the stop signals). The requests arrive
// on the event loop of the main thread, between two pieces of the service's work
// or from a nested event loop inside it; after a stop the event loop ends and the
// service object is freed once the work on the stack has returned.
//
// The service object is owned by RunServiceProgram. Main thread only.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "ServiceUnits.h"

class TServiceProgram {
 public:
  virtual ~TServiceProgram() = default;
  virtual void ServiceStart() = 0;
  // False when the service cannot run (it has said why in its log).
  virtual bool ServiceExecute() = 0;
  virtual void ServiceStop() = 0;
  virtual void ServicePause() = 0;
  virtual void ServiceContinue() = 0;
};

struct TServiceProgramInfo {
  QString ApplicationName;  // e.g. "Lapwing"
  // The single-instance lock, e.g. "PellaneLapwing"; empty: none (the service
  // guards what it works on itself).
  QString InstanceName;
  QString ServiceName;      // the unit, e.g. "PellanePlanner"
  // The unit "/install" writes (REQUIRES: the Qt application exists).
  std::function<ServiceUnits::TServiceUnit()> Unit;
  // What "/install" and "/uninstall" read of a service that names itself in its
  // settings: its names and further lines of its unit, into Unit; false with
  // Error when they cannot be read (an install then fails, an uninstall removes
  // the unit of the name it has). May be empty.
  std::function<bool(ServiceUnits::TServiceUnit& unit, QString& error)> ReadUnit;
  // After "/install" wrote and enabled Unit: what else the service needs (a
  // folder of its own), said on stderr when it fails. May be empty.
  std::function<void(const ServiceUnits::TServiceUnit& unit)> Installed;
  std::function<std::unique_ptr<TServiceProgram>()> Create;
  // Appends a line to the service's text log, for what is said before the service
  // exists (a refused start); may be empty.
  std::function<void(const QString&)> WriteLog;
  // Whether SIGUSR1 and SIGUSR2 pause and continue it; otherwise only the stop
  // signals are taken.
  bool Pausable = true;
};

// Whether the service may run on its program home: false, said on stderr, for a run
// as root on a data home in another account's tree (SpecialFolders::foreignHomeProblem).
bool ServiceHomeUsable();

// Every file and folder a service program makes is private
// (FileSystem::KeepNewFilesPrivate); a run as root on another account's data home is
// refused before anything is written (ServiceHomeUsable).
// Exit codes: 0 done, 1 the service could not start or the command failed, 2 an
// unknown switch, 75 another instance runs for this user.
int RunServiceProgram(int argc, char* argv[], const TServiceProgramInfo& info);

// The unit of a service program in the foreground: run as User and Group (the
// account that owns the program home), KillMode=process (programs the service
// started go on after it stops), the programs it starts without a display, and
// PELLANE_HOME and PELLANE_ETC as they are set at install time, so that the service
// finds the files of the window installed beside it.
ServiceUnits::TServiceUnit ServiceProgramUnit(const QString& name, const QString& displayName, const QString& program,
                                              const QString& user, const QString& group);
// The same as the default account (ServiceUnits::DefaultServiceUser); the settings
// file IniFile does not choose the account, which "/install /user=" names.
ServiceUnits::TServiceUnit ServiceProgramUnit(const QString& name, const QString& displayName, const QString& program,
                                              const QString& iniFile);
