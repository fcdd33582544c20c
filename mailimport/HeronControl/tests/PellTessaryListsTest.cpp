/*
 * Tests for two lists: one of profiles read from a tessary.ini file, one of users read from a
 * profile's USERSET table. The profile tests write a CP1250-encoded ini file and reload it. The
 * user test fills USERSET through a directly opened profile, releases it, and then checks
 * filtering, collation order, Find and the round trip through a combo box.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QTemporaryDir>

#include "HeronTestKit.h"
#include "Cp1250.h"
#include "PellTessaryProfiles.h"
#include "PellTessaryUsers.h"
#include "Registry.h"
#include "VisualTestApp.h"

using namespace HeronTestKit;

// Of the six entries, 1 (CP 11) and 3 (CP 42) are kept. Entry 2 is dropped because CP 10 is not
// above ten, 4 has no Active key, 5 has no CP key and 6 has Active=0, so Count is 2 and the kept
// entries stay in file order.
TEST(PellTessaryProfiles, OnlyActiveEntriesWithASiteNumberAboveTenInFileOrder) {
  QTemporaryDir dir;
  QFile f(dir.filePath("tessary.ini"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(Cp1250::encode(QStringLiteral(
      "[Profiles]\r\nCount=6\r\n"
      "Active_1=1\r\nName_1=Praha\r\nPath_1=/data/praha\r\nCP_1=11\r\n"
      "Active_2=1\r\nName_2=Deset\r\nPath_2=/data/deset\r\nCP_2=10\r\n"
      "Active_3=1\r\nName_3=Brno\r\nPath_3=/data/brno\r\nCP_3=42\r\n"
      "Name_4=Neaktivní\r\nPath_4=/data/x\r\nCP_4=50\r\n"
      "Active_5=1\r\nName_5=Bez čísla\r\nPath_5=/data/y\r\n"
      "Active_6=0\r\nName_6=Vypnutý\r\nPath_6=/data/z\r\nCP_6=60\r\n")));
  f.close();
  TPlProfileList list;
  ASSERT_TRUE(list.LoadFromTessaryIni(dir.path()));
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Item(0)->Path, QStringLiteral("/data/praha"));
  EXPECT_EQ(list.Item(1)->Name, QStringLiteral("Brno"));
  EXPECT_EQ(list.Item(1)->ProfilNum, 42);
  // An index past the end gives nullptr instead of failing.
  EXPECT_EQ(list.Item(2), nullptr);
  // A failed load also empties the list, so the two entries of the earlier load do not survive it.
  EXPECT_FALSE(list.LoadFromTessaryIni(dir.filePath("chybi")));
  EXPECT_EQ(list.Count(), 0);
}

TEST(PellTessaryProfiles, TheListInTheProgramsHomeWinsOverTheClientsInstallation) {
  QTemporaryDir root;
  PrivateMachine(root.path());
  const auto write = [](const QString& folder, const QString& path) {
    QDir().mkpath(folder);
    QFile f(folder + "/tessary.ini");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Cp1250::encode("[Profiles]\r\nCount=1\r\nActive_1=1\r\nName_1=P\r\nPath_1=" + path + "\r\nCP_1=20\r\n"));
  };
  write(root.filePath("client"), "/data/klient");
  TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
  // At first only the folder named in ProgramPath holds a tessary.ini, so the load without
  // arguments reads that copy.
  ASSERT_TRUE(reg.OpenKey("Software\\Pellane\\Tessary\\5.0", true));
  reg.WriteString("ProgramPath", root.filePath("client"));
  reg.CloseKey();
  TPlProfileList list;
  ASSERT_TRUE(list.LoadFromTessaryIni());
  EXPECT_EQ(list.Item(0)->Path, "/data/klient");
  // Once the home folder also has a tessary.ini, the same reload takes its entry, so the home copy
  // wins over the registered one.
  write(root.filePath("home"), "/data/panel");
  ASSERT_TRUE(list.LoadFromTessaryIni());
  EXPECT_EQ(list.Item(0)->Path, "/data/panel");
}

TEST(PellTessaryUsers, OnlyFullAccessUsersInCzechOrderAndTheComboSelectsTheLastMatch) {
  visualApp();
  QTemporaryDir root;
  PrivateMachine(root.path());
  auto profile = MakeProfile(root.filePath("data/POSTA"), 7);
  ASSERT_TRUE(profile);
  ASSERT_TRUE(Exec(*profile, "DELETE FROM \"USERSET\""));
  // The columns are DOMNAME, LOGNAME, FULLNAME, ACCESS_TOTAL, ACCESS_FIRM. Only rows with
  // ACCESS_TOTAL 1 are listed: row adm stays despite ACCESS_FIRM 0, while rows x (0) and y (2) are
  // dropped.
  const char* rows[] = {
      "('novak', 'jnovak', 'Čermák Jan', 1, 1)", "('adm', 'admin', 'Adam Petr', 1, 0)",
      "('NOVAK2', 'novak', 'Zelený Jan', 1, 1)", "('x', 'x', 'Bez práva', 0, 1)", "('y', 'y', 'Dvojka', 2, 1)",
      "('cib', 'NOVAK', 'Cibulka Ota', 1, 1)"};
  for (const char* r : rows)
    ASSERT_TRUE(Exec(*profile, QString("INSERT INTO \"USERSET\" (\"DOMNAME\", \"LOGNAME\", \"FULLNAME\", "
                                       "\"ACCESS_TOTAL\", \"ACCESS_FIRM\") VALUES ") + r));
  // The direct profile is released before Load opens the same path.
  profile.reset();
  TPlUserList users;
  ASSERT_TRUE(users.Load("DIRECT://" + root.filePath("data/POSTA")));
  QStringList names;
  for (int i = 0; i < users.Count(); ++i) names << users.Item(i)->FullName;
  // The expected order is Czech collation, with Č between C and D; plain code-point order would
  // put the Z name before the Č one.
  EXPECT_EQ(names, (QStringList{"Adam Petr", "Cibulka Ota", "Čermák Jan", "Zelený Jan"}));
  // With true the key is matched against DOMNAME without regard to case, so NOVAK finds the row
  // whose DOMNAME is novak.
  EXPECT_EQ(users.Find("NOVAK", true)->FullName, QStringLiteral("Čermák Jan"));
  // With false the key is matched against LOGNAME without regard to case. Rows cib (NOVAK) and
  // NOVAK2 (novak) both match, and the one earlier in sorted order is returned.
  EXPECT_EQ(users.Find("novak", false)->DomName, QStringLiteral("cib"));  // the first of two
  QComboBox combo;
  EXPECT_TRUE(users.SaveToComboBox(&combo, "novak", false));
  EXPECT_EQ(combo.currentText(), QStringLiteral("Zelený Jan"));  // the later one in sorted order
  // Item 0 is a prompt entry, so users start at index 1.
  EXPECT_EQ(combo.itemText(0), QStringLiteral("<Vyberte uživatele>"));
  EXPECT_EQ(users.SelectedUser(&combo)->DomName, QStringLiteral("NOVAK2"));
  // With no match the call returns false, and the combo is left where SelectedUser finds no user.
  EXPECT_FALSE(users.SaveToComboBox(&combo, "nikdo", true));
  EXPECT_EQ(users.SelectedUser(&combo), nullptr);
  EXPECT_FALSE(users.Load("DIRECT://" + root.filePath("data/CHYBI")));
  EXPECT_EQ(users.Count(), 0);
}
