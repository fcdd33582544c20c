// The repair of a profile made from the product's script: a damaged FIRM (its
// primary key lost, 25 rows of which 3 repeat a key) rebuilt with its log lines,
// progress and the image of the refused rows; a writer that runs meanwhile; an
// abort mid-copy; the failures that make a run fail; the clean-up of selections;
// the template section. On the embedded engine and on PostgreSQL.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <atomic>

#include "IniFile.h"
#include "PellDBClasses.h"
#include "PellSqliteConnection.h"
#include "PellTessaryConstants.h"
#include "Registry.h"
#include "PellVelUtils.h"
#include "RepairClasses.h"
#include "ScriptRunnerProfile.h"
#include "TestEngines.h"

namespace {

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

const QString kAlias = QStringLiteral("FIRMA");

// The damage of RecoversTheRowsOfEveryReadablePage: a file of persons and firms
// with free pages, where its pages lie, and SQLite's own recovery to compare with.
const QString kWholeFirm = QStringLiteral(
    "\"CPCF\" = 1 AND \"FIRMA\" = 'Firma ' || \"CF\" AND "
    "(\"POZN\" = replace(hex(zeroblob(100)), '00', 'ž') OR \"CF\" % 500 = 250 AND \"POZN\" = \"CF\")");

// Persons, then firms into File. A dropped table in the middle of the file leaves
// free pages there; FIRM's pages come last. A note that is a number is stored as
// one (a MEMO column converts it).
void FillFirmsAndPersons(const QString& file, int firms, int persons) {
  TSqliteConnection c(file, false, false);
  c.Execute(QStringLiteral(
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < %1) "
      "INSERT INTO \"PERSON\" (\"CPCO\", \"CO\", \"CPCF\", \"CF\", \"FNAME\", \"SNAME\") SELECT 1, x, 1, x, 'Jan', 'Osoba ' || x FROM n")
                .arg(persons));
  c.Execute(QStringLiteral("CREATE TABLE \"SCRATCH\" AS SELECT * FROM \"PERSON\""));
  c.Execute(QStringLiteral(
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < %1) "
      "INSERT INTO \"FIRM\" (\"CPCF\", \"CF\", \"FIRMA\", \"MISTO\", \"POZN\") "
      "SELECT 1, x, 'Firma ' || x, 'Brno', CASE WHEN x % 500 = 250 THEN x ELSE replace(hex(zeroblob(100)), '00', 'ž') END FROM n")
                .arg(firms));
  // Its free pages keep their rows, as the bulk writer (secure_delete FAST) or a
  // build of SQLite without secure delete leaves them.
  c.Execute(QStringLiteral("PRAGMA secure_delete = OFF"));
  c.Execute(QStringLiteral("DROP TABLE \"SCRATCH\""));
  c.Execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

struct TFirmLayout {
  qint64 pageSize = 0, pageCount = 0, freePages = 0, keyRoot = 0, personRoot = 0, firmLeaf = 0, firmLeafRows = 0, lastCellAt = 0,
         lastCellSize = 0;
};

TFirmLayout FirmLayout(const QString& pristine) {
  TFirmLayout l;
  TSqliteConnection c(pristine, false, false);
  auto one = [&](const QString& sql) {
    auto stmt = c.Prepare(sql);
    return stmt->Step() ? stmt->ColumnInt64(0) : 0;
  };
  l.pageSize = one("PRAGMA page_size");
  l.pageCount = one("PRAGMA page_count");
  l.freePages = one("PRAGMA freelist_count");
  l.keyRoot = one("SELECT rootpage FROM sqlite_schema WHERE tbl_name = 'FIRM' AND name LIKE 'sqlite_autoindex%'");
  l.personRoot = one("SELECT rootpage FROM sqlite_schema WHERE name = 'PERSON'");
  const qint64 leaves = one("SELECT count(*) FROM dbstat WHERE name = 'FIRM' AND pagetype = 'leaf'");
  l.firmLeaf = one(QStringLiteral("SELECT pageno FROM dbstat WHERE name = 'FIRM' AND pagetype = 'leaf' ORDER BY pageno LIMIT 1 OFFSET %1").arg(leaves / 2));
  l.firmLeafRows = one(QStringLiteral("SELECT ncell FROM dbstat WHERE pageno = %1").arg(l.firmLeaf));
  EXPECT_EQ(one(QStringLiteral("SELECT count(*) FROM dbstat WHERE name = 'FIRM' AND pageno = %1").arg(l.pageCount)), 1);
  EXPECT_EQ(one(QStringLiteral("SELECT pagetype = 'internal' FROM dbstat WHERE pageno = %1").arg(l.personRoot)), 1);
  // The cell of the last page that lies first in it: a tear through its middle
  // cuts one row short and loses the rows after it.
  QFile f(pristine);
  if (f.open(QIODevice::ReadOnly) && f.seek((l.pageCount - 1) * l.pageSize)) {
    const QByteArray page = f.read(l.pageSize);
    const auto* b = reinterpret_cast<const uchar*>(page.constData());
    l.lastCellAt = b[5] << 8 | b[6];  // the start of the cell content area
    for (int i = 0, q = int(l.lastCellAt); i < 9; ++i) {
      l.lastCellSize = l.lastCellSize << 7 | (b[q] & 0x7f);
      if (!(b[q++] & 0x80)) break;
    }
  }
  return l;
}

// Page N of File overwritten with bytes of no page kind.
void OverwritePage(const QString& file, qint64 pageSize, qint64 n) {
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.seek((n - 1) * pageSize));
  f.write(QByteArray(int(pageSize), char(0xA5)));
}

// SQLite's own recovery (the sqlite3 shell's .recover) of Damaged into Out: the
// firms it gives back whole, in FIRM or among the rows of unknown tables; -1 when
// the shell cannot recover at all (Debian 12's shell lacks the page table .recover reads).
qint64 RecoveredFirms(const QString& damaged, const QString& out) {
  QFile::remove(out);
  QProcess dump;
  dump.start(QStringLiteral("sqlite3"), {damaged, QStringLiteral(".recover")});
  if (!dump.waitForFinished(120000) || dump.exitStatus() != QProcess::NormalExit) return -1;
  QProcess load;
  load.start(QStringLiteral("sqlite3"), {out});
  if (!load.waitForStarted(60000)) return -1;
  load.write(dump.readAllStandardOutput());
  load.closeWriteChannel();
  if (!load.waitForFinished(120000) || !QFileInfo::exists(out)) return -1;
  TSqliteConnection r(out, false, false);
  QSet<qint64> firms;
  QStringList sources;
  // Rows of unknown tables of 23 or more fields widen lost_and_found to c22.
  auto has = r.Prepare("SELECT name FROM sqlite_schema WHERE name = 'FIRM' OR "
                       "(name = 'lost_and_found' AND EXISTS (SELECT 1 FROM pragma_table_info('lost_and_found') WHERE name = 'c22'))");
  while (has->Step()) sources << has->Column(0).toString();
  if (sources.contains("FIRM")) {
    auto stmt = r.Prepare("SELECT \"CF\" FROM \"FIRM\" WHERE " + kWholeFirm);
    while (stmt->Step()) firms.insert(stmt->ColumnInt64(0));
  }
  if (sources.contains("lost_and_found")) {
    auto stmt = r.Prepare("SELECT c1 FROM lost_and_found WHERE nfield = 23 AND c0 = 1 AND c2 = 'Firma ' || c1 AND "
                          "(c15 = replace(hex(zeroblob(100)), '00', 'ž') OR c1 % 500 = 250 AND c15 = c1)");
    while (stmt->Step()) firms.insert(stmt->ColumnInt64(0));
  }
  return firms.size();
}

