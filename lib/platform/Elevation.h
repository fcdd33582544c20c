// What stands in for ShellExecute with the verb "runas": running a service step as
// root through pkexec (directly when already root).
//
// A user other than root never gets root for a program of his choice: pkexec runs
// the system's own helper, pellane-service, from the folder of the running program
// (the root-owned program folder of an install), with its own polkit action. The
// helper takes the step's program name and arguments, does only the steps of the
// system's own services (RunHelper) and takes no path or setting from the caller's
// environment: the account and data folder come from the service record that
// pellane-setup wrote, root's own file. pkexec ends with 126 when the user
// dismissed the request and 127 when not authorised.
// Stateless; the waits block the calling thread unless its events are kept flowing.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "ProcessControl.h"

namespace Elevation {

// Runs File with Parameters as root to its end, as ProcessControl::run does. Not
// started (ErrorCode ENOENT) when pkexec is needed and missing.
[[nodiscard]] ProcessControl::TRunResult RunElevatedToEnd(const QString& file, const QStringList& parameters,
                                            const ProcessControl::TRunOptions& options);

// Starts File with Parameters as root. With WaitMs 0 it does not wait and answers
// whether the start succeeded; otherwise true only when the program ended by itself
// in time (else it is killed). ExitCode and Output (stdout and stderr together) are
// filled when given and the program was waited for.
[[nodiscard]] bool RunElevated(const QString& file, const QStringList& parameters, int waitMs = 0, int* exitCode = nullptr,
                 QByteArray* output = nullptr);

// The helper's file name and where it is: beside the running program.
inline const QString HelperName = QStringLiteral("pellane-service");
[[nodiscard]] QString HelperProgram();

// The command line for a user other than root: pkexec, the helper, the file name of
// Program and its arguments. No environment is passed.
[[nodiscard]] QStringList ElevatedCommand(const QString& pkexec, const QString& program, const QStringList& arguments);

// Whether this process's environment is its caller's own: false when pkexec started
// it (PKEXEC_UID) or its real user or group is not its effective one. Paths and
// settings from an environment that is not trusted must not decide what root writes.
[[nodiscard]] bool TrustsEnvironment();

// The service record: the account the services run as and their data folder
// (PELLANE_HOME of the units), written by pellane-setup.
struct TServiceRecord {
  QString User;
  QString Group;
  QString Home;
};
// <machine etc>/services.conf, found without the environment (an elevated helper
// has none of the caller's).
[[nodiscard]] QString ServiceRecordFile();
// Reads File (lines NAME=value: User, Group, Home). False with Error (Czech) when it
// is missing, not a regular file, another account's than root's or writable by
// another account (or a folder above it is), larger than 64 KB or not UTF-8 (never
// cut nor read with replacement characters), or a value is missing or invalid: User
// must be an existing account other than root, Group not root's, and Home an
// absolute path without "." or ".." whose every level exists and is root's or the
// account's (a link only root's, leading to such a folder).
[[nodiscard]] bool ReadServiceRecord(const QString& file, TServiceRecord* record, QString* error);

// One step of the helper: the program (in the helper's folder) with its arguments.
struct THelperStep {
  QStringList Command;  // the program's absolute path first
  QString Error;        // Czech, when the request is refused (Command empty)
};
// The step a request asks for, or its refusal. Requests are exactly these:
//   Lapwing|KestrelSrvc|Heron /install|/uninstall
//   HeronControl StartSvc|StopSvc NorvantaHeron[_<node>]
//   HeronControl InstallSvc|UnInstallSvc Heron   (done as Heron /install|/uninstall)
// An install runs as the record's User and Group.
[[nodiscard]] THelperStep HelperStep(const QStringList& request, const TServiceRecord& record, const QString& folder);

// How long the helper lets one step run before it ends it (and all it started).
constexpr int kStepLimitMs = 120000;

// The helper's main: forgets the caller's environment, reads the service record,
// runs the step with the environment the record gives (PELLANE_HOME,
// PELLANE_PUBLICDOCUMENTS, a fixed PATH) within kStepLimitMs, the step ending with the
// helper, and ends with the step's exit code; 1 with the reason on stderr when
// refused, not started or out of time.
[[nodiscard]] int RunHelper(const QStringList& request);

}  // namespace Elevation
