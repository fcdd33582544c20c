// The import of one package of FIRM rows (100,000 by default) into an empty
// profile on each engine, beside raw SQLite and raw libpq inserting the same
// rows into a table with the same columns, primary key and indexes (one
// prepared insert per row, one transaction). At the end the engine-to-raw
// ratios of both engines are printed side by side. Run:
//   build/bin/pellsync_bench --benchmark_filter=Engines
// PELL_BENCH_ROWS overrides the number of rows. The PostgreSQL figures need the
// server binaries (a private cluster is started).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

#ifndef PELL_BUILD_DIR
#define PELL_BUILD_DIR ""  // the kit's default script folder is not used here
#endif
#include "../PloverTestKit.h"
#include "PgTestCluster.h"
#include "PloverProfiles.h"

namespace {

constexpr double kEdDate = 45001.0;

int Rows() {
  const int n = qEnvironmentVariableIntValue("PELL_BENCH_ROWS");
  return n > 0 ? n : 100000;
}

// Seconds of each benchmark, printed as ratios when the program ends.
struct TEngineRatios {
  std::map<std::string, double> seconds;
  ~TEngineRatios() {
    if (seconds.empty()) return;
    std::fprintf(stderr, "\nImport of %d rows: engine / raw\n", Rows());
    for (const char* engine : {"SQLite", "PostgreSQL"}) {
      auto layer = seconds.find(std::string("Import/") + engine);
      auto raw = seconds.find(std::string("Raw/") + engine);
      if (layer != seconds.end() && raw != seconds.end() && raw->second > 0)
        std::fprintf(stderr, "  %-10s %9.1f ms  %9.1f ms  ratio %.2f\n", engine, layer->second * 1000,
                     raw->second * 1000, layer->second / raw->second);
    }
  }
} ratios;

// The package and the private settings, made once per process.
class TEnginesBench {
 public:
  TEnginesBench() {
    const QString base = dir_.path();
    for (const char* sub : {"etc", "home", "config", "tmp", "data"}) QDir(base).mkpath(sub);
    qputenv("PELLANE_ETC", (base + "/etc").toUtf8());
    qputenv("PELLANE_HOME", (base + "/home").toUtf8());
    qputenv("XDG_CONFIG_HOME", (base + "/config").toUtf8());
    qputenv("TMPDIR", (base + "/tmp").toUtf8());
    source_ = newSite(QStringLiteral("DIRECT://") + base + "/data/ZDROJ", 1, QStringLiteral("Zdroj"));
    target_.Num = 2;
    target_.Name = QStringLiteral("Cil");
    Package = base + "/firms.xpk";
    Ready = source_ && fill() &&
            PloverTestKit::WritePackage(*source_, target_, {QStringLiteral("FIRM")}, Package, base + "/work", false);
  }

  // A new destination that accepts the source's packages, at a profile path
  // made from Pattern (one "%1" for a counter).
  std::unique_ptr<PloverTestKit::TSite> NewTarget(const QString& pattern) {
    auto site = newSite(pattern.arg(++counter_), 2, QStringLiteral("Cil"));
    if (site && !PloverTestKit::AddPartner(*site, *source_)) site.reset();
    return site;
  }

