// The tables with rules of their own: field-set counters, e-mail size limit,
// users, user tables, tree-link targets, diary groups and categories.
#include "CrypTool.h"
#include "Cp1250.h"
#include "PloverTestSupport.h"
#include "ScriptRunnerProfile.h"

namespace {

// Parses the text as an INI block and reads one key; an absent key yields "<missing>", so an
// assertion can tell a dropped key from a changed one.
QString IniValue(const QString& text, const QString& section, const QString& key) {
  TPellIniField ini;
  ini.LoadFromText(text);
  return ini.ReadString(section, key, "<missing>");
}

}  // namespace

// Praha edits set 41/1/1 a day after Brno, so its definition wins, yet the counter under the
// INCREMENT section is to stay Brno's.
TEST_F(PloverFixture, AutoNumberFieldKeepsTheLocalCounter) {
  // Builds one ADDSET row that differs only in CM, HINT and EDDATE; ID 41 and CPCM 1 are fixed, so
  // CM alone separates the two sets.
  const auto addSet = [](int cm, const QString& hint, double eddate) {
    return QVariantMap{{"ID", 41}, {"CPCM", 1}, {"CM", cm}, {"TYP", 90}, {"DESC", "Číslo smlouvy"},
                       {"HINT", hint}, {"EDDATE", eddate}};
  };
  // Brno's set 41/1/1: counter at 125 plus a VLASTNI section, edited on kDay.
  ASSERT_TRUE(PutRow(*B, "ADDSET", addSet(1, "[INCREMENT]\r\nFormat=S-%d\r\nLast=125\r\n[VLASTNI]\r\nKlic=ano", kDay),
                     {"ID", "CPCM", "CM"}));
  // Praha's copy is one day newer, so its row wins the comparison by EDDATE.
  ASSERT_TRUE(PutRow(*A, "ADDSET", addSet(1, "[INCREMENT]\r\nFormat=K-%d\r\nLast=7", kDay + 1), {"ID", "CPCM", "CM"}));
  ASSERT_TRUE(PutRow(*A, "ADDSET", addSet(2, "[INCREMENT]\r\nFormat=N-%d\r\nLast=9", kDay), {"ID", "CPCM", "CM"}));
  // Only ADDSET goes into the package; on failure the message lists Brno's errors.
  ASSERT_TRUE(Import(*B, Export(*A, *B, {"ADDSET"})).Imported) << B->Errors.join('\n').toStdString();
  const QString updated = GetRow(*B, "ADDSET", {41, 1, 1}).value("HINT").toString();
  EXPECT_EQ(IniValue(updated, "INCREMENT", "Format"), "K-%d");
  // Worked case: Praha sends Last=7, Brno had 125, and 125 is what remains while Format switched
  // to K-%d.
  EXPECT_EQ(IniValue(updated, "INCREMENT", "Last"), "125");
  // Set 41/1/2 is new to Brno, so its HINT arrives unchanged with Last=9.
  EXPECT_EQ(IniValue(GetRow(*B, "ADDSET", {41, 1, 2}).value("HINT").toString(), "INCREMENT", "Last"), "9");

  // The same for a user-table column, whose parameters are in BASE_SET.
  const auto tabDef = [](const QString& baseSet, double eddate) {
    return QVariantMap{{"CPCM", 1}, {"CM", 1}, {"TYP", 90}, {"CPCT", 1}, {"CT", 1}, {"NAME", "Pořadí"},
                       {"BASE_SET", baseSet}, {"EDDATE", eddate}};
  };
  // Brno's column counts at 40 and carries an extra section X.
  ASSERT_TRUE(PutRow(*B, "TABDEF", tabDef("[INCREMENT]\r\nLast=40\r\n[X]\r\nY=1", kDay), {"CPCM", "CM"}));
  ASSERT_TRUE(PutRow(*A, "TABDEF", tabDef("[INCREMENT]\r\nLast=3", kDay + 1), {"CPCM", "CM"}));
  ASSERT_TRUE(Import(*B, Export(*A, *B, {"TABDEF"})).Imported);
  // BASE_SET plays the part HINT has for ADDSET: Praha's newer definition does not lower Brno's
  // counter from 40 to 3.
  EXPECT_EQ(IniValue(GetRow(*B, "TABDEF", {1, 1}).value("BASE_SET").toString(), "INCREMENT", "Last"), "40");
}

