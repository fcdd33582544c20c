// Builds the product's script files from the readable schema.
//
//   pellqsfgen <schema folder> <output folder>
//
// tables/*.sql   one table each (CREATE TABLE and its indexes; the first comment
//                line is the table's description) -> TessaryScript.qsf, one
//                TBLCRT section per table, named after it
// system/*.sql   tables of the system database -> TessarySystem.qsf
// data/*.csv     starting rows, one table each -> TessaryData.qsf
// example/*.csv  example rows -> TessaryExample.qsf
//
// A data file is UTF-8 text: a header line of column names, then one line per
// row, values separated by ";" (a value holding ";" or a double quote is put in
// double quotes, with the quote doubled). Values are written as the system
// shows them: numbers with a decimal comma, Booleans 1/0, dates "d.M.yyyy",
// date-times "d.M.yyyy H:mm:ss" or a time "H:mm:ss" alone; an empty value is a
// null. The column types come from the table's CREATE TABLE. Any error stops
// the build with a message naming the file and line.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTextStream>
#include <cstdio>
#include <stdexcept>

#include "PellDateTime.h"
#include "PellExceptions.h"
#include "PellSysUtils.h"
#include "ScriptFiles.h"

namespace {


// Type is one of the ft kinds from columnOf; Size is the declared length for character types (0
// when none is given); Flag is ScriptFlagWide for the N-types and NCLOB.
struct TColumn {
  QString Name;
  int Type = 0;
  int Size = 0;
  quint8 Flag = 0;
};

// Text is the whole .sql file, later written into the script with only line ends changed.
// Description is the first line without its "--", or empty when that line is no comment. Columns
// keep their CREATE TABLE order.
struct TTableDef {
  QString Name;
  QString Description;
  QString Text;
  QList<TColumn> Columns;
};

// Each error becomes a std::runtime_error whose text starts with the file, or with "path:line" for
// data rows. main prints it and returns 1, so the first error ends the build.
[[noreturn]] void fail(const QString& where, const QString& what) {
  throw std::runtime_error((where + QStringLiteral(": ") + what).toStdString());
}

QString readText(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) fail(path, QStringLiteral("cannot be read"));
  return QString::fromUtf8(f.readAll());
}

// Type names match without regard to case. Only character types keep the parsed size, so
// "VARCHAR(40)" gives a string of size 40. DECIMAL, MONEY and NUMERIC always get 4, whatever their
// precision. Any other type stops the build, even when no data file uses that table.
TColumn columnOf(const QString& where, const QString& name, const QString& type, int size) {
  TColumn c{name, 0, 0, 0};
  const QString t = type.toUpper();
  if (t == "VARCHAR" || t == "CHAR") c = {name, ftString, size, 0};
  else if (t == "NVARCHAR" || t == "NCHAR") c = {name, ftWideString, size, ScriptFlagWide};
  else if (t == "MEMO" || t == "TEXT" || t == "CLOB") c = {name, ftMemo, 0, 0};
  else if (t == "NCLOB") c = {name, ftMemo, 0, ScriptFlagWide};
  else if (t == "INTEGER" || t == "INT") c = {name, ftInteger, 0, 0};
  else if (t == "SMALLINT") c = {name, ftSmallint, 0, 0};
  else if (t == "WORD") c = {name, ftWord, 0, 0};
  else if (t == "BOOLEAN") c = {name, ftBoolean, 0, 0};
  else if (t == "FLOAT" || t == "DOUBLE" || t == "REAL") c = {name, ftFloat, 0, 0};
  else if (t == "DECIMAL" || t == "MONEY" || t == "NUMERIC") c = {name, ftBCD, 4, 0};
  else if (t == "DATE") c = {name, ftDate, 0, 0};
  else if (t == "TIMESTAMP" || t == "DATETIME") c = {name, ftDateTime, 0, 0};
  else if (t == "BLOB") c = {name, ftBlob, 0, 0};
  else fail(where, QStringLiteral("column %1 has a type a data file cannot carry: %2").arg(name, type));
  return c;
}

