// The import of one package of FIRM rows (100,000 by default) into an empty
// profile on each engine, beside the raw baseline of the same logical work on
// the same engine (RawBaseline.h: the local row and deletion looked up, insert
// or update, the word index, prepared statements of raw SQLite or raw libpq on
// a profile made from the same script files, one transaction). The raw
// benchmark's label gives the index sizes of both and engine / raw. Run:
//   build/bin/pellsync_bench --benchmark_filter=Engines
// or scripts/bench-engines.sh for one table with the cursor benchmarks.
// PELL_BENCH_ROWS overrides the number of rows. The PostgreSQL figures need the
// server binaries (a private cluster is started).
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <chrono>
#include <map>
#include <memory>

#include "BenchSites.h"
#include "PgTestCluster.h"
#include "RawBaseline.h"

namespace {

constexpr double kEdDate = 45001.0;

int Rows() {
  const int n = qEnvironmentVariableIntValue("PELL_BENCH_ROWS");
  return n > 0 ? n : 100000;
}

enum class TEngine { SQLite, PostgreSQL };

// The package and the private settings, made once per process.
class TEnginesBench {
 public:
  TEnginesBench() {
    const QString base = dir_.path();
    BenchSites::PrepareEnvironment(base);
    source_ = BenchSites::NewSite(base + "/data/ZDROJ", 1, QStringLiteral("Zdroj"));
    target_.Num = 2;
    target_.Name = QStringLiteral("Cil");
    Package = base + "/firms.xpk";
    Ready = source_ && fill() &&
            PloverTestKit::WritePackage(*source_, target_, {QStringLiteral("FIRM")}, Package, base + "/work", false);
  }

  // A new destination on Engine that accepts the source's packages.
  std::unique_ptr<PloverTestKit::TSite> NewTarget(TEngine engine) {
    Database = QStringLiteral("CIL%1").arg(++counter_);
    const QString at = engine == TEngine::SQLite ? dir_.path() + "/data/" + Database
                                                 : QStringLiteral("PIPE://Pellane@bench\\") + Database;
    auto site = BenchSites::NewSite(at, 2, QStringLiteral("Cil"));
    if (site && !PloverTestKit::AddPartner(*site, *source_)) site.reset();
    return site;
  }

  bool Ready = false;
  QString Package;
  QString Database;  // of the last target (its folder's or its database's name)

 private:
  // The source's firms in one statement (the source is embedded).
  bool fill() {
    TPellQuery* q = source_->Engine->AddQuery(QStringLiteral("Fill"));
    q->SQL = QStringList{QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
        "INSERT INTO \"FIRM\" (\"CPCF\",\"CF\",\"FIRMA\",\"ULICE\",\"MISTO\",\"PSC\",\"ICO\",\"TELEFON\",\"EMAIL\","
        "\"KATEGORIE\",\"CREATOR\",\"CRDATE\",\"EDDATE\",\"SYNDATE\") "
        "SELECT 1, i, 'Firma ' || i || ' s.r.o.', 'Dlouhá ' || (i % 977), CASE WHEN i % 2 = 1 THEN 'Praha' ELSE "
        "'Brno' END, '110 00', '' || (10000000 + i), '+420 222 ' || i, 'info' || i || '@firma.cz', 'Odběratel', "
        "'jan', :D, :D, :D FROM n")
                             .arg(Rows())};
    q->ParamByName(QStringLiteral("D"))->SetAsDateTime(kEdDate);
    return q->ExecSQL();
  }

  QTemporaryDir dir_;
  int counter_ = 0;
  std::unique_ptr<PloverTestKit::TSite> source_;
  PloverTestKit::TSite target_;
};

TEnginesBench& Bench() {
  static TEnginesBench bench;
  return bench;
}

// The cluster's settings in the bench's registry; false (with the reason) without a server.
bool ClusterReady(benchmark::State& state) {
  Bench();  // the private settings first: the cluster's go into them
  TPgTestCluster& cluster = TPgTestCluster::Instance();
  if (!cluster.Ok()) {
    state.SkipWithError(qPrintable(cluster.Error()));
    return false;
  }
  cluster.WriteSettings();
  return true;
}

// Seconds of the engines' imports, for the raw benchmarks' labels.
std::map<TEngine, double>& EngineSeconds() {
  static std::map<TEngine, double> seconds;
  return seconds;
}

// Imports the package into a new profile on Engine, by the import engine or,
// when Raw is set, by the raw baseline.
void RunImport(benchmark::State& state, TEngine engine, bool raw) {
  TEnginesBench& bench = Bench();
  if (!bench.Ready) return state.SkipWithError("the package could not be made");
  double seconds = 0;
  QString indexSize;
  for (auto _ : state) {
    state.PauseTiming();
    auto target = bench.NewTarget(engine);
    if (!target) return state.SkipWithError("no profile");
    std::function<bool(TPloverProfil&)> apply;
    if (raw && engine == TEngine::SQLite) {
      apply = [&target](TPloverProfil& p) { return RawBaseline::ImportFirmsIntoSqlite(target->Folder, p.WorkFolder); };
    } else if (raw) {
      const QByteArray info = TPgTestCluster::Instance().ConnectionInfo(bench.Database);
      apply = [info](TPloverProfil& p) { return RawBaseline::ImportFirmsIntoPg(info, p.WorkFolder); };
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (!BenchSites::Import(*target, bench.Package, QStringLiteral("FIRM"), apply))
      return state.SkipWithError("import failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    indexSize = BenchSites::IndexSize(*target);
    target.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(Rows()) * int64_t(state.iterations()));
  if (!raw) {
    EngineSeconds()[engine] = seconds;
    state.SetLabel(indexSize.toStdString());
  } else if (EngineSeconds().count(engine) && seconds > 0) {
    state.SetLabel(
        QStringLiteral("%1, engine/raw %2x").arg(indexSize).arg(EngineSeconds()[engine] / seconds, 0, 'f', 2).toStdString());
  }
}

void BM_EnginesImport_SQLite(benchmark::State& state) { RunImport(state, TEngine::SQLite, false); }
void BM_EnginesRaw_SQLite(benchmark::State& state) { RunImport(state, TEngine::SQLite, true); }

void BM_EnginesImport_PostgreSQL(benchmark::State& state) {
  if (ClusterReady(state)) RunImport(state, TEngine::PostgreSQL, false);
}

void BM_EnginesRaw_PostgreSQL(benchmark::State& state) {
  if (ClusterReady(state)) RunImport(state, TEngine::PostgreSQL, true);
}

}  // namespace

BENCHMARK(BM_EnginesImport_SQLite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EnginesRaw_SQLite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EnginesImport_PostgreSQL)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EnginesRaw_PostgreSQL)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
