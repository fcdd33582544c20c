/*
 * Runs each test against every database engine the DBEngines fixture is instantiated for, checking
 * how TPellTable and TPellQuery behave. A table is built by CreateFirm, opened with OpenTable and
 * filled through AddFirm or Append and PostTable. Walks, FindKey, FindNearest, ranges, edits,
 * deletes and image files are then checked against the rows that come back. Failures are collected
 * by the fixture in errors, tableErrors and queryErrors, so several tests check for a message with
 * a given text or check that these lists stay empty.
 */
#include <gtest/gtest.h>

#include <QSet>

#include "RecordedDialogs.h"
#include "DBTestFixture.h"
#include "PellDialogs.h"

TEST_P(DBEngines, CreateAppendWalkAndFindKey) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable()) << errors.join("\n").toStdString();
  EXPECT_EQ(t->FieldCount(), 8);
  AddFirm(t, 3, "Hora", "Brno");
  AddFirm(t, 1, "Čáp", "Praha");
  AddFirm(t, 2, "Chalupa", "Brno");
  AddFirm(t, 4, "Cibulka", "Praha");
  EXPECT_EQ(t->RecordCount(), 4);
  // The rows were appended as CF 3, 1, 2, 4, and the walk on the primary index returns them sorted
  // by CF.
  EXPECT_EQ(Walk(t, "CF"), QStringList({"1", "2", "3", "4"}));
  t->SetIndexName("iNAME");
  // Czech collation puts "Č" after "C" and "ch" after "h", which gives this order under iNAME.
  EXPECT_EQ(Walk(t), QStringList({"Cibulka", "Čáp", "Hora", "Chalupa"}));
  // iNAME is case-insensitive (TableImagesRoundTrip checks ixCaseInsensitive), so "čÁP" finds
  // "Čáp".
  EXPECT_TRUE(t->FindKey({"čÁP"}));
  EXPECT_EQ(t->FieldByName("CF")->AsInteger(), 1);
  t->Next();
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Hora");
  EXPECT_FALSE(t->FindKey({"Novák"}));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Hora");  // not moved
  // An empty index name returns the cursor to the primary index, so the FindKey below compares CF.
  t->SetIndexName("");
  EXPECT_EQ(t->GetIndexName(), "");
  EXPECT_TRUE(t->FindKey({2}));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Chalupa");
  EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
}

TEST_P(DBEngines, QueryWithParameters) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  AddFirm(t, 1, "Alfa", "Brno");
  AddFirm(t, 2, "Beta", "Praha");
  TPellQuery* q = engine->AddQuery("Q");
  // The statement is given as a list of lines, and the parameter's name may be quoted.
  q->SQL = QStringList{"SELECT \"NAME\" FROM \"FIRM\"", "WHERE \"CITY\" = :\"CITY\""};
  q->ParamByName("CITY")->SetAsString("Praha");
  ASSERT_TRUE(q->OpenQuery()) << errors.join("\n").toStdString();
  ASSERT_FALSE(q->Eof());
  EXPECT_EQ(q->FieldByName("NAME")->AsString(), "Beta");
  q->Next();
  EXPECT_TRUE(q->Eof());
  q->Close();
  q->SQL = QStringList{"UPDATE \"FIRM\" SET \"CITY\" = :CITY WHERE \"CF\" = :CF"};
  // Only CF is set for this new text. CITY still holds "Praha" from before and the run succeeds,
  // so a parameter with the same name keeps its value across a change of SQL.
  q->ParamByName("CF")->SetAsInteger(1);
  ASSERT_TRUE(q->ExecSQL());
  EXPECT_EQ(q->RowsAffected(), 1);
}

// One parameter may stand for columns of different types: each place takes
// the value as its own column's type.
TEST_P(DBEngines, OneParameterForColumnsOfTwoTypes) {
  TPellQuery* q = engine->AddQuery("Q");
  // Two statements run in one ExecSQL. The CREATE must come first for the INSERT to find T, and :V
  // fills an INTEGER and a VARCHAR column.
  q->SQL = QStringList{"CREATE TABLE \"T\" (\"A\" INTEGER, \"B\" VARCHAR(10));",
                       "INSERT INTO \"T\" (\"A\", \"B\") VALUES (:V, :V)"};
  q->ParamByName("V")->SetAsInteger(7);
  ASSERT_TRUE(q->ExecSQL()) << errors.join("\n").toStdString();
  // Only the one row exists, and it matches both through A = 7 and through B = '7', so
  // RowsAffected is 1 and A becomes 8.
  q->SQL = QStringList{"UPDATE \"T\" SET \"A\" = :V + 1 WHERE \"A\" = :V OR \"B\" = :V"};
  ASSERT_TRUE(q->ExecSQL()) << errors.join("\n").toStdString();
  EXPECT_EQ(q->RowsAffected(), 1);
  TPellQuery* r = engine->AddQuery("R");
  // B holds the text "7", so the row is found only if :V is compared to B as text.
  r->SQL = QStringList{"SELECT \"A\", \"B\" FROM \"T\" WHERE \"B\" = :V OR \"A\" = :V"};
  r->ParamByName("V")->SetAsInteger(7);
  ASSERT_TRUE(r->OpenQuery()) << errors.join("\n").toStdString();
  ASSERT_FALSE(r->Eof());
  EXPECT_EQ(r->FieldByName("A")->AsInteger(), 8);
  EXPECT_EQ(r->FieldByName("B")->AsString(), "7");
}

