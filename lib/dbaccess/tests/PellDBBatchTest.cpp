// Batched writes and keys read ahead (an import's way of writing): on both
// engines the rows, the searches and the reports come out as without them; a
// write that fails in a batch is reported once, for its own table, and fails
// the transaction.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>

#include "DBTestFixture.h"

namespace {

class DBBatch : public DBEngines {
 protected:
  // From now on the server's text of each table error is kept beside its report.
  void KeepMessages() {
    engine->OnErrorTable = [this](int code, const QString& user, const QString& message, const QString&, const QString&,
                                  const QString& op) {
      tableErrors << QStringLiteral("%1|%2|%3").arg(code).arg(op, user);
      messages << message;
    };
  }
  // A batch in which the new row of key Taken found it taken: one report, for
  // FIRM, and on a server the row named.
  void ExpectTakenKeyReportedOnce(int taken) {
    ASSERT_EQ(tableErrors.size(), 1) << tableErrors.join('\n').toStdString();
    EXPECT_TRUE(tableErrors.front().contains(QStringLiteral("|Post|Nepodařilo se zapsat do tabulky FIRM")));
    ASSERT_EQ(messages.size(), 1);
    if (OnServer()) {
      EXPECT_TRUE(messages.front().contains(QStringLiteral("=(%1)").arg(taken))) << messages.front().toStdString();
    }
  }

  QStringList messages;
};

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

// Texts read ahead as keys reach the server as they are: quotes, backslashes,
// separators and a text that spells NULL find their own rows and no other.
TEST_P(DBBatch, TextKeysReadAheadFindExactlyTheirRows) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  const QStringList names{QStringLiteral("a\"b"), QStringLiteral("c\\d"), QStringLiteral("NULL"),
                          QStringLiteral("{x,y}"), QStringLiteral(" mezera "), QStringLiteral("Žluťoučký, kůň")};
  for (int i = 0; i < names.size(); ++i) AddFirm(t, i + 1, names[i], QStringLiteral("Praha"));
  t->SetIndexName(QStringLiteral("iCITY"));
  ASSERT_TRUE(engine->StartTransaction());
  ASSERT_TRUE(engine->BatchWrites());
  std::vector<QVariantList> keys;
  for (const QString& name : names) keys.push_back({QStringLiteral("Praha"), name});
  const QStringList absent{QStringLiteral("a\\\"b"), QStringLiteral("null"), QStringLiteral("x"), QStringLiteral("mezera")};
  for (const QString& name : absent) keys.push_back({QStringLiteral("Praha"), name});
  t->PrefetchKeys(keys);
  for (int i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(t->FindKey({QStringLiteral("Praha"), names[i]})) << names[i].toStdString();
    EXPECT_EQ(t->FieldByName("CF")->AsInteger(), i + 1) << names[i].toStdString();
  }
  for (const QString& name : absent) EXPECT_FALSE(t->FindKey({QStringLiteral("Praha"), name})) << name.toStdString();
  ASSERT_TRUE(engine->Commit());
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

// Keys sent ahead of the writes that follow: when taken, the rows this table
// wrote since are searched again, and another writer of the table voids the read.
TEST_P(DBBatch, KeysSentAheadAreTakenAsTheWritesSinceLeftThem) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  AddFirm(t, 1, QStringLiteral("Alfa"));
  AddFirm(t, 2, QStringLiteral("Beta"));
  AddFirm(t, 5, QStringLiteral("Delta"));
  ASSERT_TRUE(engine->StartTransaction());
  ASSERT_TRUE(engine->BatchWrites());
  EXPECT_EQ(t->PrefetchKeysAhead({Key(1), Key(2), Key(3), Key(5)}), OnServer());
  // After the read went out: 1 edited, 2 deleted, 3 added; 5 left alone.
  ASSERT_TRUE(t->FindKey(Key(1)));
  ASSERT_TRUE(t->Edit());
  t->FieldByName("NAME")->SetAsString(QStringLiteral("Alfa 2"));
  ASSERT_TRUE(t->PostTable());
  ASSERT_TRUE(t->FindKey(Key(2)));
  ASSERT_TRUE(t->DeleteInTable());
  AddFirm(t, 3, QStringLiteral("Gama"));
  EXPECT_EQ(t->TakePrefetchedAhead(), OnServer());
  EXPECT_TRUE(t->FindKey(Key(1)));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Alfa 2");
  EXPECT_FALSE(t->FindKey(Key(2)));
  EXPECT_TRUE(t->FindKey(Key(3)));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Gama");
  EXPECT_TRUE(t->FindKey(Key(5)));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Delta");

