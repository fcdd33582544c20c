#include "PellSQLDialect.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <cmath>
#include <optional>

QString TPellSQLDialect::QuoteIdentifier(const QString& name) const {
  QString s = name;
  s.replace('"', QStringLiteral("\"\""));
  return '"' + s + '"';
}

QVariant TPellSQLDialect::ToStorage(int fieldType, const QVariant& held) const {
  if (!held.isValid()) return {};
  if (fieldType == ftBoolean) return qint64(held.toBool() ? 1 : 0);
  if (IsMoneyFieldType(fieldType)) return PellSysUtils::CurrencyToDouble(held.toLongLong());
  return held;
}

QVariant TPellSQLDialect::FromStorage(int fieldType, QVariant stored) const {
  // Values already in their held form pass unchanged (the common case).
  if (!stored.isValid() || TField::IsHeldForm(fieldType, stored.typeId())) return stored;
  if (IsMoneyFieldType(fieldType) && stored.typeId() == QMetaType::Double)
    return qint64(PellSysUtils::DoubleToCurrency(stored.toDouble()));
  return TField::Normalize(fieldType, stored);
}

namespace {

// What a declared type's numbers mean: nothing, the size, or precision and scale.
enum class TDeclaredNumbers { None, Size, PrecisionScale };
struct TDeclaredType {
  int Type;
  TDeclaredNumbers Numbers;
};

// The type names the system's scripts and both engines' catalogues use.
const QHash<QString, TDeclaredType>& declaredTypes() {
  using N = TDeclaredNumbers;
  static const QHash<QString, TDeclaredType> types = {
      {"VARCHAR", {ftString, N::Size}},          {"CHARACTER VARYING", {ftString, N::Size}},
      {"CHAR", {ftFixedChar, N::Size}},          {"CHARACTER", {ftFixedChar, N::Size}},
      {"NVARCHAR", {ftWideString, N::Size}},     {"NCHAR", {ftWideString, N::Size}},
      {"NATIONAL CHARACTER VARYING", {ftWideString, N::Size}},
      {"TEXT", {ftMemo, N::None}},               {"MEMO", {ftMemo, N::None}},
      {"CLOB", {ftMemo, N::None}},               {"NCLOB", {ftWideMemo, N::None}},
      {"NTEXT", {ftWideMemo, N::None}},          {"FMTMEMO", {ftFmtMemo, N::None}},
      {"SMALLINT", {ftSmallint, N::None}},       {"INTEGER", {ftInteger, N::None}},
      {"INT", {ftInteger, N::None}},             {"BYTE", {ftWord, N::None}},
      {"WORD", {ftWord, N::None}},               {"TINYINT", {ftWord, N::None}},
      {"BIGINT", {ftLargeint, N::None}},         {"LARGEINT", {ftLargeint, N::None}},
      {"AUTOINC", {ftAutoInc, N::None}},         {"AUTOINCREMENT", {ftAutoInc, N::None}},
      {"BOOLEAN", {ftBoolean, N::None}},         {"BOOL", {ftBoolean, N::None}},
      {"REAL", {ftFloat, N::None}},              {"FLOAT", {ftFloat, N::None}},
      {"DOUBLE", {ftFloat, N::None}},            {"DOUBLE PRECISION", {ftFloat, N::None}},
      {"MONEY", {ftCurrency, N::None}},          {"CURRENCY", {ftCurrency, N::None}},
      {"DECIMAL", {ftFMTBcd, N::PrecisionScale}}, {"NUMERIC", {ftFMTBcd, N::PrecisionScale}},
      {"BCD", {ftFMTBcd, N::PrecisionScale}},    {"DATE", {ftDate, N::None}},
      {"TIME", {ftTime, N::None}},               {"DATETIME", {ftDateTime, N::None}},
      {"TIMESTAMP", {ftDateTime, N::None}},      {"BLOB", {ftBlob, N::None}},
      {"IMAGE", {ftBlob, N::None}},              {"GRAPHIC", {ftBlob, N::None}},
      {"BYTEA", {ftBlob, N::None}},              {"BINARY", {ftBlob, N::None}},
      {"VARBINARY", {ftBlob, N::None}},
  };
  return types;
}

}  // namespace