// Praha sends a newer version of e-mail 1/1 with a 1500-byte body and a second e-mail 1/2 of two
// bytes; the import runs with MaxEmail lowered to 1000.
TEST_F(PloverFixture, TooLongEmailIsReportedAndNotStored) {
  const auto email = [](const QByteArray& body, double eddate) {
    return QVariantMap{{"CPCEM", 1}, {"CEM", 1}, {"SUBJECT", "Velký"}, {"BODY", body}, {"BODYTYPE", 0},
                       {"EDDATE", eddate}};
  };
  ASSERT_TRUE(PutRow(*B, "EMAIL", email("krátký", kDay), {"CPCEM", "CEM"}));
  // 1500 bytes exceed the MaxEmail of 1000 set below.
  ASSERT_TRUE(PutRow(*A, "EMAIL", email(QByteArray(1500, 'a'), kDay + 1), {"CPCEM", "CEM"}));
  ASSERT_TRUE(PutRow(*A, "EMAIL", {{"CPCEM", 1}, {"CEM", 2}, {"SUBJECT", "Malý"}, {"BODY", QByteArray("ok")}, {"EDDATE", kDay}},
                     {"CPCEM", "CEM"}));
  // The setup lambda runs after the fixture has copied ImportTables into SelectedTables and before
  // the package is extracted, so the lower limit holds for this run only.
  TImportRun run = Import(*B, Export(*A, *B, {"EMAIL"}), [](TPloverProfil& p, TPellBaseManager&) { p.MaxEmail = 1000; });
  ASSERT_TRUE(run.Imported);
  const QStringList lines = run.Monitor.filter("Příliš dlouhý mail");
  // Exactly one report is expected, for e-mail 1/1; the two-byte e-mail 1/2 stays under the limit.
  ASSERT_EQ(lines.size(), 1) << run.Monitor.join('\n').toStdString();
  // The message names the subject and the key 1/1; only the leading digits of the size are
  // checked, together with the bytes unit on the next line.
  EXPECT_TRUE(lines[0].startsWith("Příliš dlouhý mail \"Velký\" (1/1, 15")) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].endsWith(" bytů)"));
  // The rejected e-mail leaves Brno's row untouched: its body and its older EDDATE of kDay both
  // stay, although Praha's edit was newer.
  EXPECT_EQ(GetRow(*B, "EMAIL", {1, 1}).value("BODY").toByteArray(), QByteArray("krátký"));
  EXPECT_EQ(GetRow(*B, "EMAIL", {1, 1}).value("EDDATE").toDouble(), kDay);
  // Rejecting one e-mail does not stop the table: e-mail 1/2 is still stored.
  EXPECT_FALSE(GetRow(*B, "EMAIL", {1, 2}).isEmpty());
}