// One damage done to the pristine file, and the whole firms the repair must bring back.
struct TPageDamage {
  const char* name;
  const char* tables;
  std::function<void()> damage;
  qint64 readable;  // whole firms on readable pages; -1: as many as can be
  bool cutRow;      // one firm whose text a tear cut short
};

// The damages RecoversTheRowsOfEveryReadablePage does to File (laid out as At,
// with Firms firms), each with the whole firms a repair must bring back.
std::vector<TPageDamage> PageDamages(const QString& file, const TFirmLayout& at, int firms) {
  auto overwritePage = [=](qint64 page) { OverwritePage(file, at.pageSize, page); };
  auto editSchema = [=](const QString& sql) {
    TSqliteConnection c(file, false, false);
    c.Execute("PRAGMA writable_schema=ON; " + sql);
  };
  return {
      {"intact, with the free pages of a dropped table", "FIRM", [] {}, firms, false},
      {"FIRM's schema row removed", "FIRM", [=] { editSchema("DELETE FROM sqlite_schema WHERE name = 'FIRM'"); }, firms, false},
      {"all of FIRM's schema rows removed", "FIRM", [=] { editSchema("DELETE FROM sqlite_schema WHERE tbl_name = 'FIRM'"); }, firms, false},
      {"FIRM's schema rows removed, PERSON's root page overwritten", "FIRM,PERSON",
       [=] {
         editSchema("DELETE FROM sqlite_schema WHERE tbl_name = 'FIRM'");
         overwritePage(at.personRoot);
       },
       firms, false},
      {"index page overwritten", "FIRM", [=] { overwritePage(at.keyRoot); }, firms, false},
      {"table page overwritten", "FIRM", [=] { overwritePage(at.firmLeaf); }, firms - at.firmLeafRows, false},
      // The first leaf, which FIRM's tree still reaches, holds a value of no
      // kind its column takes (shrunk in place): read through the tree, it is
      // no row of another table.
      {"table page overwritten, a place stored as bytes",
       "FIRM",
       [=] {
         {
           TSqliteConnection c(file, false, false);
           c.Execute(QStringLiteral("UPDATE \"FIRM\" SET \"MISTO\" = x'4272' WHERE \"CF\" = 1"));
         }
         overwritePage(at.firmLeaf);
       },
       firms - at.firmLeafRows, false},
      {"last page torn", "FIRM", [=] { QFile(file).resize((at.pageCount - 1) * at.pageSize + at.lastCellAt + at.lastCellSize / 2); },
       -1, true},
      {"freelist header zeroed",
       "FIRM",
       [=] {
         QFile f(file);
         ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.seek(32));
         f.write(QByteArray(8, '\0'));
       },
       firms, false},
  };
}

// FIRM's schema rows in DbFile: type, name and definition of each.
QStringList FirmSchema(const QString& dbFile) {
  TSqliteConnection c(dbFile, false, false);
  auto stmt = c.Prepare("SELECT type || ' ' || name || ' ' || IFNULL(sql, '') FROM sqlite_schema WHERE tbl_name = 'FIRM' ORDER BY name");
  QStringList out;
  while (stmt->Step()) out << stmt->Column(0).toString();
  return out;
}

// Where the damage of RebuildsAPhysicallyDamagedProfileFile goes.
struct TFirmPages {
  qint64 pageSize = 0, pageCount = 0, firmRoot = 0, keyRoot = 0, lastPageRows = 0, lastPageKept = 0;
  QString keyIndex;
};

TFirmPages FirmPages(const QString& pristine) {
  TFirmPages p;
  TSqliteConnection c(pristine, false, false);
  auto one = [&](const QString& sql) {
    auto stmt = c.Prepare(sql);
    return stmt->Step() ? stmt->Column(0) : QVariant();
  };
  p.pageSize = one("PRAGMA page_size").toLongLong();
  p.pageCount = one("PRAGMA page_count").toLongLong();
  p.firmRoot = one("SELECT rootpage FROM sqlite_schema WHERE name = 'FIRM'").toLongLong();
  p.keyIndex = one("SELECT name FROM pragma_index_list('FIRM') WHERE origin = 'pk'").toString();
  p.keyRoot = one(QStringLiteral("SELECT rootpage FROM sqlite_schema WHERE name = '%1'").arg(p.keyIndex)).toLongLong();
  p.lastPageRows = one(QStringLiteral("SELECT ncell FROM dbstat WHERE name = 'FIRM' AND pagetype = 'leaf' AND pageno = %1").arg(p.pageCount)).toLongLong();
  // The rows of the last page whose cells lie wholly in its first half, which a
  // tear in the middle of the page leaves intact.
  QFile f(pristine);
  if (f.open(QIODevice::ReadOnly) && f.seek((p.pageCount - 1) * p.pageSize)) {
    const QByteArray page = f.read(p.pageSize);
    const auto* b = reinterpret_cast<const uchar*>(page.constData());
    auto varint = [&](int& at) {
      qint64 v = 0;
      for (int i = 0; i < 9; ++i) {
        const uchar c = b[at++];
        v = (v << 7) | (c & 0x7f);
        if (!(c & 0x80)) break;
      }
      return v;
    };
    const int cells = b[3] << 8 | b[4];
    for (int i = 0; i < cells; ++i) {
      int at = b[8 + 2 * i] << 8 | b[9 + 2 * i];
      const qint64 payload = varint(at);
      varint(at);  // the rowid
      if (at + payload <= p.pageSize / 2) ++p.lastPageKept;
    }
  }
  EXPECT_EQ(one("SELECT pagetype FROM dbstat WHERE name = 'FIRM' AND pageno = " + QString::number(p.firmRoot)).toString(), "internal");
  return p;
}

// What a rebuild of the damaged profile file is checked against.
struct TRebuildCheck {
  QString folder, file;
  QStringList scriptSchema;  // FIRM as the table script makes it
  int firms = 0;             // as written
  int siteRows = 0;          // SITESET's rows, which must all come across
  qint64 pageSize = 0;
};