// ExecSQL keeps its prepared statements and the parameters they name between runs:
// new values, a changed text, cleared parameters, statements that need what the one
// before them made, and a failed run.
TEST_P(DBEngines, RepeatedExecSqlRunsTheCurrentTextAndValues) {
  TPellQuery* q = engine->AddQuery("Q");
  q->SQL = QStringList{"CREATE TABLE \"T\" (\"A\" INTEGER, \"B\" VARCHAR(10));",
                       "INSERT INTO \"T\" (\"A\", \"B\") VALUES (:A, :B)"};
  q->ParamByName("A")->SetAsInteger(1);
  q->ParamByName("B")->SetAsString("jedna");
  ASSERT_TRUE(q->ExecSQL()) << errors.join("\n").toStdString();
  // A and B are not set again before the first run of this loop, so they carry over from the
  // CREATE/INSERT run.
  q->SQL = QStringList{"INSERT INTO \"T\" (\"A\", \"B\") VALUES (:A, :B)"};
  for (int a = 2; a <= 3; ++a) {
    q->ParamByName("A")->SetAsInteger(a);
    q->ParamByName("B")->SetAsString(QString::number(a));
    ASSERT_TRUE(q->ExecSQL());
    EXPECT_EQ(q->RowsAffected(), 1);
  }
  q->SQL = QStringList{"INSERT INTO \"NOTHERE\" (\"A\") VALUES (:A)"};
  // The table does not exist, so the run fails. The next text must still prepare and run normally
  // after this failure.
  EXPECT_FALSE(q->ExecSQL());
  q->SQL = QStringList{"UPDATE \"T\" SET \"B\" = 'x' WHERE \"A\" >= :A"};
  q->ParamByName("A")->SetAsInteger(2);
  ASSERT_TRUE(q->ExecSQL());
  // Rows 2 and 3 match A >= 2.
  EXPECT_EQ(q->RowsAffected(), 2);
  // After ClearParams the parameters made anew are bound; one not made again is missing.
  q->ClearParams();
  // A was cleared and not set again, so the run fails instead of binding NULL.
  EXPECT_FALSE(q->ExecSQL());
  q->ParamByName("A")->SetAsInteger(3);
  ASSERT_TRUE(q->ExecSQL());
  // Only row 3 matches A >= 3.
  EXPECT_EQ(q->RowsAffected(), 1);
  // A new text with as many parameters under other names binds its own.
  q->SQL = QStringList{"UPDATE \"T\" SET \"B\" = 'jedna' WHERE \"A\" = :C"};
  q->ParamByName("C")->SetAsInteger(1);
  // Row 1 already holds "jedna", yet it still counts as one affected row.
  ASSERT_TRUE(q->ExecSQL());
  EXPECT_EQ(q->RowsAffected(), 1);
  TPellQuery* r = engine->AddQuery("R");
  r->SQL = QStringList{"SELECT \"A\", \"B\" FROM \"T\" ORDER BY \"A\""};
  ASSERT_TRUE(r->OpenQuery());
  QStringList rows;
  for (; !r->Eof(); r->Next()) rows << r->FieldByName("A")->AsString() + r->FieldByName("B")->AsString();
  // Row 1 keeps "jedna" from the :C update. Rows 2 and 3 hold "x" from the earlier UPDATEs.
  EXPECT_EQ(rows, QStringList({"1jedna", "2x", "3x"}));
}

TEST_P(DBEngines, NavigationFlagsPriorAndLast) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  // A freshly opened empty table is at both ends at once.
  EXPECT_TRUE(t->Eof() && t->Bof() && t->IsEmpty());
  for (int i = 1; i <= 5; ++i) AddFirm(t, i, QStringLiteral("F%1").arg(i));
  t->Last();
  // After Last, Eof is already true while the cursor still stands on record 5.
  EXPECT_TRUE(t->Eof());
  EXPECT_EQ(t->FieldByName("CF")->AsInteger(), 5);
  QStringList back;
  // "1" is collected before the loop stops, so Bof turns true only when Prior finds no row before
  // the first.
  for (; !t->Bof(); t->Prior()) back << t->FieldByName("CF")->AsString();
  EXPECT_EQ(back, QStringList({"5", "4", "3", "2", "1"}));
  t->First();
  EXPECT_TRUE(t->Bof());
  EXPECT_FALSE(t->Eof());
  t->Next();
  t->Next();
  t->Prior();
  // Two steps forward from 1 and one back give 2.
  EXPECT_EQ(t->FieldByName("CF")->AsInteger(), 2);
}

TEST_P(DBEngines, FindNearestAndRanges) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  AddFirm(t, 1, "Adam", "Brno");
  AddFirm(t, 2, "Bedřich", "Praha");
  AddFirm(t, 3, "Cyril", "Brno");
  AddFirm(t, 4, "David", "Ostrava");
  AddFirm(t, 5, "Emil", "Praha");
  t->SetIndexName("iCITY");
  // No row has "Olomouc". The first row after it is the Ostrava one.
  EXPECT_TRUE(t->FindNearest({"Olomouc"}));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "David");
  // Nothing sorts after "Zlín". FindNearest returns false and leaves the cursor on the last row in
  // index order.
  EXPECT_FALSE(t->FindNearest({"Zlín"}));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Emil");  // the last record
  ASSERT_TRUE(t->SetRange({"Praha"}, {"Praha"}));
  EXPECT_EQ(Walk(t), QStringList({"Bedřich", "Emil"}));
  EXPECT_EQ(t->RecordCount(), 2);
  // A key outside the current range is not found, even though the row exists.
  EXPECT_FALSE(t->FindKey({"Brno"}));
  // The ends may have different part counts. The start ("Brno","B") leaves out Adam ("A" < "B"),
  // and the one-part end takes every Ostrava row.
  ASSERT_TRUE(t->SetRange({"Brno", "B"}, {"Ostrava"}));
  EXPECT_EQ(Walk(t), QStringList({"Cyril", "David"}));
  t->CancelRange();
  EXPECT_EQ(t->RecordCount(), 5);
  EXPECT_EQ(Walk(t).size(), 5);
}

