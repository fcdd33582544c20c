// The import engine on two embedded profiles: the round trip, the conflict
// rules, received deletions and the special tables.
#include "PloverTestSupport.h"

#include "PellGenerateWords.h"
#include "TernProfiles.h"

namespace {

QStringList AllTables() {
  return {"FIRM", "PERSON", "NOTE", "TIMELINE", "TIMEMEMO", "CONNECT", "DOCUMENT", "ADDSET", "ADDITION", "CATEGORY",
          "TREELINK", "TREE", "LINK", "EMAIL", "USERSET", "TABSET", "TABDEF", "TABROW", "TABDATA"};
}

// A package of every table of From for To, written by the export engine into FileName.
QString ExportWithTern(TSite& from, TSite& to, const QString& fileName) {
  TPellBaseManager manager;
  TSynBaseProfil partner;
  partner.SetProfil(to.Num, to.Name, to.Path);
  TTernProfil source;
  source.SetManager(manager);
  const TEngineAttachment attached(source, *from.Engine);
  source.SetProfil(from.Num, from.Name, from.Path);
  source.SetPartner(partner);
  EXPECT_TRUE(source.Validate());
  EXPECT_TRUE(source.LoadSiteOf(&partner));
  source.Tables = AllTables().join(',');
  source.FilterTime = tftEverything;
  source.ComputeInterval();
  source.FileName = fileName;
  EXPECT_TRUE(source.CreateWorkFolder());
  EXPECT_TRUE(source.ExportAllTables(false)) << from.Errors.join('\n').toStdString();
  EXPECT_TRUE(source.CreatePackage());
  EXPECT_TRUE(source.WriteSynEvent(to.Num, 0));
  source.RemoveWorkFolder();
  return source.FileName;
}

}  // namespace

// Changes at Praha (insert, update, delete, a conflict each way) reach Brno,
// then Brno's newer rows come back; afterwards both sites hold the same rows.
TEST_P(PloverEngines, RoundTripBothWaysLeavesEqualTables) {
  // Common starting state.
  for (TSite* s : {A.get(), B.get()}) {
    PutFirm(*s, 1, 10, "Alfa", kDay);
    PutFirm(*s, 1, 11, "Beta", kDay);
    PutFirm(*s, 2, 20, "Gama", kDay);
    PutFirm(*s, 2, 21, "Delta", kDay);
    ASSERT_TRUE(PutRow(*s, "PERSON", {{"CPCO", 1}, {"CO", 5}, {"FNAME", "Jan"}, {"SNAME", "Novák"}, {"EDDATE", kDay}},
                       {"CPCO", "CO"}));
  }
  // Praha: insert, update, delete, and the newer side of one conflict.
  PutFirm(*A, 1, 12, "Nová firma", kDay + 1);
  PutFirm(*A, 1, 10, "Alfa s.r.o.", kDay + 1);
  ASSERT_TRUE(DeleteRow(*A, "FIRM", {1, 11}));
  RecordDeletion(*A, 1, 1, 11, kDay + 1);
  PutFirm(*A, 2, 20, "Gama z Prahy", kDay + 3);  // Praha newer
  PutFirm(*B, 2, 20, "Gama z Brna", kDay + 2);
  // Brno: the newer side of the other conflict.
  PutFirm(*A, 2, 21, "Delta z Prahy", kDay + 2);
  PutFirm(*B, 2, 21, "Delta z Brna", kDay + 4);  // Brno newer

  TImportRun there = Import(*B, Export(*A, *B, AllTables()));
  ASSERT_TRUE(there.Validated) << there.UserErrors.join('\n').toStdString();
  ASSERT_TRUE(there.Imported) << B->Errors.join('\n').toStdString();
  EXPECT_EQ(FirmName(*B, 1, 12), "Nová firma");
  EXPECT_EQ(FirmName(*B, 1, 10), "Alfa s.r.o.");
  EXPECT_EQ(FirmName(*B, 1, 11), "<none>");
  EXPECT_EQ(FirmName(*B, 2, 20), "Gama z Prahy");
  EXPECT_EQ(FirmName(*B, 2, 21), "Delta z Brna");
  EXPECT_TRUE(there.Statistics.contains("Tabulka: FIRM, 4 záznamů")) << there.Statistics.join('\n').toStdString();

  TImportRun back = Import(*A, Export(*B, *A, AllTables(), "q.xpk"));
  ASSERT_TRUE(back.Imported) << back.UserErrors.join('\n').toStdString() << A->Errors.join('\n').toStdString();
  EXPECT_EQ(FirmName(*A, 2, 21), "Delta z Brna");
  for (const QString& table : {QStringLiteral("FIRM"), QStringLiteral("PERSON")})
    EXPECT_EQ(DumpTable(*A, table), DumpTable(*B, table)) << table.toStdString();
  // The deletion recorded at Brno as received with a local row deleted.
  const QVariantMap recorded = GetRow(*B, "DELETED", {1, 1, 11});
  ASSERT_FALSE(recorded.isEmpty());
  EXPECT_EQ(recorded.value("PUVOD").toInt(), 3);
  EXPECT_TRUE(A->Errors.isEmpty()) << A->Errors.join('\n').toStdString();
  EXPECT_TRUE(B->Errors.isEmpty()) << B->Errors.join('\n').toStdString();
}