// Users are matched by DOMNAME alone, and the LOGGED flag is treated apart from the rest of the
// row.
TEST_F(PloverFixture, UsersByDomainNameKeepTheirLoggedFlag) {
  const auto user = [](const QString& dom, const QString& name, bool logged, double eddate) {
    return QVariantMap{{"DOMNAME", dom}, {"FULLNAME", name}, {"LOGGED", logged}, {"EDDATE", eddate}};
  };
  ASSERT_TRUE(PutRow(*B, "USERSET", user("FIRMA\\jan", "Jan", true, kDay), {"DOMNAME"}));
  ASSERT_TRUE(PutRow(*B, "USERSET", user("FIRMA\\petr", "Petr místní", false, kDay + 5), {"DOMNAME"}));
  // Jan: Praha is newer (kDay+1 against kDay), so the name comes over, but Brno's LOGGED=true is
  // kept rather than Praha's false.
  ASSERT_TRUE(PutRow(*A, "USERSET", user("FIRMA\\jan", "Jan Nový", false, kDay + 1), {"DOMNAME"}));
  // Petr: Brno's row of kDay+5 is newer, so the whole row, name included, stays local.
  ASSERT_TRUE(PutRow(*A, "USERSET", user("FIRMA\\petr", "Petr starý", true, kDay + 1), {"DOMNAME"}));
  // Eva is new to Brno; she is expected to arrive with LOGGED false although Praha has true.
  ASSERT_TRUE(PutRow(*A, "USERSET", user("FIRMA\\eva", "Eva", true, kDay), {"DOMNAME"}));
  ASSERT_TRUE(Import(*B, Export(*A, *B, {"USERSET"})).Imported);
  const QVariantMap jan = GetRow(*B, "USERSET", {"FIRMA\\jan"});
  EXPECT_EQ(jan.value("FULLNAME").toString(), "Jan Nový");
  EXPECT_TRUE(jan.value("LOGGED").toBool());
  EXPECT_EQ(GetRow(*B, "USERSET", {"FIRMA\\petr"}).value("FULLNAME").toString(), "Petr místní");
  EXPECT_FALSE(GetRow(*B, "USERSET", {"FIRMA\\eva"}).value("LOGGED").toBool());
}

// A user table with two columns, two rows and six cells is built at Praha only; Brno starts with
// no TABDATA at all.
TEST_F(PloverFixture, UserTableCellsTravelWithTheirRow) {
  // The loop runs for Praha alone; Brno receives everything through the package.
  for (TSite* s : {A.get()}) {
    ASSERT_TRUE(PutRow(*s, "TABSET", {{"CPCT", 1}, {"CT", 1}, {"NAME", "Zakázky"}, {"EDDATE", kDay}}, {"CPCT", "CT"}));
    for (int cm : {1, 2})
      ASSERT_TRUE(PutRow(*s, "TABDEF", {{"CPCM", 1}, {"CM", cm}, {"CPCT", 1}, {"CT", 1}, {"TYP", 1}, {"EDDATE", kDay}},
                         {"CPCM", "CM"}));
    // Rows carry EDDATE kDay+1, newer than the cells' kDay.
    for (int cr : {1, 2})
      ASSERT_TRUE(PutRow(*s, "TABROW", {{"CPCR", 1}, {"CR", cr}, {"ID", 154}, {"CPCT", 1}, {"CT", 1}, {"EDDATE", kDay + 1}},
                         {"CPCR", "CR"}));
    for (int cr : {1, 2})
      for (int cm : {1, 2, 3})  // column 3 is no column of the table
        ASSERT_TRUE(PutRow(*s, "TABDATA",
                           {{"ID", 154}, {"CPCR", 1}, {"CR", cr}, {"CPCM", 1}, {"CM", cm},
                            {"VALUE", QStringLiteral("%1/%2").arg(cr).arg(cm)}, {"EDDATE", kDay}},
                           {"ID", "CPCR", "CR", "CPCM", "CM"}));
  }
  // Brno's row 2 is newer: it wins, and the cells of Praha's row 2 do not apply.
  ASSERT_TRUE(PutRow(*B, "TABROW", {{"CPCR", 1}, {"CR", 2}, {"ID", 154}, {"CPCT", 1}, {"CT", 1}, {"EDDATE", kDay + 2}},
                     {"CPCR", "CR"}));
  // Package of all four tables; the first import below narrows the selection, the second uses the
  // default.
  const QStringList tables{"TABSET", "TABDEF", "TABROW", "TABDATA"};
  // Without TABROW selected no cell is applied.
  TImportRun partial = Import(*B, Export(*A, *B, tables), [](TPloverProfil& p, TPellBaseManager&) {
    // Replaces the selection the fixture took from ImportTables, leaving TABROW out.
    p.SelectedTables = "TABSET,TABDEF,TABDATA";
  });
  ASSERT_TRUE(partial.Imported);
  // Cells arrive in the package but none is written, since their row is not imported in this run.
  EXPECT_EQ(CountRows(*B, "TABDATA"), 0);
  ASSERT_TRUE(Import(*B, Export(*A, *B, tables)).Imported) << B->Errors.join('\n').toStdString();
  // Two of the six cells remain: row 1 with columns 1 and 2. Column 3 is dropped as not defined by
  // TABDEF, and row 2's cells are dropped because Brno's row 2 at kDay+2 beat Praha's at kDay+1.
  EXPECT_EQ(DumpTable(*B, "TABDATA").size(), 2) << DumpTable(*B, "TABDATA").join('\n').toStdString();
  EXPECT_EQ(GetRow(*B, "TABDATA", {154, 1, 1, 1, 2}).value("VALUE").toString(), "1/2");
  EXPECT_TRUE(GetRow(*B, "TABDATA", {154, 1, 1, 1, 3}).isEmpty());
  EXPECT_TRUE(GetRow(*B, "TABDATA", {154, 1, 2, 1, 1}).isEmpty());
  // A changed cell of an unchanged row edits the local cell.
  ASSERT_TRUE(PutRow(*A, "TABDATA", {{"ID", 154}, {"CPCR", 1}, {"CR", 1}, {"CPCM", 1}, {"CM", 1}, {"VALUE", "nová"}},
                     {"ID", "CPCR", "CR", "CPCM", "CM"}));
  ASSERT_TRUE(Import(*B, Export(*A, *B, tables)).Imported);
  EXPECT_EQ(GetRow(*B, "TABDATA", {154, 1, 1, 1, 1}).value("VALUE").toString(), "nová");
  // The edit replaces cell 1/1 rather than adding one, and row 2's cells still stay out, so the
  // count remains 2.
  EXPECT_EQ(CountRows(*B, "TABDATA"), 2);
}

