// The script runner against embedded profiles, and profiles made from the
// product's script files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "DBTestFixture.h"
#include "PellDBClasses.h"
#include "PellDBConnection.h"
#include "ScriptRunnerProfile.h"
#include "ScriptSQLFiles.h"

namespace {

// The same bin folder under PELL_BUILD_DIR that holds the product's generated script files.
QString productFolder() { return QStringLiteral(PELL_BUILD_DIR "/bin"); }

// On both engines: the runner speaks only the system's SQL.
class ScriptRunnerTest : public ::testing::TestWithParam<TestEngine> {
 protected:
  // If PrepareTestEnvironment fails fatally, for example when no server is reachable, SetUp
  // returns before an engine is made and gtest skips the test body.
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    PrepareTestEnvironment(GetParam(), root);
    if (HasFatalFailure()) return;
    engine = std::make_unique<TDBEngine>();
    // Engine, query and table errors all go into one list, so every assertion message can print
    // what went wrong.
    engine->OnError = [this](const QString& text) { errors << text; };
    engine->OnErrorQuery = [this](int, const QString& user, const QString& tech, const QString&, const QString&,
                                  const QString&) { errors << user + QStringLiteral(" / ") + tech; };
    engine->OnErrorTable = engine->OnErrorQuery;
    // The folder is made for both engines; ProfilePathOn decides whether the profile actually
    // lives there.
    QDir().mkpath(root.path() + "/data/PROFIL");
    ASSERT_TRUE(OpenProfileOn(GetParam(), *engine, ProfilePathOn(GetParam(), root, QStringLiteral("PROFIL"))))
        << errors.join('\n').toStdString();
    // The runner executes every statement of a file through this one query.
    query = engine->AddQuery(QStringLiteral("Tmp_Script"));
    runner.OnError = [this](const QString& text) { errors << text; };
    // Progress is stored as "text|total|current" so that tests can compare the whole sequence as
    // one string.
    runner.OnProgress = [this](const QString& text, int total, int current) {
      progress << QStringLiteral("%1|%2|%3").arg(text).arg(total).arg(current);
      // The abort is triggered only by row progress of a data section ("Plním"), so with abortAt
      // 150 it fires when row 150 of T is reported; abortAt 0 disables it.
      if (abortAt > 0 && current == abortAt && text.startsWith(QStringLiteral("Plním"))) runner.Abort();
    };
  }

  QString path(const char* name) const { return root.path() + QLatin1Char('/') + QLatin1String(name); }

