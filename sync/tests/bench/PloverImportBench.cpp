// Import of a package of 100,000 FIRM rows by the import engine: into an empty
// profile (every row inserted) and into a profile that holds the same rows with
// an older EDDATE (every row updated), beside the baseline of a raw SQLite
// insert of the same rows into a table with the same columns and indexes, and
// beside the raw baselines of the same logical work (RawImport*: the package
// extracted as the import task does it, its table file read by hand, then plain
// SQLite doing the lookups, writes and word index of the engine; their labels
// give engine / raw in wall time and in the process's CPU time, system time
// included).
//
// ImportFirst/N and ImportRenamed/N (N = 1,000, 10,000, 100,000) import N firms
// into an empty profile, and then N firms whose names changed over them (the
// word index drops the old words and links the new ones): time per row should
// not grow with N.
//
// All run in one program run; each reports rows per second. The engine's
// figures include what an import does besides storing rows: the lookup of the
// local row and of the local deletion history per row, and the word index of
// every written firm. PELL_BENCH_ROWS overrides the number of rows of the
// benchmarks without an argument.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>

#include "BenchSites.h"
#include "PloverProfiles.h"
#include "RawBaseline.h"
#include "ScriptFiles.h"

namespace {

constexpr double kOlder = 45000.0;
constexpr double kNewer = 45001.0;

int RowCount() {
  const int n = qEnvironmentVariableIntValue("PELL_BENCH_ROWS");
  return n > 0 ? n : 100000;
}

// The packages (newer, older and renamed rows) and a counter for fresh profiles,
// made once per process and row count.
class TImportBench {
 public:
  explicit TImportBench(int rows) : rows_(rows) {
    const QString base = dir_.path();
    BenchSites::PrepareEnvironment(base);
    source_ = NewSite(1, QStringLiteral("Zdroj"));
    if (!source_ || !fill(kOlder)) return;
    target_ = std::make_unique<PloverTestKit::TSite>();
    target_->Num = 2;
    target_->Name = QStringLiteral("Cil");
    OlderPackage = base + "/older.xpk";
    NewerPackage = base + "/newer.xpk";
    if (!PloverTestKit::WritePackage(*source_, *target_, {QStringLiteral("FIRM")}, OlderPackage, base + "/work", false))
      return;
    if (!setEdDate(kNewer)) return;
    if (!PloverTestKit::WritePackage(*source_, *target_, {QStringLiteral("FIRM")}, NewerPackage, base + "/work", false))
      return;
    RenamedPackage = base + "/renamed.xpk";
    if (!rename()) return;
    Ready = PloverTestKit::WritePackage(*source_, *target_, {QStringLiteral("FIRM")}, RenamedPackage, base + "/work", false);
  }

  int Rows() const { return rows_; }

  // A new profile from the product's script files.
  std::unique_ptr<PloverTestKit::TSite> NewSite(int num, const QString& name) {
    return BenchSites::NewSite(dir_.path() + QStringLiteral("/data/P%1").arg(++counter_), num, name);
  }

  // A destination that accepts packages of the source.
  std::unique_ptr<PloverTestKit::TSite> NewTarget() {
    auto site = NewSite(2, QStringLiteral("Cil"));
    if (site && !PloverTestKit::AddPartner(*site, *source_)) site.reset();
    return site;
  }

  // The import as the import task runs it; true when it applied the package.
  // Apply, when given, replaces the import engine's work on the extracted
  // package (the raw baseline).
  bool Import(PloverTestKit::TSite& at, const QString& file,
              const std::function<bool(TPloverProfil&)>& apply = {}) {
    return BenchSites::Import(at, file, QStringLiteral("FIRM"), apply);
  }

  QString RawFile() { return dir_.path() + QStringLiteral("/raw%1.db").arg(++counter_); }

  bool Ready = false;
  QString OlderPackage;
  QString NewerPackage;
  QString RenamedPackage;

