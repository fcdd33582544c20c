#include <gtest/gtest.h>

#include <QLocale>
#include <clocale>

#include "PellDateTime.h"

using namespace PellDateTime;

namespace {

// Runs the checks under a host locale that writes numbers and dates differently.
class PellDateTimeTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    setlocale(LC_ALL, GetParam());
    QLocale::setDefault(QLocale(QString::fromLatin1(GetParam()).section('.', 0, 0)));
  }
  void TearDown() override {
    setlocale(LC_ALL, "C");
    QLocale::setDefault(QLocale::c());
  }
};

}  // namespace

TEST_P(PellDateTimeTest, DayNumbers) {
  EXPECT_EQ(encodeDate(1899, 12, 30), 0);
  EXPECT_EQ(encodeDate(2024, 1, 31), 45322);
  EXPECT_EQ(encodeTime(15, 45, 0), 0.65625);
  const QDateTime dt(QDate(2024, 1, 31), QTime(15, 45));
  EXPECT_EQ(fromQDateTime(dt), 45322.65625);
  EXPECT_EQ(toQDateTime(45322.65625), dt);
  // Before the epoch the fraction still counts forwards from midnight.
  EXPECT_EQ(toQDateTime(-1.25), QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
  EXPECT_EQ(fromQDateTime(QDateTime(QDate(1899, 12, 29), QTime(6, 0))), -1.25);
  EXPECT_EQ(millisecondsBetween(45322.5, 45323.0), 12 * 3600 * 1000);
  EXPECT_FALSE(toQDateTime(std::nan("")).isValid());
}

TEST_P(PellDateTimeTest, FormatsAndParsesBack) {
  const TDateTime t = encodeDate(2024, 1, 5) + encodeTime(7, 5, 9);
  EXPECT_EQ(formatShortDate(t), "5.1.2024");
  EXPECT_EQ(formatLongTime(t), "7:05:09");
  EXPECT_EQ(formatShortTime(t), "7:05");
  EXPECT_EQ(formatDateTime(t), "5.1.2024 7:05:09");
  EXPECT_EQ(formatDateTime(encodeDate(2024, 1, 5)), "5.1.2024");
  EXPECT_EQ(formatLogStamp(t), "05.01.2024 07:05:09");
  EXPECT_EQ(formatLongDate(t), QStringLiteral("5. ledna 2024"));

  TDateTime back = 0;
  ASSERT_TRUE(parseDateTime(formatDateTime(t), &back));
  EXPECT_EQ(back, t);
  ASSERT_TRUE(parseLogStamp(formatLogStamp(t), &back));
  EXPECT_EQ(back, t);
  ASSERT_TRUE(parseShortDate("31.12.2023", &back));
  EXPECT_EQ(back, encodeDate(2023, 12, 31));
  ASSERT_TRUE(parseTime("23:59", &back));
  EXPECT_EQ(back, encodeTime(23, 59, 0));

  back = 7;
  for (const char* bad : {"2024-01-05", "31.2.2024", "1/5/2024", "", "5.1.2024 25:00", "24:00"}) {
    EXPECT_FALSE(parseDateTime(bad, &back) && parseTime(bad, &back)) << bad;
  }
}

TEST_P(PellDateTimeTest, Numbers) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"}, {1234.5, "1234,5"}, {-0.1, "-0,1"}, {1e20, "1E20"}, {123456789012.25, "123456789012,25"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PellNumber::floatToText(c.value), c.text);
    double back = -99;
    ASSERT_TRUE(PellNumber::textToFloat(c.text, &back)) << c.text;
    EXPECT_EQ(back, c.value) << c.text;
  }
  EXPECT_EQ(PellNumber::formatGrouped(-1234567.891, 2), "-1 234 567,89");
  EXPECT_EQ(PellNumber::formatGrouped(-0.001, 2), "0,00");
  double v = 5;
  EXPECT_FALSE(PellNumber::textToFloat("1.5", &v));
  EXPECT_FALSE(PellNumber::textToFloat("abc", &v));
  int i = 3;
  EXPECT_FALSE(PellNumber::textToInt("1 000", &i));
  EXPECT_TRUE(PellNumber::textToInt(" -12 ", &i));
  EXPECT_EQ(i, -12);
}

INSTANTIATE_TEST_SUITE_P(HostLocales, PellDateTimeTest,
                         ::testing::Values("C", "cs_CZ.UTF-8"));