// Tree link 80 is keyed by the eight columns in key, which leave out CPCZ and CZ, so Praha's newer
// row with target CZ 2 updates the same link instead of adding one.
TEST_F(PloverFixture, TreeLinkWithANewTargetKeepsTheOldNote) {
  const auto link = [](int cz, const QString& note, double eddate) {
    return QVariantMap{{"ID", 80}, {"CPCX", 1}, {"CX", 1}, {"CW", 0}, {"CPCO", 0}, {"CO", 0}, {"CPCOB", 1}, {"COB", 1},
                       {"CPCZ", 1}, {"CZ", cz}, {"POZN", note}, {"EDDATE", eddate}};
  };
  const QStringList key{"ID", "CPCX", "CX", "CW", "CPCO", "CO", "CPCOB", "COB"};
  ASSERT_TRUE(PutRow(*B, "TREELINK", link(1, "Stará poznámka", kDay), key));
  ASSERT_TRUE(PutRow(*A, "TREELINK", link(2, "Nová", kDay + 1), key));
  ASSERT_TRUE(Import(*B, Export(*A, *B, {"TREELINK"})).Imported) << B->Errors.join('\n').toStdString();
  const QVariantMap row = GetRow(*B, "TREELINK", {80, 1, 1, 0, 0, 0, 1, 1});
  EXPECT_EQ(row.value("CZ").toInt(), 2);
  // The target follows Praha, and the notes are joined with CRLF: Brno's old note first, then
  // Praha's.
  EXPECT_EQ(row.value("POZN").toString(), "Stará poznámka\r\nNová");
}

