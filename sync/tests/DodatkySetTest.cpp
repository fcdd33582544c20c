// Field-set definitions and user-table columns read from and written to their rows.
#include "DodatkySetClasses.h"
#include "PloverTestSupport.h"

// Tests that field-set rows (ADDSET) and user-table column rows (TABDEF) load into TAddSetItemExt
// and TTabDefItemExt and save back into their HINT or BASE_SET memo. Row writes a row through
// PutRow, reopens the table and positions it on that row by key. Saved then edits the row, saves
// the item into it, posts it and returns the memo text. Each test parses that text as an ini to
// check sections and keys.
class DodatkySetTest : public PloverFixture {
 protected:
  // The ADDSET (or TABDEF) row of key 1/1 of Brno, opened and positioned.
  TPellTable* Row(const QString& table, const QVariantMap& values) {
    // ADDSET rows are keyed by ID as well as CPCM and CM, TABDEF rows by CPCM and CM alone; the
    // same list also picks the values for FindKey.
    const QStringList key = table == "ADDSET" ? QStringList{"ID", "CPCM", "CM"} : QStringList{"CPCM", "CM"};
    EXPECT_TRUE(PutRow(*B, table, values, key));
    TPellTable* t = B->Engine->AddTable("Defs", table);
    // The handle is closed and set up afresh so that each call opens it anew, including a second
    // call within the same test.
    t->Close();
    t->IniTable(table, QString());
    EXPECT_TRUE(t->OpenTable());
    QVariantList keyValues;
    for (const QString& k : key) keyValues << values.value(k);
    // Key values go in key order, e.g. {41, 1, 1} for the first ADDSET row.
    EXPECT_TRUE(t->FindKey(keyValues));
    return t;
  }
  // Needs the table positioned on the row, as Row leaves it.
  static QString Saved(TPellTable* t, TBaseSomeItem& item, const char* memo) {
    EXPECT_TRUE(t->Edit());
    item.SaveToDataSet(t);
    EXPECT_TRUE(t->Post());
    return t->FieldByName(memo)->AsString();
  }
};

TEST_F(DodatkySetTest, OlderPlainHintOfACounterIsReadAndSavedAsParameters) {
  // An older hint of a counter (TYP 90) is three CRLF lines: format, last number and description.
  TPellTable* t = Row("ADDSET", {{"ID", 41}, {"CPCM", 1}, {"CM", 1}, {"TYP", 90}, {"HINT", "SML-%d\r\n125\r\nSmlouvy"}});
  TAddSetItemExt item;
  item.LoadFromDataSet(t);
  EXPECT_EQ(item.Params()->IncFormat, "SML-%d");
  EXPECT_EQ(item.Params()->IncLast, 125);
  EXPECT_EQ(item.Params()->IncDescription, "Smlouvy");
  EXPECT_EQ(item.GetSubjectID(), 1);
  TPellIniField ini;
  ini.LoadFromText(Saved(t, item, "HINT"));
  EXPECT_EQ(ini.ReadString("INCREMENT", "Format", ""), "SML-%d");
  EXPECT_EQ(ini.ReadInteger("INCREMENT", "Last", 0), 125);
  EXPECT_EQ(ini.ReadString("INCREMENT", "Description", ""), "Smlouvy");
  // A plain hint of another type is the hint text on one line.
  TPellTable* other = Row("ADDSET", {{"ID", 41}, {"CPCM", 1}, {"CM", 2}, {"TYP", 1}, {"HINT", "první\r\ndruhá"}});
  // For TYP 1 the line break becomes a single space.
  TAddSetItemExt plain;
  plain.LoadFromDataSet(other);
  EXPECT_EQ(plain.Params()->Hint, "první druhá");
}

TEST_F(DodatkySetTest, SumSectionsFollowTheValueType) {
  struct Case {
    int typ;
    bool sums;
  };
  // Types 10, 20 and 40 get both SUM sections on save although the hint had only one; type 105
  // keeps neither.
  for (const Case c : {Case{10, true}, Case{20, true}, Case{40, true}, Case{105, false}}) {
    TPellTable* t = Row("ADDSET", {{"ID", 41}, {"CPCM", 1}, {"CM", c.typ},
                                   {"TYP", c.typ}, {"HINT", "[SUM_KARTA_FOOTER]\r\nTotal=1"}});
    TAddSetItemExt item;
    item.LoadFromDataSet(t);
    TPellIniField ini;
    ini.LoadFromText(Saved(t, item, "HINT"));
    EXPECT_EQ(ini.SectionExists("SUM_REKAP_FOOTER"), c.sums) << c.typ;
    EXPECT_EQ(ini.SectionExists("SUM_KARTA_FOOTER"), c.sums) << c.typ;
    if (c.typ == 40) {
      EXPECT_EQ(ini.ReadString("BASE", "Mena", ""), "Kč");
    }
    if (c.typ == 10) {
      EXPECT_EQ(ini.ReadInteger("BASE", "PocetDes", 0), 2);
    }
  }
}

TEST_F(DodatkySetTest, UnknownKeysSurviveAndMissingKeysKeepCurrentValues) {
  TPellTable* t = Row("TABDEF", {{"CPCM", 1}, {"CM", 1}, {"TYP", 105}, {"CPCT", 1}, {"CT", 1},
                                 {"BASE_SET", "[BUDOUCI]\r\nKlic=hodnota\r\n[EVENT]\r\nEventType=4"}});
  TTabDefItemExt column;
  column.LoadFromDataSet(t);
  // An EVENT section gives an Event object; Priorita, absent here, keeps 3 and is written back.
  ASSERT_TRUE(column.Event);
  EXPECT_EQ(column.Event->EventType, 4);
  EXPECT_EQ(column.Event->Priorita, 3);
  EXPECT_EQ(column.ChartValue, 0);
  TPellIniField ini;
  ini.LoadFromText(Saved(t, column, "BASE_SET"));
  EXPECT_EQ(ini.ReadString("BUDOUCI", "Klic", ""), "hodnota");
  EXPECT_EQ(ini.ReadInteger("EVENT", "Priorita", 0), 3);
  // Another value type drops the Event.
  column.SetValueType(1);
  EXPECT_FALSE(column.Event);

  TPellTable* doc = Row("ADDSET", {{"ID", 41}, {"CPCM", 1}, {"CM", 3}, {"TYP", 102}, {"HINT", "[DOCUMENT]\r\nCreateLink=1"}});
  TAddSetItemExt field;
  // A value set before loading survives when the hint lacks that key.
  field.Params()->Kategorie = "Smlouvy";
  field.LoadFromDataSet(doc);
  EXPECT_TRUE(field.Params()->CreateLink);
  EXPECT_EQ(field.Params()->Kategorie, "Smlouvy");
}