int TPellSQLDialect::FieldTypeFromDeclaration(const QString& declaration, int* size, int* precision) const {
  static const QRegularExpression re(QStringLiteral("^\\s*([A-Z_ ]*?)\\s*(?:\\(\\s*(\\d+)\\s*(?:,\\s*(\\d+)\\s*)?\\))?\\s*$"));
  QRegularExpressionMatch m = re.match(declaration.toUpper());
  QString base = m.hasMatch() ? m.captured(1).simplified() : declaration.toUpper().simplified();
  int a = m.hasMatch() && !m.captured(2).isEmpty() ? m.captured(2).toInt() : 0;
  int b = m.hasMatch() && !m.captured(3).isEmpty() ? m.captured(3).toInt() : 0;
  if (size) *size = 0;
  if (precision) *precision = 0;
  const auto known = declaredTypes().constFind(base);
  if (known != declaredTypes().constEnd()) {
    switch (known->Numbers) {
      case TDeclaredNumbers::None:
        break;
      case TDeclaredNumbers::Size:
        if (size) *size = a;
        break;
      case TDeclaredNumbers::PrecisionScale:
        if (precision) *precision = a;
        if (size) *size = b;
        break;
    }
    return known->Type;
  }
  // What the product's own affinity rules would make of it.
  if (base.contains("INT")) return ftLargeint;
  if (base.contains("CHAR") || base.contains("CLOB") || base.contains("TEXT")) return ftMemo;
  if (base.isEmpty() || base.contains("BLOB")) return ftBlob;
  return ftFloat;
}

namespace {

bool isIdentStart(QChar c) { return c.isLetter() || c == '_' || c == '$' || c == '#' || c == '@'; }
bool isIdentPart(QChar c) { return c.isLetterOrNumber() || c == '_' || c == '$' || c == '#' || c == '@'; }

// Reads the system's SQL token by token; each scan starts at the token's first
// character and leaves At after its last.
class TSQLScanner {
 public:
  explicit TSQLScanner(const QString& sql) : sql_(sql), n_(int(sql.size())) {}

  bool AtEnd() const { return at_ >= n_; }

  TSQLToken Next() {
    const int start = at_;
    const QChar c = sql_[at_];
    if (c.isSpace()) return make(TSQLToken::Space, start, scanSpace());
    if (c == '-' && peek(1) == '-') return make(TSQLToken::Comment, start, scanLineComment());
    if (c == '/' && peek(1) == '*') return make(TSQLToken::Comment, start, scanBlockComment());
    if (c == '\'') return make(TSQLToken::String, start, scanQuoted());
    if (c == '"') return make(TSQLToken::Quoted, start, scanQuoted());
    if (c == ':' && (isIdentStart(peek(1)) || peek(1) == '"')) return make(TSQLToken::Param, start, scanParam().toUpper());
    if (c.isDigit() || (c == '.' && peek(1).isDigit())) return make(TSQLToken::Number, start, scanNumber());
    if (isIdentStart(c)) {
      while (!AtEnd() && isIdentPart(sql_[at_])) ++at_;
      return make(TSQLToken::Word, start, text(start).toUpper());
    }
    ++at_;
    return {TSQLToken::Punct, QString(c), QString(c)};
  }

 private:
  QChar peek(int ahead) const { return at_ + ahead < n_ ? sql_[at_ + ahead] : QChar(); }
  QString text(int start) const { return sql_.mid(start, at_ - start); }
  TSQLToken make(TSQLToken::Kind kind, int start, const QString& value) const { return {kind, text(start), value}; }

  QString scanSpace() {
    while (!AtEnd() && sql_[at_].isSpace()) ++at_;
    return {};
  }