// The decision rule on FIRM rows, one case per row of the table.
TEST_F(PloverFixture, ConflictRuleByEditTimeAndLocalDeletions) {
  struct Case {
    const char* what;
    int cf;
    double incoming;        // EDDATE of the incoming row
    double local;           // EDDATE of the local row, 0 = none
    double deletedAt;       // EDDATE of a local deletion, 0 = none
    const char* expected;   // name at Brno afterwards
  };
  const Case cases[] = {
      {"same EDDATE is skipped", 1, kDay, kDay, 0, "local"},
      {"one second later updates", 2, kDay + kSecond, kDay, 0, "incoming"},
      {"older incoming is skipped", 3, kDay - kSecond, kDay, 0, "local"},
      {"new row is inserted", 4, kDay, 0, 0, "incoming"},
      {"newer local deletion stops an insert", 5, kDay, 0, kDay + kSecond, "<none>"},
      {"newer local deletion removes the local row", 6, kDay, kDay - 1, kDay + kSecond, "<none>"},
      {"deletion at the incoming time does not stop it", 7, kDay, 0, kDay, "incoming"},
      {"local row edited after the deletion stays", 8, kDay, kDay + 2, kDay + 1, "local"},
  };
  for (const Case& c : cases) {
    PutFirm(*A, 1, c.cf, "incoming", c.incoming);
    if (c.local > 0) PutFirm(*B, 1, c.cf, "local", c.local);
    if (c.deletedAt > 0) RecordDeletion(*B, 1, 1, c.cf, c.deletedAt);
  }
  // Praha's own deletion history must not interfere.
  TImportRun run = Import(*B, Export(*A, *B, {"FIRM"}, "p.xpk", false));
  ASSERT_TRUE(run.Imported) << run.UserErrors.join('\n').toStdString() << B->Errors.join('\n').toStdString();
  for (const Case& c : cases) EXPECT_EQ(FirmName(*B, 1, c.cf), QString::fromUtf8(c.expected)) << c.what;
}