  EXPECT_EQ(t->PrefetchKeysAhead({Key(4)}), OnServer());
  TPellQuery* q = engine->AddQuery(QStringLiteral("Other"));
  q->SQL = QStringList{QStringLiteral("INSERT INTO FIRM (CF, NAME) VALUES (4, 'Jiná')")};
  ASSERT_TRUE(q->ExecSQL());
  EXPECT_FALSE(t->TakePrefetchedAhead());
  t->PrefetchKeys({Key(4)});
  EXPECT_TRUE(t->FindKey(Key(4)));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Jiná");
  ASSERT_TRUE(engine->Commit());
  EXPECT_EQ(Walk(t), (QStringList{"Alfa 2", "Gama", "Jiná", "Delta"}));
  EXPECT_TRUE(tableErrors.isEmpty()) << tableErrors.join('\n').toStdString();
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

// Many new rows in one batch, some edited by their identities before the
// batch has gone, with NULLs and bytes: they come out as posted; a taken key among new rows is the failing row's (the server names
// it), fails the transaction and leaves nothing of it.
TEST_P(DBBatch, ManyNewRowsKeepOrderValuesAndTheFailingRow) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  AddFirm(t, 1, QStringLiteral("Alfa"));
  ASSERT_TRUE(engine->StartTransaction());
  ASSERT_TRUE(engine->BatchWrites());
  for (int cf = 2; cf <= 100; ++cf) {
    ASSERT_TRUE(t->Append());
    t->FieldByName("CF")->SetAsInteger(cf);
    t->FieldByName("NAME")->SetAsString(QStringLiteral("F%1").arg(cf, 3, 10, QLatin1Char('0')));
    if (cf % 3 == 0) t->FieldByName("DATA")->SetAsBytes(QByteArray("\0\x01\xff", 3) + QByteArray::number(cf));
    ASSERT_TRUE(t->PostTable());
    if (cf == 50 || cf == 99) {
      // The new row edited by its identity, before its insert has gone.
      ASSERT_TRUE(t->Edit());
      t->FieldByName("CITY")->SetAsString(QStringLiteral("Brno"));
      ASSERT_TRUE(t->PostTable());
    }
  }
  ASSERT_TRUE(t->FindKey(Key(70)));
  ASSERT_TRUE(t->DeleteInTable());
  ASSERT_TRUE(engine->Commit());
  EXPECT_TRUE(tableErrors.isEmpty()) << tableErrors.join('\n').toStdString();
  QStringList names = Walk(t);
  EXPECT_EQ(names.size(), 99);
  EXPECT_FALSE(names.contains(QStringLiteral("F070")));
  EXPECT_EQ(Walk(t, QStringLiteral("CITY")).count(QStringLiteral("Brno")), 2);
  ASSERT_TRUE(t->FindKey(Key(99)));
  EXPECT_EQ(t->FieldByName("CITY")->AsString(), "Brno");
  EXPECT_EQ(t->FieldByName("DATA")->AsBytes(), QByteArray("\0\x01\xff", 3) + "99");
  ASSERT_TRUE(t->FindKey(Key(98)));
  EXPECT_TRUE(t->FieldByName("DATA")->IsNull());

  // A key that is there already, in the middle of new rows.
  KeepMessages();
  ASSERT_TRUE(engine->StartTransaction());
  ASSERT_TRUE(engine->BatchWrites());
  bool posted = true;
  for (int cf : {101, 102, 103, 50, 104, 105}) {
    ASSERT_TRUE(t->Append());
    t->FieldByName("CF")->SetAsInteger(cf);
    t->FieldByName("NAME")->SetAsString(QStringLiteral("N%1").arg(cf));
    posted = t->PostTable();
    if (!posted) break;
  }
  if (posted) {
    // On a server the rows went without waiting: the search sends them.
    ASSERT_TRUE(OnServer());
    EXPECT_TRUE(tableErrors.isEmpty());
    EXPECT_FALSE(t->FindKey(Key(101)));
    EXPECT_FALSE(engine->Commit());
  }
  ASSERT_NO_FATAL_FAILURE(ExpectTakenKeyReportedOnce(50));
  ASSERT_TRUE(engine->Rollback());
  EXPECT_EQ(Walk(t).size(), 99);
  EXPECT_FALSE(t->FindKey(Key(101)));
  EXPECT_FALSE(t->FindKey(Key(105)));
}

