// The RTF reader behind PellSysUtils::RTFToPlainText.
#include <gtest/gtest.h>

#include "PellSysUtils.h"
#include "RtfText.h"

namespace {

// Both strings are UTF-8; the plain text is compared as the UTF-8 bytes from toStdString.
struct RtfCase {
  const char* name;
  const char* rtf;  // UTF-8
  const char* text;
};

class RtfTextCases : public ::testing::TestWithParam<RtfCase> {};

TEST_P(RtfTextCases, GivesPlainText) {
  const RtfCase& c = GetParam();
  QString text;
  ASSERT_TRUE(RtfText::toPlainText(QString::fromUtf8(c.rtf), text));
  EXPECT_EQ(text.toStdString(), std::string(c.text));
}

const RtfCase kCases[] = {
    // A note as the CRM client writes it: tables skipped, \'xx in CP1250.
    {"ClientNote",
     "{\\rtf1\\ansi\\ansicpg1250\\deff0\\deflang1029{\\fonttbl{\\f0\\fnil\\fcharset238 MS Sans "
     "Serif;}{\\f1\\fswiss Arial;}}\r\n{\\colortbl ;\\red255\\green0\\blue0;}\r\n"
     "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \r\n"
     "\\pard\\lang1029\\f0\\fs16 Nov\\'e1 ulice\\par\r\n\\cf1\\b \\'e8\\'ed\\'9ala\\cf0\\b0\\par\r\n}\r\n",
     "Nová ulice\r\nčíšla\r\n"},
    {"UnicodeWithFallback", "{\\rtf1\\uc1 P\\u345?\\'edklad \\u8364? a \\u-3913?}",
     "Příklad € a \xEF\x82\xB7"},
    {"UnicodeFallbackAsHexByte", "{\\rtf1 \\u269\\'e8\\u345\\'f8ka}", "čřka"},
    {"UnicodeFallbackOfTwo", "{\\rtf1\\uc2 \\u382zz\\'9e}", "ž\xC5\xBE"},
    {"NoFallback", "{\\rtf1\\uc0 \\u353 \\u357 ka}", "šťka"},
    {"FallbackCountIsPerGroup", "{\\rtf1{\\uc3 \\u269xxx}\\u269y}", "čč"},
    {"EscapesAndSymbols", "{\\rtf1 a\\\\b \\{c\\} d\\~e\\tab f\\line g\\emdash h\\-i\\_j}",
     "a\\b {c} d\xC2\xA0" "e\tf\r\ng—hi-j"},
    {"SkippedDestinations",
     "{\\rtf1{\\stylesheet{\\s0 Normal;}}{\\info{\\title Tajne}{\\author Petr}}"
     "{\\*\\unknowndest nic}{\\pict\\wmetafile8 0100090000}"
     "{\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt odkaz}} konec}",
     "odkaz konec"},
    {"BinaryDataSkipped", "{\\rtf1 a{\\pict\\bin3 }{x}b}", "ab"},
    {"SourceLineBreaksIgnored", "{\\rtf1 jed\r\nna\\\r\ndva}", "jedna\r\ndva"},
    {"TextAfterDocumentIgnored", "{\\rtf1 uvnitř\\par}mimo", "uvnitř\r\n"},
    {"CutShortDocument", "{\\rtf1{\\b tučně\\par nedokončeno", "tučně\r\nnedokončeno"},
    {"PlainTextKept", "Řádek 1\nŘádek 2\r\n\r3", "Řádek 1\r\nŘádek 2\r\n\r\n3"},
    {"Empty", "", ""},
};

// Each case's name becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(All, RtfTextCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// \bin100 asks for more bytes than remain. toPlainText then fails and empties its output, and
// RTFToPlainText gives an empty string when its flag is true and the input unchanged when it is
// false.
TEST(RtfText, BinaryBlockPastTheEndFails) {
  const QString broken = QStringLiteral("{\\rtf1 text\\bin100 abc}");
  QString text = QStringLiteral("x");
  EXPECT_FALSE(RtfText::toPlainText(broken, text));
  EXPECT_TRUE(text.isEmpty());
  EXPECT_EQ(PellSysUtils::RTFToPlainText(broken, true), QString());
  EXPECT_EQ(PellSysUtils::RTFToPlainText(broken, false), broken);
  EXPECT_EQ(PellSysUtils::RTFToPlainText(QStringLiteral("{\\rtf1 ok}"), true), QStringLiteral("ok"));
}

}  // namespace
