// The table layer against raw prepared SQLite statements, on one 100,000-row table:
// a walk in index order, FindKey look-ups and posts. Run:
//   build/lib/dbaccess/pelldbaccess_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QDir>
#include <QTemporaryDir>
#include <memory>
#include <random>

#include "PellDBClasses.h"

namespace {

// IDs run 1 to 100,000 and the shuffled keys cover every one, so each look-up finds its row.
constexpr int kRows = 100000;

// One profile, one table and one raw connection, shared by all six benchmarks through bench().
struct Bench {
  QTemporaryDir dir;
  std::unique_ptr<TDBEngine> engine;
  TPellTable* table = nullptr;
  sqlite3* raw = nullptr;
  std::vector<int> keys;

  Bench() {
    // The environment points configuration at the temporary directory before TDBEngine is built.
    QDir(dir.path()).mkpath("etc");
    QDir(dir.path()).mkpath("BENCH");
    qputenv("PELLANE_ETC", (dir.path() + "/etc").toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/etc").toUtf8());
    engine = std::make_unique<TDBEngine>();
    engine->OnError = [](const QString& text) { fprintf(stderr, "%s\n", qPrintable(text)); };
    engine->SetProfilPath("DIRECT://" + dir.path() + "/BENCH");
    engine->Open();
    table = engine->AddTable("", "ITEMS");
    table->FieldDefs.Add("ID", ftInteger, 0, true);
    table->FieldDefs.Add("NAME", ftString, 40);
    table->FieldDefs.Add("VAL", ftInteger);
    table->FieldDefs.Add("AMOUNT", ftFloat);
    table->IndexDefs.Add("", "ID", ixPrimary);
    engine->CreateTable(table);
    table->OpenTable();
    Fill();
    // The raw connection runs with WAL and synchronous NORMAL.
    sqlite3_open_v2(QFile::encodeName(dir.path() + "/BENCH/profile.db").constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(raw, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    keys.resize(kRows);
    for (int i = 0; i < kRows; ++i) keys[size_t(i)] = i + 1;
    // A fixed seed gives the same random key order in every run, and both FindKey benchmarks walk
    // the same list.
    std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
  }
  ~Bench() { sqlite3_close(raw); }

  // Empties the table, then posts every row in one transaction; e.g. row 10 is "Položka 10", VAL
  // 10, AMOUNT 2.5.
  void Fill() {
    table->EmptyTable();
    engine->StartTransaction();
    for (int i = 1; i <= kRows; ++i) {
      table->Append();
      table->FieldByName("ID")->SetAsInteger(i);
      table->FieldByName("NAME")->SetAsString(QStringLiteral("Položka %1").arg(i));
      table->FieldByName("VAL")->SetAsInteger(i % 97);
      table->FieldByName("AMOUNT")->SetAsFloat(i * 0.25);
      table->Post();
    }
    engine->Commit();
  }
};

// Built on first use, outside any timed loop, and kept for the rest of the process.
Bench& bench() {
  static Bench b;
  return b;
}

void BM_Walk_Layer(benchmark::State& state) {
  TPellTable* t = bench().table;
  // Fields are looked up once, outside the timed loop.
  TField* id = t->FieldByName("ID");
  TField* name = t->FieldByName("NAME");
  TField* val = t->FieldByName("VAL");
  for (auto _ : state) {
    qint64 sum = 0;
    qsizetype chars = 0;
    for (t->First(); !t->Eof(); t->Next()) {
      sum += id->AsInteger() + val->AsInteger();
      chars += name->AsString().size();
    }
    // Feeding the sums to DoNotOptimize keeps the reads from being optimised away.
    benchmark::DoNotOptimize(sum + chars);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Walk_Raw(benchmark::State& state) {
  sqlite3_stmt* stmt = nullptr;
  // rowid and AMOUNT are fetched but not read; only ID, NAME and VAL feed the sums, with NAME
  // decoded to a QString as on the layer side.
  sqlite3_prepare_v2(bench().raw, "SELECT rowid, ID, NAME, VAL, AMOUNT FROM ITEMS ORDER BY ID", -1, &stmt, nullptr);
  for (auto _ : state) {
    qint64 sum = 0;
    qsizetype chars = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      sum += sqlite3_column_int64(stmt, 1) + sqlite3_column_int64(stmt, 3);
      chars += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)), sqlite3_column_bytes(stmt, 2)).size();
    }
    // Rewinds the prepared statement for the next full walk.
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(sum + chars);
  }
  sqlite3_finalize(stmt);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_FindKey_Layer(benchmark::State& state) {
  TPellTable* t = bench().table;
  TField* name = t->FieldByName("NAME");
  for (auto _ : state) {
    qsizetype chars = 0;
    for (int key : bench().keys) {
      if (t->FindKey({key})) chars += name->AsString().size();
    }
    benchmark::DoNotOptimize(chars);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_FindKey_Raw(benchmark::State& state) {
  sqlite3_stmt* stmt = nullptr;
  // Column 2 is NAME; the statement is reset after each key so it can be bound again.
  sqlite3_prepare_v2(bench().raw, "SELECT rowid, ID, NAME, VAL, AMOUNT FROM ITEMS WHERE ID = ?1 LIMIT 1", -1, &stmt, nullptr);
  for (auto _ : state) {
    qsizetype chars = 0;
    for (int key : bench().keys) {
      sqlite3_bind_int64(stmt, 1, key);
      if (sqlite3_step(stmt) == SQLITE_ROW)
        chars += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)), sqlite3_column_bytes(stmt, 2)).size();
      sqlite3_reset(stmt);
    }
    benchmark::DoNotOptimize(chars);
  }
  sqlite3_finalize(stmt);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Posts of new rows in one transaction, into an emptied copy of the table.
void BM_Post_Layer(benchmark::State& state) {
  Bench& b = bench();
  // A second table object over ITEMS; emptying it empties the rows the shared table walks, and
  // each iteration puts the same 100,000 rows back.
  TPellTable* t = b.engine->AddTable("POSTS", "ITEMS");
  for (auto _ : state) {
    // Close, empty and reopen are untimed; only the posts and the commit are measured.
    state.PauseTiming();
    t->Close();
    t->EmptyTable();
    t->OpenTable();
    state.ResumeTiming();
    b.engine->StartTransaction();
    for (int i = 1; i <= kRows; ++i) {
      t->Append();
      t->FieldByName("ID")->SetAsInteger(i);
      t->FieldByName("NAME")->SetAsString(QStringLiteral("Položka %1").arg(i));
      t->FieldByName("VAL")->SetAsInteger(i % 97);
      t->FieldByName("AMOUNT")->SetAsFloat(i * 0.25);
      t->Post();
    }
    b.engine->Commit();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Post_Raw(benchmark::State& state) {
  Bench& b = bench();
  // The layer's table stays closed while the raw connection deletes and refills ITEMS.
  b.table->Close();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(b.raw, "INSERT INTO ITEMS (ID, NAME, VAL, AMOUNT) VALUES (?1, ?2, ?3, ?4)", -1, &stmt, nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3_exec(b.raw, "DELETE FROM ITEMS", nullptr, nullptr, nullptr);
    state.ResumeTiming();
    sqlite3_exec(b.raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int i = 1; i <= kRows; ++i) {
      QByteArray name = QStringLiteral("Položka %1").arg(i).toUtf8();
      sqlite3_bind_int64(stmt, 1, i);
      // SQLITE_TRANSIENT makes SQLite copy the text, needed because name is freed at the end of
      // each pass.
      sqlite3_bind_text(stmt, 2, name.constData(), int(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(stmt, 3, i % 97);
      sqlite3_bind_double(stmt, 4, i * 0.25);
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
    }
    // One commit per iteration, as in BM_Post_Layer.
    sqlite3_exec(b.raw, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(stmt);
  // The rows are as they were; the walks and look-ups interleaved after this
  // one need the layer's table open again.
  b.table->OpenTable();
  state.SetItemsProcessed(state.iterations() * kRows);
}

}  // namespace

BENCHMARK(BM_Walk_Layer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Walk_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindKey_Layer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindKey_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Post_Layer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Post_Raw)->Unit(benchmark::kMillisecond);