// New rows that go out many to a statement keep each value as it was set:
// quotes, backslashes, braces, a text that spells NULL, Czech letters,
// NULLs and doubles; one taken key among them fails them all, is reported
// once and names its row.
TEST_P(DBBatch, NewRowsGoneTogetherKeepAwkwardValuesAndTheirFailingRow) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  const QStringList texts{QStringLiteral("a\"b"), QStringLiteral("c\\d"), QStringLiteral("NULL"),
                          QStringLiteral("{x,y}"), QStringLiteral("(1,\"2\")"), QStringLiteral("Žluťoučký kůň"),
                          QStringLiteral("'; --"), QStringLiteral("\\\"\\")};
  auto post = [&](int cf) {
    ASSERT_TRUE(t->Append());
    t->FieldByName("CF")->SetAsInteger(cf);
    t->FieldByName("NAME")->SetAsString(texts[cf % texts.size()] + QString::number(cf));
    if (cf % 3 == 0)
      t->FieldByName("CITY")->Clear();
    else
      t->FieldByName("CITY")->SetAsString(texts[(cf + 1) % texts.size()]);
    t->FieldByName("EDDATE")->SetAsFloat(45000.0 + cf / 7.0);
    t->FieldByName("ACTIVE")->SetAsBoolean(cf % 2 == 0);
    t->FieldByName("NOTE")->SetAsString(texts[(cf + 2) % texts.size()] + QStringLiteral("\nřádek, {}"));
    ASSERT_TRUE(t->PostTable());
  };
  ASSERT_TRUE(engine->StartTransaction());
  ASSERT_TRUE(engine->BatchWrites());
  for (int cf = 1; cf <= 150; ++cf) post(cf);
  ASSERT_TRUE(engine->Commit());
  EXPECT_TRUE(tableErrors.isEmpty()) << tableErrors.join('\n').toStdString();
  for (int cf = 1; cf <= 150; ++cf) {
    ASSERT_TRUE(t->FindKey(Key(cf))) << cf;
    EXPECT_EQ(t->FieldByName("NAME")->AsString(), texts[cf % texts.size()] + QString::number(cf));
    if (cf % 3 == 0)
      EXPECT_TRUE(t->FieldByName("CITY")->IsNull()) << cf;
    else
      EXPECT_EQ(t->FieldByName("CITY")->AsString(), texts[(cf + 1) % texts.size()]);
    EXPECT_EQ(t->FieldByName("EDDATE")->AsFloat(), 45000.0 + cf / 7.0) << cf;
    EXPECT_EQ(t->FieldByName("ACTIVE")->AsBoolean(), cf % 2 == 0) << cf;
    EXPECT_EQ(t->FieldByName("NOTE")->AsString(), texts[(cf + 2) % texts.size()] + QStringLiteral("\nřádek, {}"));
  }

  KeepMessages();
  ASSERT_TRUE(engine->StartTransaction());
  ASSERT_TRUE(engine->BatchWrites());
  bool posted = true;
  for (int cf = 151; cf <= 250 && posted; ++cf) {
    // The key of an earlier row, among new ones.
    const int key = cf == 200 ? 77 : cf;
    ASSERT_TRUE(t->Append());
    t->FieldByName("CF")->SetAsInteger(key);
    t->FieldByName("NAME")->SetAsString(texts[cf % texts.size()]);
    posted = t->PostTable();
  }
  if (posted) {
    ASSERT_TRUE(OnServer());
    EXPECT_FALSE(engine->Commit());
  }
  ASSERT_NO_FATAL_FAILURE(ExpectTakenKeyReportedOnce(77));
  ASSERT_TRUE(engine->Rollback());
  EXPECT_EQ(Walk(t).size(), 150);
  EXPECT_FALSE(t->FindKey(Key(151)));
  ASSERT_TRUE(t->FindKey(Key(77)));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), texts[77 % texts.size()] + QStringLiteral("77"));
}