QMap<QString, TTableDef> readTables(const QString& folder) {
  static const QRegularExpression createRe(QStringLiteral("CREATE\\s+TABLE\\s+\"([A-Za-z0-9_$#]+)\""));
  // Only the first number of "(n)" or "(n,m)" is captured, so "\"PRICE\" DECIMAL(10,2)" gives
  // PRICE, DECIMAL and 10. A missing size reads as 0. Lines that do not match, such as
  // constraints, are skipped without error.
  static const QRegularExpression columnRe(
      QStringLiteral("^\\s*\"([A-Za-z0-9_]+)\"\\s+([A-Za-z]+)\\s*(?:\\(\\s*(\\d+)\\s*(?:,\\s*\\d+\\s*)?\\))?"));
  QMap<QString, TTableDef> tables;
  const QStringList files = QDir(folder).entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name);
  for (const QString& file : files) {
    const QString path = folder + QLatin1Char('/') + file;
    TTableDef def;
    def.Text = readText(path);
    const QRegularExpressionMatch m = createRe.match(def.Text);
    if (!m.hasMatch()) fail(path, QStringLiteral("no CREATE TABLE"));
    def.Name = m.captured(1);
    // The check is case-sensitive: table Orders must be in Orders.sql. writeData finds a table by
    // its data file's name the same way.
    if (def.Name + QStringLiteral(".sql") != file) fail(path, QStringLiteral("file name differs from the table name"));
    const QStringList lines = def.Text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.first().startsWith(QStringLiteral("--"))) def.Description = lines.first().mid(2).trimmed();
    bool inTable = false;
    // Columns are read only after the line holding "CREATE TABLE" and before the first line
    // starting with ")". Index statements after the table are never taken as columns, and neither
    // is anything on the CREATE TABLE line itself.
    for (const QString& line : lines) {
      if (line.contains(QStringLiteral("CREATE TABLE"))) {
        inTable = true;
        continue;
      }
      if (inTable && line.startsWith(QLatin1Char(')'))) inTable = false;
      if (!inTable) continue;
      const QRegularExpressionMatch c = columnRe.match(line);
      if (c.hasMatch()) def.Columns << columnOf(path, c.captured(1), c.captured(2), c.captured(3).toInt());
    }
    tables.insert(def.Name, def);
  }
  return tables;
}

// A double quote starts a quoted value only as a value's first character. Inside it, ";" is kept
// and a doubled quote gives one quote, so a;"x;""y""";b gives a, x;"y" and b. Values are not
// trimmed.
QStringList splitCsvLine(const QString& where, const QString& line) {
  QStringList out;
  QString cur;
  bool quoted = false, wasQuoted = false;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar c = line[i];
    if (quoted) {
      if (c == QLatin1Char('"')) {
        if (i + 1 < line.size() && line[i + 1] == QLatin1Char('"')) {
          cur += c;
          ++i;
        } else {
          quoted = false;
        }
      } else {
        cur += c;
      }
    } else if (c == QLatin1Char('"') && cur.isEmpty() && !wasQuoted) {
      quoted = wasQuoted = true;
    } else if (c == QLatin1Char(';')) {
      out << cur;
      cur.clear();
      wasQuoted = false;
    } else {
      cur += c;
    }
  }
  if (quoted) fail(where, QStringLiteral("unterminated quote"));
  out << cur;
  return out;
}

// An empty value goes in through SetZero, which is how a null is stored. Booleans accept only "1"
// or "0". DECIMAL-type text is read as a float and converted with DoubleToCurrency. A value that
// fails to parse stops the build, naming the value and the column.
void setValue(const QString& where, TScriptField& f, const QString& text) {
  if (text.isEmpty()) {
    f.SetZero();
    return;
  }
  bool ok = true;
  switch (f.FieldType) {
    case ftString:
    case ftWideString:
    case ftMemo:
      // The two characters "\n" become CRLF, so a single-line CSV value can carry multi-line text.
      f.SetAsString(QString(text).replace(QStringLiteral("\\n"), QStringLiteral("\r\n")));
      break;
    case ftBlob:
      f.SetAsBytes(text.toUtf8());
      break;
    case ftSmallint:
    case ftInteger:
    case ftWord: {
      int v = 0;
      ok = PellNumber::textToInt(text, &v);
      f.SetAsInteger(v);
      break;
    }
    case ftBoolean:
      ok = text == "1" || text == "0";
      f.SetAsBoolean(text == "1");
      break;
    case ftFloat: {
      double v = 0;
      ok = PellNumber::textToFloat(text, &v);
      f.SetAsFloat(v);
      break;
    }
    case ftBCD: {
      double v = 0;
      ok = PellNumber::textToFloat(text, &v);
      f.SetAsCurrency(PellSysUtils::DoubleToCurrency(v));
      break;
    }
    case ftDate: {
      TDateTime v = 0;
      ok = PellDateTime::parseShortDate(text, &v);
      f.SetAsDate(v);
      break;
    }
    case ftDateTime: {
      TDateTime v = 0;
      // The date-time form is tried first; "8:30:00" fails it and is then read as a time alone.
      ok = PellDateTime::parseDateTime(text, &v) || PellDateTime::parseTime(text, &v);
      f.SetAsDateTime(v);
      break;
    }
    default:
      ok = false;
  }
  if (!ok) fail(where, QStringLiteral("value \"%1\" does not fit column %2").arg(text, f.Name));
}