// A local deletion stops only the incoming row of its whole key: the kinds
// whose key goes beyond kind, site and record (the addition's set, the whole
// tree link, the memo's version) let a row that differs there through.
TEST_F(PloverFixture, LocalDeletionStopsOnlyTheRowOfItsWholeKey) {
  struct Case {
    const char* table;
    QVariantMap deleted;    // the row deleted at Brno
    QVariantMap other;      // the same but for the part beyond site and record
    QVariantList deletion;  // ID, CPCX, CX, CW, CPCO, CO, CPCOB, COB
    QVariantList deletedKey, otherKey;
  };
  const QVariantMap link{{"ID", 81}, {"CPCX", 1}, {"CX", 8}, {"CW", 2}, {"CPCO", 1}, {"CO", 3}, {"CPCOB", 1}, {"COB", 4}};
  QVariantMap otherLink = link;
  otherLink.insert("COB", 5);
  const Case cases[] = {
      {"ADDITION",
       {{"ID", 31}, {"CPCM", 1}, {"CM", 5}, {"CPCX", 1}, {"CX", 7}},
       {{"ID", 31}, {"CPCM", 1}, {"CM", 6}, {"CPCX", 1}, {"CX", 7}},
       {31, 1, 7, 0, 1, 5, 0, 0},
       {31, 1, 7, 1, 5},
       {31, 1, 7, 1, 6}},
      {"TREELINK", link, otherLink, {81, 1, 8, 2, 1, 3, 1, 4}, {81, 1, 8, 2, 1, 3, 1, 4}, {81, 1, 8, 2, 1, 3, 1, 5}},
      {"TIMEMEMO",
       {{"CPCE", 1}, {"CE", 9}, {"CW", 2}},
       {{"CPCE", 1}, {"CE", 9}, {"CW", 3}},
       {174, 1, 9, 2, 0, 0, 0, 0},
       {1, 9, 2},
       {1, 9, 3}},
  };
  const QStringList deletedColumns{"ID", "CPCX", "CX", "CW", "CPCO", "CO", "CPCOB", "COB"};
  QStringList tables;
  for (const Case& c : cases) {
    for (QVariantMap row : {c.deleted, c.other}) {
      row.insert("EDDATE", kDay);
      ASSERT_TRUE(PutRow(*A, c.table, row, {})) << c.table << A->Errors.join('\n').toStdString();
    }
    QVariantMap deletion{{"EDDATE", kDay + 1}, {"SYNDATE", kDay + 1}, {"PUVOD", 1}};
    for (int i = 0; i < deletedColumns.size(); ++i) deletion.insert(deletedColumns[i], c.deletion[i]);
    ASSERT_TRUE(PutRow(*B, "DELETED", deletion, {})) << c.table;
    tables << c.table;
  }
  ASSERT_TRUE(Import(*B, Export(*A, *B, tables)).Imported) << B->Errors.join('\n').toStdString();
  for (const Case& c : cases) {
    EXPECT_TRUE(GetRow(*B, c.table, c.deletedKey).isEmpty()) << c.table;
    EXPECT_FALSE(GetRow(*B, c.table, c.otherKey).isEmpty()) << c.table;
  }
}

// Rows created at a third site travel like the sender's own.
TEST_F(PloverFixture, RowsOfAThirdSiteAreApplied) {
  PutFirm(*A, 7, 1, "Ze třetího místa", kDay);
  TImportRun run = Import(*B, Export(*A, *B, {"FIRM"}));
  ASSERT_TRUE(run.Imported);
  EXPECT_EQ(FirmName(*B, 7, 1), "Ze třetího místa");
}