  QString scanLineComment() {
    while (!AtEnd() && sql_[at_] != '\n') ++at_;
    return {};
  }

  // An unclosed comment runs to the end.
  QString scanBlockComment() {
    const int end = int(sql_.indexOf(QStringLiteral("*/"), at_ + 2));
    at_ = end < 0 ? n_ : end + 2;
    return {};
  }

  // A literal or name between two of the quote it starts with; a doubled quote
  // stands for one. An unclosed one runs to the end. Gives the content.
  QString scanQuoted() {
    const QChar quote = sql_[at_++];
    QString value;
    while (!AtEnd()) {
      if (sql_[at_] == quote) {
        if (peek(1) != quote) {
          ++at_;
          break;
        }
        ++at_;
      }
      value += sql_[at_++];
    }
    return value;
  }

  // :NAME or :"NAME"; gives the name.
  QString scanParam() {
    ++at_;
    if (sql_[at_] == '"') return scanQuoted();
    QString name;
    while (!AtEnd() && isIdentPart(sql_[at_])) name += sql_[at_++];
    return name;
  }

  // Digits with points, and an exponent only when digits follow it.
  QString scanNumber() {
    while (!AtEnd() && (sql_[at_].isDigit() || sql_[at_] == '.')) ++at_;
    if (peek(0) == 'e' || peek(0) == 'E') {
      int j = at_ + 1;
      if (j < n_ && (sql_[j] == '+' || sql_[j] == '-')) ++j;
      if (j < n_ && sql_[j].isDigit()) {
        at_ = j;
        while (!AtEnd() && sql_[at_].isDigit()) ++at_;
      }
    }
    return {};
  }

  const QString& sql_;
  const int n_;
  int at_ = 0;
};

}  // namespace

std::vector<TSQLToken> TPellSQLDialect::Tokenize(const QString& sql) {
  std::vector<TSQLToken> out;
  TSQLScanner scanner(sql);
  while (!scanner.AtEnd()) out.push_back(scanner.Next());
  return out;
}

QString TPellSQLDialect::Join(const std::vector<TSQLToken>& tokens) {
  QString out;
  for (const TSQLToken& t : tokens) out += t.text;
  return out;
}

QString TPellSQLDialect::RemoveDirectives(const QString& sql) {
  static const QRegularExpression re(QStringLiteral("^\\s*#T(\\s+\\d+)?\\s*$"),
                                     QRegularExpression::CaseInsensitiveOption);
  QStringList lines = sql.split('\n');
  QStringList kept;
  for (const QString& line : lines) {
    QString bare = line;
    if (bare.endsWith('\r')) bare.chop(1);
    if (!re.match(bare).hasMatch()) kept << line;
  }
  return kept.join('\n');
}

std::vector<std::vector<TSQLToken>> TPellSQLDialect::SplitStatements(const std::vector<TSQLToken>& tokens) {
  std::vector<std::vector<TSQLToken>> out;
  std::vector<TSQLToken> current;
  auto flush = [&]() {
    bool significant = false;
    for (const TSQLToken& t : current)
      if (t.kind != TSQLToken::Space && t.kind != TSQLToken::Comment) significant = true;
    if (significant) out.push_back(current);
    current.clear();
  };
  for (const TSQLToken& t : tokens) {
    if (t.kind == TSQLToken::Punct && t.text == ";")
      flush();
    else
      current.push_back(t);
  }
  flush();
  return out;
}

size_t TPellSQLDialect::NextSignificant(const std::vector<TSQLToken>& tokens, size_t i) {
  for (size_t j = i + 1; j < tokens.size(); ++j)
    if (tokens[j].kind != TSQLToken::Space && tokens[j].kind != TSQLToken::Comment) return j;
  return tokens.size();
}

// --- Translation of the system's SQL ---------------------------------------------

