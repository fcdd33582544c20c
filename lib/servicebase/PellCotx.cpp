/*
 * Writes, reads and walks comma-separated records of quoted name=value pairs, and fills templates
 * from them. Writers escape values with CotxEscape and join pairs through AppendItem. Readers
 * either look up one name by scanning the text (CotxGetString and the typed getters built on it)
 * or take items off the front of a record, sharing splitItem for quotes and unescaping. NextLine
 * walks CR LF lists with a 1-based position that the caller keeps between calls. FillTemplate
 * builds a case-folded map of each record once, then substitutes placeholders in a single
 * left-to-right pass (one pass per line in multi mode).
 */
#include "PellCotx.h"

#include <QDateTime>
#include <QHash>
#include <climits>

#include "Cp1250.h"
#include "PellSafeFormat.h"

namespace PellCotx {

namespace {

// Separators and placeholder delimiters shared by the list walker, the template filler and
// RemoveFirstPlaceholder.
const QString kCrLf = QStringLiteral("\r\n");
const QString kOpen = QStringLiteral("<!--");
const QString kClose = QStringLiteral("-->");

// Control characters, the quote that wraps a pair, the escape sign, the pair separator and the
// name/value sign; every other character, non-Latin ones included, passes unchanged.
bool needsEscape(QChar c) {
  const char16_t u = c.unicode();
  return u < 32 || u == '"' || u == '%' || u == ',' || u == '=';
}

// The value of one hexadecimal digit, or -1 for any other character; HexByte relies on the -1 to
// reject the pair.
int hexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  return -1;
}

// Splits an item taken off a record into its name and unescaped value.
void splitItem(QString item, QString& name, QString& value) {
  // Quotes are stripped only from items of two or more characters, so a lone quote stays as the
  // name; each end is checked on its own, so an item quoted at one end loses only that quote.
  if (item.size() > 1) {
    if (item.endsWith(QLatin1Char('"'))) item.chop(1);
    if (item.startsWith(QLatin1Char('"'))) item.remove(0, 1);
  }
  // The search starts at 1, so a leading '=' stays in the name: "=x" gives the name "=x" with an
  // empty value, while "A=b=c" gives A with the value "b=c".
  const qsizetype eq = item.indexOf(QLatin1Char('='), 1);
  if (eq < 0) {
    name = item;
    value.clear();
  } else {
    name = item.left(eq);
    value = CotxUnescape(item.mid(eq + 1));
  }
}

// The record's values by name (case folded); the first pair of a name counts.
// Walks the record once.
QHash<QString, QString> recordValues(const QString& record) {
  QHash<QString, QString> values;
  QString name, value;
  qsizetype pos = 0;
  while (pos < record.size()) {
    qsizetype comma = record.indexOf(QLatin1Char(','), pos);
    if (comma < 0) comma = record.size();
    // Empty items (two commas in a row, or a leading or trailing comma) are passed over.
    if (comma > pos) {
      splitItem(record.mid(pos, comma - pos), name, value);
      const QString key = name.toCaseFolded();
      // Example: A=1,a=2,B gives a → "1" and b → "": the second a is ignored, and a pair without
      // '=' still enters with an empty value.
      if (!name.isEmpty() && !values.contains(key)) values.insert(key, value);
    }
    // At the record's end comma equals its size, so this steps past the end and the loop stops.
    pos = comma + 1;
  }
  return values;
}

// Fills the placeholders of Text (only those of Text: a value is never searched
// for placeholders) in one pass. A placeholder is the innermost "<!--" NAME "-->";
// one without a value stays, or goes with RemoveUnfilled.
QString fillOne(const QString& text, const QString& record, bool removeUnfilled) {
  // The record is parsed once per template, not once per placeholder.
  const QHash<QString, QString> values = recordValues(record);
  QString out;
  out.reserve(text.size());
  qsizetype at = 0;
  while (at < text.size()) {
    const qsizetype open = text.indexOf(kOpen, at);
    const qsizetype close = open < 0 ? -1 : text.indexOf(kClose, open + kOpen.size());
    // No complete placeholder is left; the rest of the text is copied after the loop.
    if (close < 0) break;
    // Searches back from the close for the nearest open, so in "a<!--x<!--B-->" only "<!--B-->" is
    // a placeholder and "a<!--x" is copied as text.
    const qsizetype start = text.lastIndexOf(kOpen, close - 1);
    out += QStringView(text).mid(at, start - at);
    // The name is case folded to match recordValues' keys; a found value is copied as it is, even
    // when it holds "<!--", because scanning resumes after the close.
    const auto found = values.constFind(text.mid(start + kOpen.size(), close - start - kOpen.size()).toCaseFolded());
    if (found != values.constEnd())
      out += *found;
    else if (!removeUnfilled)
      out += QStringView(text).mid(start, close + kClose.size() - start);
    at = close + kClose.size();
  }
  out += QStringView(text).mid(at);
  return out;
}

}  // namespace

