// The importer's database work per mail beside its floor, the same SQL on plain
// SQLite, over a profile that already holds many mails and many e-mail contacts.
//
// HeronRows/S/C (S mails already stored, C e-mail contacts; PELL_BENCH_MAILS mails
// imported, default 1,000) gives each imported mail the importer's steps without
// IMAP: the sender's and the recipient's address entries looked up, then the
// message's transaction (duplicate check, numbers, the EMAIL row and its LINK
// rows). The floor does the same statements, prepared once, on a copy of the same
// profile, whose case-insensitive index of TELEFON serves its lookup as it serves
// the importer's; the label gives the floor's plan of that lookup. The counters
// give CPU time per mail of both and their ratio; for instructions run it under
// callgrind with --toggle-collect='*measuredHeron*' and then '*measuredRaw*'.
//
// HeronRowsPg/C does the importer's part on a profile of a private PostgreSQL
// cluster with C e-mail contacts (no stored mails): the counters give Heron's own
// CPU time per mail and the server's (the CPU time of the profile's backend
// processes, read from /proc), the label the server's plan of the lookup.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <time.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include "HeronTestKit.h"
#include "PellDateTime.h"
#include "PellDebug.h"
#include "PellPgDialect.h"
#include "PgTestCluster.h"
#include "RawPg.h"
#include "RawSqlite.h"

using namespace HeronTestKit;