TEST_P(DBEngines, NullKeysAndDescendingIndexesWalkEveryRow) {
  TPellTable* t = CreateFirm();
  t->IndexDefs.Add("iDESC", "CITY;NAME", ixDescending);
  ASSERT_TRUE(engine->CreateTable(t));
  ASSERT_TRUE(t->OpenTable());
  AddFirm(t, 1, "A", "Brno");
  AddFirm(t, 2, "B");
  AddFirm(t, 3, "C", "Praha");
  AddFirm(t, 4, "D");
  AddFirm(t, 5, "E", "Brno");
  t->SetIndexName("iCITY");
  // Rows with a NULL CITY come first (B, D), then Brno (A, E), then Praha (C).
  EXPECT_EQ(Walk(t), QStringList({"B", "D", "A", "E", "C"}));
  QStringList back;
  for (t->Last(); !t->Bof(); t->Prior()) back << t->FieldByName("NAME")->AsString();
  // The backward walk gives exactly the reverse of the forward walk, NULL keys included.
  EXPECT_EQ(back, QStringList({"C", "E", "A", "D", "B"}));
  t->SetIndexName("iDESC");
  // Both parts descend, so Praha comes first and within Brno E comes before A. The NULL cities
  // come last.
  EXPECT_EQ(Walk(t), QStringList({"C", "E", "A", "D", "B"}));
  // A NULL key value is searched like any other. D is the first NULL-city row in descending order.
  EXPECT_TRUE(t->FindKey({QVariant()}));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "D");
}

// Ranges over parts that may be NULL (and the whole table), walked forward,
// backward, and both ways with a write before every step (each step then
// searches again from the current key).
TEST_P(DBEngines, RangesOverNullPartsWalkTheSameRowsEveryWay) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  // A nullptr name or city is stored as NULL through Clear, not as an empty string.
  auto add = [&](int cf, const char* name, const char* city) {
    ASSERT_TRUE(t->Append());
    t->FieldByName("CF")->SetAsInteger(cf);
    for (auto [field, value] : {std::pair{"NAME", name}, std::pair{"CITY", city}})
      value ? t->FieldByName(field)->SetAsString(QString::fromUtf8(value)) : t->FieldByName(field)->Clear();
    ASSERT_TRUE(t->PostTable());
  };
  add(1, "A", nullptr);
  add(2, nullptr, "Brno");
  add(3, "B", "Brno");
  add(4, "C", "Brno");
  add(5, nullptr, "Praha");
  add(6, "A", "Praha");
  add(7, "B", "Praha");
  t->SetIndexName("iCITY");
  struct Case {
    QVariantList start, end;
    QStringList cfs;
  };
  // Under iCITY the rows run 1 (NULL city); 2 (NULL name), 3, 4 in Brno; 5 (NULL name), 6, 7 in
  // Praha. For example, ("Brno","B")..("Praha","A") starts at 3 and ends at 6, because 5's NULL
  // name sorts before "A".
  const Case cases[] = {
      {{"Brno"}, {"Brno"}, {"2", "3", "4"}},
      {{"Brno", "B"}, {"Praha", "A"}, {"3", "4", "5", "6"}},
      {{"Brno", "C"}, {"Praha"}, {"4", "5", "6", "7"}},
      {{QVariant()}, {"Brno", "B"}, {"1", "2", "3"}},
      {{"Praha", QVariant()}, {"Praha", QVariant()}, {"5"}},
      {{QVariant()}, {QVariant()}, {"1"}},
      {{"Brno", QVariant()}, {"Brno", "B"}, {"2", "3"}},
      {{"Praha", QVariant()}, {"Praha"}, {"5", "6", "7"}},
      {{}, {}, {"1", "2", "3", "4", "5", "6", "7"}},
  };
  for (const Case& c : cases) {
    // An empty start stands for the whole table, so the range is cancelled instead of set.
    if (c.start.isEmpty())
      t->CancelRange();
    else
      ASSERT_TRUE(t->SetRange(c.start, c.end));
    EXPECT_EQ(Walk(t, "CF"), c.cfs) << c.cfs.join(',').toStdString();
    QStringList back;
    // Prepending while walking backward lets the result be compared with the same forward list.
    for (t->Last(); !t->Bof(); t->Prior()) back.prepend(t->FieldByName("CF")->AsString());
    EXPECT_EQ(back, c.cfs);
    QStringList written;
    for (t->First(); !t->Eof(); t->Next()) {
      written << t->FieldByName("CF")->AsString();
      ASSERT_TRUE(t->Edit());
      // The "x"/"y" prefix makes each Post change the value. An unchanged value would be left out
      // of the update, as AnEditWritesOnlyTheColumnsWhoseValueChanged shows.
      t->FieldByName("NOTE")->SetAsString(QStringLiteral("x") + written.back());
      ASSERT_TRUE(t->PostTable());
    }
    EXPECT_EQ(written, c.cfs);
    written.clear();
    for (t->Last(); !t->Bof(); t->Prior()) {
      written.prepend(t->FieldByName("CF")->AsString());
      ASSERT_TRUE(t->Edit());
      t->FieldByName("NOTE")->SetAsString(QStringLiteral("y") + written.front());
      ASSERT_TRUE(t->PostTable());
    }
    EXPECT_EQ(written, c.cfs);
    // RecordCount counts only the rows inside the range.
    EXPECT_EQ(t->RecordCount(), c.cfs.size());
  }

  // FindNearest from NULL values, over the whole table and inside a range: the
  // first row at or after them (none: the last row, and false).
  struct Nearest {
    QVariantList range, values;
    const char* cf;
    bool found;
  };
  // Traced on the order above: (NULL,"B") lies after row 1's (NULL,"A"), so 2 is found.
  // ("Brno","D") lies after every Brno row, so 5 is found. ("Praha","C") lies after all rows and
  // returns false on 7. Inside the Brno range, a NULL city below the range gives its first row, 2.
  const Nearest nearest[] = {
      {{}, {QVariant()}, "1", true},
      {{}, {QVariant(), QVariant()}, "1", true},
      {{}, {QVariant(), "B"}, "2", true},
      {{}, {"Brno", QVariant()}, "2", true},
      {{}, {"Brno", "D"}, "5", true},
      {{}, {"Praha", QVariant()}, "5", true},
      {{}, {"Praha", "C"}, "7", false},
      {{"Brno"}, {"Brno", QVariant()}, "2", true},
      {{"Brno"}, {"Brno", "BB"}, "4", true},
      {{"Brno"}, {QVariant()}, "2", true},
      {{QVariant()}, {QVariant(), "0"}, "1", true},
      {{"Praha", QVariant()}, {"Praha", QVariant()}, "5", true},
  };
  for (const Nearest& c : nearest) {
    if (c.range.isEmpty())
      t->CancelRange();
    else
      ASSERT_TRUE(t->SetRange(c.range, c.range));
    EXPECT_EQ(t->FindNearest(c.values), c.found) << c.cf;
    EXPECT_EQ(t->FieldByName("CF")->AsString(), c.cf);
  }
}

