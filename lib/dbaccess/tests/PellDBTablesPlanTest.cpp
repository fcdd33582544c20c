// The statements a table cursor prepares, as each engine plans them on a real
// profile: every search reads its index by all the key parts it compares, with
// no scan of the table and no sort. The server profile is filled and analysed
// first, so that its planner chooses as it would on a real table.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "DBTestFixture.h"
#include "PellDBTables.h"
#include "ScriptRunnerProfile.h"

class TPellTableTestAccess {
 public:
  enum Kind { First, Last, After, Before, Equal, AtOrAfter, Count };
  // The texts the cursor prepares for a seek over all key parts, one per piece
  // of it; bit i of Nulls makes the value of key part i NULL.
  static int Parts(const TPellBaseTable& t) { return int(t.key_.size()); }
  static QStringList Sqls(const TPellBaseTable& t, Kind kind, unsigned nulls) {
    static const TPellBaseTable::Seek seeks[] = {TPellBaseTable::Seek::First, TPellBaseTable::Seek::Last,
                                                 TPellBaseTable::Seek::After, TPellBaseTable::Seek::Before,
                                                 TPellBaseTable::Seek::Equal, TPellBaseTable::Seek::AtOrAfter,
                                                 TPellBaseTable::Seek::Count};
    const int parts = int(t.key_.size());
    std::vector<bool> null;
    for (int i = 0; i < parts; ++i) null.push_back((nulls >> i) & 1);
    QStringList out;
    for (int piece = 0;; ++piece) {
      QString sql = t.buildSql(seeks[kind], parts, null, piece);
      if (sql.isEmpty()) return out;
      out << sql;
    }
  }
};

namespace {

using Access = TPellTableTestAccess;

class TablePlanTest : public DBFixture, public ::testing::WithParamInterface<TestEngine> {
 protected:
  TestEngine Engine() const override { return GetParam(); }

  void SetUp() override {
    DBFixture::SetUp();
    if (HasFatalFailure()) return;
    ScriptRunnerProfile::TProfileSpec spec;
    spec.Folder = OnServer() ? ProfilePathOn(Engine(), root, QStringLiteral("PLAN")) : DataPath("PLAN");
    spec.ScriptFolder = QStringLiteral(PELL_BUILD_DIR "/bin");
    ASSERT_TRUE(ScriptRunnerProfile::CreateProfile(*engine, spec, [this](const QString& t) { errors << t; }))
        << errors.join('\n').toStdString();
    if (OnServer()) {
      // Many distinct keys, some NULL, none equal to the values the seeks compare with.
      TPellTable firm(QStringLiteral("FIRM"));
      firm.SetSession(engine.get());
      firm.SetProfilName(engine->Alias);
      firm.IniTable(QStringLiteral("FIRM"), QString());
      ASSERT_TRUE(firm.OpenTable()) << errors.join('\n').toStdString();
      const char* fills[] = {
          "INSERT INTO \"FIRM\" (\"CPCF\", \"CF\", \"FIRMA\") SELECT 100 + i % 97, i, "
          "CASE WHEN i % 50 = 0 THEN NULL ELSE 'Firma ' || i END FROM generate_series(1, 20000) AS s(i)",
          "INSERT INTO \"PERSON\" (\"CPCO\", \"CO\", \"SNAME\", \"FNAME\") SELECT 100 + i % 97, i, "
          "CASE WHEN i % 50 = 0 THEN NULL ELSE 'Jméno ' || (i % 2000) END, "
          "CASE WHEN i % 40 = 0 THEN NULL ELSE 'Křestní ' || i END FROM generate_series(1, 20000) AS s(i)",
          "INSERT INTO \"WORDLINK\" (\"ID\", \"CPCX\", \"CX\", \"CW\", \"IDPA\", \"CPCXPA\", \"CXPA\") "
          "SELECT 100 + i % 50, 100 + i % 97, i / 7, i % 3000, 100 + i % 50, 100, i FROM generate_series(1, 20000) AS s(i)",
          "ANALYZE",
          // What the server can only do another way than by the index costs
          // it the most: a sort or a scan left in a plan is one it needs.
          "SET enable_sort = off", "SET enable_seqscan = off", "SET enable_bitmapscan = off"};
      for (const char* fill : fills) {
        firm.Connection()->Prepare(QString::fromUtf8(fill))->Step();
      }
    }
  }

  // The plan of Sql over an index of Parts parts; on the server with its
  // values bound ("M" for the key's and the range's parts when Text, else 120).
  QString Plan(TPellTable* t, const QString& sql, int parts, bool text) {
    QStringList lines;
    auto stmt = t->Connection()->Prepare((OnServer() ? QStringLiteral("EXPLAIN ") : QStringLiteral("EXPLAIN QUERY PLAN ")) + sql);
    if (OnServer()) {
      for (int n = 1; n <= 3 * parts; ++n) stmt->Bind(n, text ? QVariant(QStringLiteral("M")) : QVariant(120));
      stmt->Bind(3 * parts + 1, 10000);
    }
    while (stmt->Step()) lines << stmt->Column(OnServer() ? 0 : 3).toString();
    return lines.join(" | ");
  }