class RepairTest : public ::testing::TestWithParam<TestEngine> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    PrepareTestEnvironment(GetParam(), root_);
    if (HasFatalFailure()) return;
    path_ = ProfilePathOn(GetParam(), root_, kAlias);
    {
      // The site's local server: the embedded engine, or the database server.
      TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
      ASSERT_TRUE(reg.OpenKey(PellTessaryConstants::RegistryServer, true));
      reg.WriteBool(GetParam() == TestEngine::PostgreSQL ? QStringLiteral("Protocol_Pipe") : QStringLiteral("Protocol_Direct"), true);
    }
    db_.OnError = [this](const QString& text) { errors_ << text; };
    ScriptRunnerProfile::TProfileSpec spec;
    spec.Folder = GetParam() == TestEngine::PostgreSQL ? path_ : root_.path() + "/data/" + kAlias;
    spec.ProfilNum = 1;
    spec.ScriptFolder = QStringLiteral(PELL_BUILD_DIR "/bin");
    ASSERT_TRUE(ScriptRunnerProfile::CreateProfile(db_, spec, db_.OnError)) << Said();

    manager_.ExePath = QStringLiteral(PELL_BUILD_DIR "/bin/");
    manager_.SetOnError([this](const QString& text) { errors_ << text; });
    manager_.SetOnUserError([this](const QString& text) { errors_ << text; });
    manager_.OnMonitor = [this](const QString& text) {
      monitor_ << text;
      if (!manager_.TempFolder.isEmpty()) tempFolder_ = manager_.TempFolder;
      if (onMonitor_) onMonitor_(text);
    };
    manager_.SetOnSmallProgress([this](const QString& table, int total, int position) {
      progress_ << QStringLiteral("%1 %2/%3").arg(table).arg(position).arg(total);
      if (abortAtRow_ > 0 && position >= abortAtRow_) manager_.Abort();
    });
    manager_.IniDBEngines();
    manager_.DBEngine()->SetProfilPath(path_);
    t_.Name = QStringLiteral("Oprava");
    profil_ = t_.Profiles().AddProfil();
    profil_->SetProfilPath(path_);
    profil_->Alias = kAlias;
  }

  int Run() {
    errors_.clear();
    monitor_.clear();
    progress_.clear();
    manager_.Aborted = false;
    t_.MailSettings().GetLog().clear();
    int result = orSuccess;
    // The test's own connection lets go of the profile: the embedded engine
    // rebuilds a profile's file only while nobody has it open.
    db_.Close();
    t_.Execute(result);
    db_.Open();
    if (manager_.Aborted) result = orCancelled;
    return result;
  }
  // The run's log lines without their time stamps.
  QStringList Log() {
    QStringList lines;
    for (const QString& line : t_.MailSettings().GetLog()) {
      const qsizetype gap = line.indexOf(QStringLiteral("  "));
      lines << (gap < 0 ? line : line.mid(gap + 2));
    }
    return lines;
  }
  std::string Said() const { return (errors_ + monitor_).join('\n').toStdString(); }

  bool Sql(const QString& text) {
    TPellQuery* q = db_.AddQuery(QStringLiteral("Sql"));
    q->Close();
    q->SQL = QStringList{text};
    return q->ExecSQL();
  }
  int Count(const QString& table, const QString& where = QString()) {
    TPellQuery* q = db_.AddQuery(QStringLiteral("Count"));
    q->Close();
    q->SQL = QStringList{QStringLiteral("SELECT COUNT(*) AS N FROM \"%1\" %2").arg(table, where)};
    if (!q->OpenQuery()) return -1;
    const int n = int(q->FieldByName("N")->AsInteger());
    q->Close();
    return n;
  }
  // The profile's FIRM without its primary key and with Rows rows, of which
  // the last Repeated repeat the key of an earlier row.
  void DamageFirm(int rows, int repeated) {
    TPellTable* t = db_.AddTable(QStringLiteral("Damage"), QStringLiteral("FIRM"));
    ASSERT_TRUE(t->OpenTable()) << Said();
    TFieldDefs fields = t->FieldDefs;
    TIndexDefs indexes;
    for (const TIndexDef& index : t->IndexDefs)
      if (!(index.Options & ixPrimary) && index.Name.compare("PRIMARY", Qt::CaseInsensitive) != 0) indexes.push_back(index);
    t->Close();
    t->FieldDefs = fields;
    t->IndexDefs = indexes;
    ASSERT_TRUE(db_.CreateTable(t)) << Said();
    ASSERT_TRUE(t->OpenTable()) << Said();
    for (int i = 1; i <= rows; ++i) {
      const int cf = i > rows - repeated ? i - (rows - repeated) : i;
      ASSERT_TRUE(t->Append());
      t->FieldByName("CPCF")->SetAsInteger(1);
      t->FieldByName("CF")->SetAsInteger(cf);
      t->FieldByName("FIRMA")->SetAsString(QStringLiteral("Firma %1").arg(i));
      ASSERT_TRUE(t->PostTable()) << Said();
    }
    t->Close();
  }
  // A selection table (the selection shape) or another table beginning with V.
  void MakeVTable(const QString& name, bool selection) {
    TPellTable* t = db_.AddTable(QStringLiteral("Sel"), name);
    t->Close();
    t->FieldDefs.clear();
    t->IndexDefs.clear();
    if (selection) {
      t->FieldDefs.Add("ID", ftSmallint);
      for (const char* c : {"CPCX", "CX", "CW", "CPCO", "CO", "CPCOB", "COB"}) t->FieldDefs.Add(c, ftInteger);
      t->FieldDefs.Add("SORTSTRING", ftWideString, 10);
      t->FieldDefs.Add("X", ftInteger);
      t->FieldDefs.Add("Y", ftInteger);
    } else {
      t->FieldDefs.Add("MODUL", ftInteger);
      t->FieldDefs.Add("TEXT", ftWideString, 40);
    }
    ASSERT_TRUE(db_.CreateTable(t)) << Said();
  }
  void AddSelection(const QString& fname) {
    ASSERT_TRUE(Sql(QStringLiteral("INSERT INTO \"SELSET\" (\"FNAME\", \"NAME\") VALUES ('%1', 'Výběr')").arg(fname))) << Said();
  }
  bool TempAliasExists() {
    TDBEngine probe;
    probe.SetServerType(stLocal);
    return probe.Open() && probe.ExistsAlias(RepairNames::TempAlias);
  }
  QStringList Tables() {
    QStringList list;
    db_.GetTableNames(kAlias, list, true);
    list.sort();
    return list;
  }

  // FIRM's schema rows as the table script makes them, from a second profile.
  QStringList ScriptFirmSchema() {
    TDBEngine other;
    ScriptRunnerProfile::TProfileSpec spec;
    spec.Folder = root_.path() + "/data/NOVY";
    spec.ProfilNum = 2;
    spec.ScriptFolder = QStringLiteral(PELL_BUILD_DIR "/bin");
    if (!ScriptRunnerProfile::CreateProfile(other, spec, db_.OnError)) return {};
    other.Close();
    return FirmSchema(spec.Folder + "/profile.db");
  }

  // Repairs FIRM of the damaged file (DamagedBytes as it was) and checks the
  // new file: whole, FIRM as the script makes it with Readable whole firms,
  // every firm not copied counted once in the log, the other tables whole, and
  // the damaged file kept beside it.
  void ExpectRebuilt(const TRebuildCheck& k, const char* name, qint64 readable, const QByteArray& damagedBytes) {
    profil_->Tables = QStringLiteral("FIRM");
    ASSERT_EQ(Run(), orSuccess) << Said();
    db_.Close();
    {
      TSqliteConnection repaired(k.file, false, false);
      auto check = repaired.Prepare("PRAGMA integrity_check");
      ASSERT_TRUE(check->Step());
      EXPECT_EQ(check->Column(0).toString(), "ok");
    }
    EXPECT_EQ(FirmSchema(k.file), k.scriptSchema);
    db_.Open();
    auto closeAgain = qScopeGuard([this] { db_.Close(); });
    const int copied = Count("FIRM");
    // The firms that were written, whole: every readable one. A row whose cell
    // the tear cut through may come back with its tail zeroed; nothing else may.
    const int recovered = Count("FIRM", "WHERE \"CPCF\" = 1 AND \"FIRMA\" = 'Firma ' || \"CF\" AND LENGTH(\"POZN\") = 300");
    EXPECT_EQ(recovered, readable);
    EXPECT_LE(copied - recovered, readable < k.firms ? 1 : 0);
    EXPECT_EQ(Count("SITESET"), k.siteRows);
    std::cout << "[ " << name << " ] rows recovered " << recovered << " / rows readable " << readable << " of " << k.firms << "\n";

    const QStringList log = Log();
    EXPECT_TRUE(log.contains(QStringLiteral("počet vět: %1").arg(k.firms))) << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("zkopírováno vět: %1").arg(copied))) << log.join('\n').toStdString();
    // Every firm not copied counted once: refused by the fresh table, or never read.
    auto counted = [&](const QString& prefix) {
      int n = 0;
      for (const QString& line : log)
        if (line.startsWith(prefix)) n += line.mid(prefix.size()).toInt();
      return n;
    };
    EXPECT_EQ(counted(QStringLiteral("chybných vět: ")) + counted(QStringLiteral("nečitelných vět: ")), k.firms - copied)
        << log.join('\n').toStdString();
    // The damaged file beside the new one under a dated name: its pages as they
    // were (the header's journal mode and change counter aside).
    const QStringList kept = QDir(k.folder).entryList({"profile_puvodni_*.db"});
    ASSERT_EQ(kept.size(), 1);
    QFile keptFile(k.folder + "/" + kept.front());
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    const QByteArray keptBytes = keptFile.readAll();
    EXPECT_EQ(keptBytes.size(), damagedBytes.size());
    EXPECT_TRUE(keptBytes.mid(int(k.pageSize)) == damagedBytes.mid(int(k.pageSize)));
    EXPECT_TRUE(log.last().startsWith("původní soubor profilu uložen jako " + k.folder)) << log.join('\n').toStdString();
  }

  // Repairs the tables of C in the profile's File, damaged as C says, and checks
  // what became of its firms and persons: C's readable firms whole (and at least
  // Recovered, SQLite's own count, when it is known), nothing but firms in FIRM,
  // no zero bytes, and every person.
  void ExpectFirmsBack(const TPageDamage& c, const QString& file, qint64 recovered, int persons) {
    profil_->Tables = QString::fromUtf8(c.tables);
    ASSERT_EQ(Run(), orSuccess) << Said();
    db_.Close();
    {
      TSqliteConnection repaired(file, false, false);
      auto check = repaired.Prepare("PRAGMA integrity_check");
      ASSERT_TRUE(check->Step());
      EXPECT_EQ(check->Column(0).toString(), "ok");
    }
    db_.Open();
    auto closeAgain = qScopeGuard([this] { db_.Close(); });
    const int wholeFirms = Count("FIRM", "WHERE " + kWholeFirm);
    std::cout << "[ " << c.name << " ] firms recovered by Repair " << wholeFirms << ", by .recover "
              << (recovered >= 0 ? QString::number(recovered) : QStringLiteral("n/a")).toStdString() << "\n";
    if (recovered >= 0) {
      EXPECT_GE(wholeFirms, recovered);
    }
    if (c.readable >= 0) {
      EXPECT_EQ(wholeFirms, c.readable);
    }
    // Nothing but firms in FIRM, and a firm a tear cut short without its zeros.
    EXPECT_EQ(Count("FIRM"), wholeFirms + (c.cutRow ? 1 : 0));
    EXPECT_EQ(Count("FIRM", "WHERE \"CPCF\" = 1 AND \"FIRMA\" = 'Firma ' || \"CF\""), Count("FIRM"));
    EXPECT_EQ(Count("FIRM", "WHERE instr(\"POZN\", char(0)) > 0 OR instr(\"FIRMA\", char(0)) > 0"), 0);
    if (c.cutRow) {
      EXPECT_EQ(Count("FIRM", "WHERE length(\"POZN\") BETWEEN 1 AND 99 AND replace(hex(zeroblob(100)), '00', 'ž') LIKE \"POZN\" || '%'"), 1);
    }
    // PERSON whole and only persons, also where its rows were found on lost pages.
    EXPECT_EQ(Count("PERSON"), persons);
    EXPECT_EQ(Count("PERSON", "WHERE \"CPCO\" = 1 AND \"CO\" = \"CF\" AND \"SNAME\" = 'Osoba ' || \"CO\""), persons);
  }

  QTemporaryDir root_;
  QString path_;
  TDBEngine db_;
  TRepairManager manager_;
  TRepairTemplate t_{manager_};
  TRepairProfil* profil_ = nullptr;
  QStringList errors_, monitor_, progress_;
  QString tempFolder_;
  int abortAtRow_ = 0;
  std::function<void(const QString&)> onMonitor_;
};

