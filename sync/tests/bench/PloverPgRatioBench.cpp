// The import of one package on the server engine against the same import on
// the embedded engine: a package of FIRM rows (PELL_BENCH_ROWS, 10,000 by
// default) into an empty profile, a second package of the same rows edited
// later over them (every row updated, its words as they were) and a third in
// which every firm moved to the other city (one word of each row goes, one
// comes), once into an embedded profile and once
// into a database of a private PostgreSQL cluster reached over TCP on
// 127.0.0.1, alternately, PELL_BENCH_ROUNDS times (3 by default). The label
// gives the medians: wall time of each engine, the client's CPU time (user and
// system), the server's CPU time (the import's backend process) and
// PostgreSQL / embedded in wall time and in CPU time (client and server
// together against the embedded process), each ratio taken round by round and
// given as its range over the rounds and its median. Run:
//   PELL_BENCH_ROWS=10000 build/bin/pellsync_bench --benchmark_filter=PgAgainstEmbedded
// The server binaries are needed (the cluster is started by the benchmark).
// PELL_BENCH_ENGINE=pg (or embedded) runs one side only, for a profiler;
// PELL_BENCH_IMPORTS=2 leaves the third package out. PELL_BENCH_STATEMENTS=N
// prints the N statements of each PostgreSQL import that took the server longest
// (execution +planning). PELL_BENCH_PERF=FIFO tells a perf record started with
// --control=fifo:FIFO -D -1 to record during the imports only.
// With both engines, the label ends with the server's floor for the first
// import: the rows it left in FIRM, WORDS and WORDLINK loaded by COPY into the
// same tables of an empty profile in one transaction (no lookups, no
// decisions), timed the same way, against the embedded import; then, table by
// table, the server's execution time for the import's statements that wrote
// it against its COPY's, what else the server ran for the import, and the
// server's CPU for the import against its CPU for the COPY. Then the floor
// over older rows: the second package imported into that profile, and the
// rows' new values it left loaded by COPY into a temporary table of the copy
// and written by one UPDATE of FIRM from it, the server's CPU for the import
// against the UPDATE's, and the UPDATE's against the embedded import's CPU.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

#include "BenchSites.h"
#include "PgTestCluster.h"

namespace {

constexpr double kOlder = 45000.0;
constexpr double kNewer = 45001.0;
constexpr double kMoved = 45002.0;

int Rows() {
  const int n = qEnvironmentVariableIntValue("PELL_BENCH_ROWS");
  return n > 0 ? n : 10000;
}

int Rounds() {
  const int n = qEnvironmentVariableIntValue("PELL_BENCH_ROUNDS");
  return n > 0 ? n : 3;
}

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The package of older rows, the package of the same rows edited later, and
// fresh destinations on either engine.
class TRatioBench {
 public:
  TRatioBench() {
    const QString base = dir_.path();
    BenchSites::PrepareEnvironment(base);
    source_ = BenchSites::NewSite(base + "/data/ZDROJ", 1, QStringLiteral("Zdroj"));
    partner_.Num = 2;
    partner_.Name = QStringLiteral("Cil");
    Older = base + "/older.xpk";
    Newer = base + "/newer.xpk";
    Moved = base + "/moved.xpk";
    const auto write = [&](const QString& file) {
      return PloverTestKit::WritePackage(*source_, partner_, {QStringLiteral("FIRM")}, file, base + "/work", false);
    };
    Ready = source_ && fill() && write(Older) && edit() && write(Newer) && move() && write(Moved);
  }

  // A new destination that accepts the source's packages: an embedded one, or
  // one on the cluster reached over TCP.
  std::unique_ptr<PloverTestKit::TSite> NewTarget(bool server) {
    const QString name = QStringLiteral("CIL%1").arg(++counter_);
    LastName = name;
    const QString at = server ? QStringLiteral("TCPIP://%1\\%2").arg(TPgTestCluster::Instance().TcpServerName(), name)
                              : dir_.path() + "/data/" + name;
    auto site = BenchSites::NewSite(at, 2, QStringLiteral("Cil"));
    if (site && !PloverTestKit::AddPartner(*site, *source_)) site.reset();
    return site;
  }