void addDataSection(TScriptFile& out, const QString& path, const TTableDef& table) {
  const QStringList lines = readText(path).split(QLatin1Char('\n'));
  if (lines.isEmpty() || lines.first().trimmed().isEmpty()) fail(path, QStringLiteral("no header line"));
  TScriptDataSection* section = out.AddDataSection(table.Name, table.Description);
  for (const QString& name : splitCsvLine(path, lines.first().trimmed())) {
    auto it = std::find_if(table.Columns.begin(), table.Columns.end(),
                           [&](const TColumn& c) { return c.Name.compare(name.trimmed(), Qt::CaseInsensitive) == 0; });
    if (it == table.Columns.end()) fail(path, QStringLiteral("table %1 has no column %2").arg(table.Name, name));
    section->Fields.Add(it->Name, it->Type, it->Size, it->Flag);
  }
  for (int n = 1; n < lines.size(); ++n) {
    QString line = lines[n];
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    if (line.isEmpty()) continue;
    const QString where = QStringLiteral("%1:%2").arg(path).arg(n + 1);
    const QStringList values = splitCsvLine(where, line);
    if (values.size() != section->Fields.Count())
      fail(where, QStringLiteral("%1 values for %2 columns").arg(values.size()).arg(section->Fields.Count()));
    for (int i = 0; i < values.size(); ++i) setValue(where, *section->Fields.GetItem(i), values[i]);
    section->SaveDataRecord();
  }
}

void writeFile(TScriptFile& f, const QString& path) {
  f.FileName = path;
  f.DataVersionMajor = 5;
  f.DataVersionMinor = 1;
  f.SaveToFile();
}

// Sections follow the map's key order. Line ends are made CRLF in two steps, so "a\r\nb\nc"
// becomes "a\nb\nc" and then "a\r\nb\r\nc". A single LF-to-CRLF pass would leave "\r\r\n" after
// the existing CRs.
void writeScript(const QMap<QString, TTableDef>& tables, const QString& path) {
  TScriptFile f;
  for (const TTableDef& t : tables) {
    QString text = t.Text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    f.AddTextSection(TScriptFile::KindTblCrt, t.Name, t.Description, text.replace(QLatin1Char('\n'), QStringLiteral("\r\n")));
  }
  writeFile(f, path);
}

// A CSV file's name without ".csv" names its table, so Users.csv fills Users. A file with no such
// table stops the build.
void writeData(const QMap<QString, TTableDef>& tables, const QString& folder, const QString& path) {
  TScriptFile f;
  const QStringList files = QDir(folder).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
  for (const QString& file : files) {
    const QString table = file.chopped(4);
    if (!tables.contains(table)) fail(folder + QLatin1Char('/') + file, QStringLiteral("no such table"));
    addDataSection(f, folder + QLatin1Char('/') + file, tables[table]);
  }
  writeFile(f, path);
}

}  // namespace

// Returns 2 on a wrong argument count, 1 on the first error, 0 otherwise. The table map from
// tables/ serves both the starting and the example data, so data files can never fill system
// tables. Files already written stay in the output folder after an error.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: pellqsfgen <schema folder> <output folder>\n");
    return 2;
  }
  const QString schema = QString::fromLocal8Bit(argv[1]);
  const QString out = QString::fromLocal8Bit(argv[2]);
  try {
    if (!QDir().mkpath(out)) fail(out, QStringLiteral("cannot be created"));
    const auto tables = readTables(schema + QStringLiteral("/tables"));
    writeScript(tables, out + QStringLiteral("/TessaryScript.qsf"));
    writeData(tables, schema + QStringLiteral("/data"), out + QStringLiteral("/TessaryData.qsf"));
    writeData(tables, schema + QStringLiteral("/example"), out + QStringLiteral("/TessaryExample.qsf"));
    writeScript(readTables(schema + QStringLiteral("/system")), out + QStringLiteral("/TessarySystem.qsf"));
  } catch (const EPellException& e) {
    std::fprintf(stderr, "pellqsfgen: %s\n", e.Message.toLocal8Bit().constData());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pellqsfgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