namespace {

using Tokens = std::vector<TSQLToken>;

TSQLToken word(const QString& text) { return {TSQLToken::Word, text, text.toUpper()}; }
TSQLToken raw(const QString& text) { return {TSQLToken::Punct, text, text}; }

bool isWord(const TSQLToken& t, const char* upper) { return t.kind == TSQLToken::Word && t.value == QLatin1String(upper); }
bool isWordAt(const Tokens& t, size_t i, const char* upper) { return i < t.size() && isWord(t[i], upper); }
bool isPunct(const TSQLToken& t, const char* text) { return t.kind == TSQLToken::Punct && t.text == QLatin1String(text); }

// A name as written: a quoted one without its quotes.
QString nameOf(const TSQLToken& t) { return t.kind == TSQLToken::Quoted ? t.value : t.text; }

// The first token that is not blank or a comment (0 for an empty statement).
size_t firstSignificant(const Tokens& t) {
  if (t.empty()) return 0;
  return t[0].kind == TSQLToken::Space || t[0].kind == TSQLToken::Comment ? TPellSQLDialect::NextSignificant(t, 0) : 0;
}

// The ")" that closes the "(" at Open; t.size() when none does.
size_t closingParen(const Tokens& t, size_t open) {
  int depth = 0;
  for (size_t q = open; q < t.size(); ++q) {
    if (t[q].text == "(") ++depth;
    if (t[q].text == ")" && --depth == 0) return q;
  }
  return t.size();
}

// "TOP n" after the SELECT at Select (and its DISTINCT or ALL): the positions
// of TOP and of n, or nothing.
struct TTopClause {
  size_t top;
  size_t count;
};

std::optional<TTopClause> topAfter(const Tokens& t, size_t select) {
  size_t k = TPellSQLDialect::NextSignificant(t, select);
  if (isWordAt(t, k, "DISTINCT") || isWordAt(t, k, "ALL")) k = TPellSQLDialect::NextSignificant(t, k);
  if (!isWordAt(t, k, "TOP")) return std::nullopt;
  const size_t count = TPellSQLDialect::NextSignificant(t, k);
  if (count >= t.size() || t[count].kind != TSQLToken::Number) return std::nullopt;
  return TTopClause{k, count};
}

// Removes "TOP n" with the blank after it.
void eraseTop(Tokens& t, const TTopClause& top) {
  const size_t end = top.count + 1 < t.size() && t[top.count + 1].kind == TSQLToken::Space ? top.count + 2 : top.count + 1;
  t.erase(t.begin() + long(top.top), t.begin() + long(end));
}

// A typed literal's text as a day number; false when it is not a date or time.
bool literalToDays(const QString& kind, const QString& text, double* days) {
  QString s = text.trimmed();
  if (kind == "TIME") {
    QTime t = QTime::fromString(s, QStringLiteral("HH:mm:ss.zzz"));
    if (!t.isValid()) t = QTime::fromString(s, QStringLiteral("HH:mm:ss"));
    if (!t.isValid()) t = QTime::fromString(s, QStringLiteral("H:mm:ss"));
    if (!t.isValid()) t = QTime::fromString(s, QStringLiteral("HH:mm"));
    if (!t.isValid()) return false;
    *days = PellDateTime::encodeTime(t.hour(), t.minute(), t.second(), t.msec());
    return true;
  }
  QDateTime dt;
  for (const char* fmt : {"yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm", "yyyy-MM-dd"}) {
    dt = QDateTime::fromString(s, QString::fromLatin1(fmt));
    if (dt.isValid()) break;
  }
  if (!dt.isValid()) {
    QDate d = QDate::fromString(s, QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid()) return false;
    *days = PellDateTime::fromQDate(d);
    return true;
  }
  *days = kind == "DATE" ? PellDateTime::fromQDate(dt.date()) : PellDateTime::fromQDateTime(dt);
  return true;
}

QString daysText(double days) { return QString::number(days, 'g', 17); }

}  // namespace

