// Peak memory of the export and the import of a FIRM table of 10,000, 100,000
// and 1,000,000 rows on each engine: the export engine writes the table's file
// and the package, the import engine applies that package to an empty profile
// (word index included). Neither should need memory in proportion to the
// table. Run:
//   build/bin/pellsync_bench --benchmark_filter=PeakMemory
// (BM_Pg*: the profiles on a private PostgreSQL cluster; server binaries needed.)
// Each figure is the process's peak resident memory during that step alone
// (the peak is reset through /proc/self/clear_refs before it), with its rise
// over the memory the process held when the step began; both are in the label,
// rows per second in the standard column.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <map>
#include <memory>

#include "BenchSites.h"
#include "PgTestCluster.h"
#include "TernProfiles.h"

namespace {

constexpr double kEdDate = 45001.0;

// A line of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when unreadable.
qint64 StatusKb(const char* key) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  const QByteArray prefix = QByteArray(key) + ':';
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
  return -1;
}

// Measures the peak resident memory of one step.
class TPeakMemory {
 public:
  TPeakMemory() {
    // "5" resets the peak to the present resident size.
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    reset_ = refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
    startKb_ = StatusKb("VmRSS");
  }
  // The peak in MB and its rise over the start; the peak of the whole run when
  // the reset was refused.
  QString Text() const {
    const qint64 peakKb = StatusKb("VmHWM");
    return QStringLiteral("peak RSS %1 MB (+%2 MB)%3")
        .arg(peakKb / 1024)
        .arg((peakKb - startKb_) / 1024)
        .arg(reset_ ? QString() : QStringLiteral(", peak of the whole run"));
  }

 private:
  bool reset_ = false;
  qint64 startKb_ = 0;
};

// The private cluster's settings in the current settings; false without a server.
bool ServerReady() {
  TPgTestCluster& cluster = TPgTestCluster::Instance();
  if (!cluster.Ok()) return false;
  cluster.WriteSettings();
  return true;
}

// A source profile of Rows firms and its package for a partner, made once per
// process, row count and engine (Server: PostgreSQL).
class TMemoryBench {
 public:
  TMemoryBench(int rows, bool server) : rows_(rows), server_(server) {
    BenchSites::PrepareEnvironment(dir_.path());
    if (server_ && !ServerReady()) return;
    source_ = NewSite(1, QStringLiteral("Zdroj"));
    Ready = source_ && fill();
  }

  int Rows() const { return rows_; }
  bool Server() const { return server_; }

  std::unique_ptr<PloverTestKit::TSite> NewSite(int num, const QString& name) {
    ++counter_;
    const QString at = server_ ? QStringLiteral("PIPE://Pellane@bench\\MEM%1_%2").arg(rows_).arg(counter_)
                               : dir_.path() + QStringLiteral("/data/P%1").arg(counter_);
    return BenchSites::NewSite(at, num, name);
  }

  // The export engine writes FIRM and the package for the partner "Cil" (2).
  bool Export() {
    TPellBaseManager manager;
    manager.OnUserError = BenchSites::Report;
    TSynBaseProfil partner;
    partner.SetProfil(2, QStringLiteral("Cil"), QString());
    TTernProfil tern;
    tern.SetManager(manager);
    const TEngineAttachment attached(tern, *source_->Engine);
    tern.SetProfil(source_->Num, source_->Name, source_->Path);
    tern.SetPartner(partner);
    tern.FilterTime = tftEverything;
    tern.Version = 5100;  // the data version of the product's script files
    tern.FileName = dir_.path() + QStringLiteral("/firms.xpk");
    bool ok = tern.CreateWorkFolder() && tern.ExportTable(QStringLiteral("FIRM"), false) && tern.CreatePackage();
    tern.RemoveWorkFolder();
    if (ok) Package = tern.FileName;
    return ok;
  }

  // The import engine applies the package to a new partner profile.
  bool Import() {
    auto at = NewSite(2, QStringLiteral("Cil"));
    return at && PloverTestKit::AddPartner(*at, *source_) && BenchSites::Import(*at, Package, QStringLiteral("FIRM"));
  }

  bool Ready = false;
  QString Package;

 private:
  // The firms in one statement, numbered by a recursive query (embedded) or
  // the server's series.
  bool fill() {
    TPellQuery* q = source_->Engine->AddQuery(QStringLiteral("Fill"));
    const QString numbers = server_ ? QString()
                                    : QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) ").arg(rows_);
    const QString from = server_ ? QStringLiteral("generate_series(1, %1) AS n(i)").arg(rows_) : QStringLiteral("n");
    q->SQL = QStringList{numbers + QStringLiteral(
        "INSERT INTO \"FIRM\" (\"CPCF\",\"CF\",\"FIRMA\",\"ULICE\",\"MISTO\",\"PSC\",\"ICO\",\"TELEFON\",\"EMAIL\","
        "\"KATEGORIE\",\"POZN\",\"CREATOR\",\"CRDATE\",\"EDDATE\",\"SYNDATE\") "
        "SELECT 1, i, 'Obchodní společnost ' || i || ' s.r.o.', 'Dlouhá ' || (i % 977), 'Praha', '110 00', "
        "'' || (10000000 + i), '+420 222 ' || i, 'info' || i || '@firma.cz', 'Odběratel', "
        "'Poznámka k firmě ' || i || ', kontakt přes obchodní oddělení.', 'jan', :D, :D, :D FROM %1")
                             .arg(from)};
    q->ParamByName(QStringLiteral("D"))->SetAsDateTime(kEdDate);
    return q->ExecSQL();
  }

  const int rows_;
  const bool server_;
  QTemporaryDir dir_;
  int counter_ = 0;
  std::unique_ptr<PloverTestKit::TSite> source_;
};

TMemoryBench& Bench(int rows, bool server) {
  static std::map<std::pair<int, bool>, std::unique_ptr<TMemoryBench>> benches;
  auto& bench = benches[{rows, server}];
  if (!bench) bench = std::make_unique<TMemoryBench>(rows, server);
  return *bench;
}

// One run of Step (export or import) with its peak memory in the label.
void RunMeasured(benchmark::State& state, bool (TMemoryBench::*step)(), bool server = false) {
  TMemoryBench& bench = Bench(int(state.range(0)), server);
  if (server && !ServerReady()) return state.SkipWithError(qPrintable(TPgTestCluster::Instance().Error()));
  if (!bench.Ready) return state.SkipWithError("the source profile could not be made");
  if (step == &TMemoryBench::Import && bench.Package.isEmpty() && !bench.Export())
    return state.SkipWithError("no package to import");
  QString label;
  for (auto _ : state) {
    TPeakMemory peak;
    QElapsedTimer timer;
    timer.start();
    if (!(bench.*step)()) return state.SkipWithError("the step failed");
    state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    label = peak.Text();
  }
  state.SetItemsProcessed(int64_t(bench.Rows()) * int64_t(state.iterations()));
  state.SetLabel(label.toStdString());
}

void BM_ExportPeakMemory(benchmark::State& state) { RunMeasured(state, &TMemoryBench::Export); }
void BM_ImportPeakMemory(benchmark::State& state) { RunMeasured(state, &TMemoryBench::Import); }
void BM_PgExportPeakMemory(benchmark::State& state) { RunMeasured(state, &TMemoryBench::Export, true); }
void BM_PgImportPeakMemory(benchmark::State& state) { RunMeasured(state, &TMemoryBench::Import, true); }

}  // namespace

BENCHMARK(BM_ExportPeakMemory)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportPeakMemory)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgExportPeakMemory)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgImportPeakMemory)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
