/*
 * Checks the Tessary registry wrappers on top of TRegistry: TTessaryRegistry opens keys only below
 * a base path set by SetRoot, and TPellBaseRegistry reads typed values with defaults. Each test
 * first makes a TestEnv, then opens a separate TRegistry on the same root to check or alter what
 * the wrapper wrote.
 */
#include <gtest/gtest.h>

#include <QTimer>

#include "PellExceptions.h"
#include "PellTessaryClasses.h"
#include "Registry.h"
#include "TestEnv.h"

namespace {

// Given without a trailing backslash; SetRoot adds one to BasePath.
const QString kBase = QStringLiteral("\\SOFTWARE\\PELLANE\\Tessary\\5.0");

// A fresh TRegistry, so the check does not depend on which key the wrapper has open.
bool userKeyExists(const QString& path) { return TRegistry(TRegRoot::HKEY_CURRENT_USER).KeyExists(path); }

}  // namespace

TEST(TessaryRegistry, KeysLieBelowTheBasePath) {
  TestEnv env;
  TTessaryRegistry reg;
  // Even with create true, opening fails while no base path has been set.
  EXPECT_FALSE(reg.OpenKey("Position", true));  // no base path yet
  reg.SetRoot(TRegRoot::HKEY_CURRENT_USER, kBase);
  EXPECT_EQ(reg.BasePath, kBase + "\\");
  QTimer form;  // any object: its class name names the key
  // With create false the Position key for this class does not exist yet, so this fails; the next
  // call creates it under the user root only.
  EXPECT_FALSE(reg.OpenKeyPosition(&form, false));
  ASSERT_TRUE(reg.OpenKeyPosition(&form, true));
  EXPECT_TRUE(userKeyExists(kBase + "\\Position\\QTimer"));
  EXPECT_FALSE(TRegistry(TRegRoot::HKEY_LOCAL_MACHINE).KeyExists(kBase + "\\Position"));
  // Opening again from another open key still starts at the root.
  ASSERT_TRUE(reg.OpenKeyPositionName("TFM_Other", true));
  EXPECT_TRUE(userKeyExists(kBase + "\\Position\\TFM_Other"));
  reg.SetRoot(TRegRoot::HKEY_LOCAL_MACHINE, "");
  // Clearing the base path makes opening fail again, as before SetRoot.
  EXPECT_FALSE(reg.OpenKey("", true));
}

// Width is deleted behind the wrapper's back; the key is then reopened in lower case, so key names
// match without regard to case.
TEST(TessaryRegistry, PositionsKeepWhatIsMissing) {
  TestEnv env;
  {
    TTessaryRegistry reg;
    reg.SetRoot(TRegRoot::HKEY_CURRENT_USER, kBase);
    ASSERT_TRUE(reg.OpenKeyPositionName("TFM_Wizard", true));
    reg.WritePosition(10, 20, 640, 480);
    TRegistry raw(TRegRoot::HKEY_CURRENT_USER);
    ASSERT_TRUE(raw.OpenKey(kBase + "\\Position\\TFM_Wizard", false));
    raw.DeleteValue("Width");
  }
  TTessaryRegistry reg;
  reg.SetRoot(TRegRoot::HKEY_CURRENT_USER, kBase);
  ASSERT_TRUE(reg.OpenKeyPositionName("tfm_wizard", false));
  int left = 1, top = 2, width = 300, height = 4;
  reg.ReadPosition(left, top, width, height);
  // ReadPosition overwrites each output whose value exists and leaves the rest: width keeps the
  // caller's 300, the others come from the written 10, 20 and 480.
  EXPECT_EQ(std::vector<int>({left, top, width, height}), std::vector<int>({10, 20, 300, 480}));
}

TEST(TessaryRegistry, TypedValuesWithDefaults) {
  TestEnv env;
  TPellBaseRegistry reg;
  reg.SetRoot(TRegRoot::HKEY_CURRENT_USER, kBase + "\\Wizard\\");
  ASSERT_TRUE(reg.OpenKey("", true));
  reg.WriteBool("HideWelcome", true);
  reg.WriteInteger("Count", -5);
  EXPECT_TRUE(reg.ReadBool("HideWelcome", false));
  EXPECT_EQ(reg.ReadInteger("Count", 0), -5);
  EXPECT_TRUE(reg.ReadBool("Missing", true));
  EXPECT_EQ(reg.ReadInteger("Missing", 42), 42);
  {
    TRegistry raw(TRegRoot::HKEY_CURRENT_USER);
    ASSERT_TRUE(raw.OpenKey(kBase + "\\Wizard", false));
    EXPECT_EQ(raw.GetDataType("HideWelcome"), TRegDataType::rdInteger);  // a Boolean is the integer 1
    raw.WriteString("Text", "12");
    raw.WriteString("X_Count", "7");
  }
  ASSERT_TRUE(reg.OpenKey("", false));  // reads what the other object wrote
  EXPECT_THROW(reg.ReadInteger("Text", 0), ERegistryException);
  EXPECT_THROW(reg.ReadBool("Text", false), ERegistryException);
  // ValuePrefix is put before every value name, so "Count" now means X_Count, which holds the
  // string "7" and so throws when read as an integer. Writing 8 stores an integer there, and
  // clearing the prefix reaches the first Count again.
  reg.ValuePrefix = "X_";
  EXPECT_TRUE(reg.ValueExists("Count"));
  EXPECT_THROW(reg.ReadInteger("Count", 0), ERegistryException);
  reg.WriteInteger("Count", 8);
  EXPECT_EQ(reg.ReadInteger("Count", 0), 8);
  reg.ValuePrefix.clear();
  EXPECT_EQ(reg.ReadInteger("Count", 0), -5);
}