TEST_P(DBEngines, EditPostCancelAndDelete) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  for (int i = 1; i <= 4; ++i) AddFirm(t, i, QStringLiteral("F%1").arg(i));
  ASSERT_TRUE(t->FindKey({2}));
  ASSERT_TRUE(t->Edit());
  t->FieldByName("NAME")->SetAsString("Změněno");
  // Cancel throws away the edited value, and the field reads its stored "F2" again.
  t->Cancel();
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "F2");
  ASSERT_TRUE(t->Edit());
  t->FieldByName("NAME")->SetAsString("Změněno");
  ASSERT_TRUE(t->PostTable());
  // The record posted was an edit, not an appended row.
  EXPECT_FALSE(t->NewRecordPosted());
  ASSERT_TRUE(t->FindKey({2}));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Změněno");
  ASSERT_TRUE(t->DeleteInTable());
  EXPECT_EQ(t->FieldByName("CF")->AsInteger(), 3);  // the next record
  t->Last();
  ASSERT_TRUE(t->DeleteInTable());
  // With no row after the deleted last one, the cursor moves back, and Eof is set because it
  // stands on the last row.
  EXPECT_EQ(t->FieldByName("CF")->AsInteger(), 3);  // after the last: the previous one
  EXPECT_TRUE(t->Eof());
  EXPECT_EQ(Walk(t, "CF"), QStringList({"1", "3"}));
  // Setting a field outside edit state is refused and reported.
  t->FieldByName("NAME")->SetAsString("x");
  // The refused write is reported twice: a "|Field|" entry in tableErrors and a message containing
  // "POLE" in errors.
  EXPECT_TRUE(tableErrors.last().contains("|Field|"));
  EXPECT_TRUE(errors.last().contains("POLE"));
}

// A column given the value it already holds is left out of the update: a
// change another writer made to it meanwhile stays, the changed column is written.
TEST_P(DBEngines, AnEditWritesOnlyTheColumnsWhoseValueChanged) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  AddFirm(t, 1, QStringLiteral("Alfa"), QStringLiteral("Praha"));
  ASSERT_TRUE(t->FindKey({1}));
  ASSERT_TRUE(t->Edit());
  // NAME is given the value it already holds, so it is the column the update must leave out.
  t->FieldByName("NAME")->SetAsString(QStringLiteral("Alfa"));
  t->FieldByName("CITY")->SetAsString(QStringLiteral("Brno"));
  TPellQuery* q = engine->AddQuery(QStringLiteral("Other"));
  // This query writes on the same engine while the table is still in edit state on that row.
  q->SQL = QStringList{QStringLiteral("UPDATE FIRM SET NAME = 'Jiná' WHERE CF = 1")};
  ASSERT_TRUE(q->ExecSQL());
  ASSERT_TRUE(t->PostTable());
  ASSERT_TRUE(t->FindKey({1}));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Jiná");
  EXPECT_EQ(t->FieldByName("CITY")->AsString(), "Brno");
  EXPECT_TRUE(tableErrors.isEmpty()) << tableErrors.join('\n').toStdString();
}

// Editing every row while walking visits each row once, in order.
TEST_P(DBEngines, EditingWhileWalkingVisitsEveryRowOnce) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  // Names run N999 down to N700 as CF rises, so iNAME walks the rows in the opposite order to
  // their inserts.
  for (int i = 1; i <= 300; ++i) AddFirm(t, i, QStringLiteral("N%1").arg(1000 - i));
  t->SetIndexName("iNAME");
  int visited = 0;
  for (t->First(); !t->Eof(); t->Next()) {
    ASSERT_TRUE(t->Edit());
    t->FieldByName("CITY")->SetAsString("X");
    ASSERT_TRUE(t->PostTable());
    ++visited;
  }
  EXPECT_EQ(visited, 300);
  TPellQuery* q = engine->AddQuery("Q");
  // The count shows that every row was written, not just visited.
  q->SQL = QStringList{"SELECT COUNT(*) AS N FROM \"FIRM\" WHERE \"CITY\" = 'X'"};
  ASSERT_TRUE(q->OpenQuery());
  EXPECT_EQ(q->FieldByName("N")->AsInteger(), 300);
}