QString CotxEscape(const QString& value) {
  QString out;
  out.reserve(value.size());
  for (QChar c : value) {
    // Example: "a,b" becomes "a%2Cb" and a line feed becomes "%0A"; every escaped character is
    // below 256, so two digits always suffice.
    if (needsEscape(c))
      out += QLatin1Char('%') + QStringLiteral("%1").arg(int(c.unicode()), 2, 16, QLatin1Char('0')).toUpper();
    else
      out += c;
  }
  return out;
}

// Both characters must lie inside Text, so an At on the last character gives -1.
int HexByte(const QString& text, qsizetype at) {
  if (at < 0 || at + 2 > text.size()) return -1;
  const int hi = hexDigit(text.at(at)), lo = hexDigit(text.at(at + 1));
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

QString CotxUnescape(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    // Example: a "%4" at the very end is kept as the two characters "%4".
    if (c != QLatin1Char('%') || i + 2 >= text.size()) {  // a short tail stays text
      out += c;
      continue;
    }
    // "x%2Cy" gives "x,y", while "%zz" is consumed whole and adds nothing, because i skips the two
    // characters either way; each byte is decoded alone through CP1250, so bytes above 127 become
    // that code page's characters.
    const int byte = HexByte(text, i + 1);
    if (byte >= 0) out += Cp1250::decode(QByteArray(1, char(byte)));
    i += 2;
  }
  return out;
}

bool CotxPair(const QString& name, const QString& value, QString& pair, bool skipEmpty) {
  pair.clear();
  // SkipEmpty is tested before the name, so an empty name with an empty value and SkipEmpty still
  // gives true.
  if (skipEmpty && value.isEmpty()) return true;
  if (name.isEmpty()) return false;
  // Appended into room reserved once, not grown piece by piece.
  const QString escaped = CotxEscape(value);
  // Room for the two quotes and the '='; for example A and "x,y" give "A=x%2Cy" between quotes.
  pair.reserve(name.size() + escaped.size() + 3);
  pair += QLatin1Char('"');
  pair += name;
  pair += QLatin1Char('=');
  pair += escaped;
  pair += QLatin1Char('"');
  return true;
}

bool CotxAddString(const QString& name, const QString& value, QString& record, bool skipEmpty) {
  QString pair;
  if (!CotxPair(name, value, pair, skipEmpty)) return false;
  // A skipped empty value adds neither the pair nor a comma.
  if (!pair.isEmpty()) AppendItem(pair, record, QStringLiteral(","));
  return true;
}

bool CotxVariantText(const QVariant& value, QString& text) {
  // Integers go through the formatter first; the type switch applies only when it declines.
  if (PellSafeFormat::SafeIntegerToStr(value, text)) return true;
  switch (value.typeId()) {
    case QMetaType::Double:
      text = PellSafeFormat::SafeFloatToStr(value.toDouble());
      return true;
    case QMetaType::QDateTime:
    case QMetaType::QDate:
      text = PellSafeFormat::SafeDateTimeToStr(PellDateTime::fromQDateTime(value.toDateTime()));
      return true;
    case QMetaType::Bool:
      text = value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
      return true;
    case QMetaType::QString:
      text = value.toString();
      return true;
    default:
      return false;
  }
}

bool CotxAddVariant(const QString& name, const QVariant& value, QString& record, bool skipEmpty) {
  QString text;
  // The text is made first, so a refused type leaves Record unchanged.
  return CotxVariantText(value, text) && CotxAddString(name, text, record, skipEmpty);
}

bool AppendItem(const QString& item, QString& text, const QString& separator) {
  if (text.isEmpty())
    text = item;
  else
    text += separator + item;
  return true;
}

