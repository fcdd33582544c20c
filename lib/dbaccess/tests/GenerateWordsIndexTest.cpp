// The word index kept up to date per changed row, on the embedded engine.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <thread>

#include "PellDBTables.h"
#include "PellGenerateWords.h"
#include "PellSqliteConnection.h"

namespace {

// The tables of one profile file, reached the way the engine reaches them.
class TTestSession : public TDBSession {
 public:
  // Every table and query bound to this session uses the one SQLite connection on File, whatever
  // name ConnectionFor is asked for, so all tables of one writer share its transaction.
  explicit TTestSession(const QString& file) : connection_(file, true) {}
  TDBConnection* ConnectionFor(const QString&) override { return &connection_; }
  // Data sets are not tracked: attaching and detaching do nothing.
  void AttachDataSet(TDataSet*) override {}
  void DetachDataSet(TDataSet*) override {}
  // Gives tests direct access to the connection for transactions, triggers and its write counter.
  TSqliteConnection& Connection() { return connection_; }

 private:
  TSqliteConnection connection_;
};

// Returns an empty string when the script cannot be opened; WordIndex::SetUp fails on that rather
// than running an empty statement.
QString schemaSql(const QString& table) {
  // The profile schema in its readable form, beside the module folders.
  QFile file(QDir::cleanPath(QStringLiteral(PELL_TEST_DATA_DIR "/../../../../schema/tables/%1.sql").arg(table)));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// One writer on the profile: its own connection, tables and builder.
struct TWriter {
  // Binds each of the ten tables to this writer's session under profile TEST and collects their
  // error texts in errors. SetTables then hands the builder SITESET, the two WORDS table objects
  // and WORDLINK, in that order. Because session is declared first, it is destroyed after the
  // tables and the builder that use it.
  explicit TWriter(const QString& file) : session(file) {
    for (TPellTable* t : {&words, &words2, &wordLink, &siteSet, &firm, &person, &treeLink, &connect, &document,
                          &email}) {
      t->SetSession(&session);
      t->SetProfilName(QStringLiteral("TEST"));
      t->OnError = [this](const QString& text) { errors << text; };
    }
    builder.SetTables(siteSet, words, words2, wordLink);
  }

  // Runs one statement on a query of its own, sends errors to the same list and returns what
  // ExecSQL returns.
  bool exec(const QString& sql) {
    TPellQuery query;
    query.SetSession(&session);
    query.SetProfilName(QStringLiteral("TEST"));
    query.OnError = [this](const QString& text) { errors << text; };
    query.SQL << sql;
    return query.ExecSQL();
  }

  // Writes Values into the row of Table found by Key (or a new row), keeping
  // the index as an import does.
  bool writeRow(TPellTable& table, TBaseGenWordsSubject* item, const QVariantList& key,
                const QList<QPair<QString, QVariant>>& values) {
    // Opens Table on first use; a table that is already open keeps its cursor.
    if (!table.Active() && !table.OpenTable()) return false;
    const bool found = table.FindKey(key);
    if (found) {
      // For an existing row the old values are taken before Edit. For a new row they are taken
      // right after Append, before Values are set, so every word in Values counts as new.
      item->SetOldValues(&table);
      if (!table.Edit()) return false;
    } else {
      if (!table.Append()) return false;
      item->SetOldValues(&table);
    }
    for (const auto& [name, value] : values) table.FieldByName(name)->SetValue(value);
    item->SetNewValues(&table);
    // The index is written before the row is posted, and Generate's own result does not reach the
    // return value. A refused word therefore still leaves the row written, as
    // FailedPostSkipsOnlyThatWord shows.
    item->Generate();
    return table.PostTable();
  }

  TTestSession session;
  // words and words2 are two table objects on the same WORDS table, and both are handed to the
  // builder.
  TPellTable words{QStringLiteral("WORDS")};
  TPellTable words2{QStringLiteral("WORDS")};
  TPellTable wordLink{QStringLiteral("WORDLINK")};
  TPellTable siteSet{QStringLiteral("SITESET")};
  TPellTable firm{QStringLiteral("FIRM")};
  TPellTable person{QStringLiteral("PERSON")};
  TPellTable treeLink{QStringLiteral("TREELINK")};
  TPellTable connect{QStringLiteral("CONNECT")};
  TPellTable document{QStringLiteral("DOCUMENT")};
  TPellTable email{QStringLiteral("EMAIL")};
  TGenerateWords builder;
  // Error texts from every table and query of this writer, checked empty at the end of most tests.
  QStringList errors;
};

class WordIndex : public ::testing::Test {
 protected:
  // Each test gets a fresh profile.db in a temporary directory. The writer is made before the
  // schema because the schema scripts run through its exec.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    file_ = dir_.filePath(QStringLiteral("profile.db"));
    writer_ = std::make_unique<TWriter>(file_);
    for (const char* table :
         {"WORDS", "WORDLINK", "SITESET", "FIRM", "PERSON", "TREELINK", "CONNECT", "DOCUMENT", "EMAIL"}) {
      const QString sql = schemaSql(QString::fromLatin1(table));
      ASSERT_FALSE(sql.isEmpty()) << table;
      ASSERT_TRUE(writer_->exec(sql)) << writer_->errors.join(QLatin1Char('\n')).toStdString();
    }
  }

  void setLastCw(int value) {
    // Creates the single SITESET row for profile 1 with LASTCW set to Value. LASTCNW is 7 only so
    // that lastCw can check the builder never changes it.
    ASSERT_TRUE(writer_->exec(QStringLiteral("INSERT INTO SITESET (PROFIL_CP, LASTCW, LASTCNW) VALUES (1, %1, 7)")
                                  .arg(value)));
  }

  // Every word with its number.
  QMap<QString, int> words() {
    QMap<QString, int> out;
    TPellQuery query;
    query.SetSession(&writer_->session);
    query.SQL << QStringLiteral("SELECT STRING, CW FROM WORDS");
    EXPECT_TRUE(query.OpenQuery());
    for (query.First(); !query.Eof(); query.Next()) {
      out.insert(query.FieldByName(QStringLiteral("STRING"))->AsString(),
                 query.FieldByName(QStringLiteral("CW"))->AsInteger());
    }
    return out;
  }

  // Links as "ID/CPCX/CX/IDPA/CPCXPA/CXPA/word", sorted.
  QStringList links() {
    QStringList out;
    TPellQuery query;
    query.SetSession(&writer_->session);
    query.SQL << QStringLiteral(
        "SELECT L.ID, L.CPCX, L.CX, L.IDPA, L.CPCXPA, L.CXPA, W.STRING FROM WORDLINK L "
        "LEFT JOIN WORDS W ON W.CW = L.CW");
    EXPECT_TRUE(query.OpenQuery());
    for (query.First(); !query.Eof(); query.Next()) {
      QStringList parts;
      for (int i = 0; i < query.FieldCount(); ++i) parts << query.Fields(i)->AsString();
      out << parts.join(QLatin1Char('/'));
    }
    out.sort();
    return out;
  }

  int lastCw() {
    TPellQuery query;
    query.SetSession(&writer_->session);
    query.SQL << QStringLiteral("SELECT LASTCW, LASTCNW FROM SITESET");
    EXPECT_TRUE(query.OpenQuery());
    // A LASTCNW other than 7 would mean the builder wrote a column it should not touch.
    EXPECT_EQ(query.FieldByName(QStringLiteral("LASTCNW"))->AsInteger(), 7);
    return query.FieldByName(QStringLiteral("LASTCW"))->AsInteger();
  }

  // CPCF 1 and CF Cf are written along with the caller's values, and they form the key {1, Cf}
  // used to find the row again.
  bool writeFirm(int cf, const QList<QPair<QString, QVariant>>& values) {
    QList<QPair<QString, QVariant>> all{{QStringLiteral("CPCF"), 1}, {QStringLiteral("CF"), cf}};
    all += values;
    return writer_->writeRow(writer_->firm, writer_->builder.Firm(), {1, cf}, all);
  }

  QTemporaryDir dir_;
  QString file_;
  std::unique_ptr<TWriter> writer_;
};

TEST_F(WordIndex, FirmRowIndexesItsColumns) {
  setLastCw(0);
  ASSERT_TRUE(writeFirm(10, {{QStringLiteral("FIRMA"), QStringLiteral("Alfa Beta")},
                             {QStringLiteral("ULICE"), QStringLiteral("Nová, ulice 12-a")},
                             {QStringLiteral("MISTO"), QStringLiteral("Brno")},
                             {QStringLiteral("PSC"), QStringLiteral("60200")},
                             {QStringLiteral("POZN"), QStringLiteral("{\\rtf1 Pozn\\'e1mka\\par ALFA}")}}));
  // Each indexed column links under its own ID: FIRMA under 301, ULICE under 305, MISTO under 307,
  // and the RTF note POZN under 1, where the escape \'e1 decodes so the word is POZNÁMKA. PSC
  // 60200 gives no link, and 12-a gives only 12. ALFA, found in both FIRMA and POZN, is one word,
  // so the seven words get numbers 1 to 7.
  EXPECT_EQ(links(), QStringList({
                         "1/1/10/1/1/10/ALFA",
                         "1/1/10/1/1/10/POZNÁMKA",
                         "301/1/10/1/1/10/ALFA",
                         "301/1/10/1/1/10/BETA",
                         "305/1/10/1/1/10/12",
                         "305/1/10/1/1/10/NOVÁ",
                         "305/1/10/1/1/10/ULICE",
                         "307/1/10/1/1/10/BRNO",
                     }));
  const QMap<QString, int> w = words();
  EXPECT_EQ(w.size(), 7);
  QList<int> numbers = w.values();
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, QList<int>({1, 2, 3, 4, 5, 6, 7}));
  // Outside a batch, LASTCW already holds the last number after the write, without any call to
  // UpdateSiteSet.
  EXPECT_EQ(lastCw(), 7);
  EXPECT_EQ(writer_->builder.LastWordNumber, 7);
  EXPECT_TRUE(writer_->errors.isEmpty()) << writer_->errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(WordIndex, ChangeTouchesOnlyTheDifference) {
  setLastCw(0);
  ASSERT_TRUE(writeFirm(1, {{QStringLiteral("FIRMA"), QStringLiteral("Alfa Beta")}}));
  ASSERT_TRUE(writeFirm(2, {{QStringLiteral("FIRMA"), QStringLiteral("Delta Epsilon")}}));
  ASSERT_TRUE(writeFirm(3, {{QStringLiteral("FIRMA"), QStringLiteral("Beta")}}));
  const QMap<QString, int> before = words();

  // Firm 1: BETA goes (firm 3 still holds the word), GAMA comes, ALFA stays.
  ASSERT_TRUE(writeFirm(1, {{QStringLiteral("FIRMA"), QStringLiteral("Alfa Gama")}}));
  // Firm 2: EPSILON goes and, held by nobody now, leaves WORDS.
  ASSERT_TRUE(writeFirm(2, {{QStringLiteral("FIRMA"), QStringLiteral("Delta")}}));
  const QMap<QString, int> after = words();
  EXPECT_EQ(after.value(QStringLiteral("ALFA")), before.value(QStringLiteral("ALFA")));
  EXPECT_EQ(after.value(QStringLiteral("BETA")), before.value(QStringLiteral("BETA")));
  EXPECT_FALSE(after.contains(QStringLiteral("EPSILON")));
  // The first writes gave out numbers 1 to 4, so GAMA takes 5. EPSILON's number is not reused, and
  // LASTCW stays at 5.
  EXPECT_EQ(after.value(QStringLiteral("GAMA")), 5);
  EXPECT_EQ(links(), QStringList({"301/1/1/1/1/1/ALFA", "301/1/1/1/1/1/GAMA", "301/1/2/1/1/2/DELTA",
                                  "301/1/3/1/1/3/BETA"}));
  EXPECT_EQ(lastCw(), 5);
}

TEST_F(WordIndex, UnchangedTextTouchesNothing) {
  setLastCw(0);
  ASSERT_TRUE(writeFirm(1, {{QStringLiteral("FIRMA"), QStringLiteral("Alfa Beta")}}));
  // Closing the index tables and noting the connection's write counter lets the test see that
  // neither a same-text Generate nor a same-words UpdateText opens or writes anything.
  writer_->words.Close();
  writer_->words2.Close();
  writer_->wordLink.Close();
  const quint64 serial = writer_->session.Connection().WriteSerial();

  TGenWordsFirm* item = writer_->builder.Firm();
  ASSERT_TRUE(writer_->firm.FindKey({1, 1}));
  // Old and new values come from the same row, so the text does not change.
  item->SetOldValues(&writer_->firm);
  item->SetNewValues(&writer_->firm);
  item->Generate();
  // Equal words in another order are a change of text, but not of words.
  item->UpdateText(QStringLiteral("Alfa Beta"), QStringLiteral("beta, alfa"), 301);

  EXPECT_FALSE(writer_->words.Active());
  EXPECT_FALSE(writer_->words2.Active());
  EXPECT_FALSE(writer_->wordLink.Active());
  EXPECT_EQ(writer_->session.Connection().WriteSerial(), serial);
}

TEST_F(WordIndex, FirstNumberIsOneAndGoesToSiteSet) {
  setLastCw(0);
  ASSERT_TRUE(writeFirm(1, {{QStringLiteral("FIRMA"), QStringLiteral("Jediné")}}));
  EXPECT_EQ(words(), (QMap<QString, int>{{QStringLiteral("JEDINÉ"), 1}}));
  writer_->builder.UpdateSiteSet();
  EXPECT_EQ(lastCw(), 1);
  // UpdateSiteSet writes LASTCW and leaves the SITESET table closed again.
  EXPECT_FALSE(writer_->siteSet.Active());
}

TEST_F(WordIndex, NumbersContinueAboveLastCwAndItNeverGoesDown) {
  // Numbers up to 50 were given out, their words since deleted.
  setLastCw(50);
  ASSERT_TRUE(writeFirm(1, {{QStringLiteral("FIRMA"), QStringLiteral("Nové slovo")}}));
  const QMap<QString, int> w = words();
  EXPECT_EQ(w.value(QStringLiteral("NOVÉ")), 51);
  EXPECT_EQ(w.value(QStringLiteral("SLOVO")), 52);
  EXPECT_EQ(lastCw(), 52);

  // Another writer has gone further meanwhile: the end of this run keeps its number.
  ASSERT_TRUE(writer_->exec(QStringLiteral("UPDATE SITESET SET LASTCW = 80")));
  // UpdateSiteSet does not lower the outside 80 to this run's 52. The next new word then takes 81,
  // so the number comes from SITESET, not from the builder's own count.
  writer_->builder.UpdateSiteSet();
  EXPECT_EQ(lastCw(), 80);
  ASSERT_TRUE(writeFirm(2, {{QStringLiteral("FIRMA"), QStringLiteral("Další")}}));
  EXPECT_EQ(words().value(QStringLiteral("DALŠÍ")), 81);
}

TEST_F(WordIndex, WithoutSiteSetRowNumbersFollowTheHighestWord) {
  // Without a SITESET row, numbering starts above the highest CW in WORDS: 9, so NOVÉ gets 10.
  ASSERT_TRUE(writer_->exec(QStringLiteral("INSERT INTO WORDS (CW, STRING) VALUES (9, 'STARÉ')")));
  ASSERT_TRUE(writeFirm(1, {{QStringLiteral("FIRMA"), QStringLiteral("Nové")}}));
  EXPECT_EQ(words().value(QStringLiteral("NOVÉ")), 10);
  writer_->builder.UpdateSiteSet();  // no row: nothing to write, nothing fails
  EXPECT_TRUE(writer_->errors.isEmpty()) << writer_->errors.join(QLatin1Char('\n')).toStdString();
}

// In a batch (one transaction of an import) numbers are reserved once and then
// handed out in memory, a word that leaves WORDS is not found again under its
// old number, and nothing of a rolled-back batch is remembered.
TEST_F(WordIndex, ABatchKeepsNumbersForItsTransactionOnly) {
  setLastCw(50);
  TSqliteConnection& connection = writer_->session.Connection();
  connection.StartTransaction();
  writer_->builder.BeginBatch();
  ASSERT_TRUE(writeFirm(1, {{QStringLiteral("FIRMA"), QStringLiteral("Alfa Beta")}}));
  EXPECT_EQ(lastCw(), 51);  // one reservation; the rest follow in memory
  ASSERT_TRUE(writeFirm(2, {{QStringLiteral("FIRMA"), QStringLiteral("Beta Gama")}}));
  ASSERT_TRUE(writeFirm(1, {{QStringLiteral("FIRMA"), QStringLiteral("Delta")}}));  // ALFA leaves WORDS
  ASSERT_TRUE(writeFirm(3, {{QStringLiteral("FIRMA"), QStringLiteral("Alfa")}}));   // and comes back anew
  // The first write gave ALFA 51 and BETA 52. GAMA then took 53 and DELTA 54. ALFA left WORDS when
  // firm 1 dropped it, so on its return it gets 55, not 51.
  EXPECT_EQ(words(), (QMap<QString, int>{{QStringLiteral("BETA"), 52},
                                         {QStringLiteral("GAMA"), 53},
                                         {QStringLiteral("DELTA"), 54},
                                         {QStringLiteral("ALFA"), 55}}));
  EXPECT_EQ(links(), QStringList({"301/1/1/1/1/1/DELTA", "301/1/2/1/1/2/BETA", "301/1/2/1/1/2/GAMA",
                                  "301/1/3/1/1/3/ALFA"}));
  writer_->builder.UpdateSiteSet();
  EXPECT_EQ(lastCw(), 55);
  // The rollback takes LASTCW back to 50 and removes every word. EndBatch drops the builder's
  // batch state and LastWordNumber is reset by hand, so the next batch gives BETA 51 again.
  connection.Rollback();
  writer_->builder.EndBatch();
  writer_->builder.LastWordNumber = 0;

  connection.StartTransaction();
  writer_->builder.BeginBatch();
  ASSERT_TRUE(writeFirm(4, {{QStringLiteral("FIRMA"), QStringLiteral("Beta")}}));
  writer_->builder.UpdateSiteSet();
  connection.Commit();
  writer_->builder.EndBatch();
  EXPECT_EQ(words(), (QMap<QString, int>{{QStringLiteral("BETA"), 51}}));
  EXPECT_EQ(links(), QStringList({"301/1/4/1/1/4/BETA"}));
  EXPECT_EQ(lastCw(), 51);
  EXPECT_TRUE(writer_->errors.isEmpty()) << writer_->errors.join(QLatin1Char('\n')).toStdString();
}

// A batch that met more words than it keeps reads the forgotten ones from
// WORDS again: no word is numbered twice, the numbers handed out go on.
TEST_F(WordIndex, ABatchThatForgetsNumbersFindsTheWordsAgain) {
  setLastCw(50);
  // The batch keeps only two words. After Alfa Beta Gama (51, 52, 53) it has already forgotten
  // one, so the second firm finds GAMA and ALFA in WORDS under their old numbers. Only DELTA is
  // new, at 54.
  writer_->builder.BatchWords = 2;
  TSqliteConnection& connection = writer_->session.Connection();
  connection.StartTransaction();
  writer_->builder.BeginBatch();
  ASSERT_TRUE(writeFirm(1, {{QStringLiteral("FIRMA"), QStringLiteral("Alfa Beta Gama")}}));
  ASSERT_TRUE(writeFirm(2, {{QStringLiteral("FIRMA"), QStringLiteral("Gama Delta Alfa")}}));
  writer_->builder.UpdateSiteSet();
  connection.Commit();
  writer_->builder.EndBatch();
  EXPECT_EQ(words(), (QMap<QString, int>{{QStringLiteral("ALFA"), 51},
                                         {QStringLiteral("BETA"), 52},
                                         {QStringLiteral("GAMA"), 53},
                                         {QStringLiteral("DELTA"), 54}}));
  EXPECT_EQ(links(), QStringList({"301/1/1/1/1/1/ALFA", "301/1/1/1/1/1/BETA", "301/1/1/1/1/1/GAMA",
                                  "301/1/2/1/1/2/ALFA", "301/1/2/1/1/2/DELTA", "301/1/2/1/1/2/GAMA"}));
  EXPECT_EQ(lastCw(), 54);
  EXPECT_TRUE(writer_->errors.isEmpty()) << writer_->errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(WordIndex, TwoWritersNeverShareANumber) {
  setLastCw(0);
  // Two programs on one profile, each adding words of its own firms at the same time.
  constexpr int kFirms = 100;
  std::atomic<bool> failed{false};
  auto run = [&](int first) {
    TWriter writer(file_);
    for (int i = 0; i < kFirms; ++i) {
      const int cf = first + i;
      const QList<QPair<QString, QVariant>> values{
          {QStringLiteral("CPCF"), 1},
          {QStringLiteral("CF"), cf},
          {QStringLiteral("FIRMA"), QStringLiteral("Firma%1 Sídlo%1").arg(cf)},
          {QStringLiteral("MISTO"), QStringLiteral("Místo%1").arg(cf)}};
      if (!writer.writeRow(writer.firm, writer.builder.Firm(), {1, cf}, values)) failed = true;
    }
    writer.builder.UpdateSiteSet();
    if (!writer.errors.isEmpty()) failed = true;
  };
  std::thread a(run, 1000);
  std::thread b(run, 2000);
  a.join();
  b.join();
  EXPECT_FALSE(failed);

  const QMap<QString, int> w = words();
  EXPECT_EQ(w.size(), 6 * kFirms);  // FIRMAn, SÍDLOn and MÍSTOn of every firm
  QSet<int> numbers;
  for (int n : w) numbers.insert(n);
  EXPECT_EQ(numbers.size(), w.size());
  EXPECT_EQ(links().size(), 6 * kFirms);
  int highest = 0;
  for (int n : numbers) highest = std::max(highest, n);
  EXPECT_EQ(lastCw(), highest);
}

TEST_F(WordIndex, EveryItemKindLinksToItsParent) {
  setLastCw(0);
  TWriter& w = *writer_;
  TGenerateWords& b = w.builder;
  // A person links POZN under 2, FNAME under 320, SNAME under 321 and ULICE under 325, with itself
  // as parent under ID 2. MISTO and PSC give no link.
  ASSERT_TRUE(w.writeRow(w.person, b.Person(), {1, 5},
                         {{"CPCO", 1}, {"CO", 5}, {"FNAME", "Jan"}, {"SNAME", "Novák"}, {"ULICE", "Dlouhá"},
                          {"MISTO", "Praha"}, {"PSC", "11000"}, {"POZN", "Volat ráno"}}));
  const QList<QPair<QString, QVariant>> treeKey{{"ID", 62}, {"CPCX", 1}, {"CX", 5}, {"CW", 0},
                                                {"CPCO", 0},  {"CO", 0},   {"CPCOB", 1}, {"COB", 3}};
  // The tree link's words link under 62 with CPCZ/CZ 1/77 as its key. Its CPCX/CX 1/5 makes the
  // person (IDPA 2) its parent.
  ASSERT_TRUE(w.writeRow(w.treeLink, b.TreeLink(), {62, 1, 5, 0, 0, 0, 1, 3},
                         treeKey + QList<QPair<QString, QVariant>>{{"CPCZ", 1}, {"CZ", 77}, {"POZN", "Zařazeno"}}));
  // A tree link without an owner is its own parent.
  ASSERT_TRUE(w.writeRow(w.treeLink, b.TreeLink(), {61, 0, 0, 0, 0, 0, 1, 3},
                         {{"ID", 61}, {"CPCX", 0}, {"CX", 0}, {"CW", 0}, {"CPCO", 0}, {"CO", 0}, {"CPCOB", 1},
                          {"COB", 3}, {"CPCZ", 1}, {"CZ", 78}, {"POZN", "Kořen"}}));
  // A connection links under 11 with CPCS/CS as its key, and a document under 51 with CPCT/CT. For
  // both, the firm CPCX/CX 1/10 is the parent, under ID 1.
  ASSERT_TRUE(w.writeRow(w.connect, b.Connect(), {11, 1, 9},
                         {{"ID", 11}, {"CPCS", 1}, {"CS", 9}, {"CPCX", 1}, {"CX", 10}, {"POZN", "Ústředna"}}));
  ASSERT_TRUE(w.writeRow(w.document, b.Document(), {51, 1, 4},
                         {{"ID", 51}, {"CPCT", 1}, {"CT", 4}, {"CPCX", 1}, {"CX", 10},
                          {"MEMO", "{\\rtf1 Smlouva o d\\'edle}"}}));
  // HTML entities in the body are decoded (&#253; gives DOBRÝ), and the subject is indexed too.
  // All of these links are under 190, with the email as its own parent under 5.
  ASSERT_TRUE(w.writeRow(w.email, b.Email(), {1, 3},
                         {{"CPCEM", 1}, {"CEM", 3}, {"BODYTYPE", 1},
                          {"BODY", QStringLiteral("<p>Dobr&#253; den,</p><p>cena 100&nbsp;Kč</p>").toUtf8()},
                          {"SUBJECT", "Nabídka"}}));
  EXPECT_EQ(links(), QStringList({
                         "11/1/9/1/1/10/ÚSTŘEDNA",
                         "190/1/3/5/1/3/100",
                         "190/1/3/5/1/3/CENA",
                         "190/1/3/5/1/3/DEN",
                         "190/1/3/5/1/3/DOBRÝ",
                         "190/1/3/5/1/3/KČ",
                         "190/1/3/5/1/3/NABÍDKA",
                         "2/1/5/2/1/5/RÁNO",
                         "2/1/5/2/1/5/VOLAT",
                         "320/1/5/2/1/5/JAN",
                         "321/1/5/2/1/5/NOVÁK",
                         "325/1/5/2/1/5/DLOUHÁ",
                         "51/1/4/1/1/10/DÍLE",
                         "51/1/4/1/1/10/SMLOUVA",
                         "61/1/78/1/1/78/KOŘEN",
                         "62/1/77/2/1/5/ZAŘAZENO",
                     }));
  EXPECT_TRUE(w.errors.isEmpty()) << w.errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(WordIndex, ModesOneAndTwo) {
  setLastCw(0);
  ASSERT_TRUE(writeFirm(1, {{QStringLiteral("FIRMA"), QStringLiteral("Alfa Beta")}}));
  TGenWordsFirm* item = writer_->builder.Firm();
  // Mode 1: the old words are those linked now, whatever the old text says.
  writer_->builder.Mode = TGenerateWords::TMode::LinkedWords;
  item->UpdateText(QStringLiteral("nic"), QStringLiteral("Alfa Gama"), 301);
  // BETA's link is removed although the old text "nic" never held it, and GAMA is added.
  EXPECT_EQ(links(), QStringList({"301/1/1/1/1/1/ALFA", "301/1/1/1/1/1/GAMA"}));

  // Mode 2: links under numbers of the builder's own cache; WORDS is not written.
  TWriter second(file_);
  second.builder.Mode = TGenerateWords::TMode::NewWordsOnly;
  TGenWordsPerson* person = second.builder.Person();
  // With no row behind it, the item's key and parent ID are set directly. The empty old texts make
  // every word new.
  person->CPCX = 1;
  person->CX = 8;
  person->IDPA = 2;
  person->UpdateText(QString(), QStringLiteral("Omega Alfa"), 320);
  person->UpdateText(QString(), QStringLiteral("Alfa Sigma"), 321);
  const QMap<QString, int> before = words();
  EXPECT_FALSE(before.contains(QStringLiteral("OMEGA")));
  TPellQuery query;
  query.SetSession(&writer_->session);
  query.SQL << QStringLiteral("SELECT ID, CW FROM WORDLINK WHERE CX = 8 ORDER BY ID, CW");
  ASSERT_TRUE(query.OpenQuery());
  QStringList got;
  for (query.First(); !query.Eof(); query.Next()) {
    got << QStringLiteral("%1:%2").arg(query.Fields(0)->AsInteger()).arg(query.Fields(1)->AsInteger());
  }
  // ALFA has one number under both 320 and 321. OMEGA never reaches WORDS, and LastWordNumber
  // stays 0.
  EXPECT_EQ(got, QStringList({"320:1", "320:2", "321:1", "321:3"}));
  EXPECT_EQ(second.builder.LastWordNumber, 0);
}

TEST_F(WordIndex, FailedPostSkipsOnlyThatWord) {
  setLastCw(0);
  // The trigger refuses only the word ZAKÁZANÉ in WORDS. The other two words are linked, exactly
  // one error naming WORDS is reported, and the firm row is still posted.
  writer_->session.Connection().Execute(QStringLiteral(
      "CREATE TRIGGER refuse BEFORE INSERT ON WORDS WHEN NEW.STRING = 'ZAKÁZANÉ' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  ASSERT_TRUE(writeFirm(1, {{QStringLiteral("FIRMA"), QStringLiteral("Povolené zakázané slovo")}}));
  EXPECT_EQ(links(), QStringList({"301/1/1/1/1/1/POVOLENÉ", "301/1/1/1/1/1/SLOVO"}));
  ASSERT_EQ(writer_->errors.size(), 1);
  EXPECT_TRUE(writer_->errors[0].contains(QStringLiteral("WORDS"))) << writer_->errors[0].toStdString();
  // The row itself is written.
  ASSERT_TRUE(writer_->firm.FindKey({1, 1}));
  EXPECT_EQ(writer_->firm.FieldByName(QStringLiteral("FIRMA"))->AsString(), QStringLiteral("Povolené zakázané slovo"));
}

TEST_F(WordIndex, MissingTablesDoNothing) {
  // This builder gets no tables through SetTables, so UpdateText and UpdateSiteSet do nothing and
  // no number is given out.
  TGenerateWords builder;
  TGenWordsFirm* item = builder.Firm();
  item->CPCX = 1;
  item->CX = 1;
  item->UpdateText(QStringLiteral("Alfa"), QStringLiteral("Beta"), 301);
  builder.UpdateSiteSet();
  EXPECT_EQ(builder.LastWordNumber, 0);
}

// name labels the test instance; text is what EmailText should return for body, bodyType and
// subject.
struct EmailCase {
  const char* name;
  const char* body;
  int bodyType;
  const char* subject;
  const char* text;
};

class EmailTextCases : public ::testing::TestWithParam<EmailCase> {};

TEST_P(EmailTextCases, GivesText) {
  const EmailCase& c = GetParam();
  EXPECT_EQ(TGenWordsEmail::EmailText(QString::fromUtf8(c.body), c.bodyType, QString::fromUtf8(c.subject))
                .toStdString(),
            std::string(c.text));
}

// In each case the subject comes after the body text, and the result ends with a space. Body type
// 0 is plain text, with line breaks turned into spaces and markup kept; 1 is HTML and 3 is RTF. An
// RTF body that cannot be read gives only the subject.
const EmailCase kEmailCases[] = {
    {"Html", "<p>Dobr&#253; den</p>\r\n<p>cena</p>", 1, "Nabídka", "Dobrý den cena Nabídka "},
    {"Rtf", "{\\rtf1 Prvn\\'ed\\par druh\\'fd}", 3, "Re: věc", "První druhý Re: věc "},
    {"BrokenRtfGivesSubjectOnly", "{\\rtf1 \\bin99 x}", 3, "Předmět", "Předmět "},
    {"PlainAsItIs", "Řádek 1\r\nŘádek 2\n", 0, "Věc", "Řádek 1 Řádek 2 Věc "},
    {"HtmlMarkupInPlainBodyStays", "<b>tučně</b>", 0, "", "<b>tučně</b>  "},
    {"EmptyBody", "", 1, "Jen předmět", "Jen předmět "},
};

// Each instance is named after its case's name, so names must be unique and valid gtest test
// names.
INSTANTIATE_TEST_SUITE_P(All, EmailTextCases, ::testing::ValuesIn(kEmailCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
