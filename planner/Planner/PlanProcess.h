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
// Program as root: through pkexec and the system's helper (Elevation::ElevatedCommand,
// which does only the services' own steps, by the program's file name) unless the
// planner already runs as root. Not started when pkexec is needed and missing.
TPlanProcessResult RunElevatedAndWait(const QString& program, const QStringList& arguments, const QString& folder);