bool CotxGetString(const QString& name, const QString& record, QString& value) {
  value.clear();
  if (name.isEmpty() || record.isEmpty()) return false;
  const QString key = name + QLatin1Char('=');
  for (qsizetype at = record.indexOf(key); at >= 0; at = record.indexOf(key, at + 1)) {
    // Example with ID: in "CPID=5","ID=7" the first hit follows P and is skipped, and the next
    // follows a quote and gives 7; a pair written without '=' is never found here.
    if (at > 0 && record.at(at - 1) != QLatin1Char('"') && record.at(at - 1) != QLatin1Char(',')) continue;
    // The value runs to the next quote or comma; written values escape both, so the closing quote
    // ends it.
    const qsizetype start = at + key.size();
    qsizetype end = start;
    while (end < record.size() && record.at(end) != QLatin1Char('"') && record.at(end) != QLatin1Char(',')) ++end;
    value = CotxUnescape(record.mid(start, end - start));
    return true;
  }
  return false;
}

bool CotxGetInt(const QString& name, const QString& record, int& value) {
  QString text;
  if (!CotxGetString(name, record, text)) return false;
  bool ok = false;
  // Value is assigned only for a valid int, so a missing field or text such as "1x" leaves it as
  // it was.
  const int v = text.toInt(&ok);
  if (ok) value = v;
  return ok;
}

bool CotxGetBool(const QString& name, const QString& record, bool& value) {
  int number = 0;
  // "2" or "-1" fail just like a missing field.
  if (!CotxGetInt(name, record, number) || (number != 0 && number != 1)) return false;
  value = number == 1;
  return true;
}

QString CotxReadString(const QString& name, const QString& record, const QString& def) {
  QString value;
  return CotxGetString(name, record, value) ? value : def;
}

bool CotxReadBool(const QString& name, const QString& record, bool def) {
  bool value = def;
  return CotxGetBool(name, record, value) ? value : def;
}

bool CotxNextItem(QString& record, QString& item) {
  item.clear();
  if (record.isEmpty()) return false;
  // Written values escape their commas, so the first comma ends the first pair of a written
  // record.
  const qsizetype comma = record.indexOf(QLatin1Char(','));
  if (comma < 0) {
    item = record;
    record.clear();
  } else {
    item = record.left(comma);
    record.remove(0, comma + 1);
  }
  return true;
}

bool CotxNextPair(QString& record, QString& name, QString& value) {
  name.clear();
  value.clear();
  QString item;
  if (!CotxNextItem(record, item)) return false;
  // An empty item (from ",,") still returns true, with an empty name and value.
  if (!item.isEmpty()) splitItem(item, name, value);
  return true;
}

bool NextLine(const QString& text, QString& line, int& position) {
  line.clear();
  // Example: in "ab\r\ncd" position 1 gives "ab" and 5, then "cd" and INT_MAX; a trailing CR LF
  // ends the walk without an empty last line, and empty text gives false at once.
  if (position <= 0) position = 1;
  if (position > text.size()) {
    position = INT_MAX;
    return false;
  }
  const qsizetype start = position - 1;
  const qsizetype end = text.indexOf(kCrLf, start);
  if (end < 0) {
    line = text.mid(start);
    position = INT_MAX;
  } else {
    line = text.mid(start, end - start);
    position = int(end + 2 + 1);
  }
  return true;
}

bool NextLineEx(const QString& text, QString& line, int& position, bool skipBlank) {
  if (!skipBlank) return NextLine(text, line, position);
  while (NextLine(text, line, position)) {
    // trimmed drops every kind of whitespace, so a line of tabs also counts as blank.
    if (!line.trimmed().isEmpty()) return true;
  }
  return false;
}

QString FillTemplate(const QString& templ, const QString& records, bool removeUnfilled, bool multi) {
  if (!multi) return fillOne(templ, records, removeUnfilled);
  QString result;
  // An empty list gives an empty result, not one copy filled from an empty record.
  if (records.isEmpty()) return result;
  QString line;
  int position = 1;
  // CR LF goes between the copies, never after the last one.
  for (bool first = true; NextLine(records, line, position); first = false)
    result += (first ? QString() : kCrLf) + fillOne(templ, line, removeUnfilled);
  return result;
}

bool RemoveFirstPlaceholder(QString& text) {
  const qsizetype open = text.indexOf(kOpen);
  if (open < 0) return false;
  const qsizetype close = text.indexOf(kClose, open + kOpen.size());
  if (close < 0) return false;
  // The same innermost search as fillOne; text before the found open stays untouched.
  const qsizetype start = text.lastIndexOf(kOpen, close - 1);
  text.remove(start, close + kClose.size() - start);
  return true;
}

}  // namespace PellCotx