// Received deletions: recorded when PUVOD is 10 or less, a local edit after the
// deletion wins, a deletion received twice acts once, a category is found by
// the CRC of its text.
TEST_F(PloverFixture, ReceivedDeletions) {
  PutFirm(*B, 1, 1, "smazat", kDay);
  PutFirm(*B, 1, 2, "upraveno později", kDay + 2);
  PutFirm(*B, 1, 3, "systémově", kDay);
  ASSERT_TRUE(PutRow(*B, "CATEGORY", {{"CPCC", 1}, {"CC", 1}, {"STRING", "Dodavatel"}, {"EDDATE", kDay}}, {}));
  RecordDeletion(*A, 1, 1, 1, kDay + 1, 10);
  RecordDeletion(*A, 1, 1, 2, kDay + 1, 1);
  RecordDeletion(*A, 1, 1, 3, kDay + 1, 11);
  RecordDeletion(*A, 150, 1, 1, kDay + 1, 1, 12345);  // CRC of no category text
  const QString file = Export(*A, *B, {});
  ASSERT_TRUE(Import(*B, file).Imported);
  EXPECT_EQ(FirmName(*B, 1, 1), "<none>");
  EXPECT_EQ(GetRow(*B, "DELETED", {1, 1, 1}).value("PUVOD").toInt(), 3);
  EXPECT_EQ(FirmName(*B, 1, 2), "upraveno později");
  EXPECT_EQ(GetRow(*B, "DELETED", {1, 1, 2}).value("PUVOD").toInt(), 2);
  EXPECT_EQ(FirmName(*B, 1, 3), "<none>");  // applied but not recorded
  EXPECT_TRUE(GetRow(*B, "DELETED", {1, 1, 3}).isEmpty());
  EXPECT_EQ(CountRows(*B, "CATEGORY"), 1);
  EXPECT_EQ(CountRows(*B, "DELETED"), 3);

  ASSERT_TRUE(Import(*B, Export(*A, *B, {})).Imported);  // the same deletions again
  EXPECT_EQ(CountRows(*B, "DELETED"), 3);

  // Deletions are not applied when the sender's row does not accept them.
  PutFirm(*B, 1, 4, "zůstane", kDay);
  RecordDeletion(*A, 1, 1, 4, kDay + 1);
  ASSERT_TRUE(PutRow(*B, "SYNSITES", {{"CP", 1}, {"IMPDELETED", false}}, {"CP"}));
  ASSERT_TRUE(Import(*B, Export(*A, *B, {})).Imported);
  EXPECT_EQ(FirmName(*B, 1, 4), "zůstane");
}

// A received deletion finds the local row of its kind by the parts of its key
// that kind uses, and takes it away with what hangs on it: a timeline entry
// with all its versions, a user-table column with its cells.
TEST_F(PloverFixture, ReceivedDeletionOfEachKind) {
  struct Case {
    const char* table;
    QVariantMap row;
    QVariantList deletion;  // ID, CPCX, CX, CW, CPCO, CO, CPCOB, COB
    QVariantList rowKey;    // the row's primary key
  };
  const Case cases[] = {
      {"ADDITION", {{"ID", 31}, {"CPCM", 1}, {"CM", 5}, {"CPCX", 1}, {"CX", 7}}, {31, 1, 7, 0, 1, 5, 0, 0}, {31, 1, 7, 1, 5}},
      {"TREELINK",
       {{"ID", 81}, {"CPCX", 1}, {"CX", 8}, {"CW", 2}, {"CPCO", 1}, {"CO", 3}, {"CPCOB", 1}, {"COB", 4}},
       {81, 1, 8, 2, 1, 3, 1, 4},
       {81, 1, 8, 2, 1, 3, 1, 4}},
      {"TIMEMEMO", {{"CPCE", 1}, {"CE", 9}, {"CW", 2}}, {174, 1, 9, 2, 0, 0, 0, 0}, {1, 9, 2}},
      {"CONNECT", {{"ID", 61}, {"CPCS", 1}, {"CS", 10}}, {61, 1, 10, 0, 0, 0, 0, 0}, {61, 1, 10}},
      {"TABDEF", {{"CPCM", 1}, {"CM", 11}}, {152, 1, 11, 0, 0, 0, 0, 0}, {1, 11}},
      {"TIMELINE",
       {{"CPCE", 1}, {"CE", 12}, {"ID", 3}, {"DIAROWNER", "jan"}, {"STARTD", 1}, {"CW", 2}},
       {3, 1, 12, 2, 0, 0, 0, 0},
       {1, 12, 3, "jan", 1, 2}},
  };
  const QStringList deletedColumns{"ID", "CPCX", "CX", "CW", "CPCO", "CO", "CPCOB", "COB"};
  for (const Case& c : cases) {
    QVariantMap row = c.row;
    row.insert("EDDATE", kDay);
    ASSERT_TRUE(PutRow(*B, c.table, row, {})) << c.table << B->Errors.join('\n').toStdString();
    QVariantMap deletion{{"EDDATE", kDay + 1}, {"SYNDATE", kDay + 1}, {"PUVOD", 1}};
    for (int i = 0; i < deletedColumns.size(); ++i) deletion.insert(deletedColumns[i], c.deletion[i]);
    ASSERT_TRUE(PutRow(*A, "DELETED", deletion, {})) << c.table;
  }
  // An older version of the timeline entry and a cell of the user-table column.
  ASSERT_TRUE(PutRow(*B, "TIMELINE",
                     {{"CPCE", 1}, {"CE", 12}, {"ID", 3}, {"DIAROWNER", "jan"}, {"STARTD", 0}, {"CW", 2}, {"EDDATE", kDay}},
                     {}));
  ASSERT_TRUE(PutRow(*B, "TABDATA", {{"ID", 1}, {"CPCR", 1}, {"CR", 1}, {"CPCM", 1}, {"CM", 11}, {"EDDATE", kDay}}, {}));

  ASSERT_TRUE(Import(*B, Export(*A, *B, {})).Imported) << B->Errors.join('\n').toStdString();
  for (const Case& c : cases) {
    EXPECT_TRUE(GetRow(*B, c.table, c.rowKey).isEmpty()) << c.table;
    EXPECT_EQ(GetRow(*B, "DELETED", c.deletion.mid(0, 3)).value("PUVOD").toInt(), 3) << c.table;
  }
  EXPECT_EQ(CountRows(*B, "TIMELINE"), 0);
  EXPECT_EQ(CountRows(*B, "TABDATA"), 0);
}