bool TPellSQLDialect::IsTextTypeName(const QString& upper) {
  return upper == "VARCHAR" || upper == "NVARCHAR" || upper == "CHAR" || upper == "NCHAR" || upper == "TEXT" ||
         upper == "NCLOB" || upper == "CLOB" || upper == "MEMO" || upper == "NTEXT" || upper == "CHARACTER";
}

TTranslatedSQL TPellSQLDialect::Translate(const QString& sql) const {
  TTranslatedSQL out;
  Tokens tokens = Tokenize(RemoveDirectives(sql));
  QStringList parts;
  for (Tokens& statement : SplitStatements(tokens)) {
    TranslateStatement(statement, out.ParamNames);
    parts << Join(statement).trimmed();
  }
  out.Statements = parts;
  out.Text = parts.join(QStringLiteral(";\n"));
  return out;
}

void TPellSQLDialect::TranslateStatement(Tokens& t, QStringList& params) const {
  const size_t first = firstSignificant(t);
  const QString limit = takeTopLimit(t, first);
  moveSubqueryTops(t);
  if (isWordAt(t, first, "CREATE")) {
    renameCreatedIndex(t, first);
    if (isWordAt(t, NextSignificant(t, first), "TABLE")) rewriteCreateTable(t);
  }
  if (isWordAt(t, first, "DROP")) renameDroppedIndex(t, first);
  for (size_t i = 0; i < t.size(); ++i) rewriteToken(t, i, params);
  FinishStatement(t);
  if (!limit.isEmpty()) {
    while (!t.empty() && (t.back().kind == TSQLToken::Space)) t.pop_back();
    t.push_back(raw(LimitClause(limit)));
  }
}

// TOP n directly after SELECT [DISTINCT|ALL] is removed; its n is the LIMIT the
// statement ends in.
QString TPellSQLDialect::takeTopLimit(Tokens& t, size_t first) const {
  if (!isWordAt(t, first, "SELECT")) return {};
  const std::optional<TTopClause> top = topAfter(t, first);
  if (!top) return {};
  const QString limit = t[top->count].text;
  eraseTop(t, *top);
  return limit;
}

// "(SELECT [DISTINCT|ALL] TOP n ...)": the subquery ends in LIMIT n before its ")".
void TPellSQLDialect::moveSubqueryTops(Tokens& t) const {
  for (size_t open = 0; open < t.size(); ++open) {
    if (!isPunct(t[open], "(")) continue;
    const size_t select = NextSignificant(t, open);
    if (!isWordAt(t, select, "SELECT")) continue;
    const std::optional<TTopClause> top = topAfter(t, select);
    if (!top) continue;
    const size_t close = closingParen(t, open);
    if (close >= t.size()) continue;
    t.insert(t.begin() + long(close), raw(LimitClause(t[top->count].text) + ' '));
    eraseTop(t, *top);
  }
}

// CREATE [UNIQUE] INDEX [IF NOT EXISTS] name ON table: the index becomes the
// product's name of it ("TABLE$name").
void TPellSQLDialect::renameCreatedIndex(Tokens& t, size_t first) const {
  size_t k = NextSignificant(t, first);
  if (isWordAt(t, k, "UNIQUE")) k = NextSignificant(t, k);
  if (!isWordAt(t, k, "INDEX")) return;
  size_t name = NextSignificant(t, k);
  if (isWordAt(t, name, "IF")) name = NextSignificant(t, NextSignificant(t, NextSignificant(t, name)));
  const size_t on = NextSignificant(t, name);
  const size_t table = NextSignificant(t, on);
  if (table >= t.size() || on >= t.size() || !isWord(t[on], "ON") ||
      (t[name].kind != TSQLToken::Word && t[name].kind != TSQLToken::Quoted))
    return;
  // The table name is the last part of a possibly qualified name.
  size_t last = table;
  while (NextSignificant(t, last) + 1 < t.size() && t[NextSignificant(t, last)].text == ".")
    last = NextSignificant(t, NextSignificant(t, last));
  t[name] = {TSQLToken::Quoted, QuoteIdentifier(PhysicalIndexName(nameOf(t[last]), nameOf(t[name]))), {}};
}

