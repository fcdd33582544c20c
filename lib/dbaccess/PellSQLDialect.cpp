#include "PellSQLDialect.h"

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