  // A file of a table T made by TBLCRT, a SCRIPT row and Rows data rows of every type.
  QString makeFile(const char* name, int rows, int minor = 1) {
    TScriptFile f;
    f.FileName = path(name);
    // With major 5, minor 0 is reported as version 5000 and minor 1 passes a required 5100 (see
    // VersionCheck).
    f.DataVersionMajor = 5;
    f.DataVersionMinor = minor;
    // The file gets five sections: two TBLCRT, one SCRIPT and two data sections; 5 is the total in
    // the expected progress.
    f.AddTextSection(TScriptFile::KindTblCrt, "T", "Tabulka",
                     "CREATE TABLE \"T\" (\"N\" INTEGER NOT NULL, \"S\" VARCHAR(20), \"W\" NVARCHAR(10),\r\n"
                     "  \"B\" BOOLEAN, \"F\" FLOAT, \"M\" DECIMAL(18,4), \"D\" DATE, \"DT\" TIMESTAMP,\r\n"
                     "  \"MEMO\" MEMO, \"BL\" BLOB, PRIMARY KEY (\"N\"));\r\n"
                     "CREATE INDEX \"iS\" ON \"T\" (\"S\");\r\n");
    f.AddTextSection(TScriptFile::KindTblCrt, "U", "Jiná tabulka", "CREATE TABLE \"U\" (\"X\" INTEGER);\r\n");
    // The SCRIPT row takes key 0, so the data rows start at 1 and T ends with rows + 1 records,
    // e.g. 3 + 1 = 4.
    f.AddTextSection(TScriptFile::KindScript, "T", "Řádek 0", "INSERT INTO \"T\" (\"N\", \"S\") VALUES (0, 'nula');\r\n");
    TScriptDataSection* d = f.AddDataSection("T", "Data");
    d->Fields.Add("N", ftInteger, 0);
    d->Fields.Add("S", ftString, 20);
    // Only W carries ScriptFlagWide; the round trip checks that an NVARCHAR column gets the same
    // flag back.
    d->Fields.Add("W", ftWideString, 10, ScriptFlagWide);
    d->Fields.Add("B", ftBoolean, 0);
    d->Fields.Add("F", ftFloat, 0);
    d->Fields.Add("M", ftBCD, 4);
    d->Fields.Add("D", ftDate, 0);
    d->Fields.Add("DT", ftDateTime, 0);
    d->Fields.Add("MEMO", ftMemo, 0);
    d->Fields.Add("BL", ftBlob, 0);
    // Row 1 carries the forms that become nulls: zero money, a zero date and an empty memo. Rows
    // with odd i get B true, and F is i / 4, so row 1 is 0.25 and row 3 is 0.75.
    for (int i = 1; i <= rows; ++i) {
      d->Fields.GetItem(0)->SetAsInteger(i);
      d->Fields.GetItem(1)->SetAsString(QStringLiteral("Žluťoučký %1").arg(i));
      d->Fields.GetItem(2)->SetAsString(QStringLiteral("Ωmega"));
      d->Fields.GetItem(3)->SetAsBoolean(i % 2 == 1);
      d->Fields.GetItem(4)->SetAsFloat(i / 4.0);
      d->Fields.GetItem(5)->SetAsCurrency(i == 1 ? 0 : 125000);
      d->Fields.GetItem(6)->SetAsDate(i == 1 ? 0.0 : 45000.0);
      d->Fields.GetItem(7)->SetAsDateTime(45000.25);
      d->Fields.GetItem(8)->SetAsString(i == 1 ? QString() : QStringLiteral("poznámka"));
      d->Fields.GetItem(9)->SetAsBytes(QByteArray("\x00\x01\xff", 3));
      // Each call writes the current field values as one record of section T.
      d->SaveDataRecord();
    }
    // The data section for U has no rows and produces no "Plním" progress line at all.
    f.AddDataSection("U", "Prázdná");
    f.SaveToFile();
    return f.FileName;
  }

  int count(const QString& table) {
    TPellQuery* q = engine->AddQuery(QStringLiteral("Count"));
    // Closed first so that SQL can be replaced even if this query was left open.
    q->Close();
    q->SQL = QStringList{QStringLiteral("SELECT COUNT(*) AS C FROM \"%1\"").arg(table)};
    // A failed open is only recorded; the count is still read.
    EXPECT_TRUE(q->OpenQuery()) << errors.join('\n').toStdString();
    const int n = q->FieldByName("C")->AsInteger();
    q->Close();
    return n;
  }

  // Files and, for the embedded engine, profile folders all live under this temporary root.
  QTemporaryDir root;
  std::unique_ptr<TDBEngine> engine;
  TPellQuery* query = nullptr;
  TScriptSQLFile runner;
  QStringList errors, progress;
  // Row at which the progress callback calls Abort; 0 means never.
  int abortAt = 0;
};