// New rows may wait to go out many to a statement: they still come before
// every later write of their table, whether of the table's own statements or
// of a query, and a failure is the statement's that failed in that order.
TEST_P(DBBatch, NewRowsKeepTheirPlaceAmongTheOtherWritesOfTheirTable) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  TPellTable* notes = engine->AddTable(QString(), QStringLiteral("NOTES"));
  notes->FieldDefs.clear();
  notes->FieldDefs.Add("CN", ftInteger, 0, true);
  notes->FieldDefs.Add("TEXT", ftString, 40);
  notes->IndexDefs.clear();
  notes->IndexDefs.Add("", "CN", ixPrimary | ixUnique);
  ASSERT_TRUE(engine->CreateTable(notes));
  ASSERT_TRUE(notes->OpenTable());
  TPellQuery* remove = engine->AddQuery(QStringLiteral("Remove"));
  remove->DeferWrites = true;
  remove->SQL = QStringList{QStringLiteral("DELETE FROM FIRM WHERE CF = :CF")};
  TPellQuery* insert = engine->AddQuery(QStringLiteral("Insert"));
  insert->DeferWrites = true;
  insert->SQL = QStringList{QStringLiteral("INSERT INTO FIRM (CF, NAME) VALUES (:CF, :NAME)")};
  const auto insertByQuery = [&](int cf, const QString& name) {
    insert->ParamByName(QStringLiteral("CF"))->SetAsInteger(cf);
    insert->ParamByName(QStringLiteral("NAME"))->SetAsString(name);
    return insert->ExecSQL();
  };

  ASSERT_TRUE(engine->StartTransaction());
  ASSERT_TRUE(engine->BatchWrites());
  // Prepared before the rows: the delete below goes into the batch behind them.
  remove->ParamByName(QStringLiteral("CF"))->SetAsInteger(0);
  ASSERT_TRUE(remove->ExecSQL());
  for (int cf = 1; cf <= 10; ++cf) {
    AddFirm(t, cf, QStringLiteral("F%1").arg(cf));
    ASSERT_TRUE(notes->Append());
    notes->FieldByName("CN")->SetAsInteger(cf);
    notes->FieldByName("TEXT")->SetAsString(QStringLiteral("N%1").arg(cf));
    ASSERT_TRUE(notes->PostTable());
  }
  remove->ParamByName(QStringLiteral("CF"))->SetAsInteger(5);
  ASSERT_TRUE(remove->ExecSQL());
  AddFirm(t, 5, QStringLiteral("Pět"));
  ASSERT_TRUE(insertByQuery(11, QStringLiteral("Q11")));
  AddFirm(t, 12, QStringLiteral("F12"));
  ASSERT_TRUE(engine->Commit());
  EXPECT_EQ(Walk(t), (QStringList{"F1", "F2", "F3", "F4", "Pět", "F6", "F7", "F8", "F9", "F10", "Q11", "F12"}));
  EXPECT_EQ(Walk(notes, QStringLiteral("TEXT")).size(), 10);
  EXPECT_TRUE(tableErrors.isEmpty()) << tableErrors.join('\n').toStdString();
  EXPECT_TRUE(queryErrors.isEmpty()) << queryErrors.join('\n').toStdString();

  // The table's row goes first: the query's row with the same key is the one that fails.
  ASSERT_TRUE(engine->StartTransaction());
  ASSERT_TRUE(engine->BatchWrites());
  for (int cf = 20; cf < 27; ++cf) AddFirm(t, cf, QStringLiteral("F%1").arg(cf));
  const bool deferred = insertByQuery(20, QStringLiteral("Q20"));
  EXPECT_EQ(deferred, OnServer());
  // On a server these go after the failed row, in a form of statement not used before.
  for (int cf = 30; cf < 46; ++cf) AddFirm(t, cf, QStringLiteral("F%1").arg(cf));
  if (deferred) {
    EXPECT_FALSE(engine->Commit());
  }
  EXPECT_TRUE(tableErrors.isEmpty()) << tableErrors.join('\n').toStdString();
  EXPECT_EQ(queryErrors.size(), 1) << queryErrors.join('\n').toStdString();
  ASSERT_TRUE(engine->Rollback());
  EXPECT_EQ(Walk(t).size(), 12);

  // After a batch that failed, many rows go out again.
  ASSERT_TRUE(engine->StartTransaction());
  ASSERT_TRUE(engine->BatchWrites());
  for (int cf = 100; cf < 212; ++cf) AddFirm(t, cf, QStringLiteral("F%1").arg(cf));
  ASSERT_TRUE(engine->Commit());
  EXPECT_EQ(Walk(t).size(), 12 + 112);
  ASSERT_TRUE(t->FindKey(Key(211)));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "F211");
  EXPECT_TRUE(tableErrors.isEmpty()) << tableErrors.join('\n').toStdString();
}

