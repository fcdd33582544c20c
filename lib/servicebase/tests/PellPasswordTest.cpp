/*
 * Checks that encoded passwords decode back whatever random start index and filler each encoding
 * draws, that damaged texts fail with a numbered error logged under pwdDecode and leave no
 * password, and that the substitution table can be replaced by a machine registry value of the
 * right size. MD5 is checked against known digests.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "MD5.h"
#include "PellPassword.h"
#include "PellTessaryConstants.h"
#include "Registry.h"
#include "ServiceTestSupport.h"

using namespace PellPassword;

class PasswordTest : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    qputenv("PELLANE_ETC", Path("etc").toUtf8());
  }
};

TEST_F(PasswordTest, EncodedPasswordsDecodeBack) {
  const QString empty = EncodePassword("");
  // Even an empty password gives 7 to 10 characters, the length varying with the filler drawn.
  EXPECT_GE(empty.size(), 7);
  EXPECT_LE(empty.size(), 10);
  QString clear = "x";
  // The old output is overwritten with an empty password.
  EXPECT_TRUE(pwdDecode(empty, clear));
  EXPECT_EQ(clear, "");
  for (const QString& pw : {QString("a"), QString("heslo123"), QString::fromUtf8("Příliš žluťoučký kůň"),
                            QString(300, QChar('z'))}) {
    for (int round = 0; round < 20; ++round) {  // whatever start index and filler were drawn
      const QString stored = EncodePassword(pw);
      // Encoded text is upper case only.
      EXPECT_EQ(stored, stored.toUpper());
      EXPECT_EQ(DecodePassword(stored), pw) << stored.toStdString();
    }
  }
  EXPECT_EQ(PellDebug::MemoryLog(), "");
}

TEST_F(PasswordTest, DamagedTextsGiveTheirErrorCodeAndNoPassword) {
  const QString good = EncodePassword("abc");  // "SS", three pairs, marker, filler
  struct Case {
    QString stored;
    int code;
  };
  // Codes by damage: empty or too short gives 0, a wrong first character 1, a bad pair 2 and a
  // missing end marker 3; each case also clears the output.
  const Case cases[] = {
      {"", 0},
      {good.left(6), 0},
      {"Z" + good.mid(1), 1},
      {good.left(2) + "Q1" + good.mid(4), 2},
      {good.left(8), 3},  // the end marker cut off
  };
  for (const Case& c : cases) {
    QString clear = "old";
    EXPECT_FALSE(pwdDecode(c.stored, clear)) << c.stored.toStdString();
    EXPECT_EQ(clear, "");
    EXPECT_TRUE(Logged(QString("[#] pwdDecode(\"ErrorCode=%1\")").arg(c.code))) << c.stored.toStdString();
  }
  // DecodePassword gives an empty text on a failure.
  EXPECT_EQ(DecodePassword(good.left(8)), "");
}

TEST_F(PasswordTest, TheTableIsAMachineSetting) {
  const QString stored = EncodePassword("tajne");
  TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(PellTessaryConstants::RegistryServer + "Keys", true));
  QByteArray table(256, '\0');
  // Each byte i holds 255 - i, a table different from the built-in one.
  for (int i = 0; i < 256; ++i) table[i] = char(255 - i);
  reg.WriteBinary("ImapTable", table);
  EXPECT_EQ(PasswordTable(), table);
  EXPECT_NE(DecodePassword(stored), "tajne");  // another table reads another text
  EXPECT_EQ(DecodePassword(EncodePassword("tajne")), "tajne");
  // A value of the wrong size is ignored, so text encoded with the built-in table reads again.
  reg.WriteBinary("ImapTable", QByteArray(10, 'x'));  // not a table: the built-in one
  EXPECT_EQ(DecodePassword(stored), "tajne");
}

TEST(MD5Test, RfcSuite) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [data, hex] : cases) {
    // MD5String returns the raw 16-byte digest; MD5DigestToHex writes it in lower-case hex.
    const QByteArray digest = MD5String(QByteArray(data));
    EXPECT_EQ(digest.size(), 16);
    EXPECT_EQ(MD5DigestToHex(digest), QString(hex)) << data;
  }
}
