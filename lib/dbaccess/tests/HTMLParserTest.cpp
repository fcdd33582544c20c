// HTML text extraction for the word index.
#include <gtest/gtest.h>

#include "HTMLParser.h"

namespace {

// One table row for the parameterised test: an HTML input and the exact text HTMLToText must
// return for it.
struct HtmlCase {
  // Becomes the test's name through the INSTANTIATE lambda, so it must be unique and hold only
  // letters, digits and underscores.
  const char* name;
  const char* html;  // UTF-8
  // In these cases, text followed by a tag ends in CR LF, and text at the end of the input ends in
  // a blank and CR LF; input of only tags gives an empty string.
  const char* text;
};

class HTMLToTextCases : public ::testing::TestWithParam<HtmlCase> {};

TEST_P(HTMLToTextCases, GivesText) {
  const HtmlCase& c = GetParam();
  // Comparing std::string values lets gtest print both texts whole on failure.
  EXPECT_EQ(HTMLToText(QString::fromUtf8(c.html)).toStdString(), std::string(c.text));
}

// As the cases show, numeric references up to 255 are read as code-page 1250 bytes, and Czech
// letters above 255 are decoded. Other numbers, unknown or upper-case names, and references with
// no digits or ending in a blank without a semicolon keep their text.
const HtmlCase kCases[] = {
    {"TagsEndLines", "<p>Hello <b>World</b>!", "Hello \r\nWorld\r\n! \r\n"},
    {"NamedThenNumeric", "&amp;lt;", "&lt; \r\n"},
    {"Nbsp", "a&nbsp;b", "a b \r\n"},
    {"Numeric233IsCp1250Byte", "caf&#233;", "café \r\n"},
    {"Numeric232IsCp1250Byte", "&#232;", "č \r\n"},
    {"HexNumeric", "&#x41;&#X42;", "AB \r\n"},
    {"ControlCodesAreBlanks", "a&#9;b&#0;c", "a b c \r\n"},
    {"NumericTooLongOrNoLetter", "&#1234; &#300; &#x100; &#0065;", "&#1234; &#300; &#x100; &#0065; \r\n"},
    {"CzechLettersAbove255",
     "P&#345;&#237;li&#353; &#382;lu&#357;ou&#269;k&#253; k&#367;&#328; &#283;&#271; "
     "&#268;&#344;&#352;&#381;&#366;&#x10D;",
     "Příliš žluťoučký kůň ěď ČŘŠŽŮč \r\n"},
    {"PunctuationAbove255Stays", "&#8220;x&#8221; &#8364;", "&#8220;x&#8221; &#8364; \r\n"},
    {"BlankTerminates", "&#65 b &amp x", "Ab &amp x \r\n"},
    {"UnknownNameStays", "&bogus; &AMP; &amp;", "&bogus; &AMP; & \r\n"},
    {"AmpersandRestarts", "&a&lt;", "&a< \r\n"},
    {"Latin1Names", "&Aacute;&eacute;&uuml;&copy;&quot;&gt;", "Áéü©\"> \r\n"},
    {"BlanksFold", "a  b\r\nc\n\n   d", "a b c d \r\n"},
    {"BrokenTagAcrossLines", "x<a\nhref=\"y\">z", "x\r\nz \r\n"},
    {"LoneGreaterThan", "a > b", "a b \r\n"},
    {"ScriptIsText", "<script>var a=1;</script>", "var a=1;\r\n"},
    {"OnlyTags", "<html><body></body></html>", ""},
    {"EmptyAndOpenReferencesStay", "&#; &; x&#x; &amp", "&#; &; x&#x; &amp \r\n"},
};

// Names each instance after its case's name field.
INSTANTIATE_TEST_SUITE_P(All, HTMLToTextCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Parse turns Lines into Items in document order. Tag and parameter names come out upper-cased and
// a closing tag keeps its slash. A quoted value loses its quotes but keeps its blank, and a bare
// parameter gets an empty value.
TEST(HTMLParser, TagsAndParams) {
  THTMLParser parser;
  parser.Lines << QStringLiteral("<a href=\"x y\" target=_blank checked>odkaz</a><br>");
  parser.Parse();
  // Four items: the a tag, its text, the closing tag and br.
  ASSERT_EQ(parser.Items.size(), 4u);
  // dynamic_cast gives nullptr for an item of another kind, so the assert stops the test before a
  // dereference.
  const auto* a = dynamic_cast<const THTMLTag*>(parser.Items[0].get());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Name, QStringLiteral("A"));
  ASSERT_EQ(a->Params.size(), 3u);
  EXPECT_EQ(a->Params[0]->Name, QStringLiteral("HREF"));
  EXPECT_EQ(a->Params[0]->Value, QStringLiteral("x y"));
  EXPECT_EQ(a->Params[1]->Name, QStringLiteral("TARGET"));
  EXPECT_EQ(a->Params[1]->Value, QStringLiteral("_blank"));
  EXPECT_EQ(a->Params[2]->Name, QStringLiteral("CHECKED"));
  EXPECT_TRUE(a->Params[2]->Value.isEmpty());
  const auto* text = dynamic_cast<const THTMLText*>(parser.Items[1].get());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->Text, QStringLiteral("odkaz"));
  EXPECT_EQ(dynamic_cast<const THTMLTag*>(parser.Items[2].get())->Name, QStringLiteral("/A"));
  EXPECT_EQ(dynamic_cast<const THTMLTag*>(parser.Items[3].get())->Name, QStringLiteral("BR"));
}

// Decoding is one pass: a body of nothing but references costs about what plain
// text does (the suite gives this test a time limit that a rescan per reference
// cannot meet).
TEST(HTMLParser, LargeBodyOfEntities) {
  // 8388608 / 11 = 762600 repeats of an 11-character pair, about 8 million characters of input.
  const qsizetype repeats = 8 * 1024 * 1024 / 11;
  const QString html = QStringLiteral("&amp;&#269;").repeated(repeats);
  const QString text = HTMLToText(html);
  // Each repeat decodes to two characters, and the single text line ends with a blank and CR LF.
  EXPECT_EQ(text, QStringLiteral("&\u010D").repeated(repeats) + QStringLiteral(" \r\n"));
}

}  // namespace