// A record's values are taken from its row when first read: a value read late
// is still the record's own, however the statement that read the row ended
// (the walk's end, a write on the connection, a search that found nothing).
TEST_P(DBEngines, ValuesReadLateAreTheRecordsOwn) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  for (int i = 1; i <= 4; ++i) AddFirm(t, i, QStringLiteral("F%1").arg(i), QStringLiteral("C%1").arg(i));
  // A second table object on FIRM within the same engine, so its writes run on the connection that
  // t is reading with.
  TPellTable* other = engine->AddTable("OTHER", "FIRM");
  ASSERT_TRUE(other->OpenTable());
  TField* cf = t->FieldByName("CF");
  TField* name = t->FieldByName("NAME");
  TField* city = t->FieldByName("CITY");

  // The loop stops only when Next finds no row, so the statement reading the rows has run out.
  for (t->First(); !t->Eof();) t->Next();
  EXPECT_EQ(name->AsString(), "F4");
  for (t->Last(); !t->Bof();) t->Prior();
  EXPECT_EQ(name->AsString(), "F1");

  t->Next();  // walking, on 2
  // The write happens while t is in the middle of a forward walk.
  AddFirm(other, 10, "X");
  EXPECT_EQ(name->AsString(), "F2");
  t->Next();
  EXPECT_EQ(cf->AsInteger(), 3);
  // The failed search leaves the cursor, and its values, on row 3.
  EXPECT_FALSE(t->FindKey({99}));
  EXPECT_EQ(city->AsString(), "C3");
  t->Next();
  ASSERT_TRUE(t->Edit());
  t->FieldByName("NOTE")->SetAsString("upraveno");
  t->Cancel();
  EXPECT_EQ(name->AsString(), "F4");
  // Cancel restores the NOTE that was read from the row, which is NULL.
  EXPECT_TRUE(t->FieldByName("NOTE")->IsNull());

  // A value served by OnGetField in place of the stored one, beside stored ones.
  t->OnGetField = [](TDataSet* ds, TField* field, QString& value, bool& inherited) {
    if (field->FieldName() != "CITY") return;
    value = ds->FieldByName("NAME")->AsString() + "!";
    // Setting inherited to false makes the handler's text replace the stored CITY. Other fields
    // still read their stored values.
    inherited = false;
  };
  ASSERT_TRUE(t->FindKey({2}));
  EXPECT_EQ(city->AsString(), "F2!");
  EXPECT_EQ(name->AsString(), "F2");
  EXPECT_EQ(city->Value(), QVariant("F2!"));
  // The handler is removed so that later reads in this test see stored values.
  t->OnGetField = nullptr;

  // Queries: both kinds, a write on the connection and the end of the rows.
  TPellQuery* q = engine->AddQuery("Q");
  int added = 20;
  // Both the buffered query and the forward-only one are checked with the same steps.
  for (bool forwardOnly : {false, true}) {
    q->Close();
    q->UniDirectional = forwardOnly;
    q->SQL = QStringList{"SELECT \"CF\", \"NAME\" FROM \"FIRM\" WHERE \"CF\" < 10 ORDER BY \"CF\""};
    ASSERT_TRUE(q->OpenQuery());
    q->Next();
    // A write on the connection between the query's Next and the read of its values.
    AddFirm(other, ++added, "Y");
    EXPECT_EQ(q->FieldByName("NAME")->AsString(), "F2");
    while (!q->Eof()) q->Next();
    EXPECT_EQ(q->FieldByName("NAME")->AsString(), "F4") << forwardOnly;
  }
  EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
}

// A walk from the first or last record goes on from that record even when
// another connection changed the table's ends meanwhile.
TEST_P(DBEngines, AWalkFromAnEndGoesOnFromItsRecordAfterOthersWrote) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  for (int i = 1; i <= 4; ++i) AddFirm(t, i * 10, QStringLiteral("F%1").arg(i));
  // A second engine on the same profile, so its writes come from another connection.
  TDBEngine writer;
  ASSERT_TRUE(OpenProfileOn(Engine(), writer, ProfilePath()));
  TPellTable* w = writer.AddTable("", "FIRM");
  ASSERT_TRUE(w->OpenTable());
  TField* cf = t->FieldByName("CF");

  t->First();
  // CF 5 goes before the record the walk stands on. Next must still go on from 10 to 20 instead of
  // starting over.
  AddFirm(w, 5, "nový první");  // before the current record
  t->Next();
  EXPECT_EQ(cf->AsInteger(), 20);

  t->Last();
  ASSERT_TRUE(w->FindKey({40}));
  // The record t stands on is deleted under it. Prior must still find 30, the row before 40.
  ASSERT_TRUE(w->DeleteInTable());  // the current record itself
  t->Prior();
  EXPECT_EQ(cf->AsInteger(), 30);

  t->First();
  AddFirm(w, 25, "mezi");  // ahead of the walk: it meets it
  QStringList rows;
  for (; !t->Eof(); t->Next()) rows << cf->AsString();
  // 5 was added earlier and 25 just now. 40 is gone, so it is missing from the list.
  EXPECT_EQ(rows, QStringList({"5", "10", "20", "25", "30"}));
  EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
}

TEST_P(DBEngines, KeyViolationIsReportedAndLeavesBrowseState) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  AddFirm(t, 1, "A");
  ASSERT_TRUE(t->Append());
  t->FieldByName("CF")->SetAsInteger(1);
  // CF 1 already exists, so the post breaks the primary key.
  EXPECT_FALSE(t->PostTable());
  ASSERT_EQ(tableErrors.size(), 1);
  EXPECT_TRUE(tableErrors[0].endsWith("|Post|Nepodařilo se zapsat do tabulky FIRM v profilu FIRMA."))
      << tableErrors[0].toStdString();
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].startsWith("Tabulka FIRM, Profil FIRMA, Operation ULOŽENÍ TABULKY, ErrCode "));
  // After the failed post the table is back in browse state, and the duplicate row was not stored.
  EXPECT_EQ(t->State(), dsBrowse);
  EXPECT_EQ(t->RecordCount(), 1);
  EXPECT_NE(t->LastErrorCode, 0);
}

TEST_P(DBEngines, ValuesRoundTripExactly) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  // The extra 1e-12 keeps the value off an exact millisecond, so only an exact round trip of the
  // double passes the memcmp below.
  const TDateTime stamp = PellDateTime::encodeDate(2024, 12, 31) + PellDateTime::encodeTime(13, 5, 9, 123) + 1e-12;
  const TCurrency money = 123456789012345;  // 12 345 678 901,2345
  // The blob holds a zero byte and high bytes, so it must be stored as raw bytes and not as text.
  QByteArray blob("\x00\x01\xff\xfe", 4);
  ASSERT_TRUE(t->Append());
  t->FieldByName("CF")->SetAsInteger(1);
  t->FieldByName("EDDATE")->SetAsDateTime(stamp);
  t->FieldByName("MONEY")->SetAsCurrency(money);
  t->FieldByName("ACTIVE")->SetAsBoolean(true);
  t->FieldByName("NOTE")->SetAsString("Příliš žluťoučký kůň\r\núpěl");
  t->FieldByName("DATA")->SetAsBytes(blob);
  ASSERT_TRUE(t->PostTable());
  t->Close();
  ASSERT_TRUE(t->OpenTable());
  double read = t->FieldByName("EDDATE")->AsDateTime();
  EXPECT_EQ(memcmp(&read, &stamp, sizeof read), 0) << QString::number(read, 'g', 17).toStdString() << " "
                                                   << QString::number(stamp, 'g', 17).toStdString();
  EXPECT_EQ(t->FieldByName("MONEY")->AsCurrency(), money);
  EXPECT_TRUE(t->FieldByName("ACTIVE")->AsBoolean());
  EXPECT_EQ(t->FieldByName("NOTE")->AsString(), "Příliš žluťoučký kůň\r\núpěl");
  EXPECT_EQ(t->FieldByName("DATA")->AsBytes(), blob);
  // NAME was never set, so the row holds the column's default, an empty string and not NULL.
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "");  // the column default
  EXPECT_FALSE(t->FieldByName("NAME")->IsNull());
  ASSERT_TRUE(t->Edit());
  // Clear writes NULL, which must read back as IsNull, unlike the default.
  t->FieldByName("NAME")->Clear();
  ASSERT_TRUE(t->PostTable());
  EXPECT_TRUE(t->FieldByName("NAME")->IsNull());
}