TEST_P(ScriptRunnerTest, RunsTablesScriptsAndDataOfEveryType) {
  const QString file = makeFile("all.qsf", 3);
  ASSERT_TRUE(runner.ExecuteFile(query, file)) << errors.join('\n').toStdString();
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  // Three data rows plus the SCRIPT row 0.
  EXPECT_EQ(count("T"), 4);
  EXPECT_TRUE(engine->ExistsTable("U"));

  TPellTable* t = engine->AddTable(QStringLiteral("T"), QStringLiteral("T"));
  ASSERT_TRUE(t->OpenTable());
  // Row 1 holds the null-form values written by makeFile.
  ASSERT_TRUE(t->FindKey({1}));
  EXPECT_EQ(t->FieldByName("S")->AsString(), "Žluťoučký 1");
  EXPECT_EQ(t->FieldByName("W")->AsString(), "Ωmega");
  EXPECT_TRUE(t->FieldByName("B")->AsBoolean());
  EXPECT_EQ(t->FieldByName("F")->AsFloat(), 0.25);
  // Zero money and dates are how the file carries nulls; an empty memo goes in as one blank.
  EXPECT_TRUE(t->FieldByName("M")->IsNull());
  EXPECT_TRUE(t->FieldByName("D")->IsNull());
  EXPECT_EQ(t->FieldByName("MEMO")->AsString(), " ");
  EXPECT_EQ(t->FieldByName("BL")->AsBytes(), QByteArray("\x00\x01\xff", 3));
  ASSERT_TRUE(t->FindKey({2}));
  EXPECT_EQ(t->FieldByName("M")->AsCurrency(), 125000);
  EXPECT_EQ(t->FieldByName("D")->AsDateTime(), 45000.0);
  EXPECT_EQ(t->FieldByName("DT")->AsDateTime(), 45000.25);
  EXPECT_EQ(t->FieldByName("MEMO")->AsString(), "poznámka");
  t->Close();

  // TBLCRT and SCRIPT sections are counted against the 5 sections of the file, while data rows are
  // counted against the section's 3 records. The empty U section adds nothing.
  EXPECT_EQ(progress.join('\n').toStdString(),
            "Vytvářím tabulku T ...|5|1\nVytvářím tabulku U ...|5|2\nProvádím zpracování ...|5|3\n"
            "Plním tabulku T ...|3|1\nPlním tabulku T ...|3|2\nPlním tabulku T ...|3|3");
}

TEST_P(ScriptRunnerTest, TablesFilterRunsOnlyNamedSections) {
  const QString file = makeFile("filter.qsf", 2);
  // Lowercase "u" still selects the sections named U, so section names are matched without regard
  // to case.
  const QStringList tables{"u"};
  // Only the TBLCRT and data sections of U run; the data section is empty, so U's creation is the
  // only progress line.
  ASSERT_TRUE(runner.ExecuteFile(query, file, &tables)) << errors.join('\n').toStdString();
  EXPECT_TRUE(engine->ExistsTable("U"));
  EXPECT_FALSE(engine->ExistsTable("T"));
  // Counted against the file's whole section total.
  EXPECT_EQ(progress.join('\n').toStdString(), "Vytvářím tabulku U ...|5|1");
}

TEST_P(ScriptRunnerTest, VersionCheck) {
  runner.RequiredVersion = 5100;
  // Minor 0 gives 5000, which is below 5100, so the run fails before any section.
  EXPECT_FALSE(runner.ExecuteFile(query, makeFile("v50.qsf", 1, 0)));
  // The version mismatch is the only error reported.
  EXPECT_EQ(errors, QStringList{TScriptSQLFile::VersionErrorText(path("v50.qsf"), 5000, 5100)});
  EXPECT_TRUE(errors[0].contains("(5000). Požadovaná verze je 5100."));
  // No section ran, so T was never created.
  EXPECT_FALSE(engine->ExistsTable("T"));
  errors.clear();
  EXPECT_TRUE(runner.ExecuteFile(query, makeFile("v51.qsf", 1, 1))) << errors.join('\n').toStdString();
}

TEST_P(ScriptRunnerTest, MissingFileIsFalseWithoutReport) {
  // A missing file gives false and calls OnError zero times, so callers must not expect a message
  // for it.
  EXPECT_FALSE(runner.ExecuteFile(query, path("none.qsf")));
  EXPECT_TRUE(errors.isEmpty());
}

