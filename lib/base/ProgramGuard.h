// The last word of a program on a failure nobody caught: an exception that leaves
// main, or one that reaches std::terminate (thrown through the event loop, out of a
// destructor, in a second thread). It is reported in Czech on the standard error
// output (the journal, cron's mail) with what it said, and the program ends with
// its documented failure status instead of an abort (134) and an English line.
//
// Call RunGuarded from main around everything; it installs the terminate handler
// for the life of the process. Process-wide; the last call names the program.
#pragma once

#include <QString>
#include <exception>
#include <functional>

namespace ProgramGuard {

// Runs Body and returns its status; an exception that leaves Body, or reaches
// std::terminate meanwhile, is reported for Program and ends it with FailureStatus.
// WriteLog, when given, also gets the report (a service's own log).
int RunGuarded(const QString& program, int failureStatus, const std::function<int()>& body,
               const std::function<void(const QString&)>& writeLog = {});

// The report of an exception: "Program P skončil na neošetřené chybě: <what it said>"
// (EPellException's Czech text, "nedostatek paměti" for bad_alloc, else what()).
QString EscapedText(const QString& program, std::exception_ptr error);

}  // namespace ProgramGuard
