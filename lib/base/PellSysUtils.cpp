/*
 * Gathers general helpers in one namespace: comma-text quoting and parsing, display text for typed
 * extended-field values, a little-endian field codec over QIODevice with int32 length prefixes and
 * CP1250 text, and XOR hex scrambling of passwords keyed from the registry. It also holds date,
 * file and dialog wrappers, private temporary work folders, and ways to start and find processes.
 * Most functions keep no state. The work folders share one mutex-guarded map from each folder to
 * its held lock file. CreateTempDirectoryFor first clears stale folders of its prefix, then takes
 * a folder's lock before making the folder; RemoveTempDirectory deletes the folder and only then
 * drops the lock.
 */
#include "PellSysUtils.h"

#include "PluginLibrary.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <QSysInfo>
#include <QtEndian>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>

#include "CommandLine.h"
#include "Cp1250.h"
#include "FileSystem.h"
#include "PellDataConstants.h"
#include "PellDialogs.h"
#include "PellExceptions.h"
#include "PellTessaryConstants.h"
#include "ProcessControl.h"
#include "Registry.h"
#include "RtfText.h"
#include "SpecialFolders.h"
#include "VersionResource.h"

namespace PellSysUtils {

// --- Text helpers ---------------------------------------------------------

QString AddString(const QString& s, const QString& value, const QString& delimiter) {
  // An empty value adds nothing, and an empty s takes no delimiter. So ("", "a", ",") gives "a"
  // and ("a", "b", ",") gives "a,b".
  if (value.isEmpty()) return s;
  if (s.isEmpty()) return value;
  return s + delimiter + value;
}

QString CommaText(const QStringList& list) {
  QStringList parts;
  for (const QString& item : list) {
    // An empty item is quoted only in a list of more than one, so FromCommaText reads it back. A
    // one-item list holding an empty string becomes an empty text, which reads back as an empty
    // list.
    bool quote = item.isEmpty() && list.size() > 1;
    for (QChar c : item) {
      // Any control character, blank, comma or quote forces quoting, because FromCommaText splits
      // on exactly these. For example {"a b", "x\"y"} becomes "a b","x""y".
      if (c <= QLatin1Char(' ') || c == QLatin1Char(',') || c == QLatin1Char('"')) quote = true;
    }
    if (quote) {
      QString q = item;
      q.replace(QLatin1String("\""), QLatin1String("\"\""));
      parts << QLatin1Char('"') + q + QLatin1Char('"');
    } else {
      parts << item;
    }
  }
  return parts.join(QLatin1Char(','));
}

QStringList FromCommaText(const QString& text) {
  // Commas and blanks separate; double quotes group, a doubled quote inside is one quote.
  QStringList out;
  qsizetype i = 0;
  const qsizetype n = text.size();
  // Stops at a comma even though a comma is not a blank, so the caller can tell a separator from
  // padding.
  auto skipBlanks = [&] {
    while (i < n && text[i] <= QLatin1Char(' ') && text[i] != QLatin1Char(',')) ++i;
  };
  skipBlanks();
  while (i < n) {
    QString item;
    // A quoted item runs to its closing quote; if the quote is never closed, the item takes the
    // rest of the text.
    if (text[i] == QLatin1Char('"')) {
      ++i;
      while (i < n) {
        if (text[i] == QLatin1Char('"')) {
          if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
            item += QLatin1Char('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      while (i < n && text[i] > QLatin1Char(' ') && text[i] != QLatin1Char(',')) item += text[i++];
    }
    // Every item is kept, including empty ones. For example "a,,b" gives "a", "", "b", and "a b"
    // gives "a" and "b".
    out << item;
    skipBlanks();
    if (i < n && text[i] == QLatin1Char(',')) {
      ++i;
      skipBlanks();
      // A trailing comma yields a final empty item, so "a," gives "a" and "".
      if (i >= n) out << QString();
    }
  }
  return out;
}

QStringList CommaTextNames(const QString& text) {
  QStringList names = FromCommaText(text);
  names.removeAll(QString());
  return names;
}

// Keeps the order, spelling and repeats of first and tests membership in second
// case-insensitively. For example "A,b,C" with "c,a" gives "A,C". Empty items vanish because
// AddString skips empty values.
QString IntersectCommaText(const QString& first, const QString& second) {
  const QStringList b = FromCommaText(second);
  QString result;
  for (const QString& item : FromCommaText(first)) {
    if (b.contains(item, Qt::CaseInsensitive)) result = AddString(result, item, QStringLiteral(","));
  }
  return result;
}

QString RemoveBadChars(const QString& s, const QString& badChars) {
  QString out;
  for (QChar c : s) {
    if (!badChars.contains(c)) out += c;
  }
  return out;
}

QString ChangeBadChars(const QString& s, const QString& badChars, QChar replacement) {
  QString out = s;
  for (QChar& c : out) {
    if (badChars.contains(c)) c = replacement;
  }
  return out;
}

// Each item of a must appear in b, ignoring case, and the sizes must match. Order and repeat
// counts are not compared, so {"a","a"} against {"a","b"} is true.
bool SameStringLists(const QStringList& a, const QStringList& b) {
  if (a.size() != b.size()) return false;
  for (const QString& item : a) {
    if (!b.contains(item, Qt::CaseInsensitive)) return false;
  }
  return true;
}

// Each character found in `from` is replaced by the character at the same index in `to`, so the
// two strings must stay equally long and aligned. For example "Žluťoučký" becomes "Zlutoucky";
// other characters pass through unchanged.
QString CzechConvert(const QString& text) {
  static const QString from = QString::fromUtf8("ÁÂÄČĎÉĚÍĽĹŇÓÔÖŔŘŠŤÚŮÜÝŽáâäčďéěíľĺňóôöŕřšťúůüýž");
  static const QString to = QStringLiteral("AAACDEEILLNOOORRSTUUUYZaaacdeeillnooorrstuuuyz");
  QString out = text;
  for (QChar& c : out) {
    const qsizetype i = from.indexOf(c);
    if (i >= 0) c = to[i];
  }
  return out;
}

QString RTFToPlainText(const QString& text, bool emptyOnError) {
  QString plain;
  if (RtfText::toPlainText(text, plain)) return plain;
  // When conversion fails, the caller gets either an empty string or the input unchanged.
  return emptyOnError ? QString() : text;
}

QString BoolToText(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }
QString BoolToYesNo(bool value) { return value ? QStringLiteral("Ano") : QStringLiteral("Ne"); }

// The delimiter is matched as a whole string. Empty pieces between delimiters are kept, but an
// empty last piece is dropped: "a;;b;" split on ";" gives "a", "", "b". An empty delimiter yields
// the whole text as one item.
void SplitString(QStringList& list, const QString& text, const QString& delimiter) {
  list.clear();
  if (delimiter.isEmpty()) {
    if (!text.isEmpty()) list << text;
    return;
  }
  qsizetype start = 0;
  for (qsizetype at = text.indexOf(delimiter, start); at >= 0; at = text.indexOf(delimiter, start)) {
    list << text.mid(start, at - start);
    start = at + delimiter.size();
  }
  const QString rest = text.mid(start);
  if (!rest.isEmpty()) list << rest;
}

QString EncodeSubjectCX(const QString& prefix, int first, int second) {
  // Example: prefix "X" with 12 and 3 gives "X12_3".
  return QStringLiteral("%1%2_%3").arg(prefix).arg(first).arg(second);
}

// Splits at the first occurrence, so "a=b=c" on "=" gives "a" and "b=c". On false, left and right
// are left untouched.
bool ParseString(const QString& s, const QString& separator, QString& left, QString& right) {
  const qsizetype at = separator.isEmpty() ? -1 : s.indexOf(separator);
  if (at < 0) return false;
  left = s.left(at);
  right = s.mid(at + separator.size());
  return true;
}

bool EqualsStrings(const QString& a, const QString& b) { return a == b; }

// --- Numbers and extended-field values ------------------------------------

QString CisloToDisplayText(int value, bool emptyForZero) {
  if (emptyForZero && value == 0) return {};
  return PellNumber::formatGrouped(value, 0);
}

// TCurrency counts ten-thousandths as an integer, and llround rounds half away from zero. For
// example 1.23456 becomes 12346 and converts back to 1.2346.
TCurrency DoubleToCurrency(double value) { return std::llround(value * 10000.0); }
double CurrencyToDouble(TCurrency value) { return double(value) / 10000.0; }

QString CurrencyToDisplayText(TCurrency value, int decimals, bool emptyForZero) {
  if (emptyForZero && value == 0) return {};
  // A negative decimals value selects free-form text in place of a fixed number of grouped
  // decimals.
  if (decimals < 0) return PellNumber::floatToText(CurrencyToDouble(value));
  return PellNumber::formatGrouped(CurrencyToDouble(value), decimals);
}

double InternalStrToFloatDef(const QString& text, double def) {
  double v = def;
  // Returns def whenever PellNumber::textToFloat reports failure.
  return PellNumber::textToFloat(text, &v) ? v : def;
}

double InternalStrToFloat(const QString& text) { return InternalStrToFloatDef(text, 0); }

TCurrency InternalValueToCurrency(const QString& text, double def) {
  return DoubleToCurrency(InternalStrToFloatDef(text, def));
}

int InternalValueToInteger(const QString& text, int def) {
  int v = def;
  return PellNumber::textToInt(text, &v) ? v : def;
}

// Accepts the stored "0"/"1" or the display texts themselves; the false side is tested first. With
// an empty falseText (type 87), "0" shows empty and "1" or "x" shows "x". Anything else gives the
// error text and false.
bool BoolValueToDisplay(const QString& value, const QString& trueText, const QString& falseText, QString& text) {
  if (value == QLatin1String("0") || value == falseText) {
    text = falseText;
    return true;
  }
  if (value == QLatin1String("1") || value == trueText) {
    text = trueText;
    return true;
  }
  text = QStringLiteral("Chybná hodnota");
  return false;
}

namespace {

const QString kBadDate = QStringLiteral("Chybné datum");

}  // namespace

bool ConvertValueToDisplay(const QString& value, int valueType, QString& text) {
  // Text starts as the raw value, so an empty value and any unlisted type show it unchanged with
  // success.
  text = value;
  if (value.isEmpty()) return true;
  int type = PellDataConstants::ExtractValueType(valueType);
  // Type 105 is displayed exactly like type 50.
  if (type == 105) type = 50;
  switch (type) {
    case 10:
      // Numeric types go through TCurrency, so they are rounded to four decimal places before they
      // are formatted.
      text = PellNumber::floatToText(CurrencyToDouble(InternalValueToCurrency(value, 0)));
      return true;
    case 30:
      text = PellNumber::floatToText(CurrencyToDouble(InternalValueToCurrency(value, 0))) + QLatin1Char('%');
      return true;
    case 40:
      text = PellNumber::formatGrouped(CurrencyToDouble(InternalValueToCurrency(value, 0)), 2) + QStringLiteral(" Kč");
      return true;
    case 50: {
      // A stored "0" means no value: empty text, success.
      if (value == QLatin1String("0")) {
        text.clear();
        return true;
      }
      // Only the whole-day part counts. Zero, negative or unparseable input (parsed as 0) is a bad
      // date and returns false.
      const double d = std::trunc(InternalStrToFloatDef(value, 0));
      if (d <= 0) {
        text = kBadDate;
        return false;
      }
      text = PellDateTime::formatShortDate(d);
      return true;
    }
    case 51: case 110: case 111: case 112:
      if (value == QLatin1String("0")) {
        text.clear();
        return true;
      }
      text = PellDateTime::formatDateTime(InternalStrToFloat(value));
      return true;
    case 60: {
      // Unlike type 50, there is no "0" shortcut here, so "0" reports a bad date.
      const double d = std::trunc(InternalStrToFloatDef(value, 0));
      if (d <= 0) {
        text = kBadDate;
        return false;
      }
      text = PellDateTime::formatLongDate(d);
      return true;
    }
    case 70:
      text = PellDateTime::formatShortTime(InternalStrToFloat(value));
      return true;
    case 80: return BoolValueToDisplay(value, QStringLiteral("Ano"), QStringLiteral("Ne"), text);
    case 82: return BoolValueToDisplay(value, QStringLiteral("Správně"), QStringLiteral("Nesprávně"), text);
    case 84: return BoolValueToDisplay(value, QStringLiteral("1"), QStringLiteral("0"), text);
    case 86: return BoolValueToDisplay(value, QStringLiteral("Splněno"), QStringLiteral("Nesplněno"), text);
    case 87: return BoolValueToDisplay(value, QStringLiteral("x"), QString(), text);
    default: return true;
  }
}

// --- Field codec ------------------------------------------------------------------

void StreamReadInto(QIODevice& s, char* data, qint64 count) {
  // A short read throws rather than returning partial data.
  if (s.read(data, count) != count) throw EStreamError(QStringLiteral("Chyba čtení ze streamu"));
}

QByteArray StreamReadExact(QIODevice& s, qint64 count) {
  // A negative length is refused by throwing, before any allocation.
  if (count < 0) throw EStreamError(QStringLiteral("Chyba čtení ze streamu"));
  // Lengths up to the bound are read without asking how many bytes are left: asking
  // costs a system call on a file, and a buffer this small is no harm to allocate.
  // A larger length than the bytes left is refused before anything is allocated.
  if (count > StreamLengthReadUnchecked && !s.isSequential() && count > s.bytesAvailable())
    throw EStreamError(QStringLiteral("Chyba čtení ze streamu"));
  // The buffer is left uninitialised because the next read either fills it completely or throws.
  QByteArray out(count, Qt::Uninitialized);
  StreamReadInto(s, out.data(), count);
  return out;
}

namespace {

void writeAll(QIODevice& s, const char* data, qint64 size) {
  if (s.write(data, size) != size) throw EStreamError(QStringLiteral("Chyba zápisu do streamu"));
}

template <typename T>
T readLe(QIODevice& s) {
  char b[sizeof(T)];
  StreamReadInto(s, b, sizeof(T));
  // Bytes are taken as little-endian regardless of the host's byte order.
  return qFromLittleEndian<T>(b);
}

template <typename T>
void writeLe(QIODevice& s, T value) {
  char buf[sizeof(T)];
  qToLittleEndian<T>(value, buf);
  writeAll(s, buf, sizeof(T));
}

}  // namespace

// Layout: a 4-byte little-endian length, then the bytes. An empty array writes just a zero length.
void StreamWriteBytes(QIODevice& s, const QByteArray& bytes) {
  writeLe<qint32>(s, qint32(bytes.size()));
  writeAll(s, bytes.constData(), bytes.size());
}

QByteArray StreamReadBytes(QIODevice& s) {
  const qint32 len = readLe<qint32>(s);
  // A zero or negative length reads nothing more and gives an empty array.
  if (len <= 0) return {};
  return StreamReadExact(s, len);
}

// Text is stored as length-prefixed CP1250 bytes, and StreamReadString decodes the same way.
void StreamWriteString(QIODevice& s, const QString& text) { StreamWriteBytes(s, Cp1250::encode(text)); }
QString StreamReadString(QIODevice& s) { return Cp1250::decode(StreamReadBytes(s)); }
void StreamWriteInteger(QIODevice& s, qint32 value) { writeLe<qint32>(s, value); }
qint32 StreamReadInteger(QIODevice& s) { return readLe<qint32>(s); }
void StreamWriteByte(QIODevice& s, quint8 value) { writeLe<quint8>(s, value); }
quint8 StreamReadByte(QIODevice& s) { return readLe<quint8>(s); }
// Any nonzero byte reads as true.
bool StreamReadBoolean(QIODevice& s) { return StreamReadByte(s) != 0; }

void StreamWriteFloat(QIODevice& s, double value) {
  quint64 bits;
  // memcpy moves the double's 8 bytes into an integer without aliasing, so the value is stored
  // bit-exact in little-endian order.
  std::memcpy(&bits, &value, sizeof bits);
  writeLe<quint64>(s, bits);
}

double StreamReadFloat(QIODevice& s) {
  const quint64 bits = readLe<quint64>(s);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Dates and date-times share the 8-byte double format of StreamWriteFloat.
TDateTime StreamReadDateTime(QIODevice& s) { return StreamReadFloat(s); }
TDateTime StreamReadDate(QIODevice& s) { return StreamReadFloat(s); }
void StreamWriteCurrency(QIODevice& s, TCurrency value) { writeLe<qint64>(s, value); }
TCurrency StreamReadCurrency(QIODevice& s) { return readLe<qint64>(s); }

void StreamWriteStream(QIODevice& s, QIODevice& source) {
  // The whole source is copied from its start, whatever its position was. It is written as one
  // length-prefixed block and left positioned at its end.
  source.seek(0);
  const QByteArray all = source.readAll();
  StreamWriteBytes(s, all);
}

void StreamReadStream(QIODevice& s, QIODevice& target) {
  // Writes the block at target's current position; a length of zero or less writes nothing.
  const qint32 len = readLe<qint32>(s);
  if (len <= 0) return;
  const QByteArray bytes = StreamReadExact(s, len);
  writeAll(target, bytes.constData(), bytes.size());
}

// --- Password scrambling --------------------------------------------------------

QString StringToHexString(const QString& s, int key) {
  QString out;
  for (char ch : Cp1250::encode(s)) {
    // Each CP1250 byte is XORed with the key's low byte and written as two uppercase hex digits.
    // For example byte 0x41 with key 0x0F becomes "4E", so the output is twice the byte count.
    const int b = (static_cast<unsigned char>(ch) ^ key) & 0xFF;
    out += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
  }
  return out;
}

QString HexStringToString(const QString& s, int key) {
  QByteArray bytes;
  // Pairs are read from the left, and an odd final character is ignored. A pair that isn't hex
  // counts as 0 before the XOR, so "4E" with key 0x0F gives back 0x41.
  for (qsizetype i = 0; i + 1 < s.size(); i += 2) {
    bool ok = false;
    const int v = s.mid(i, 2).toInt(&ok, 16);
    bytes.append(char((ok ? v : 0) ^ (key & 0xFF)));
  }
  return Cp1250::decode(bytes);
}

bool IsHexString(const QString& s) {
  // An empty string has even length and no bad digit, so it counts as hex.
  if (s.size() % 2 != 0) return false;
  for (QChar c : s) {
    if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F')) ||
          (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
      return false;
  }
  return true;
}

int PasswordKey(TPasswordKind kind) {
  QString name;
  int def = 0;
  switch (kind) {
    case TPasswordKind::Monitor: name = QStringLiteral("Monitor"); def = 0x5C; break;
    case TPasswordKind::Backup: name = QStringLiteral("Backup"); def = 0x3A; break;
    case TPasswordKind::ExportFtp: name = QStringLiteral("ExportFtp"); def = 0x6E; break;
  }
  // The key is read from the machine-wide registry value named after the kind, under the server
  // key's "Keys" subkey. A missing key or a value outside 0..255 falls back to the kind's default.
  TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
  if (reg.OpenKeyReadOnly(PellTessaryConstants::RegistryServer + QStringLiteral("Keys"))) {
    const int v = reg.ReadInteger(name, def);
    if (v >= 0 && v <= 255) return v;
  }
  return def;
}

// --- Dates --------------------------------------------------------------------------

TDateTime ClearSecondInDateTime(TDateTime value) {
  // Works on the wall-clock reading and rebuilds date plus hour and minute, so 10:15:42.5 becomes
  // 10:15:00. An invalid value is returned unchanged.
  const QDateTime dt = PellDateTime::wallClock(value);
  if (!dt.isValid()) return value;
  return PellDateTime::combine(PellDateTime::fromQDate(dt.date()),
                               PellDateTime::encodeTime(dt.time().hour(), dt.time().minute(), 0));
}

TDateTime DateTimeStartDay(TDateTime value) { return PellDateTime::fromQDate(PellDateTime::toQDate(value)); }

TDateTime DateTimeEndDay(TDateTime value) {
  // The last millisecond of the same day, 23:59:59.999, so a range up to it includes the whole
  // day.
  return DateTimeStartDay(value) + PellDateTime::encodeTime(23, 59, 59, 999);
}

// --- Files and folders -----------------------------------------------------------

void GetFileList(QStringList& list, const QString& folder, const QString& mask) {
  QDir dir(folder);
  // Appends file names without paths, sorted by name, including hidden and system files; an empty
  // mask means "*".
  list << dir.entryList(QStringList{mask.isEmpty() ? QStringLiteral("*") : mask},
                        QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

void GetDirectoryList(QStringList& list, const QString& folder) {
  list << QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// A missing folder counts as success. Only files are removed, not subfolders, and a failed removal
// doesn't stop the rest but makes the result false.
bool DeleteFiles(const QString& folder) {
  QDir dir(folder);
  if (!dir.exists()) return true;
  bool ok = true;
  for (const QString& f : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    if (!dir.remove(f)) ok = false;
  }
  return ok;
}

QString LastDirectory(const QString& path) {
  QString p = path;
  // Both separators become backslashes and trailing ones are dropped. So "/home/u/docs/" gives
  // "docs", "docs/" gives "docs", and "/" gives an empty string.
  p.replace(QLatin1Char('/'), QLatin1Char('\\'));
  while (p.endsWith(QLatin1Char('\\'))) p.chop(1);
  const qsizetype at = p.lastIndexOf(QLatin1Char('\\'));
  if (at < 0) return path.contains(QLatin1Char('\\')) || path.contains(QLatin1Char('/')) ? p : path;
  return p.mid(at + 1);
}

int FilterIndexOf(const QString& filter, const QString& extension) {
  const QStringList pieces = filter.split(QLatin1Char('|'));
  // A filter is "description|pattern|…" with patterns at odd positions. A result needs more than
  // two pieces, so a single "Text|*.txt" gives -1.
  if (pieces.size() <= 2) return -1;
  QString ext = extension;
  if (ext.startsWith(QLatin1Char('.'))) ext.remove(0, 1);
  for (qsizetype i = 1; i < pieces.size(); i += 2) {
    QString pattern = pieces[i];
    const qsizetype star = pattern.indexOf(QLatin1String("*."));
    if (star >= 0) pattern.remove(star, 2);
    // Returns the 1-based pair number. With "Text|*.txt|All|*.*" and ".TXT", the first "*." is
    // removed and "txt" matches at pair 1.
    if (pattern.compare(ext, Qt::CaseInsensitive) == 0) return int(i / 2) + 1;
  }
  return -1;
}

bool CopyFiles(const QString& sourceFolder, const QString& destFolder, const QString& mask) {
  QStringList files;
  GetFileList(files, sourceFolder, mask);
  bool ok = true;
  for (const QString& f : files) {
    const QString target = QDir(destFolder).filePath(f);
    // The target is removed first because QFile::copy does not overwrite. A failure is recorded
    // but the copying goes on.
    QFile::remove(target);
    if (!QFile::copy(QDir(sourceFolder).filePath(f), target)) ok = false;
  }
  return ok;
}

bool FlushFileToDisk(const QString& fileName) { return FileSystem::FlushToDisk(fileName).Ok(); }

QString UnusedFileName(const QString& path) {
  // exists() follows links, so a dangling link is also checked to count the name as taken.
  if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink()) return path;
  const QFileInfo info(path);
  const QString ext = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
  for (int n = 1;; ++n) {
    // Tries base_1.ext, base_2.ext and so on; "/t/a.tar.gz" is tried as "/t/a.tar_1.gz". The name
    // is only known free at the moment of the check.
    const QString candidate = info.dir().filePath(info.completeBaseName() + QStringLiteral("_%1").arg(n) + ext);
    if (!QFileInfo(candidate).exists() && !QFileInfo(candidate).isSymLink()) return candidate;
  }
}

bool MoveFileNoReplace(const QString& source, const QString& target, QString* reason) {
  const FileSystem::TFileResult moved = FileSystem::MoveNoReplace(source, target);
  // The reason is filled only on failure and only when a pointer is given.
  if (!moved && reason) *reason = moved.Reason();
  return moved.Ok();
}

bool OpenDialogExecute(QString& fileName, const QString& filter, const QString& extension,
                       const QString& initialDir, QStringList* files) {
  // Each dialog wrapper runs on a fresh PellDialogs object made for the call.
  return PellDialogs().OpenDialogExecute(fileName, filter, extension, initialDir, files);
}

bool SaveDialogExecute(QString& fileName, const QString& filter, const QString& defaultExt) {
  return PellDialogs().SaveDialogExecute(fileName, filter, defaultExt);
}

bool BrowseDirectoryExecute(QString& dir, const QString& title, QObject* owner) {
  return PellDialogs().BrowseDirectoryExecute(dir, title, owner);
}

QString InputTemplateName(const QString& name) { return PellDialogs().InputTemplateName(name); }

// --- Temporary work folders -------------------------------------------------------

QString GetTempRootPath() {
  const QString root = SpecialFolders::tempRoot();
  // A trailing slash is added so callers can append names directly; an empty root stays empty and
  // means no work folders.
  return root.isEmpty() ? root : root + QLatin1Char('/');
}

namespace {

// The locks of the work folders this process made, by folder: "<folder>.lock" beside
// each, held for as long as its folder lives.
struct TFolderLocks {
  // Every read or change of locks takes this mutex.
  QMutex mutex;
  // Owns each folder's lock; erasing an entry destroys its TFileLock.
  std::map<QString, std::unique_ptr<TFileLock>> locks;
};
TFolderLocks& folderLocks() {
  // A function-local static, built on first use.
  static TFolderLocks locks;
  return locks;
}

QString lockFileOf(const QString& folder) { return folder + QStringLiteral(".lock"); }

// The lock of a work folder without waiting; not held when it is missing (Create
// false) or a live process holds it.
std::unique_ptr<TFileLock> takeLock(const QString& lock, bool create) {
  TFileLock::TOptions options;
  options.Create = create;
  return std::make_unique<TFileLock>(lock, TFileLock::TMode::Try, options);
}

}  // namespace

QString CreateTempDirectoryFor(const QString& prefix) {
  const QString root = GetTempRootPath();
  if (root.isEmpty()) return {};
  // Stale folders of the same prefix are cleared first. An empty prefix skips this because the
  // clean-up's name pattern needs one.
  if (!prefix.isEmpty()) RemoveStaleTempDirectories(prefix);
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
  // Names are root + prefix_ + a yyyyMMdd_HHmmss stamp, then _2, _3… up to _9999 when a name is
  // taken. Empty means no root, every candidate taken, or a creation error.
  const QString base = root + (prefix.isEmpty() ? QString() : prefix + QLatin1Char('_')) + stamp;
  for (int n = 1; n < 10000; ++n) {
    const QString candidate = n == 1 ? base : base + QLatin1Char('_') + QString::number(n);
    if (QFileInfo::exists(candidate)) continue;
    // The lock comes first, so a folder without a lock file is never a live one.
    std::unique_ptr<TFileLock> lock = takeLock(lockFileOf(candidate), true);
    // Someone else holds this name's lock, so the next name is tried.
    if (!lock->Held()) continue;
    // MakeFolder fails when the name exists, so two runs never share a folder.
    const FileSystem::TFileResult made = FileSystem::MakeFolder(candidate, 0700);
    if (made) {
      QMutexLocker guard(&folderLocks().mutex);
      // Moving the lock into the map keeps it held until RemoveTempDirectory.
      folderLocks().locks[candidate] = std::move(lock);
      return candidate;
    }
    // EEXIST means another run made the folder in between, so the next name is tried; any other
    // error gives up.
    if (made.Error() != EEXIST) return {};
  }
  return {};
}

// Uses the program's name as the prefix.
QString CreateTempDirectory() { return CreateTempDirectoryFor(SpecialFolders::programName()); }

void RemoveTempDirectory(const QString& folder) {
  if (folder.isEmpty()) return;
  std::error_code ec;
  // remove_all removes symbolic links themselves and never descends through them.
  std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(folder).toStdString()), ec);
  // Errors of remove_all are collected in ec and ignored. A folder this process didn't make is
  // still deleted but has no lock to drop.
  QMutexLocker guard(&folderLocks().mutex);
  const auto it = folderLocks().locks.find(folder);
  if (it == folderLocks().locks.end()) return;
  // A lock file left behind is judged stale by the next clean-up (no holder).
  (void)FileSystem::Remove(lockFileOf(folder));
  folderLocks().locks.erase(it);
}

void RemoveStaleTempDirectories(const QString& prefix) {
  const QString root = GetTempRootPath();
  if (root.isEmpty() || prefix.isEmpty()) return;
  // Matches prefix_, a digit, then digits or underscores, with an optional ".lock". For prefix
  // "App", "App_1_2" and "App_1_2.lock" match and "App_x" does not.
  const QRegularExpression own(QStringLiteral("^%1_\\d[0-9_]*(\\.lock)?$").arg(QRegularExpression::escape(prefix)));
  const QFileInfoList entries = QDir(root).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::System);
  for (const QFileInfo& entry : entries) {
    const QString name = entry.fileName();
    if (!own.match(name).hasMatch()) continue;
    const bool isLock = name.endsWith(QStringLiteral(".lock"));
    // Chopping ".lock" (5 characters) names the folder that the lock file guards.
    const QString folder = root + (isLock ? name.chopped(5) : name);
    if (isLock && QFileInfo::exists(folder)) continue;  // judged with its folder
    // Links and plain files that only look like folder names are left alone, so removal never goes
    // through a link.
    if (!isLock && (entry.isSymLink() || !entry.isDir())) continue;
    const QString lockName = lockFileOf(folder);
    // Create is false, so no lock file is made for a folder that has none.
    const std::unique_ptr<TFileLock> lock = takeLock(lockName, false);
    // A lock file present but not takeable means a live holder. A folder without any lock file is
    // treated as abandoned and removed.
    if (!lock->Held() && QFileInfo::exists(lockName)) continue;  // its process still runs
    std::error_code ec;
    // Only real folders are removed; an orphaned lock file just loses the file.
    if (!isLock) std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(folder).toStdString()), ec);
    if (lock->Held()) (void)FileSystem::Remove(lockName);  // left for the next clean-up when it cannot go
  }
}

// --- Programs and help ------------------------------------------------------------

int ExecuteFile(const QString& file, const QString& params, const QString& dir, bool showErrors) {
  // Returns 0 on success, 3 for a folder that isn't one, 11 when a program fails to start, and 2
  // when a document is missing or can't be opened.
  const QFileInfo info(file);
  // A program starts with its own arguments and folder; a document opens with
  // the desktop's handler (it takes no arguments).
  if (info.isFile() && info.isExecutable()) {
    QString folder = dir;
    while (folder.size() > 1 && (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))) folder.chop(1);
    // Trailing separators are trimmed but a lone "/" is kept; an empty folder is accepted.
    if (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
      if (showErrors) ShowMessageError(QStringLiteral("Chybná cesta k dokumentu: %1").arg(folder));
      return 3;
    }
    // Params are split into separate arguments; a pid of zero or less counts as a failed start.
    if (ProcessControl::start(QStringList{info.absoluteFilePath()} + CommandLine::split(params), folder) <= 0) {
      if (showErrors) ShowMessageError(QStringLiteral("Chybný formát EXE souboru %1").arg(file));
      return 11;
    }
    return 0;
  }
  // Text containing "://" goes to the opener even though no such file exists.
  if (!info.exists() && !file.contains(QLatin1String("://"))) {
    if (showErrors) ShowMessageError(QStringLiteral("Dokument nelze najít: %1").arg(file));
    return 2;
  }
  if (!PellDialogs().OpenDocument(file)) {
    if (showErrors) ShowMessageError(QStringLiteral("Dokument nelze najít: %1").arg(file));
    return 2;
  }
  return 0;
}

bool ExecuteAndWait(const QString& program, const QString& params, const QString& dir, bool showErrors) {
  QString d = dir;
  while (d.size() > 1 && (d.endsWith(QLatin1Char('/')) || d.endsWith(QLatin1Char('\\')))) d.chop(1);
  ProcessControl::TRunOptions options;
  options.Folder = d;
  // Reports only whether the program started; its exit status isn't looked at.
  if (!ProcessControl::run(QStringList{program} + CommandLine::split(params), options).Started) {
    if (showErrors) {
      const QString line = params.isEmpty() ? program : program + QLatin1Char(' ') + params;
      ShowMessageError(QStringLiteral("Nebylo možné spustit aplikaci: %1").arg(line));
    }
    return false;
  }
  return true;
}

// The host name is cut to 255 characters.
QString GetLocalComputerName() { return QSysInfo::machineHostName().left(255); }

bool CallHelpFile(const QString& file) {
  // The pages come with the program, not with its settings: the folder HELPS beside it.
  const QString page = QDir::isRelativePath(file)
                           ? QFileInfo(SpecialFolders::programPath()).absolutePath() + QStringLiteral("/HELPS/") + file
                           : file;
  // Checked before opening, so the message names the full resolved path.
  if (!QFileInfo(page).isFile()) {
    ShowMessageError(QStringLiteral("Nápovědu nelze zobrazit: soubor %1 neexistuje.").arg(page));
    return false;
  }
  if (!PellDialogs().OpenDocument(page)) {
    ShowMessageError(QStringLiteral("Nápovědu %1 nelze zobrazit: v systému není nastaven program, který stránky HTML "
                                    "otevírá (xdg-open, prohlížeč).")
                         .arg(page));
    return false;
  }
  return true;
}

QString ProgramVersion() { return QStringLiteral(PELLANE_VERSION); }

QString GetVersionInfo(const QString& fileName, const QString& key) {
  const QString text = VersionResource::value(VersionResource::read(fileName), key);
  // A value of one character or less counts as absent.
  return text.size() > 1 ? text : QString();
}

// --- Processes ----------------------------------------------------------------------

namespace {

// The list entries of one process: the executable's file name and, when the kernel's
// name differs (a script run by its interpreter), that name too. The kernel keeps 15
// bytes of it, so a cut-off copy of the executable's name adds nothing.
void addProcessEntries(TPellProcessList& list, const ProcessControl::TProcessInfo& info) {
  const QString exeName = QFileInfo(info.ExePath).fileName();
  if (!exeName.isEmpty()) list.append({exeName, info.ProcessId});
  // For example, an executable named "longprogramname-x" with the kernel name "longprogramname"
  // (15 characters) adds no second entry.
  const bool cutCopy = info.Comm.size() >= 15 && exeName.startsWith(info.Comm);
  if (!info.Comm.isEmpty() && info.Comm != exeName && !cutCopy) list.append({info.Comm, info.ProcessId});
}

}  // namespace

quint32 StartProcess(const QString& program, const QString& params, const QString& folder,
                     int /*showWindow*/, bool showError) {
  // Program and params are joined and then split together, so a program path with blanks must be
  // quoted. showWindow is ignored, and 0 means failure.
  const QString commandLine = params.isEmpty() ? program : program + QLatin1Char(' ') + params;
  QString dir = folder;
  while (dir.size() > 1 && (dir.endsWith(QLatin1Char('/')) || dir.endsWith(QLatin1Char('\\')))) dir.chop(1);
  const qint64 pid = ProcessControl::start(CommandLine::split(commandLine), dir);
  if (pid <= 0) {
    if (showError) ShowMessageError(QStringLiteral("Nebylo možné spustit aplikaci: %1").arg(commandLine));
    return 0;
  }
  return static_cast<quint32>(pid);
}

bool ProcessRunning(quint32 processId, const QString& exeName) {
  // Id 0 is never running. An empty exeName matches any name; otherwise the name is compared,
  // ignoring case, with the executable's file name or the kernel's name.
  if (processId == 0) return false;
  // Only this process's entries can match, so only they are read.
  ProcessControl::TProcessInfo info;
  if (!ProcessControl::processInfo(processId, &info)) return false;
  TPellProcessList list;
  addProcessEntries(list, info);
  return FindProcessInList(list, processId, exeName);
}

bool GetProcessListToolHelp(TPellProcessList& list) {
  QList<ProcessControl::TProcessInfo> processes;
  if (!ProcessControl::listProcesses(processes)) return false;
  // Appends to the list, which is not cleared, using file names rather than full paths.
  for (const auto& p : processes) addProcessEntries(list, p);
  return true;
}

bool GetProcessListPSAPI(TPellProcessList& list) {
  QList<ProcessControl::TProcessInfo> processes;
  if (!ProcessControl::listProcesses(processes)) return false;
  for (const auto& p : processes) {
    if (p.ExePath.isEmpty()) {
      // Processes without an executable path appear as "[System]" with id -1, so a search for a
      // nonzero id never matches them.
      list.append({QStringLiteral("[System]"), -1});
    } else {
      list.append({p.ExePath, p.ProcessId});
    }
  }
  return true;
}

bool FindProcessInList(const TPellProcessList& list, qint64 processId, const QString& exeName) {
  for (const TPellProcessEntry& e : list) {
    // Id 0 accepts any process and an empty exeName any name, so 0 with "" is true for any
    // non-empty list.
    if (processId != 0 && e.ProcessId != processId) continue;
    if (exeName.isEmpty() || e.Name.compare(exeName, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

QString GetShortDayName(int day) {
  static const char* const names[] = {"po", "út", "st", "čt", "pá", "so", "ne"};
  // Day 1 is "po" through day 7 "ne"; any other number gives an empty string.
  return day >= 1 && day <= 7 ? QString::fromUtf8(names[day - 1]) : QString();
}

QString GetLongDayName(int day) {
  static const char* const names[] = {"pondělí", "úterý", "středa", "čtvrtek", "pátek", "sobota", "neděle"};
  return day >= 1 && day <= 7 ? QString::fromUtf8(names[day - 1]) : QString();
}

// --- Database server program -------------------------------------------------------

bool ReadServerProgramPath(QString& path, QString& fileName) {
  TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
  if (!reg.OpenKeyReadOnly(PellTessaryConstants::RegistryServer)) return false;
  path = reg.ReadString(QStringLiteral("ProgramPath"));
  // The path gets a trailing '/', and a missing file name falls back to the default. True as soon
  // as the key opens, even when the path is empty.
  if (!path.isEmpty() && !path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  fileName = reg.ReadString(QStringLiteral("ProgramFile"));
  if (fileName.isEmpty()) fileName = QStringLiteral("nxServer.exe");
  return true;
}

QString GetServerProgramFile() {
  QString path, fileName;
  // Empty when the key is missing or no path is stored.
  if (!ReadServerProgramPath(path, fileName) || path.isEmpty() || fileName.isEmpty()) return {};
  return path + fileName;
}

void UnloadPackageAndForms(void* module) { PluginLibrary::Unload(module); }

}  // namespace PellSysUtils
