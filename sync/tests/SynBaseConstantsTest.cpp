/*
 * Checks that SynEventTypeToStr gives the Czech text of each history event type 0 to 5, and an
 * empty text for 6 and -1.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "SynBaseConstants.h"

namespace {

TEST(SynBaseConstantsTest, EventTypeTexts) {
  const std::vector<std::pair<int, QString>> cases = {
      {0, "Vytvoření synchronizačního balíku"},
      {1, "Přímá synchronizace"},
      {2, "Odeslání synchronizačního balíku e-mailem"},
      {3, "Příjem synchronizačního balíku"},
      {4, "Příjem synchronizačního balíku z e-mailu"},
      {5, "Odeslání synchronizačního balíku na FTP"},
      {6, ""},
      {-1, ""},
  };
  // Streaming the type makes a failure name the code that mismatched.
  for (const auto& [type, text] : cases) EXPECT_EQ(SynEventTypeToStr(type), text) << type;
}

}  // namespace
