#include "RtfText.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <vector>

#include "Cp1250.h"

namespace {

// Destinations whose contents are never text of the document.
bool isSkippedDestination(const QString& word) {
  static const QStringList kWords = {
      QStringLiteral("fonttbl"),    QStringLiteral("colortbl"),   QStringLiteral("stylesheet"),
      QStringLiteral("info"),       QStringLiteral("pict"),       QStringLiteral("object"),
      QStringLiteral("objdata"),    QStringLiteral("fldinst"),    QStringLiteral("header"),
      QStringLiteral("headerl"),    QStringLiteral("headerr"),    QStringLiteral("headerf"),
      QStringLiteral("footer"),     QStringLiteral("footerl"),    QStringLiteral("footerr"),
      QStringLiteral("footerf"),    QStringLiteral("footnote"),   QStringLiteral("annotation"),
      QStringLiteral("listtable"),  QStringLiteral("listoverridetable"),
      QStringLiteral("listtext"),   QStringLiteral("pntext"),     QStringLiteral("pntxta"),
      QStringLiteral("pntxtb"),     QStringLiteral("revtbl"),     QStringLiteral("rsidtbl"),
      QStringLiteral("filetbl"),    QStringLiteral("generator"),  QStringLiteral("xe"),
      QStringLiteral("tc"),         QStringLiteral("template"),   QStringLiteral("nonshppict"),
      QStringLiteral("themedata"),  QStringLiteral("colorschememapping"),
      QStringLiteral("latentstyles"), QStringLiteral("datastore"), QStringLiteral("xmlnstbl"),
  };
  static const QSet<QString> kSet(kWords.begin(), kWords.end());
  return kSet.contains(word);
}

// Control words that stand for one character or a break.
const QHash<QString, QString>& symbolWords() {
  static const QHash<QString, QString> kSymbols = {
      {QStringLiteral("par"), QStringLiteral("\r\n")},
      {QStringLiteral("line"), QStringLiteral("\r\n")},
      {QStringLiteral("sect"), QStringLiteral("\r\n")},
      {QStringLiteral("page"), QStringLiteral("\r\n")},
      {QStringLiteral("row"), QStringLiteral("\r\n")},
      {QStringLiteral("tab"), QStringLiteral("\t")},
      {QStringLiteral("cell"), QStringLiteral("\t")},
      {QStringLiteral("nestcell"), QStringLiteral("\t")},
      {QStringLiteral("emdash"), QString(QChar(0x2014))},
      {QStringLiteral("endash"), QString(QChar(0x2013))},
      {QStringLiteral("emspace"), QStringLiteral(" ")},
      {QStringLiteral("enspace"), QStringLiteral(" ")},
      {QStringLiteral("qmspace"), QStringLiteral(" ")},
      {QStringLiteral("bullet"), QString(QChar(0x2022))},
      {QStringLiteral("lquote"), QString(QChar(0x2018))},
      {QStringLiteral("rquote"), QString(QChar(0x2019))},
      {QStringLiteral("ldblquote"), QString(QChar(0x201C))},
      {QStringLiteral("rdblquote"), QString(QChar(0x201D))},
  };
  return kSymbols;
}

// Returns -1 for a character that is no hex digit, which is how \'xx rejects a malformed pair.
int hexValue(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

bool isAsciiLetter(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

bool isDigit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }

QString plainLines(const QString& text) {
  QString out = text;
  // CR LF is folded first so that it does not become two breaks; then every lone CR and LF becomes
  // CR LF: "a\r\nb\rc\n" gives "a\r\nb\r\nc\r\n".
  out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  out.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
  return out;
}

class Reader {
 public:
  explicit Reader(const QString& rtf) : s_(rtf) {}

  bool run(qsizetype start, QString& text) {
    // The base state under the document group: one fallback character, nothing skipped.
    groups_.push_back(Group{});
    qsizetype i = start;
    const qsizetype n = s_.size();
    while (i < n) {
      const QChar c = s_[i];
      if (c == QLatin1Char('{')) {
        groups_.push_back(groups_.back());
        // Pending fallback characters do not cross a group boundary.
        pendingSkip_ = 0;
        ++i;
      } else if (c == QLatin1Char('}')) {
        pendingSkip_ = 0;
        // The first group opened is the document; what follows it is not.
        if (groups_.size() <= 2) break;
        groups_.pop_back();
        ++i;
      } else if (c == QLatin1Char('\\')) {
        // Only an overrunning \bin fails; Text then stays as toPlainText cleared it, empty.
        if (!control(i)) return false;
      } else {
        // Line breaks of the RTF source carry no meaning; other control
        // characters than tab are not text either.
        if (c == QLatin1Char('\t') || c.unicode() >= 0x20) emit(QString(c));
        ++i;
      }
    }
    text = out_;
    return true;
  }

 private:
  struct Group {
    int uc = 1;         // fallback characters after \uN
    bool skip = false;  // inside a destination that holds no text
  };

  void emit(const QString& piece) {
    if (groups_.back().skip) return;
    if (pendingSkip_ > 0) {
      --pendingSkip_;
      return;
    }
    out_ += piece;
  }

  // Reads the control word or symbol at I (a backslash) and moves I past it.
  bool control(qsizetype& i) {
    const qsizetype n = s_.size();
    // A backslash as the last character ends the reading.
    if (i + 1 >= n) {
      i = n;
      return true;
    }
    const QChar d = s_[i + 1];
    if (!isAsciiLetter(d)) {
      i += 2;
      switch (d.unicode()) {
        case '\\': case '{': case '}': emit(QString(d)); break;
        case '~': emit(QString(QChar(0x00A0))); break;
        case '_': emit(QStringLiteral("-")); break;
        case '\r': case '\n': emit(QStringLiteral("\r\n")); break;
        case '*': groups_.back().skip = true; break;
        case '\'': {
          // Two hex digits make one code page 1250 byte, e.g. "\'e9" gives 14*16+9 = 233; when
          // either digit is missing, only "\'" is consumed and what follows is read as text.
          const int hi = i < n ? hexValue(s_[i]) : -1;
          const int lo = i + 1 < n ? hexValue(s_[i + 1]) : -1;
          if (hi >= 0 && lo >= 0) {
            const char byte = static_cast<char>(hi * 16 + lo);
            emit(Cp1250::decode(&byte, 1));
            i += 2;
          }
          break;
        }
        default:  // optional hyphen and other symbols without text
          emit(QString());
          break;
      }
      return true;
    }

    // A control word is at most 32 letters; a longer run of letters goes on as text.
    qsizetype j = i + 1;
    while (j < n && isAsciiLetter(s_[j]) && j - i <= 32) ++j;
    const QString word = s_.mid(i + 1, j - i - 1);
    bool hasParam = false;
    bool negative = false;
    qint64 param = 0;
    // A minus counts only when a digit follows it.
    if (j < n && s_[j] == QLatin1Char('-') && j + 1 < n && isDigit(s_[j + 1])) {
      negative = true;
      ++j;
    }
    while (j < n && isDigit(s_[j])) {
      hasParam = true;
      // Digits past 100000000 are still consumed but no longer added, which keeps the value from
      // overflowing.
      if (param < 100000000) param = param * 10 + (s_[j].unicode() - '0');
      ++j;
    }
    if (negative) param = -param;
    if (j < n && s_[j] == QLatin1Char(' ')) ++j;  // the delimiter belongs to the word
    i = j;

    if (word == QLatin1String("bin")) {
      // Raw data of the given length follows; it is never text.
      if (hasParam && param > 0) {
        // The length counts characters of the string; a length past the end fails the whole
        // conversion.
        if (param > n - i) return false;
        i += param;
      }
      return true;
    }
    if (word == QLatin1String("uc")) {
      // The count applies to the current group only and ends with it; a negative count is ignored.
      if (hasParam && param >= 0) groups_.back().uc = static_cast<int>(param);
      return true;
    }
    if (word == QLatin1String("u")) {
      if (!hasParam) return true;
      const qint64 code = param < 0 ? param + 65536 : param;
      emit(QString(QChar(static_cast<char16_t>(code & 0xFFFF))));
      // The next uc pieces are the fallback text for readers without Unicode, and emit drops them.
      pendingSkip_ = groups_.back().uc;
      return true;
    }
    if (isSkippedDestination(word)) {
      // The skip lasts until this group closes, and groups nested in it inherit it.
      groups_.back().skip = true;
      return true;
    }
    const auto symbol = symbolWords().constFind(word);
    // Any other control word only formats, but it still counts as one fallback
    // character after \uN.
    emit(symbol != symbolWords().constEnd() ? symbol.value() : QString());
    return true;
  }

  const QString& s_;
  std::vector<Group> groups_;
  int pendingSkip_ = 0;
  QString out_;
};

}  // namespace

namespace RtfText {

bool toPlainText(const QString& rtf, QString& text) {
  text.clear();
  // Leading characters up to the space, control characters included, are passed over and are never
  // text.
  qsizetype start = 0;
  while (start < rtf.size() && rtf[start].unicode() <= ' ') ++start;
  if (!QStringView(rtf).mid(start).startsWith(QLatin1String("{\\rtf"))) {
    text = plainLines(rtf);
    return true;
  }
  // The reader keeps a reference to Rtf, so it lives only for this call.
  Reader reader(rtf);
  return reader.run(start, text);
}

}  // namespace RtfText