// Diary items are keyed by CPCE, CE, ID and DIAROWNER; items 1 to 3 exist on both sites, item 4
// only at Praha.
TEST_F(PloverFixture, DiaryGroupsAndCategories) {
  const auto diary = [](int ce, const QString& subject, double eddate) {
    return QVariantMap{{"CPCE", 1}, {"CE", ce}, {"ID", 3}, {"DIAROWNER", "jan"}, {"CW", 0}, {"SUBJECT", subject},
                       {"EDDATE", eddate}};
  };
  const QStringList key{"CPCE", "CE", "ID", "DIAROWNER"};
  ASSERT_TRUE(PutRow(*B, "TIMELINE", diary(1, "místní", kDay), key));
  ASSERT_TRUE(PutRow(*B, "TIMELINE", diary(2, "místní novější", kDay + 3), key));
  ASSERT_TRUE(PutRow(*B, "TIMELINE", diary(3, "smazat", kDay), key));
  ASSERT_TRUE(PutRow(*A, "TIMELINE", diary(1, "z Prahy", kDay + 1), key));
  ASSERT_TRUE(PutRow(*A, "TIMELINE", diary(2, "z Prahy", kDay + 1), key));
  ASSERT_TRUE(PutRow(*A, "TIMELINE", diary(3, "z Prahy", kDay + 1), key));
  ASSERT_TRUE(PutRow(*A, "TIMELINE", diary(4, "nová", kDay + 1), key));
  RecordDeletion(*B, 3, 1, 3, kDay + 2);  // a newer local deletion of item 3
  // A category whose text was deleted locally after the incoming edit.
  ASSERT_TRUE(PutRow(*A, "CATEGORY", {{"CPCC", 1}, {"CC", 1}, {"STRING", "Dodavatel"}, {"EDDATE", kDay}}, {}));
  // Praha holds two categories with the same CPCC and CC that differ only in STRING.
  ASSERT_TRUE(PutRow(*A, "CATEGORY", {{"CPCC", 1}, {"CC", 1}, {"STRING", "Odběratel"}, {"EDDATE", kDay}}, {}));
  // Brno's deletion record for category 1/1 is dated kDay+1, after the incoming edit of kDay, and
  // its CW carries MakeCRC of the upper-cased text, so it matches Dodavatel but not Odběratel.
  RecordDeletion(*B, 150, 1, 1, kDay + 1, 1, MakeCRC(Cp1250::upper("Dodavatel")));
  // The package is written without Praha's deletions (the last argument is false), so only Brno's
  // own deletion records act.
  ASSERT_TRUE(Import(*B, Export(*A, *B, {"TIMELINE", "CATEGORY"}, "p.xpk", false)).Imported)
      << B->Errors.join('\n').toStdString();
  // Item 1: Praha's kDay+1 beats Brno's kDay.
  EXPECT_EQ(GetRow(*B, "TIMELINE", {1, 1, 3, "jan"}).value("SUBJECT").toString(), "z Prahy");
  // Item 2: Brno's kDay+3 beats Praha's kDay+1.
  EXPECT_EQ(GetRow(*B, "TIMELINE", {1, 2, 3, "jan"}).value("SUBJECT").toString(), "místní novější");
  // Item 3: Brno's deletion at kDay+2 is newer than Praha's edit at kDay+1, so the item stays
  // deleted.
  EXPECT_TRUE(GetRow(*B, "TIMELINE", {1, 3, 3, "jan"}).isEmpty());
  const QVariantMap added = GetRow(*B, "TIMELINE", {1, 4, 3, "jan"});
  EXPECT_EQ(added.value("SUBJECT").toString(), "nová");
  EXPECT_EQ(added.value("DISPLAYFROM").toDouble(), 0.0);  // empty times become 0
  EXPECT_TRUE(added.value("DISPLAYFROM").isValid());
  // The bookkeeping columns are left out of the dump, so the comparison sees only the one
  // surviving category, Odběratel.
  EXPECT_EQ(DumpTable(*B, "CATEGORY", {"SYNDATE", "CK", "CREATOR", "LASTEDIT", "CRDATE", "EDDATE", "SITE", "COUNTER"}),
            QStringList({"CPCC=1|CC=1|STRING=Odběratel"}));
}

