/*
 * Tests the SQL layer. TPellSQLObject's builder methods produce the system's own dialect, and
 * script scopes route the lines it writes. TSqliteDialect translates that dialect into SQLite text
 * with numbered parameters. On the fixture database, a query built from the dialect's constructs
 * returns the expected values. Declared column types map back to field types, sizes and
 * precisions.
 */
#include <gtest/gtest.h>

#include <functional>

#include "DBTestFixture.h"
#include "PellSQL.h"
#include "PellSqliteDialect.h"

namespace {

struct BuilderCase {
  const char* name;
  std::function<QStringList(TPellSQLObject&)> build;
  QStringList expected;
};

// Wraps one string in a list, so that single-value cases compare the same way as multi-line ones.
QStringList one(const QString& s) { return QStringList{s}; }

}  // namespace

// Each statement shape of the builder, as the system's dialect writes it.
TEST(PellSQLObject, WritesTheDialect) {
  // The stamp carries 7 ms; the timestamp cases show the literal dropping or keeping it as ".007".
  const TDateTime stamp = PellDateTime::encodeDate(2024, 12, 31) + PellDateTime::encodeTime(13, 5, 9, 7);
  TIndexDef nameCity;
  nameCity.Fields = "NAME;CITY";
  // Descending applies to every field of the index, while IGNORE CASE applies only to the fields
  // listed in CaseInsFields, giving "NAME" IGNORE CASE DESC, "CITY" DESC.
  nameCity.Options = ixDescending;
  nameCity.CaseInsFields = "NAME";
  // In the column cases, the boolean argument inverts the default: true writes DEFAULT FALSE and
  // false writes DEFAULT TRUE.
  const BuilderCase cases[] = {
      {"select all", [](TPellSQLObject& s) { QStringList l; s.SelectFromTable(l, "EXTTABLES"); return l; },
       one("SELECT * FROM \"EXTTABLES\"")},
      {"select fields distinct", [](TPellSQLObject& s) { QStringList l; s.SelectFromTable(l, "FIRM", "CF, NAME", "f", true, "DB"); return l; },
       one("SELECT DISTINCT f.\"CF\", f.\"NAME\" FROM \"DB\".\"FIRM\" AS f")},
      {"select alias star", [](TPellSQLObject& s) { QStringList l; s.SelectFromTable(l, "FIRM", "", "f"); return l; },
       one("SELECT f.* FROM \"FIRM\" AS f")},
      {"insert with params", [](TPellSQLObject& s) { QStringList l; s.InsertIntoTableWithParams(l, "SYNEVENT", "CP,INCOMING"); return l; },
       QStringList{"INSERT INTO \"SYNEVENT\"", "(\"CP\", \"INCOMING\")", "VALUES (:\"CP\", :\"INCOMING\");"}},
      {"where empty", [](TPellSQLObject& s) { QStringList l; s.Where(l, ""); return l; }, QStringList{}},
      {"where", [](TPellSQLObject& s) { QStringList l; s.Where(l, "A = 1"); return l; }, one("WHERE A = 1")},
      {"field text", [](TPellSQLObject& s) { return one(s.FieldText("CF", "f", "X")); }, one("f.\"CF\" AS \"X\"")},
      {"table text", [](TPellSQLObject& s) { return one(s.TableText("FIRM", "f", "DB")); }, one("\"DB\".\"FIRM\" AS f")},
      {"quote inside", [](TPellSQLObject& s) { return one(s.FieldText("A\"B")); }, one("\"A\"\"B\"")},
      {"string literal", [](TPellSQLObject& s) { return one(s.StringLiteral("O'Neil")); }, one("'O''Neil'")},
      {"timestamp", [stamp](TPellSQLObject& s) { return one(s.DateTimeLiteral(false, stamp)); }, one("TIMESTAMP'2024-12-31 13:05:09'")},
      {"timestamp ms", [stamp](TPellSQLObject& s) { return one(s.DateTimeLiteral(true, stamp)); }, one("TIMESTAMP'2024-12-31 13:05:09.007'")},
      {"date", [stamp](TPellSQLObject& s) { return one(s.DateLiteral(stamp)); }, one("DATE'2024-12-31'")},
      {"boolean column", [](TPellSQLObject& s) { return one(s.BooleanColumn("SYNCHRO", true)); }, one("\"SYNCHRO\" BOOLEAN DEFAULT FALSE")},
      {"boolean column false", [](TPellSQLObject& s) { return one(s.BooleanColumn("B", false)); }, one("\"B\" BOOLEAN DEFAULT TRUE")},
      {"varchar", [](TPellSQLObject& s) { return one(s.VarcharColumn("N", 40)); }, one("\"N\" VARCHAR(40) DEFAULT ''")},
      {"decimal", [](TPellSQLObject& s) { return one(s.DecimalColumn("M", 18, 4)); }, one("\"M\" DECIMAL (18,4)")},
      {"integer", [](TPellSQLObject& s) { return one(s.IntegerColumn("I", -1)); }, one("\"I\" INTEGER DEFAULT -1")},
      {"index fields", [nameCity](TPellSQLObject& s) { return one(s.IndexFieldsText(nameCity)); },
       one("\"NAME\" IGNORE CASE DESC, \"CITY\" DESC")},
      {"date of field", [](TPellSQLObject& s) { return one(s.DateOfField("EDDATE", "f")); }, one("CAST(f.\"EDDATE\" AS DATE)")},
      {"drop table", [](TPellSQLObject& s) { QStringList l; s.DropTable(l, "T"); return l; }, one("DROP TABLE IF EXISTS \"T\";")},
      {"long time-out", [](TPellSQLObject& s) { QStringList l; s.AddLongTimeOut(l); return l; }, one("#T 0")},
      {"left join", [](TPellSQLObject& s) { QStringList l; s.LeftJoin(l, "P", "p.\"CF\" = f.\"CF\"", "p"); return l; },
       QStringList{"LEFT JOIN \"P\" AS p", "ON p.\"CF\" = f.\"CF\""}},
      {"update and delete", [](TPellSQLObject& s) { QStringList l; s.UpdateTable(l, "T"); s.DeleteFrom(l, "T"); return l; },
       QStringList{"UPDATE \"T\"", "DELETE FROM \"T\""}},
      {"script columns", [](TPellSQLObject& s) {
         QStringList l;
         // For the scope's lifetime, lines from the Add* and index calls are appended to l instead
         // of being returned.
         const TPellSQLObject::TScriptScope into(s, l);
         // Columns added with a false last argument end in a comma; "D", added with true, has
         // none, as the last column should.
         s.AddNVarcharColumn("A", 10, false);
         s.AddIntegerColumn("B", 0, false);
         s.AddBooleanColumn("C", false, false);
         s.AddDateTimeColumn("D", true);
         s.CreateIndex("iA", "T", "A,B");
         // DropIndex names the index through its table ("T"."iA").
         s.DropIndex("iA", "T");
         return l;
       },
       QStringList{"\"A\" NVARCHAR(10) DEFAULT '',", "\"B\" INTEGER DEFAULT 0,", "\"C\" BOOLEAN DEFAULT TRUE,", "\"D\" DATETIME",
                   "CREATE INDEX \"iA\" ON \"T\" (\"A\", \"B\");", "DROP INDEX IF EXISTS \"T\".\"iA\";"}},
  };
  // Each case gets a fresh builder, so no scope or state carries over from one case to the next.
  for (const BuilderCase& c : cases) {
    TPellSQLObject sql;
    EXPECT_EQ(c.build(sql), c.expected) << c.name;
  }
}