// Every written FIRM row is in the word index, and the history row is written
// with the type of the package name.
TEST_F(PloverFixture, WordIndexAndHistoryRow) {
  PutFirm(*A, 1, 1, "Zelenina Hrubý", kDay);
  TImportRun run = Import(*B, Export(*A, *B, {"FIRM"}, "Mail_0001.xpk"));
  ASSERT_TRUE(run.Imported);
  EXPECT_GT(CountRows(*B, "WORDS"), 0);
  EXPECT_GT(CountRows(*B, "WORDLINK"), 0);
  TPellQuery* q = B->Engine->AddQuery("T");
  q->SQL = QStringList{"SELECT \"CP\",\"INCOMING\",\"DATA_TYP\",\"STATISIC\" FROM \"SYNEVENT\""};
  ASSERT_TRUE(q->OpenQuery());
  ASSERT_FALSE(q->Eof());
  EXPECT_EQ(q->FieldByName("CP")->AsInteger(), 1);
  EXPECT_TRUE(q->FieldByName("INCOMING")->AsBoolean());
  EXPECT_EQ(q->FieldByName("DATA_TYP")->AsInteger(), 4);
  EXPECT_TRUE(q->FieldByName("STATISIC")->AsString().contains("Tabulka: FIRM, 1 záznamů"));
  q->Close();
  EXPECT_FALSE(IsMailPackageName("/x/p.xpk"));
  EXPECT_TRUE(IsMailPackageName("/x/mail_1.xpk"));
}

