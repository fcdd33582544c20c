// What the word index costs an import: 10,000 firm rows of Czech text written
// into a fresh embedded profile inside one transaction, once with the word
// index kept up to date per row and once without it; and the raw baseline of
// the same work with the word index: plain prepared SQLite statements on the
// same tables and collations (insert the firm, look each word not met before up
// by its text, as the layer's batch does, add a new word under the next number,
// link it with an insert that ignores a link already there, LASTCW written
// once), the words split by the same code.
//
//   build/bin/pelldbaccess_bench --benchmark_filter=Firms
#include <benchmark/benchmark.h>

#include <string>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "PellDBTables.h"
#include "PellGenerateWords.h"
#include "PellSqliteConnection.h"
#include "RawSqlite.h"

namespace {

// Each run writes exactly this many firm rows, with CF numbered 1 to 10,000; the same count feeds
// the items-per-second figure in run.
constexpr int kFirms = 10000;

// A session that hands out its one SQLite connection whatever table name is asked for and ignores
// data set attach and detach, so every table of a profile shares that connection and its
// transaction.
class TBenchSession : public TDBSession {
 public:
  explicit TBenchSession(const QString& file) : connection_(file, true) {}
  TDBConnection* ConnectionFor(const QString&) override { return &connection_; }
  void AttachDataSet(TDataSet*) override {}
  void DetachDataSet(TDataSet*) override {}
  TSqliteConnection& Connection() { return connection_; }