// Lines go to the list of the innermost scope, and to none once the scopes end.
TEST(PellSQLObject, ScriptScopesNestAndEnd) {
  TPellSQLObject s;
  QStringList outer, inner;
  {
    const TPellSQLObject::TScriptScope intoOuter(s, outer);
    s.AddLine("a", true);
    {
      const TPellSQLObject::TScriptScope intoInner(s, inner);
      s.AddLine("b", true);
    }
    s.AddLine("c", true);
  }
  // With no scope active, the line is dropped: neither list receives "d".
  s.AddLine("d", true);
  EXPECT_EQ(outer, (QStringList{"a", "c"}));
  EXPECT_EQ(inner, QStringList{"b"});
}

TEST(PellSQLObject, TableScriptsAndUnsupportedTypes) {
  TPellTable table("T");
  table.FieldDefs.Add("ID", ftInteger);
  table.FieldDefs.Add("NAME", ftWideString, 30);
  table.FieldDefs.Add("ON", ftBoolean);
  table.IndexDefs.Add("", "ID", ixPrimary);
  table.IndexDefs.Add("iNAME", "NAME", ixCaseInsensitive);
  TPellSQLObject sql;
  QStringList messages;
  sql.OnMessage = [&](const QString& text) { messages << text; };
  QStringList lines;
  // The script first drops any old table, then writes CREATE TABLE, the locale line, the columns
  // with commas between them, and the closing ");".
  sql.CreateTableScript(lines, &table);
  EXPECT_EQ(lines, (QStringList{"DROP TABLE IF EXISTS \"T\";", "CREATE TABLE \"T\"", "DEFAULT LOCALE 1029", "(",
                                "\"ID\" INTEGER,", "\"NAME\" NVARCHAR(30) DEFAULT '',", "\"ON\" BOOLEAN DEFAULT FALSE", ");"}));
  lines.clear();
  // The unnamed primary index is written as a unique index named "PRIMARY", and the
  // case-insensitive one gets IGNORE CASE on its field.
  EXPECT_TRUE(sql.CreateIndexesScript(lines, &table));
  EXPECT_EQ(lines, (QStringList{"CREATE UNIQUE INDEX \"PRIMARY\" ON \"T\" (\"ID\");",
                                "CREATE INDEX \"iNAME\" ON \"T\" (\"NAME\" IGNORE CASE);"}));
  TFieldDef odd;
  // An unsupported field type gives an empty column type and a false default. Each of the two
  // calls reports once through OnMessage, and the message names the type by its number.
  odd.DataType = ftADT;
  EXPECT_EQ(sql.ColumnType(odd), "");
  QString text;
  EXPECT_FALSE(sql.ColumnDefault(odd, text));
  EXPECT_EQ(messages, (QStringList{"FieldTypeToScript: Nepodporovaný typ 26.", "FieldTypeToDefaultValue: Nepodporovaný typ 26."}));
}