// 25 rows, 3 of them repeating a key: 22 are copied, the 3 are kept in an image
// beside the profile; the log, the monitor and the progress say so; the fresh
// table has the script's primary key again; nothing temporary is left.
TEST_P(RepairTest, RebuildsATableAndKeepsTheRefusedRows) {
  DamageFirm(25, 3);
  profil_->Tables = QStringLiteral("FIRM, V12");
  ASSERT_EQ(Run(), orSuccess) << Said();
  EXPECT_EQ(Count("FIRM"), 22);
  const QStringList log = Log();
  const QStringList expected = {"Kontrola profilu FIRMA", "Vytváření prázdných tabulek", "tabulka FIRM", "počet vět: 25",
                                "zkopírováno vět: 22", "chybných vět: 3"};
  ASSERT_GE(log.size(), expected.size() + 2) << log.join('\n').toStdString();
  EXPECT_EQ(log.mid(0, expected.size()), expected);
  EXPECT_TRUE(log[expected.size()].startsWith("chybné věty uloženy do souboru ")) << log.join('\n').toStdString();
  EXPECT_EQ(log[expected.size() + 1], "tabulka V12");
  EXPECT_TRUE(monitor_.contains("      nekontrolováno")) << Said();
  EXPECT_TRUE(monitor_.contains("      zkopírováno vět: 22")) << Said();
  EXPECT_EQ(progress_, QStringList({"FIRM 10/25", "FIRM 20/25", "FIRM 25/25"}));

  // The refused rows, whole, in the image the log names.
  const QString image = log[expected.size()].mid(QStringLiteral("chybné věty uloženy do souboru ").size());
  ASSERT_TRUE(QFileInfo::exists(image)) << image.toStdString();
  if (GetParam() == TestEngine::SQLite) {
    EXPECT_EQ(QFileInfo(image).absolutePath(), root_.path() + "/data/" + kAlias);
  }
  ASSERT_TRUE(db_.LoadTableImage(image, "CHYBNE_FIRM")) << Said();
  EXPECT_EQ(Count("CHYBNE_FIRM", "WHERE \"FIRMA\" IN ('Firma 23', 'Firma 24', 'Firma 25')"), 3);
  EXPECT_EQ(Count("CHYBNE_FIRM"), 3);

  // The script's primary key is back: a repeated key is refused.
  EXPECT_FALSE(Sql("INSERT INTO \"FIRM\" (\"CPCF\", \"CF\") VALUES (1, 1)"));
  EXPECT_FALSE(Tables().contains("#TMP_FIRM"));
  EXPECT_FALSE(QFileInfo::exists(tempFolder_));
  EXPECT_FALSE(TempAliasExists());

  // The embedded profile's old file is kept: its rows are not those of the new one.
  const QString folder = root_.path() + "/data/" + kAlias;
  const QStringList kept = QDir(folder).entryList({"profile_puvodni_*"});
  if (GetParam() == TestEngine::SQLite) {
    EXPECT_EQ(kept.size(), 1);
  }

  // All rows good: no refused line and no image, and nothing changed that would
  // make another copy of the old file worth keeping.
  errors_.clear();
  ASSERT_EQ(Run(), orSuccess) << Said();
  EXPECT_EQ(Log().mid(3, 3), QStringList({"počet vět: 22", "zkopírováno vět: 22", "tabulka V12"}));
  EXPECT_EQ(QDir(folder).entryList({"profile_puvodni_*"}), kept);
}