// The same round trip through the export engine: a package written by the
// export at Praha is applied at Brno, and Brno's package back at Praha.
TEST_P(PloverEngines, RoundTripThroughTheExportEngine) {
  for (TSite* s : {A.get(), B.get()}) {
    PutFirm(*s, 1, 10, "Alfa", kDay);
    PutFirm(*s, 1, 11, "Beta", kDay);
    PutFirm(*s, 2, 20, "Gama", kDay);
  }
  PutFirm(*A, 1, 12, "Nová – Новая 北京 😀", kDay + 1);  // insert, text beyond CP1250
  PutFirm(*A, 1, 10, "Alfa a.s.", kDay + 1);      // update
  ASSERT_TRUE(DeleteRow(*A, "FIRM", {1, 11}));    // delete
  RecordDeletion(*A, 1, 1, 11, kDay + 1);
  PutFirm(*A, 2, 20, "Gama Praha", kDay + 2);     // conflict, Brno newer
  PutFirm(*B, 2, 20, "Gama Brno", kDay + 3);
  ASSERT_TRUE(PutRow(*A, "NOTE", {{"CPCN", 1}, {"CN", 1}, {"POZN", "Poznámka 你好 🎉"}, {"EDDATE", kDay}}, {"CPCN", "CN"}));

  TImportRun there = Import(*B, ExportWithTern(*A, *B, Package("od-prahy.xpk")));
  ASSERT_TRUE(there.Imported) << there.UserErrors.join('\n').toStdString() << B->Errors.join('\n').toStdString();
  EXPECT_EQ(FirmName(*B, 1, 11), "<none>");
  EXPECT_EQ(FirmName(*B, 2, 20), "Gama Brno");
  EXPECT_EQ(FirmName(*B, 1, 12), "Nová – Новая 北京 😀");
  TImportRun back = Import(*A, ExportWithTern(*B, *A, Package("od-brna.xpk")));
  ASSERT_TRUE(back.Imported) << back.UserErrors.join('\n').toStdString() << A->Errors.join('\n').toStdString();
  for (const QString& table : AllTables())
    EXPECT_EQ(DumpTable(*A, table), DumpTable(*B, table)) << table.toStdString();
  EXPECT_EQ(FirmName(*A, 2, 20), "Gama Brno");
  EXPECT_EQ(CountRows(*B, "FIRM"), 3);
}

// A text longer than its column is cut to the column's size in characters: a
// character beyond the 16-bit range counts one and is never cut in half.
TEST_P(PloverEngines, LongTextIsCutByCharacters) {
  // Only an embedded profile holds a text longer than its column: it sends.
  if (EngineOf(1) != TestEngine::SQLite) GTEST_SKIP() << "no embedded sender";
  TSite& from = *B;
  TSite& to = *A;
  const QString a99(99, QLatin1Char('a'));
  PutFirm(from, 2, 1, a99 + QStringLiteral("😀bbb"), kDay);
  PutFirm(from, 2, 2, a99 + QStringLiteral("čbbb"), kDay);
  TImportRun run = Import(to, ExportWithTern(from, to, Package("dlouhe.xpk")));
  ASSERT_TRUE(run.Imported) << to.Errors.join('\n').toStdString();
  EXPECT_EQ(FirmName(to, 2, 1), a99 + QStringLiteral("😀"));  // FIRMA is VARCHAR(100)
  EXPECT_EQ(FirmName(to, 2, 2), a99 + QStringLiteral("č"));
}

