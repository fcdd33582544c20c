/*
 * Reports a failure that nobody caught, in Czech, and ends the program with a chosen status.
 * RunGuarded stores the program name, the status and the log callback in file-level globals.
 * onTerminate reads them later. RunGuarded then installs onTerminate and catches whatever escapes
 * the body. Both paths go through report, which writes standard error first and then the optional
 * log.
 */
#include "ProgramGuard.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "PellExceptions.h"

namespace ProgramGuard {

namespace {

QString gProgram;
int gFailureStatus = 1;
std::function<void(const QString&)> gWriteLog;

void report(const QString& text) {
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  std::fflush(stderr);
  // An exception from the log callback is swallowed so that reporting cannot raise a second
  // failure.
  if (gWriteLog) {
    try {
      gWriteLog(text);
    } catch (...) {
      // Standard error has it.
    }
  }
}

[[noreturn]] void onTerminate() {
  // Once only: a failure while reporting must not come back here.
  static bool reported = false;
  if (!reported) {
    reported = true;
    const std::exception_ptr error = std::current_exception();
    // When std::terminate was called with no current exception, a generic text replaces the
    // exception's own.
    report(error ? EscapedText(gProgram, error)
                 : QStringLiteral("Program %1 skončil na vnitřní chybě (std::terminate).").arg(gProgram));
  }
  // std::_Exit ends the process at once, running no atexit handlers or destructors.
  std::_Exit(gFailureStatus);
}

}  // namespace

QString EscapedText(const QString& program, std::exception_ptr error) {
  QString what;
  try {
    // Rethrowing is how the exception's type is found. bad_alloc is caught before std::exception,
    // from which it derives; otherwise it would get what() instead of the Czech text.
    std::rethrow_exception(error);
  } catch (const EPellException& e) {
    what = e.Message;
  } catch (const std::bad_alloc&) {
    what = QStringLiteral("nedostatek paměti");
  } catch (const std::exception& e) {
    what = QString::fromUtf8(e.what());
  } catch (...) {
    what = QStringLiteral("neznámá výjimka");
  }
  return QStringLiteral("Program %1 skončil na neošetřené chybě: %2").arg(program, what);
}

int RunGuarded(const QString& program, int failureStatus, const std::function<int()>& body,
               const std::function<void(const QString&)>& writeLog) {
  gProgram = program;
  gFailureStatus = failureStatus;
  gWriteLog = writeLog;
  std::set_terminate(onTerminate);
  try {
    return body();
  } catch (...) {
    report(EscapedText(program, std::current_exception()));
    return failureStatus;
  }
}

}  // namespace ProgramGuard
