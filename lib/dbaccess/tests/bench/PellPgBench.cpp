// The table layer on the database server against raw libpq doing the same work,
// on one 100,000-row table of a private PostgreSQL cluster: a walk in index
// order (keyset pages of the same size), FindKey look-ups and posts in one
// transaction. At the end the layer-to-raw ratios are printed. Run:
//   build/bin/pelldbaccess_bench --benchmark_filter=Pg
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "PellDBClasses.h"
#include "PellPgDialect.h"
#include "PgTestCluster.h"

namespace {

// IDs run 1 to 100,000 and the shuffled keys cover every one.
constexpr int kRows = 100000;

// Wall time per iteration of each benchmark, for the ratios at the end.
struct TRatios {
  // Keyed "PgWalk_Layer", "PgFindKey_Raw" and so on, the names the timers are given.
  std::map<std::string, double> seconds;
  // Runs at program exit; e.g. a 120 ms layer walk against an 80 ms raw one prints ratio 1.50. A
  // pair is skipped when either side did not run or the raw time is zero.
  ~TRatios() {
    if (seconds.empty()) return;
    std::fprintf(stderr, "\nPostgreSQL: layer / raw libpq\n");
    for (const char* what : {"Walk", "FindKey", "Post"}) {
      auto layer = seconds.find(std::string("Pg") + what + "_Layer");
      auto raw = seconds.find(std::string("Pg") + what + "_Raw");
      if (layer != seconds.end() && raw != seconds.end() && raw->second > 0)
        std::fprintf(stderr, "  %-8s %8.1f ms  %8.1f ms  ratio %.2f\n", what, layer->second * 1000, raw->second * 1000,
                     layer->second / raw->second);
    }
  }
} ratios;

// Measures wall time from construction to destruction and stores it per iteration under its name;
// unlike the benchmark's own timing it keeps running through PauseTiming, so the Post figures
// include the emptying.
class TTimer {
 public:
  explicit TTimer(benchmark::State& state, const char* name) : state_(state), name_(name) {}
  ~TTimer() {
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // A benchmark with no iterations leaves no entry.
    if (state_.iterations() > 0) ratios.seconds[name_] = s / double(state_.iterations());
  }

 private:
  benchmark::State& state_;
  std::string name_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

struct PgBench {
  QTemporaryDir dir;
  std::unique_ptr<TDBEngine> engine;
  TPellTable* table = nullptr;
  PGconn* raw = nullptr;
  std::vector<int> keys;
  // Set only at the end of the constructor; every early return leaves it false, and each benchmark
  // then skips with "no cluster".
  bool ok = false;

