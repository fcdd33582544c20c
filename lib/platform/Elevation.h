// What stands in for ShellExecute with the verb "runas": running a program as root
// through pkexec (directly when already root).
//
// pkexec asks the user through the desktop's authentication agent and clears the
// environment, so the command passes the system's own variables that are set
// (PELLANE_HOME, PELLANE_ETC, PELLANE_UNIT_DIR, PELLANE_TASK_TABLE) through env: an
// installed service then serves the same files. pkexec ends with 126 when the user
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
ProcessControl::TRunResult RunElevatedToEnd(const QString& file, const QStringList& parameters,
                                            const ProcessControl::TRunOptions& options);

// Starts File with Parameters as root. With WaitMs 0 it does not wait and answers
// whether the start succeeded; otherwise true only when the program ended by itself
// in time (else it is killed). ExitCode and Output (stdout and stderr together) are
// filled when given and the program was waited for.
bool RunElevated(const QString& file, const QStringList& parameters, int waitMs = 0, int* exitCode = nullptr,
                 QByteArray* output = nullptr);

// The command line for a user other than root: pkexec, env with the system's
// variables that are set, the program's absolute path and its arguments.
QStringList ElevatedCommand(const QString& pkexec, const QString& program, const QStringList& arguments);

}  // namespace Elevation