  // The import as the import task runs it; true when it applied the package.
  bool Import(PloverTestKit::TSite& at) {
    TPellBaseManager manager;
    manager.OnUserError = [](const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
    TPloverProfil p;
    p.Manager = &manager;
    p.SetDBEngine(at.Engine.get());
    p.FileName = Package;
    TPellBaseProfilList server;
    auto profile = std::make_unique<TSynBaseProfil>();
    profile->SetProfil(at.Num, at.Name, at.Path);
    server.Add(std::move(profile));
    bool ok = p.ValidateTask(server);
    if (ok) {
      p.SelectedTables = QStringLiteral("FIRM");
      p.CreateWorkFolder();
      ok = p.ExtractPackage() && p.ImportData();
      p.RemoveWorkFolder();
    }
    p.SetDBEngine(nullptr);
    return ok;
  }

  QString Folder() const { return dir_.path(); }
  int Next() { return ++counter_; }

  bool Ready = false;
  QString Package;

 private:
  std::unique_ptr<PloverTestKit::TSite> newSite(const QString& path, int num, const QString& name) {
    auto site = std::make_unique<PloverTestKit::TSite>();
    site->Path = path;
    site->Folder = path.startsWith(QStringLiteral("DIRECT://")) ? path.mid(9) : path;
    site->Num = num;
    site->Name = name;
    site->Engine = std::make_unique<TDBEngine>();
    site->Engine->OnError = [](const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
    ScriptRunnerProfile::TProfileSpec spec;
    spec.Folder = site->Folder;
    spec.ProfilNum = num;
    spec.Name = name;
    spec.ScriptFolder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    if (!ScriptRunnerProfile::CreateProfile(*site->Engine, spec, site->Engine->OnError)) return nullptr;
    return site;
  }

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
  TPgTestCluster& cluster = TPgTestCluster::Instance();
  if (!cluster.Ok()) {
    state.SkipWithError(qPrintable(cluster.Error()));
    return false;
  }
  cluster.WriteSettings();
  return true;
}

class TTimed {
 public:
  explicit TTimed(std::string name) : name_(std::move(name)) {}
  void Add(double seconds) { total_ += seconds; }
  ~TTimed() {
    if (total_ > 0) ratios.seconds[name_] = total_;
  }

 private:
  std::string name_;
  double total_ = 0;
};

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void RunImport(benchmark::State& state, const char* engine, const QString& pattern) {
  TEnginesBench& bench = Bench();
  if (!bench.Ready) return state.SkipWithError("the package could not be made");
  TTimed timed(std::string("Import/") + engine);
  for (auto _ : state) {
    state.PauseTiming();
    auto target = bench.NewTarget(pattern);
    if (!target) return state.SkipWithError("no profile");
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (!bench.Import(*target)) return state.SkipWithError("import failed");
    timed.Add(Since(start));
  }
  state.SetItemsProcessed(int64_t(Rows()) * int64_t(state.iterations()));
}

void BM_EnginesImport_SQLite(benchmark::State& state) {
  RunImport(state, "SQLite", QStringLiteral("DIRECT://") + Bench().Folder() + "/data/CIL%1");
}

void BM_EnginesImport_PostgreSQL(benchmark::State& state) {
  Bench();  // the private settings first: the cluster's go into them
  if (!ClusterReady(state)) return;
  RunImport(state, "PostgreSQL", QStringLiteral("PIPE://Pellane@bench\\CIL%1"));
}

// The rows of the package as the raw baselines insert them: column texts in
// the order of kRawInsert's parameters.
QList<QByteArray> RawRow(int i) {
  return {"1",
          QByteArray::number(i),
          QStringLiteral("Firma %1 s.r.o.").arg(i).toUtf8(),
          QStringLiteral("Dlouhá %1").arg(i % 977).toUtf8(),
          i % 2 ? "Praha" : "Brno",
          "110 00",
          QByteArray::number(10000000 + i),
          "+420 222 " + QByteArray::number(i),
          "info" + QByteArray::number(i) + "@firma.cz",
          QStringLiteral("Odběratel").toUtf8(),
          "jan",
          QByteArray::number(kEdDate),
          QByteArray::number(kEdDate),
          QByteArray::number(kEdDate)};
}

constexpr const char* kRawTable =
    "CREATE TABLE FIRM (CPCF INTEGER NOT NULL, CF INTEGER NOT NULL, FIRMA VARCHAR(80), ULICE VARCHAR(60), "
    "ULICE2 VARCHAR(60), MISTO VARCHAR(40), PSC VARCHAR(10), REGION VARCHAR(40), CS INTEGER, ICO VARCHAR(20), "
    "DIC VARCHAR(20), TELEFON VARCHAR(40), EMAIL VARCHAR(80), WWW VARCHAR(80), KATEGORIE VARCHAR(40), POZN TEXT, "
    "CREATOR VARCHAR(20), LASTEDIT VARCHAR(20), CRDATE DOUBLE PRECISION, EDDATE DOUBLE PRECISION, "
    "SYNDATE DOUBLE PRECISION, SITE INTEGER, COUNTER INTEGER, PRIMARY KEY (CPCF, CF));"
    "CREATE INDEX iFIRMA ON FIRM (FIRMA); CREATE INDEX iSYNDATE ON FIRM (SYNDATE)";
constexpr const char* kRawColumns =
    "INSERT INTO FIRM (CPCF,CF,FIRMA,ULICE,MISTO,PSC,ICO,TELEFON,EMAIL,KATEGORIE,CREATOR,CRDATE,EDDATE,SYNDATE) ";

void BM_EnginesRaw_SQLite(benchmark::State& state) {
  TTimed timed("Raw/SQLite");
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = nullptr;
    const QString file = Bench().Folder() + QStringLiteral("/raw%1.db").arg(Bench().Next());
    sqlite3_open(QFile::encodeName(file).constData(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, kRawTable, nullptr, nullptr, nullptr);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, (std::string(kRawColumns) + "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)").c_str(), -1, &stmt,
                       nullptr);
    for (int i = 1; i <= Rows(); ++i) {
      const QList<QByteArray> row = RawRow(i);
      for (int c = 0; c < row.size(); ++c)
        sqlite3_bind_text(stmt, c + 1, row[c].constData(), int(row[c].size()), SQLITE_TRANSIENT);
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    timed.Add(Since(start));
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(Rows()) * int64_t(state.iterations()));
}

void BM_EnginesRaw_PostgreSQL(benchmark::State& state) {
  if (!ClusterReady(state)) return;
  TPgTestCluster& cluster = TPgTestCluster::Instance();
  TTimed timed("Raw/PostgreSQL");
  for (auto _ : state) {
    state.PauseTiming();
    const QByteArray name = "raw" + QByteArray::number(Bench().Next());
    const QByteArray server = "host=" + cluster.SocketDir().toUtf8() + " port=" + QByteArray::number(cluster.Port()) +
                              " user=" + cluster.User().toUtf8() + " dbname=";
    PGconn* admin = PQconnectdb((server + "postgres").constData());
    PQclear(PQexec(admin, ("CREATE DATABASE " + name).constData()));
    PQfinish(admin);
    PGconn* db = PQconnectdb((server + name).constData());
    if (PQstatus(db) != CONNECTION_OK) return state.SkipWithError(PQerrorMessage(db));
    PQclear(PQexec(db, kRawTable));
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    PQclear(PQexec(db, "BEGIN"));
    PQclear(PQprepare(
        db, "ins", (std::string(kRawColumns) + "VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13,$14)").c_str(), 0,
        nullptr));
    for (int i = 1; i <= Rows(); ++i) {
      const QList<QByteArray> row = RawRow(i);
      const char* values[14];
      for (int c = 0; c < 14; ++c) values[c] = row[c].constData();
      PGresult* r = PQexecPrepared(db, "ins", 14, values, nullptr, nullptr, 0);
      if (PQresultStatus(r) != PGRES_COMMAND_OK) {
        state.SkipWithError(PQresultErrorMessage(r));
        PQclear(r);
        PQfinish(db);
        return;
      }
      PQclear(r);
    }
    PQclear(PQexec(db, "COMMIT"));
    timed.Add(Since(start));
    state.PauseTiming();
    PQfinish(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(Rows()) * int64_t(state.iterations()));
}

}  // namespace

BENCHMARK(BM_EnginesImport_SQLite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EnginesRaw_SQLite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EnginesImport_PostgreSQL)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EnginesRaw_PostgreSQL)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
