// Running a program from the planner window and waiting for its end: the plan
// handshake with a tool and the service's install and uninstall. The wait runs a
// nested event loop, so the scheduler's timer of the window keeps ticking while
// the program runs. The program gets an argument vector, never a shell. GUI thread.
#pragma once

#include <QString>
#include <QStringList>

struct TPlanProcessResult {
  bool Started = false;
  bool Finished = false;  // ended normally (not killed)
  int ExitCode = -1;
  QString Output;  // standard error and output, for the error message
};

TPlanProcessResult RunAndWait(const QString& program, const QStringList& arguments, const QString& folder);
// Program as root: through pkexec unless the planner already runs as root. Not
// started when pkexec is needed and missing.
TPlanProcessResult RunElevatedAndWait(const QString& program, const QStringList& arguments, const QString& folder);
// The command line RunElevatedAndWait runs for a user other than root: pkexec, and,
// since pkexec clears the environment, env with the system's own variables that are
// set (PELLANE_HOME, PELLANE_ETC, PELLANE_UNIT_DIR, PELLANE_TASK_TABLE), so the
// service is installed for the same files.
QStringList ElevatedCommand(const QString& pkexec, const QString& program, const QStringList& arguments);
