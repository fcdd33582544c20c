#include "PellSQLDialect.h"

#include <QDateTime>
#include <QRegularExpression>
#include <cmath>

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
  if (!stored.isValid()) return {};
  // Values already in their held form pass unchanged (the common case).
  switch (stored.typeId()) {
    case QMetaType::LongLong:
      if (IsIntegerFieldType(fieldType)) return stored;
      break;
    case QMetaType::Double:
      if (fieldType == ftFloat || IsDateFieldType(fieldType)) return stored;
      break;
    case QMetaType::QString:
      if (IsTextFieldType(fieldType)) return stored;
      break;
    case QMetaType::QByteArray:
      if (IsBlobFieldType(fieldType)) return stored;
      break;
    default:
      break;
  }
  if (IsMoneyFieldType(fieldType) && stored.typeId() == QMetaType::Double)
    return qint64(PellSysUtils::DoubleToCurrency(stored.toDouble()));
  return TField::Normalize(fieldType, stored);
}

int TPellSQLDialect::FieldTypeFromDeclaration(const QString& declaration, int* size, int* precision) const {
  static const QRegularExpression re(QStringLiteral("^\\s*([A-Z_ ]*?)\\s*(?:\\(\\s*(\\d+)\\s*(?:,\\s*(\\d+)\\s*)?\\))?\\s*$"));
  QRegularExpressionMatch m = re.match(declaration.toUpper());
  QString base = m.hasMatch() ? m.captured(1).simplified() : declaration.toUpper().simplified();
  int a = m.hasMatch() && !m.captured(2).isEmpty() ? m.captured(2).toInt() : 0;
  int b = m.hasMatch() && !m.captured(3).isEmpty() ? m.captured(3).toInt() : 0;
  if (size) *size = 0;
  if (precision) *precision = 0;
  auto sized = [&](int type, int n) {
    if (size) *size = n;
    return type;
  };
  if (base == "VARCHAR" || base == "CHAR" || base == "CHARACTER" || base == "CHARACTER VARYING")
    return sized(base.startsWith("CHAR") && base != "CHARACTER VARYING" ? ftFixedChar : ftString, a);
  if (base == "NVARCHAR" || base == "NCHAR" || base == "NATIONAL CHARACTER VARYING") return sized(ftWideString, a);
  if (base == "TEXT" || base == "MEMO" || base == "CLOB") return ftMemo;
  if (base == "NCLOB" || base == "NTEXT") return ftWideMemo;
  if (base == "FMTMEMO") return ftFmtMemo;
  if (base == "SMALLINT") return ftSmallint;
  if (base == "INTEGER" || base == "INT") return ftInteger;
  if (base == "BYTE" || base == "WORD" || base == "TINYINT") return ftWord;
  if (base == "BIGINT" || base == "LARGEINT") return ftLargeint;
  if (base == "AUTOINC" || base == "AUTOINCREMENT") return ftAutoInc;
  if (base == "BOOLEAN" || base == "BOOL") return ftBoolean;
  if (base == "REAL" || base == "FLOAT" || base == "DOUBLE" || base == "DOUBLE PRECISION") return ftFloat;
  if (base == "MONEY" || base == "CURRENCY") return ftCurrency;
  if (base == "DECIMAL" || base == "NUMERIC" || base == "BCD") {
    if (precision) *precision = a;
    return sized(ftFMTBcd, b);
  }
  if (base == "DATE") return ftDate;
  if (base == "TIME") return ftTime;
  if (base == "DATETIME" || base == "TIMESTAMP") return ftDateTime;
  if (base == "BLOB" || base == "IMAGE" || base == "GRAPHIC" || base == "BYTEA" || base == "BINARY" ||
      base == "VARBINARY")
    return ftBlob;
  // What the product's own affinity rules would make of it.
  if (base.contains("INT")) return ftLargeint;
  if (base.contains("CHAR") || base.contains("CLOB") || base.contains("TEXT")) return ftMemo;
  if (base.isEmpty() || base.contains("BLOB")) return ftBlob;
  if (base.contains("REAL") || base.contains("FLOA") || base.contains("DOUB")) return ftFloat;
  return ftFloat;
}

static bool isIdentStart(QChar c) { return c.isLetter() || c == '_' || c == '$' || c == '#' || c == '@'; }
static bool isIdentPart(QChar c) { return c.isLetterOrNumber() || c == '_' || c == '$' || c == '#' || c == '@'; }

