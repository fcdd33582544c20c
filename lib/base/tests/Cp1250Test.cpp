/*
 * Checks the CP1250 codec and the CRC helper: a round trip of every byte, agreement with the
 * system's iconv, Czech letters, replacement of characters with no CP1250 byte, and fixed checksum
 * values.
 */
#include <gtest/gtest.h>

#include <QProcess>

#include "Cp1250.h"
#include "CrypTool.h"

TEST(Cp1250, EveryByteRoundTrips) {
  QByteArray all;
  for (int i = 0; i < 256; ++i) all.append(char(i));
  EXPECT_EQ(Cp1250::encode(Cp1250::decode(all)), all);
}

TEST(Cp1250, AgreesWithIconvOnEveryDefinedByte) {
  QByteArray defined;
  for (int i = 0; i < 256; ++i) {
    // The five bytes CP1250 leaves undefined are left out, so only bytes with a character are
    // compared with iconv's conversion.
    if (i != 0x81 && i != 0x83 && i != 0x88 && i != 0x90 && i != 0x98) defined.append(char(i));
  }
  QProcess iconv;
  iconv.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("CP1250"), QStringLiteral("-t"), QStringLiteral("UTF-8")});
  ASSERT_TRUE(iconv.waitForStarted(60000));
  iconv.write(defined);
  iconv.closeWriteChannel();
  ASSERT_TRUE(iconv.waitForFinished(60000));
  EXPECT_EQ(Cp1250::decode(defined), QString::fromUtf8(iconv.readAllStandardOutput()));
}

TEST(Cp1250, CzechTextAndUnmappable) {
  EXPECT_EQ(Cp1250::encode(QStringLiteral("Žluťoučký kůň")), QByteArray("\x8Elu\x9Dou\xE8" "k\xFD k\xF9\xF2"));
  // A character with no CP1250 byte becomes a single question mark.
  EXPECT_EQ(Cp1250::encode(QStringLiteral("a\u4E2Db")), QByteArray("a?b"));
  EXPECT_EQ(Cp1250::upper(QStringLiteral("čšřžß")), QStringLiteral("ČŠŘŽß"));  // one for one
}

TEST(CrypTool, MakeCRC) {
  struct Case {
    QByteArray bytes;
    int crc;
  } cases[] = {
      {"", 0},
      {"123456789", 0x31C3},
      {"A", 0x58E5},
  };
  // An empty input gives 0; each failure prints the input bytes.
  for (const Case& c : cases) EXPECT_EQ(MakeCRC(c.bytes), c.crc) << c.bytes.constData();
  // Texts are checksummed as their CP1250 bytes.
  EXPECT_EQ(MakeCRC(QStringLiteral("Čáp")), MakeCRC(QByteArray("\xC8\xE1p")));
}
