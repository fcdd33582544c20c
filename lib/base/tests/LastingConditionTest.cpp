/*
 * Drives a TLastingCondition through scripted runs of Met and Ended calls and compares the lines
 * it hands to its callback with the expected ones. Each case builds its own condition whose
 * callback appends to a local list, so no state carries from one case to the next.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "LastingCondition.h"

// One scripted run per case: "met <text> <minute>" or "ended", and the lines written.
TEST(LastingCondition, WrittenWhenItBeginsHourlyWithACountAndWhenItEnds) {
  struct TStep {
    bool met;
    const char* text;
    qint64 minute;
  };
  struct TCase {
    const char* name;
    std::vector<TStep> steps;
    QStringList lines;
  };
  // Met takes milliseconds, so each step's minute is scaled by this; minute 61 becomes 3 660 000.
  const qint64 m = 60 * 1000;
  // Tracing the second case: minute 0 writes the text, and minute 30 is only counted. Minute 60 is
  // an hour on, so it writes with 2, counting minutes 30 and 60. Minute 61 starts the count again,
  // and minute 120 writes 2 once more.
  const std::vector<TCase> cases{
      {"every 3 s for 59 minutes: one line",
       {{true, "čeká", 0}, {true, "čeká", 1}, {true, "čeká", 30}, {true, "čeká", 59}},
       {"čeká"}},
      {"an hour on: the count since the last line, then counted anew",
       {{true, "čeká", 0}, {true, "čeká", 30}, {true, "čeká", 60}, {true, "čeká", 61}, {true, "čeká", 120}},
       {"čeká", "čeká (trvá dál; od minulého záznamu 2×)", "čeká (trvá dál; od minulého záznamu 2×)"}},
      {"another text begins anew", {{true, "A", 0}, {true, "B", 1}, {true, "B", 2}}, {"A", "B"}},
      {"the end once, with all the times it was met",
       {{true, "čeká", 0}, {true, "čeká", 1}, {false, "volno", 2}, {false, "volno", 3}, {true, "čeká", 4}},
       {"čeká", "volno (stav trval, zjištěn 2×)", "čeká"}},
      {"no end without a beginning", {{false, "volno", 0}}, {}},
      {"a clock set back still writes", {{true, "čeká", 600}, {true, "čeká", 10}}, {"čeká", "čeká (trvá dál; od minulého záznamu 1×)"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList lines;
    TLastingCondition condition([&](const QString& line) { lines << line; });
    for (const TStep& s : c.steps) {
      if (s.met)
        condition.Met(QString::fromUtf8(s.text), s.minute * m);
      else
        condition.Ended(QString::fromUtf8(s.text));
    }
    // The joined lines are streamed so that a failure shows the actual output in one row.
    EXPECT_EQ(lines, c.lines) << lines.join(" | ").toStdString();
  }
}
