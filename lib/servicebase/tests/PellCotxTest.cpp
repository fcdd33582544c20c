/*
 * Tests the locale-independent number and date formatting of PellSafeFormat and the Cotx helpers.
 * The helpers covered are escaping, writing pairs from strings and variants, reading named fields,
 * walking pairs and lines, and filling "<!--NAME-->" templates. Each test checks exact output
 * strings, so the expected values document the formats used elsewhere.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <climits>
#include <clocale>

#include "PellCotx.h"
#include "PellSafeFormat.h"
#include "ServiceTestSupport.h"

using namespace PellCotx;

TEST(SafeFormatTest, NumbersAndDatesIgnoreTheHostLocale) {
  // If the machine lacks this locale, setlocale fails and the checks run in the current locale.
  std::setlocale(LC_ALL, "cs_CZ.UTF-8");  // a comma locale when the machine has it
  EXPECT_EQ(PellSafeFormat::SafeFloatToStr(1.5), "1.5");
  EXPECT_EQ(PellSafeFormat::SafeFloatToStr(-0.25), "-0.25");
  // The exponent is written with an upper-case E.
  EXPECT_EQ(PellSafeFormat::SafeFloatToStr(1e20), "1E20");
  EXPECT_EQ(PellSafeFormat::SafeCurrToStr(125000), "12.5");
  const TDateTime when = PellDateTime::encodeDate(2015, 3, 5) + PellDateTime::encodeTime(14, 7, 9);
  EXPECT_EQ(PellSafeFormat::SafeDateTimeToStr(when), "5.3.2015 14:07");
  EXPECT_EQ(PellSafeFormat::SafeDateTimeToStr(PellDateTime::encodeDate(2015, 3, 5)), "5.3.2015 0:00");
  EXPECT_EQ(PellSafeFormat::SafeDateToStr(when), "5.3.2015");
  EXPECT_EQ(PellSafeFormat::SafeTimeToStr(when), "14:07");
  // "%.4d" pads to four digits, so 15 becomes "0015", the same way DateTimeToSql writes years.
  EXPECT_EQ(PellSafeFormat::SafeFormat("%.4d-%.2d|%.1f", 15, 3, 2.5), "0015-03|2.5");
  // The EXPECT checks do not abort the test, so this reset to "C" still runs after a failure and
  // later tests see the usual locale.
  std::setlocale(LC_ALL, "C");
}

TEST(CotxTest, EscapingRoundTripsEveryByte) {
  // "%" is escaped as well, so unescaping cannot mistake literal text for a code.
  EXPECT_EQ(CotxEscape("a,b=\"c\"%d"), "a%2Cb%3D%22c%22%25d");
  EXPECT_EQ(CotxUnescape("a%2Cb%3D%22c%22%25d"), "a,b=\"c\"%d");
  EXPECT_EQ(CotxEscape("x\r\ny"), "x%0D%0Ay");
  QString all;
  for (int b = 0; b < 256; ++b) all += QChar(b);
  const QString escaped = CotxEscape(all);
  // The escaped text has no newline or comma, so it can sit in a record inside a CR LF list.
  EXPECT_FALSE(escaped.contains('\n'));
  EXPECT_FALSE(escaped.contains(','));
  EXPECT_EQ(CotxUnescape(escaped), all);
  // Lower-case digits are read; a pair that is no number is dropped with its "%".
  EXPECT_EQ(CotxUnescape("a%2cb%ZZc"), "a,bc");
  // A "%" with fewer than two characters after it stays text.
  EXPECT_EQ(CotxUnescape("50%"), "50%");
  EXPECT_EQ(CotxUnescape("50%4"), "50%4");
  EXPECT_EQ(CotxUnescape("%E8"), QString::fromUtf8("č"));  // a CP1250 byte
}

TEST(CotxTest, WritingPairsAndVariants) {
  QString record;
  EXPECT_TRUE(CotxAddString("A", "1", record, false));
  EXPECT_TRUE(CotxAddString("B", "x,y", record, false));
  // With the skip flag set, an empty value adds nothing and still reports success.
  EXPECT_TRUE(CotxAddString("C", "", record, true));   // skipped
  EXPECT_FALSE(CotxAddString("", "v", record, false));  // no name
  // Pairs are quoted and joined by commas, and the comma inside the value is escaped.
  EXPECT_EQ(record, "\"A=1\",\"B=x%2Cy\"");
  QString pair = "old";
  EXPECT_TRUE(CotxPair("E", "", pair, false));
  // CotxPair replaces the target's old content rather than appending to it. The empty value is
  // kept because skip is false.
  EXPECT_EQ(pair, "\"E=\"");

  struct Case {
    QVariant value;
    bool ok;
    QString text;
  };
  // Integer types of every width are accepted, except qint16, which VarToSql also refuses. Floats,
  // null variants and byte arrays are refused.
  const Case cases[] = {
      {QVariant(42), true, "42"},
      {QVariant(qint64(5000000000LL)), true, "5000000000"},  // never cut to 32 bits
      {QVariant::fromValue(quint32(4000000000U)), true, "4000000000"},
      {QVariant::fromValue(quint8(200)), true, "200"},
      {QVariant::fromValue(quint16(65535)), true, "65535"},
      {QVariant::fromValue(qint8(-5)), true, "-5"},
      {QVariant(2.5), true, "2.5"},
      {QVariant(true), true, "1"},
      {QVariant(false), true, "0"},
      {QVariant(QString("a,b")), true, "a%2Cb"},
      {QVariant(QDateTime(QDate(2015, 3, 5), QTime(14, 7, 9))), true, "5.3.2015 14:07"},
      {QVariant::fromValue(qint16(7)), false, ""},
      {QVariant(1.5f), false, ""},
      {QVariant(), false, ""},
      {QVariant(QByteArray("x")), false, ""},
  };
  for (const Case& c : cases) {
    QString r;
    EXPECT_EQ(CotxAddVariant("V", c.value, r, false), c.ok) << c.value.typeName();
    // A refused value leaves the record empty.
    EXPECT_EQ(r, c.ok ? "\"V=" + c.text + "\"" : QString()) << c.value.typeName();
  }
}

TEST(CotxTest, ReadingNamedFields) {
  struct Case {
    QString record, name;
    bool found;
    QString value;
  };
  const Case cases[] = {
      {"\"CPID=1\",\"ID=2\"", "ID", true, "2"},  // not the tail of CPID
      {"Name=value,X=1", "Name", true, "value"}, // unquoted at the start
      {"\"A=x%2Cy\",\"B=\"", "A", true, "x,y"},
      {"\"A=x%2Cy\",\"B=\"", "B", true, ""},
      {"\"A=1\"", "a", false, ""},  // case-sensitive
      {"\"A=1\"", "", false, ""},
      {"", "A", false, ""},
      {"\"XA=1\",XA=2", "A", false, ""},
  };
  for (const Case& c : cases) {
    // Presetting "junk" shows that a miss resets the value to empty.
    QString v = "junk";
    EXPECT_EQ(CotxGetString(c.name, c.record, v), c.found) << c.record.toStdString();
    EXPECT_EQ(v, c.value) << c.record.toStdString();
  }
  const QString rec = "\"N=12\",\"T=1\",\"F=0\",\"X=2\",\"S=abc\"";
  int n = 0;
  EXPECT_TRUE(CotxGetInt("N", rec, n));
  EXPECT_EQ(n, 12);
  EXPECT_FALSE(CotxGetInt("S", rec, n));
  bool b = false;
  EXPECT_TRUE(CotxGetBool("T", rec, b));
  EXPECT_TRUE(b);
  EXPECT_FALSE(CotxGetBool("X", rec, b));  // 2 is no Boolean
  // CotxReadBool falls back to its default when the value is no Boolean.
  EXPECT_TRUE(CotxReadBool("X", rec, true));
  EXPECT_FALSE(CotxReadBool("F", rec, true));
  EXPECT_TRUE(CotxReadBool("missing", rec, true));
  EXPECT_EQ(CotxReadString("missing", rec, "def"), "def");
  EXPECT_EQ(CotxReadString("S", rec, "def"), "abc");
}

TEST(CotxTest, WalkingRecordsAndLists) {
  QString record = ",\"A=1\",B,\"C=x%3Dy\",\"\"";
  QString name, value;
  // CotxNextPair consumes the record from the front. The leading comma yields one empty pair
  // first.
  ASSERT_TRUE(CotxNextPair(record, name, value));  // leading comma: empty pair
  EXPECT_EQ(name, "");
  EXPECT_EQ(record, "\"A=1\",B,\"C=x%3Dy\",\"\"");
  QStringList got;
  while (CotxNextPair(record, name, value)) got << name + "|" + value;
  // An unquoted "B" with no "=" gives an empty value, and the "" pair gives an empty name.
  EXPECT_EQ(got, QStringList({"A|1", "B|", "C|x=y", "|"}));
  EXPECT_FALSE(CotxNextPair(record, name, value));

  const QString text = "one\r\n\r\n  \r\nfour";
  QStringList lines;
  QString line;
  int pos = 0;
  while (NextLine(text, line, pos)) lines << line;
  // NextLine keeps empty and blank lines and sets pos to INT_MAX at the end.
  EXPECT_EQ(lines, QStringList({"one", "", "  ", "four"}));
  EXPECT_EQ(pos, INT_MAX);
  lines.clear();
  pos = 1;
  while (NextLineEx(text, line, pos, true)) lines << line;
  // NextLineEx with true drops empty and whitespace-only lines.
  EXPECT_EQ(lines, QStringList({"one", "four"}));
  pos = 100;
  // A position past the end finds no line.
  EXPECT_FALSE(NextLine(text, line, pos));
  EXPECT_EQ(pos, INT_MAX);
}

TEST(CotxTest, Templates) {
  // Placeholder names match the field name in any case, and "<!--x-->", which has no field, is
  // kept.
  EXPECT_EQ(FillTemplate("Hi <!--name-->, <!--NAME--> <!--x-->", "\"Name=Jan%2C Novák\"", false, false),
            "Hi Jan, Novák, Jan, Novák <!--x-->");
  // Each CR LF line of the data fills its own copy of the template, the empty line included.
  // Placeholders left unfilled are removed.
  EXPECT_EQ(FillTemplate("<!--A-->;<!--B-->", "\"A=1\"\r\n\r\n\"A=2\",\"B=3\"", true, true), "1;\r\n;\r\n2;3");
  EXPECT_EQ(FillTemplate("<!--A-->", "", false, true), "");
  QString t = "x <!--a <!--b--> y";
  EXPECT_TRUE(RemoveFirstPlaceholder(t));
  // The placeholder removed is the one closed by the first "-->". The unclosed "<!--a" stays as
  // text.
  EXPECT_EQ(t, "x <!--a  y");
  EXPECT_FALSE(RemoveFirstPlaceholder(t));
  t = "-->";
  EXPECT_FALSE(RemoveFirstPlaceholder(t));
}

TEST(PellCotxTemplates, OnlyTheTemplatesOwnPlaceholdersAreFilled) {
  using PellCotx::FillTemplate;
  // A value that holds a placeholder is written as it is, filled or removed never.
  EXPECT_EQ(FillTemplate("<!--A--> <!--B--> <!--C-->", "\"A=<!--B-->\",\"B=x\"", true, false), "<!--B--> x ");
  EXPECT_EQ(FillTemplate("<!--A-->|<!--B-->", "\"A=<!--C-->\"", false, false), "<!--C-->|<!--B-->");
  EXPECT_EQ(FillTemplate("x <!--a <!--b--> y", "", true, false), "x <!--a  y");
  // With the name given twice, the first value fills both placeholders.
  EXPECT_EQ(FillTemplate("<!--A--><!--a-->", "\"A=1\",\"A=2\"", false, false), "11");
}