// An abort stops the run at the next poll (before records 100, 200, ...), keeps
// the rows already inserted and is reported as an abort, also on later runs.
TEST_P(ScriptRunnerTest, AbortIsReportedAsAbort) {
  const QString file = makeFile("abort.qsf", 250);
  // Abort is requested at row 150, but the next poll comes before row 200, so rows 1 to 199 go in;
  // with the SCRIPT row that makes 200.
  abortAt = 150;
  EXPECT_FALSE(runner.ExecuteFile(query, file));
  EXPECT_TRUE(runner.Aborted);
  // An abort is not passed to OnError.
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  EXPECT_EQ(count("T"), 1 + 199);
  EXPECT_EQ(progress.last().toStdString(), "Plním tabulku T ...|250|199");

  // A runner that was aborted does nothing until its owner clears the flag.
  progress.clear();
  // The flag is still set, so the run returns false without reporting any progress.
  EXPECT_FALSE(runner.ExecuteFile(query, makeFile("next.qsf", 1)));
  EXPECT_TRUE(progress.isEmpty());
  runner.ClearAbort();
  abortAt = 0;
  // A filter matching no section runs nothing, and such a run counts as success.
  const QStringList none{"NONE"};
  EXPECT_TRUE(runner.ExecuteFile(query, file, &none)) << errors.join('\n').toStdString();
}

// The caller's "go on?" is asked between sections and every 100 rows; a false
// answer stops the run as an abort at that poll.
TEST_P(ScriptRunnerTest, GoOnAnsweringFalseAbortsAtThatPoll) {
  const QString file = makeFile("goon.qsf", 250);
  int asked = 0;
  // Polls between sections see a current of 1 to 3 and say yes; the poll before row 100 sees 99
  // and says yes; the poll before row 200 sees 199 and says no.
  runner.OnGoOn = [this, &asked] {
    ++asked;
    return progress.isEmpty() || progress.last().section('|', 2).toInt() < 150;
  };
  EXPECT_FALSE(runner.ExecuteFile(query, file));
  // More than three polls shows that the runner asks between sections as well as between rows.
  EXPECT_GT(asked, 3);
  EXPECT_TRUE(runner.Aborted);
  // Stopping at the poll before row 200 leaves the same 1 + 199 rows as an abort.
  EXPECT_EQ(count("T"), 1 + 199);
}

TEST_P(ScriptRunnerTest, FailingStatementEndsTheRun) {
  TScriptFile f;
  f.FileName = path("bad.qsf");
  f.AddTextSection(TScriptFile::KindTblCrt, "A", {}, "CREATE TABLE \"A\" (\"X\" INTEGER);\r\n");
  // Section B fails because table NOSUCH does not exist, so section C is never reached.
  f.AddTextSection(TScriptFile::KindScript, "B", {}, "INSERT INTO \"NOSUCH\" VALUES (1);\r\n");
  f.AddTextSection(TScriptFile::KindTblCrt, "C", {}, "CREATE TABLE \"C\" (\"X\" INTEGER);\r\n");
  f.SaveToFile();
  EXPECT_FALSE(runner.ExecuteFile(query, f.FileName));
  EXPECT_FALSE(errors.isEmpty());
  // What ran before stays; nothing after.
  EXPECT_TRUE(engine->ExistsTable("A"));
  EXPECT_FALSE(engine->ExistsTable("C"));
}

TEST_P(ScriptRunnerTest, DamagedSectionRunsNothingOfItself) {
  const QString file = makeFile("cut.qsf", 5);
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  // Cut inside the data section of T: the tables are made, no row of T goes in.
  ASSERT_TRUE(f.resize(f.size() - 80));
  f.close();
  EXPECT_FALSE(runner.ExecuteFile(query, file));
  ASSERT_EQ(errors.size(), 1);
  // The 4 matches T's data section, the fourth section of the file counting from one; it is the
  // only error.
  EXPECT_EQ(errors[0], TScriptFile::DamagedErrorText(file, 4));
  EXPECT_EQ(count("T"), 1);  // the SCRIPT row only
}