TEST_P(DBEngines, RenameEmptyAndDeleteTable) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  AddFirm(t, 1, "A");
  AddFirm(t, 2, "B");
  ASSERT_TRUE(t->RenameTable("FIRM2"));
  EXPECT_EQ(t->GetTableName(), "FIRM2");
  // The renamed table must be opened again before it can be walked.
  ASSERT_TRUE(t->OpenTable());
  t->SetIndexName("iNAME");  // indexes follow the table
  EXPECT_EQ(t->GetIndexName(), "iNAME");
  EXPECT_EQ(Walk(t), QStringList({"A", "B"}));
  EXPECT_FALSE(engine->ExistsTable("FIRM"));
  // The renamed table is found by its name with the ".tbl" extension.
  EXPECT_TRUE(engine->ExistsTable("FIRM2.tbl"));
  ASSERT_TRUE(t->EmptyTable());
  EXPECT_EQ(t->RecordCount(), 0);
  ASSERT_TRUE(t->DeleteTable());
  EXPECT_FALSE(engine->ExistsTable("FIRM2"));
  // After DeleteTable the table cannot be opened, and the failure is reported under its new name.
  EXPECT_FALSE(t->OpenTable());
  EXPECT_TRUE(tableErrors.last().endsWith("|Open|Tabulku FIRM2 v profilu FIRMA nebylo možné otevřít."));
}

TEST_P(DBEngines, TableImagesRoundTrip) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  AddFirm(t, 1, "Čáp", "Brno");
  AddFirm(t, 2, "Hora");
  const QString image = root.path() + "/tmp/FIRM" + engine->GetTableFileExt();
  // The image is saved inside a read transaction and committed before the table is changed.
  ASSERT_TRUE(engine->StartReadTransaction());
  ASSERT_TRUE(engine->SaveTableImage("FIRM", image));
  ASSERT_TRUE(engine->Commit());
  ASSERT_TRUE(t->EmptyTable());
  AddFirm(t, 9, "Jiný");
  ASSERT_TRUE(engine->LoadTableImage(image, "FIRM"));
  ASSERT_TRUE(t->OpenTable());
  // Loading the image replaces the table's rows. "Jiný", added after the save, is gone.
  EXPECT_EQ(Walk(t), QStringList({"Čáp", "Hora"}));
  const TIndexDef* index = t->IndexDefs.Find("iNAME");
  ASSERT_NE(index, nullptr);
  // The image also brings back the index definitions, with the case-insensitive flag and the
  // primary key on CF.
  EXPECT_TRUE(index->Options & ixCaseInsensitive);
  ASSERT_NE(t->IndexDefs.Primary(), nullptr);
  EXPECT_EQ(t->IndexDefs.Primary()->Fields, "CF");
  EXPECT_FALSE(engine->LoadTableImage(root.path() + "/missing.tbl", "FIRM"));
}

// An image may name its table otherwise and then loads as that table; the
// lock against writers is taken inside a transaction and ends with it.
TEST_P(DBEngines, TableImageUnderAnotherNameAndTableLock) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  AddFirm(t, 1, "Čáp", "Brno");
  t->Close();
  const QString image = root.path() + "/tmp/COPY" + engine->GetTableFileExt();
  ASSERT_TRUE(engine->StartTransaction());
  ASSERT_TRUE(engine->LockTableAgainstWriters("FIRM"));
  // The third argument stores the rows under the name #Tmp_FIRM in the image.
  ASSERT_TRUE(engine->SaveTableImage("FIRM", image, "#Tmp_FIRM"));
  EXPECT_FALSE(engine->LoadTableImage(image, "FIRM"));  // the image holds #Tmp_FIRM only
  ASSERT_TRUE(engine->LoadTableImage(image, "#Tmp_FIRM"));
  ASSERT_TRUE(engine->Commit());
  // After the commit, a lock on a table that does not exist fails.
  EXPECT_FALSE(engine->LockTableAgainstWriters("NOSUCH"));
  TPellTable* copy = engine->AddTable("Copy", "#Tmp_FIRM");
  ASSERT_TRUE(copy->OpenTable());
  EXPECT_EQ(Walk(copy), QStringList({"Čáp"}));
  EXPECT_NE(copy->IndexDefs.Find("iNAME"), nullptr);
}

TEST_P(DBEngines, RestructureKeepsRows) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  AddFirm(t, 1, "A", "Brno");
  TFieldDefs fields = t->FieldDefs;
  // CITY is removed and PHONE added. The iCITY index is dropped too, since it is built on CITY.
  fields.erase(fields.begin() + fields.IndexOf("CITY"));
  fields.Add("PHONE", ftString, 20);
  t->FieldDefs = fields;
  t->IndexDefs.erase(t->IndexDefs.begin() + t->IndexDefs.IndexOf("iCITY"));
  ASSERT_TRUE(engine->RestructureTable(t));
  // RestructureTable leaves the table open on the same row, whose kept values still read as
  // before.
  ASSERT_TRUE(t->Active());
  EXPECT_EQ(t->FindField("CITY"), nullptr);
  ASSERT_NE(t->FindField("PHONE"), nullptr);
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "A");
  EXPECT_EQ(t->IndexDefs.IndexOf("iCITY"), -1);
  EXPECT_GE(t->IndexDefs.IndexOf("iNAME"), 0);
}

