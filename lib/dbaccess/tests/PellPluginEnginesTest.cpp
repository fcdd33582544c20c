/*
 * Tests the plugin message formats and the plugin engine over the embedded database. The
 * end-of-program record is a fixed-size buffer of length-prefixed fields that clamp long text, and
 * the tables-in-use request and reply round-trip through their encoders and decoders. The fixture
 * test shows that TablesNotInUse follows another connection's open transaction. With no server,
 * the attached remote plugin engine answers posts and requests itself once it is active.
 */
#include <gtest/gtest.h>

#include "DBTestFixture.h"
#include "PellPluginEngines.h"

TEST(PellPluginMessages, EndMessageRecordLayout) {
  TProgramPerformedPluginRequest r;
  r.ProgramName = "curlew";
  r.Result = 2;
  r.Alias = "FIRMA";
  QByteArray b = r.Encode();
  // 281 = 1 length byte + 20 name bytes (offsets 1..20) + 4 result bytes (21..24) + 1 alias length
  // byte (25) + 255 alias bytes; the size stays the same whatever the field values are.
  ASSERT_EQ(b.size(), 281);
  EXPECT_EQ(quint8(b[0]), 6);
  // The program name is stored upper-cased: "curlew" comes out as "CURLEW".
  EXPECT_EQ(b.mid(1, 6), "CURLEW");
  // Result is a little-endian 32-bit integer, so 2 becomes 02 00 00 00.
  EXPECT_EQ(b.mid(21, 4), QByteArray("\x02\x00\x00\x00", 4));
  EXPECT_EQ(quint8(b[25]), 5);
  EXPECT_EQ(b.mid(26, 5), "FIRMA");
  r.ProgramName = QString(25, 'W');
  // The alias is 301 characters, but its length byte clamps it to 255, so the trailing "ř" is cut
  // and decoding gives 255 'a'.
  r.Alias = QString(300, 'a') + "ř";
  b = r.Encode();
  EXPECT_EQ(quint8(b[0]), 20);
  EXPECT_EQ(b.mid(1, 20), QByteArray(20, 'W'));
  EXPECT_EQ(quint8(b[25]), 255);
  TProgramPerformedPluginRequest back = TProgramPerformedPluginRequest::Decode(b);
  EXPECT_EQ(back.ProgramName, QString(20, 'W'));
  EXPECT_EQ(back.Alias, QString(255, 'a'));
}

TEST(PellPluginMessages, TablesInUseRequestAndReply) {
  QByteArray req = PellPluginMessages::EncodeTablesInUseRequest(QString(300, 'x'));
  // 1 length byte + 255 characters; the 300-character name is cut to 255.
  ASSERT_EQ(req.size(), 256);
  EXPECT_EQ(quint8(req[0]), 255);
  EXPECT_EQ(PellPluginMessages::DecodeTablesInUseRequest(req), QString(255, 'x'));
  // Non-ASCII names survive the round trip unchanged.
  EXPECT_EQ(PellPluginMessages::DecodeTablesInUseRequest(PellPluginMessages::EncodeTablesInUseRequest("Účty")), "Účty");
  qint32 v = -1;
  // Only the first four bytes are read, as a little-endian integer (1); the fifth byte is ignored
  // and the decode still succeeds.
  EXPECT_TRUE(PellPluginMessages::DecodeTablesInUseReply(QByteArray("\x01\x00\x00\x00\xff", 5), &v));
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(PellPluginMessages::DecodeTablesInUseReply(PellPluginMessages::EncodeTablesInUseReply(0), &v));
  EXPECT_EQ(v, 0);
  // Fewer than four bytes cannot hold the value, so decoding fails.
  EXPECT_FALSE(PellPluginMessages::DecodeTablesInUseReply(QByteArray("\x00\x00", 2), &v));
}

// Over the embedded engine the tables are in use only while another connection writes.
TEST_F(DBFixture, TablesInUseIsALockProbe) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  AddFirm(t, 1, "A");
  EXPECT_TRUE(engine->TablesNotInUse());
  TDBEngine writer;
  writer.SetProfilPath(ProfilePath());
  ASSERT_TRUE(writer.Open());
  ASSERT_TRUE(writer.StartTransaction());
  // The second connection's open transaction makes the tables count as in use until it rolls back.
  EXPECT_FALSE(engine->TablesNotInUse());
  ASSERT_TRUE(writer.Rollback());
  EXPECT_TRUE(engine->TablesNotInUse());
  // Posts are not sent: there is no server.
  TPellRemotePluginEngine plugin;
  engine->AttachPluginEngine(&plugin);
  // While inactive, SendMessage raises EDatabaseError rather than returning false.
  EXPECT_THROW(plugin.SendMessage(PellPluginMessages::PostNoData), EDatabaseError);  // not active
  plugin.SetActive(true);
  EXPECT_TRUE(plugin.SendMessage(PellPluginMessages::PostNoData));
  QByteArray reply;
  EXPECT_TRUE(plugin.SendRequest(PellPluginMessages::TablesInUse, PellPluginMessages::EncodeTablesInUseRequest("NIC"), &reply));
  qint32 v = 0;
  ASSERT_TRUE(PellPluginMessages::DecodeTablesInUseReply(reply, &v));
  EXPECT_EQ(v, 1);  // an alias without a database counts as in use
  engine->PostServerMessage();
  EXPECT_TRUE(errors.isEmpty());
}