// What callers write, as SQLite gets it.
TEST(SqliteDialect, TranslatesTheSystemsSql) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Among the rewrites: TOP n becomes a LIMIT n at the end of its own (sub)query. DATE and
  // TIMESTAMP literals become day numbers counted from 1899-12-30, with the time as a fraction
  // (noon is 0.5). Repeated parameter names reuse their number. Text inside quotes and comments
  // stays untouched. The "#T" line, DEFAULT LOCALE and trailing semicolons are removed. Index
  // names get a "table$" prefix. Statements separated by semicolons go on separate lines.
  const Case cases[] = {
      {"SELECT TOP 5 \"A\" FROM \"T\"", "SELECT \"A\" FROM \"T\" LIMIT 5"},
      {"SELECT DISTINCT TOP 1 * FROM T;", "SELECT DISTINCT * FROM T LIMIT 1"},
      {"UPDATE F SET A = ((SELECT TOP 1 V FROM T WHERE (X = 1)) || 'x')", "UPDATE F SET A = ((SELECT V FROM T WHERE (X = 1) LIMIT 1 ) || 'x')"},
      {"SELECT SUBSTRING(\"A\" FROM 2 FOR 3) FROM T", "SELECT substr(\"A\" , 2 , 3) FROM T"},
      {"SELECT * FROM T WHERE D >= DATE'2024-12-31'", "SELECT * FROM T WHERE D >= 45657"},
      {"SELECT * FROM T WHERE D < TIMESTAMP'1899-12-30 12:00:00'", "SELECT * FROM T WHERE D < 0.5"},
      {"SELECT * FROM T WHERE A = :\"MY NAME\" OR B = :b OR C = :\"MY NAME\"", "SELECT * FROM T WHERE A = ?1 OR B = ?2 OR C = ?1"},
      {"SELECT ':X', \"a:b\" FROM T -- :Y", "SELECT ':X', \"a:b\" FROM T -- :Y"},
      {"#T 0\r\nDELETE FROM T", "DELETE FROM T"},
      {"CREATE TABLE \"T\"\nDEFAULT LOCALE 1029\n(\n\"A\" VARCHAR(10) DEFAULT '',\n\"B\" INTEGER\n);",
       "CREATE TABLE \"T\"\n\n(\n\"A\" VARCHAR(10) COLLATE CZECH DEFAULT '',\n\"B\" INTEGER\n)"},
      {"CREATE UNIQUE INDEX \"iA\" ON \"T\" (\"A\" IGNORE CASE DESC)", "CREATE UNIQUE INDEX \"T$iA\" ON \"T\" (\"A\" COLLATE CZECH_CI DESC)"},
      {"DROP INDEX IF EXISTS \"T\".\"iA\";", "DROP INDEX IF EXISTS \"T$iA\""},
      {"SELECT CAST(\"D\" AS DATE) FROM T", "SELECT CAST(\"D\" AS INTEGER) FROM T"},
      {"INSERT INTO T VALUES (1); INSERT INTO T VALUES (2)", "INSERT INTO T VALUES (1);\nINSERT INTO T VALUES (2)"},
  };
  for (const Case& c : cases) {
    // Translate returns both the SQLite text and the parameter names in their numbered order.
    TTranslatedSQL t = TSqliteDialect::Instance().Translate(QString::fromUtf8(c.in));
    EXPECT_EQ(t.Text, QString::fromUtf8(c.out)) << c.in;
  }
  TTranslatedSQL p = TSqliteDialect::Instance().Translate("SELECT :\"MY NAME\", :b");
  // Names come in order of first use; the quoted name keeps its case and spaces, while the bare b
  // is upper-cased.
  EXPECT_EQ(p.ParamNames, (QStringList{"MY NAME", "B"}));
}