  bool Ready = false;
  QString Older, Newer, Moved;
  QString LastName;  // the database of the latest destination

 private:
  bool run(const QString& sql, double date) {
    TPellQuery* q = source_->Engine->AddQuery(QStringLiteral("Fill"));
    q->Close();
    q->ClearParams();
    q->SQL = QStringList{sql};
    q->ParamByName(QStringLiteral("D"))->SetAsDateTime(date);
    return q->ExecSQL();
  }
  bool fill() {
    return run(QStringLiteral(
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                   "INSERT INTO \"FIRM\" (\"CPCF\",\"CF\",\"FIRMA\",\"ULICE\",\"MISTO\",\"PSC\",\"ICO\",\"TELEFON\",\"EMAIL\","
                   "\"KATEGORIE\",\"CREATOR\",\"CRDATE\",\"EDDATE\",\"SYNDATE\") "
                   "SELECT 1, i, 'Firma ' || i || ' s.r.o.', 'Dlouhá ' || (i % 977), CASE WHEN i % 2 = 1 THEN 'Praha' ELSE "
                   "'Brno' END, '110 00', '' || (10000000 + i), '+420 222 ' || i, 'info' || i || '@firma.cz', 'Odběratel', "
                   "'jan', :D, :D, :D FROM n")
                   .arg(Rows()),
               kOlder);
  }
  // Every row edited later (its texts, and so its words, as they were).
  bool edit() { return run(QStringLiteral("UPDATE \"FIRM\" SET \"EDDATE\" = :D"), kNewer); }
  // Every firm to the other city, later still.
  bool move() {
    return run(QStringLiteral("UPDATE \"FIRM\" SET \"EDDATE\" = :D, \"MISTO\" = CASE WHEN \"MISTO\" = 'Praha' THEN 'Brno' "
                              "ELSE 'Praha' END"),
               kMoved);
  }