 private:
  TSqliteConnection connection_;
};

// Reads the CREATE statement of a table from the schema directory found relative to this source
// file (four levels up, then schema/tables/<table>.sql); when the file cannot be opened the result
// is an empty string.
QString schemaSql(const char* table) {
  const QDir here = QFileInfo(QStringLiteral(__FILE__)).dir();
  QFile file(QDir::cleanPath(here.filePath(QStringLiteral("../../../../schema/tables/%1.sql").arg(table))));
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A small deterministic generator, so both runs write the same rows.
class TRandom {
 public:
  // One linear congruential step on a 32-bit state, wrapping modulo 2^32; the low 8 bits are
  // dropped, so results run from 0 to 16,777,215.
  quint32 next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  // Picks by the remainder of the list size, so a list must not be empty.
  const char* pick(const std::vector<const char*>& list) { return list[next() % list.size()]; }

 private:
  // A fixed seed, so makeRows gives the same 10,000 rows in every process.
  quint32 state_ = 12345;
};

struct TFirmRow {
  QString firma, ulice, ulice2, misto, psc, region, pozn;
};

// Each row takes its draws in a fixed order; adding, removing or reordering a draw changes that
// row and every row after it.
std::vector<TFirmRow> makeRows() {
  const std::vector<const char*> names = {"Novák", "Svoboda", "Dvořák", "Černý", "Procházka", "Kučera",
                                          "Veselý", "Horák", "Němec", "Pokorný", "Marek", "Pospíšil",
                                          "Hájek", "Jelínek", "Král", "Růžička", "Beneš", "Fiala",
                                          "Sedláček", "Doležal", "Zeman", "Kolář", "Navrátil", "Čermák"};
  const std::vector<const char*> trades = {"Stavební firma", "Elektro", "Autoservis", "Truhlářství",
                                           "Zahradnictví", "Účetní kancelář", "Tiskárna", "Pekařství",
                                           "Instalatérství", "Projekce", "Doprava", "Velkoobchod",
                                           "Strojírny", "Reklamní agentura", "Kovovýroba", "Pila"};
  const std::vector<const char*> forms = {"s.r.o.", "a.s.", "spol. s r.o.", "v.o.s.", "družstvo", ""};
  const std::vector<const char*> streets = {"Nádražní", "Husova", "Masarykova", "Komenského", "Palackého",
                                            "Žižkova", "Školní", "Jiráskova", "Zahradní", "Polní",
                                            "Tyršova", "Smetanova", "Havlíčkova", "Nerudova", "Lipová",
                                            "Průmyslová", "U Nádraží", "Na Výsluní", "Krátká", "Dlouhá"};
  const std::vector<const char*> towns = {"Praha", "Brno", "Ostrava", "Plzeň", "Liberec", "Olomouc",
                                          "České Budějovice", "Hradec Králové", "Ústí nad Labem",
                                          "Pardubice", "Zlín", "Havířov", "Kladno", "Most", "Opava",
                                          "Frýdek-Místek", "Karviná", "Jihlava", "Teplice", "Děčín",
                                          "Třebíč", "Znojmo", "Příbram", "Kolín", "Písek"};
  const std::vector<const char*> regions = {"Hlavní město Praha", "Jihomoravský kraj", "Moravskoslezský kraj",
                                            "Plzeňský kraj", "Liberecký kraj", "Olomoucký kraj",
                                            "Jihočeský kraj", "Královéhradecký kraj", "Ústecký kraj",
                                            "Pardubický kraj", "Zlínský kraj", "Středočeský kraj",
                                            "Kraj Vysočina", "Karlovarský kraj"};
  const std::vector<const char*> notes = {
      "Dodávky probíhají pravidelně každý měsíc, platby bez problémů.",
      "Jednatel požaduje nabídku na rozšíření servisní smlouvy do konce roku.",
      "Při poslední návštěvě jsme předali katalog novinek a ceník pro velkoodběratele.",
      "Reklamace vyřízena, zákazník spokojen; příště volat až po patnáctém.",
      "Zájem o školení obsluhy, termín domluvit s paní účetní.",
      "Faktury posílat elektronicky na adresu uvedenou v objednávce.",
      "Firma se stěhuje do nových prostor, ověřit doručovací adresu.",
      "Výběrové řízení na dodávku materiálu vyhlásí pravděpodobně v březnu.",
      "Dlouholetý partner, sleva dvanáct procent na veškerý sortiment.",
      "Kontaktní osoba je k zastižení jen dopoledne, odpoledne nebrat.",
  };
  TRandom random;
  std::vector<TFirmRow> rows;
  rows.reserve(kFirms);
  for (int i = 0; i < kFirms; ++i) {
    TFirmRow row;
    // Trade, surname and legal form; the empty form leaves a trailing space, which trimmed()
    // removes.
    row.firma = QStringLiteral("%1 %2 %3")
                    .arg(QString::fromUtf8(random.pick(trades)), QString::fromUtf8(random.pick(names)),
                         QString::fromUtf8(random.pick(forms)))
                    .trimmed();
    // Street with two numbers, each drawn then shifted by one, e.g. draws 1233 and 41 give "Husova
    // 1234/42".
    row.ulice = QStringLiteral("%1 %2/%3")
                    .arg(QString::fromUtf8(random.pick(streets)))
                    .arg(random.next() % 3000 + 1)
                    .arg(random.next() % 60 + 1);
    // About a quarter of the rows (next() % 4 == 0) get a second street line; the rest keep an
    // empty ULICE2.
    if (random.next() % 4 == 0) row.ulice2 = QStringLiteral("Areál %1, hala %2").arg(QString::fromUtf8(random.pick(names))).arg(random.next() % 9 + 1);
    row.misto = QString::fromUtf8(random.pick(towns));
    // Postcode of three digits from 100 to 799 and two zero-padded ones, e.g. draws 245 and 7 give
    // "345 07".
    row.psc = QStringLiteral("%1 %2").arg(100 + random.next() % 700).arg(random.next() % 100, 2, 10, QLatin1Char('0'));
    row.region = QString::fromUtf8(random.pick(regions));
    // Two notes, then a phone number with a 600 to 799 prefix and two zero-padded three-digit
    // groups, e.g. "Tel. 612 045 900.".
    row.pozn = QStringLiteral("%1 %2 Tel. %3 %4 %5.")
                   .arg(QString::fromUtf8(random.pick(notes)), QString::fromUtf8(random.pick(notes)))
                   .arg(600 + random.next() % 200)
                   .arg(random.next() % 1000, 3, 10, QLatin1Char('0'))
                   .arg(random.next() % 1000, 3, 10, QLatin1Char('0'));
    rows.push_back(row);
  }
  return rows;
}

// Built on first call and kept for the whole process, so both table-layer runs and the raw run
// write identical rows.
const std::vector<TFirmRow>& rows() {
  static const std::vector<TFirmRow> kRows = makeRows();
  return kRows;
}

// One fresh profile with the tables of the run.
struct TProfile {
  // session is initialised from dir, which works because dir is declared first; members are
  // destroyed in reverse, so the builder and tables go before the session and the temporary
  // directory is removed last.
  TProfile() : session(dir.filePath(QStringLiteral("profile.db"))) {
    // Creates the four tables from their schema files; a failed statement throws, so no benchmark
    // runs on a partial profile.
    for (const char* table : {"FIRM", "WORDS", "WORDLINK", "SITESET"}) {
      TPellQuery query;
      query.SetSession(&session);
      query.SQL << schemaSql(table);
      if (!query.ExecSQL()) throw std::runtime_error(std::string("cannot create ") + table);
    }
    // The single SITESET row starts LASTCW at 0, so the first new word of a run gets number 1.
    session.Connection().Execute(QStringLiteral("INSERT INTO \"SITESET\" (\"PROFIL_CP\", \"LASTCW\") VALUES (1, 0)"));
    // words and words2 are two separate table objects over WORDS, both handed to the builder
    // below.
    for (TPellTable* t : {&firm, &words, &words2, &wordLink, &siteSet}) t->SetSession(&session);
    // Only FIRM is opened here; the other tables are only given the session.
    firm.OpenTable();
    builder.SetTables(siteSet, words, words2, wordLink);
  }

  QTemporaryDir dir;
  TBenchSession session;
  TPellTable firm{QStringLiteral("FIRM")};
  TPellTable words{QStringLiteral("WORDS")};
  TPellTable words2{QStringLiteral("WORDS")};
  TPellTable wordLink{QStringLiteral("WORDLINK")};
  TPellTable siteSet{QStringLiteral("SITESET")};
  TGenerateWords builder;
};

// The firms through the table layer; the number of words.
int writeFirms(TProfile& p, bool indexed) {
  TGenWordsFirm* item = p.builder.Firm();
  // The connection's transaction starts before the batch and commits before it ends, so every row,
  // word and link of the run lands in one commit.
  p.session.Connection().StartTransaction();
  p.builder.BeginBatch();  // as an import runs it: one transaction
  int cf = 0;
  for (const TFirmRow& row : rows()) {
    p.firm.Append();
    // Old values come from the freshly appended record before any field is set; the new values are
    // taken after all seven text fields, and Generate runs before PostTable.
    if (indexed) item->SetOldValues(&p.firm);
    p.firm.FieldByName(QStringLiteral("CPCF"))->SetAsInteger(1);
    // CF runs 1 to 10,000 under CPCF 1, the same keys the raw baseline binds.
    p.firm.FieldByName(QStringLiteral("CF"))->SetAsInteger(++cf);
    p.firm.FieldByName(QStringLiteral("FIRMA"))->SetAsString(row.firma);
    p.firm.FieldByName(QStringLiteral("ULICE"))->SetAsString(row.ulice);
    p.firm.FieldByName(QStringLiteral("ULICE2"))->SetAsString(row.ulice2);
    p.firm.FieldByName(QStringLiteral("MISTO"))->SetAsString(row.misto);
    p.firm.FieldByName(QStringLiteral("PSC"))->SetAsString(row.psc);
    p.firm.FieldByName(QStringLiteral("REGION"))->SetAsString(row.region);
    p.firm.FieldByName(QStringLiteral("POZN"))->SetAsString(row.pozn);
    if (indexed) {
      item->SetNewValues(&p.firm);
      item->Generate();
    }
    p.firm.PostTable();
  }
  // LASTCW is written once, inside the transaction, and only when the index was kept.
  if (indexed) p.builder.UpdateSiteSet();
  p.session.Connection().Commit();
  p.builder.EndBatch();
  return p.builder.LastWordNumber;
}

// Write (the layer's or the raw one) into a fresh profile per iteration.
void run(benchmark::State& state, const std::function<int(TProfile&)>& write) {
  // Builds the shared rows before the first iteration, so their generation is never timed.
  rows();
  int words = 0;
  for (auto _ : state) {
    // Creating the profile (temporary directory, schema, SITESET row) and destroying it stay
    // outside the timing; only write is measured.
    state.PauseTiming();
    auto profile = std::make_unique<TProfile>();
    state.ResumeTiming();
    // Each iteration writes into an empty profile, so every run indexes the same 10,000 rows
    // starting from no words.
    words = write(*profile);
    state.PauseTiming();
    profile.reset();
    state.ResumeTiming();
  }
  // Rows per second in the standard column, as the program's other benchmarks.
  state.SetItemsProcessed(int64_t(kFirms) * int64_t(state.iterations()));
  // The label takes the word count of the last iteration only.
  state.SetLabel(std::to_string(words) + " words");
}

// Same rows and the same single transaction as the indexed run, but with no word work, so the gap
// between the two runs is what the index costs.
void BM_InsertFirmsWithoutIndex(benchmark::State& state) {
  run(state, [](TProfile& p) { return writeFirms(p, false); });
}
void BM_InsertFirmsWithWordIndex(benchmark::State& state) {
  run(state, [](TProfile& p) { return writeFirms(p, true); });
}

// --- The raw baseline ------------------------------------------------------------------

// The firms and their words through plain SQLite; the number of words.
int writeFirmsRaw(TProfile& p) {
  using RawSqlite::TStatement;
  // A second SQLite connection to the profile file, apart from the session's own, which stays open
  // but idle meanwhile.
  sqlite3* db = RawSqlite::OpenProfile(p.dir.filePath(QStringLiteral("profile.db")));
  int words = 0;
  {
    // BEGIN IMMEDIATE takes the write lock at once; the inner block ends every statement's
    // lifetime before COMMIT and sqlite3_close.
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    TStatement insertFirm(db,
                             "INSERT INTO FIRM (CPCF, CF, FIRMA, ULICE, ULICE2, MISTO, PSC, REGION, POZN) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    // A negative result is read below as "no such word".
    TStatement findWord(db, "SELECT CW FROM WORDS WHERE STRING = ?1");
    TStatement insertWord(db, "INSERT INTO WORDS (CW, STRING) VALUES (?1, ?2)");
    // ?2 and ?3 fill both the owner and the parent columns, with IDPA fixed at 1; a link already
    // present is skipped rather than failing.
    TStatement link(db,
                       "INSERT OR IGNORE INTO WORDLINK (ID, CPCX, CX, CW, IDPA, CPCXPA, CXPA) "
                       "VALUES (?1, ?2, ?3, ?4, 1, ?2, ?3)");
    // Numbers follow the highest one given out; LASTCW is written once at the end.
    int last = std::max(TStatement(db, "SELECT COALESCE(MAX(CW), 0) FROM WORDS").run(),
                        TStatement(db, "SELECT LASTCW FROM SITESET").run());
    // The layer's firm item is used only for its column list and column IDs, so the raw run
    // indexes the same columns the layer does.
    TGenWordsFirm* item = p.builder.Firm();
    TWordList list;
    // The numbers of the words met so far, as the layer's batch keeps them: a
    // word seen before is not looked up again.
    QHash<QString, int> numbers;
    int cf = 0;
    for (const TFirmRow& row : rows()) {
      ++cf;
      // Order matches the ?3 to ?9 placeholders: value i binds to parameter i + 3.
      const QString values[] = {row.firma, row.ulice, row.ulice2, row.misto, row.psc, row.region, row.pozn};
      insertFirm.integer(1, 1).integer(2, cf);
      for (int i = 0; i < 7; ++i) insertFirm.text(i + 3, values[i]);
      insertFirm.run();
      // Column names are matched to row fields; any name not listed falls through to POZN.
      for (const TBaseGenWordsSubject::TColumn& column : item->Columns) {
        const QString& text = column.Name == QLatin1String("FIRMA")    ? row.firma
                              : column.Name == QLatin1String("ULICE")  ? row.ulice
                              : column.Name == QLatin1String("ULICE2") ? row.ulice2
                              : column.Name == QLatin1String("MISTO")  ? row.misto
                              : column.Name == QLatin1String("REGION") ? row.region
                                                                       : row.pozn;
        list.Clear();
        // The list is reused and emptied before each split; PlainText columns are stripped with
        // the layer's own PlainText first, and each split is tagged with the column ID.
        p.builder.SplitWords(column.PlainText ? TBaseGenWordsSubject::PlainText(text) : text, list, column.ID);
        for (const QString& word : list.Words()) {
          // Cache first, then the WORDS table; only a word found in neither takes ++last, e.g.
          // with last at 41 the new word gets 42 and last stays 42.
          int cw = numbers.value(word, -1);
          if (cw < 0) cw = findWord.text(1, word).run();
          if (cw < 0) {
            cw = ++last;
            insertWord.integer(1, cw).text(2, word).run();
            ++words;
          }
          // Stored for every word, found or new, so its next occurrence skips the SELECT.
          numbers.insert(word, cw);
          // One link per word of the column: ID is the column, CX the firm, CW the word.
          link.integer(1, column.ID).integer(2, 1).integer(3, cf).integer(4, cw).run();
        }
      }
    }
    // Raises LASTCW only when it is lower; on the fresh profile it goes from 0 to the number of
    // words added.
    TStatement(db, "UPDATE SITESET SET LASTCW = ?1 WHERE LASTCW < ?1").integer(1, last).run();
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  // Counts only the words inserted by this run, not ones already in WORDS.
  return words;
}

void BM_InsertFirmsRawWordIndex(benchmark::State& state) { run(state, writeFirmsRaw); }

// Three fixed iterations, since each one builds a profile and writes 10,000 rows.
BENCHMARK(BM_InsertFirmsWithoutIndex)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InsertFirmsWithWordIndex)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InsertFirmsRawWordIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