// Edits of many rows in one batch (on a server they may go out many to a
// statement): each row gets its own values exactly as posted, whatever its
// texts hold, a row edited twice keeps its last edit, and new rows of the
// table and rows with bytes keep their place among them.
TEST_P(DBBatch, EditsOfManyRowsComeOutAsPosted) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  for (int cf = 1; cf <= 40; ++cf) AddFirm(t, cf, QStringLiteral("F%1").arg(cf), QStringLiteral("Praha"));
  const QStringList texts{QStringLiteral("a\"b"),      QStringLiteral("c\\d"),  QStringLiteral("NULL"),
                          QStringLiteral("{x,y}"),      QStringLiteral(" mezera "), QStringLiteral("Žluťoučký, kůň"),
                          QStringLiteral("\\\""), QStringLiteral("'")};
  const auto name = [&](int cf) { return cf <= texts.size() ? texts[cf - 1] : QStringLiteral("E%1").arg(cf); };
  const auto date = [](int cf) { return 45000.0 + cf / 7.0 + 0.1; };
  ASSERT_TRUE(engine->StartTransaction());
  ASSERT_TRUE(engine->BatchWrites());
  std::vector<QVariantList> keys;
  for (int cf = 1; cf <= 40; ++cf) keys.push_back(Key(cf));
  t->PrefetchKeys(keys);
  for (int cf = 1; cf <= 40; ++cf) {
    ASSERT_TRUE(t->FindKey(Key(cf)));
    ASSERT_TRUE(t->Edit());
    t->FieldByName("NAME")->SetAsString(name(cf));
    t->FieldByName("EDDATE")->SetAsDateTime(date(cf));
    if (cf % 4 == 0)
      t->FieldByName("CITY")->Clear();
    else
      t->FieldByName("CITY")->SetAsString(QStringLiteral("Brno"));
    t->FieldByName("ACTIVE")->SetAsBoolean(true);
    if (cf == 10) t->FieldByName("DATA")->SetAsBytes(QByteArray("\0\x01\xff", 3));
    ASSERT_TRUE(t->PostTable());
    if (cf == 20) {
      // The same columns again.
      ASSERT_TRUE(t->Edit());
      t->FieldByName("NAME")->SetAsString(QStringLiteral("Dvakrát"));
      t->FieldByName("CITY")->SetAsString(QStringLiteral("Ostrava"));
      t->FieldByName("EDDATE")->SetAsDateTime(date(cf) + 1);
      t->FieldByName("ACTIVE")->SetAsBoolean(false);
      ASSERT_TRUE(t->PostTable());
    }
    if (cf % 10 == 5) AddFirm(t, 100 + cf, QStringLiteral("N%1").arg(cf));
  }
  ASSERT_TRUE(engine->Commit());
  EXPECT_TRUE(tableErrors.isEmpty()) << tableErrors.join('\n').toStdString();
  for (int cf = 1; cf <= 40; ++cf) {
    ASSERT_TRUE(t->FindKey(Key(cf)));
    EXPECT_EQ(t->FieldByName("NAME")->AsString(), cf == 20 ? QStringLiteral("Dvakrát") : name(cf)) << cf;
    EXPECT_EQ(t->FieldByName("EDDATE")->AsDateTime(), date(cf) + (cf == 20 ? 1 : 0)) << cf;
    EXPECT_EQ(t->FieldByName("CITY")->AsString(),
              cf == 20 ? QStringLiteral("Ostrava") : cf % 4 == 0 ? QString() : QStringLiteral("Brno"))
        << cf;
    EXPECT_EQ(t->FieldByName("CITY")->IsNull(), cf % 4 == 0 && cf != 20) << cf;
    EXPECT_EQ(t->FieldByName("ACTIVE")->AsBoolean(), cf != 20) << cf;
  }
  ASSERT_TRUE(t->FindKey(Key(10)));
  EXPECT_EQ(t->FieldByName("DATA")->AsBytes(), QByteArray("\0\x01\xff", 3));
  EXPECT_EQ(Walk(t).size(), 44);
}

// On a server, a batch of many new rows and many edits of the same columns
// goes out as a few statements, not one per row; the rows are as posted.
TEST_P(DBBatch, ManyRowsOfABatchGoOutAsFewStatements) {
  if (!OnServer()) GTEST_SKIP() << "one statement per row is the embedded engine's way";
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  TPgTestCluster& cluster = TPgTestCluster::Instance();
  ASSERT_TRUE(cluster.ResetStatementCounts());
  constexpr int kRows = 300;
  ASSERT_TRUE(engine->StartTransaction());
  ASSERT_TRUE(engine->BatchWrites());
  for (int cf = 1; cf <= kRows; ++cf) AddFirm(t, cf, QStringLiteral("F%1").arg(cf), QStringLiteral("Praha"));
  ASSERT_TRUE(engine->Commit());
  ASSERT_TRUE(engine->StartTransaction());
  ASSERT_TRUE(engine->BatchWrites());
  std::vector<QVariantList> keys;
  for (int cf = 1; cf <= kRows; ++cf) keys.push_back(Key(cf));
  t->PrefetchKeys(keys);
  for (int cf = 1; cf <= kRows; ++cf) {
    ASSERT_TRUE(t->FindKey(Key(cf)));
    ASSERT_TRUE(t->Edit());
    t->FieldByName("CITY")->SetAsString(QStringLiteral("Brno %1").arg(cf));
    t->FieldByName("EDDATE")->SetAsDateTime(45000.0 + cf);
    ASSERT_TRUE(t->PostTable());
  }
  ASSERT_TRUE(engine->Commit());
  EXPECT_TRUE(tableErrors.isEmpty()) << tableErrors.join('\n').toStdString();
  // 300 new rows: forms of 64, 32, 8 and 4 rows; 300 edits: one set-based update.
  const qint64 inserts = cluster.StatementCalls(QStringLiteral("INSERT INTO \"FIRM\""));
  EXPECT_GE(inserts, 1);
  EXPECT_LE(inserts, 10);
  EXPECT_EQ(cluster.StatementCalls(QStringLiteral("UPDATE \"FIRM\" SET")), 0);
  EXPECT_EQ(cluster.StatementCalls(QStringLiteral("UPDATE \"FIRM\" AS")), 1);
  ASSERT_TRUE(t->FindKey(Key(kRows)));
  EXPECT_EQ(t->FieldByName("CITY")->AsString(), QStringLiteral("Brno %1").arg(kRows));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), QStringLiteral("F%1").arg(kRows));
  EXPECT_EQ(Walk(t, QStringLiteral("CITY")).count(QStringLiteral("Praha")), 0);
}