// A table written into a file (as the export does) and stored into another table
// (as the import does) keeps every value and every null.
TEST_P(ScriptRunnerTest, DataSetRoundTrip) {
  ASSERT_TRUE(runner.ExecuteFile(query, makeFile("src.qsf", 3))) << errors.join('\n').toStdString();
  TPellQuery* q = engine->AddQuery(QStringLiteral("Export"));
  // N > 0 leaves out the SCRIPT row 0, so exactly the three data rows are exported.
  q->SQL = QStringList{QStringLiteral("SELECT * FROM \"T\" WHERE \"N\" > 0")};
  ASSERT_TRUE(q->OpenQuery());
  TScriptFile out;
  out.FileName = path("export.qsf");
  TScriptDataSection* d = out.AddDataSection("T", "Data pro synchronizaci tabulky T");
  // The field list is built from the query's columns, in their order, before any row is copied.
  d->Fields.LoadFieldsFromDataSet(q);
  EXPECT_EQ(d->Fields.GetFieldNames(), "N,S,W,B,F,M,D,DT,MEMO,BL");
  EXPECT_EQ(d->Fields.FieldByName("W")->Flag, ScriptFlagWide);
  for (q->First(); !q->Eof(); q->Next()) {
    // Copies the values of the query's current row into the fields; SaveDataRecord then appends
    // them as one record.
    d->Fields.LoadDataFromDataSet(q);
    d->SaveDataRecord();
  }
  q->Close();
  out.SaveToFile();

  TScriptFile in;
  in.FileName = out.FileName;
  ASSERT_TRUE(in.LoadFromFile());
  // The export holds a single data section, so it is at index 0.
  auto* rd = dynamic_cast<TScriptDataSection*>(in.Sections.GetItem(0));
  ASSERT_NE(rd, nullptr);
  ASSERT_EQ(rd->RecordCount, 3);
  // T2 has the same columns as T, so the fields read from the file map onto it one to one.
  query->SQL = QStringList{QStringLiteral("CREATE TABLE \"T2\" (\"N\" INTEGER NOT NULL, \"S\" VARCHAR(20), "
                                          "\"W\" NVARCHAR(10), \"B\" BOOLEAN, \"F\" FLOAT, \"M\" DECIMAL(18,4), "
                                          "\"D\" DATE, \"DT\" TIMESTAMP, \"MEMO\" MEMO, \"BL\" BLOB, PRIMARY KEY (\"N\"))")};
  ASSERT_TRUE(query->ExecSQL());
  TPellTable* t2 = engine->AddTable(QStringLiteral("T2"), QStringLiteral("T2"));
  ASSERT_TRUE(t2->OpenTable());
  for (int i = 0; i < rd->RecordCount; ++i) {
    // Each record is loaded before Append, and SaveDataToDataSet fills the appended row before
    // PostTable stores it.
    rd->LoadNextRecord();
    ASSERT_TRUE(t2->Append());
    ASSERT_TRUE(rd->Fields.SaveDataToDataSet(t2));
    ASSERT_TRUE(t2->PostTable()) << errors.join('\n').toStdString();
  }
  ASSERT_TRUE(t2->FindKey({1}));
  EXPECT_EQ(t2->FieldByName("S")->AsString(), "Žluťoučký 1");
  EXPECT_EQ(t2->FieldByName("W")->AsString(), "Ωmega");
  // Row 1's null money and date are still null after going through the file.
  EXPECT_TRUE(t2->FieldByName("M")->IsNull());
  EXPECT_TRUE(t2->FieldByName("D")->IsNull());
  EXPECT_EQ(t2->FieldByName("DT")->AsDateTime(), 45000.25);
  EXPECT_EQ(t2->FieldByName("BL")->AsBytes(), QByteArray("\x00\x01\xff", 3));
  ASSERT_TRUE(t2->FindKey({3}));
  EXPECT_EQ(t2->FieldByName("M")->AsCurrency(), 125000);
  // Row 3: F is 3 / 4 and B is true because 3 is odd.
  EXPECT_EQ(t2->FieldByName("F")->AsFloat(), 0.75);
  EXPECT_TRUE(t2->FieldByName("B")->AsBoolean());
  t2->Close();
}