  PgBench() {
    QDir(dir.path()).mkpath("etc");
    qputenv("PELLANE_ETC", (dir.path() + "/etc").toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/etc").toUtf8());
    // A missing or broken cluster ends setup here with its error printed.
    TPgTestCluster& cluster = TPgTestCluster::Instance();
    if (!cluster.Ok()) {
      std::fprintf(stderr, "%s\n", qPrintable(cluster.Error()));
      return;
    }
    cluster.WriteSettings();
    engine = std::make_unique<TDBEngine>();
    engine->OnError = [](const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
    engine->SetProfilPath("PIPE://Pellane@bench\\BENCH");
    if (!engine->Open() || !engine->AddAlias("BENCH", "BENCH", true)) return;
    table = engine->AddTable("", "ITEMS");
    table->FieldDefs.Add("ID", ftInteger, 0, true);
    table->FieldDefs.Add("NAME", ftString, 40);
    table->FieldDefs.Add("VAL", ftInteger);
    table->FieldDefs.Add("AMOUNT", ftFloat);
    table->IndexDefs.Add("", "ID", ixPrimary);
    engine->CreateTable(table);
    table->OpenTable();
    Fill(table);
    // The raw connection opens on the same BENCH database after the table is filled.
    raw = PQconnectdb(cluster.ConnectionInfo(QStringLiteral("BENCH")).constData());
    // ANALYZE gives the planner statistics on the freshly filled table before any query is timed.
    PQclear(PQexec(raw, "ANALYZE \"ITEMS\""));
    keys.resize(kRows);
    for (int i = 0; i < kRows; ++i) keys[size_t(i)] = i + 1;
    std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
    ok = PQstatus(raw) == CONNECTION_OK;
  }
  ~PgBench() {
    if (raw) PQfinish(raw);
  }

  // Posts 1 to 100,000 in one transaction into whichever table object is passed: the shared table
  // in setup, a second one in BM_PgPost_Layer.
  void Fill(TPellTable* t) {
    engine->StartTransaction();
    for (int i = 1; i <= kRows; ++i) {
      t->Append();
      t->FieldByName("ID")->SetAsInteger(i);
      t->FieldByName("NAME")->SetAsString(QStringLiteral("Položka %1").arg(i));
      t->FieldByName("VAL")->SetAsInteger(i % 97);
      t->FieldByName("AMOUNT")->SetAsFloat(i * 0.25);
      t->Post();
    }
    engine->Commit();
  }
};

PgBench& bench() {
  static PgBench b;
  return b;
}

// Prepares a named statement on the connection and frees the result at once; the name stays usable
// by PQexecPrepared on that connection.
PGresult* prepared(PGconn* c, const char* name, const char* sql) {
  PQclear(PQprepare(c, name, sql, 0, nullptr));
  return nullptr;
}

void BM_PgWalk_Layer(benchmark::State& state) {
  if (!bench().ok) return state.SkipWithError("no cluster");
  TPellTable* t = bench().table;
  TField* id = t->FieldByName("ID");
  TField* name = t->FieldByName("NAME");
  TField* val = t->FieldByName("VAL");
  // The timer starts after setup, so field look-ups stay out of the ratio.
  TTimer timer(state, "PgWalk_Layer");
  for (auto _ : state) {
    qint64 sum = 0;
    qsizetype chars = 0;
    for (t->First(); !t->Eof(); t->Next()) {
      sum += id->AsInteger() + val->AsInteger();
      chars += name->AsString().size();
    }
    benchmark::DoNotOptimize(sum + chars);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The same keyset pages by a prepared statement, in the index's order (NULL first).
void BM_PgWalk_Raw(benchmark::State& state) {
  if (!bench().ok) return state.SkipWithError("no cluster");
  PGconn* c = bench().raw;
  const std::string sql = "SELECT pell_rowid, \"ID\", \"NAME\", \"VAL\", \"AMOUNT\" FROM \"ITEMS\" WHERE \"ID\" > $1 "
                          "ORDER BY \"ID\" NULLS FIRST LIMIT " + std::to_string(TPgDialect::kPageRows);
  // Prepared before the timer starts, so preparation is not in the ratio.
  prepared(c, "walk", sql.c_str());
  TTimer timer(state, "PgWalk_Raw");
  for (auto _ : state) {
    qint64 sum = 0;
    qsizetype chars = 0;
    // IDs start at 1, so "0" fetches the first page.
    std::string last = "0";
    for (;;) {
      const char* values[] = {last.c_str()};
      PGresult* r = PQexecPrepared(c, "walk", 1, values, nullptr, nullptr, 0);
      const int n = PQntuples(r);
      for (int i = 0; i < n; ++i) {
        sum += strtoll(PQgetvalue(r, i, 1), nullptr, 10) + strtoll(PQgetvalue(r, i, 3), nullptr, 10);
        chars += QString::fromUtf8(PQgetvalue(r, i, 2), PQgetlength(r, i, 2)).size();
        benchmark::DoNotOptimize(QByteArray::fromRawData(PQgetvalue(r, i, 4), PQgetlength(r, i, 4)).toDouble());
      }
      // The last ID of the page becomes the lower bound of the next one.
      if (n > 0) last = PQgetvalue(r, n - 1, 1);
      PQclear(r);
      // A short page ends the walk; when the row count is an exact multiple of the page size, one
      // extra empty query is made.
      if (n < TPgDialect::kPageRows) break;
    }
    benchmark::DoNotOptimize(sum + chars);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PgFindKey_Layer(benchmark::State& state) {
  if (!bench().ok) return state.SkipWithError("no cluster");
  TPellTable* t = bench().table;
  TField* name = t->FieldByName("NAME");
  TTimer timer(state, "PgFindKey_Layer");
  for (auto _ : state) {
    qsizetype chars = 0;
    for (int key : bench().keys)
      if (t->FindKey({key})) chars += name->AsString().size();
    benchmark::DoNotOptimize(chars);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PgFindKey_Raw(benchmark::State& state) {
  if (!bench().ok) return state.SkipWithError("no cluster");
  PGconn* c = bench().raw;
  prepared(c, "find", "SELECT pell_rowid, \"ID\", \"NAME\", \"VAL\", \"AMOUNT\" FROM \"ITEMS\" WHERE \"ID\" = $1 LIMIT 1");
  TTimer timer(state, "PgFindKey_Raw");
  for (auto _ : state) {
    qsizetype chars = 0;
    for (int key : bench().keys) {
      // Keys go to the server as decimal text.
      std::string k = std::to_string(key);
      const char* values[] = {k.c_str()};
      PGresult* r = PQexecPrepared(c, "find", 1, values, nullptr, nullptr, 0);
      if (PQntuples(r) == 1) chars += QString::fromUtf8(PQgetvalue(r, 0, 2), PQgetlength(r, 0, 2)).size();
      PQclear(r);
    }
    benchmark::DoNotOptimize(chars);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Posts of new rows in one transaction, into an emptied table.
void BM_PgPost_Layer(benchmark::State& state) {
  if (!bench().ok) return state.SkipWithError("no cluster");
  PgBench& b = bench();
  // A second table object over ITEMS; each iteration empties it untimed and refills it with Fill,
  // so the rows end as they began.
  TPellTable* t = b.engine->AddTable("POSTS", "ITEMS");
  TTimer timer(state, "PgPost_Layer");
  for (auto _ : state) {
    state.PauseTiming();
    t->Close();
    t->EmptyTable();
    t->OpenTable();
    state.ResumeTiming();
    b.Fill(t);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PgPost_Raw(benchmark::State& state) {
  if (!bench().ok) return state.SkipWithError("no cluster");
  PgBench& b = bench();
  // The engine is closed here and never reopened, so this benchmark has to run after every layer
  // benchmark.
  b.engine->Close();
  PGconn* c = b.raw;
  // RETURNING makes each insert send back its pell_rowid, dropped with the result.
  prepared(c, "post", "INSERT INTO \"ITEMS\" (\"ID\", \"NAME\", \"VAL\", \"AMOUNT\") VALUES ($1, $2, $3, $4) RETURNING pell_rowid");
  TTimer timer(state, "PgPost_Raw");
  for (auto _ : state) {
    state.PauseTiming();
    PQclear(PQexec(c, "DELETE FROM \"ITEMS\""));
    state.ResumeTiming();
    // Explicit BEGIN and COMMIT put all 100,000 inserts in one transaction, as Fill does on the
    // layer side.
    PQclear(PQexec(c, "BEGIN"));
    for (int i = 1; i <= kRows; ++i) {
      std::string id = std::to_string(i), val = std::to_string(i % 97);
      QByteArray name = QStringLiteral("Položka %1").arg(i).toUtf8();
      // 17 significant digits carry the double exactly; e.g. row 3 sends "0.75".
      QByteArray amount = QByteArray::number(i * 0.25, 'g', 17);
      const char* values[] = {id.c_str(), name.constData(), val.c_str(), amount.constData()};
      PQclear(PQexecPrepared(c, "post", 4, values, nullptr, nullptr, 0));
    }
    PQclear(PQexec(c, "COMMIT"));
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

}  // namespace

BENCHMARK(BM_PgWalk_Layer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgWalk_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgFindKey_Layer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgFindKey_Raw)->Unit(benchmark::kMillisecond);
// One iteration each, since a post run sends 100,000 rows to the server.
BENCHMARK(BM_PgPost_Layer)->Unit(benchmark::kMillisecond)->Iterations(1);
// Registered last, so with the default order the engine is closed only after every layer benchmark
// has run.
BENCHMARK(BM_PgPost_Raw)->Unit(benchmark::kMillisecond)->Iterations(1);