// Deletes by equal columns in a batch (on a server many go out as one
// statement): each tells how many rows its own key found, whether its key
// repeats one before it, finds nothing or several rows, holds NULL, or meets a
// row a write of the table put there after the deletes before it.
TEST_P(DBBatch, DeletesByAKeyEachCountTheRowsTheirKeyFound) {
  TPellTable* links = engine->AddTable(QString(), QStringLiteral("LINKS"));
  links->FieldDefs.clear();
  links->FieldDefs.Add("N", ftInteger, 0, true);
  links->FieldDefs.Add("A", ftInteger);
  links->FieldDefs.Add("B", ftInteger);
  links->IndexDefs.clear();
  links->IndexDefs.Add("", "N", ixPrimary | ixUnique);
  links->IndexDefs.Add("iAB", "A;B", 0);
  ASSERT_TRUE(engine->CreateTable(links));
  ASSERT_TRUE(links->OpenTable());
  int n = 0;
  const auto add = [&](int a, int b) {
    ASSERT_TRUE(links->Append());
    links->FieldByName("N")->SetAsInteger(++n);
    links->FieldByName("A")->SetAsInteger(a);
    links->FieldByName("B")->SetAsInteger(b);
    ASSERT_TRUE(links->PostTable());
  };
  constexpr int kMany = 150;
  add(1, 1);
  for (int i = 0; i < 3; ++i) add(1, 2);
  add(2, 1);
  for (int b = 100; b < 100 + kMany; ++b) add(3, b);
  TPellQuery* remove = engine->AddQuery(QStringLiteral("Remove"));
  remove->DeferWrites = true;
  remove->SQL = QStringList{QStringLiteral("DELETE FROM \"LINKS\" WHERE \"A\" = :A AND \"B\" = :B")};
  TPgTestCluster* cluster = OnServer() ? &TPgTestCluster::Instance() : nullptr;
  if (cluster) {
    ASSERT_TRUE(cluster->ResetStatementCounts());
  }

  ASSERT_TRUE(engine->StartTransaction());
  ASSERT_TRUE(engine->BatchWrites());
  struct TDelete {
    QString what;
    std::optional<int> a;
    int b, rows;
    std::shared_ptr<const TDeferredWrite> outcome{};
    int now = -1;
  };
  std::vector<TDelete> deletes{{"one row", 1, 1, 1},        {"three rows", 1, 2, 3},  {"no row", 9, 9, 0},
                               {"the same key again", 1, 1, 0}, {"a NULL", std::nullopt, 1, 0}};
  for (int b = 100; b < 100 + kMany; ++b) deletes.push_back({QStringLiteral("many, %1").arg(b), 3, b, 1});
  const auto run = [&](TDelete& d) {
    if (d.a)
      remove->ParamByName(QStringLiteral("A"))->SetAsInteger(*d.a);
    else
      remove->ParamByName(QStringLiteral("A"))->Clear();
    remove->ParamByName(QStringLiteral("B"))->SetAsInteger(d.b);
    ASSERT_TRUE(remove->ExecSQL()) << d.what.toStdString();
    d.outcome = remove->DeferredOutcome();
    if (!d.outcome) d.now = remove->RowsAffected();
  };
  for (TDelete& d : deletes) run(d);
  // A row the table writes now, behind the deletes held before it.
  add(2, 2);
  deletes.push_back({"a row written after the deletes before", 2, 2, 1});
  deletes.push_back({"the row left alone until now", 2, 1, 1});
  run(deletes[deletes.size() - 2]);
  run(deletes.back());
  ASSERT_TRUE(engine->Commit());

  for (const TDelete& d : deletes) {
    const int rows = d.outcome ? (d.outcome->Done ? d.outcome->Rows : -2) : d.now;
    EXPECT_EQ(rows, d.rows) << d.what.toStdString();
  }
  EXPECT_EQ(Walk(links, QStringLiteral("N")).size(), 0);
  EXPECT_TRUE(tableErrors.isEmpty()) << tableErrors.join('\n').toStdString();
  EXPECT_TRUE(queryErrors.isEmpty()) << queryErrors.join('\n').toStdString();
  if (!cluster) return;
  // The 155 deletes before the row written go out as two set-based deletes
  // (the repeated key starts the second), the last two as a third.
  EXPECT_EQ(cluster->StatementCalls(QStringLiteral("DELETE FROM \"LINKS\" AS")), 3);
  EXPECT_EQ(cluster->StatementCalls(QStringLiteral("DELETE FROM \"LINKS\" WHERE")), 0);
}