// A writer posting rows while FIRM is rebuilt waits for the replacement and
// loses nothing: its rows are all in the new table. On the embedded engine,
// whose file is rebuilt only while nobody has it open, the writer's open
// connection makes the repair fail untouched instead.
TEST_P(RepairTest, AWriterDuringTheRepairLosesNothing) {
  DamageFirm(25, 0);
  profil_->Tables = QStringLiteral("FIRM");
  std::atomic<int> started{0}, posted{0}, failed{0};
  std::atomic<bool> stop{false};
  QThread* writer = QThread::create([&] {
    TDBEngine engine;
    engine.SetProfilPath(path_);
    if (!engine.Open()) {
      failed = 1;
      return;
    }
    TPellTable* t = engine.AddTable(QStringLiteral("W"), QStringLiteral("FIRM"));
    for (int i = 1; !stop || i <= 3; ++i) {
      ++started;
      if (!t->OpenTable() || !t->Append()) {
        ++failed;
        break;
      }
      t->FieldByName("CPCF")->SetAsInteger(9);
      t->FieldByName("CF")->SetAsInteger(i);
      if (t->PostTable()) ++posted; else ++failed;
      t->Close();
    }
  });
  writer->start();
  // Inside the repair's transaction, let the writer begin one more post: it
  // must wait for the replacement and then land in the new table.
  onMonitor_ = [&](const QString& text) {
    if (!text.contains("počet vět")) return;
    while (started == posted + failed) QThread::yieldCurrentThread();
  };
  const QDeadlineTimer deadline(60000);
  while (GetParam() == TestEngine::SQLite && posted == 0 && failed == 0 && !deadline.hasExpired()) QThread::yieldCurrentThread();
  const int result = Run();
  stop = true;
  writer->wait();
  delete writer;
  if (GetParam() == TestEngine::SQLite) {
    EXPECT_EQ(result, orFailure) << Said();
    EXPECT_TRUE(errors_.join(QLatin1Char('\n')).contains("Profil FIRMA má otevřený jiný program")) << Said();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(Count("FIRM", "WHERE \"CPCF\" = 9"), posted.load());
    EXPECT_EQ(Count("FIRM", "WHERE \"CPCF\" = 1"), 25);
    return;
  }
  ASSERT_EQ(result, orSuccess) << Said();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_GE(posted.load(), 3);
  EXPECT_EQ(Count("FIRM", "WHERE \"CPCF\" = 9"), posted.load());
  EXPECT_EQ(Count("FIRM", "WHERE \"CPCF\" = 1"), 25);
}

// An abort in the middle of the copy leaves the table as it was and removes the
// temporary profile and folder; the run counts as cancelled.
TEST_P(RepairTest, AnAbortMidCopyLeavesTheTableUnchanged) {
  DamageFirm(25, 3);
  profil_->Tables = QStringLiteral("FIRM");
  abortAtRow_ = 10;
  EXPECT_EQ(Run(), orCancelled) << Said();
  EXPECT_EQ(Count("FIRM"), 25);  // still the damaged table, repeated keys and all
  EXPECT_TRUE(Sql("INSERT INTO \"FIRM\" (\"CPCF\", \"CF\") VALUES (1, 1)"));
  EXPECT_FALSE(Log().contains("zkopírováno vět: 10"));
  EXPECT_FALSE(tempFolder_.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(tempFolder_));
  EXPECT_FALSE(TempAliasExists());
}

