// The one log of the e-mail import programs, its exception and its clocks.
//
// A process-wide writer of lines "d.M.yyyy h:mm:ss [K] Class.Method(params) -> text"
// to up to three targets: the debug output (stderr, which the systemd journal
// keeps for a service), a log file and a text in memory. K is the kind: '#' error,
// '!' warning, '*' information, '?' notice. Every line is written under one
// process-wide re-entrant lock, so any thread may log and lines never interleave.
//
// Failures travel as EDbg exceptions that carry kind, class, method and
// parameters (a Cotx record) to the boundary that logs them and returns false.
//
// Times come from one process-wide TPlClock: a steady tick counter for elapsed
// times and due times, and the wall clock for line stamps and file names. Tests
// install a clock of their own and move it by hand.
//
// A log file is appended to: a restarted program keeps the lines of the run before
// (the evidence of a crash), except that a file whose name stands for a day of the
// week or of the year, or a week, and that was last written in an earlier such
// period is started anew. Each line is appended in place under the file's lock
// (LogFile::AppendLine); at the first line of each day the lines of more than 31
// days ago are dropped, so the file of a service that never restarts holds a month.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <exception>
#include <string>

// --- Clocks ----------------------------------------------------------------------

class TPlClock {
 public:
  virtual ~TPlClock() = default;
  // A steady counter that only moves forwards, and its ticks per second.
  virtual qint64 Ticks() const = 0;
  virtual qint64 Frequency() const = 0;
  // Local wall-clock time.
  virtual QDateTime Now() const = 0;
};

// The exception of the e-mail import programs.
class EDbg : public std::exception {
 public:
  explicit EDbg(const QString& message, const QString& params = {}, const QString& methodName = {},
                const QString& className = {}, QChar kind = QLatin1Char('#'));
  static EDbg CreateParams(const QString& message, const QStringList& names, const QVariantList& values,
                           const QString& methodName = {}, const QString& className = {});
  static EDbg CreateWarning(const QString& message, const QString& params = {}, const QString& methodName = {},
                            const QString& className = {});
  const char* what() const noexcept override { return what_.c_str(); }

  QString Message;
  QChar Kind;
  QString ClassName;
  QString MethodName;
  QString Params;

 private:
  std::string what_;
};

namespace PellDebug {

enum TLogTarget : int { ltDebugOutput = 1, ltFile = 2, ltMemory = 4 };

// --- Clock -----------------------------------------------------------------------
// The clock in use: the one installed, else the steady clock and the system time.
const TPlClock& Clock();
// Installs Clock (not owned; nullptr restores the system's). For tests.
void SetClock(const TPlClock* clock);
qint64 GetTickCounter();
// The time since Start (ticks of the clock) as "2:3:500 [minuty:sekundy:milisekundy]".
QString ElapsedTimeText(qint64 start);
QString ElapsedTicksText(qint64 ticks, qint64 frequency);

// --- Configuration ------------------------------------------------------------------
// Folder empty: the program's home; Name empty: the program's name. A file target
// already on stays on its file; switch it off first to move it.
void SetLogTargets(int targets, const QString& folder = {}, const QString& name = {}, int namingMode = 0);
bool OpenLogFile(const QString& folder, const QString& name, int namingMode);
// Folder (with its separator) and name, then by mode: 1 "_yyyy-MM-dd@hhmm" (with
// "'ss" when that file exists), 2 "_" day of the week, 3 "_" week of the year,
// 4 "_" day of the year in three digits; any other mode nothing; then ".txt".
QString BuildLogFileName(const QString& folder, const QString& name, int namingMode);
void CloseLogFile();
bool IsLogging();
int LogTargets();
QString CurrentLogFile();
// For tests: what the log kept in memory.
QString MemoryLog();  // lines joined by CR LF

// --- Writing ---------------------------------------------------------------------------
void WriteLog(QChar kind, const QString& text, const QString& className = {}, const QString& params = {},
              const QString& methodName = {});
void LogError(const QString& text, const QString& className = {}, const QString& methodName = {},
              const QString& params = {});
void LogWarning(const QString& text, const QString& className = {}, const QString& methodName = {},
                const QString& params = {});
void LogInfo(const QString& text, const QString& className = {}, const QString& methodName = {},
             const QString& params = {});
void LogParams(QChar kind, const QString& text, const QString& className, const QStringList& names,
               const QVariantList& values, const QString& methodName = {});
void LogErrorParams(const QString& text, const QString& className, const QString& methodName,
                    const QStringList& names, const QVariantList& values);
void LogWarningParams(const QString& text, const QString& className, const QString& methodName,
                      const QStringList& names, const QVariantList& values);
void LogInfoParams(const QString& text, const QString& className, const QString& methodName,
                   const QStringList& names, const QVariantList& values);
// The message of errno as an error line; nothing when errno is 0.
void LogLastError(const QString& className = {}, const QString& methodName = {}, const QString& params = {});
void LogLastErrorParams(const QString& className, const QString& methodName, const QStringList& names,
                        const QVariantList& values);
// An EDbg with its own kind, message and (where set) names and parameters; any
// other exception as an error line with its message.
void LogException(const std::exception& e, const QString& className = {}, const QString& methodName = {},
                  const QString& params = {});
void LogExceptionParams(const std::exception& e, const QString& className, const QString& methodName,
                        const QStringList& names, const QVariantList& values);

// Pairs "name=value" (values escaped as record values) for the indexes both lists have.
QString ParamsToText(const QStringList& names, const QVariantList& values);
// Integers in decimal, Booleans "1"/"0", floats with ".", date-times "d.M.yyyy h:mm",
// texts as they are, objects by their class name, anything else "?".
QString VarRecToText(const QVariant& value);

// --- Program information ------------------------------------------------------------------
// Description, version and company of the running program (its application name,
// version and organisation); false for another file or when no version is set.
bool GetVersionInfo(const QString& fileName, QString& description, QString& version, QString& company);
QString GetBuildConfiguration();  // "RELEASE"
void LogProjectInfo(const QString& description = {});

// --- Old logs -------------------------------------------------------------------------------
// Deletes the "*.txt" files of the current log's folder that are the program's
// own (named Prefix, or Prefix and "_", without regard to case), are not the
// current file and were last written at or before Limit. False when the folder is missing.
bool DeleteOldLogs(const QString& currentLogFile, const QString& namePrefix, const QDateTime& limit);
// With a log file open: DeleteOldLogs for it and the log name, 31 days back.
void CleanupLogFolder();

}  // namespace PellDebug