// An edit that the server refuses, among many edits of the same columns and
// behind a read sent ahead of them, fails the transaction once and leaves
// nothing of it; a key may pass from row to row in the order posted.
TEST_P(DBBatch, AFailedEditAmongManyFailsTheTransactionAndKeysMoveInOrder) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  for (int cf = 1; cf <= 30; ++cf) AddFirm(t, cf, QStringLiteral("F%1").arg(cf), QStringLiteral("Praha"));
  ASSERT_TRUE(engine->StartTransaction());
  ASSERT_TRUE(engine->BatchWrites());
  // Each key moves up by one, the highest first, so no two rows ever share one.
  std::vector<QVariantList> keys;
  for (int cf = 1; cf <= 30; ++cf) keys.push_back(Key(cf));
  t->PrefetchKeys(keys);
  for (int cf = 30; cf >= 1; --cf) {
    ASSERT_TRUE(t->FindKey(Key(cf)));
    ASSERT_TRUE(t->Edit());
    t->FieldByName("CF")->SetAsInteger(cf + 1);
    ASSERT_TRUE(t->PostTable());
  }
  ASSERT_TRUE(engine->Commit());
  EXPECT_TRUE(tableErrors.isEmpty()) << tableErrors.join('\n').toStdString();
  ASSERT_TRUE(t->FindKey(Key(31)));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "F30");
  EXPECT_FALSE(t->FindKey(Key(1)));

  // A text too long for its column, in the middle of edits of the same column.
  if (!OnServer()) return;  // the embedded engine keeps any length
  ASSERT_TRUE(engine->StartTransaction());
  ASSERT_TRUE(engine->BatchWrites());
  keys.clear();
  for (int cf = 2; cf <= 31; ++cf) keys.push_back(Key(cf));
  t->PrefetchKeys(keys);
  for (int cf = 2; cf <= 31; ++cf) {
    ASSERT_TRUE(t->FindKey(Key(cf)));
    ASSERT_TRUE(t->Edit());
    t->FieldByName("NAME")->SetAsString(cf == 17 ? QString(60, QLatin1Char('x')) : QStringLiteral("G%1").arg(cf));
    ASSERT_TRUE(t->PostTable());
  }
  EXPECT_TRUE(tableErrors.isEmpty());
  EXPECT_EQ(t->PrefetchKeysAhead({Key(5)}), true);
  EXPECT_FALSE(t->TakePrefetchedAhead());
  EXPECT_FALSE(engine->Commit());
  ASSERT_EQ(tableErrors.size(), 1) << tableErrors.join('\n').toStdString();
  EXPECT_TRUE(tableErrors.front().contains(QStringLiteral("|Post|Nepodařilo se zapsat do tabulky FIRM")))
      << tableErrors.front().toStdString();
  ASSERT_TRUE(engine->Rollback());
  ASSERT_TRUE(t->FindKey(Key(2)));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "F1");
  ASSERT_TRUE(t->FindKey(Key(31)));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "F30");
}