 private:
  bool fill(double eddate) {
    TDBEngine& engine = *source_->Engine;
    if (!engine.StartTransaction()) return false;
    TPellQuery* insert = engine.AddQuery(QStringLiteral("Fill"));
    insert->SQL = QStringList{QStringLiteral(
        "INSERT INTO \"FIRM\" (\"CPCF\",\"CF\",\"FIRMA\",\"ULICE\",\"MISTO\",\"PSC\",\"ICO\",\"TELEFON\",\"EMAIL\","
        "\"KATEGORIE\",\"CREATOR\",\"CRDATE\",\"EDDATE\",\"SYNDATE\") VALUES (:CPCF,:CF,:FIRMA,:ULICE,:MISTO,:PSC,"
        ":ICO,:TELEFON,:EMAIL,:KATEGORIE,:CREATOR,:CRDATE,:EDDATE,:SYNDATE)")};
    for (int i = 1; i <= rows_; ++i) {
      insert->ParamByName(QStringLiteral("CPCF"))->SetAsInteger(1);
      insert->ParamByName(QStringLiteral("CF"))->SetAsInteger(i);
      insert->ParamByName(QStringLiteral("FIRMA"))->SetAsString(QStringLiteral("Firma %1 s.r.o.").arg(i));
      insert->ParamByName(QStringLiteral("ULICE"))->SetAsString(QStringLiteral("Dlouhá %1").arg(i % 977));
      insert->ParamByName(QStringLiteral("MISTO"))->SetAsString(i % 2 ? QStringLiteral("Praha") : QStringLiteral("Brno"));
      insert->ParamByName(QStringLiteral("PSC"))->SetAsString(QStringLiteral("110 00"));
      insert->ParamByName(QStringLiteral("ICO"))->SetAsString(QString::number(10000000 + i));
      insert->ParamByName(QStringLiteral("TELEFON"))->SetAsString(QStringLiteral("+420 222 %1").arg(i));
      insert->ParamByName(QStringLiteral("EMAIL"))->SetAsString(QStringLiteral("info%1@firma.cz").arg(i));
      insert->ParamByName(QStringLiteral("KATEGORIE"))->SetAsString(QStringLiteral("Odběratel"));
      insert->ParamByName(QStringLiteral("CREATOR"))->SetAsString(QStringLiteral("jan"));
      insert->ParamByName(QStringLiteral("CRDATE"))->SetAsDateTime(eddate);
      insert->ParamByName(QStringLiteral("EDDATE"))->SetAsDateTime(eddate);
      insert->ParamByName(QStringLiteral("SYNDATE"))->SetAsDateTime(eddate);
      if (!insert->ExecSQL()) {
        engine.Rollback();
        return false;
      }
    }
    return engine.Commit();
  }

  bool setEdDate(double eddate) {
    TPellQuery* update = source_->Engine->AddQuery(QStringLiteral("Fill"));
    update->Close();
    update->ClearParams();
    update->SQL = QStringList{QStringLiteral("UPDATE \"FIRM\" SET \"EDDATE\" = :EDDATE")};
    update->ParamByName(QStringLiteral("EDDATE"))->SetAsDateTime(eddate);
    return update->ExecSQL();
  }

  // Every firm gets a new name (no word in common with the old one) and a newer EDDATE.
  bool rename() {
    TPellQuery* update = source_->Engine->AddQuery(QStringLiteral("Fill"));
    update->Close();
    update->ClearParams();
    update->SQL = QStringList{QStringLiteral(
        "UPDATE \"FIRM\" SET \"FIRMA\" = 'Obchod ' || (\"CF\" + 5000000) || ' a.s.', \"EDDATE\" = :EDDATE")};
    update->ParamByName(QStringLiteral("EDDATE"))->SetAsDateTime(kNewer + 1);
    return update->ExecSQL();
  }

