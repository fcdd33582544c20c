/*
 * Checks the text history kept in an ini file. SaveHistory puts a new text at the front of a
 * section's numbered values, and LoadHistory reads them back. The helper store writes a section in
 * that layout, a Count key and Value_1 onward, to set up each case. The second test checks that
 * some texts leave the file untouched.
 */
#include <gtest/gtest.h>

#include <QFileInfo>

#include "IniFile.h"
#include "PellControlUtils.h"
#include "TestEnv.h"

using namespace PellControlUtils;

namespace {

void store(TIniFile& ini, const QStringList& values) {
  ini.WriteInteger("Mail", "Count", int(values.size()));
  // Values are numbered from 1, so Value_1 holds the first entry.
  for (int i = 0; i < values.size(); ++i) ini.WriteString("Mail", QStringLiteral("Value_%1").arg(i + 1), values[i]);
}

}  // namespace

TEST(History, SaveRules) {
  struct Case {
    QStringList stored;
    int maxCount;  // -1: no MaxCount in the file
    QString text;
    QStringList expected;
  } cases[] = {
      {{"a", "b", "c"}, -1, "c", {"c", "a", "b"}},       // third moves to the front
      {{"a", "b", "c"}, 3, "d", {"d", "a", "b"}},        // MaxCount keeps the newest
      {{"a", "b"}, 0, "x", {"x", "a", "b"}},             // 0 keeps them all
      {{"a", "", "b", "a"}, 10, "b", {"b", "a", "a"}},   // empties dropped, older duplicates stay
      {{}, -1, "new", {"new"}},
  };
  for (const Case& c : cases) {
    // A fresh TestEnv for each case gives each case its own file.
    TestEnv env;
    TIniFile ini(env.path("ServHistory.ini"));
    store(ini, c.stored);
    if (c.maxCount != -1) ini.WriteInteger("MAIN", "MaxCount", c.maxCount);
    SaveHistory(ini, "Mail", c.text);
    // A second TIniFile on the same path, with the section named in another case, reads what
    // SaveHistory left in the file.
    EXPECT_EQ(LoadHistory(TIniFile(env.path("ServHistory.ini")), "mail"), c.expected) << c.text.toStdString();
    if (c.maxCount == -1) {
      // With no MaxCount in the file, saving writes the default of 20 into MAIN.
      EXPECT_EQ(ini.ReadInteger("MAIN", "MaxCount", 0), 20);
    }
  }
}

TEST(History, NothingWrittenForFirstEmptyOrMultiLine) {
  TestEnv env;
  const QString name = env.path("h.ini");
  {
    TIniFile ini(name);
    store(ini, {"a", "b"});
  }
  // This modification time must not move, since none of the three saves below may write.
  const QDateTime before = QFileInfo(name).lastModified();
  TIniFile ini(name);
  // The text is already first, the empty text is skipped, and the text with line breaks is
  // refused.
  SaveHistory(ini, "Mail", "a");
  SaveHistory(ini, "Mail", "");
  SaveHistory(ini, "Mail", "x\r\n[MAIN]\r\nMaxCount=1");  // the file cannot hold it
  EXPECT_FALSE(ini.ValueExists("MAIN", "MaxCount"));
  EXPECT_EQ(QFileInfo(name).lastModified(), before);
}
