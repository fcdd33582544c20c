/*
 * Implements the process-wide log: a replaceable clock, one lock-guarded state for the three
 * targets, line formatting and writing, plus helpers for exceptions, parameter text and the
 * removal of old log files. SetLogTargets fills the state and calls OpenLogFile, which names the
 * file through BuildLogFileName. Each WriteLog call then takes the same recursive lock, formats
 * one line and sends it to stderr, the memory text and the file. The file is not kept open:
 * OpenLogFile only creates or truncates it and checks that it can be written, and each line goes
 * in through LogFile::AppendLine. Once a day, lines older than KeptDays are dropped from the file,
 * and CleanupLogFolder deletes old sibling files.
 */
#include "PellDebug.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Cp1250.h"
#include "ErrorTexts.h"
#include "FileSystem.h"
#include "LogFile.h"
#include "PellCotx.h"
#include "PellSafeFormat.h"
#include "SpecialFolders.h"

// --- Clocks ----------------------------------------------------------------------

namespace {

// The default clock: steady_clock nanoseconds as ticks, so Frequency is one billion, and the local
// time as the wall clock.
class TSystemClock : public TPlClock {
 public:
  qint64 Ticks() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  qint64 Frequency() const override { return 1000000000; }
  QDateTime Now() const override { return QDateTime::currentDateTime(); }
};

const TSystemClock gSystemClock;
// Atomic, so a test calling SetClock and a thread calling Clock do not race on the pointer. An
// installed clock is not owned, so it must outlive its use.
std::atomic<const TPlClock*> gClock{&gSystemClock};

// The process-wide state of the log, guarded by its lock.
struct TLogState {
  // Recursive because SetLogTargets holds it while calling OpenLogFile and CloseLogFile, which
  // lock it again.
  std::recursive_mutex lock;
  // Bit set of TLogTarget values. WriteLog returns at once when it is 0.
  int targets = 0;
  // Kept with a trailing '/' because BuildLogFileName joins folder and name directly.
  QString folder;
  QString name;
  int namingMode = 0;
  // Cleared when opening fails. CloseLogFile keeps it, so CurrentLogFile still reports the last
  // name.
  QString fileName;
  bool fileOpen = false;  // fileName is written: each line is appended to it in place
  // Reset by OpenLogFile, so the first line written after an open runs the purge.
  QDate purged;           // the day the file's old lines were last dropped
  // Cleared only when the memory target is switched on from off.
  QString memory;
};

// A function-local static: it is built on the first call, and C++ makes that initialisation
// thread-safe.
TLogState& state() {
  static TLogState s;
  return s;
}

const QString kCrLf = QStringLiteral("\r\n");

// A number with an even count of digits ("2015", "03").
QString evenDigits(int n) {
  QString s = QString::number(n);
  // Pads only odd-length numbers with one zero: 5 gives "05", 123 gives "0123", and a four-digit
  // year stays as it is.
  return s.size() % 2 ? QLatin1Char('0') + s : s;
}

// The start of the period a file name of the naming mode stands for; invalid when
// the name is unique to its moment (modes 0 and 1), so an existing file is kept.
QDateTime periodStart(int namingMode, const QDateTime& now) {
  const QDate today = now.date();
  // For modes 2 and 4 the period starts at today's midnight. For mode 3 it starts at Monday's
  // midnight, because dayOfWeek counts Monday as 1; a Wednesday (3) goes back 2 days.
  switch (namingMode) {
    case 2:
    case 4:
      return QDateTime(today, QTime(0, 0));
    case 3:
      return QDateTime(today.addDays(1 - today.dayOfWeek()), QTime(0, 0));
    default:
      return {};
  }
}

// Text of a log line: blanks trimmed, controls and "%" escaped so a line stays one line.
QString escapeText(const QString& text) {
  QString out;
  // Whitespace is trimmed before escaping, so a trailing newline disappears rather than becoming
  // "%0A". A line feed inside the text becomes "%0A", a tab "%09" and "%" itself "%25".
  for (QChar c : text.trimmed()) {
    if (c.unicode() < 32 || c == QLatin1Char('%'))
      out += QLatin1Char('%') + QStringLiteral("%1").arg(int(c.unicode()), 2, 16, QLatin1Char('0')).toUpper();
    else
      out += c;
  }
  return out;
}

QString place(const QString& className, const QString& methodName, const QString& params) {
  QString p = className;
  // Builds "Class.Method(params)". Params are dropped when both names are empty: ("", "", "a=1")
  // gives "", while ("C", "", "x") gives "C(x)".
  if (!methodName.isEmpty()) p = p.isEmpty() ? methodName : p + QLatin1Char('.') + methodName;
  if (!p.isEmpty() && !params.isEmpty()) p += QLatin1Char('(') + params + QLatin1Char(')');
  return p;
}

// How many days back old log files and the lines of the current file are kept.
constexpr int KeptDays = 31;

// Drops the lines of the text log FileName dated ("d.M.yyyy" before the first blank)
// before Limit, from the top down to the first line dated Limit or later; lines
// without a date stay. The file is replaced (a new file renamed over it, under the
// log's lock) only when a line goes. False when it cannot be read or replaced.
bool DropOldLines(const QString& fileName, const QDate& limit) {
  // Under the log's lock, which every append takes before it opens the file: no line
  // written meanwhile goes into the file that the purge replaces.
  const TFileLock lock(TFileLock::TSharedFile{fileName});
  QFile file(fileName);
  // A missing file counts as success, since there is nothing to drop.
  if (!file.exists()) return true;
  if (!file.open(QIODevice::ReadOnly)) return false;
  // The whole file is read into memory and closed before WriteNew replaces it.
  const QByteArray bytes = file.readAll();
  file.close();
  qsizetype from = 0;
  bool dropped = false;
  QByteArray kept;
  while (from < bytes.size()) {
    qsizetype end = bytes.indexOf('\n', from);
    // Each slice includes its '\n'. A last line without a newline runs to the end of the data.
    end = end < 0 ? bytes.size() : end + 1;
    const QByteArray line = bytes.mid(from, end - from);
    const qsizetype blank = line.indexOf(' ');
    // A line that starts with a blank, or has none, gets an invalid date and counts as undated.
    // The format matches the stamp WriteLog puts before its first blank.
    const QDate date = blank > 0 ? QDate::fromString(QString::fromLatin1(line.left(blank)), QStringLiteral("d.M.yyyy")) : QDate();
    if (date.isValid() && date >= limit) break;  // the log is in time order: the rest is newer
    if (date.isValid()) {
      // Every line before the first dropped one is undated, because a dated line there would
      // already have stopped the loop. That prefix is kept.
      if (!dropped) kept = bytes.left(from);
      dropped = true;
    } else if (dropped) {
      // Example: an old dated line, an undated continuation, then a line dated Limit. The first
      // line is dropped, the continuation is kept, and the loop stops at the third line, which is
      // kept with everything after it.
      kept += line;  // a line without a date stays
    }
    from = end;
  }
  if (!dropped) return true;  // nothing to drop: the file is not rewritten
  kept += bytes.mid(from);
  FileSystem::TWriteOptions options;
  // The replacement gets owner-only permissions, like the file OpenLogFile creates.
  options.NewMode = 0600;
  return FileSystem::WriteNew(fileName, kept, options).Ok();
}


}  // namespace