// Texts holding the character 0 go from an embedded profile, which keeps them,
// to a server profile, whose texts cannot hold it: each such value is stored
// without that character and named once (table, key, column); the clean firms
// beside them arrive, and so does a later package. No line the import says
// holds the character. Before, the package failed on every run and the pair
// of sites stalled until someone edited the sender's row by hand.
TEST_P(PloverEngines, TextsWithTheZeroCharacterArriveWithoutItOnAServer) {
  if (EngineOf(0) != TestEngine::PostgreSQL || EngineOf(1) != TestEngine::SQLite)
    GTEST_SKIP() << "an embedded sender and a server receiver";
  const QString zero(QChar(0));
  const struct {
    int cf;
    const char* column;
    QString sent;
    QString stored;
  } firms[] = {
      {1, "FIRMA", "Al" + zero + "fa", "Alfa"},
      {2, "ULICE", "Hlavní" + zero + " 1", "Hlavní 1"},
      {3, "POZN", "Pozn" + zero + "ámka" + zero, "Poznámka"},
      {4, "KATEGORIE", zero + "VIP", "VIP"},
      {5, "FIRMA", "Čistá", "Čistá"},
      {6, "FIRMA", "Jasná", "Jasná"},
  };
  for (const auto& f : firms) {
    QVariantMap row = Firm(2, f.cf, QStringLiteral("Firma %1").arg(f.cf), kDay);
    row.insert(QString::fromLatin1(f.column), f.sent);
    ASSERT_TRUE(PutRow(*B, "FIRM", row, {"CPCF", "CF"})) << B->Errors.join('\n').toStdString();
  }
  // A key's text too: the category is found by its text as stored, in this
  // package and in the later one that brings it again.
  const QVariantMap category{{"CPCC", 2}, {"CC", 1}, {"STRING", "Do" + zero + "davatel"}, {"EDDATE", kDay}};
  ASSERT_TRUE(PutRow(*B, "CATEGORY", category, {"CPCC", "CC"})) << B->Errors.join('\n').toStdString();
  const QVariantMap diary{{"CPCE", 2}, {"CE", 1}, {"ID", 3}, {"DIAROWNER", "ja" + zero + "n"}, {"CW", 0},
                          {"SUBJECT", "Porada"}, {"EDDATE", kDay}};
  const QStringList diaryKey{"CPCE", "CE", "ID", "DIAROWNER"};
  ASSERT_TRUE(PutRow(*B, "TIMELINE", diary, diaryKey)) << B->Errors.join('\n').toStdString();
  TImportRun run = Import(*A, ExportWithTern(*B, *A, Package("nula.xpk")));
  ASSERT_TRUE(run.Imported) << (A->Errors + run.UserErrors).join('\n').toStdString();
  const QStringList notes = run.Monitor.filter(QStringLiteral("znak s kódem 0"));
  EXPECT_EQ(notes.size(), 6) << notes.join('\n').toStdString();
  EXPECT_EQ(GetRow(*A, "CATEGORY", {2, 1, QStringLiteral("Dodavatel")}).value("CC").toInt(), 1);
  EXPECT_EQ(GetRow(*A, "TIMELINE", {2, 1, 3, QStringLiteral("jan")}).value("SUBJECT").toString(), "Porada");
  for (const auto& f : firms) {
    SCOPED_TRACE(f.cf);
    EXPECT_EQ(GetRow(*A, "FIRM", {2, f.cf}).value(QString::fromLatin1(f.column)).toString(), f.stored);
    if (f.stored == f.sent) continue;
    EXPECT_EQ(notes.filter(QStringLiteral("Tabulka FIRM, věta s klíčem 2, %1, sloupec %2:").arg(f.cf).arg(QString::fromLatin1(f.column))).size(), 1)
        << notes.join('\n').toStdString();
  }
  for (const QString& said : run.Monitor + run.UserErrors + A->Errors) EXPECT_FALSE(said.contains(QChar(0))) << said.toStdString();

  PutFirm(*B, 2, 7, QStringLiteral("Pozdější"), kDay + 1);
  QVariantMap later = category;
  later.insert(QStringLiteral("EDDATE"), kDay + 1);
  ASSERT_TRUE(PutRow(*B, "CATEGORY", later, {"CPCC", "CC"})) << B->Errors.join('\n').toStdString();
  QVariantMap laterDiary = diary;
  laterDiary.insert(QStringLiteral("SUBJECT"), QStringLiteral("Porada přesunuta"));
  laterDiary.insert(QStringLiteral("EDDATE"), kDay + 1);
  ASSERT_TRUE(PutRow(*B, "TIMELINE", laterDiary, diaryKey)) << B->Errors.join('\n').toStdString();
  TImportRun again = Import(*A, ExportWithTern(*B, *A, Package("pozdeji.xpk")));
  ASSERT_TRUE(again.Imported) << (A->Errors + again.UserErrors).join('\n').toStdString();
  EXPECT_EQ(FirmName(*A, 2, 7), "Pozdější");
  EXPECT_EQ(CountRows(*A, "CATEGORY"), 1);
  EXPECT_EQ(CountRows(*A, "TIMELINE"), 1);
  EXPECT_EQ(GetRow(*A, "TIMELINE", {2, 1, 3, QStringLiteral("jan")}).value("SUBJECT").toString(), "Porada přesunuta");
}

