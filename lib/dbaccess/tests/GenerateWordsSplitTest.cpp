// Word splitting of the full-text index.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "PellGenerateWords.h"

namespace {

struct SplitCase {
  const char* name;
  const char* text;   // UTF-8
  const char* words;  // expected words, sorted, joined by "|"
  int minLength = 2;
  int maxLength = 25;
  bool upperCase = true;
  bool removeDiacritics = false;
};

class SplitWordsCases : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitWordsCases, GivesWords) {
  const SplitCase& c = GetParam();
  TBaseGenerateWords g;
  g.MinLength = c.minLength;
  g.MaxLength = c.maxLength;
  g.UpperCase = c.upperCase;
  g.RemoveDiacritics = c.removeDiacritics;
  TWordList list;
  g.SplitWords(QString::fromUtf8(c.text), list, 7);
  QStringList expected = QString::fromUtf8(c.words).split(QLatin1Char('|'), Qt::SkipEmptyParts);
  QStringList got = list.Words();
  expected.sort();
  got.sort();
  EXPECT_EQ(got.join(QLatin1Char('|')).toStdString(), expected.join(QLatin1Char('|')).toStdString());
  for (const QString& w : got) EXPECT_EQ(list.KindOf(w), 7);
}

// Every one of the 27 separators and the five white-space characters, once in a
// short text (scanned) and once in a long one (taken apart).
#define ALL_SEPARATORS                                                                           \
  "a1\\b1/c1;d1.e1,f1+g1-h1*i1(j1)k1[l1]m1{n1}o1?p1!q1:r1=s1\"t1'u1@v1<w1>x1_y1%z1^A2|B2 C2\tD2" \
  "\xC2\xA0" "E2\rF2\nG2"
#define ALL_SEPARATOR_WORDS                                                                   \
  "A1|B1|C1|D1|E1|F1|G1|H1|I1|J1|K1|L1|M1|N1|O1|P1|Q1|R1|S1|T1|U1|V1|W1|X1|Y1|Z1|A2|B2|C2|D2|" \
  "E2|F2|G2"

const SplitCase kCases[] = {
    {"StreetWithNumber", "Nová, ulice 12-a", "NOVÁ|ULICE|12"},
    {"LongWordIsCut", "abcdefghijklmnopqrstuvwxyzabcd", "ABCDEFGHIJKLMNOPQRSTUVWXY"},
    {"LongTextWithoutSeparatorIsCut", "Kombinovanáslovazdlouhéhotextubezmezer", "KOMBINOVANÁSLOVAZDLOUHÉHO"},
    {"NoCutWithMaxLengthZero", "abcdefghijklmnopqrstuvwxyzabcd", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCD", 2, 0},
    {"ShortSeparators", "a1\\b1/c1;d1.e1,f1+g1-h1*i1", "A1|B1|C1|D1|E1|F1|G1|H1|I1"},
    {"MoreShortSeparators", "(j1)k1[l1]m1{n1}o1?p1!q1:r1=", "J1|K1|L1|M1|N1|O1|P1|Q1|R1"},
    {"LastShortSeparators", "s1\"t1'u1@v1<w1>x1_y1%z1^A2|B2", "S1|T1|U1|V1|W1|X1|Y1|Z1|A2|B2"},
    {"WhiteSpaceSeparates", "C2 C3\tD2\xC2\xA0" "E2\rF2\nG2", "C2|C3|D2|E2|F2|G2"},
    {"AllSeparatorsInLongText", ALL_SEPARATORS, ALL_SEPARATOR_WORDS},
    {"OtherCharactersStayInWords", "a#b&c~d$e`f č§ř", "A#B&C~D$E`F|Č§Ř"},
    {"TooShortText", "a", ""},
    {"ShortWordsDropped", "a b cd e", "CD"},
    {"MinLengthThree", "ab abc abcd", "ABC|ABCD", 3},
    {"DuplicatesOnce", "Alfa alfa ALFA beta", "ALFA|BETA"},
    {"CzechUpperCase", "příliš žluťoučký kůň úpěl ďábelské ódy", "PŘÍLIŠ|ŽLUŤOUČKÝ|KŮŇ|ÚPĚL|ĎÁBELSKÉ|ÓDY"},
    {"RemoveDiacritics", "příliš žluťoučký kůň", "PRILIS|ZLUTOUCKY|KUN", 2, 25, true, true},
    {"KeepCase", "Alfa alfa Beta", "Alfa|Beta", 2, 25, false},
    // The long-text rule trims the parts it cuts out: a control character at
    // the edge of a part goes, inside a scanned text it stays in the word.
    {"LongTextTrimsParts", "abcdefghij,\x01klmnopqrstuvwxyz 0123456789", "ABCDEFGHIJ|KLMNOPQRSTUVWXYZ|0123456789"},
    {"ShortTextKeepsControlCharacters", "ab,\x01" "cd", "AB|\x01" "CD"},
    {"EmptyText", "", ""},
};

INSTANTIATE_TEST_SUITE_P(All, SplitWordsCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SplitWords, ProgressOfShortAndLongTexts) {
  TBaseGenerateWords g;
  std::vector<std::tuple<QString, int, int>> events;
  g.OnProgress = [&events](const QString& text, int total, int position) {
    events.emplace_back(text, total, position);
  };
  TWordList list;
  g.SplitWords(QStringLiteral("abcdefghij klmnopqrst uvw"), list, 1);  // 25 characters
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], std::make_tuple(QStringLiteral("Generuji slova"), 25, 10));
  EXPECT_EQ(events[1], std::make_tuple(QStringLiteral("Generuji slova"), 25, 20));

  // A long text is first cut at its comma: the 5th separator of the set.
  events.clear();
  g.SplitWords(QStringLiteral("První dlouhá část textu, a druhá část textu"), list, 1);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], std::make_tuple(QStringLiteral("Generuji slova"), 32, 5));
}

TEST(SplitWords, LongMemoStaysFast) {
  // Many thousand words separated by blanks: each part is cut at its first
  // blank, so a rescan per part would be quadratic.
  QString text;
  for (int i = 0; i < 40000; ++i) text += QStringLiteral("slovo%1 ").arg(i % 5000);
  TBaseGenerateWords g;
  TWordList list;
  QElapsedTimer timer;
  timer.start();
  g.SplitWords(text, list, 1);
  EXPECT_EQ(list.Count(), 5000);
  EXPECT_TRUE(list.Contains(QStringLiteral("SLOVO4999")));
  EXPECT_LT(timer.elapsed(), 5000);
}

TEST(WordList, DifferenceHelpers) {
  TWordList a, b;
  a.Add(QStringLiteral("ALFA"), 1);
  a.Add(QStringLiteral("BETA"), 1);
  b.Add(QStringLiteral("beta"), 2);
  b.Add(QStringLiteral("alfa"), 2);
  EXPECT_TRUE(a.SameWords(b));
  EXPECT_FALSE(b.Add(QStringLiteral("Alfa"), 3));
  EXPECT_TRUE(b.Remove(QStringLiteral("ALFA")));
  EXPECT_FALSE(a.SameWords(b));
  EXPECT_EQ(b.KindOf(QStringLiteral("BETA")), 2);
  EXPECT_EQ(b.KindOf(QStringLiteral("ALFA")), -1);
}

}  // namespace