// DROP INDEX [IF EXISTS] table.index: one name, the product's.
void TPellSQLDialect::renameDroppedIndex(Tokens& t, size_t first) const {
  const size_t k = NextSignificant(t, first);
  if (!isWordAt(t, k, "INDEX")) return;
  size_t name = NextSignificant(t, k);
  if (isWordAt(t, name, "IF")) name = NextSignificant(t, NextSignificant(t, name));
  const size_t dot = NextSignificant(t, name);
  const size_t index = NextSignificant(t, dot);
  if (index >= t.size() || t[dot].text != ".") return;
  t[name] = {TSQLToken::Quoted, QuoteIdentifier(PhysicalIndexName(nameOf(t[name]), nameOf(t[index]))), {}};
  t.erase(t.begin() + long(name) + 1, t.begin() + long(index) + 1);
}

// CREATE TABLE: each column's type becomes the product's (text columns take the
// Czech collation), and the product's hidden columns are added.
void TPellSQLDialect::rewriteCreateTable(Tokens& t) const {
  int depth = 0;
  size_t i = 0;
  while (i < t.size() && !isPunct(t[i], "(")) ++i;
  // Column definitions start after "(" or "," at depth 1.
  bool atColumnStart = false;
  for (; i < t.size(); ++i) {
    const TSQLToken& tok = t[i];
    if (isPunct(tok, "(")) {
      ++depth;
      if (depth == 1) atColumnStart = true;
      continue;
    }
    if (isPunct(tok, ")")) {
      --depth;
      continue;
    }
    if (isPunct(tok, ",") && depth == 1) {
      atColumnStart = true;
      continue;
    }
    if (!atColumnStart || depth != 1 || tok.kind == TSQLToken::Space || tok.kind == TSQLToken::Comment) continue;
    atColumnStart = false;
    if (tok.kind == TSQLToken::Word &&
        (tok.value == "PRIMARY" || tok.value == "UNIQUE" || tok.value == "CONSTRAINT" || tok.value == "CHECK" ||
         tok.value == "FOREIGN"))
      continue;
    i = rewriteColumn(t, i);
  }
  const QString hidden = HiddenColumns();
  if (hidden.isEmpty()) return;
  // The product's own hidden columns go before the closing parenthesis.
  size_t open = 0;
  while (open < t.size() && !isPunct(t[open], "(")) ++open;
  const size_t close = closingParen(t, open);
  if (close < t.size()) t.insert(t.begin() + long(close), raw(QStringLiteral(", ") + hidden));
}

// The column whose name is at Name: its type (with "(n)") goes to the product's
// hook, told whether the column names its collation. Gives the position of the
// type's last token, or Name when no type word follows.
size_t TPellSQLDialect::rewriteColumn(Tokens& t, size_t name) const {
  const size_t type = NextSignificant(t, name);
  if (type >= t.size() || t[type].kind != TSQLToken::Word) return name;
  size_t after = type;
  size_t p = NextSignificant(t, type);
  if (p < t.size() && t[p].text == "(") {
    while (p < t.size() && t[p].text != ")") ++p;
    after = p;
  }
  // An explicit COLLATE (or IGNORE CASE) up to the column's end.
  bool hasCollate = false;
  int depth = 0;
  for (size_t q = after + 1; q < t.size(); ++q) {
    if (t[q].text == "(") ++depth;
    if (t[q].text == ")") {
      if (depth == 0) break;
      --depth;
    }
    if (t[q].text == "," && depth == 0) break;
    if (isWord(t[q], "COLLATE") || isWord(t[q], "IGNORE")) hasCollate = true;
  }
  RewriteColumnType(t, type, after, hasCollate);
  return after;
}