// A stop request while the damaged file is surveyed (NOTE's root page broken,
// so its pages are read from the file) ends the run there: no table is copied,
// nothing replaced, the file as it was. Before, the survey and the reading past
// the damage ran to their end, however long a damaged file made them.
TEST_P(RepairTest, AStopWhileADamagedFileIsReadLeavesItAsItWas) {
  if (GetParam() != TestEngine::SQLite) GTEST_SKIP() << "one file per profile on the embedded engine only";
  const QString file = root_.path() + "/data/" + kAlias + "/profile.db";
  ASSERT_TRUE(Sql(QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 5000) "
                                 "INSERT INTO \"NOTE\" (\"CPCN\", \"CN\", \"NAME\", \"POZN\") "
                                 "SELECT 1, x, 'Projekt ' || x, replace(hex(zeroblob(200)), '00', 'ž') FROM n")))
      << Said();
  db_.Close();
  qint64 root = 0;
  {
    TSqliteConnection c(file, false, false);
    c.Execute("PRAGMA wal_checkpoint(TRUNCATE)");
    auto stmt = c.Prepare("SELECT rootpage FROM sqlite_schema WHERE name = 'NOTE'");
    ASSERT_TRUE(stmt->Step());
    root = stmt->ColumnInt64(0);
    auto pages = c.Prepare("PRAGMA page_count");
    ASSERT_TRUE(pages->Step());
    ASSERT_GT(pages->ColumnInt64(0), 512);  // the survey asks to go on every 256 pages
  }
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.seek((root - 1) * 4096));
    ASSERT_EQ(f.write(QByteArray(4096, char(0xA5))), 4096);
  }
  const QByteArray before = [&] {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  db_.Open();
  profil_->Tables = QStringLiteral("NOTE");
  bool checking = false;
  manager_.OnProcessMessages = [&](TPellBaseManager*) {
    if (checking) manager_.Abort();
  };
  onMonitor_ = [&](const QString& text) {
    if (text.contains(QStringLiteral("Kontrola tabulek"))) checking = true;
  };
  EXPECT_EQ(Run(), orCancelled) << Said();
  manager_.OnProcessMessages = nullptr;
  onMonitor_ = nullptr;
  EXPECT_TRUE(progress_.isEmpty()) << progress_.join('\n').toStdString();
  EXPECT_TRUE(monitor_.filter(QStringLiteral("tabulka NOTE")).isEmpty()) << Said();
  db_.Close();
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().mid(100) == before.mid(100));  // the header aside: the file is taken for the repair
  EXPECT_TRUE(QDir(root_.path() + "/data/" + kAlias).entryList({"profile_puvodni_*"}).isEmpty());
  db_.Open();
}

