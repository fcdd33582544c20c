// The stock of free routines every program links: text helpers, display of
// extended-field values, the field codec of script/data files, password
// scrambling, file and folder helpers, per-run temporary folders, program start
// and the location of the database server program.
//
// The routines keep no state. Message boxes and dialogs are in PellDialogs.h.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

#include "PellDateTime.h"

// A currency value: the amount times 10000, exactly.
using TCurrency = qint64;

namespace PellSysUtils {

// --- Text helpers ---------------------------------------------------------
QString AddString(const QString& s, const QString& value, const QString& delimiter);
// Only tests call it: kept with the other comma-text helpers.
QString IntersectCommaText(const QString& first, const QString& second);
QString RemoveBadChars(const QString& s, const QString& badChars);
QString ChangeBadChars(const QString& s, const QString& badChars, QChar replacement);
// Only tests call it: kept with the other text helpers.
bool SameStringLists(const QStringList& a, const QStringList& b);
QString CzechConvert(const QString& text);
QString BoolToText(bool value);   // "True" / "False"
QString BoolToYesNo(bool value);  // "Ano" / "Ne"
void SplitString(QStringList& list, const QString& text, const QString& delimiter);
QString EncodeSubjectCX(const QString& prefix, int first, int second);
// The plain text of a rich text (RtfText.h); a text that is not RTF comes back as
// it is, with CR LF line breaks. When the RTF cannot be read: the empty text
// (EmptyOnError) or the input unchanged.
QString RTFToPlainText(const QString& text, bool emptyOnError);
// Only tests call it: kept with the other text helpers.
bool ParseString(const QString& s, const QString& separator, QString& left, QString& right);
bool EqualsStrings(const QString& a, const QString& b);  // case-sensitive
// Comma text of a list, with items holding blanks, commas or quotes quoted, and back.
QString CommaText(const QStringList& list);
QStringList FromCommaText(const QString& text);
// The names of a comma list (a table list): its comma-text items without the empty ones.
QStringList CommaTextNames(const QString& text);

// --- Numbers and extended-field values ------------------------------------
QString CisloToDisplayText(int value, bool emptyForZero);
QString CurrencyToDisplayText(TCurrency value, int decimals, bool emptyForZero);
double InternalStrToFloatDef(const QString& text, double def);
double InternalStrToFloat(const QString& text);
TCurrency InternalValueToCurrency(const QString& text, double def);
int InternalValueToInteger(const QString& text, int def);
TCurrency DoubleToCurrency(double value);  // rounded to four decimal places
double CurrencyToDouble(TCurrency value);
bool BoolValueToDisplay(const QString& value, const QString& trueText, const QString& falseText, QString& text);
bool ConvertValueToDisplay(const QString& value, int valueType, QString& text);

// --- Field codec of script/data files (little-endian) ----------------------
// Readers raise EStreamError when the stream ends before the field; a string or
// block length larger than the bytes left is an error too, never an allocation.
void StreamWriteString(QIODevice& s, const QString& text);  // CP1250 bytes
// Only tests call StreamReadString, StreamReadBoolean, StreamReadDateTime, StreamWriteCurrency,
// StreamReadCurrency and StreamReadStream: each frame keeps its reader beside its writer.
QString StreamReadString(QIODevice& s);
void StreamWriteBytes(QIODevice& s, const QByteArray& bytes);  // the same frame, raw bytes
QByteArray StreamReadBytes(QIODevice& s);
void StreamWriteInteger(QIODevice& s, qint32 value);
qint32 StreamReadInteger(QIODevice& s);
void StreamWriteByte(QIODevice& s, quint8 value);
quint8 StreamReadByte(QIODevice& s);
bool StreamReadBoolean(QIODevice& s);
void StreamWriteFloat(QIODevice& s, double value);
double StreamReadFloat(QIODevice& s);
TDateTime StreamReadDateTime(QIODevice& s);
TDateTime StreamReadDate(QIODevice& s);
void StreamWriteCurrency(QIODevice& s, TCurrency value);
TCurrency StreamReadCurrency(QIODevice& s);
// The whole of Source (from position 0), framed by its 32-bit size.
void StreamWriteStream(QIODevice& s, QIODevice& source);
// Appends the framed bytes to Target at its position; a size of 0 or less does nothing.
void StreamReadStream(QIODevice& s, QIODevice& target);
// Reads exactly Count bytes or raises EStreamError. A Count over
// StreamLengthReadUnchecked is first checked against the bytes left (a system call
// on a file), so a hostile length allocates nothing.
QByteArray StreamReadExact(QIODevice& s, qint64 count);
// Reads exactly Count bytes into Data (room for them given) or raises EStreamError.
void StreamReadInto(QIODevice& s, char* data, qint64 count);
constexpr qint64 StreamLengthReadUnchecked = 64 * 1024;

// --- Password scrambling ----------------------------------------------------
QString StringToHexString(const QString& s, int key);
QString HexStringToString(const QString& s, int key);
// Whether a stored value is scrambled text (an even number of hexadecimal digits).
bool IsHexString(const QString& s);

// The one-byte keys of stored passwords. Each is a setting: the value of the same
// name under "\SOFTWARE\PELLANE\Server\Keys\" of HKEY_LOCAL_MACHINE, else the default.
enum class TPasswordKind { Monitor, Backup, ExportFtp };
int PasswordKey(TPasswordKind kind);

// --- Dates --------------------------------------------------------------------
// Only tests call it: kept beside the other date helpers.
TDateTime ClearSecondInDateTime(TDateTime value);
TDateTime DateTimeStartDay(TDateTime value);
TDateTime DateTimeEndDay(TDateTime value);  // 23:59:59.999 of the day

// --- Files and folders --------------------------------------------------------
void GetFileList(QStringList& list, const QString& folder, const QString& mask);
// Only tests call it: the folder twin of GetFileList.
void GetDirectoryList(QStringList& list, const QString& folder);
bool DeleteFiles(const QString& folder);
QString LastDirectory(const QString& path);  // "\" and "/" both separate
int FilterIndexOf(const QString& filter, const QString& extension);
// Only tests call it: kept with the other file helpers.
bool CopyFiles(const QString& sourceFolder, const QString& destFolder, const QString& mask);
// Writes the file's data through to the disk (fsync); false when it cannot be opened or flushed.
bool FlushFileToDisk(const QString& fileName);
// Path when nothing of that name exists, else the first free "<name>_<n>.<extension>" beside it.
QString UnusedFileName(const QString& path);
// Moves Source to Target and never replaces a file: a rename, or across file systems
// a hidden copy beside Target (mode 0600) flushed to disk, renamed to Target, then
// the removal of Source (Target never exists half written). Only a regular file
// moves: a symbolic link or anything else is refused, never followed. False when
// Target exists or a step failed; Source is then kept and Target not made (a copy
// whose source could not be removed goes again). Reason gets the system's text of
// a failure.
bool MoveFileNoReplace(const QString& source, const QString& target, QString* reason = nullptr);
bool OpenDialogExecute(QString& fileName, const QString& filter, const QString& extension,
                       const QString& initialDir, QStringList* files = nullptr);
bool SaveDialogExecute(QString& fileName, const QString& filter, const QString& defaultExt);
bool BrowseDirectoryExecute(QString& dir, const QString& title, QObject* owner = nullptr);
QString InputTemplateName(const QString& name);

// --- Temporary work folders ---------------------------------------------------
// The private root of this user's work folders, with a trailing "/"; empty when it
// cannot be made safely.
QString GetTempRootPath();
// A new folder "<prefix>_yyyymmdd_hhmmss" (the stamp alone for an empty prefix)
// inside the root, without trailing "/". Never an existing folder: a second call
// within the same second gets a suffix "_2", "_3", ... Empty when none can be made.
QString CreateTempDirectoryFor(const QString& prefix);
QString CreateTempDirectory();  // for the running program
// Removes the folder with its contents; symbolic links are removed, never followed.
void RemoveTempDirectory(const QString& folder);
// A work folder is owned by the process that made it: "<folder>.lock" beside it holds
// a lock for the process's life. This removes the folders "<prefix>_*" (and their lock
// files) of processes that are gone; CreateTempDirectoryFor calls it.
void RemoveStaleTempDirectories(const QString& prefix);

// --- Programs and help -------------------------------------------------------------
// Starts File when it is an executable program: with the arguments split from
// Params (never through a shell), in Dir (trailing delimiters removed; empty:
// the current folder), not waited for. Any other file or folder (or a URL) is
// opened with the desktop's handler. 0 on success; else 2 (not found), 3 (no
// such folder Dir) or 11 (the program did not start), each with its box when
// ShowErrors: "Dokument nelze najít: %s", "Chybná cesta k dokumentu: %s",
// "Chybný formát EXE souboru %s".
int ExecuteFile(const QString& file, const QString& params, const QString& dir, bool showErrors);
// Runs Program with the arguments split from Params (never through a shell) in Dir
// and waits until it ends; false when it could not be started.
// Only tests call it: the waiting variant of StartProcess.
bool ExecuteAndWait(const QString& program, const QString& params, const QString& dir, bool showErrors);
QString GetLocalComputerName();
// Shows a help page; a relative File names a page in the folder HELPS beside the
// program (where the build and the installation put the pages). When it cannot be
// shown, a box says why in Czech (no such page, no program to show it) and the
// result is false.
bool CallHelpFile(const QString& file);
// The version the build stamped into every program (the project's version).
QString ProgramVersion();
// The text Key ("FileVersion", "ProductName", "LegalCopyright", ...) of the
// version information the build stamped into a program file, also of another
// program; empty for a file without it, a missing key or a value of one character.
QString GetVersionInfo(const QString& fileName, const QString& key);

// --- Processes ----------------------------------------------------------------------
// One entry of a process list: the program's file name (or full path) and its id.
struct TPellProcessEntry {
  QString Name;
  qint64 ProcessId = 0;
};
using TPellProcessList = QList<TPellProcessEntry>;

// Starts Program with the arguments of the command line "Program Params" (split by
// the Windows rule of CommandLine.h, never through a shell) in Folder (the current
// one when empty) and returns at once with the process id; 0 when the program could
// not be started, with ShowError showing "Nebylo možné spustit aplikaci: %s" and the
// command line. The caller quotes a program path with blanks. ShowWindow (the
// Windows show-window value) has no counterpart here and is not used.
// Only tests call it: programs start through ProcessControl.
quint32 StartProcess(const QString& program, const QString& params, const QString& folder,
                     int showWindow, bool showError);
// Whether the process ProcessId runs and, when ExeName is not empty, runs the
// program of that file name (compared without case). False at once for 0.
bool ProcessRunning(quint32 processId, const QString& exeName);
// The running processes, one entry each with the executable's file name. A script
// (whose executable is its interpreter) gets a second entry with its own name, so it
// is found under either. False when the list cannot be taken.
// Only tests call it and GetProcessListPSAPI below: the two process lists.
bool GetProcessListToolHelp(TPellProcessList& list);
// The running processes with the full path of the executable; "[System]" with id -1
// for a process whose executable cannot be read.
bool GetProcessListPSAPI(TPellProcessList& list);
// True when an entry's id equals ProcessId (any entry for 0) and, when ExeName is
// not empty, its name equals ExeName without regard to case.
bool FindProcessInList(const TPellProcessList& list, qint64 processId, const QString& exeName);
// Czech short ("po") and long ("pondělí") weekday names, 1 Monday to 7 Sunday;
// empty outside that range.
QString GetShortDayName(int day);
QString GetLongDayName(int day);
// Forgets the entry classes of a plug-in library (PluginLibrary.h) and unloads it;
// their objects must be freed before. Nothing for nullptr.
void UnloadPackageAndForms(void* module);

// --- Database server program ---------------------------------------------------
bool ReadServerProgramPath(QString& path, QString& fileName);
QString GetServerProgramFile();

}  // namespace PellSysUtils
