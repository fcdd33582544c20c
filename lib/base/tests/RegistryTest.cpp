/*
 * Checks TRegistry kept in ini files inside the TestEnv: the machine root in etc/registry.ini and
 * the user root in config/pellane/registry.ini. Key paths match without regard to case or to
 * leading and trailing backslashes, a read-only key ignores writes, and deleting a key also
 * deletes its subkeys.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "Registry.h"
#include "TestEnv.h"

TEST(Registry, KeysAndTypedValues) {
  TestEnv env;
  // The directory of the machine root's file is made first.
  QDir().mkpath(env.path("etc"));
  {
    TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
    // A read-only open never creates the key, so it fails until OpenKey with create true has made
    // it.
    EXPECT_FALSE(reg.OpenKeyReadOnly("\\SOFTWARE\\PELLANE\\Server\\"));
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\PELLANE\\Server\\", true));
    reg.WriteString("ServerIdent", "  NexusDB  ");
    reg.WriteInteger("Port", 16000);
    reg.WriteBool("Protocol_Direct", true);
    reg.WriteBinary("Blob", QByteArray("\x00\x01\xFF", 3));
    ASSERT_TRUE(reg.OpenKey("Aliases", true));  // relative to the open key
    reg.WriteString("PRAHA", "/srv/praha");
  }
  EXPECT_TRUE(QFileInfo::exists(env.path("etc/registry.ini")));
  TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
  // Lower case and no surrounding backslashes still open the same key; value names match the same
  // way.
  ASSERT_TRUE(reg.OpenKeyReadOnly("software\\pellane\\server"));
  EXPECT_EQ(reg.ReadString("serverident"), "  NexusDB  ");
  EXPECT_EQ(reg.ReadInteger("Port"), 16000);
  EXPECT_TRUE(reg.ReadBool("Protocol_Direct"));
  EXPECT_EQ(reg.ReadBinary("Blob"), QByteArray("\x00\x01\xFF", 3));
  // A missing value gives the default passed in; ReadString with none gives an empty string.
  EXPECT_EQ(reg.ReadInteger("Missing", -7), -7);
  EXPECT_EQ(reg.ReadString("Missing"), "");
  EXPECT_EQ(reg.GetKeyNames(), QStringList{"Aliases"});
  // Names come back in the order written and with their written case.
  EXPECT_EQ(reg.GetValueNames(), (QStringList{"ServerIdent", "Port", "Protocol_Direct", "Blob"}));
  reg.WriteString("ServerIdent", "changed");  // read-only: ignored
  EXPECT_EQ(reg.ReadString("ServerIdent"), "  NexusDB  ");
  EXPECT_TRUE(reg.KeyExists("\\SOFTWARE\\PELLANE"));
  EXPECT_FALSE(reg.KeyExists("\\SOFTWARE\\Other"));

  TRegistry user;  // HKEY_CURRENT_USER lives elsewhere
  EXPECT_FALSE(user.OpenKeyReadOnly("\\SOFTWARE\\PELLANE\\Server"));
  ASSERT_TRUE(user.OpenKey("\\SOFTWARE\\PELLANE\\Server", true));
  EXPECT_TRUE(QFileInfo::exists(env.path("config/pellane/registry.ini")));

  TRegistry del(TRegRoot::HKEY_LOCAL_MACHINE);
  EXPECT_TRUE(del.DeleteKey("\\SOFTWARE\\PELLANE\\Server"));
  EXPECT_FALSE(del.KeyExists("\\SOFTWARE\\PELLANE\\Server\\Aliases"));
}