// --- EDbg --------------------------------------------------------------------------------

EDbg::EDbg(const QString& message, const QString& params, const QString& methodName, const QString& className,
           QChar kind)
    : Message(message), Kind(kind), ClassName(className), MethodName(methodName), Params(params),
      what_(message.toStdString()) {}

EDbg EDbg::CreateParams(const QString& message, const QStringList& names, const QVariantList& values,
                        const QString& methodName, const QString& className) {
  // Formats the parameters through ParamsToText, so Params holds the same text that LogException
  // writes.
  return EDbg(message, PellDebug::ParamsToText(names, values), methodName, className);
}

EDbg EDbg::CreateWarning(const QString& message, const QString& params, const QString& methodName,
                         const QString& className) {
  // Kind '!' makes LogException write the exception as a warning line.
  return EDbg(message, params, methodName, className, QLatin1Char('!'));
}

namespace PellDebug {

// Loaded on each call, so a clock installed by SetClock is used from the next call on.
const TPlClock& Clock() { return *gClock.load(); }

void SetClock(const TPlClock* clock) { gClock.store(clock ? clock : &gSystemClock); }

qint64 GetTickCounter() { return Clock().Ticks(); }

QString ElapsedTimeText(qint64 start) {
  const TPlClock& clock = Clock();
  // A zero or negative frequency yields empty text instead of a division by zero.
  if (clock.Frequency() <= 0) return {};
  return ElapsedTicksText(clock.Ticks() - start, clock.Frequency());
}

QString ElapsedTicksText(qint64 ticks, qint64 frequency) {
  if (frequency <= 0) return {};
  // Whole microseconds, so every unit is exact (no 1000 ms from a rounded fraction).
  const qint64 micro = qint64(std::llround(double(ticks) * 1e6L / double(frequency)));
  const qint64 seconds = micro / 1000000;
  // Days, hours within the day, minutes within the hour, seconds within the minute, then
  // milliseconds and microseconds.
  const qint64 parts[6] = {seconds / 86400, seconds % 86400 / 3600, seconds % 3600 / 60, seconds % 60,
                           micro / 1000 % 1000, micro % 1000};
  static const char* const units[6] = {"dny", "hodiny", "minuty", "sekundy", "milisekundy", "mikrosekundy"};
  QStringList numbers, names;
  for (int i = 0; i < 6; ++i) {
    // A zero part is skipped together with its unit, so numbers and names stay paired: 62 s gives
    // "1:2 [minuty:sekundy]".
    if (parts[i] <= 0) continue;
    numbers << QString::number(parts[i]);
    names << QString::fromUtf8(units[i]);
  }
  // Reached when every part is zero, including for negative tick counts.
  if (numbers.isEmpty()) return QStringLiteral("méně než 1 mikrosekunda");
  return numbers.join(QLatin1Char(':')) + QStringLiteral(" [") + names.join(QLatin1Char(':')) + QLatin1Char(']');
}

// --- Configuration ----------------------------------------------------------------------

void SetLogTargets(int targets, const QString& folder, const QString& name, int namingMode) {
  TLogState& s = state();
  std::lock_guard guard(s.lock);
  QString dir = folder.isEmpty() ? SpecialFolders::programHome() : folder;
  if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
  s.folder = dir;
  s.name = name.isEmpty() ? SpecialFolders::programName() : name;
  s.namingMode = namingMode;
  // The debug-output bit is taken directly from targets. The file and memory bits follow
  // transitions below.
  s.targets = (s.targets & ~ltDebugOutput) | (targets & ltDebugOutput);
  // The file is opened only when it is switched on from off. If OpenLogFile fails, ltFile stays
  // off.
  if ((targets & ltFile) && !(s.targets & ltFile)) {
    if (OpenLogFile(s.folder, s.name, s.namingMode)) s.targets |= ltFile;
  } else if (!(targets & ltFile) && (s.targets & ltFile)) {
    // CloseLogFile only clears fileOpen. The bit is cleared here, and fileName is kept.
    CloseLogFile();
    s.targets &= ~ltFile;
  }
  if ((targets & ltMemory) && !(s.targets & ltMemory)) {
    // A memory target that is already on keeps its text. One switched off keeps its text for
    // MemoryLog until it is switched on again.
    s.memory.clear();
    s.targets |= ltMemory;
  } else if (!(targets & ltMemory)) {
    s.targets &= ~ltMemory;
  }
}

QString BuildLogFileName(const QString& folder, const QString& name, int namingMode) {
  // Reads Clock().Now(), so a test clock fixes the names it gets.
  const QDateTime now = Clock().Now();
  const QDate d = now.date();
  const QTime t = now.time();
  QString base = folder + name;
  switch (namingMode) {
    case 1: {
      const QString day = QLatin1Char('_') + evenDigits(d.year()) + QLatin1Char('-') + evenDigits(d.month()) +
                          QLatin1Char('-') + evenDigits(d.day()) + QLatin1Char('@') + evenDigits(t.hour()) +
                          evenDigits(t.minute());
      const QString file = base + day + QStringLiteral(".txt");
      if (!QFileInfo::exists(file)) return file;
      // The minute's name is taken; the seconds variant is returned without checking whether it
      // exists.
      return base + day + QLatin1Char('\'') + evenDigits(t.second()) + QStringLiteral(".txt");
    }
    case 2:
      // dayOfWeek gives a single digit from 1 (Monday) to 7, so a week has seven files that reuse
      // their names.
      return base + QLatin1Char('_') + QString::number(d.dayOfWeek()) + QStringLiteral(".txt");
    case 3:
      // The ISO week number, padded to two digits: week 5 gives "_05".
      return base + QLatin1Char('_') + evenDigits(d.weekNumber()) + QStringLiteral(".txt");
    case 4:
      // Day 45 of the year gives "_045".
      return base + QLatin1Char('_') + QStringLiteral("%1").arg(d.dayOfYear(), 3, 10, QLatin1Char('0')) +
             QStringLiteral(".txt");
    default:
      return base + QStringLiteral(".txt");
  }
}

bool OpenLogFile(const QString& folder, const QString& name, int namingMode) {
  TLogState& s = state();
  std::lock_guard guard(s.lock);
  // Reset first, so a failed open leaves WriteLog writing nothing to the file.
  s.fileOpen = false;
  s.purged = {};
  s.fileName = BuildLogFileName(folder, name, namingMode);
  // An empty folder is skipped; the name is then relative to the working directory.
  if (!folder.isEmpty() && !QDir().mkpath(folder)) {
    std::fprintf(stderr, "%s: cannot create the log folder\n", qPrintable(folder));
    s.fileName.clear();
    return false;
  }
  auto file = std::make_unique<QFile>(s.fileName);
  const QFileInfo info(s.fileName);
  const QDateTime start = periodStart(namingMode, Clock().Now());
  QIODevice::OpenMode mode = QIODevice::ReadWrite | QIODevice::Append;
  // Truncated only for names that stand for a period and were last written before it began.
  // Example: in mode 2 a "_3" file last written a week ago is started anew, while one written
  // earlier today is appended to. Modes 0 and 1 always append.
  if (start.isValid() && info.exists() && info.lastModified() < start) mode = QIODevice::ReadWrite | QIODevice::Truncate;
  // The log names mailboxes and subjects: its writer's alone, whatever the umask.
  if (!file->open(mode, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(s.fileName), qPrintable(FileErrorText(*file)));
    s.fileName.clear();
    return false;
  }
  // Made (or started anew) and writable; every line then goes in through its own append.
  file->close();
  s.fileOpen = true;
  return true;
}

// Leaves targets and fileName unchanged. WriteLog stops writing the file because of the fileOpen
// check.
void CloseLogFile() {
  TLogState& s = state();
  std::lock_guard guard(s.lock);
  s.fileOpen = false;
}


int LogTargets() {
  TLogState& s = state();
  std::lock_guard guard(s.lock);
  return s.targets;
}

// Takes the lock through LogTargets.
bool IsLogging() { return LogTargets() != 0; }

QString CurrentLogFile() {
  TLogState& s = state();
  std::lock_guard guard(s.lock);
  return s.fileName;
}

QString MemoryLog() {
  TLogState& s = state();
  std::lock_guard guard(s.lock);
  return s.memory;
}

// --- Writing -------------------------------------------------------------------------------

void WriteLog(QChar kind, const QString& text, const QString& className, const QString& params,
              const QString& methodName) {
  TLogState& s = state();
  std::lock_guard guard(s.lock);
  // With no targets, nothing is formatted.
  if (s.targets == 0) return;
  // A control character as kind is shown as '#', so the prefix stays on one line.
  const QString prefix = QLatin1Char('[') + (kind.unicode() < 32 ? QLatin1Char('#') : kind) + QStringLiteral("] ");
  QString where = place(className, methodName, params);
  const QString body = escapeText(text);
  if (!body.isEmpty()) where += QStringLiteral(" -> ") + body;
  if (s.targets & ltDebugOutput) {
    // The stderr line has no time stamp but starts with the log name: "[!] <name>.Class.Method ->
    // text".
    const QString out = prefix + (where.isEmpty() ? s.name : s.name + QLatin1Char('.') + where);
    std::fprintf(stderr, "%s\n", out.toUtf8().constData());
  }
  // Returns before reading the clock when only debug output is on.
  if (!(s.targets & (ltFile | ltMemory))) return;
  const QDateTime now = Clock().Now();
  // The stamp must stay "d.M.yyyy" before the first blank, or DropOldLines keeps every line as
  // undated.
  const QString line = now.toString(QStringLiteral("d.M.yyyy H:mm:ss")) + QLatin1Char(' ') + prefix + where;
  // Appended to the memory text with CR LF as the separator.
  if (s.targets & ltMemory) PellCotx::AppendItem(line, s.memory, kCrLf);
  if ((s.targets & ltFile) && s.fileOpen) {
    const QDate today = now.date();
    // Set before the purge, so a purge that fails is not retried for each line that day. Its
    // result is ignored.
    if (s.purged != today) {
      // Once a day the lines of more than KeptDays days ago go: a service that runs
      // for months keeps a log of the same size.
      s.purged = today;
      DropOldLines(s.fileName, today.addDays(-KeptDays));
    }
    // The file holds CP1250 text with CR LF endings. A failed append is reported on stderr only,
    // and the line is not retried.
    if (const FileSystem::TFileResult appended = LogFile::AppendLine(s.fileName, Cp1250::encode(line + kCrLf)); !appended)
      std::fprintf(stderr, "%s\n", appended.Reason().toUtf8().constData());
  }
}

void LogError(const QString& text, const QString& className, const QString& methodName, const QString& params) {
  // WriteLog takes params before methodName, so the order is swapped here and in the two wrappers
  // below.
  WriteLog(QLatin1Char('#'), text, className, params, methodName);
}

void LogWarning(const QString& text, const QString& className, const QString& methodName, const QString& params) {
  WriteLog(QLatin1Char('!'), text, className, params, methodName);
}

void LogInfo(const QString& text, const QString& className, const QString& methodName, const QString& params) {
  WriteLog(QLatin1Char('*'), text, className, params, methodName);
}

void LogParams(QChar kind, const QString& text, const QString& className, const QStringList& names,
               const QVariantList& values, const QString& methodName) {
  WriteLog(kind, text, className, ParamsToText(names, values), methodName);
}

void LogErrorParams(const QString& text, const QString& className, const QString& methodName,
                    const QStringList& names, const QVariantList& values) {
  LogParams(QLatin1Char('#'), text, className, names, values, methodName);
}

void LogWarningParams(const QString& text, const QString& className, const QString& methodName,
                      const QStringList& names, const QVariantList& values) {
  LogParams(QLatin1Char('!'), text, className, names, values, methodName);
}

void LogInfoParams(const QString& text, const QString& className, const QString& methodName,
                   const QStringList& names, const QVariantList& values) {
  LogParams(QLatin1Char('*'), text, className, names, values, methodName);
}

void LogLastError(const QString& className, const QString& methodName, const QString& params) {
  // errno is read once, before any call can change it.
  const int code = errno;
  if (code != 0) LogError(SystemErrorText(code), className, methodName, params);
}

void LogLastErrorParams(const QString& className, const QString& methodName, const QStringList& names,
                        const QVariantList& values) {
  const int code = errno;
  // When errno is 0, nothing is logged and the parameters are not formatted.
  if (code != 0) LogLastError(className, methodName, ParamsToText(names, values));
}

void LogException(const std::exception& e, const QString& className, const QString& methodName,
                  const QString& params) {
  // For an EDbg, its own fields win, and the caller's arguments fill only the empty ones.
  if (const auto* d = dynamic_cast<const EDbg*>(&e)) {
    WriteLog(d->Kind, d->Message, d->ClassName.isEmpty() ? className : d->ClassName,
             d->Params.isEmpty() ? params : d->Params, d->MethodName.isEmpty() ? methodName : d->MethodName);
  } else {
    // Any other exception becomes an error line, with what() read as UTF-8.
    LogError(QString::fromUtf8(e.what()), className, methodName, params);
  }
}

void LogExceptionParams(const std::exception& e, const QString& className, const QString& methodName,
                        const QStringList& names, const QVariantList& values) {
  LogException(e, className, methodName, ParamsToText(names, values));
}

QString ParamsToText(const QStringList& names, const QVariantList& values) {
  QStringList pairs;
  // Pairs only up to the shorter list: three names with two values give two pairs, for example
  // "Id=5","Name=x".
  const qsizetype n = std::min(names.size(), values.size());
  for (qsizetype i = 0; i < n; ++i)
    pairs << QLatin1Char('"') + names[i] + QLatin1Char('=') + PellCotx::CotxEscape(VarRecToText(values[i])) +
                 QLatin1Char('"');
  return pairs.join(QLatin1Char(','));
}

QString VarRecToText(const QVariant& value) {
  // These types are handled here before the general CotxVariantText conversion. An invalid variant
  // gives empty text, and a null object gives "?".
  switch (value.typeId()) {
    case QMetaType::UnknownType:
      return {};
    case QMetaType::QChar:
      return value.toChar();
    case QMetaType::Float:
      return PellSafeFormat::SafeFloatToStr(value.toFloat());
    case QMetaType::Short:
      return QString::number(value.toInt());
    case QMetaType::QObjectStar: {
      const QObject* object = value.value<QObject*>();
      return object ? QString::fromLatin1(object->metaObject()->className()) : QStringLiteral("?");
    }
    default: {
      QString text;
      // "?" when CotxVariantText cannot convert the value.
      return PellCotx::CotxVariantText(value, text) ? text : QStringLiteral("?");
    }
  }
}

// --- Program information ----------------------------------------------------------------------

bool GetVersionInfo(const QString& fileName, QString& description, QString& version, QString& company) {
  // Cleared first, so all three are empty whenever the result is false.
  description.clear();
  version.clear();
  company.clear();
  // Canonical paths resolve links and relative parts before the comparison.
  if (QFileInfo(fileName).canonicalFilePath() != QFileInfo(SpecialFolders::programPath()).canonicalFilePath())
    return false;
  if (QCoreApplication::applicationVersion().isEmpty()) return false;
  description = QCoreApplication::applicationName();
  version = QCoreApplication::applicationVersion();
  company = QCoreApplication::organizationName();
  return true;
}

// A constant, whatever the build.
QString GetBuildConfiguration() { return QStringLiteral("RELEASE"); }

void LogProjectInfo(const QString& description) {
  const QString path = SpecialFolders::programPath();
  QString desc, version, company;
  QStringList names;
  QVariantList values;
  if (GetVersionInfo(path, desc, version, company)) {
    names << QStringLiteral("Description") << QStringLiteral("Version") << QStringLiteral("BuildConfiguration")
          << QStringLiteral("Company");
    // The description argument replaces the application name only when version information exists.
    values << (description.isEmpty() ? desc : description) << version << GetBuildConfiguration() << company;
  }
  // FileName is added even when no version information was found.
  names << QStringLiteral("FileName");
  values << path;
  // Written with class "ProjectInfo" and empty text, so the line ends with the parameters.
  WriteLog(QLatin1Char('*'), {}, QStringLiteral("ProjectInfo"), ParamsToText(names, values));
}

// --- Old logs ---------------------------------------------------------------------------------

bool DeleteOldLogs(const QString& currentLogFile, const QString& namePrefix, const QDateTime& limit) {
  const QString method = QStringLiteral("DeleteOldLogs");
  try {
    const qint64 start = GetTickCounter();
    const QFileInfo current(currentLogFile);
    const QDir folder = current.absoluteDir();
    if (!folder.exists()) return false;
    int deleted = 0, count = 0;
    qint64 remaining = 0;
    // Only direct entries of the folder, hidden ones included, and no subfolders.
    const QFileInfoList files = folder.entryInfoList({QStringLiteral("*.txt")}, QDir::Files | QDir::Hidden);
    for (const QFileInfo& f : files) {
      const QString base = f.fileName().chopped(4);
      // The program's own files only: "Heron" must not take "HeronControl_...".
      const bool own = base.compare(namePrefix, Qt::CaseInsensitive) == 0 ||
                       base.startsWith(namePrefix + QLatin1Char('_'), Qt::CaseInsensitive);
      if (!own || f.absoluteFilePath() == current.absoluteFilePath()) continue;
      ++count;
      const QDateTime time = f.lastModified();
      // Newer files are kept, and their size counts towards BytesRemaining, as does the size of
      // any file that fails to be removed.
      if (time > limit) {
        remaining += f.size();
        continue;
      }
      const QStringList names{QStringLiteral("FileName"), QStringLiteral("FileTime")};
      const QVariantList values{f.absoluteFilePath(), time.toString(QStringLiteral("d.M.yyyy H:mm:ss"))};
      QFile file(f.absoluteFilePath());
      if (file.remove()) {
        ++deleted;
        LogInfoParams(QStringLiteral("Old log deleted"), {}, method, names, values);
      } else {
        remaining += f.size();
        LogErrorParams(FileErrorText(file), {}, method, names, values);
      }
    }
    // A summary line is written whenever the folder exists, even when nothing was deleted.
    LogInfoParams({}, {}, method,
                  {QStringLiteral("Deleted"), QStringLiteral("Count"), QStringLiteral("BytesRemaining"),
                   QStringLiteral("Folder"), QStringLiteral("ElapsedTime")},
                  {deleted, count, remaining, folder.absolutePath(), ElapsedTimeText(start)});
    return true;
  } catch (const std::exception& e) {
    LogError(QString::fromUtf8(e.what()), {}, method);
    return false;
  }
}

void CleanupLogFolder() {
  QString file, name;
  {
    TLogState& s = state();
    std::lock_guard guard(s.lock);
    // Without an open log file, no files are deleted.
    if (!s.fileOpen) return;
    file = s.fileName;
    name = s.name;
  }
  // The lock was held only while copying, so other threads can log during the folder scan. Files
  // last written at or before the limit, 31 days back, are removed.
  DeleteOldLogs(file, name, Clock().Now().addDays(-KeptDays));
}

}  // namespace PellDebug