  // The key parts the plan searches its index by; empty (and a failure) when
  // it reads the table another way or sorts.
  QString Searched(const QString& plan, const QString& what) {
    if (!OnServer()) {
      EXPECT_FALSE(plan.contains("SCAN") || plan.contains("TEMP B-TREE") || plan.contains("MULTI-INDEX")) << what.toStdString();
      // "SEARCH FIRM USING INDEX ... ((CPCF,CF)>(?,?) AND CPCF<?)": the parts searched by.
      QRegularExpressionMatch m = QRegularExpression(QStringLiteral("SEARCH \\S+ USING (?:COVERING )?INDEX \\S+ \\((.*)\\)$")).match(plan);
      EXPECT_TRUE(m.hasMatch()) << what.toStdString();
      return m.captured(1);
    }
    // "Index Scan using ... on ...", "Index Cond: ((\"CPCF\" = $1) AND ...)".
    EXPECT_FALSE(plan.contains(QRegularExpression(QStringLiteral("Seq Scan|\\bSort\\b")))) << what.toStdString();
    EXPECT_TRUE(plan.contains(QRegularExpression(QStringLiteral("Index (Only )?Scan( Backward)? using|Bitmap Index Scan on"))))
        << what.toStdString();
    QStringList conds;
    for (const QString& line : plan.split(QStringLiteral(" | ")))
      if (line.contains(QStringLiteral("Index Cond:"))) conds << line;
    return conds.join(' ');
  }
};

TEST_P(TablePlanTest, SeeksSearchTheIndexByEveryKeyPart) {
  struct Case {
    const char* table;
    const char* index;     // empty: the primary index
    int rangeParts;        // a range over the first parts (0: none)
    Access::Kind kind;
    const char* searched;  // the key parts each piece's plan must search by, pieces split by |
    unsigned nulls = 0;    // key parts whose value is NULL (bit i: part i)
    unsigned rangeNulls = 0;  // the same for the range's ends
  };
  const Case cases[] = {
      // Next/Prior after a write and the move after Delete; FindKey; FindNearest.
      {"FIRM", "", 0, Access::After, "CPCF,CF"},
      {"FIRM", "", 0, Access::Before, "CPCF,CF"},
      {"FIRM", "", 0, Access::Equal, "CPCF,CF"},
      {"FIRM", "", 0, Access::AtOrAfter, "CPCF,CF"},
      {"WORDLINK", "", 0, Access::After, "ID,CPCX,CX,CW"},
      {"WORDLINK", "", 0, Access::Before, "ID,CPCX,CX,CW"},
      {"WORDLINK", "", 0, Access::Equal, "ID,CPCX,CX,CW"},
      {"WORDLINK", "iCW_IDPA_ID", 0, Access::After, "CW,IDPA,ID"},
      // Text parts keep their collation and still search the index.
      {"FIRM", "iFIRMA", 0, Access::After, "FIRMA"},
      {"FIRM", "iFIRMA", 0, Access::Equal, "FIRMA"},
      {"FIRM", "iFIRMA", 0, Access::AtOrAfter, "FIRMA"},
      {"PERSON", "iSNAME", 0, Access::After, "SNAME,FNAME"},
      {"PERSON", "iSNAME", 0, Access::AtOrAfter, "SNAME,FNAME"},
      // Ranges: both ends bound the search; a seek inside searches from its key.
      {"FIRM", "", 1, Access::First, "CPCF"},
      {"FIRM", "", 1, Access::Count, "CPCF"},
      {"FIRM", "", 1, Access::After, "CPCF,CF"},
      {"FIRM", "", 1, Access::Before, "CPCF,CF"},
      {"WORDLINK", "", 3, Access::First, "ID,CPCX,CX"},
      {"WORDLINK", "", 3, Access::Last, "ID,CPCX,CX"},
      {"WORDLINK", "", 3, Access::After, "ID,CPCX,CX,CW"},
      {"WORDLINK", "", 3, Access::Before, "ID,CPCX,CX,CW"},
      {"WORDLINK", "", 3, Access::Equal, "ID,CPCX,CX,CW"},
      {"WORDLINK", "iCW_IDPA_ID", 1, Access::After, "CW,IDPA,ID"},
      {"PERSON", "iSNAME", 1, Access::After, "SNAME,FNAME"},
      // Parts that may hold NULL: walking towards NULL, and from a NULL value,
      // the rows come in pieces, each searched by the parts it compares (a
      // range spares the pieces of the parts its ends share).
      {"FIRM", "iFIRMA", 0, Access::Before, "FIRMA|FIRMA"},
      {"FIRM", "iFIRMA", 0, Access::Before, "FIRMA", 1},
      {"FIRM", "iFIRMA", 0, Access::After, "FIRMA|FIRMA", 1},
      {"PERSON", "iSNAME", 0, Access::Before, "SNAME,FNAME|SNAME,FNAME|SNAME|SNAME"},
      {"PERSON", "iSNAME", 0, Access::After, "SNAME,FNAME|SNAME,FNAME|SNAME", 2},
      {"PERSON", "iSNAME", 1, Access::Before, "SNAME,FNAME|SNAME,FNAME"},
      {"WORDLINK", "iCW_IDPA_ID", 0, Access::Before, "CW,IDPA,ID|CW,IDPA|CW"},
      {"WORDLINK", "iCW_IDPA_ID", 1, Access::Before, "CW,IDPA,ID|CW,IDPA"},
      // FindNearest from a NULL value: the equal rows, then those after them.
      {"FIRM", "iFIRMA", 0, Access::AtOrAfter, "FIRMA|FIRMA", 1},
      {"PERSON", "iSNAME", 0, Access::AtOrAfter, "SNAME,FNAME|SNAME,FNAME|SNAME", 2},
      {"PERSON", "iSNAME", 0, Access::AtOrAfter, "SNAME,FNAME|SNAME", 1},
      // A range whose ends hold NULL: the parts they share are searched for
      // equality (IS NULL), a walk inside it by every part it compares.
      {"FIRM", "iFIRMA", 1, Access::First, "FIRMA", 0, 1},
      {"FIRM", "iFIRMA", 1, Access::Count, "FIRMA", 0, 1},
      {"FIRM", "iFIRMA", 1, Access::After, "FIRMA", 1, 1},
      {"FIRM", "iFIRMA", 1, Access::Before, "FIRMA", 1, 1},
      {"PERSON", "iSNAME", 2, Access::First, "SNAME,FNAME", 0, 2},
      {"PERSON", "iSNAME", 2, Access::Last, "SNAME,FNAME", 0, 2},
      {"PERSON", "iSNAME", 2, Access::After, "SNAME,FNAME", 2, 2},
      {"PERSON", "iSNAME", 2, Access::Before, "SNAME,FNAME", 2, 2},
      {"PERSON", "iSNAME", 1, Access::First, "SNAME", 0, 1},
      {"PERSON", "iSNAME", 1, Access::After, "SNAME,FNAME", 1, 1},
      {"PERSON", "iSNAME", 1, Access::Before, "SNAME,FNAME|SNAME,FNAME", 1, 1},
      {"PERSON", "iSNAME", 1, Access::AtOrAfter, "SNAME,FNAME|SNAME", 1, 1},
  };
  for (const Case& c : cases) {
    TPellTable t(QLatin1String(c.table));
    t.SetSession(engine.get());
    t.SetProfilName(engine->Alias);
    t.IniTable(QLatin1String(c.table), QLatin1String(c.index));
    ASSERT_TRUE(t.OpenTable()) << c.table << " " << errors.join('\n').toStdString();
    const bool text = c.index[0] == 'i' && QByteArray(c.table) != "WORDLINK";
    if (c.rangeParts > 0) {
      QVariantList bound;
      for (int i = 0; i < c.rangeParts; ++i) bound << ((c.rangeNulls >> i) & 1 ? QVariant() : text ? QVariant("A") : QVariant(1));
      ASSERT_TRUE(t.SetRange(bound, bound));
    }
    const QStringList sqls = Access::Sqls(t, c.kind, c.nulls);
    const QStringList pieces = QString::fromLatin1(c.searched).split('|');
    EXPECT_EQ(sqls.size(), pieces.size()) << c.table << " " << c.index << "\n" << sqls.join('\n').toStdString();
    for (qsizetype i = 0; i < sqls.size() && i < pieces.size(); ++i) {
      const QString plan = Plan(&t, sqls[i], Access::Parts(t), text);
      const QString what = QStringLiteral("%1 %2 range %3 kind %4 nulls %5 piece %6\n%7\n%8")
                               .arg(c.table, c.index).arg(c.rangeParts).arg(int(c.kind)).arg(c.nulls).arg(i).arg(sqls[i], plan);
      const QString searched = Searched(plan, what);
      for (const QString& part : pieces[i].split(','))
        EXPECT_TRUE(searched.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(part)))) << part.toStdString() << " in " << what.toStdString();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SQLite, TablePlanTest, ::testing::Values(TestEngine::SQLite), TestEngineName);
INSTANTIATE_TEST_SUITE_P(PostgreSQL, TablePlanTest, ::testing::Values(TestEngine::PostgreSQL), TestEngineName);

}  // namespace