TEST_P(DBEngines, IniTableAndIndexNames) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  t->SetIndexName("");
  EXPECT_EQ(t->GetIndexName(), "");
  t->IniTable("FIRM", "");
  // IniTable with the table and index the cursor already uses does not close it.
  EXPECT_TRUE(t->Active());  // same table, same index: stays open
  t->IniTable("FIRM", "iNAME");
  // A different index closes the table, and it must be opened again.
  EXPECT_FALSE(t->Active());
  ASSERT_TRUE(t->OpenTable());
  EXPECT_EQ(t->GetIndexName(), "iNAME");
  t->SetIndexName("iNONE");
  // An unknown index name is reported with an "|IndexName|" entry in tableErrors.
  EXPECT_TRUE(tableErrors.last().contains("|IndexName|"));
}

TEST_P(DBEngines, QueryErrorsQuoteTheStatement) {
  TPellQuery* q = engine->AddQuery("Q");
  q->SQL = QStringList{"SELEC * FROM \"NIC\""};
  EXPECT_FALSE(q->ExecSQL());
  ASSERT_EQ(queryErrors.size(), 1);
  // The failing statement's text follows the message after a carriage return.
  EXPECT_TRUE(queryErrors[0].endsWith("|ExecSQL|Nelze provést SQL: \rSELEC * FROM \"NIC\""));
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].startsWith("Query Profil FIRMA, Operation ExecSQL, ErrCode "));
  EXPECT_TRUE(errors[0].endsWith("\rSELEC * FROM \"NIC\""));
  // OpenQuery on the same bad text fails and reports under "|Open|".
  EXPECT_FALSE(q->OpenQuery());
  EXPECT_TRUE(queryErrors.last().contains("|Open|Nelze provést SQL: "));
  // A missing parameter value is an error too, never a silent NULL.
  q->SQL = QStringList{"SELECT 1 WHERE 1 = :X"};
  // :X has no value, so the open fails.
  EXPECT_FALSE(q->OpenQuery());
}

TEST_P(DBEngines, QueryProfilNameClosesOnlyOnChange) {
  TPellQuery* q = engine->AddQuery("Q");
  q->SQL = QStringList{"SELECT 1 AS A"};
  ASSERT_TRUE(q->OpenQuery());
  q->SetProfilName("FIRMA");
  // Setting the profile it already has does not close the query.
  EXPECT_TRUE(q->Active());
  q->SetProfilName("JINY");
  EXPECT_FALSE(q->Active());
}

// Rows read by a query stay while a table writes in between.
TEST_P(DBEngines, QueryKeepsRowsWhenTheConnectionWrites) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  // The 50 rows are walked by the query while the table deletes each of them.
  for (int i = 1; i <= 50; ++i) AddFirm(t, i, QStringLiteral("F%1").arg(i));
  TPellQuery* q = engine->AddQuery("Q");
  q->SQL = QStringList{"SELECT \"CF\" FROM \"FIRM\" ORDER BY \"CF\""};
  ASSERT_TRUE(q->OpenQuery());
  int n = 0;
  for (; !q->Eof(); q->Next()) {
    ++n;
    ASSERT_TRUE(t->FindKey({q->FieldByName("CF")->AsInteger()}));
    // Deleting the row on the same connection must not cut short the rows the query has already
    // read.
    ASSERT_TRUE(t->DeleteInTable());
  }
  EXPECT_EQ(n, 50);
  EXPECT_EQ(t->RecordCount(), 0);
}

// A forward-only query walks every row once, also while the connection writes;
// First starts again, and what needs the rows behind is refused, not faked.
TEST_P(DBEngines, ForwardOnlyQueryWalksOnceAndRefusesToLookBack) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  for (int i = 1; i <= 50; ++i) AddFirm(t, i, QStringLiteral("F%1").arg(i));
  TPellQuery* q = engine->AddQuery("Q");
  q->UniDirectional = true;
  // Only CF above 10 is selected, so each pass sees 11 to 50, 40 rows.
  q->SQL = QStringList{"SELECT \"CF\" FROM \"FIRM\" WHERE \"CF\" > :FROM ORDER BY \"CF\""};
  q->ParamByName("FROM")->SetAsInteger(10);
  ASSERT_TRUE(q->OpenQuery());
  // The second pass needs First to start the rows over on a forward-only query.
  for (int pass = 0; pass < 2; ++pass) {
    QList<int> seen;
    for (q->First(); !q->Eof(); q->Next()) {
      seen << q->FieldByName("CF")->AsInteger();
      ASSERT_TRUE(t->FindKey({seen.last()}));
      ASSERT_TRUE(t->Edit());
      t->FieldByName("CITY")->SetAsString(QStringLiteral("Pass %1").arg(pass));
      // Post is used here, not PostTable. Each write goes between two steps of the forward-only
      // walk.
      ASSERT_TRUE(t->Post());
    }
    ASSERT_EQ(seen.size(), 40) << pass;
    EXPECT_EQ(seen.first(), 11);
    EXPECT_EQ(seen.last(), 50);
  }
  EXPECT_TRUE(queryErrors.isEmpty()) << queryErrors.join('\n').toStdString();
  q->First();
  q->Next();
  q->Prior();
  // Prior is refused, so the cursor stays on 12 after First and one Next.
  EXPECT_EQ(q->FieldByName("CF")->AsInteger(), 12);
  // A forward-only query does not count its rows. It returns 0 and reports the refusal.
  EXPECT_EQ(q->RecordCount(), 0);
  ASSERT_EQ(queryErrors.size(), 2);
  EXPECT_TRUE(queryErrors[0].startsWith("-1|Prior|")) << queryErrors[0].toStdString();
  EXPECT_TRUE(queryErrors[1].startsWith("-1|RecordCount|")) << queryErrors[1].toStdString();
  q->Last();
  // Last still works, because it only moves forward to the final row.
  EXPECT_EQ(q->FieldByName("CF")->AsInteger(), 50);
}