// Packages of a few hundred rows, so that on a database server the rows'
// keys and words are read ahead and their writes and word links go in full
// and partial batches: every row's decision (skip, update, insert, a newer
// local deletion) and the word index, also of rows whose words change, come
// out as on an embedded profile (a second Brno) that takes the same packages.
// Brno forgets the word numbers it met every few words, so that words read
// ahead before the rows ahead of them added those words are found again.
TEST_P(PloverEngines, ManyRowsComeOutAsOnTheEmbeddedEngine) {
  const std::function<void(TPloverProfil&, TPellBaseManager&)> forgetful = [](TPloverProfil& p, TPellBaseManager&) {
    p.Words->BatchWords = 5;
  };
  auto embedded = MakeSite(Dir(QStringLiteral("data/BRNO2")), 2, QStringLiteral("Brno"));
  ASSERT_TRUE(embedded && AddPartner(*embedded, *A));
  const QStringList words{"Sever", "Jih", "Východ", "Západ", "Střed", "Horní", "Dolní"};
  const auto name = [&](int cf, int round) {
    return QStringLiteral("%1 %2 %3 č%4").arg(words[(cf + round) % 7], words[(cf * 3) % 7]).arg(cf % 13).arg(cf);
  };
  constexpr int kFirms = 260;
  for (int cf = 1; cf <= kFirms; ++cf) PutFirm(*A, 1, cf, name(cf, 0), kDay);
  const QString first = Export(*A, *B, {"FIRM"}, "prvni.xpk", false);
  for (TSite* to : {B.get(), embedded.get()}) {
    TImportRun run = Import(*to, first, to == B.get() ? forgetful : nullptr);
    ASSERT_TRUE(run.Imported) << run.UserErrors.join('\n').toStdString() << to->Errors.join('\n').toStdString();
  }
  // Praha renames every third firm (words go and come); at both Brnos the
  // first ten are newer and the next ten deleted after Praha's change.
  for (int cf = 3; cf <= kFirms; cf += 3) PutFirm(*A, 1, cf, name(cf, 1), kDay + 2);
  for (TSite* to : {B.get(), embedded.get()}) {
    for (int cf = 1; cf <= 10; ++cf) PutFirm(*to, 1, cf, QStringLiteral("Místní %1").arg(cf), kDay + 3);
    for (int cf = 11; cf <= 20; ++cf) RecordDeletion(*to, 1, 1, cf, kDay + 3);
  }
  const QString second = Export(*A, *B, {"FIRM"}, "druhy.xpk", false);
  for (TSite* to : {B.get(), embedded.get()}) {
    TImportRun run = Import(*to, second, to == B.get() ? forgetful : nullptr);
    ASSERT_TRUE(run.Imported) << run.UserErrors.join('\n').toStdString() << to->Errors.join('\n').toStdString();
  }
  EXPECT_EQ(FirmName(*B, 1, 3), "Místní 3");
  EXPECT_EQ(FirmName(*B, 1, 12), "<none>");
  EXPECT_EQ(FirmName(*B, 1, 21), name(21, 1));
  EXPECT_EQ(FirmName(*B, 1, 22), name(22, 0));
  EXPECT_EQ(CountRows(*B, "FIRM"), kFirms - 10);
  for (const QString& table : {QStringLiteral("FIRM"), QStringLiteral("WORDS"), QStringLiteral("WORDLINK")})
    EXPECT_EQ(DumpTable(*B, table), DumpTable(*embedded, table)) << table.toStdString();
  EXPECT_TRUE(B->Errors.isEmpty()) << B->Errors.join('\n').toStdString();
}

// Praha and Brno on either engine: PostgreSQL -> package -> SQLite -> package ->
// PostgreSQL ends with equal tables, dates and money bit-equal.
INSTANTIATE_TEST_SUITE_P(SQLite, PloverEngines, ::testing::Values(TSiteEngines{TestEngine::SQLite, TestEngine::SQLite}),
                         SiteEnginesName);
INSTANTIATE_TEST_SUITE_P(PostgreSQL, PloverEngines,
                         ::testing::Values(TSiteEngines{TestEngine::PostgreSQL, TestEngine::SQLite},
                                           TSiteEngines{TestEngine::PostgreSQL, TestEngine::PostgreSQL}),
                         SiteEnginesName);