  QTemporaryDir dir_;
  int counter_ = 0;
  std::unique_ptr<PloverTestKit::TSite> source_;
  PloverTestKit::TSite partner_;
};

// Times of one import.
struct TTimes {
  double Wall = 0, Client = 0, Server = 0;
};

// The server process of the profile's connection; 0 on the embedded engine.
qint64 BackendPid(PloverTestKit::TSite& site) {
  if (!site.Path.startsWith(QStringLiteral("TCPIP"))) return 0;
  TPellQuery* q = site.Engine->AddQuery(QStringLiteral("Backend"));
  q->Close();
  q->SQL = QStringList{QStringLiteral("SELECT pg_backend_pid()")};
  const qint64 pid = q->OpenQuery() && !q->Eof() ? q->Fields(0)->AsInteger() : 0;
  q->Close();
  return pid;
}

double BackendCpuSeconds(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) return 0;
  const QByteArray text = stat.readAll();
  // Fields 14 and 15 (utime, stime), counted after the command name, which ends with ")".
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return 0;
  return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// PELL_BENCH_PERF: perf's control FIFO (see the top).
void TellPerf(const char* command) {
  const QByteArray fifo = qgetenv("PELL_BENCH_PERF");
  if (fifo.isEmpty()) return;
  QFile control(QString::fromLocal8Bit(fifo));
  if (control.open(QIODevice::WriteOnly)) control.write(command);
}

// Imports Package into Site, timed.
bool TimedImport(PloverTestKit::TSite& site, const QString& package, TTimes& times) {
  const qint64 pid = BackendPid(site);
  const double server = BackendCpuSeconds(pid);
  const double client = ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  TellPerf("enable\n");
  const bool imported = BenchSites::Import(site, package, QStringLiteral("FIRM"));
  TellPerf("disable\n");
  if (!imported) return false;
  times.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  times.Client = ProcessCpuSeconds() - client;
  times.Server = pid ? BackendCpuSeconds(pid) - server : 0;
  return true;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

QString Describe(const char* what, const std::vector<TTimes>& embedded, const std::vector<TTimes>& server) {
  auto median = [](const std::vector<TTimes>& runs, double TTimes::*field) {
    std::vector<double> values;
    for (const TTimes& t : runs) values.push_back(t.*field * 1000);
    return Median(values);
  };
  // In wall time, and in CPU time (the client's and the server's against the embedded process's).
  std::vector<double> ratios, cpuRatios;
  for (size_t i = 0; i < embedded.size() && i < server.size(); ++i) {
    ratios.push_back(server[i].Wall / embedded[i].Wall);
    cpuRatios.push_back((server[i].Client + server[i].Server) / embedded[i].Client);
  }
  // A range spans the rounds.
  const auto range = [](std::vector<double> values) {
    if (values.empty()) return QString();
    std::sort(values.begin(), values.end());
    return QStringLiteral("%1x to %2x over %3 rounds, median %4x")
        .arg(values.front(), 0, 'f', 2)
        .arg(values.back(), 0, 'f', 2)
        .arg(values.size())
        .arg(values[values.size() / 2], 0, 'f', 2);
  };
  return QStringLiteral("%1: embedded %2 ms (CPU %3), PostgreSQL %4 ms (client CPU %5, server CPU %6), wall %7, CPU %8")
      .arg(QLatin1String(what))
      .arg(median(embedded, &TTimes::Wall), 0, 'f', 0)
      .arg(median(embedded, &TTimes::Client), 0, 'f', 0)
      .arg(median(server, &TTimes::Wall), 0, 'f', 0)
      .arg(median(server, &TTimes::Client), 0, 'f', 0)
      .arg(median(server, &TTimes::Server), 0, 'f', 0)
      .arg(range(ratios), range(cpuRatios));
}

// A connection to a database of the cluster; null when it fails.
std::unique_ptr<PGconn, decltype(&PQfinish)> Connect(const QString& database) {
  const QByteArray info = TPgTestCluster::Instance().ConnectionInfo(database);
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(info.constData()), &PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK) conn.reset();
  return conn;
}

bool Exec(PGconn* conn, const char* sql) {
  PGresult* r = PQexec(conn, sql);
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK ||
                  PQresultStatus(r) == PGRES_COPY_IN || PQresultStatus(r) == PGRES_COPY_OUT;
  if (!ok) std::fprintf(stderr, "%s\n", PQresultErrorMessage(r));
  PQclear(r);
  return ok;
}

// Ends a COPY of either direction: true when the server accepted it.
bool CopyDone(PGconn* conn) {
  bool ok = true;
  while (PGresult* r = PQgetResult(conn)) {
    ok = ok && PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
  }
  return ok;
}

// PELL_BENCH_STATEMENTS=N: the N statements of each import on PostgreSQL that
// took the server longest (pg_stat_statements, which the cluster then loads),
// with their calls, rows and time, on stderr.
int StatementsShown() { return qEnvironmentVariableIntValue("PELL_BENCH_STATEMENTS"); }

// Planning is counted too (the statements' plans are made on the server as well).
void ResetStatements() {
  auto conn = Connect(QStringLiteral("postgres"));
  if (!conn) return;
  Exec(conn.get(), "ALTER SYSTEM SET pg_stat_statements.track_planning = on");
  Exec(conn.get(), "SELECT pg_reload_conf()");
  Exec(conn.get(), "SET client_min_messages = warning; CREATE EXTENSION IF NOT EXISTS pg_stat_statements; "
                   "SELECT pg_stat_statements_reset()");
}

void ReportStatements(const char* what) {
  auto conn = Connect(QStringLiteral("postgres"));
  if (!conn) return;
  const QByteArray others = "FROM pg_stat_statements WHERE dbid <> (SELECT oid FROM pg_database WHERE datname = 'postgres')";
  const QByteArray sums = "SELECT round(sum(total_exec_time)::numeric, 1), round(sum(total_plan_time)::numeric, 1) ";
  PGresult* total = PQexec(conn.get(), (sums + others).constData());
  if (PQresultStatus(total) == PGRES_TUPLES_OK && PQntuples(total) == 1)
    std::fprintf(stderr, "%s: the server's statements %s ms in all, their planning %s ms (each: execution +planning)\n",
                 what, PQgetvalue(total, 0, 0), PQgetvalue(total, 0, 1));
  PQclear(total);
  PGresult* r = PQexec(conn.get(), ("SELECT calls, rows, round(total_exec_time::numeric, 1) || ' +' || "
                                    "round(total_plan_time::numeric, 1), left(regexp_replace(query, '\\s+', ' ', 'g'), 140), "
                                    "wal_records, pg_size_pretty(wal_bytes) " +
                                    others + " ORDER BY total_exec_time DESC LIMIT " + QByteArray::number(StatementsShown()))
                                       .constData());
  for (int i = 0; PQresultStatus(r) == PGRES_TUPLES_OK && i < PQntuples(r); ++i)
    std::fprintf(stderr, "  %9s ms %7s calls %8s rows %7s WAL records %8s  %s\n", PQgetvalue(r, i, 2), PQgetvalue(r, i, 0),
                 PQgetvalue(r, i, 1), PQgetvalue(r, i, 4), PQgetvalue(r, i, 5), PQgetvalue(r, i, 3));
  PQclear(r);
}

// The three tables the import into an empty profile fills.
constexpr const char* kFilled[] = {"FIRM", "WORDS", "WORDLINK"};
constexpr size_t kFilledCount = std::size(kFilled);

// The server's time of the statements run in Database since the last reset
// (pg_stat_statements), in ms: the execution of those that write each filled
// table (INSERT INTO or COPY of it), and the execution and planning of all.
struct TServerShare {
  std::array<double, kFilledCount> Written{};
  double Executed = 0, Planned = 0;
};

bool ServerShare(const QString& database, TServerShare& out) {
  auto conn = Connect(QStringLiteral("postgres"));
  if (!conn) return false;
  const QByteArray name = database.toUtf8();
  const char* values[] = {name.constData()};
  PGresult* r = PQexecParams(conn.get(),
                             "SELECT coalesce(substring(s.query from '^(?:INSERT INTO|COPY) (?:pg_temp\\.)?\"(?:pell_bulk_)?([A-Z0-9_]+)\"'), ''), "
                             "sum(s.total_exec_time), sum(s.total_plan_time) FROM pg_stat_statements s "
                             "JOIN pg_database d ON d.oid = s.dbid WHERE d.datname = $1 GROUP BY 1",
                             1, nullptr, values, nullptr, nullptr, 0);
  const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
  out = {};
  for (int i = 0; ok && i < PQntuples(r); ++i) {
    const QByteArray table = PQgetvalue(r, i, 0);
    const double executed = atof(PQgetvalue(r, i, 1)), planned = atof(PQgetvalue(r, i, 2));
    for (size_t t = 0; t < kFilledCount; ++t)
      if (table == kFilled[t]) out.Written[t] += executed;
    out.Executed += executed;
    out.Planned += planned;
  }
  PQclear(r);
  return ok;
}

// One round of the floor: the import into an empty profile on the server and
// the same rows loaded by COPY, each with its server's share by table.
// Then the import over older rows into the source and the floor of its
// writes: the rows' new values by COPY into a temporary table and one UPDATE of
// FIRM from it in the copy (no lookups, nothing sent back).
struct TFloorRound {
  TTimes Imported, Copied;
  TServerShare Import, Copy;
  TTimes ImportedOver, Updated;
};

// The rows of Table (Columns) as COPY sends them; empty when that fails.
QByteArray CopyOut(PGconn* conn, const QByteArray& columns, const char* table) {
  if (!Exec(conn, ("COPY (SELECT " + columns + " FROM \"" + table + "\") TO STDOUT").constData())) return {};
  QByteArray rows;
  char* line = nullptr;
  int length = 0;
  while ((length = PQgetCopyData(conn, &line, 0)) > 0) {
    rows.append(line, length);
    PQfreemem(line);
  }
  return length == -1 && CopyDone(conn) ? rows : QByteArray();
}

bool CopyIn(PGconn* conn, const QByteArray& into, const QByteArray& rows) {
  return Exec(conn, ("COPY " + into + " FROM STDIN").constData()) &&
         PQputCopyData(conn, rows.constData(), int(rows.size())) == 1 && PQputCopyEnd(conn, nullptr) == 1 &&
         CopyDone(conn);
}

qint64 ServerPid(PGconn* conn) {
  PGresult* r = PQexec(conn, "SELECT pg_backend_pid()");
  const qint64 pid = PQresultStatus(r) == PGRES_TUPLES_OK ? atoll(PQgetvalue(r, 0, 0)) : 0;
  PQclear(r);
  return pid;
}

// The server's floors for the imports into an empty profile and over older rows (see the top).
bool CopyFloor(TRatioBench& bench, TFloorRound& round) {
  auto source = bench.NewTarget(true);
  if (!source) return false;
  const QString sourceName = bench.LastName;
  ResetStatements();
  if (!TimedImport(*source, bench.Older, round.Imported) || !ServerShare(sourceName, round.Import)) return false;
  TTimes& times = round.Copied;
  auto target = bench.NewTarget(true);
  if (!target) return false;
  auto from = Connect(sourceName);
  auto to = Connect(bench.LastName);
  if (!from || !to) return false;
  // The columns the import writes: every one but the row identity, which the
  // table's sequence gives as it does to the import's rows.
  std::vector<std::pair<QByteArray, QByteArray>> tables;  // (COPY's target, its rows)
  QByteArray firmColumns;
  for (const char* table : kFilled) {
    const QByteArray columnsSql = QByteArray("SELECT string_agg(quote_ident(attname), ', ' ORDER BY attnum) FROM "
                                             "pg_attribute WHERE attrelid = '\"") + table +
                                  "\"'::regclass AND attnum > 0 AND NOT attisdropped AND attname <> 'pell_rowid'";
    PGresult* r = PQexec(from.get(), columnsSql.constData());
    const QByteArray columns = PQresultStatus(r) == PGRES_TUPLES_OK ? QByteArray(PQgetvalue(r, 0, 0)) : QByteArray();
    PQclear(r);
    if (columns.isEmpty()) return false;
    if (table == kFilled[0]) firmColumns = columns;
    const QByteArray rows = CopyOut(from.get(), columns, table);
    if (rows.isEmpty()) return false;
    tables.emplace_back(QByteArray("\"") + table + "\" (" + columns + ")", rows);
  }
  const qint64 pid = ServerPid(to.get());
  double server = BackendCpuSeconds(pid);
  double client = ProcessCpuSeconds();
  auto start = std::chrono::steady_clock::now();
  if (!Exec(to.get(), "BEGIN")) return false;
  for (const auto& [into, rows] : tables)
    if (!CopyIn(to.get(), into, rows)) return false;
  if (!Exec(to.get(), "COMMIT")) return false;
  times.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  times.Client = ProcessCpuSeconds() - client;
  times.Server = BackendCpuSeconds(pid) - server;
  if (!ServerShare(bench.LastName, round.Copy)) return false;

  // Over older rows: the import into the source, then its rows' new values
  // into the copy by one set-based UPDATE.
  if (!TimedImport(*source, bench.Newer, round.ImportedOver)) return false;
  const QByteArray newer = CopyOut(from.get(), firmColumns, kFilled[0]);
  if (newer.isEmpty()) return false;
  QByteArray assigned, values;
  for (const QByteArray& column : firmColumns.split(',')) {
    const QByteArray name = column.trimmed();
    if (name == "\"CPCF\"" || name == "\"CF\"") continue;  // FIRM's key
    assigned += (assigned.isEmpty() ? "" : ", ") + name;
    values += (values.isEmpty() ? "t." : ", t.") + name;
  }
  server = BackendCpuSeconds(pid);
  client = ProcessCpuSeconds();
  start = std::chrono::steady_clock::now();
  if (!Exec(to.get(), "BEGIN") ||
      !Exec(to.get(), ("CREATE TEMPORARY TABLE floor_rows ON COMMIT DROP AS SELECT " + firmColumns +
                       " FROM \"FIRM\" WITH NO DATA").constData()) ||
      !CopyIn(to.get(), "floor_rows (" + firmColumns + ")", newer) ||
      !Exec(to.get(), ("UPDATE \"FIRM\" AS f SET (" + assigned + ") = (" + values +
                       ") FROM floor_rows AS t WHERE f.\"CPCF\" = t.\"CPCF\" AND f.\"CF\" = t.\"CF\"")
                          .constData()) ||
      !Exec(to.get(), "COMMIT"))
    return false;
  round.Updated.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  round.Updated.Client = ProcessCpuSeconds() - client;
  round.Updated.Server = BackendCpuSeconds(pid) - server;
  return true;
}

// The medians of the floor's rounds by table: the execution time of the
// import's statements that write each table against that of COPY of its rows,
// the import's other statements and their planning (times of the server's
// statements, pg_stat_statements); then the server's CPU time for the import
// against its CPU time for the COPY (the backend's, from the kernel), so
// that CPU is compared with CPU and times with times.
QString DescribeFloor(const std::vector<TFloorRound>& rounds, const std::vector<TTimes>& olderEmbedded) {
  const auto median = [&rounds](const auto& of) {
    std::vector<double> values;
    for (const TFloorRound& round : rounds) values.push_back(of(round));
    return QString::number(Median(values), 'f', 0);
  };
  QString text = QStringLiteral("the server's statements by table, the import's / COPY's (ms):");
  for (size_t t = 0; t < kFilledCount; ++t) {
    const QString imported = median([t](const TFloorRound& r) { return r.Import.Written[t]; });
    const QString copied = median([t](const TFloorRound& r) { return r.Copy.Written[t]; });
    text += QStringLiteral(" %1 %2 / %3").arg(QLatin1String(kFilled[t]), imported, copied);
  }
  const auto written = [](const TServerShare& share) {
    double sum = 0;
    for (const double w : share.Written) sum += w;
    return sum;
  };
  return text + QStringLiteral("; the import's other statements %1 ms, planning %2 ms; the server's CPU, the import's / "
                               "COPY's: %3 / %4 ms (%5x)")
                    .arg(median([&](const TFloorRound& r) { return r.Import.Executed - written(r.Import); }),
                         median([](const TFloorRound& r) { return r.Import.Planned; }),
                         median([](const TFloorRound& r) { return r.Imported.Server * 1000; }),
                         median([](const TFloorRound& r) { return r.Copied.Server * 1000; }),
                         QString::number(Median([&rounds] {
                                           std::vector<double> ratios;
                                           for (const TFloorRound& r : rounds)
                                             if (r.Copied.Server > 0) ratios.push_back(r.Imported.Server / r.Copied.Server);
                                           return ratios;
                                         }()),
                                         'f', 2)) +
         QStringLiteral("; over older rows, the server's CPU, the import's / its writes' floor (the new values by COPY "
                        "into a temporary table and one UPDATE of FIRM from it): %1 / %2 ms (%3x), the floor %4x the "
                        "embedded import's CPU")
             .arg(median([](const TFloorRound& r) { return r.ImportedOver.Server * 1000; }),
                  median([](const TFloorRound& r) { return r.Updated.Server * 1000; }))
             .arg(Median([&rounds] {
                    std::vector<double> ratios;
                    for (const TFloorRound& r : rounds)
                      if (r.Updated.Server > 0) ratios.push_back(r.ImportedOver.Server / r.Updated.Server);
                    return ratios;
                  }()),
                  0, 'f', 2)
             .arg(Median([&] {
                    std::vector<double> ratios;
                    for (size_t i = 0; i < rounds.size() && i < olderEmbedded.size(); ++i)
                      if (olderEmbedded[i].Client > 0) ratios.push_back(rounds[i].Updated.Server / olderEmbedded[i].Client);
                    return ratios;
                  }()),
                  0, 'f', 2);
}

void BM_PgAgainstEmbedded(benchmark::State& state) {
  static TRatioBench bench;
  if (!bench.Ready) return state.SkipWithError("the packages could not be made");
  TPgTestCluster& cluster = TPgTestCluster::Instance();
  if (!cluster.Ok()) return state.SkipWithError(qPrintable(cluster.Error()));
  cluster.WriteSettings();
  QString label;
  for (auto _ : state) {
    std::vector<TTimes> emptyEmbedded, emptyServer, olderEmbedded, olderServer, movedEmbedded, movedServer;
    for (int round = 0; round < Rounds(); ++round) {
      for (const bool server : {false, true}) {
        const QString only = qEnvironmentVariable("PELL_BENCH_ENGINE");
        if (!only.isEmpty() && (only == QStringLiteral("pg")) != server) continue;
        auto target = bench.NewTarget(server);
        if (!target) return state.SkipWithError("no profile");
        TTimes empty, older, moved;
        const auto timed = [&](const QString& package, TTimes& times, const char* what) {
          const bool shown = server && StatementsShown() > 0;
          if (shown) ResetStatements();
          const bool ok = TimedImport(*target, package, times);
          if (shown && ok) ReportStatements(what);
          return ok;
        };
        if (!timed(bench.Older, empty, "into an empty profile") || !timed(bench.Newer, older, "over older rows") ||
            (qEnvironmentVariableIntValue("PELL_BENCH_IMPORTS") != 2 && !timed(bench.Moved, moved, "a word of every row changed")))
          return state.SkipWithError("import failed");
        (server ? emptyServer : emptyEmbedded).push_back(empty);
        (server ? olderServer : olderEmbedded).push_back(older);
        (server ? movedServer : movedEmbedded).push_back(moved);
        // One profile on the server at a time, as at a site: the pages of
        // earlier rounds' databases would otherwise crowd the server's cache.
        target.reset();
        if (server && !cluster.DropDatabases()) return state.SkipWithError("the databases could not be dropped");
      }
    }
    label = Describe("into an empty profile", emptyEmbedded, emptyServer) + QStringLiteral("; ") +
            Describe("over older rows", olderEmbedded, olderServer) + QStringLiteral("; ") +
            Describe("a word of every row changed", movedEmbedded, movedServer);
    if (!emptyServer.empty() && !emptyEmbedded.empty()) {
      std::vector<TFloorRound> rounds;
      std::vector<TTimes> floor;
      for (int round = 0; round < Rounds(); ++round) {
        TFloorRound copied;
        if (!CopyFloor(bench, copied)) return state.SkipWithError("the rows could not be copied");
        if (StatementsShown() > 0)
          ReportStatements("the floors: the first import's rows by COPY, the second import's by one UPDATE, and the imports");
        rounds.push_back(copied);
        floor.push_back(copied.Copied);
        if (!cluster.DropDatabases()) return state.SkipWithError("the databases could not be dropped");
      }
      label += QStringLiteral("; ") + Describe("the first import's rows by COPY", emptyEmbedded, floor) +
               QStringLiteral("; ") + DescribeFloor(rounds, olderEmbedded);
    }
  }
  state.SetItemsProcessed(int64_t(Rows()) * 3 * Rounds() * 2 * int64_t(state.iterations()));
  state.SetLabel(label.toStdString());
  BenchSites::Report(label);
}

}  // namespace

BENCHMARK(BM_PgAgainstEmbedded)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
