#include "HTMLParser.h"

#include <QHash>

#include "Cp1250.h"

namespace {

// The named references, each with the character it stands for: the four of
// markup and the Latin-1 ones, which decode like the numeric reference of their
// code point (so "&nbsp;" is a blank and the rest are CP1250 bytes).
bool numericCharacter(QStringView number, QChar& out);

const QHash<QString, QChar>& entityTable() {
  static const QHash<QString, QChar> kTable = [] {
    QHash<QString, QChar> table;
    auto add = [&table](const char* name, int code) {
      QChar c;
      numericCharacter(QString::number(code), c);
      table.insert(QLatin1String(name), c);
    };
    add("quot", 34);
    add("amp", 38);
    add("lt", 60);
    add("gt", 62);
    static const char* const kLatin1[96] = {
        "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",
        "uml",    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",
        "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",  "para",   "middot",
        "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest",
        "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
        "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",
        "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",
        "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",
        "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
        "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
        "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
        "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
    };
    for (int i = 0; i < 96; ++i) add(kLatin1[i], 160 + i);
    return table;
  }();
  return kTable;
}

// The character of a numeric reference; false when the reference stays as it is.
// Up to 255 (at most three digits, or "x" and two hexadecimal digits) the value is
// a byte of the text's code page, 0..32 and 160 being blanks. Above 255 it is
// decoded only when it names a letter that CP1250 holds: the Czech letters with
// caron and ring are written this way by many mailers, and leaving them as
// numbers would tear every such word apart.
bool numericCharacter(QStringView number, QChar& out) {
  if (number.isEmpty()) return false;
  const bool hex = number[0] == QLatin1Char('x') || number[0] == QLatin1Char('X');
  const QStringView digits = hex ? number.mid(1) : number;
  if (digits.isEmpty() || digits.size() > 7) return false;
  for (QChar c : digits) {
    const char16_t u = c.unicode();
    const bool digit = u >= '0' && u <= '9';
    const bool hexLetter = (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
    if (!digit && !(hex && hexLetter)) return false;
  }
  bool ok = false;
  const uint value = digits.toUInt(&ok, hex ? 16 : 10);
  if (!ok) return false;
  if (value <= 255) {
    if (number.size() > 3) return false;
    if (value <= 32 || value == 160) {
      out = QLatin1Char(' ');
    } else {
      const char byte = static_cast<char>(value);
      out = Cp1250::decode(&byte, 1)[0];
    }
    return true;
  }
  if (value > 0xFFFF) return false;  // beyond CP1250 anyway
  const QChar c(static_cast<char16_t>(value));
  unsigned char byte;
  if (!c.isLetter() || !Cp1250::toByte(c, &byte)) return false;
  out = c;
  return true;
}

QString asciiUpper(QString s) {
  for (QChar& c : s) {
    if (c.unicode() >= 'a' && c.unicode() <= 'z') c = QChar(c.unicode() - 'a' + 'A');
  }
  return s;
}

// One pass into a new string, so a text of many entities costs no more than
// plain text. A reference runs from the last "&" to the next ";" or blank, which
// belongs to it; a named one must end with ";". A decoded character is never the
// start of another reference ("&amp;lt;" gives "&lt;").
QString decodeEntities(QStringView s) {
  QString out;
  out.reserve(s.size());
  qsizetype start = -1;  // where the reference being collected begins in out
  for (const QChar c : s) {
    if (c == QLatin1Char('&')) {
      start = out.size();
      out += c;
      continue;
    }
    if (start < 0 || (c != QLatin1Char(';') && c != QLatin1Char(' '))) {
      out += c;
      continue;
    }
    const QStringView body = QStringView(out).mid(start + 1);  // without "&" and terminator
    QChar decoded;
    bool found = false;
    if (!body.isEmpty() && body[0] == QLatin1Char('#')) {
      found = numericCharacter(body.mid(1), decoded);
    } else if (c == QLatin1Char(';') && body.size() <= 6) {
      const auto it = entityTable().constFind(body.toString());
      found = it != entityTable().constEnd();
      if (found) decoded = *it;
    }
    if (found) {
      out.truncate(start);
      out += decoded;
    } else {
      out += c;
    }
    start = -1;
  }
  return out;
}

}  // namespace

QString HTMLToText(const QString& html) {
  THTMLParser parser;
  // Lines end at CR, LF or CR LF; a break at the very end opens no further line.
  qsizetype from = 0;
  for (qsizetype i = 0; i < html.size(); ++i) {
    const QChar c = html[i];
    if (c != QLatin1Char('\r') && c != QLatin1Char('\n')) continue;
    parser.Lines << html.mid(from, i - from);
    if (c == QLatin1Char('\r') && i + 1 < html.size() && html[i + 1] == QLatin1Char('\n')) ++i;
    from = i + 1;
  }
  if (from < html.size()) parser.Lines << html.mid(from);

  parser.Parse();
  QString out;
  for (const auto& item : parser.Items) {
    if (const auto* text = dynamic_cast<const THTMLText*>(item.get())) {
      out += text->Text;
      out += QLatin1String("\r\n");
    }
  }
  return out;
}

void THTMLParser::Parse() {
  Items.clear();
  QString text;
  QString tag;
  bool inTag = false;
  auto addText = [this, &text] {
    auto item = std::make_unique<THTMLText>();
    item->SetText(text);
    Items.push_back(std::move(item));
    text.clear();
  };
  auto addTag = [this, &tag] {
    auto item = std::make_unique<THTMLTag>();
    item->SetText(tag);
    Items.push_back(std::move(item));
    tag.clear();
  };
  for (const QString& line : Lines) {
    for (QChar c : line) {
      if (c == QLatin1Char('<')) {
        if (!inTag && !text.isEmpty()) addText();
        inTag = true;
      } else if (c == QLatin1Char('>')) {
        addTag();
        inTag = false;
      } else if (inTag) {
        tag += c;
      } else {
        text += c;
      }
    }
    if (!inTag && !text.isEmpty()) text += QLatin1Char('\n');
  }
  if (inTag && !tag.isEmpty()) addTag();
  if (!inTag && !text.isEmpty()) addText();
}

void THTMLText::SetText(const QString& text) {
  RawText = text;
  QString s = text;
  s.replace(QLatin1Char('\n'), QLatin1Char(' '));
  QString folded;
  folded.reserve(s.size());
  for (QChar c : s) {
    if (c == QLatin1Char(' ') && folded.endsWith(QLatin1Char(' '))) continue;
    folded += c;
  }
  Text = decodeEntities(folded);
}

void THTMLTag::SetText(const QString& text) {
  Params.clear();
  const qsizetype blank = text.indexOf(QLatin1Char(' '));
  Name = asciiUpper(blank < 0 ? text : text.left(blank));
  if (blank < 0) return;
  QString piece;
  bool quoted = false;
  auto addParam = [this, &piece] {
    if (piece.isEmpty()) return;
    auto param = std::make_unique<THTMLParam>();
    param->SetText(piece);
    Params.push_back(std::move(param));
    piece.clear();
  };
  for (QChar c : QStringView(text).mid(blank + 1)) {
    if (c == QLatin1Char('"')) quoted = !quoted;
    if (c == QLatin1Char(' ') && !quoted) {
      addParam();
    } else {
      piece += c;
    }
  }
  addParam();
}

void THTMLParam::SetText(const QString& text) {
  RawText = text;
  const qsizetype eq = text.indexOf(QLatin1Char('='));
  if (eq < 0) {
    Name = text;
    Value.clear();
  } else {
    Name = text.left(eq);
    Value = text.mid(eq + 1);
    if (Value.size() > 1 && Value.startsWith(QLatin1Char('"')) && Value.endsWith(QLatin1Char('"'))) {
      Value = Value.mid(1, Value.size() - 2);
    }
  }
  Name = asciiUpper(Name);
}