namespace {

// qEnvironmentVariableIntValue gives 0 when the variable is unset or not a number, so both cases,
// and negative values, fall back to 1000.
int MailCount() {
  const int n = qEnvironmentVariableIntValue("PELL_BENCH_MAILS");
  return n > 0 ? n : 1000;
}

// Process CPU time across all threads, not wall time, so waiting on I/O is not counted.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

QString contact(int i) { return QStringLiteral("kontakt%1@firma%2.cz").arg(i).arg(i % 50); }
// Mails are 7 seconds apart, so mail 1000 is 7000 s after the first.
QDateTime mailDate(int i) { return QDateTime(QDate(2015, 3, 5), QTime(9, 0)).addSecs(i * 7); }

// C address entries and S stored mails, written raw in one transaction.
bool fill(const QString& file, int stored, int contacts) {
  // The profile file must already exist with its schema; MakeProfile in HeronRows makes it.
  sqlite3* db = RawSqlite::OpenProfile(file);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  {
    RawSqlite::TStatement c(db,
                            "INSERT INTO \"CONNECT\" (\"ID\", \"CPCS\", \"CS\", \"CPCX\", \"CX\", \"SPOJTYP\", \"TYP\", "
                            "\"TELEFON\") VALUES (?, 7, ?, 7, ?, 1, 1, ?)");
    // Odd contacts get ID 62 and even ones 61, so the lookup's ID IN list covers both. CS counts
    // from 1 and CX from 1000.
    for (int i = 0; i < contacts; ++i) c.integer(1, i % 2 ? 62 : 61).integer(2, i + 1).integer(3, 1000 + i).text(4, contact(i)).run();
    RawSqlite::TStatement e(db,
                            "INSERT INTO \"EMAIL\" (\"CPCEM\", \"CEM\", \"SUBJECT\", \"DATE\", \"UID\", \"ENTRYID\") "
                            "VALUES (7, ?, ?, ?, ?, ?)");
    for (int i = 0; i < stored; ++i) {
      const QString uid = QStringLiteral("<stary%1@bench>").arg(i);
      e.integer(1, i + 1).text(2, QStringLiteral("Stará zpráva %1").arg(i)).real(3, PellDateTime::fromQDateTime(mailDate(i)))
          .text(4, uid).text(5, uid).run();
    }
    // LASTCEM is set to the number of stored mails (CEM 1..S), so new mail numbers continue after
    // them.
    RawSqlite::TStatement s(db, "UPDATE \"SITESET\" SET \"LASTCEM\" = ?");
    s.integer(1, stored).run();
  }
  // Success is judged from the COMMIT result.
  const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// Mail I between two of the contacts, spread over all of them.
ThnService::TEmail mail(int i, int contacts) {
  // With 1000 contacts the step is 2; with 100000 it is 101. Either way the mails reach across the
  // contact list. The arithmetic is done in 64 bits.
  const qint64 step = contacts / 997 + 1;
  ThnService::TEmail m;
  // The sender is upper-cased so the lookup must match case-insensitively. For example, with 1000
  // contacts, mail 5 goes from contact 10 to contact (70+3) % 1000 = 73.
  m.From = contact(int(i * step % contacts)).toUpper();
  m.To = contact(int((i * step * 7 + 3) % contacts));
  m.Subject = QStringLiteral("Nová zpráva %1").arg(i);
  m.Date = mailDate(i);
  m.Body = QString(400, QLatin1Char('t'));
  m.Creator = QStringLiteral("ADMIN");
  m.MessageID = QStringLiteral("<%1@bench>").arg(i);
  return m;
}

// noinline keeps the function under its own name so callgrind's --toggle-collect can find it.
__attribute__((noinline)) int measuredHeron(TTestHeron& heron, int count, int contacts) {
  int stored = 0;
  for (int i = 0; i < count; ++i) {
    const ThnService::TEmail m = mail(i, contacts);
    QString entries;
    // Both lookups append to one string, with the sender tagged 1 and the recipient 2.
    heron.FindEntriesForAddresses(m.From, 1, entries);
    heron.FindEntriesForAddresses(m.To, 2, entries);
    int cpcem = 0, cem = 0;
    // Only mails that StoreEmail accepts are counted, so a refused duplicate shows up as a
    // shortfall.
    stored += heron.StoreEmail(m, entries, cpcem, cem) ? 1 : 0;
  }
  return stored;
}

// The importer's address lookup as plain SQLite runs it.
QByteArray lookupSql() {
  // The collation comes from the SQLite dialect's constant, the same one the case-insensitive
  // index of TELEFON uses, so that index can serve this lookup. KATEGORIE 'NESYNCHRONIZOVAT' is
  // excluded whatever its case.
  return (QStringLiteral("SELECT \"ID\", \"CPCX\", \"CX\" FROM \"CONNECT\" WHERE \"ID\" IN (61, 62, 64) AND "
                         "\"SPOJTYP\" = 1 AND \"TYP\" = 1 AND \"TELEFON\" COLLATE ") +
          QLatin1String(TSqliteDialect::kCollationCI) +
          QStringLiteral(" = ? AND (\"KATEGORIE\" IS NULL OR UPPER(\"KATEGORIE\") <> 'NESYNCHRONIZOVAT')"))
      .toUtf8();
}

// The same statements as the importer's, prepared once.
struct TRaw {
  // Each statement is prepared once here and rebound for each mail in measuredRaw. db_ only refers
  // to the connection; HeronRows opens and closes it.
  explicit TRaw(sqlite3* db)
      : lookup(db, lookupSql().constData()),
        site(db, "SELECT \"PROFIL_CP\" FROM \"SITESET\""),
        duplicate(db, "SELECT COUNT(*) FROM \"EMAIL\" WHERE \"SUBJECT\" = ? AND \"DATE\" >= ? AND \"DATE\" <= ? "
                      "AND (? = '' OR \"UID\" IS NULL OR \"UID\" = '' OR \"UID\" = ?)"),
        bumpEmail(db, "UPDATE \"SITESET\" SET \"LASTCEM\" = COALESCE(\"LASTCEM\", 0) + 1 WHERE \"PROFIL_CP\" = ?"),
        lastEmail(db, "SELECT \"LASTCEM\" FROM \"SITESET\" WHERE \"PROFIL_CP\" = ?"),
        usedEmail(db, "SELECT COUNT(*) FROM \"EMAIL\" WHERE \"CPCEM\" = ? AND \"CEM\" = ?"),
        insertEmail(db, "INSERT INTO \"EMAIL\" (\"CPCEM\", \"CEM\", \"TO\", \"FROM\", \"SUBJECT\", \"DATE\", \"HAS_ATTACH\", "
                        "\"BODY\", \"BODYTYPE\", \"CREATOR\", \"LASTEDIT\", \"UID\", \"ENTRYID\", \"CRDATE\", \"EDDATE\", "
                        "\"SYNDATE\", \"SITE\", \"COUNTER\") VALUES (?, ?, ?, ?, ?, ?, 0, ?, 1, ?, ?, ?, ?, ?, ?, ?, ?, 1)"),
        bumpLink(db, "UPDATE \"SITESET\" SET \"LASTCL\" = COALESCE(\"LASTCL\", 0) + 1 WHERE \"PROFIL_CP\" = ?"),
        lastLink(db, "SELECT \"LASTCL\" FROM \"SITESET\" WHERE \"PROFIL_CP\" = ?"),
        usedLink(db, "SELECT COUNT(*) FROM \"LINK\" WHERE \"CPCL\" = ? AND \"CL\" = ?"),
        insertLink(db, "INSERT INTO \"LINK\" (\"CPCL\", \"CL\", \"ID\", \"CPCX\", \"CX\", \"CPCY\", \"CY\", \"PRIORITA\", "
                       "\"SECTION\", \"FUNCTION\", \"CREATOR\", \"LASTEDIT\", \"CRDATE\", \"EDDATE\", \"SYNDATE\", \"SITE\", "
                       "\"COUNTER\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, '', '', ?, ?, ?, ?, ?, ?, 1)"),
        db_(db) {}
  RawSqlite::TStatement lookup, site, duplicate, bumpEmail, lastEmail, usedEmail, insertEmail, bumpLink, lastLink,
      usedLink, insertLink;
  sqlite3* db_;
};

// How the floor's lookup finds a contact: SQLite's plan of it.
QString lookupPlan(sqlite3* db) {
  // In SQLite's EXPLAIN QUERY PLAN output, column 3 holds the readable detail of each step.
  RawSqlite::TStatement explain(db, ("EXPLAIN QUERY PLAN " + lookupSql()).constData());
  QStringList plan;
  while (explain.step()) plan << explain.columnText(3);
  return plan.join(QStringLiteral("; "));
}

__attribute__((noinline)) int measuredRaw(TRaw& raw, int count, int contacts) {
  int stored = 0;
  for (int i = 0; i < count; ++i) {
    const ThnService::TEmail m = mail(i, contacts);
    struct TFound {
      int id, cpcx, cx, tag;
    };
    std::vector<TFound> found;
    // The sender is looked up with tag 1 and the recipient with tag 2.
    for (const auto& [address, tag] : {std::pair{m.From, 1}, std::pair{m.To, 2}}) {
      raw.lookup.text(1, address);
      while (raw.lookup.step()) {
        const TFound f{int(raw.lookup.columnReal(0)), int(raw.lookup.columnReal(1)), int(raw.lookup.columnReal(2)), tag};
        bool seen = false;
        // A row already found under the same ID, CPCX and CX is kept only once, with the tag of
        // its first sighting.
        for (const TFound& g : found) seen = seen || (g.id == f.id && g.cpcx == f.cpcx && g.cx == f.cx);
        if (!seen) found.push_back(f);
      }
      // Resetting lets the same prepared statement be bound again for the next address.
      raw.lookup.reset();
    }
    // BEGIN IMMEDIATE takes the write lock at the start, so the numbers read inside the
    // transaction cannot be taken by another writer.
    sqlite3_exec(raw.db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    const int site = raw.site.run();
    const QString uid = m.MessageID;
    const double day = PellDateTime::fromQDateTime(m.Date);
    // Dates are in days, so 60/86400 day (about 0.000694) opens a one-minute window on either
    // side. A duplicate is rolled back and skipped, so it is not counted as stored.
    if (raw.duplicate.text(1, m.Subject).real(2, day - 60.0 / 86400).real(3, day + 60.0 / 86400).text(4, uid).text(5, uid).run() > 0) {
      sqlite3_exec(raw.db_, "ROLLBACK", nullptr, nullptr, nullptr);
      continue;
    }
    // Each number is bumped in SITESET, read back, then checked against the table; the count from
    // that check is not used.
    const auto number = [&](RawSqlite::TStatement& bump, RawSqlite::TStatement& last, RawSqlite::TStatement& used) {
      bump.integer(1, site).run();
      const int n = last.integer(1, site).run();
      used.integer(1, site).integer(2, n).run();
      return n;
    };
    const double now = PellDateTime::fromQDateTime(QDateTime::currentDateTime());
    const int cem = number(raw.bumpEmail, raw.lastEmail, raw.usedEmail);
    raw.insertEmail.integer(1, site).integer(2, cem).text(3, m.To).text(4, m.From).text(5, m.Subject).real(6, day)
        .text(7, m.Body).text(8, m.Creator).text(9, m.Creator).text(10, uid).text(11, uid).real(12, now).real(13, now)
        .real(14, now).integer(15, site).run();
    for (const TFound& f : found) {
      // The site query runs again for each link.
      raw.site.run();
      const int cl = number(raw.bumpLink, raw.lastLink, raw.usedLink);
      // The stored ID is the found ID minus 35, so 61 becomes 26.
      raw.insertLink.integer(1, site).integer(2, cl).integer(3, f.id - 35).integer(4, f.cpcx).integer(5, f.cx)
          .integer(6, site).integer(7, cem).integer(8, f.tag).text(9, m.Creator).text(10, m.Creator).real(11, now)
          .real(12, now).real(13, now).integer(14, site).run();
    }
    sqlite3_exec(raw.db_, "COMMIT", nullptr, nullptr, nullptr);
    ++stored;
  }
  return stored;
}

void HeronRows(benchmark::State& state) {
  const int stored = int(state.range(0)), contacts = int(state.range(1)), count = MailCount();
  QTemporaryDir root;
  PrivateMachine(root.path());
  PellDebug::SetLogTargets(0);
  auto profile = MakeProfile(root.filePath("data/POSTA"), 7);
  if (!profile) {
    state.SkipWithError("the profile could not be made");
    return;
  }
  // The profile handle is released so that the raw writes in fill work on the file alone.
  profile.reset();
  const QString heronFile = root.filePath("data/POSTA/profile.db");
  if (!fill(heronFile, stored, contacts)) {
    state.SkipWithError("the profile could not be filled");
    return;
  }
  QDir(root.path()).mkpath("raw");
  const QString rawFile = root.filePath("raw/profile.db");
  // The floor works on a copy, so both start from the same stored mails and contacts.
  QFile::copy(heronFile, rawFile);
  double heronCpu = 0, rawCpu = 0;
  QString plan;
  int heronRows = 0, rawRows = 0;
  for (auto _ : state) {
    // Settings without accounts, so Start connects no IMAP server; only the direct profile is
    // used.
    WriteSettings(root.filePath("home/Heron.ini"), "DIRECT://" + root.filePath("data/POSTA"), {}, QString());
    TPlStorageIni storage(root.filePath("home/Heron.ini"), true);
    auto heron = std::make_shared<TTestHeron>(&storage, nullptr, TPlMessageRouter());
    heron->Start();
    // CPU is measured only around the per-mail work, not around Start or Stop.
    double start = cpuSeconds();
    heronRows = measuredHeron(*heron, count, contacts);
    heronCpu = cpuSeconds() - start;
    heron->Stop();

    sqlite3* db = RawSqlite::OpenProfile(rawFile);
    {
      // TRaw lives in this inner block so its prepared statements are released before
      // sqlite3_close below.
      TRaw raw(db);
      plan = lookupPlan(db);
      start = cpuSeconds();
      rawRows = measuredRaw(raw, count, contacts);
      rawCpu = cpuSeconds() - start;
    }
    sqlite3_close(db);
    // Manual time reports Heron's CPU seconds as the iteration time.
    state.SetIterationTime(heronCpu);
  }
  // Both sides must store every mail, or the figures are not comparable.
  if (heronRows != count || rawRows != count) state.SkipWithError("not every mail was stored");
  state.counters["heron_cpu_ms_per_mail"] = heronCpu * 1000 / count;
  state.counters["raw_cpu_ms_per_mail"] = rawCpu * 1000 / count;
  state.counters["ratio_cpu"] = heronCpu / rawCpu;
  state.SetLabel(plan.toStdString());
}

// CPU seconds of the server's processes working for the database Name (other
// than the asking connection's own), from their /proc entries.
double serverCpuSeconds(PGconn* db, const char* name) {
  const char* values[] = {name};
  // The asking connection's own backend is left out, so its queries here are not charged to the
  // importer.
  PGresult* r = PQexecParams(db, "SELECT pid FROM pg_stat_activity WHERE datname = $1 AND pid <> pg_backend_pid()", 1,
                             nullptr, values, nullptr, nullptr, 0);
  double seconds = 0;
  for (int i = 0; i < PQntuples(r); ++i) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(PQgetvalue(r, i, 0))));
    // A process that ended since the query is skipped.
    if (!stat.open(QIODevice::ReadOnly)) continue;
    // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    const QByteArray line = stat.readAll();
    // Splitting after the last ')' keeps a command name with spaces or parentheses from shifting
    // the fields. The + 2 skips ") ".
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // The values are in clock ticks, so they are divided by _SC_CLK_TCK to get seconds.
    if (fields.size() > 12) seconds += double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
  }
  PQclear(r);
  return seconds;
}