// The translated forms run on SQLite and give the intended values.
TEST_F(DBFixture, DialectRunsOnSqlite) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  ASSERT_TRUE(t->Append());
  t->FieldByName("CF")->SetAsInteger(1);
  t->FieldByName("NAME")->SetAsString("Čtvrtník");
  t->FieldByName("EDDATE")->SetAsDateTime(PellDateTime::encodeDate(2024, 12, 31) + PellDateTime::encodeTime(13, 5, 9));
  ASSERT_TRUE(t->PostTable());
  TPellQuery* q = engine->AddQuery("Q");
  // A single query combines the "#T" line, TOP, SUBSTRING, CAST AS DATE, a TIMESTAMP literal, a
  // quoted parameter and IGNORE CASE, so all the translations must work together on SQLite.
  q->SQL = QStringList{"#T 0", "SELECT TOP 1 SUBSTRING(\"NAME\" FROM 2 FOR 3) AS S, CAST(\"EDDATE\" AS DATE) AS D",
                       "FROM \"FIRM\" WHERE \"EDDATE\" = TIMESTAMP'2024-12-31 13:05:09' AND \"NAME\" = :\"N\" IGNORE CASE"};
  // The value differs in case from the stored name, so the row matches only through the
  // case-insensitive collation.
  q->ParamByName("N")->SetAsString("čTVRTNÍK");
  ASSERT_TRUE(q->OpenQuery()) << errors.join("\n").toStdString();
  ASSERT_FALSE(q->Eof());
  // SUBSTRING counts characters, not UTF-8 bytes: from 2 for 3 of "Čtvrtník" is "tvr", even though
  // "Č" takes two bytes.
  EXPECT_EQ(q->FieldByName("S")->AsString(), "tvr");
  // CAST to DATE keeps the whole day and drops the time part.
  EXPECT_EQ(q->FieldByName("D")->AsDateTime(), PellDateTime::encodeDate(2024, 12, 31));
  q->Close();
  q->SQL = QStringList{"SELECT COUNT(*) AS N FROM \"FIRM\" WHERE \"EDDATE\" < CURRENT_DATE"};
  ASSERT_TRUE(q->OpenQuery());
  // The stored value lies before CURRENT_DATE, so the count is 1.
  EXPECT_EQ(q->FieldByName("N")->AsInteger(), 1);
}