// --- Profiles from the product's script files ----------------------------------

// Tables, key columns and indexes that the programs name.
const struct {
  // An empty columns or indexes string checks only that the table can be described; splitting with
  // SkipEmptyParts yields no names.
  const char* table;
  const char* columns;  // comma list
  const char* indexes;  // comma list
} kNamed[] = {
    {"FIRM", "CPCF,CF,FIRMA,ULICE,ULICE2,MISTO,PSC,REGION,POZN,CS,ICO,DIC,EDDATE,SYNDATE", "iSYNDATE"},
    {"PERSON", "CPCO,CO,FNAME,SNAME,ULICE,ULICE2,MISTO,PSC,REGION,POZN,CS,EDDATE,SYNDATE", "iSYNDATE"},
    {"TIMELINE", "CPCE,CE,ID,DIAROWNER,CW,DISPLAYFROM,DISPLAYTO,STARTTIME,DURATION,EDDATE,SYNDATE",
     "iSYNDATE,iCPCE_CE_DIAROW,iCPCE_CE_STARTD"},
    {"TIMEMEMO", "CPCE,CE,CW,EDDATE,SYNDATE", "iSYNDATE"},
    {"NOTE", "CPCN,CN,EDDATE,SYNDATE", "iSYNDATE"},
    {"EMAIL",
     "CPCEM,CEM,TO,FROM,SUBJECT,DATE,HAS_ATTACH,BODY,BODYTYPE,CREATOR,LASTEDIT,CRDATE,EDDATE,SYNDATE,SITE,COUNTER,UID,"
     "ENTRYID",
     "iSYNDATE"},
    {"LINK", "ID,CPCL,CL,CPCX,CX,CPCY,CY,PRIORITA,SECTION,FUNCTION,CREATOR,LASTEDIT,CRDATE,EDDATE,SYNDATE,SITE,COUNTER",
     "iSYNDATE"},
    {"CONNECT", "ID,CPCS,CS,CPCX,CX,SPOJTYP,TYP,TELEFON,KATEGORIE,POZN,EDDATE,SYNDATE", "iSYNDATE"},
    {"DOCUMENT", "ID,CPCT,CT,CPCX,CX,DESC,PATH,CATEGORY,MEMO,CREATOR,LASTEDIT,CRDATE,EDDATE,SYNDATE,SITE,COUNTER",
     "iSYNDATE"},
    {"ADDSET", "ID,CPCM,CM,CPCC,CC,TYP,DESC,HINT,EDDATE,SYNDATE", "iSYNDATE"},
    {"ADDITION", "ID,CPCM,CM,CPCX,CX,VALUE,EDDATE,SYNDATE", "iSYNDATE,iMATRICE_DODATK"},
    {"ADDMEMO", "CPCD,CD,ID,CPCX,CX,CPCM,CM,EDDATE,SYNDATE", "iSYNDATE,iSUBJECT_MATRICE"},
    {"CATEGORY", "CPCC,CC,CK,STRING,EDDATE,SYNDATE", "iSYNDATE"},
    {"TREE", "CPCOB,COB,EDDATE,SYNDATE", "iSYNDATE"},
    {"TREELINK", "ID,CPCX,CX,CW,CPCO,CO,CPCOB,COB,CPCZ,CZ,POZN,EDDATE,SYNDATE", "iSYNDATE"},
    {"TABSET", "CPCT,CT,EDDATE,SYNDATE", "iSYNDATE"},
    {"TABDEF", "CPCM,CM,CPCC,CC,TYP,ID,NAME,PORADI,VISIBLE,HINT,READONLY,CPCT,CT,BASE_SET,EDDATE,SYNDATE",
     "iSYNDATE,iTABLE"},
    {"TABROW", "CPCR,CR,CPCT,CT,EDDATE,SYNDATE", "iSYNDATE"},
    {"TABDATA", "ID,CPCR,CR,CPCM,CM", "iTABLE_ROW,iMATRICE"},
    {"TABFILES", "CPCD,CD,EDDATE,SYNDATE", "iSYNDATE"},
    {"DOCFILES", "CPCD,CD,ID,CPCT,CT,EDDATE,SYNDATE", "iSYNDATE,iDOCUMENT"},
    {"LINKUSER", "CPCEX,CEX,EDDATE,SYNDATE", "iSYNDATE"},
    {"TABMEMO", "", ""},
    {"USERSET",
     "DOMNAME,LOGNAME,PASS,FULLNAME,SUPERVISOR,ACCESS_TOTAL,ACCESS_FIRM,ACCESS_PERSON,ACCESS_DIAR,ACCESS_NOTE,"
     "ACCESS_COMMON,ACCESS_ADDSET,DIAR_GETS,DIAR_GRANTS,DIAR_GROUPS,LASTLOGIN,LASTLOGOUT,LOGGED,EDDATE,SYNDATE",
     "iSYNDATE"},
    {"CITYZIP", "", ""},
    {"HOLIDAY", "", ""},
    {"STATE", "CS", ""},
    {"SELSET", "FNAME", ""},
    {"FLTRSET", "", ""},
    {"SITESET",
     "PROFIL_CP,PROFIL_NAME,DATA_COLLECTION,VERSION,LASTCW,LASTCNW,LASTCEM,LASTCL,LASTCT,ACCESS_FIRM,ACCESS_PERSON,"
     "ACCESS_NOTE,ACCESS_DIAR,ACCESS_COMMON,ACCESS_TREE,READONLY_PROFIL,READONLY_FIRM,READONLY_PERSON,READONLY_COMMON,"
     "READONLY_TREE,CDROM_PATH,DIAR_PATH",
     ""},
    {"SYNSET", "EXPORT,IMPORT,EXPDELETED,IMPDELETED", ""},
    {"SYNSITES", "CP,NAME,PROFILTYP,PROFILPATH,EXPORT,IMPORT,EXPDELETED,IMPDELETED,EMAIL,SET_EXPORT,SET_IMPORT", ""},
    {"SYNEVENT", "CP,INCOMING,DATE_1,DATE_2,DATA_TYP,CRDATE,STATISIC", ""},
    {"DELETED", "ID,CPCX,CX,CW,CPCO,CO,CPCOB,COB,STRING,EDDATE,SYNDATE,PUVOD", "iSYNDATE"},
    {"WORDS", "STRING,CW", "iSTRING"},
    {"WORDLINK", "ID,CPCX,CX,IDPA,CPCXPA,CXPA,CW", "iCW_IDPA_ID"},
    {"NWORDS", "", ""},
    {"NWRDLINK", "", ""},
};

