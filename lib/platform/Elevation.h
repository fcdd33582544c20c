// What stands in for ShellExecute with the verb "runas": running a program as root
// through pkexec (directly when already root).
//
// pkexec asks the user through the desktop's authentication agent and clears the
// environment, so the elevated program finds its files from its own folder. It ends
// with 126 when the user dismissed the request and 127 when not authorised.
// Stateless; the waits block the calling thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace Elevation {

// Starts File with Parameters as root. With WaitMs 0 it does not wait and answers
// whether the start succeeded; otherwise true only when the program ended by itself
// in time (else it is killed). ExitCode and Output (stdout and stderr together) are
// filled when given and the program was waited for.
bool RunElevated(const QString& file, const QStringList& parameters, int waitMs = 0, int* exitCode = nullptr,
                 QByteArray* output = nullptr);

}  // namespace Elevation
