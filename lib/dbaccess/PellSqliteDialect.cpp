#include "PellSqliteDialect.h"

#include <QDateTime>
#include <QRegularExpression>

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

bool isTextType(const QString& upper) {
  return upper == "VARCHAR" || upper == "NVARCHAR" || upper == "CHAR" || upper == "NCHAR" || upper == "TEXT" ||
         upper == "NCLOB" || upper == "CLOB" || upper == "MEMO" || upper == "NTEXT" || upper == "CHARACTER";
}

}  // namespace

const TSqliteDialect& TSqliteDialect::Instance() {
  static const TSqliteDialect dialect;
  return dialect;
}

QString TSqliteDialect::PhysicalIndexName(const QString& table, const QString& index) const {
  return table.toUpper() + '$' + index;
}

QString TSqliteDialect::CollationName(bool caseInsensitive) const {
  return QString::fromLatin1(caseInsensitive ? kCollationCI : kCollation);
}

TTranslatedSQL TSqliteDialect::Translate(const QString& sql) const {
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

void TSqliteDialect::TranslateStatement(Tokens& t, QStringList& params) const {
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
      if (type >= t.size() || t[type].kind != TSQLToken::Word || !isTextType(t[type].value)) continue;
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
      if (!hasCollate) {
        t.insert(t.begin() + long(after) + 1, raw(QStringLiteral(" COLLATE ") + kCollation));
      }
      i = after + 1;
    }
  }

  // Token-level rewrites.
  for (size_t i = 0; i < t.size(); ++i) {
    TSQLToken& tok = t[i];
    if (tok.kind == TSQLToken::Param) {
      qsizetype at = params.indexOf(tok.value);
      if (at < 0) {
        params << tok.value;
        at = params.size() - 1;
      }
      tok = raw(QStringLiteral("?%1").arg(at + 1));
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
        tok = raw(QStringLiteral("COLLATE ") + kCollationCI);
        t.erase(t.begin() + long(i) + 1, t.begin() + long(c) + 1);
      }
      continue;
    }
    if (tok.value == "CURRENT_DATE") {
      tok = raw(QStringLiteral("(julianday('now','localtime','start of day') - 2415018.5)"));
      continue;
    }
    if (tok.value == "CURRENT_TIMESTAMP") {
      tok = raw(QStringLiteral("(julianday('now','localtime') - 2415018.5)"));
      continue;
    }
    if (tok.value == "SUBSTRING" || tok.value == "CAST") {
      size_t open = NextSignificant(t, i);
      if (open >= t.size() || t[open].text != "(") continue;
      bool substring = tok.value == "SUBSTRING";
      if (substring) tok = word(QStringLiteral("substr"));
      int depth = 0;
      for (size_t j = open; j < t.size(); ++j) {
        if (t[j].text == "(") ++depth;
        if (t[j].text == ")" && --depth == 0) break;
        if (depth != 1) continue;
        if (substring && (isWord(t[j], "FROM") || isWord(t[j], "FOR"))) t[j] = raw(QStringLiteral(","));
        if (!substring && isWord(t[j], "AS")) {
          size_t type = NextSignificant(t, j);
          if (type < t.size() && isWord(t[type], "DATE")) t[type] = word(QStringLiteral("INTEGER"));
        }
      }
    }
  }

  if (!limit.isEmpty()) {
    while (!t.empty() && (t.back().kind == TSQLToken::Space)) t.pop_back();
    t.push_back(raw(QStringLiteral(" LIMIT ") + limit));
  }
}