// SetUp has already opened the profile PROFIL; these tests then create a further profile on the
// same engine.
class ProductProfileTest : public ScriptRunnerTest {
 protected:
  // A folder for the embedded engine, a database of the cluster for the server.
  QString profileFolder(const char* alias) const {
    // On PostgreSQL ProfilePathOn names a database of the cluster; otherwise the profile is a
    // folder under root/profiles.
    if (GetParam() == TestEngine::PostgreSQL) return ProfilePathOn(GetParam(), root, QLatin1String(alias));
    return root.path() + "/profiles/" + alias;
  }
};

TEST_P(ProductProfileTest, NewProfileHasEveryNamedTableAndPassesValidation) {
  ScriptRunnerProfile::TProfileSpec spec;
  spec.Folder = profileFolder("NOVY");
  spec.ProfilNum = 1234;
  spec.Name = QStringLiteral("Nový profil");
  spec.ScriptFolder = productFolder();
  // CreateProfile leaves the engine on the new profile, since the counts below read that profile's
  // tables.
  ASSERT_TRUE(ScriptRunnerProfile::CreateProfile(*engine, spec, [this](const QString& t) { errors << t; }))
      << errors.join('\n').toStdString();

  TDBConnection* conn = engine->ConnectionFor(engine->Alias);
  ASSERT_NE(conn, nullptr);
  // Every named table must be describable and must have the listed columns and indexes; further
  // columns or indexes are allowed.
  for (const auto& named : kNamed) {
    TTableDescriptor d;
    ASSERT_TRUE(conn->Describe(QLatin1String(named.table), d)) << named.table;
    for (const QString& c : QString::fromLatin1(named.columns).split(',', Qt::SkipEmptyParts))
      EXPECT_GE(d.Fields.IndexOf(c), 0) << named.table << "." << c.toStdString();
    for (const QString& i : QString::fromLatin1(named.indexes).split(',', Qt::SkipEmptyParts))
      EXPECT_GE(d.Indexes.IndexOf(i), 0) << named.table << " index " << i.toStdString();
  }

  TPellBaseDBProfil profil;
  profil.SetDBEngine(*engine);
  // Number 0 is passed, yet 1234 and 5100 are expected after Validate, so the test relies on
  // Validate reading both from the profile's data.
  profil.SetProfil(0, spec.Name, engine->GetProfilPath());
  ASSERT_TRUE(profil.Validate()) << errors.join('\n').toStdString();
  EXPECT_EQ(profil.Version, 5100);
  EXPECT_EQ(profil.ProfilNum, 1234);
  EXPECT_EQ(profil.Name, spec.Name);
  // A new profile gets the starting rows of TessaryData.qsf, such as six states and one SYNSET
  // row, but no firms.
  EXPECT_EQ(count("STATE"), 6);
  EXPECT_EQ(count("SYNSET"), 1);
  EXPECT_EQ(count("FIRM"), 0);
}