void HeronRowsPg(benchmark::State& state) {
  const int contacts = int(state.range(0)), count = MailCount();
  TPgTestCluster& cluster = TPgTestCluster::Instance();
  // SkipWithError returns void, so it can be returned directly.
  if (!cluster.Ok()) return state.SkipWithError("the PostgreSQL cluster did not start");
  QTemporaryDir root;
  PrivateMachine(root.path());
  cluster.WriteSettings();
  if (!cluster.DropDatabases()) return state.SkipWithError("the cluster's databases could not be dropped");
  PellDebug::SetLogTargets(0);
  const QString path = QStringLiteral("PIPE://Pellane@bench\\POSTA");
  if (!MakeProfile(path, 7)) return state.SkipWithError("the profile could not be made");
  PGconn* db = PQconnectdb(cluster.ConnectionInfo(QStringLiteral("POSTA")).constData());
  const auto close = qScopeGuard([db] { PQfinish(db); });
  // generate_series runs 0..C-1 and writes the same IDs, numbers and addresses that fill() writes
  // on SQLite.
  const QByteArray fill = QStringLiteral(
      "INSERT INTO \"CONNECT\" (\"ID\", \"CPCS\", \"CS\", \"CPCX\", \"CX\", \"SPOJTYP\", \"TYP\", \"TELEFON\") "
      "SELECT CASE WHEN i % 2 = 1 THEN 62 ELSE 61 END, 7, i + 1, 7, 1000 + i, 1, 1, "
      "'kontakt' || i || '@firma' || (i % 50) || '.cz' FROM generate_series(0, %1) AS i").arg(contacts - 1).toUtf8();
  // ANALYZE gives the planner statistics for the new rows before the plan below is taken.
  if (PQstatus(db) != CONNECTION_OK || !RawPg::Exec(db, fill.constData()) || !RawPg::Exec(db, "ANALYZE \"CONNECT\""))
    return state.SkipWithError("the profile could not be filled");
  // The plan is taken of the importer's own lookup SQL as translated into the PostgreSQL dialect,
  // for the middle contact upper-cased.
  const QByteArray explain = "EXPLAIN " + TPgDialect::Instance().Translate(ThnService::AddressEntriesSQL()).Text.toUtf8();
  const QByteArray address = contact(contacts / 2).toUpper().toUtf8();
  const char* value = address.constData();
  PGresult* r = PQexecParams(db, explain.constData(), 1, nullptr, &value, nullptr, nullptr, 0);
  QStringList plan;
  for (int i = 0; i < PQntuples(r); ++i) plan << QString::fromUtf8(PQgetvalue(r, i, 0)).trimmed();
  PQclear(r);
  double heronCpu = 0, serverCpu = 0;
  int stored = 0;
  for (auto _ : state) {
    WriteSettings(root.filePath("home/Heron.ini"), path, {}, QString());
    TPlStorageIni storage(root.filePath("home/Heron.ini"), true);
    auto heron = std::make_shared<TTestHeron>(&storage, nullptr, TPlMessageRouter());
    heron->Start();
    // The server's CPU is sampled before and after the run, and the difference is charged to the
    // mails.
    const double serverStart = serverCpuSeconds(db, "POSTA"), start = cpuSeconds();
    stored = measuredHeron(*heron, count, contacts);
    heronCpu = cpuSeconds() - start;
    serverCpu = serverCpuSeconds(db, "POSTA") - serverStart;
    heron->Stop();
    // The iteration time is the client's and the server's CPU time added together.
    state.SetIterationTime(heronCpu + serverCpu);
  }
  if (stored != count) state.SkipWithError("not every mail was stored");
  state.counters["heron_cpu_ms_per_mail"] = heronCpu * 1000 / count;
  state.counters["server_cpu_ms_per_mail"] = serverCpu * 1000 / count;
  state.SetLabel(plan.join(QStringLiteral("; ")).toStdString());
}

// Each row runs once, because every iteration builds its profile from scratch. The reported time
// is the CPU time the function set.
BENCHMARK(HeronRows)
    ->ArgNames({"mails", "contacts"})
    ->Args({0, 1000})
    ->Args({10000, 1000})
    ->Args({100000, 1000})
    ->Args({0, 100000})
    ->Args({100000, 100000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(HeronRowsPg)->ArgNames({"contacts"})->Arg(1000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
