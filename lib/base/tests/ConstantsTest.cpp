/*
 * Checks the constant helpers against fixed tables: spotting the debug switch in an argument list,
 * the two registry paths, how a value type number splits into source, extracted, main and data
 * type, and which table name or subject kind a numeric id maps to. Each table case is streamed
 * into the failure message, so a mismatch names its input.
 */
#include <gtest/gtest.h>

#include "PellDataConstants.h"
#include "PellTessaryConstants.h"

using namespace PellDataConstants;

// A switch counts when quoted and in either case, but only as the whole argument with its slash,
// so "/DEBUGX" and a bare "DEBUG" do not.
TEST(Constants, IsDebug) {
  EXPECT_TRUE(IsDebug(QStringList{QStringLiteral("\"/debug\"")}));
  EXPECT_TRUE(IsDebug(QStringList{QStringLiteral("/x"), QStringLiteral("/DEBUG")}));
  EXPECT_FALSE(IsDebug(QStringList{QStringLiteral("/DEBUGX"), QStringLiteral("DEBUG")}));
  EXPECT_FALSE(IsDebug());  // this test program is not started with it
}

TEST(Constants, RegistryKeys) {
  EXPECT_EQ(PellTessaryConstants::RegistryTessary(), QStringLiteral("\\SOFTWARE\\PELLANE\\Tessary\\5.0\\"));
  EXPECT_EQ(PellTessaryConstants::RegistryServer, QStringLiteral("\\SOFTWARE\\PELLANE\\Server\\"));
}

TEST(Constants, ValueTypes) {
  struct Case {
    // One row per type with its four expected results. Types above 1000 give source 2 and lose the
    // thousand: 1105 gives 105 with main 5 and data 11, and 1001 gives 1 with type 1's main and
    // data. In these rows a main type of -1 always comes with data type 1.
    int type, source, extracted, main, data;
  } cases[] = {
      {1, 0, 1, 1, 24},      {90, 0, 90, 1, 24},    {113, 1, 113, 1, 1},  {20, 0, 20, 2, 3},
      {115, 1, 115, 2, 3},   {10, 0, 10, 3, 37},    {40, 0, 40, 3, 37},   {87, 0, 87, 4, 5},
      {51, 0, 51, 5, 11},    {1105, 2, 105, 5, 11}, {112, 1, 112, 5, 11}, {50, 0, 50, 6, 9},
      {60, 0, 60, 6, 9},     {70, 0, 70, 7, 10},    {107, 0, 107, 8, 18}, {999, 1, 999, -1, 1},
      {1000, 1, 1000, -1, 1}, {1001, 2, 1, 1, 24},  {109, 0, 109, -1, 1}, {110, 1, 110, 5, 11},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValueTypeToValueDataSource(c.type), c.source) << c.type;
    EXPECT_EQ(ExtractValueType(c.type), c.extracted) << c.type;
    EXPECT_EQ(ValueTypeToMainType(c.type), c.main) << c.type;
    EXPECT_EQ(ValueTypeToDataType(c.type), c.data) << c.type;
  }
}

TEST(Constants, IDToTableName) {
  // The ids sit on both sides of each range end; the gaps between ranges, zero and negatives all
  // map to an empty name.
  struct Case {
    int kind;
    const char* table;
  } cases[] = {
      {1, "FIRM"},       {2, "PERSON"},    {3, "TIMELINE"}, {4, "NOTE"},      {5, "EMAIL"},     {6, ""},
      {9, "LINK"},       {12, "LINK"},     {13, ""},        {15, "LINK"},     {16, "LINK"},     {17, ""},
      {19, "LINK"},      {27, "LINK"},     {28, ""},        {29, "LINK"},     {111, "LINK"},    {113, "LINK"},
      {114, ""},         {30, "ADDITION"}, {34, "ADDITION"}, {40, "ADDSET"},  {44, "ADDSET"},   {50, "DOCUMENT"},
      {54, "DOCUMENT"},  {60, "CONNECT"},  {64, "CONNECT"}, {65, ""},         {70, "TREE"},     {80, "TREELINK"},
      {84, "TREELINK"},  {150, "CATEGORY"}, {151, "TABSET"}, {152, "TABDEF"}, {153, "TABROW"},  {154, "TABDATA"},
      {155, "TABFILES"}, {156, "DOCFILES"}, {157, "ADDMEMO"}, {161, "LINKUSER"}, {165, "TABMEMO"}, {174, "TIMEMEMO"},
      {0, ""},           {-1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(IDToTableName(c.kind), QString::fromLatin1(c.table)) << c.kind;
}

TEST(Constants, IDToSubjectKind) {
  // Pairs of id and expected kind; 0 marks an id of no kind, even inside a span, as 302 and 322
  // are.
  const std::pair<int, int> cases[] = {
      {1, 1},   {11, 1},  {15, 1},  {31, 1},  {91, 1},  {301, 1}, {305, 1}, {310, 1}, {311, 0}, {302, 0},
      {2, 2},   {16, 2},  {92, 2},  {320, 2}, {321, 2}, {325, 2}, {330, 2}, {322, 0}, {331, 0},
      {3, 3},   {33, 3},  {93, 3},  {174, 3}, {4, 4},   {34, 4},  {84, 4},  {95, 4},  {94, 0},  {0, 0},
  };
  for (auto [id, kind] : cases) EXPECT_EQ(IDToSubjectKind(id), kind) << id;
}