TEST_P(ProductProfileTest, ExampleProfileAndSystemDatabase) {
  ScriptRunnerProfile::TProfileSpec spec;
  spec.Folder = profileFolder("PRIKLAD");
  spec.Example = true;
  spec.ScriptFolder = productFolder();
  ASSERT_TRUE(ScriptRunnerProfile::CreateProfile(*engine, spec, [this](const QString& t) { errors << t; }))
      << errors.join('\n').toStdString();
  // The example profile adds three firms and three persons.
  EXPECT_EQ(count("FIRM"), 3);
  EXPECT_EQ(count("PERSON"), 3);

  // The system database gets its own engine, so the example profile stays open on the fixture's
  // engine.
  TDBEngine system;
  ASSERT_TRUE(ScriptRunnerProfile::CreateSystemDatabase(system,
                                                        GetParam() == TestEngine::PostgreSQL
                                                            ? ProfilePathOn(GetParam(), root, QStringLiteral("!System"))
                                                            : root.path() + "/System",
                                                        productFolder(),
                                                        [this](const QString& t) { errors << t; }))
      << errors.join('\n').toStdString();
  EXPECT_TRUE(system.ExistsTable("EXTTABLES"));
}

// Each fixture runs once on SQLite and once on PostgreSQL; TestEngineName names the instances.
INSTANTIATE_TEST_SUITE_P(SQLite, ScriptRunnerTest, ::testing::Values(TestEngine::SQLite), TestEngineName);
INSTANTIATE_TEST_SUITE_P(PostgreSQL, ScriptRunnerTest, ::testing::Values(TestEngine::PostgreSQL), TestEngineName);
INSTANTIATE_TEST_SUITE_P(SQLite, ProductProfileTest, ::testing::Values(TestEngine::SQLite), TestEngineName);
INSTANTIATE_TEST_SUITE_P(PostgreSQL, ProductProfileTest, ::testing::Values(TestEngine::PostgreSQL), TestEngineName);

}  // namespace