// Declared column types as the catalogues give them: the field type, and the size
// or precision and scale their numbers stand for; unknown names follow the
// engine's affinity rules.
TEST(SqliteDialect, DeclaredTypesGiveFieldTypeAndSize) {
  struct Case {
    const char* declaration;
    int type, size, precision;
  };
  // For NUMERIC(18, 4), size is the scale (4) and precision is 18; DECIMAL(10) has scale 0.
  // Unknown names follow SQLite's affinity rules: MEDIUMINT contains INT, "VARYING CHARS" contains
  // CHAR, an empty declaration gives a blob, and anything else, such as STRANGE, gives a float.
  const Case cases[] = {
      {"VARCHAR(40)", ftString, 40, 0},         {"character varying (12)", ftString, 12, 0},
      {"CHAR(3)", ftFixedChar, 3, 0},           {"CHARACTER(2)", ftFixedChar, 2, 0},
      {"NVARCHAR(100)", ftWideString, 100, 0},  {"NATIONAL CHARACTER VARYING(5)", ftWideString, 5, 0},
      {"TEXT", ftMemo, 0, 0},                   {"NCLOB", ftWideMemo, 0, 0},
      {"FMTMEMO", ftFmtMemo, 0, 0},             {"SMALLINT", ftSmallint, 0, 0},
      {"int", ftInteger, 0, 0},                 {"TINYINT", ftWord, 0, 0},
      {"BIGINT", ftLargeint, 0, 0},             {"AUTOINC", ftAutoInc, 0, 0},
      {"BOOLEAN", ftBoolean, 0, 0},             {"DOUBLE PRECISION", ftFloat, 0, 0},
      {"MONEY", ftCurrency, 0, 0},              {"NUMERIC(18, 4)", ftFMTBcd, 4, 18},
      {"DECIMAL(10)", ftFMTBcd, 0, 10},         {"DATE", ftDate, 0, 0},
      {"TIME", ftTime, 0, 0},                   {"TIMESTAMP", ftDateTime, 0, 0},
      {"BYTEA", ftBlob, 0, 0},                  {"MEDIUMINT", ftLargeint, 0, 0},
      {"VARYING CHARS", ftMemo, 0, 0},          {"", ftBlob, 0, 0},
      {"STRANGE", ftFloat, 0, 0},
  };
  for (const Case& c : cases) {
    // Both outputs start at -1, so the check proves the function writes them, zeros included.
    int size = -1, precision = -1;
    EXPECT_EQ(TSqliteDialect::Instance().FieldTypeFromDeclaration(QString::fromUtf8(c.declaration), &size, &precision),
              c.type)
        << c.declaration;
    EXPECT_EQ(size, c.size) << c.declaration;
    EXPECT_EQ(precision, c.precision) << c.declaration;
  }
}
