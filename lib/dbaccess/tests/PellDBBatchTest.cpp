// Batched writes and keys read ahead (an import's way of writing): on both
// engines the rows, the searches and the reports come out as without them; a
// write that fails in a batch is reported once, for its own table, and fails
// the transaction.
#include <gtest/gtest.h>

#include "DBTestFixture.h"

namespace {

using DBBatch = DBEngines;

QVariantList Key(int cf) { return QVariantList{cf}; }

TEST_P(DBBatch, SearchesSeeEveryEarlierWriteOfTheBatch) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  AddFirm(t, 1, QStringLiteral("Alfa"), QStringLiteral("Praha"));
  ASSERT_TRUE(engine->StartTransaction());
  ASSERT_TRUE(engine->BatchWrites());
  // 2 and 3 are absent when read ahead; the posts below put them there.
  t->PrefetchKeys({Key(1), Key(2), Key(3), Key(4)});
  EXPECT_TRUE(t->FindKey(Key(1)));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Alfa");
  ASSERT_TRUE(t->Edit());
  t->FieldByName("NAME")->SetAsString(QStringLiteral("Alfa 2"));
  ASSERT_TRUE(t->PostTable());
  EXPECT_FALSE(t->FindKey(Key(2)));
  AddFirm(t, 2, QStringLiteral("Beta"));
  AddFirm(t, 3, QStringLiteral("Gama"));
  // The new row stays current and is edited again by its identity.
  ASSERT_TRUE(t->Edit());
  t->FieldByName("CITY")->SetAsString(QStringLiteral("Brno"));
  ASSERT_TRUE(t->PostTable());
  EXPECT_TRUE(t->FindKey(Key(1)));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Alfa 2");
  EXPECT_TRUE(t->FindKey(Key(2)));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Beta");
  EXPECT_TRUE(t->FindKey(Key(3)));
  EXPECT_EQ(t->FieldByName("CITY")->AsString(), "Brno");
  EXPECT_FALSE(t->FindKey(Key(4)));
  // A row deleted is gone for the keys read ahead too.
  t->PrefetchKeys({Key(1), Key(2)});
  ASSERT_TRUE(t->FindKey(Key(2)));
  ASSERT_TRUE(t->DeleteInTable());
  EXPECT_FALSE(t->FindKey(Key(2)));
  EXPECT_TRUE(t->FindKey(Key(1)));
  ASSERT_TRUE(engine->Commit());
  EXPECT_EQ(Walk(t), (QStringList{"Alfa 2", "Gama"}));
  EXPECT_TRUE(tableErrors.isEmpty()) << tableErrors.join('\n').toStdString();
}

TEST_P(DBBatch, AnotherWriterOfTheTableMakesTheKeysReadAheadBeReadAgain) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  ASSERT_TRUE(engine->StartTransaction());
  ASSERT_TRUE(engine->BatchWrites());
  t->PrefetchKeys({Key(7)});
  TPellQuery* q = engine->AddQuery(QStringLiteral("Other"));
  q->SQL = QStringList{QStringLiteral("INSERT INTO FIRM (CF, NAME) VALUES (7, 'Jiná')")};
  ASSERT_TRUE(q->ExecSQL());
  EXPECT_TRUE(t->FindKey(Key(7)));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Jiná");
  ASSERT_TRUE(engine->Commit());
}

TEST_P(DBBatch, AFailedWriteIsReportedOnceForItsTableAndFailsTheTransaction) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  AddFirm(t, 1, QStringLiteral("Alfa"));
  ASSERT_TRUE(engine->StartTransaction());
  ASSERT_TRUE(engine->BatchWrites());
  AddFirm(t, 2, QStringLiteral("Beta"));
  // A key that is there already: on a server the post goes with the batch.
  ASSERT_TRUE(t->Append());
  t->FieldByName("CF")->SetAsInteger(1);
  const bool posted = t->PostTable();
  if (posted) {
    ASSERT_TRUE(OnServer());
    EXPECT_TRUE(tableErrors.isEmpty());
    // The next search sends the batch: the failure is the post's, and the search fails too.
    EXPECT_FALSE(t->FindKey(Key(2)));
    EXPECT_FALSE(t->FindKey(Key(2)));
    EXPECT_FALSE(engine->Commit());
  }
  ASSERT_EQ(tableErrors.size(), 1) << tableErrors.join('\n').toStdString();
  EXPECT_TRUE(tableErrors.front().startsWith(QStringLiteral("%1|Post|Nepodařilo se zapsat do tabulky FIRM").arg(t->LastErrorCode)))
      << tableErrors.front().toStdString();
  ASSERT_TRUE(engine->Rollback());
  // Nothing of the transaction stays; the connection works on.
  EXPECT_EQ(Walk(t), (QStringList{"Alfa"}));
  AddFirm(t, 3, QStringLiteral("Gama"));
  EXPECT_EQ(Walk(t), (QStringList{"Alfa", "Gama"}));
}

INSTANTIATE_TEST_SUITE_P(SQLite, DBBatch, ::testing::Values(TestEngine::SQLite), TestEngineName);
INSTANTIATE_TEST_SUITE_P(PostgreSQL, DBBatch, ::testing::Values(TestEngine::PostgreSQL), TestEngineName);

}  // namespace