// One token of any statement: parameters, typed literals, DEFAULT LOCALE,
// IGNORE CASE, the current day, SUBSTRING and CAST. Tokens after I may go;
// I itself stays a valid position (or one before it).
void TPellSQLDialect::rewriteToken(Tokens& t, size_t& i, QStringList& params) const {
  TSQLToken& tok = t[i];
  if (tok.kind == TSQLToken::Param) {
    qsizetype at = MarkerPerUse() ? -1 : params.indexOf(tok.value);
    if (at < 0) {
      params << tok.value;
      at = params.size() - 1;
    }
    tok = raw(ParamMarker(int(at + 1)));
    return;
  }
  if (tok.kind != TSQLToken::Word) return;
  if (tok.value == "DATE" || tok.value == "TIMESTAMP" || tok.value == "TIME") {
    const size_t lit = NextSignificant(t, i);
    double days = 0;
    if (lit < t.size() && t[lit].kind == TSQLToken::String && literalToDays(tok.value, t[lit].value, &days)) {
      tok = raw(daysText(days));
      t.erase(t.begin() + long(i) + 1, t.begin() + long(lit) + 1);
    }
  } else if (tok.value == "DEFAULT") {
    // The locale is the product's collation, given per column.
    const size_t loc = NextSignificant(t, i);
    const size_t num = loc < t.size() ? NextSignificant(t, loc) : t.size();
    if (num < t.size() && isWord(t[loc], "LOCALE") && t[num].kind == TSQLToken::Number) {
      t.erase(t.begin() + long(i), t.begin() + long(num) + 1);
      --i;
    }
  } else if (tok.value == "IGNORE") {
    const size_t c = NextSignificant(t, i);
    if (isWordAt(t, c, "CASE")) {
      tok = raw(QStringLiteral("COLLATE ") + CollationName(true));
      t.erase(t.begin() + long(i) + 1, t.begin() + long(c) + 1);
    }
  } else if (tok.value == "CURRENT_DATE") {
    tok = raw(CurrentDayExpression(false));
  } else if (tok.value == "CURRENT_TIMESTAMP") {
    tok = raw(CurrentDayExpression(true));
  } else if (tok.value == "SUBSTRING") {
    if (!NativeSubstring()) rewriteSubstring(t, i);
  } else if (tok.value == "CAST") {
    rewriteDateCast(t, i);
  }
}

// SUBSTRING(x FROM a FOR b) becomes substr(x, a, b).
void TPellSQLDialect::rewriteSubstring(Tokens& t, size_t at) const {
  const size_t open = NextSignificant(t, at);
  if (open >= t.size() || t[open].text != "(") return;
  t[at] = word(QStringLiteral("substr"));
  int depth = 0;
  for (size_t j = open; j < t.size(); ++j) {
    if (t[j].text == "(") ++depth;
    if (t[j].text == ")" && --depth == 0) break;
    if (depth == 1 && (isWord(t[j], "FROM") || isWord(t[j], "FOR"))) t[j] = raw(QStringLiteral(","));
  }
}

// A date is a day number: CAST(x AS DATE) keeps its whole days, as the
// product's date type or as trunc(x).
void TPellSQLDialect::rewriteDateCast(Tokens& t, size_t at) const {
  const size_t open = NextSignificant(t, at);
  if (open >= t.size() || t[open].text != "(") return;
  int depth = 0;
  for (size_t j = open; j < t.size(); ++j) {
    if (t[j].text == "(") ++depth;
    if (t[j].text == ")" && --depth == 0) break;
    if (depth != 1 || !isWord(t[j], "AS")) continue;
    const size_t type = NextSignificant(t, j);
    if (!isWordAt(t, type, "DATE")) continue;
    const QString target = DateCastType();
    if (!target.isEmpty()) {
      t[type] = word(target);
    } else {
      t[at] = word(QStringLiteral("trunc"));
      t.erase(t.begin() + long(j) - (t[j - 1].kind == TSQLToken::Space ? 1 : 0), t.begin() + long(type) + 1);
      return;
    }
  }
}