// The embedded profile's file damaged as a disk damages it: the schema row of
// FIRM's primary key gone, a page of that key overwritten, FIRM's root page
// overwritten, the file's last page torn. Repair gives a file that passes the
// integrity check, holds every row that could be read (the other tables whole),
// has FIRM exactly as the table script makes it, reports what was dropped, and
// keeps the damaged file beside it.
TEST_P(RepairTest, RebuildsAPhysicallyDamagedProfileFile) {
  if (GetParam() != TestEngine::SQLite) GTEST_SKIP() << "one file per profile on the embedded engine only";
  TRebuildCheck k;
  k.folder = root_.path() + "/data/" + kAlias;
  k.file = k.folder + "/profile.db";
  k.scriptSchema = ScriptFirmSchema();
  ASSERT_FALSE(k.scriptSchema.isEmpty()) << Said();

  k.firms = 60;
  const QString pristine = root_.path() + "/pristine.db";
  {
    // Rows long enough that FIRM spans pages under an interior root; FIRM's
    // pages come last in the file.
    const QString note = QString(300, QChar(u'ž'));
    for (int i = 1; i <= k.firms; ++i)
      ASSERT_TRUE(Sql(QStringLiteral("INSERT INTO \"FIRM\" (\"CPCF\", \"CF\", \"FIRMA\", \"POZN\") VALUES (1, %1, 'Firma %1', '%2')")
                          .arg(i)
                          .arg(note)))
          << Said();
    db_.Close();
    TSqliteConnection c(k.file, false, false);
    c.Execute("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  ASSERT_TRUE(QFile::copy(k.file, pristine));
  db_.Open();
  k.siteRows = Count("SITESET");
  db_.Close();
  ASSERT_GT(k.siteRows, 0);

  const TFirmPages pages = FirmPages(pristine);
  k.pageSize = pages.pageSize;
  ASSERT_FALSE(pages.keyIndex.isEmpty());
  ASSERT_GT(pages.lastPageRows, 0) << "FIRM's last leaf must be the file's last page";

  struct Case {
    const char* name;
    std::function<void()> damage;
    qint64 readable;
  };
  const Case cases[] = {
      {"schema row of the key removed",
       [&] {
         TSqliteConnection c(k.file, false, false);
         c.Execute(QStringLiteral("PRAGMA writable_schema=ON; DELETE FROM sqlite_schema WHERE name = '%1'").arg(pages.keyIndex));
       },
       k.firms},
      {"key index page overwritten", [&] { OverwritePage(k.file, pages.pageSize, pages.keyRoot); }, k.firms},
      {"FIRM's root page overwritten", [&] { OverwritePage(k.file, pages.pageSize, pages.firmRoot); }, k.firms},
      {"last page torn", [&] { QFile(k.file).resize(QFileInfo(k.file).size() - pages.pageSize / 2); },
       k.firms - pages.lastPageRows + pages.lastPageKept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const QString& kept : QDir(k.folder).entryList({"profile_puvodni_*"})) QFile::remove(k.folder + "/" + kept);
    QFile::remove(k.file);
    ASSERT_TRUE(QFile::copy(pristine, k.file));
    QFile(k.file).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    c.damage();
    {
      TSqliteConnection probe(k.file, false, false);
      auto stmt = probe.Prepare("PRAGMA integrity_check");
      ASSERT_TRUE(stmt->Step());
      ASSERT_NE(stmt->Column(0).toString(), "ok");
    }
    const QByteArray damagedBytes = [&] {
      QFile f(k.file);
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ExpectRebuilt(k, c.name, c.readable, damagedBytes);
    if (HasFatalFailure()) return;
  }
}

// A profile of 4,000 firms and 500 persons (FIRM and PERSON have the same number
// of columns) damaged in the ways a disk or a careless tool damages it, repaired
// by Repair and, for comparison where the sqlite3 shell can, recovered by its
// .recover from the same damaged file. Repair gets back every row that lies on a
// readable page, at least as many as .recover, and never a row of another table:
// with FIRM's schema rows gone its rows are found on the pages no other table
// owns, in the shape the table script gives FIRM. A text that a torn page cut
// short comes back without the zero bytes that stood for the lost part. Free
// pages (of a dropped table, also when the header lost the free list's head) and
// a leaf that FIRM's broken tree still reaches are no pages of a table the script
// does not make. A lost table with rows that is not chosen fails the profile untouched.
TEST_P(RepairTest, RecoversTheRowsOfEveryReadablePage) {
  if (GetParam() != TestEngine::SQLite) GTEST_SKIP() << "one file per profile on the embedded engine only";
  const QString folder = root_.path() + "/data/" + kAlias;
  const QString file = folder + "/profile.db";
  constexpr int kFirms = 4000, kPersons = 500;
  const QString pristine = root_.path() + "/pristine.db";
  db_.Close();
  FillFirmsAndPersons(file, kFirms, kPersons);
  ASSERT_TRUE(QFile::copy(file, pristine));
  const TFirmLayout at = FirmLayout(pristine);
  ASSERT_GT(at.freePages, 0);
  ASSERT_GT(at.lastCellSize, 100);

  const std::vector<TPageDamage> cases = PageDamages(file, at, kFirms);
  const QString recoveredFile = root_.path() + "/recovered.db";
  const bool shellRecovers = RecoveredFirms(pristine, recoveredFile) == kFirms;
  for (const TPageDamage& c : cases) {
    SCOPED_TRACE(c.name);
    for (const QString& kept : QDir(folder).entryList({"profile_puvodni_*", "*_chybne_*"})) QFile::remove(folder + "/" + kept);
    QFile::remove(file);
    ASSERT_TRUE(QFile::copy(pristine, file));
    QFile(file).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    c.damage();
    const QString damagedCopy = root_.path() + "/damaged.db";
    QFile::remove(damagedCopy);
    ASSERT_TRUE(QFile::copy(file, damagedCopy));
    ExpectFirmsBack(c, file, shellRecovers ? RecoveredFirms(damagedCopy, recoveredFile) : -1, kPersons);
    if (HasFatalFailure()) return;
  }

  // FIRM and PERSON both lost and only FIRM chosen: the new file would lack the
  // persons, so the profile fails untouched, naming PERSON.
  QFile::remove(file);
  ASSERT_TRUE(QFile::copy(pristine, file));
  QFile(file).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  {
    TSqliteConnection c(file, false, false);
    c.Execute("PRAGMA writable_schema=ON; DELETE FROM sqlite_schema WHERE tbl_name IN ('FIRM', 'PERSON')");
  }
  auto pagesOf = [&] {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll().mid(int(at.pageSize)) : QByteArray();
  };
  const QByteArray before = pagesOf();
  profil_->Tables = QStringLiteral("FIRM");
  EXPECT_EQ(Run(), orFailure) << Said();
  EXPECT_TRUE(errors_.contains("Tabulku PERSON v profilu FIRMA nelze celou přečíst; vyberte ji k opravě.")) << Said();
  EXPECT_TRUE(pagesOf() == before);
}

// A profile that fails gives the failure code and its log line, stops the run
// and leaves its tables untouched; the temporary objects are gone.
TEST_P(RepairTest, AFailingProfileFailsTheRun) {
  DamageFirm(5, 0);
  struct Case {
    const char* tables;
    const char* exePath;  // empty: the build's
    const char* error;
  };
  const QString noScripts = root_.path() + "/home/";
  const Case cases[] = {
      {"FIRM,NOSUCH", "", "Tabulku NOSUCH v profilu FIRMA nebylo možné otevřít."},
      {"FIRM,X;DROP", "", "Název tabulky \"X;DROP\" v profilu FIRMA není platný."},
      {"FIRM", "nohome", "Skript tabulek "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tables);
    profil_->Tables = QString::fromUtf8(c.tables);
    manager_.ExePath = QString::fromUtf8(c.exePath).isEmpty() ? QStringLiteral(PELL_BUILD_DIR "/bin/") : noScripts;
    tempFolder_.clear();
    EXPECT_EQ(Run(), orFailure) << Said();
    EXPECT_TRUE(errors_.join('\n').contains(QString::fromUtf8(c.error))) << Said();
    EXPECT_EQ(Log().last(), "Kontrola profilu FIRMA se nezdařila.");
    EXPECT_FALSE(Log().contains("počet vět: 5"));
    EXPECT_TRUE(Sql("INSERT INTO \"FIRM\" (\"CPCF\", \"CF\") VALUES (1, 1)"));  // still the old table
    ASSERT_TRUE(Sql("DELETE FROM \"FIRM\" WHERE \"CPCF\" = 1 AND \"CF\" = 1 AND \"FIRMA\" IS NULL"));
    EXPECT_FALSE(QFileInfo::exists(tempFolder_));
    EXPECT_FALSE(TempAliasExists());
  }
  // A second profile is not started after a failed one.
  TRepairProfil* second = t_.Profiles().AddProfil();
  second->SetProfilPath(path_);
  second->Tables = QStringLiteral("FIRM");
  profil_->Tables = QStringLiteral("NOSUCH");
  EXPECT_EQ(Run(), orFailure);
  EXPECT_EQ(Log().count("Kontrola profilu FIRMA"), 1);
}

// A profile whose FIRM another program holds for writing longer than the engine
// waits (on the embedded engine its busy time-out, on the server the session's
// lock_timeout): the table is not touched and the run fails.
TEST_P(RepairTest, AHeldProfileFailsWithoutTouchingTheTable) {
  DamageFirm(5, 1);
  {
    TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(PellTessaryConstants::RegistryServer, true));
    reg.WriteInteger(QStringLiteral("EmbeddedBusyTimeout"), 1);
  }
  TDBEngine holder;
  holder.SetProfilPath(path_);
  ASSERT_TRUE(holder.Open());
  ASSERT_TRUE(holder.StartTransaction());
  TPellQuery* hold = holder.AddQuery(QStringLiteral("Hold"));
  hold->SQL = QStringList{QStringLiteral("UPDATE \"FIRM\" SET \"FIRMA\" = \"FIRMA\" WHERE \"CF\" = 1")};
  ASSERT_TRUE(hold->ExecSQL());
  // The server would wait for the holder without end: the repair's sessions, opened
  // from here on, give up after a second.
  const QByteArray options = qgetenv("PGOPTIONS");
  qputenv("PGOPTIONS", "-c lock_timeout=1000");
  const auto restore = qScopeGuard([&] { options.isNull() ? qunsetenv("PGOPTIONS") : qputenv("PGOPTIONS", options); });
  profil_->Tables = QStringLiteral("FIRM");
  EXPECT_EQ(Run(), orFailure) << Said();
  // The embedded file is taken whole first: the holder is named as a program, not a table.
  if (GetParam() == TestEngine::SQLite) {
    EXPECT_TRUE(errors_.join(QLatin1Char('\n')).contains("Profil FIRMA má otevřený jiný program")) << Said();
  } else {
    EXPECT_TRUE(errors_.contains("Tabulku FIRM v profilu FIRMA nebylo možné otevřít.")) << Said();
  }
  EXPECT_EQ(Log().last(), "Kontrola profilu FIRMA se nezdařila.");
  ASSERT_TRUE(holder.Rollback());
  EXPECT_EQ(Count("FIRM"), 5);  // the repeated key is still there
  EXPECT_FALSE(QFileInfo::exists(tempFolder_));
  EXPECT_FALSE(TempAliasExists());
}

// Rows of SELSET whose table is gone are deleted; selection tables no row names
// are deleted (v7 in lower case keeps V7); a module's table beginning with V is
// kept; a FNAME that is no plain table name names no table.
TEST_P(RepairTest, CleanSelectionsDeletesOnlyUnusedSelections) {
  for (const char* name : {"V1", "V3", "V7"}) MakeVTable(name, true);
  MakeVTable("VMODUL", false);
  for (const char* fname : {"V1", "V2", "v7", "../V1"}) AddSelection(fname);
  t_.CheckSelections = true;
  ASSERT_EQ(Run(), orSuccess) << Said();
  const QStringList tables = Tables();
  EXPECT_TRUE(tables.contains("V1"));
  EXPECT_FALSE(tables.contains("V3"));
  EXPECT_TRUE(tables.contains("V7"));
  EXPECT_TRUE(tables.contains("VMODUL"));
  EXPECT_EQ(Count("SELSET"), 2);
  QStringList lines = Log().mid(2);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, QStringList({"Kontrola výběrů", "Smazán soubor výběru V3", "Smazán výběr ../V1", "Smazán výběr V2"}));
  EXPECT_TRUE(monitor_.contains("    Smazán soubor výběru V3")) << Said();
}

// The tables the window offers for a profile of the server; none for one that does not open.
TEST_P(RepairTest, ProfileTablesAreTheServersTablesOfTheProfile) {
  TOspreyProfil server;
  server.SetProfilPath(path_);
  server.Alias = kAlias;
  const QStringList tables = manager_.ProfileTables(server);
  EXPECT_TRUE(tables.contains(QStringLiteral("FIRM"), Qt::CaseInsensitive)) << tables.join(',').toStdString();
  EXPECT_TRUE(tables.contains(QStringLiteral("SELSET"), Qt::CaseInsensitive)) << tables.join(',').toStdString();
  TOspreyProfil missing;
  missing.SetProfilPath(root_.path() + QStringLiteral("/data/CHYBI"));
  errors_.clear();
  EXPECT_TRUE(manager_.ProfileTables(missing).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(SQLite, RepairTest, ::testing::Values(TestEngine::SQLite), TestEngineName);
INSTANTIATE_TEST_SUITE_P(PostgreSQL, RepairTest, ::testing::Values(TestEngine::PostgreSQL), TestEngineName);

// The template section: ProfilCount with a gap, the keys written back, equality
// and emptiness.
TEST(RepairTemplateTest, IniSectionEqualityAndEmptiness) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath("Repair.ini");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Noc]\r\nCheckSelections=1\r\nProfilCount=3\r\nProfilName_1=FIRMA\r\nProfilPath_1=DIRECT:///srv/FIRMA\r\n"
            "Tables_1=FIRM,PERSON\r\nProfilName_2=\r\nTables_2=NOTE\r\nProfilName_3=BRNO\r\nProfilPath_3=\r\nTables_3=\r\n");
  }
  TRepairManager manager;
  TRepairTemplate a(manager);
  a.Name = QStringLiteral("Noc");
  TIniFile ini(file);
  a.LoadFromIni(ini);
  ASSERT_EQ(a.Profiles().Count(), 2);
  EXPECT_EQ(a.Profiles().GetItem(0)->Alias, "FIRMA");
  EXPECT_EQ(a.Profiles().GetItem(0)->ProfilPath, "DIRECT:///srv/FIRMA");
  EXPECT_EQ(a.Profiles().GetItem(1)->Alias, "BRNO");
  EXPECT_EQ(a.TableCount(), 2);
  EXPECT_TRUE(a.CheckSelections);
  EXPECT_FALSE(a.IsEmpty());

  TRepairTemplate b(manager);
  b.Name = QStringLiteral("Kopie");
  b.Assign(a);
  EXPECT_TRUE(b.IsEqual(a));
  b.Profiles().GetItem(0)->Tables = QStringLiteral("FIRM");
  EXPECT_FALSE(b.IsEqual(a));
  b.Profiles().GetItem(0)->Tables = QStringLiteral("FIRM,PERSON");
  b.Name = QStringLiteral("Noc");
  b.SaveToIni(ini);
  TRepairTemplate c(manager);
  c.Name = QStringLiteral("Noc");
  c.LoadFromIni(ini);
  EXPECT_TRUE(c.IsEqual(a));
  EXPECT_EQ(ini.ReadInteger("Noc", "ProfilCount", 0), 2);
  EXPECT_EQ(ini.ReadString("Noc", "ProfilName_2", ""), "BRNO");

  c.CheckSelections = false;
  c.Profiles().GetItem(0)->Tables = QStringLiteral(" , ");
  EXPECT_TRUE(c.IsEmpty());
  EXPECT_EQ(c.EmptyReason(), "Není vybrána žádná tabulka ke kontrole.");
}