// Synchronised extended tables by their import kind: 0 keyed by CPCEX, CEX,
// 1 by ID, CPCEX, CEX, 2 by DOMNAME; kind 3 is not applied, nor is a table
// whose synchronisation flag is off. A received deletion reaches them too.
TEST_F(PloverFixture, ExtendedTablesByImportKind) {
  // A system database is created so its EXTTABLES list can name the extended tables with their
  // import kinds.
  TDBEngine system;
  QStringList errors;
  system.OnError = [&errors](const QString& text) { errors << text; };
  ASSERT_TRUE(ScriptRunnerProfile::CreateSystemDatabase(system, Dir("data/System"), QStringLiteral(PELL_BUILD_DIR "/bin"),
                                                        [&errors](const QString& t) { errors << t; }))
      << errors.join('\n').toStdString();
  TPellQuery* q = system.AddQuery("Ext");
  // Five tables: EXTK0 to EXTK3 use import kinds 0 to 3 with synchronisation on; EXTOFF has kind 0
  // but SYNCHRO off.
  q->SQL = QStringList{"INSERT INTO \"EXTTABLES\" (\"ID\", \"TABLENAME\", \"SYNCHRO\", \"SYNTYPEIMPORT\") VALUES "
                       "(500, 'EXTK0', TRUE, 0), (501, 'EXTK1', TRUE, 1), (502, 'EXTK2', TRUE, 2), "
                       "(503, 'EXTK3', TRUE, 3), (504, 'EXTOFF', FALSE, 0)"};
  ASSERT_TRUE(q->ExecSQL()) << errors.join('\n').toStdString();
  const QStringList tables{"EXTK0", "EXTK1", "EXTK2", "EXTK3", "EXTOFF"};
  // Each table is created on both sites: EXTK2 keyed by DOMNAME, EXTK1 by ID, CPCEX, CEX, the
  // others by CPCEX, CEX.
  for (TSite* s : {A.get(), B.get()}) {
    for (const QString& t : tables) {
      TPellQuery* c = s->Engine->AddQuery("Ext");
      c->Close();
      c->SQL = QStringList{t == "EXTK2"
                               ? QStringLiteral("CREATE TABLE \"%1\" (\"DOMNAME\" VARCHAR(40) NOT NULL, \"TEXT\" VARCHAR(40), "
                                                "\"EDDATE\" TIMESTAMP, \"SYNDATE\" TIMESTAMP, PRIMARY KEY (\"DOMNAME\"))").arg(t)
                               : QStringLiteral("CREATE TABLE \"%1\" (\"ID\" INTEGER NOT NULL, \"CPCEX\" INTEGER NOT NULL, "
                                                "\"CEX\" INTEGER NOT NULL, \"TEXT\" VARCHAR(40), \"EDDATE\" TIMESTAMP, "
                                                "\"SYNDATE\" TIMESTAMP, PRIMARY KEY (%2))")
                                     .arg(t, t == "EXTK1" ? "\"ID\",\"CPCEX\",\"CEX\"" : "\"CPCEX\",\"CEX\"")};
      ASSERT_TRUE(c->ExecSQL()) << s->Errors.join('\n').toStdString();
    }
  }
  // Praha's rows for the tables keyed by CPCEX and CEX; ID 0 is stored but is not part of their
  // key.
  for (const QString& t : {QStringLiteral("EXTK0"), QStringLiteral("EXTK3"), QStringLiteral("EXTOFF")})
    ASSERT_TRUE(PutRow(*A, t, {{"ID", 0}, {"CPCEX", 1}, {"CEX", 1}, {"TEXT", "z Prahy"}, {"EDDATE", kDay}}, {}));
  ASSERT_TRUE(PutRow(*A, "EXTK1", {{"ID", 7}, {"CPCEX", 1}, {"CEX", 1}, {"TEXT", "z Prahy"}, {"EDDATE", kDay}}, {}));
  // Brno's EXTK1 row is a day older, so Praha's text should replace it.
  ASSERT_TRUE(PutRow(*B, "EXTK1", {{"ID", 7}, {"CPCEX", 1}, {"CEX", 1}, {"TEXT", "místní"}, {"EDDATE", kDay - 1}}, {}));
  ASSERT_TRUE(PutRow(*A, "EXTK2", {{"DOMNAME", "FIRMA\\jan"}, {"TEXT", "z Prahy"}, {"EDDATE", kDay}}, {}));
  // A row of EXTK0 that Praha deleted.
  ASSERT_TRUE(PutRow(*B, "EXTK0", {{"ID", 0}, {"CPCEX", 1}, {"CEX", 2}, {"TEXT", "smazat"}, {"EDDATE", kDay}}, {}));
  // Praha's deletion record uses 500, the EXTTABLES ID of EXTK0, with CPCX 1 and CX 2 matching
  // Brno's row 1/2.
  RecordDeletion(*A, 500, 1, 2, kDay + 1);
  TImportRun run = Import(*B, Export(*A, *B, tables), [&tables](TPloverProfil& p, TPellBaseManager&) {
    // The extended tables are appended to the selection the fixture took from ImportTables.
    p.SelectedTables += "," + tables.join(',');
  });
  ASSERT_TRUE(run.Imported) << B->Errors.join('\n').toStdString();
  EXPECT_EQ(GetRow(*B, "EXTK0", {1, 1}).value("TEXT").toString(), "z Prahy");
  // Praha's deletion reaches the extended table too: Brno's row 1/2 is gone.
  EXPECT_TRUE(GetRow(*B, "EXTK0", {1, 2}).isEmpty());
  EXPECT_EQ(GetRow(*B, "EXTK1", {7, 1, 1}).value("TEXT").toString(), "z Prahy");
  EXPECT_EQ(GetRow(*B, "EXTK2", {"FIRMA\\jan"}).value("TEXT").toString(), "z Prahy");
  // Kind 3 and a table with SYNCHRO off receive nothing, though Praha sent rows for both.
  EXPECT_EQ(CountRows(*B, "EXTK3"), 0);
  EXPECT_EQ(CountRows(*B, "EXTOFF"), 0);
}