// A value has one stored form on both engines and comes back exactly, whether
// its row went out alone or with others: a NaN is stored as NULL (as the
// embedded engine always has), an empty text as an empty text, the
// infinities and the extreme doubles as they are.
TEST_P(DBBatch, ValuesHaveOneStoredFormAndComeBackExactly) {
  TPellTable* t = engine->AddTable(QString(), QStringLiteral("VALS"));
  t->FieldDefs.clear();
  t->FieldDefs.Add("CV", ftInteger, 0, true);
  t->FieldDefs.Add("T", ftString, 20);
  t->FieldDefs.Add("F", ftFloat);
  t->IndexDefs.clear();
  t->IndexDefs.Add("", "CV", ixPrimary | ixUnique);
  ASSERT_TRUE(engine->CreateTable(t));
  ASSERT_TRUE(t->OpenTable());
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    QString text;
    double number;
    bool textNull, numberNull;
  };
  const std::vector<Case> cases{{QString(""), std::numeric_limits<double>::quiet_NaN(), false, true},
                                {QStringLiteral("x"), inf, false, false},
                                {QStringLiteral(" "), -inf, false, false},
                                {QStringLiteral("NaN"), 1e308, false, false},
                                {QStringLiteral("Infinity"), 5e-324, false, false},
                                {QStringLiteral("-Infinity"), -1.5, false, false}};
  const auto write = [&](const Case& c) {
    t->FieldByName("T")->SetAsString(c.text);
    t->FieldByName("F")->SetAsFloat(c.number);
    ASSERT_TRUE(t->PostTable());
  };
  const int n = int(cases.size());
  // Rows 1..n alone; rows n+1..2n written in one batch as new rows, then
  // rows 1..n edited in one batch (on a server: rows go out together).
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(t->Append());
    t->FieldByName("CV")->SetAsInteger(i + 1);
    write(cases[size_t(i)]);
  }
  ASSERT_TRUE(engine->StartTransaction());
  ASSERT_TRUE(engine->BatchWrites());
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(t->Append());
    t->FieldByName("CV")->SetAsInteger(n + i + 1);
    write(cases[size_t(i)]);
  }
  ASSERT_TRUE(engine->Commit());
  ASSERT_TRUE(engine->StartTransaction());
  ASSERT_TRUE(engine->BatchWrites());
  std::vector<QVariantList> keys;
  for (int i = 0; i < n; ++i) keys.push_back(Key(i + 1));
  t->PrefetchKeys(keys);
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(t->FindKey(Key(i + 1)));
    ASSERT_TRUE(t->Edit());
    t->FieldByName("T")->SetAsString(QStringLiteral("-"));
    t->FieldByName("F")->SetAsFloat(2.5);
    ASSERT_TRUE(t->PostTable());
  }
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(t->FindKey(Key(i + 1)));
    ASSERT_TRUE(t->Edit());
    write(cases[size_t(i)]);
  }
  ASSERT_TRUE(engine->Commit());
  EXPECT_TRUE(tableErrors.isEmpty()) << tableErrors.join('\n').toStdString();

  TPellQuery* q = engine->AddQuery(QStringLiteral("Stored"));
  q->SQL = QStringList{QStringLiteral("SELECT CV, T IS NULL, F IS NULL, T, F FROM VALS ORDER BY CV")};
  ASSERT_TRUE(q->OpenQuery());
  int rows = 0;
  for (q->First(); !q->Eof(); q->Next(), ++rows) {
    const int cv = q->Fields(0)->AsInteger();
    const Case& c = cases[size_t((cv - 1) % n)];
    EXPECT_EQ(q->Fields(1)->AsBoolean(), c.textNull) << cv;
    EXPECT_EQ(q->Fields(2)->AsBoolean(), c.numberNull) << cv;
    if (!c.textNull) {
      EXPECT_EQ(q->Fields(3)->AsString(), c.text) << cv;
    }
    if (!c.numberNull) {
      const double back = q->Fields(4)->AsFloat();
      EXPECT_EQ(std::memcmp(&back, &c.number, sizeof back), 0) << cv << ": " << back;
    }
    ASSERT_TRUE(t->FindKey(Key(cv)));
    EXPECT_EQ(t->FieldByName("T")->IsNull(), c.textNull) << cv;
    EXPECT_EQ(t->FieldByName("F")->IsNull(), c.numberNull) << cv;
    if (!c.numberNull) {
      const double back = t->FieldByName("F")->AsFloat();
      EXPECT_EQ(std::memcmp(&back, &c.number, sizeof back), 0) << cv << ": " << back;
    }
  }
  q->Close();
  EXPECT_EQ(rows, 2 * n);
}

// A text holding the character 0: the embedded engine keeps it; a server,
// whose texts cannot hold it, refuses that row's post with its table, column
// and key named, before anything is sent (once cut short at the zero, once a
// malformed array of a grouped statement), and the batch's other rows go on.
TEST_P(DBBatch, ATextWithTheZeroCharacterIsKeptOrItsRowRefusedByName) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  KeepMessages();
  const QString zero = QStringLiteral("A") + QChar(0) + QStringLiteral("B");
  ASSERT_TRUE(engine->StartTransaction());
  ASSERT_TRUE(engine->BatchWrites());
  for (int cf = 1; cf <= 5; ++cf) {
    ASSERT_TRUE(t->Append());
    t->FieldByName("CF")->SetAsInteger(cf);
    t->FieldByName("NAME")->SetAsString(cf == 3 ? zero : QStringLiteral("F%1").arg(cf));
    EXPECT_EQ(t->PostTable(), cf != 3 || !OnServer()) << cf;
    if (cf == 3 && OnServer()) t->Cancel();
  }
  ASSERT_TRUE(engine->Commit());
  if (!OnServer()) {
    EXPECT_TRUE(tableErrors.isEmpty()) << tableErrors.join('\n').toStdString();
    ASSERT_TRUE(t->FindKey(Key(3)));
    EXPECT_EQ(t->FieldByName("NAME")->AsString(), zero);
    return;
  }
  ASSERT_EQ(tableErrors.size(), 1) << tableErrors.join('\n').toStdString();
  EXPECT_TRUE(tableErrors.front().contains(QStringLiteral("|Post|Nepodařilo se zapsat do tabulky FIRM")));
  EXPECT_TRUE(messages.front().contains(QStringLiteral("sloupec NAME, věta s klíčem 3"))) << messages.front().toStdString();
  EXPECT_EQ(Walk(t), (QStringList{"F1", "F2", "F4", "F5"}));
}

INSTANTIATE_TEST_SUITE_P(SQLite, DBBatch, ::testing::Values(TestEngine::SQLite), TestEngineName);
INSTANTIATE_TEST_SUITE_P(PostgreSQL, DBBatch, ::testing::Values(TestEngine::PostgreSQL), TestEngineName);

}  // namespace