// Checking a profile of the server in the window adds it once, with its path and no
// table yet; unchecking removes it.
TEST(RepairTemplateTest, ChoosingAProfileAddsItOnceAndUncheckingRemovesIt) {
  TRepairManager manager;
  TRepairTemplate t(manager);
  TOspreyProfil server;
  server.Alias = QStringLiteral("FIRMA");
  server.ProfilPath = QStringLiteral("DIRECT:///srv/FIRMA");
  TRepairProfil* added = t.Profiles().SetChosen(server, true);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->Alias, "FIRMA");
  EXPECT_EQ(added->ProfilPath, "DIRECT:///srv/FIRMA");
  EXPECT_EQ(added->Tables, "");
  added->Tables = QStringLiteral("FIRM");
  EXPECT_EQ(t.Profiles().SetChosen(server, true), nullptr);  // chosen already: kept as it is
  ASSERT_EQ(t.Profiles().Count(), 1);
  EXPECT_EQ(t.Profiles().GetItem(0)->Tables, "FIRM");
  EXPECT_EQ(t.Profiles().SetChosen(server, false), nullptr);
  EXPECT_EQ(t.Profiles().Count(), 0);
  EXPECT_EQ(t.Profiles().SetChosen(server, false), nullptr);  // not chosen: nothing to do
}

TEST(RepairNamesTest, PlainNamesAndTheSelectionShape) {
  for (const char* ok : {"FIRM", "V12", "_X1", "tabulka"}) EXPECT_TRUE(RepairNames::IsPlainTableName(ok)) << ok;
  for (const char* bad : {"", "1A", "../V1", "A B", "X;DROP", "#Tmp_FIRM", "$R", "A\"B", "FIRM.tbl"})
    EXPECT_FALSE(RepairNames::IsPlainTableName(bad)) << bad;
  const QStringList shape = {"ID", "CPCX", "CX", "CW", "CPCO", "CO", "CPCOB", "COB", "SORTSTRING", "X", "Y"};
  EXPECT_TRUE(RepairNames::HasSelectionShape(shape));
  EXPECT_FALSE(RepairNames::HasSelectionShape(shape.mid(1)));
  EXPECT_FALSE(RepairNames::HasSelectionShape(shape + QStringList{"Z"}));
}

}  // namespace
