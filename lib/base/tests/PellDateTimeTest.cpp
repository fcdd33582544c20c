/*
 * Checks the date and number helpers: days counted from 30.12.1899 with the time of day as a
 * fraction, Czech date, time and log-stamp texts that parse back, and numbers written with a
 * decimal comma. The first suite runs under the C locale and a Czech host locale, so results must
 * not follow the host's settings. The second sets TZ to Europe/Prague to test wall-clock values
 * around the clock changes. Both fixtures restore what they changed in TearDown so later tests are
 * not affected.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <clocale>
#include <ctime>

#include "PellDateTime.h"
#include "PellSysUtils.h"

using namespace PellDateTime;

namespace {

// Runs the checks under a host locale that writes numbers and dates differently.
class PellDateTimeTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    setlocale(LC_ALL, GetParam());
    // QLocale gets the name without the codeset, so cs_CZ.UTF-8 becomes cs_CZ.
    QLocale::setDefault(QLocale(QString::fromLatin1(GetParam()).section('.', 0, 0)));
  }
  void TearDown() override {
    // Both are reset to C whatever the host had before.
    setlocale(LC_ALL, "C");
    QLocale::setDefault(QLocale::c());
  }
};

}  // namespace

TEST_P(PellDateTimeTest, DayNumbers) {
  EXPECT_EQ(encodeDate(1899, 12, 30), 0);
  EXPECT_EQ(encodeDate(2024, 1, 31), 45322);
  // 15:45 is 945 of the 1440 minutes in a day, and 945 / 1440 = 0.65625.
  EXPECT_EQ(encodeTime(15, 45, 0), 0.65625);
  const QDateTime dt(QDate(2024, 1, 31), QTime(15, 45));
  EXPECT_EQ(fromQDateTime(dt), 45322.65625);
  EXPECT_EQ(toQDateTime(45322.65625), dt);
  // Before the epoch the fraction still counts forwards from midnight.
  EXPECT_EQ(toQDateTime(-1.25), QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
  EXPECT_EQ(fromQDateTime(QDateTime(QDate(1899, 12, 29), QTime(6, 0))), -1.25);
  // Half a day apart: 0.5 × 86 400 000 ms = 43 200 000.
  EXPECT_EQ(millisecondsBetween(45322.5, 45323.0), 12 * 3600 * 1000);
  // NaN gives an invalid QDateTime.
  EXPECT_FALSE(toQDateTime(std::nan("")).isValid());
}

TEST_P(PellDateTimeTest, FormatsAndParsesBack) {
  const TDateTime t = encodeDate(2024, 1, 5) + encodeTime(7, 5, 9);
  // The short formats drop leading zeros of day, month and hour.
  EXPECT_EQ(formatShortDate(t), "5.1.2024");
  EXPECT_EQ(formatLongTime(t), "7:05:09");
  EXPECT_EQ(formatShortTime(t), "7:05");
  EXPECT_EQ(formatDateTime(t), "5.1.2024 7:05:09");
  // A value at midnight is written without a time part.
  EXPECT_EQ(formatDateTime(encodeDate(2024, 1, 5)), "5.1.2024");
  // The log stamp pads every field with zeros.
  EXPECT_EQ(formatLogStamp(t), "05.01.2024 07:05:09");
  // The long date uses the Czech month name in the genitive.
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
    // Each text must be refused by at least one of the two parsers. The && skips parseTime once
    // parseDateTime has failed.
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
  // A negative value that rounds to zero is written without its sign.
  EXPECT_EQ(PellNumber::formatGrouped(-0.001, 2), "0,00");
  double v = 5;
  // A decimal point is refused.
  EXPECT_FALSE(PellNumber::textToFloat("1.5", &v));
  EXPECT_FALSE(PellNumber::textToFloat("abc", &v));
  int i = 3;
  // Group spaces are refused, but blanks around the number are trimmed.
  EXPECT_FALSE(PellNumber::textToInt("1 000", &i));
  EXPECT_TRUE(PellNumber::textToInt(" -12 ", &i));
  EXPECT_EQ(i, -12);
}

// Every TEST_P above runs once under each of the two locales.
INSTANTIATE_TEST_SUITE_P(HostLocales, PellDateTimeTest,
                         ::testing::Values("C", "cs_CZ.UTF-8"));

namespace {

// Runs the checks in a zone that changes its clocks (CET/CEST), whatever the host's.
class PellDateTimeZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old value is kept together with whether TZ was set, so TearDown can unset it instead of
    // leaving it empty.
    saved_ = qgetenv("TZ");
    hadTz_ = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "Europe/Prague");
    // tzset makes the C library read TZ again.
    tzset();
  }
  void TearDown() override {
    if (hadTz_) qputenv("TZ", saved_); else qunsetenv("TZ");
    tzset();
  }
  QByteArray saved_;
  bool hadTz_ = false;
};

}  // namespace

TEST_F(PellDateTimeZoneTest, WallClockTimesAroundTheChangesOfTheClocksFormatAndParseBack) {
  struct Case {
    const char* what;
    int year, month, day, hour, minute, second;
    const char* dateTime;
    const char* logStamp;
    qint64 utcMsecs;  // the moment toQDateTime names
  } cases[] = {
      {"spring gap", 2026, 3, 29, 2, 30, 0, "29.3.2026 2:30:00", "29.03.2026 02:30:00", 1774747800000},
      {"spring gap, first second", 2026, 3, 29, 2, 0, 0, "29.3.2026 2:00:00", "29.03.2026 02:00:00", 1774746000000},
      {"before the spring change", 2026, 3, 29, 1, 59, 59, "29.3.2026 1:59:59", "29.03.2026 01:59:59", 1774745999000},
      {"after the spring change", 2026, 3, 29, 3, 0, 0, "29.3.2026 3:00:00", "29.03.2026 03:00:00", 1774746000000},
      {"autumn overlap (first occurrence)", 2026, 10, 25, 2, 30, 0, "25.10.2026 2:30:00", "25.10.2026 02:30:00",
       1792888200000},
      {"ordinary summer time", 2026, 7, 1, 12, 0, 0, "1.7.2026 12:00:00", "01.07.2026 12:00:00", 1782900000000},
      {"ordinary winter midnight", 2026, 1, 5, 0, 0, 0, "5.1.2026", "05.01.2026 00:00:00", 1767567600000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The value holds wall-clock time; the UTC moment appears only through toQDateTime.
    const TDateTime value = encodeDate(c.year, c.month, c.day) + encodeTime(c.hour, c.minute, c.second);
    EXPECT_EQ(formatDateTime(value), c.dateTime);
    EXPECT_EQ(formatLogStamp(value), c.logStamp);
    // A custom pattern gives the same hour and minute as the inputs, including inside the skipped
    // hour.
    EXPECT_EQ(format(QStringLiteral("H:mm"), value), QStringLiteral("%1:%2").arg(c.hour).arg(c.minute, 2, 10, QLatin1Char('0')));
    EXPECT_EQ(toQDate(value), QDate(c.year, c.month, c.day));
    TDateTime back = -1;
    ASSERT_TRUE(parseDateTime(formatDateTime(value), &back));
    EXPECT_EQ(back, value);
    ASSERT_TRUE(parseLogStamp(formatLogStamp(value), &back));
    EXPECT_EQ(back, value);
    const QDateTime moment = toQDateTime(value);
    ASSERT_TRUE(moment.isValid());
    // A skipped time names the moment an hour later. 2:30 in the spring gap is 1 800 000 ms after
    // the 3:00 case, the same moment as 3:30.
    EXPECT_EQ(moment.toMSecsSinceEpoch(), c.utcMsecs);
  }
  // The second 2:30 of the autumn night is the same wall clock as the first.
  EXPECT_EQ(formatDateTime(fromQDateTime(QDateTime::fromMSecsSinceEpoch(1792891800000))), "25.10.2026 2:30:00");
  // The date routines built on these keep the skipped hour's wall clock.
  const TDateTime gap = encodeDate(2026, 3, 29) + encodeTime(2, 30, 45);
  // Clearing the seconds keeps 2:30 rather than moving it to 3:30.
  EXPECT_EQ(formatDateTime(PellSysUtils::ClearSecondInDateTime(gap)), "29.3.2026 2:30:00");
  EXPECT_EQ(PellSysUtils::DateTimeStartDay(gap), encodeDate(2026, 3, 29));
  // Wall-clock arithmetic across the gap.
  EXPECT_EQ(millisecondsBetween(encodeDate(2026, 3, 29) + encodeTime(1, 0, 0), encodeDate(2026, 3, 29) + encodeTime(2, 30, 0)),
            90 * 60 * 1000);
}
