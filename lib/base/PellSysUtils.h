// The stock of free routines every program links: text helpers, display of
// extended-field values, the field codec of script/data files, password
// scrambling, file and folder helpers, per-run temporary folders, program start
// and the location of the database server program.
//
// The routines keep no state. Message boxes and dialogs are in PellDialogs.h.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include "PellDateTime.h"

// A currency value: the amount times 10000, exactly.
using TCurrency = qint64;

namespace PellSysUtils {

// --- Text helpers ---------------------------------------------------------
QString AddString(const QString& s, const QString& value, const QString& delimiter);
QString IntersectCommaText(const QString& first, const QString& second);
QString RemoveBadChars(const QString& s, const QString& badChars);
QString ChangeBadChars(const QString& s, const QString& badChars, QChar replacement);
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
bool ParseString(const QString& s, const QString& separator, QString& left, QString& right);
bool EqualsStrings(const QString& a, const QString& b);  // case-sensitive
// Comma text of a list, with items holding blanks, commas or quotes quoted, and back.
QString CommaText(const QStringList& list);
QStringList FromCommaText(const QString& text);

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
void StreamWriteInt64(QIODevice& s, qint64 value);
qint64 StreamReadInt64(QIODevice& s);
void StreamWriteCurrency(QIODevice& s, TCurrency value);
TCurrency StreamReadCurrency(QIODevice& s);
// The whole of Source (from position 0), framed by its 32-bit size.
void StreamWriteStream(QIODevice& s, QIODevice& source);
// Appends the framed bytes to Target at its position; a size of 0 or less does nothing.
void StreamReadStream(QIODevice& s, QIODevice& target);
// Reads exactly Count bytes or raises EStreamError.
QByteArray StreamReadExact(QIODevice& s, qint64 count);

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
TDateTime ClearSecondInDateTime(TDateTime value);
TDateTime DateTimeStartDay(TDateTime value);
TDateTime DateTimeEndDay(TDateTime value);  // 23:59:59.999 of the day

// --- Files and folders --------------------------------------------------------
void GetFileList(QStringList& list, const QString& folder, const QString& mask);
void GetDirectoryList(QStringList& list, const QString& folder);
bool DeleteFiles(const QString& folder);
QString LastDirectory(const QString& path);  // "\" and "/" both separate
int FilterIndexOf(const QString& filter, const QString& extension);
bool CopyFiles(const QString& sourceFolder, const QString& destFolder, const QString& mask);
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

// --- Programs and help -------------------------------------------------------------
// Opens a document (or folder) with the desktop's handler: 0 on success, else 2
// (not found) with ShowErrors showing "Dokument nelze najít: %s".
int ExecuteFile(const QString& file, const QString& params, const QString& dir, bool showErrors);
// Runs Program with the arguments split from Params (never through a shell) in Dir
// and waits until it ends; false when it could not be started.
bool ExecuteAndWait(const QString& program, const QString& params, const QString& dir, bool showErrors);
QString GetLocalComputerName();
void CallHelpFile(const QString& file);

// --- Database server program ---------------------------------------------------
bool ReadServerProgramPath(QString& path, QString& fileName);
QString GetServerProgramFile();

}  // namespace PellSysUtils
