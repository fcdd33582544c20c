// The browse dialog of old profiles, on the old-engine stand-in.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

#include "FFBrowseProfil.h"
#include "FFObject.h"
#include "OldProfileFixture.h"
#include "VisualTestApp.h"

namespace {

class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeOldProfile(dir.filePath("firma"));
    WriteOldServers(catalogue(), {"FIRMA=" + dir.filePath("firma")},
                    {{"Srv1", "TCPIP,IPXSPX", {"Firma=" + dir.filePath("firma"), "$System=" + dir.filePath("sys")}},
                     {"Srv2", "IPXSPX", {}}});
  }
  QString catalogue() const { return dir.filePath("OldServers.ini"); }
  QTemporaryDir dir;
};

TEST_F(StandIn, BrowseDialogListsServersAndAliases) {
  visualApp();
  TFM_BrowseProfilFF dialog(nullptr, CreateStandInEngine(catalogue()));
  // Created with its first refresh done: the single-user engine and its aliases.
  EXPECT_EQ(dialog.LB_Server->count(), 1);
  EXPECT_EQ(dialog.LB_Server->item(0)->text(), "Lokální server");
  EXPECT_EQ(dialog.Path, "LOCAL://Lokální server\\FIRMA");
  // "&Protokol:" is the mnemonic of the protocol list, not text with an "&".
  EXPECT_EQ(literalAmpersandLabels(&dialog), QStringList());

  dialog.CB_Protocol->setCurrentIndex(1);  // memory: nothing to choose
  EXPECT_EQ(dialog.LB_Server->count(), 0);
  EXPECT_EQ(dialog.LB_Alias->count(), 0);
  EXPECT_EQ(dialog.ED_Path->text(), "LOCAL://");

  dialog.CB_Protocol->setCurrentIndex(3);  // IPX/SPX: two servers, sorted; "$" aliases are never offered
  ASSERT_EQ(dialog.LB_Server->count(), 2);
  EXPECT_EQ(dialog.LB_Alias->count(), 1);
  EXPECT_EQ(dialog.Path, "IPXSPX://Srv1\\Firma");
  dialog.SystemProfiles = true;
  dialog.Refresh();
  ASSERT_EQ(dialog.LB_Alias->count(), 1);
  EXPECT_EQ(dialog.LB_Alias->item(0)->text(), "$System");

  dialog.ED_Path->setText("TCPIP://X\\Y");  // typed
  EXPECT_EQ(dialog.Path, "TCPIP://X\\Y");
  dialog.BT_OK->click();
  EXPECT_TRUE(dialog.Confirmed);
}

}  // namespace