  const int rows_;
  QTemporaryDir dir_;
  int counter_ = 0;
  std::unique_ptr<PloverTestKit::TSite> source_;
  std::unique_ptr<PloverTestKit::TSite> target_;
};

TImportBench& Bench(int rows = RowCount()) {
  static std::map<int, std::unique_ptr<TImportBench>> benches;
  auto& bench = benches[rows];
  if (!bench) bench = std::make_unique<TImportBench>(rows);
  return *bench;
}

void Report(benchmark::State& state, int rows) {
  // Rows per second in the standard column (items_per_second), as every
  // benchmark of the program reports it.
  state.SetItemsProcessed(int64_t(rows) * int64_t(state.iterations()));
}

// Wall and CPU seconds of the engine's imports by name, for the ratios of the raw baselines.
struct TSeconds {
  double Wall = 0, Cpu = 0;
};
std::map<std::string, TSeconds>& EngineSeconds() {
  static std::map<std::string, TSeconds> seconds;
  return seconds;
}

// CPU time of the process, user and system: the kernel's share of an import
// (system calls per field read, say) counts.
double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The measured import, a function of its own so that callgrind can count just it
// (--toggle-collect='*MeasuredImport*').
[[gnu::noinline]] bool MeasuredImport(TImportBench& bench, PloverTestKit::TSite& target, const QString& package,
                                      const std::function<bool(TPloverProfil&)>& apply) {
  return bench.Import(target, package, apply);
}

// Measures the import of Package into a fresh profile that holds Before first
// (none when empty), through the packages of Bench: by the import engine, or
// by the raw baseline when Raw is set (its label then gives engine / raw).
void RunImport(benchmark::State& state, TImportBench& bench, QString TImportBench::*before,
               QString TImportBench::*package, bool raw = false, const char* name = nullptr) {
  if (!bench.Ready) return state.SkipWithError("the packages could not be made");
  TSeconds seconds;
  QString indexSize;
  for (auto _ : state) {
    state.PauseTiming();
    auto target = bench.NewTarget();
    if (!target) return state.SkipWithError("no profile");
    if (before && !bench.Import(*target, bench.*before)) return state.SkipWithError("no profile with the older rows");
    std::function<bool(TPloverProfil&)> apply;
    if (raw) apply = [&target](TPloverProfil& p) { return RawBaseline::ImportFirmsIntoSqlite(target->Folder, p.WorkFolder); };
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ProcessCpuSeconds();
    if (!MeasuredImport(bench, *target, bench.*package, apply)) return state.SkipWithError("import failed");
    seconds.Cpu += ProcessCpuSeconds() - cpuStart;
    seconds.Wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    if (name) indexSize = BenchSites::IndexSize(*target);
    state.ResumeTiming();
  }
  Report(state, bench.Rows());
  if (!name) return;
  // The word index's size shows that both did the same work.
  if (!raw) {
    EngineSeconds()[name] = seconds;
    state.SetLabel(indexSize.toStdString());
  } else if (EngineSeconds().count(name) && seconds.Wall > 0 && seconds.Cpu > 0) {
    const TSeconds engine = EngineSeconds()[name];
    state.SetLabel(QStringLiteral("%1, engine/raw %2x, CPU %3 ms / %4 ms = %5x")
                       .arg(indexSize)
                       .arg(engine.Wall / seconds.Wall, 0, 'f', 2)
                       .arg(engine.Cpu * 1000, 0, 'f', 0)
                       .arg(seconds.Cpu * 1000, 0, 'f', 0)
                       .arg(engine.Cpu / seconds.Cpu, 0, 'f', 2)
                       .toStdString());
  }
}

void BM_ImportIntoEmptyProfile(benchmark::State& state) {
  RunImport(state, Bench(), nullptr, &TImportBench::NewerPackage, false, "empty");
}

void BM_ImportOverOlderRows(benchmark::State& state) {
  RunImport(state, Bench(), &TImportBench::OlderPackage, &TImportBench::NewerPackage, false, "older");
}

// The raw baselines of the two: the same logical work in plain SQLite.
void BM_RawImportIntoEmptyProfile(benchmark::State& state) {
  RunImport(state, Bench(), nullptr, &TImportBench::NewerPackage, true, "empty");
}

void BM_RawImportOverOlderRows(benchmark::State& state) {
  RunImport(state, Bench(), &TImportBench::OlderPackage, &TImportBench::NewerPackage, true, "older");
}

void BM_ImportFirst(benchmark::State& state) {
  RunImport(state, Bench(int(state.range(0))), nullptr, &TImportBench::OlderPackage);
}

void BM_ImportRenamed(benchmark::State& state) {
  RunImport(state, Bench(int(state.range(0))), &TImportBench::OlderPackage, &TImportBench::RenamedPackage);
}

// The baseline: the same rows into a FIRM table with the same columns, primary
// key and indexes (binary collation), one prepared insert in one transaction.
void BM_RawSqliteInsert(benchmark::State& state) {
  TImportBench& bench = Bench();
  const char* schema =
      "CREATE TABLE FIRM (CPCF INTEGER NOT NULL, CF INTEGER NOT NULL, FIRMA TEXT, ULICE TEXT, ULICE2 TEXT, MISTO TEXT,"
      " PSC TEXT, REGION TEXT, CS INTEGER, ICO TEXT, DIC TEXT, TELEFON TEXT, EMAIL TEXT, WWW TEXT, KATEGORIE TEXT,"
      " POZN TEXT, CREATOR TEXT, LASTEDIT TEXT, CRDATE REAL, EDDATE REAL, SYNDATE REAL, SITE INTEGER, COUNTER INTEGER,"
      " PRIMARY KEY (CPCF, CF));"
      "CREATE INDEX iFIRMA ON FIRM (FIRMA); CREATE INDEX iSYNDATE ON FIRM (SYNDATE);";
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(bench.RawFile()).constData(), &db);
    // The import commits durably (FULL), as this does.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, schema, nullptr, nullptr, nullptr);
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO FIRM (CPCF,CF,FIRMA,ULICE,MISTO,PSC,ICO,TELEFON,EMAIL,KATEGORIE,CREATOR,CRDATE,EDDATE,"
                       "SYNDATE) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                       -1, &stmt, nullptr);
    for (int i = 1; i <= RowCount(); ++i) {
      const QByteArray firma = QStringLiteral("Firma %1 s.r.o.").arg(i).toUtf8();
      const QByteArray ulice = QStringLiteral("Dlouhá %1").arg(i % 977).toUtf8();
      const QByteArray misto = (i % 2 ? QStringLiteral("Praha") : QStringLiteral("Brno")).toUtf8();
      const QByteArray ico = QByteArray::number(10000000 + i);
      const QByteArray telefon = QStringLiteral("+420 222 %1").arg(i).toUtf8();
      const QByteArray email = QStringLiteral("info%1@firma.cz").arg(i).toUtf8();
      const QByteArray kategorie = QStringLiteral("Odběratel").toUtf8();
      sqlite3_bind_int(stmt, 1, 1);
      sqlite3_bind_int(stmt, 2, i);
      sqlite3_bind_text(stmt, 3, firma.constData(), int(firma.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 4, ulice.constData(), int(ulice.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 5, misto.constData(), int(misto.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 6, "110 00", -1, SQLITE_STATIC);
      sqlite3_bind_text(stmt, 7, ico.constData(), int(ico.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 8, telefon.constData(), int(telefon.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 9, email.constData(), int(email.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 10, kategorie.constData(), int(kategorie.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 11, "jan", -1, SQLITE_STATIC);
      sqlite3_bind_double(stmt, 12, kNewer);
      sqlite3_bind_double(stmt, 13, kNewer);
      sqlite3_bind_double(stmt, 14, kNewer);
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  Report(state, RowCount());
}

}  // namespace

BENCHMARK(BM_ImportIntoEmptyProfile)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportOverOlderRows)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawImportIntoEmptyProfile)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawImportOverOlderRows)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportFirst)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportRenamed)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawSqliteInsert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
