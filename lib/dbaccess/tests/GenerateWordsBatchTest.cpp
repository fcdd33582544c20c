// The word index inside an import's transaction (a batch) on both engines:
// many items drop the same word and others bring it, links are sent in
// groups on a database server, some links exist already (an index out of step
// with the texts), and a word leaves WORDS the moment its last link goes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QScopeGuard>
#include <array>
#include <atomic>
#include <chrono>
#include <libpq-fe.h>
#include <thread>

#include "DBTestFixture.h"
#include "PellGenerateWords.h"
#include "PgTestCluster.h"

namespace {

QString schemaSql(const QString& table) {
  QFile file(QDir::cleanPath(QStringLiteral(PELL_TEST_DATA_DIR "/../../../../schema/tables/%1.sql").arg(table)));
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class WordIndexBatch : public DBEngines {
 protected:
  void SetUp() override {
    DBEngines::SetUp();
    if (HasFatalFailure()) return;
    for (const char* table : {"WORDS", "WORDLINK", "SITESET", "FIRM"}) {
      ASSERT_TRUE(exec(schemaSql(QString::fromLatin1(table)))) << table << queryErrors.join('\n').toStdString();
    }
    ASSERT_TRUE(exec(QStringLiteral("INSERT INTO SITESET (PROFIL_CP, LASTCW, LASTCNW) VALUES (1, 0, 0)")));
    firm_ = engine->AddTable(QStringLiteral("FIRM"), QStringLiteral("FIRM"));
    tables_ = {firm_, engine->AddTable(QStringLiteral("WORDS"), QStringLiteral("WORDS")),
               engine->AddTable(QStringLiteral("Words2"), QStringLiteral("WORDS")),
               engine->AddTable(QStringLiteral("WORDLINK"), QStringLiteral("WORDLINK")),
               engine->AddTable(QStringLiteral("SITESET"), QStringLiteral("SITESET"))};
    builder_.SetTables(*tables_[4], *tables_[1], *tables_[2], *tables_[3]);
    ASSERT_TRUE(firm_->OpenTable());
  }

  bool exec(const QString& sql) {
    TPellQuery* query = engine->AddQuery(QStringLiteral("Exec"));
    query->Close();
    query->SQL = QStringList{sql};
    return query->ExecSQL();
  }

  // Writes the firm's town as an import does, keeping the index.
  void moveFirm(int cf, const QString& town) {
    TGenWordsFirm* item = builder_.Firm();
    if (firm_->FindKey({1, cf})) {
      item->SetOldValues(firm_);
      ASSERT_TRUE(firm_->Edit());
    } else {
      ASSERT_TRUE(firm_->Append());
      item->SetOldValues(firm_);
      firm_->FieldByName(QStringLiteral("CPCF"))->SetAsInteger(1);
      firm_->FieldByName(QStringLiteral("CF"))->SetAsInteger(cf);
    }
    firm_->FieldByName(QStringLiteral("MISTO"))->SetAsString(town);
    item->SetNewValues(firm_);
    item->Generate();
    ASSERT_TRUE(firm_->PostTable());
  }

  void beginBatch() {
    ASSERT_TRUE(engine->StartTransaction());
    ASSERT_TRUE(engine->BatchWrites());
    builder_.BeginBatch();
  }

  QMap<QString, int> words() {
    QMap<QString, int> out;
    TPellQuery* query = engine->AddQuery(QStringLiteral("Words"));
    query->Close();
    query->SQL = QStringList{QStringLiteral("SELECT STRING, CW FROM WORDS")};
    EXPECT_TRUE(query->OpenQuery());
    for (query->First(); !query->Eof(); query->Next())
      out.insert(query->Fields(0)->AsString(), query->Fields(1)->AsInteger());
    query->Close();
    return out;
  }

  // Firm number -> its linked words ("?" for a link whose word is gone).
  QMap<int, QStringList> links() {
    QMap<int, QStringList> out;
    TPellQuery* query = engine->AddQuery(QStringLiteral("Links"));
    query->Close();
    query->SQL = QStringList{QStringLiteral(
        "SELECT L.CX, W.STRING, L.ID, L.CPCX, L.IDPA, L.CPCXPA, L.CXPA FROM WORDLINK L LEFT JOIN WORDS W ON W.CW = L.CW")};
    EXPECT_TRUE(query->OpenQuery());
    for (query->First(); !query->Eof(); query->Next()) {
      const int cx = query->Fields(0)->AsInteger();
      QString word = query->Fields(1)->IsNull() ? QStringLiteral("?") : query->Fields(1)->AsString();
      // Every link here is a firm's town, its own parent.
      if (query->Fields(2)->AsInteger() != 307 || query->Fields(3)->AsInteger() != 1 ||
          query->Fields(4)->AsInteger() != 1 || query->Fields(5)->AsInteger() != 1 ||
          query->Fields(6)->AsInteger() != cx)
        word += QStringLiteral("(bad)");
      out[cx] << word;
    }
    query->Close();
    for (QStringList& list : out) list.sort();
    return out;
  }

  TPellTable* firm_ = nullptr;
  std::array<TPellTable*, 5> tables_{};  // FIRM, WORDS, Words2, WORDLINK, SITESET
  TGenerateWords builder_;
};

TEST_P(WordIndexBatch, ManyItemsDropAndBringTheSameWords) {
  // Odd firms in Praha (word 1), even ones in Brno (word 2).
  for (int cf = 1; cf <= 40; ++cf) moveFirm(cf, cf % 2 ? QStringLiteral("Praha") : QStringLiteral("Brno"));
  ASSERT_EQ(words(), (QMap<QString, int>{{QStringLiteral("PRAHA"), 1}, {QStringLiteral("BRNO"), 2}}));
  // An index out of step with the texts: firm 1 has a link to BRNO already,
  // and firm 250, not written yet, to PRAHA; firm 4 has lost its own.
  ASSERT_TRUE(exec(QStringLiteral("INSERT INTO WORDLINK (ID, CPCX, CX, CW, IDPA, CPCXPA, CXPA) VALUES "
                                  "(307, 1, 1, 2, 1, 1, 1), (307, 1, 250, 1, 1, 1, 250)")));
  ASSERT_TRUE(exec(QStringLiteral("DELETE FROM WORDLINK WHERE CX = 4")));

  // A batch that moves firms and is rolled back leaves nothing behind, in the
  // profile or in the builder.
  beginBatch();
  for (int cf = 1; cf <= 8; ++cf) moveFirm(cf, QStringLiteral("Plzeň"));
  ASSERT_TRUE(engine->Rollback());
  builder_.EndBatch();
  builder_.LastWordNumber = 0;
  for (TPellTable* table : tables_) table->Close();  // as an import leaves them
  ASSERT_TRUE(firm_->OpenTable());

  beginBatch();
  // Every firm to the other town (firm 1, with its BRNO link there, once both
  // words have lost links twice); in between, 100 new firms in Praha.
  const auto swap = [&](int cf) { moveFirm(cf, cf % 2 ? QStringLiteral("Brno") : QStringLiteral("Praha")); };
  for (int cf = 20; cf >= 1; --cf) swap(cf);
  swap(21);
  for (int cf = 101; cf <= 200; ++cf) moveFirm(cf, QStringLiteral("Praha"));
  for (int cf = 22; cf <= 40; ++cf) swap(cf);
  // 110 more, firm 250 among them with its link there already.
  for (int cf = 201; cf <= 310; ++cf) moveFirm(cf, QStringLiteral("Praha"));
  EXPECT_EQ(words(), (QMap<QString, int>{{QStringLiteral("PRAHA"), 1}, {QStringLiteral("BRNO"), 2}}));
  // Everybody to Ostrava: PRAHA and BRNO lose their last links and leave WORDS;
  // then BRNO comes back, under a new number.
  for (int cf : {1, 2, 3}) moveFirm(cf, QStringLiteral("Ostrava"));
  for (int cf = 101; cf <= 310; ++cf) moveFirm(cf, QStringLiteral("Ostrava"));
  for (int cf = 4; cf <= 40; ++cf) moveFirm(cf, QStringLiteral("Ostrava"));
  EXPECT_EQ(words(), (QMap<QString, int>{{QStringLiteral("OSTRAVA"), 3}}));
  moveFirm(1, QStringLiteral("Brno"));
  builder_.UpdateSiteSet();
  ASSERT_TRUE(engine->Commit());
  builder_.EndBatch();

  EXPECT_EQ(words(), (QMap<QString, int>{{QStringLiteral("OSTRAVA"), 3}, {QStringLiteral("BRNO"), 4}}));
  QMap<int, QStringList> expected;
  for (int cf = 1; cf <= 310; ++cf)
    if (cf <= 40 || cf > 100) expected[cf] = QStringList{cf == 1 ? QStringLiteral("BRNO") : QStringLiteral("OSTRAVA")};
  EXPECT_EQ(links(), expected);
  EXPECT_TRUE(tableErrors.isEmpty()) << tableErrors.join('\n').toStdString();
  EXPECT_TRUE(queryErrors.isEmpty()) << queryErrors.join('\n').toStdString();
}

// On a server, edits of many items that each lose a word and gain another
// (their old links deleted one by one) still go out as one grouped update,
// not one statement per item.
TEST_P(WordIndexBatch, ItemsThatChangeAWordAreUpdatedTogether) {
  if (!OnServer()) GTEST_SKIP() << "one statement per row is the embedded engine's way";
  constexpr int kFirms = 200;
  for (int cf = 1; cf <= kFirms; ++cf) moveFirm(cf, QStringLiteral("Praha"));
  TPgTestCluster& cluster = TPgTestCluster::Instance();
  ASSERT_TRUE(cluster.ResetStatementCounts());
  beginBatch();
  std::vector<QVariantList> keys;
  for (int cf = 1; cf <= kFirms; ++cf) keys.push_back({1, cf});
  firm_->PrefetchKeys(keys);
  for (int cf = 1; cf <= kFirms; ++cf) moveFirm(cf, QStringLiteral("Brno"));
  builder_.UpdateSiteSet();
  ASSERT_TRUE(engine->Commit());
  builder_.EndBatch();
  // The first items wait for their word's links to be counted; after that
  // nothing between the edits sends them out.
  const qint64 single = cluster.StatementCalls(QStringLiteral("UPDATE \"FIRM\" SET"));
  const qint64 grouped = cluster.StatementCalls(QStringLiteral("UPDATE \"FIRM\" AS"));
  EXPECT_GE(grouped, 1);
  EXPECT_LE(single + grouped, 5) << single << " single-row updates";
  EXPECT_EQ(words(), (QMap<QString, int>{{QStringLiteral("BRNO"), 2}}));
  EXPECT_EQ(links().value(kFirms), QStringList{QStringLiteral("BRNO")});
  EXPECT_TRUE(tableErrors.isEmpty()) << tableErrors.join('\n').toStdString();
  EXPECT_TRUE(queryErrors.isEmpty()) << queryErrors.join('\n').toStdString();
}

// A link still waiting to be sent when its item loses the word again: the
// link goes first, the delete after it, and neither the link nor the word stays.
TEST_P(WordIndexBatch, AWordGainedAndLostBeforeItsLinkIsSentLeavesNothing) {
  moveFirm(1, QStringLiteral("Praha"));
  moveFirm(2, QStringLiteral("Praha"));
  beginBatch();
  moveFirm(1, QStringLiteral("Brno"));
  moveFirm(1, QStringLiteral("Plzeň"));
  builder_.UpdateSiteSet();
  ASSERT_TRUE(engine->Commit());
  builder_.EndBatch();

  const QMap<int, QStringList> found = links();
  ASSERT_EQ(found.size(), 2);
  EXPECT_EQ(found.value(2), QStringList{QStringLiteral("PRAHA")});
  ASSERT_EQ(found.value(1).size(), 1);
  EXPECT_NE(found.value(1).front(), QStringLiteral("BRNO"));
  EXPECT_FALSE(words().contains(QStringLiteral("BRNO")));
  EXPECT_TRUE(tableErrors.isEmpty()) << tableErrors.join('\n').toStdString();
  EXPECT_TRUE(queryErrors.isEmpty()) << queryErrors.join('\n').toStdString();
}

// Enough links for one bulk insert on a server (COPY and one set-based
// insert), among them one that is there already, then the counted word that
// holds them all loses every link in the same batch and leaves WORDS.
TEST_P(WordIndexBatch, ManyLinksGoInOneSetAndKeepTheirCounts) {
  constexpr int kFirms = 1300;
  moveFirm(1, QStringLiteral("Praha"));
  moveFirm(2, QStringLiteral("Praha"));
  // Firm 700, not written yet, has its PRAHA link already.
  ASSERT_TRUE(exec(QStringLiteral("INSERT INTO WORDLINK (ID, CPCX, CX, CW, IDPA, CPCXPA, CXPA) VALUES "
                                  "(307, 1, 700, 1, 1, 1, 700)")));
  const bool server = OnServer();
  if (server) {
    ASSERT_TRUE(TPgTestCluster::Instance().ResetStatementCounts());
  }
  beginBatch();
  for (int cf = 3; cf <= kFirms; ++cf) moveFirm(cf, QStringLiteral("Praha"));
  // PRAHA loses links: the waiting ones go first, then it is counted.
  for (int cf = 1; cf <= kFirms; ++cf) moveFirm(cf, QStringLiteral("Brno"));
  builder_.UpdateSiteSet();
  ASSERT_TRUE(engine->Commit());
  builder_.EndBatch();

  EXPECT_EQ(words(), (QMap<QString, int>{{QStringLiteral("BRNO"), 2}}));
  const QMap<int, QStringList> found = links();
  EXPECT_EQ(found.size(), kFirms);
  for (int cf = 1; cf <= kFirms; ++cf) {
    EXPECT_EQ(found.value(cf), QStringList{QStringLiteral("BRNO")}) << cf;
  }
  EXPECT_TRUE(tableErrors.isEmpty()) << tableErrors.join('\n').toStdString();
  EXPECT_TRUE(queryErrors.isEmpty()) << queryErrors.join('\n').toStdString();
  if (!server) return;
  TPgTestCluster& cluster = TPgTestCluster::Instance();
  const QString insert = QStringLiteral("INSERT INTO \"WORDLINK\" (\"ID\", \"CPCX\", \"CX\", \"IDPA\", \"CPCXPA\", \"CXPA\", \"CW\") ");
  // The 1,298 new PRAHA links go when firm 1 loses PRAHA: COPY straight into
  // WORDLINK meets firm 700's link and is undone, then one COPY and one
  // conflict-checked insert. BRNO's of firms 2 to 1,299 go when firm 1,300
  // takes PRAHA's last link, the conflict-checked way at once, as the
  // transaction met a conflict before. The BRNO links of firms 1 and 1,300
  // wait alone, each until the next flush, and go by a single-row insert.
  // (Statements that failed are not counted.)
  EXPECT_EQ(cluster.StatementCalls(QStringLiteral("COPY \"WORDLINK\"")), 0);
  EXPECT_EQ(cluster.StatementCalls(QStringLiteral("ROLLBACK TO SAVEPOINT pell_bulk")), 1);
  EXPECT_EQ(cluster.StatementCalls(QStringLiteral("COPY pg_temp.\"pell_bulk_WORDLINK\"")), 2);
  EXPECT_EQ(cluster.StatementCalls(insert + QStringLiteral("SELECT")), 2);
  EXPECT_EQ(cluster.StatementCalls(insert + QStringLiteral("VALUES")), 2);
}

// Another session inserts, in a transaction it holds open, a link that the
// batch's COPY straight into WORDLINK carries too: the COPY waits for that
// transaction. When it commits, the COPY meets the conflict, is undone and the
// rows take the conflict-checked way: the end is as if the link had been there
// before. When it rolls back, the COPY goes through. Each case on firms and
// towns of its own.
TEST_P(WordIndexBatch, ALinkAnotherSessionInsertsDuringTheCopyIsKeptOnce) {
  if (!OnServer()) GTEST_SKIP() << "COPY is the database server's way";
  struct TCase {
    const char* name;
    bool commits;
    int base;
    QString from, to;
  };
  const TCase cases[] = {{"the other session commits", true, 0, QStringLiteral("Praha"), QStringLiteral("Brno")},
                         {"the other session rolls back", false, 10000, QStringLiteral("Olomouc"), QStringLiteral("Ostrava")}};
  constexpr int kFirms = 1300;
  TPgTestCluster& cluster = TPgTestCluster::Instance();
  const QByteArray database = cluster.ConnectionInfo(QStringLiteral("FIRMA"));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    moveFirm(c.base + 1, c.from);
    moveFirm(c.base + 2, c.from);
    const int from = words().value(c.from.toUpper());
    ASSERT_GT(from, 0);
    const int racing = c.base + 700;  // not written yet; its link is the other session's

    PGconn* other = PQconnectdb(database.constData());
    PGconn* watch = PQconnectdb(database.constData());
    const auto finish = qScopeGuard([other, watch] {
      PQfinish(other);
      PQfinish(watch);
    });
    ASSERT_EQ(PQstatus(other), CONNECTION_OK) << PQerrorMessage(other);
    ASSERT_EQ(PQstatus(watch), CONNECTION_OK) << PQerrorMessage(watch);
    const QByteArray link = QStringLiteral("BEGIN; INSERT INTO \"WORDLINK\" (\"ID\", \"CPCX\", \"CX\", \"CW\", \"IDPA\", "
                                           "\"CPCXPA\", \"CXPA\") VALUES (307, 1, %1, %2, 1, 1, %1)")
                                .arg(racing)
                                .arg(from)
                                .toUtf8();
    PGresult* r = PQexec(other, link.constData());
    ASSERT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(other);
    PQclear(r);
    const QByteArray otherPid = QByteArray::number(PQbackendPID(other));
    ASSERT_TRUE(cluster.ResetStatementCounts());

    // The helper waits, from a third session, until the batch's COPY waits
    // for the other session, then ends that session's transaction; it ends it
    // too (rolled back) when the batch is over or the deadline passes first.
    std::atomic<bool> over{false};
    bool sawCopyWait = false;
    std::thread helper([&, commits = c.commits] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      const char* values[] = {otherPid.constData()};
      while (!over && std::chrono::steady_clock::now() < deadline) {
        PGresult* w = PQexecParams(watch,
                                   "SELECT EXISTS (SELECT 1 FROM pg_stat_activity WHERE $1::int = ANY (pg_blocking_pids(pid)) "
                                   "AND strpos(query, 'COPY \"WORDLINK\"') > 0)",
                                   1, nullptr, values, nullptr, nullptr, 0);
        sawCopyWait = PQresultStatus(w) == PGRES_TUPLES_OK && PQgetvalue(w, 0, 0)[0] == 't';
        PQclear(w);
        if (sawCopyWait) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // between two looks
      }
      PQclear(PQexec(other, sawCopyWait && commits ? "COMMIT" : "ROLLBACK"));
    });
    const auto joined = qScopeGuard([&] {
      over = true;
      if (helper.joinable()) helper.join();
    });

    beginBatch();
    for (int cf = c.base + 3; cf <= c.base + kFirms; ++cf) moveFirm(cf, c.from);
    // The first firm to lose the word sends the waiting links: the COPY.
    for (int cf = c.base + 1; cf <= c.base + kFirms; ++cf) moveFirm(cf, c.to);
    builder_.UpdateSiteSet();
    ASSERT_TRUE(engine->Commit());
    builder_.EndBatch();
    over = true;
    helper.join();
    ASSERT_TRUE(sawCopyWait) << "the COPY into WORDLINK never waited for the other session";

    const QMap<QString, int> now = words();
    EXPECT_FALSE(now.contains(c.from.toUpper()));
    EXPECT_TRUE(now.contains(c.to.toUpper()));
    const QMap<int, QStringList> found = links();
    for (int cf = c.base + 1; cf <= c.base + kFirms; ++cf) {
      EXPECT_EQ(found.value(cf), QStringList{c.to.toUpper()}) << cf;
    }
    // Undone and sent the conflict-checked way only after the other's commit;
    // the transaction's later links (the new town's) then go that way at once.
    EXPECT_EQ(cluster.StatementCalls(QStringLiteral("ROLLBACK TO SAVEPOINT pell_bulk")), c.commits ? 1 : 0);
    EXPECT_EQ(cluster.StatementCalls(QStringLiteral("COPY pg_temp.\"pell_bulk_WORDLINK\"")), c.commits ? 2 : 0);
  }
  EXPECT_EQ(links().size(), 2 * kFirms);
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  EXPECT_TRUE(tableErrors.isEmpty()) << tableErrors.join('\n').toStdString();
  EXPECT_TRUE(queryErrors.isEmpty()) << queryErrors.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(SQLite, WordIndexBatch, ::testing::Values(TestEngine::SQLite), TestEngineName);
INSTANTIATE_TEST_SUITE_P(PostgreSQL, WordIndexBatch, ::testing::Values(TestEngine::PostgreSQL), TestEngineName);

}  // namespace
