/*
 * Runs the CSV and XML log writers and the CSV reader on temporary files and compares whole files
 * byte for byte with expected text encoded as CP1250. TTestLog gives the CSV a three-column
 * header. The cases cover line splitting, writing and reading back, appending under a single
 * header, missing or unwritable files raising EInOutError, XML escaping checked by an outside
 * parser, rows appended in place beside other writers, and the mode of newly made logs.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "Cp1250.h"
#include "PellBaseClasses.h"
#include "PellExceptions.h"

namespace {

// Returns an empty array when the file cannot be opened, so a missing file matches no expected
// content.
QByteArray readAll(const QString& name) {
  QFile f(name);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// On failure the assertion returns only from this helper; the calling test goes on.
void writeAll(const QString& name, const QByteArray& bytes) {
  QFile f(name);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

class TTestLog : public TBaseCSVObject {
 public:
  // The expected files show a header line of just these three names, so the base call adds no
  // columns here.
  void FillHeader() override {
    TBaseCSVObject::FillHeader();
    Header << QStringLiteral("číslo") << QStringLiteral("čas") << QStringLiteral("text");
  }
};

}  // namespace

TEST(CsvLog, SplitLineRules) {
  struct Case {
    const char* line;
    QStringList values;
  } cases[] = {
      {"", {}},
      {"\"a\";\"\";\"b\"", {"a", "", "b"}},
      {"a;b;", {"a", "b"}},                     // a trailing delimiter gives no empty value
      {"\"a;b\";\"c\"", {"a;b", "c"}},          // the delimiter inside quotes
      {"\"x\"\"y\";z", {"x\"\"y", "z"}},        // a doubled quote stays doubled
      {"\"a\";", {"a"}},
      {"\"open;b", {"open;b"}},                 // no closing quote: to the end of the line
      {";a", {"", "a"}},
      {"a;\"b\"", {"a", "b"}},
      {"\"", {""}},
      {"\"a\"b\";c", {"a\"b", "c"}},            // a quote not before the delimiter is text
      {"\"a\";b;\"c\"", {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TBaseCSVObject::SplitLine(QString::fromUtf8(c.line), QLatin1Char('"'), QLatin1Char(';')), c.values) << c.line;
  }
}

TEST(CsvLog, WritesExactFormatAndReadsItBack) {
  QTemporaryDir dir;
  const QString name = dir.filePath(QStringLiteral("log.csv"));
  {
    TTestLog log;
    log.FillHeader();
    // The file is read only after the block ends and the log object is gone; being new, it gets
    // the header line first.
    ASSERT_TRUE(log.OpenWrite(name, false));
    EXPECT_TRUE(log.Opened);
    log.Values = QStringList{QStringLiteral("1"), QStringLiteral("8.3.2024 9:05:00"), QStringLiteral("Řekl \"ahoj\"; a šel")};
    log.WriteData();
    // A line break or a zero character (a value a server could not store) never cuts a row.
    log.Values = QStringList{QStringLiteral("x2"), QString(), QStringLiteral("řádek 1\r\nřádek 2\rtři\nčtyři") + QChar(0) + "pět"};
    log.WriteData();
  }
  // Every value is written quoted and inner quotes are dropped while the semicolon stays. CR LF, a
  // lone CR, a lone LF and the zero character each become one space, and the empty second value is
  // written as a pair of quotes.
  EXPECT_EQ(readAll(name), Cp1250::encode(QStringLiteral(
                               "\"číslo\";\"čas\";\"text\"\r\n"
                               "\"1\";\"8.3.2024 9:05:00\";\"Řekl ahoj; a šel\"\r\n"
                               "\"x2\";\"\";\"řádek 1 řádek 2 tři čtyři pět\"\r\n")));

  // RowIndex is -1 until the file is opened; OpenRead takes in the header and leaves it at 0, and
  // each ReadData adds one, giving 2 after the two rows.
  TBaseCSVObject reader;
  EXPECT_EQ(reader.RowIndex, -1);
  ASSERT_TRUE(reader.OpenRead(name));
  EXPECT_EQ(reader.RowIndex, 0);
  EXPECT_EQ(reader.Header, (QStringList{QStringLiteral("číslo"), QStringLiteral("čas"), QStringLiteral("text")}));
  QList<QStringList> rows;
  // GetEof turns true once the last row is read, so the loop runs exactly twice.
  while (!reader.GetEof()) {
    reader.ReadData();
    rows << reader.Values;
  }
  EXPECT_EQ(reader.RowIndex, 2);
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0][2], QStringLiteral("Řekl ahoj; a šel"));
  EXPECT_EQ(rows[1][0], QStringLiteral("x2"));
  EXPECT_EQ(rows[1][1], QString());

  // Field accessors on the last row.
  EXPECT_EQ(reader.FieldIndex(QStringLiteral("ČAS")), 1);
  // A name missing from the header gives -1 and an empty string, not an error; the lookup also
  // ignores case for Czech letters, so "ČAS" finds "čas".
  EXPECT_EQ(reader.FieldIndex(QStringLiteral("chybí")), -1);
  EXPECT_EQ(reader.FieldString(QStringLiteral("chybí")), QString());
  EXPECT_EQ(reader.FieldInteger(QStringLiteral("číslo")), 0);  // "x2"
  EXPECT_EQ(reader.FieldDateTime(QStringLiteral("čas")), 0.0);  // empty
  EXPECT_EQ(reader.FieldByIndex(-1), QString());
  EXPECT_EQ(reader.FieldByIndex(3), QString());
  EXPECT_EQ(reader.GetRecordCount(), -1);
  reader.Close();
  EXPECT_FALSE(reader.Opened);

  // Reopening starts again at the first data row, where the day-first date and time text reads as
  // the encoded date plus time.
  ASSERT_TRUE(reader.OpenRead(name));
  reader.ReadData();
  EXPECT_EQ(reader.FieldInteger(QStringLiteral("ČÍSLO")), 1);
  EXPECT_EQ(reader.FieldDateTime(QStringLiteral("čas")), PellDateTime::encodeDate(2024, 3, 8) + PellDateTime::encodeTime(9, 5, 0));
}

TEST(CsvLog, AppendKeepsOneHeaderAndRewriteEmpties) {
  QTemporaryDir dir;
  const QString name = dir.filePath(QStringLiteral("log.csv"));
  TTestLog log;
  log.FillHeader();
  for (const char* text : {"první", "druhý"}) {
    // Opening an existing file without rewrite appends to it and adds no second header.
    ASSERT_TRUE(log.OpenWrite(name, false));
    log.Values = QStringList{QString::fromUtf8(text)};
    log.WriteData();
    log.Close();
  }
  EXPECT_EQ(readAll(name), Cp1250::encode(QStringLiteral("\"číslo\";\"čas\";\"text\"\r\n\"první\"\r\n\"druhý\"\r\n")));
  // Opening with rewrite set empties the file and leaves only the header, even with no row
  // written.
  ASSERT_TRUE(log.OpenWrite(name, true));
  log.Close();
  EXPECT_EQ(readAll(name), Cp1250::encode(QStringLiteral("\"číslo\";\"čas\";\"text\"\r\n")));
}

TEST(CsvLog, ReadsForeignLinesAndMissingFiles) {
  QTemporaryDir dir;
  const QString name = dir.filePath(QStringLiteral("log.csv"));
  TBaseCSVObject reader;
  // A missing file makes OpenRead return false rather than raise, and Opened stays false.
  EXPECT_FALSE(reader.OpenRead(name));
  EXPECT_FALSE(reader.Opened);
  // LF-only lines, an unquoted header and a last line without a line end.
  writeAll(name, "A;b\n1;x\n\"2\";\"y\"");
  ASSERT_TRUE(reader.OpenRead(name));
  EXPECT_EQ(reader.Header, (QStringList{QStringLiteral("A"), QStringLiteral("b")}));
  reader.ReadData();
  EXPECT_EQ(reader.FieldString(QStringLiteral("a")), QStringLiteral("1"));
  reader.ReadData();
  EXPECT_EQ(reader.FieldString(QStringLiteral("B")), QStringLiteral("y"));
  // The last line has no line end and still counts as a row; after it GetEof is true.
  EXPECT_TRUE(reader.GetEof());
  reader.ReadData();  // at the end: counts, reads nothing
  // RowIndex still advances while Values keep the last row read.
  EXPECT_EQ(reader.RowIndex, 3);
  EXPECT_EQ(reader.FieldString(QStringLiteral("B")), QStringLiteral("y"));
}

TEST(CsvLog, FileErrorsRaise) {
  QTemporaryDir dir;
  TTestLog log;
  log.FillHeader();
  // A directory that does not exist makes the open raise and leaves the log closed; writing to a
  // closed log raises too.
  EXPECT_THROW(log.OpenWrite(dir.filePath(QStringLiteral("chybí/log.csv")), false), EInOutError);
  EXPECT_FALSE(log.Opened);
  EXPECT_THROW(log.WriteData(), EInOutError);
  // Where /dev/full exists, the open succeeds but writing a row fails for lack of space, and that
  // failure must surface as EInOutError.
  if (QFile::exists(QStringLiteral("/dev/full"))) {
    ASSERT_TRUE(log.OpenWrite(QStringLiteral("/dev/full"), false));
    log.Values = QStringList{QStringLiteral("x")};
    EXPECT_THROW(log.WriteData(), EInOutError);
  }
}

TEST(XmlLog, WritesDeclarationElementsAndEscapes) {
  QTemporaryDir dir;
  const QString name = dir.filePath(QStringLiteral("log.xml"));
  {
    TPellBaseXML xml;
    // The header and footer open and close the root element named by RootName; each element gets
    // its own line ending in CR LF.
    xml.RootName = QStringLiteral("Protokol");
    ASSERT_TRUE(xml.OpenWrite(name));
    xml.WriteHeader();
    xml.WriteElementHeader(QStringLiteral("Akce"));
    xml.WriteElementString(QStringLiteral("Popis"), QStringLiteral("A & B <c> \"d\" 'e' žluť"));
    // Date-times are written day first without leading zeros on day, month or hour, and a bare
    // date gets 0:00:00.
    xml.WriteElementDateTime(QStringLiteral("Cas"), PellDateTime::encodeDate(2024, 3, 8) + PellDateTime::encodeTime(9, 5, 7));
    xml.WriteElementDateTime(QStringLiteral("Den"), PellDateTime::encodeDate(2024, 3, 8));
    xml.WriteElementInteger(QStringLiteral("Cislo"), -42);
    xml.WriteElementFooter(QStringLiteral("Akce"));
    xml.WriteFooter();
    xml.Close();
  }
  // All five XML special characters are escaped, and Czech letters stay as CP1250 bytes under the
  // windows-1250 declaration.
  EXPECT_EQ(readAll(name), Cp1250::encode(QStringLiteral(
                               "<?xml version=\"1.0\" encoding=\"windows-1250\" ?>\r\n"
                               "<Protokol>\r\n"
                               "<Akce>\r\n"
                               "<Popis>A &amp; B &lt;c&gt; &quot;d&quot; &apos;e&apos; žluť</Popis>\r\n"
                               "<Cas>8.3.2024 9:05:07</Cas>\r\n"
                               "<Den>8.3.2024 0:00:00</Den>\r\n"
                               "<Cislo>-42</Cislo>\r\n"
                               "</Akce>\r\n"
                               "</Protokol>\r\n")));
}

TEST(XmlLog, NoTextMakesTheFileInvalid) {
  // Every character a log text might carry, including controls, C1 codes and
  // characters that CP1250 lacks. Expat (through Python) refuses every byte that
  // is no XML character, also the five bytes that CP1250 leaves undefined.
  QString text;
  // Every code unit from 1 to 0x17F, then the listed characters and one CJK character.
  for (char16_t u = 1; u < 0x180; ++u) text += QChar(u);
  text += QStringLiteral("€‚„…†‡‰Š‹ŚŤŽŹ\u4E2D");
  QTemporaryDir dir;
  const QString name = dir.filePath(QStringLiteral("log.xml"));
  TPellBaseXML xml;
  xml.RootName = QStringLiteral("Protokol");
  xml.OpenWrite(name);
  xml.WriteHeader();
  xml.WriteElementString(QStringLiteral("Popis"), text);
  xml.WriteFooter();
  xml.Close();

  QProcess python;
  // Python's minidom parses the file and writes the Popis text as UTF-8; a nonzero exit means the
  // parse failed, and its error is printed.
  python.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import sys, xml.dom.minidom as m\n"
                               "d = m.parse(sys.argv[1])\n"
                               "sys.stdout.buffer.write(d.getElementsByTagName('Popis')[0].firstChild.data.encode('utf-8'))\n"),
                name});
  ASSERT_TRUE(python.waitForFinished(60000));
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  const QString read = QString::fromUtf8(python.readAllStandardOutput());
  // By code unit: U+0001 to U+0008 give 8 spaces, tab and LF stay, U+000B and U+000C give 2
  // spaces, U+000D gives the second LF, and U+000E to U+001F plus the real space give 19 spaces
  // before '!'.
  EXPECT_TRUE(read.startsWith(QString(8, u' ') + QStringLiteral("\t\n  \n") + QString(19, u' ') + QLatin1Char('!')));  // CR reads as LF
  EXPECT_TRUE(read.contains(QStringLiteral("!\"#$%&'()*+,-./0123456789:;<=>?@ABC")));
  // U+007F stays, each of the 32 C1 codes from U+0080 to U+009F becomes a space, and U+00A0 stays.
  EXPECT_TRUE(read.contains(QStringLiteral("~\u007F") + QString(32, u' ') + QChar(0xA0)));
  // The CJK character, having no CP1250 byte, reads back as a question mark.
  EXPECT_TRUE(read.endsWith(QStringLiteral("€‚„…†‡‰Š‹ŚŤŽŹ?")));
}

TEST(CsvLog, SharedAppendWritesHeaderOnceAndKeepsOtherWritersRows) {
  QTemporaryDir dir;
  const QString name = dir.filePath(QStringLiteral("log.csv"));
  // Two separate objects write to one log; only the first append, which creates the file, writes
  // the header.
  TTestLog window, service;
  window.FillHeader();
  service.FillHeader();
  window.Values = QStringList{QStringLiteral("1"), QStringLiteral("a\"b")};
  window.AppendShared(name);
  // The mode is narrowed to owner read and write so that the next append can be checked for
  // keeping it.
  QFile::setPermissions(name, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  service.Values = QStringList{QStringLiteral("2"), QStringLiteral("řádek\r\ndva")};
  service.AppendShared(name);
  // The quote in the first row's value is dropped and the second row's CR LF becomes one space;
  // two-value rows stay two fields under the three-name header.
  EXPECT_EQ(readAll(name),
            Cp1250::encode(QStringLiteral("\"číslo\";\"čas\";\"text\"\r\n\"1\";\"ab\"\r\n\"2\";\"řádek dva\"\r\n")));
  EXPECT_FALSE(QFile::permissions(name) & (QFileDevice::ReadGroup | QFileDevice::ReadOther));  // mode kept
  EXPECT_THROW(window.AppendShared(dir.filePath(QStringLiteral("missing/log.csv"))), EInOutError);
}

// A row costs the same on a log of any size: it goes to the end of the same file,
// which keeps its inode and every earlier byte (no copy renamed over it).
TEST(CsvLog, SharedAppendWritesInPlace) {
  QTemporaryDir dir;
  const QString name = dir.filePath(QStringLiteral("Planner.csv"));
  const QByteArray earlier = Cp1250::encode(QStringLiteral("\"číslo\";\"čas\";\"text\"\r\n\"1\";\"a\";\"ř\"\r\n"));
  writeAll(name, earlier);
  struct stat before {};
  ASSERT_EQ(::stat(QFile::encodeName(name).constData(), &before), 0);
  TTestLog log;
  log.FillHeader();
  log.Values = QStringList{QStringLiteral("2"), QStringLiteral("b"), QStringLiteral("š")};
  log.AppendShared(name);
  struct stat after {};
  ASSERT_EQ(::stat(QFile::encodeName(name).constData(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // The bytes already there come back unchanged, followed by exactly the new row and no second
  // header.
  EXPECT_EQ(readAll(name), earlier + Cp1250::encode(QStringLiteral("\"2\";\"b\";\"š\"\r\n")));
}

TEST(CsvLog, EmptyFileGetsTheHeaderLine) {
  QTemporaryDir dir;
  const QString shared = dir.filePath(QStringLiteral("shared.csv")), open = dir.filePath(QStringLiteral("open.csv"));
  // Both files exist with length zero; each way of writing still puts the header before the row,
  // as for a new file.
  for (const QString& name : {shared, open}) {
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  TTestLog log;
  log.FillHeader();
  log.Values = QStringList{QStringLiteral("1"), QStringLiteral("a")};
  log.AppendShared(shared);
  log.OpenWrite(open, false);
  log.WriteData();
  log.Close();
  for (const QString& name : {shared, open})
    EXPECT_EQ(readAll(name), Cp1250::encode(QStringLiteral("\"číslo\";\"čas\";\"text\"\r\n\"1\";\"a\"\r\n"))) << name.toStdString();
}

// Logs name firms, addresses and subjects: a new log is its writer's alone, whatever
// the umask of whoever started the program (cron, a shell with 022). The three ways a
// log is written: a CSV log opened for writing, a row appended beside other writers,
// a text log line.
TEST(CsvLog, NewLogsAreTheWritersAloneUnderAnyUmask) {
  QTemporaryDir dir;
  // A umask of 022 would leave new files readable by group and others; each file below must still
  // have mode 0600.
  const mode_t before = ::umask(022);
  const QString csv = dir.filePath(QStringLiteral("Kestrel.csv"));
  const QString shared = dir.filePath(QStringLiteral("Planner.csv"));
  const QString text = dir.filePath(QStringLiteral("Synchro.log"));
  {
    TTestLog log;
    log.FillHeader();
    ASSERT_TRUE(log.OpenWrite(csv, false));
    TTestLog row;
    row.FillHeader();
    row.Values = QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("x")};
    row.AppendShared(shared);
    TPellBaseManager::WriteLogLine(text, QStringLiteral("řádek"));
  }
  ::umask(before);
  // The umask is restored by now; only the permission bits are compared, and they must be owner
  // read and write alone.
  for (const QString& name : {csv, shared, text}) {
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(name).constData(), &st), 0) << name.toStdString();
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name.toStdString();
  }
}
