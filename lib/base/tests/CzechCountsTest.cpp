/*
 * Checks that CzechCounts::Count puts the number before the noun form Czech agreement asks for,
 * and that Form returns just that form.
 */
#include "CzechCounts.h"

#include <gtest/gtest.h>

// One form for 1, another for 2 to 4, the genitive plural otherwise.
TEST(CzechCounts, TheNounAgreesWithTheNumber) {
  // 0, 11 and -1 all take the third form, so only 1 and 2 to 4 choose the first two.
  const struct {
    qint64 count;
    const char* text;
  } cases[] = {{0, "0 firem"}, {1, "1 firma"}, {2, "2 firmy"}, {4, "4 firmy"},
               {5, "5 firem"}, {11, "11 firem"}, {-1, "-1 firem"}};
  for (const auto& c : cases)
    EXPECT_EQ(CzechCounts::Count(c.count, QStringLiteral("firma"), QStringLiteral("firmy"), QStringLiteral("firem")),
              QString::fromUtf8(c.text));
  EXPECT_EQ(CzechCounts::Form(3, QStringLiteral("přidána"), QStringLiteral("přidány"), QStringLiteral("přidáno")),
            QStringLiteral("přidány"));
}