std::vector<TSQLToken> TPellSQLDialect::Tokenize(const QString& sql) {
  std::vector<TSQLToken> out;
  const int n = int(sql.size());
  int i = 0;
  while (i < n) {
    QChar c = sql[i];
    int start = i;
    if (c.isSpace()) {
      while (i < n && sql[i].isSpace()) ++i;
      out.push_back({TSQLToken::Space, sql.mid(start, i - start), {}});
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
      out.push_back({TSQLToken::Comment, sql.mid(start, i - start), {}});
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      int end = sql.indexOf(QStringLiteral("*/"), i + 2);
      i = end < 0 ? n : end + 2;
      out.push_back({TSQLToken::Comment, sql.mid(start, i - start), {}});
    } else if (c == '\'' || c == '"') {
      QString value;
      ++i;
      while (i < n) {
        if (sql[i] == c) {
          if (i + 1 < n && sql[i + 1] == c) {
            value += c;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        value += sql[i++];
      }
      out.push_back({c == '\'' ? TSQLToken::String : TSQLToken::Quoted, sql.mid(start, i - start), value});
    } else if (c == ':' && i + 1 < n && (isIdentStart(sql[i + 1]) || sql[i + 1] == '"')) {
      ++i;
      QString name;
      if (sql[i] == '"') {
        ++i;
        while (i < n) {
          if (sql[i] == '"') {
            if (i + 1 < n && sql[i + 1] == '"') {
              name += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          name += sql[i++];
        }
      } else {
        while (i < n && isIdentPart(sql[i])) name += sql[i++];
      }
      out.push_back({TSQLToken::Param, sql.mid(start, i - start), name.toUpper()});
    } else if (c.isDigit() || (c == '.' && i + 1 < n && sql[i + 1].isDigit())) {
      while (i < n && (sql[i].isDigit() || sql[i] == '.')) ++i;
      if (i < n && (sql[i] == 'e' || sql[i] == 'E')) {
        int j = i + 1;
        if (j < n && (sql[j] == '+' || sql[j] == '-')) ++j;
        if (j < n && sql[j].isDigit()) {
          i = j;
          while (i < n && sql[i].isDigit()) ++i;
        }
      }
      out.push_back({TSQLToken::Number, sql.mid(start, i - start), {}});
    } else if (isIdentStart(c)) {
      while (i < n && isIdentPart(sql[i])) ++i;
      QString word = sql.mid(start, i - start);
      out.push_back({TSQLToken::Word, word, word.toUpper()});
    } else {
      ++i;
      out.push_back({TSQLToken::Punct, QString(c), QString(c)});
    }
  }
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
  // Statement kind, for the DDL rewrites.
  size_t first = t.empty() ? 0 : (t[0].kind == TSQLToken::Space || t[0].kind == TSQLToken::Comment ? NextSignificant(t, 0) : 0);
  QString limit;

  // TOP n directly after SELECT [DISTINCT|ALL] becomes LIMIT n at the end.
  if (first < t.size() && isWord(t[first], "SELECT")) {
    size_t k = NextSignificant(t, first);
    if (k < t.size() && (isWord(t[k], "DISTINCT") || isWord(t[k], "ALL"))) k = NextSignificant(t, k);
    if (k < t.size() && isWord(t[k], "TOP")) {
      size_t num = NextSignificant(t, k);
      if (num < t.size() && t[num].kind == TSQLToken::Number) {
        limit = t[num].text;
        size_t end = num + 1 < t.size() && t[num + 1].kind == TSQLToken::Space ? num + 2 : num + 1;
        t.erase(t.begin() + long(k), t.begin() + long(end));
      }
    }
  }

  // "(SELECT [DISTINCT|ALL] TOP n ...)": the subquery ends in LIMIT n before its ")".
  for (size_t open = 0; open < t.size(); ++open) {
    if (t[open].kind != TSQLToken::Punct || t[open].text != QLatin1String("(")) continue;
    size_t k = NextSignificant(t, open);
    if (k >= t.size() || !isWord(t[k], "SELECT")) continue;
    k = NextSignificant(t, k);
    if (k < t.size() && (isWord(t[k], "DISTINCT") || isWord(t[k], "ALL"))) k = NextSignificant(t, k);
    if (k >= t.size() || !isWord(t[k], "TOP")) continue;
    const size_t num = NextSignificant(t, k);
    if (num >= t.size() || t[num].kind != TSQLToken::Number) continue;
    size_t close = num + 1;
    for (int depth = 1; close < t.size(); ++close) {
      if (t[close].kind != TSQLToken::Punct) continue;
      if (t[close].text == QLatin1String("(")) ++depth;
      if (t[close].text == QLatin1String(")") && --depth == 0) break;
    }
    if (close >= t.size()) continue;
    t.insert(t.begin() + long(close), raw(LimitClause(t[num].text) + ' '));
    const size_t end = num + 1 < t.size() && t[num + 1].kind == TSQLToken::Space ? num + 2 : num + 1;
    t.erase(t.begin() + long(k), t.begin() + long(end));
  }

  // CREATE [UNIQUE] INDEX name ON table: the index becomes "TABLE$name".
  if (first < t.size() && isWord(t[first], "CREATE")) {
    size_t k = NextSignificant(t, first);
    if (k < t.size() && isWord(t[k], "UNIQUE")) k = NextSignificant(t, k);
    if (k < t.size() && isWord(t[k], "INDEX")) {
      size_t name = NextSignificant(t, k);
      if (name < t.size() && isWord(t[name], "IF")) name = NextSignificant(t, NextSignificant(t, NextSignificant(t, name)));
      size_t on = NextSignificant(t, name);
      size_t table = NextSignificant(t, on);
      if (table < t.size() && on < t.size() && isWord(t[on], "ON") &&
          (t[name].kind == TSQLToken::Word || t[name].kind == TSQLToken::Quoted)) {
        // The table name is the last part of a possibly qualified name.
        size_t last = table;
        while (NextSignificant(t, last) + 1 < t.size() && t[NextSignificant(t, last)].text == ".")
          last = NextSignificant(t, NextSignificant(t, last));
        QString tableName = t[last].kind == TSQLToken::Quoted ? t[last].value : t[last].text;
        QString indexName = t[name].kind == TSQLToken::Quoted ? t[name].value : t[name].text;
        t[name] = {TSQLToken::Quoted, QuoteIdentifier(PhysicalIndexName(tableName, indexName)), {}};
      }
    }
  }

  // DROP INDEX [IF EXISTS] table.index
  if (first < t.size() && isWord(t[first], "DROP")) {
    size_t k = NextSignificant(t, first);
    if (k < t.size() && isWord(t[k], "INDEX")) {
      size_t name = NextSignificant(t, k);
      if (name < t.size() && isWord(t[name], "IF")) name = NextSignificant(t, NextSignificant(t, name));
      size_t dot = NextSignificant(t, name);
      size_t index = NextSignificant(t, dot);
      if (index < t.size() && t[dot].text == ".") {
        QString tableName = t[name].kind == TSQLToken::Quoted ? t[name].value : t[name].text;
        QString indexName = t[index].kind == TSQLToken::Quoted ? t[index].value : t[index].text;
        t[name] = {TSQLToken::Quoted, QuoteIdentifier(PhysicalIndexName(tableName, indexName)), {}};
        t.erase(t.begin() + long(name) + 1, t.begin() + long(index) + 1);
      }
    }
  }

  // CREATE TABLE: text columns take the Czech collation.
  bool createTable = false;
  if (first < t.size() && isWord(t[first], "CREATE")) {
    size_t k = NextSignificant(t, first);
    createTable = k < t.size() && isWord(t[k], "TABLE");
  }
  if (createTable) {
    int depth = 0;
    size_t i = 0;
    while (i < t.size() && !(t[i].kind == TSQLToken::Punct && t[i].text == "(")) ++i;
    // Column definitions start after "(" or "," at depth 1.
    bool atColumnStart = false;
    for (; i < t.size(); ++i) {
      const TSQLToken& tok = t[i];
      if (tok.kind == TSQLToken::Punct && tok.text == "(") {
        ++depth;
        if (depth == 1) atColumnStart = true;
        continue;
      }
      if (tok.kind == TSQLToken::Punct && tok.text == ")") {
        --depth;
        continue;
      }
      if (tok.kind == TSQLToken::Punct && tok.text == "," && depth == 1) {
        atColumnStart = true;
        continue;
      }
      if (!atColumnStart || depth != 1 || tok.kind == TSQLToken::Space || tok.kind == TSQLToken::Comment) continue;
      atColumnStart = false;
      if (tok.kind == TSQLToken::Word &&
          (tok.value == "PRIMARY" || tok.value == "UNIQUE" || tok.value == "CONSTRAINT" || tok.value == "CHECK" ||
           tok.value == "FOREIGN"))
        continue;
      size_t type = NextSignificant(t, i);
      if (type >= t.size() || t[type].kind != TSQLToken::Word) continue;
      // Skip "(n)" after the type, then look for an explicit COLLATE up to the column's end.
      size_t after = type;
      size_t p = NextSignificant(t, type);
      if (p < t.size() && t[p].text == "(") {
        while (p < t.size() && t[p].text != ")") ++p;
        after = p;
      }
      bool hasCollate = false;
      int d = 0;
      for (size_t q = after + 1; q < t.size(); ++q) {
        if (t[q].text == "(") ++d;
        if (t[q].text == ")") {
          if (d == 0) break;
          --d;
        }
        if (t[q].text == "," && d == 0) break;
        if (isWord(t[q], "COLLATE") || isWord(t[q], "IGNORE")) hasCollate = true;
      }
      RewriteColumnType(t, type, after, hasCollate);
      i = after;
    }
    // The product's own hidden columns go before the closing parenthesis.
    QString hidden = HiddenColumns();
    if (!hidden.isEmpty()) {
      size_t open = 0;
      while (open < t.size() && !(t[open].kind == TSQLToken::Punct && t[open].text == "(")) ++open;
      int d = 0;
      for (size_t q = open; q < t.size(); ++q) {
        if (t[q].text == "(") ++d;
        if (t[q].text == ")" && --d == 0) {
          t.insert(t.begin() + long(q), raw(QStringLiteral(", ") + hidden));
          break;
        }
      }
    }
  }

  // Token-level rewrites.
  for (size_t i = 0; i < t.size(); ++i) {
    TSQLToken& tok = t[i];
    if (tok.kind == TSQLToken::Param) {
      qsizetype at = MarkerPerUse() ? -1 : params.indexOf(tok.value);
      if (at < 0) {
        params << tok.value;
        at = params.size() - 1;
      }
      tok = raw(ParamMarker(int(at + 1)));
      continue;
    }
    if (tok.kind != TSQLToken::Word) continue;
    if (tok.value == "DATE" || tok.value == "TIMESTAMP" || tok.value == "TIME") {
      size_t lit = NextSignificant(t, i);
      double days = 0;
      if (lit < t.size() && t[lit].kind == TSQLToken::String && literalToDays(tok.value, t[lit].value, &days)) {
        tok = raw(daysText(days));
        t.erase(t.begin() + long(i) + 1, t.begin() + long(lit) + 1);
      }
      continue;
    }
    if (tok.value == "DEFAULT") {
      size_t loc = NextSignificant(t, i);
      size_t num = loc < t.size() ? NextSignificant(t, loc) : t.size();
      if (num < t.size() && isWord(t[loc], "LOCALE") && t[num].kind == TSQLToken::Number) {
        t.erase(t.begin() + long(i), t.begin() + long(num) + 1);
        --i;
      }
      continue;
    }
    if (tok.value == "IGNORE") {
      size_t c = NextSignificant(t, i);
      if (c < t.size() && isWord(t[c], "CASE")) {
        tok = raw(QStringLiteral("COLLATE ") + CollationName(true));
        t.erase(t.begin() + long(i) + 1, t.begin() + long(c) + 1);
      }
      continue;
    }
    if (tok.value == "CURRENT_DATE") {
      tok = raw(CurrentDayExpression(false));
      continue;
    }
    if (tok.value == "CURRENT_TIMESTAMP") {
      tok = raw(CurrentDayExpression(true));
      continue;
    }
    if (tok.value == "SUBSTRING" || tok.value == "CAST") {
      size_t open = NextSignificant(t, i);
      if (open >= t.size() || t[open].text != "(") continue;
      bool substring = tok.value == "SUBSTRING";
      if (substring && NativeSubstring()) continue;
      if (substring) tok = word(QStringLiteral("substr"));
      int depth = 0;
      for (size_t j = open; j < t.size(); ++j) {
        if (t[j].text == "(") ++depth;
        if (t[j].text == ")" && --depth == 0) break;
        if (depth != 1) continue;
        if (substring && (isWord(t[j], "FROM") || isWord(t[j], "FOR"))) t[j] = raw(QStringLiteral(","));
        if (!substring && isWord(t[j], "AS")) {
          // A date is a day number: CAST(x AS DATE) keeps its whole days.
          size_t type = NextSignificant(t, j);
          if (type >= t.size() || !isWord(t[type], "DATE")) continue;
          QString target = DateCastType();
          if (!target.isEmpty()) {
            t[type] = word(target);
          } else {
            t[i] = word(QStringLiteral("trunc"));
            t.erase(t.begin() + long(j) - (t[j - 1].kind == TSQLToken::Space ? 1 : 0), t.begin() + long(type) + 1);
            break;
          }
        }
      }
    }
  }

  FinishStatement(t);

  if (!limit.isEmpty()) {
    while (!t.empty() && (t.back().kind == TSQLToken::Space)) t.pop_back();
    t.push_back(raw(LimitClause(limit)));
  }
}