// A long forward-only walk (more rows than the server hands over at once) sees
// every row once and in order, also when a transaction commits in the middle
// of it. On the server the rows come from a cursor, which the end of the walk
// closes, not from one whole result.
TEST_P(DBEngines, LongForwardOnlyWalkOutlivesACommit) {
  // CreateFirm's table is not opened. The rows come from one multi-row INSERT.
  CreateFirm();
  TPellQuery* fill = engine->AddQuery("Fill");
  QStringList rows;
  for (int i = 1; i <= 2500; ++i) rows << QStringLiteral("(%1, 'F%1')").arg(i);
  fill->SQL = QStringList{"INSERT INTO \"FIRM\" (\"CF\", \"NAME\") VALUES " + rows.join(',')};
  ASSERT_TRUE(fill->ExecSQL()) << queryErrors.join('\n').toStdString();
  TPellQuery* probe = engine->AddQuery("Probe");
  auto openCursors = [&] {
    probe->Close();
    probe->SQL = QStringList{"SELECT COUNT(*) FROM \"pg_cursors\" WHERE \"is_holdable\""};
    // Returns -1 when the probe cannot open, so a failure is not mistaken for a count.
    return probe->OpenQuery() ? probe->Fields(0)->AsInteger() : -1;
  };
  TPellQuery* q = engine->AddQuery("Q");
  q->UniDirectional = true;
  q->SQL = QStringList{"SELECT \"CF\", \"NAME\" FROM \"FIRM\" ORDER BY \"CF\""};
  ASSERT_TRUE(q->OpenQuery());
  int seen = 0;
  for (; !q->Eof(); q->Next()) {
    ASSERT_EQ(q->FieldByName("CF")->AsInteger(), ++seen);
    ASSERT_EQ(q->FieldByName("NAME")->AsString(), QStringLiteral("F%1").arg(seen));
    // The commit is made once, at row 1200, in the middle of the walk.
    if (seen != 1200) continue;
    ASSERT_TRUE(engine->StartTransaction());
    fill->SQL = QStringList{"UPDATE \"FIRM\" SET \"CITY\" = 'Brno' WHERE \"CF\" = 2000"};
    ASSERT_TRUE(fill->ExecSQL());
    ASSERT_TRUE(engine->Commit());
    if (OnServer()) {
      // In PostgreSQL, pg_cursors lists the session's open cursors, and a holdable one survives
      // the commit. The walk's cursor must be the only one.
      EXPECT_EQ(openCursors(), 1);
    }
  }
  EXPECT_EQ(seen, 2500);
  if (OnServer()) {
    // Reaching the end of the rows must have closed the cursor.
    EXPECT_EQ(openCursors(), 0);
  }
  EXPECT_TRUE(queryErrors.isEmpty()) << queryErrors.join('\n').toStdString();
}

TEST_P(DBEngines, ShowTableErrorAndStOpen) {
  {
    RecordedDialogs dialogs;
    TPellTable* t = CreateFirm();
    t->SetIndexName("iNAME");
    EXPECT_TRUE(ST_Open(t));
    ShowTableError(0x12, "Chyba", t);
    ASSERT_EQ(dialogs.errors.size(), 1);
    // The code is written as eight hex digits, followed by the table, index and profile.
    EXPECT_EQ(dialogs.errors[0], "Chyba: Err=00000012 FIRM / iNAME / FIRMA");
    int lost = -1;
    SetConnectionLostHandler([&](int code) { lost = code; });
    ShowTableError(11276, "Spojení", t);
    // For code 11276 the connection-lost handler is called with 0, and no dialog is added, as the
    // count below shows.
    EXPECT_EQ(lost, 0);
    vQuitMode = true;
    // With vQuitMode set, the error shows no dialog either.
    ShowTableError(5, "Ticho", t);
    vQuitMode = false;
    SetConnectionLostHandler(nullptr);
    EXPECT_EQ(dialogs.errors.size(), 1);
  }
  TPellQuery* q = engine->AddQuery("Q");
  q->SQL = QStringList{"SELECT * FROM \"NIC\""};
  EXPECT_FALSE(ST_Open(q));
  // A table without its engine counts nothing and fails to open.
  TPellTable lone("FIRM");
  EXPECT_EQ(lone.RecordCount(), 0);
  EXPECT_FALSE(ST_Open(&lone));
}

// Walks longer than the pages a server cursor reads, with equal keys across the
// page ends, visit every row once in index order, both ways.
TEST_P(DBEngines, LongWalksCrossPageEnds) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  // 1203 rows carry only the names N0 to N6, so long runs of equal keys cross every page end.
  const int rows = 1203;
  // The rows are inserted in one transaction and committed before the walk.
  ASSERT_TRUE(engine->StartTransaction());
  for (int i = 1; i <= rows; ++i) AddFirm(t, i, QStringLiteral("N%1").arg(i % 7));
  ASSERT_TRUE(engine->Commit());
  t->SetIndexName("iNAME");
  QStringList forward, backward;
  QSet<int> seen;
  // seen collects CF, so a row visited twice or skipped shows in its size even where names repeat.
  for (t->First(); !t->Eof(); t->Next()) {
    forward << t->FieldByName("NAME")->AsString();
    seen.insert(t->FieldByName("CF")->AsInteger());
  }
  for (t->Last(); !t->Bof(); t->Prior()) backward.prepend(t->FieldByName("NAME")->AsString());
  EXPECT_EQ(forward.size(), rows);
  EXPECT_EQ(seen.size(), rows);
  QStringList sorted = forward;
  // The names are plain ASCII, so sorting by QString gives the same order as the index.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(forward, sorted);
  EXPECT_EQ(backward, forward);
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}