// The key adds STARTD and CW to the item key, so item 7 of owner jan spans several rows that are
// compared as one group.
TEST_F(PloverFixture, DiaryGroupWithSeveralRows) {
  // One diary item of one owner may hold several rows (start row and repetitions).
  const auto diary = [](int startd, int cw, const QString& subject, double eddate) {
    return QVariantMap{{"CPCE", 1}, {"CE", 7}, {"ID", 3}, {"DIAROWNER", "jan"}, {"STARTD", startd},
                       {"CW", cw}, {"SUBJECT", subject}, {"EDDATE", eddate}};
  };
  const QStringList key{"CPCE", "CE", "ID", "DIAROWNER", "STARTD", "CW"};
  ASSERT_TRUE(PutRow(*B, "TIMELINE", diary(1, 1, "stará", kDay), key));
  // Brno's group: rows (1,1) and (0,9), both dated kDay; Praha's group of (1,1) and (0,2) is dated
  // kDay+1.
  ASSERT_TRUE(PutRow(*B, "TIMELINE", diary(0, 9, "zrušené opakování", kDay), key));
  ASSERT_TRUE(PutRow(*A, "TIMELINE", diary(1, 1, "nová", kDay + 1), key));
  ASSERT_TRUE(PutRow(*A, "TIMELINE", diary(0, 2, "opakování", kDay + 1), key));
  ASSERT_TRUE(Import(*B, Export(*A, *B, {"TIMELINE"})).Imported) << B->Errors.join('\n').toStdString();
  // The newer group replaces the local one as a whole.
  EXPECT_EQ(GetRow(*B, "TIMELINE", {1, 7, 3, "jan", 1, 1}).value("SUBJECT").toString(), "nová");
  EXPECT_EQ(GetRow(*B, "TIMELINE", {1, 7, 3, "jan", 0, 2}).value("SUBJECT").toString(), "opakování");
  // Brno's row (0,9) has no counterpart at Praha and disappears with the replaced group.
  EXPECT_TRUE(GetRow(*B, "TIMELINE", {1, 7, 3, "jan", 0, 9}).isEmpty());
}
