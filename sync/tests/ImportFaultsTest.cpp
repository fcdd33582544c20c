// Imports under real faults, with the real programs: an embedded profile on a
// small tmpfs that fills during the import, a PostgreSQL server that stops
// during an import or cannot be reached at its start, and two Plover runs that
// take the same package into one profile at once. A failed import leaves the
// profile and the package as they were, a later run imports the package whole,
// and no run reports a failure as a success.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "Cp1250.h"
#include "FileSystem.h"
#include "IniFile.h"
#include "PellSqliteConnection.h"
#include "PgTestCluster.h"
#include "Registry.h"
#include "SyncTestSupport.h"

namespace {

const QString kBin = QStringLiteral(PELL_BUILD_DIR "/bin/");
constexpr int kFirms = 5000;

class ImportFaults : public SyncProgramTestBase {
 protected:
  // Praha (embedded) and Brno at BrnoPlace as partners; Praha gets kFirms new
  // firms and Tern packs them for Brno. The package's path.
  // BeforeExport changes Praha before Tern exports it.
  QString PrepareSites(const QString& brnoPlace, const std::function<void()>& beforeExport = {}) {
    brno_ = brnoPlace;
    EXPECT_EQ(Sites({"create", praha_, "1", "Praha"}), 0);
    EXPECT_EQ(Sites({"create", brno_, "2", "Brno"}), 0);
    EXPECT_EQ(Sites({"partner", praha_, "2", "Brno", brno_}), 0);
    EXPECT_EQ(Sites({"partner", brno_, "1", "Praha", praha_}), 0);
    EXPECT_EQ(Sites({"change", praha_, "1", QString::number(kFirms)}), 0);
    if (beforeExport) beforeExport();
    const QString package = Path(QStringLiteral("out/Od Praha pro Brno.xpk"));
    QDir().mkpath(QFileInfo(package).path());
    const QString ini = QDir(home_).filePath(QStringLiteral("Tern.ini"));
    {
      TIniFile tern(ini);
      const QString t = QStringLiteral("Praha pro Brno");
      const QString brnoPath = brno_.contains(QStringLiteral("://")) ? brno_ : QStringLiteral("DIRECT://") + brno_;
      tern.WriteInteger(t, QStringLiteral("SourceProfilNum"), 1);
      tern.WriteString(t, QStringLiteral("SourceProfilName"), QStringLiteral("PRAHA"));
      tern.WriteString(t, QStringLiteral("SourceProfilPath"), QStringLiteral("DIRECT://") + praha_);
      tern.WriteString(t, QStringLiteral("Tables"), QStringLiteral("FIRM,PERSON"));
      tern.WriteInteger(t, QStringLiteral("FilterTime"), 3);
      tern.WriteString(t, QStringLiteral("FileName"), package);
      tern.WriteInteger(t, QStringLiteral("DestProfilNum"), 2);
      tern.WriteString(t, QStringLiteral("DestProfilName"), QStringLiteral("Brno"));
      tern.WriteString(t, QStringLiteral("DestProfilPath"), brnoPath);
    }
    QByteArray output;
    EXPECT_EQ(Program(QStringLiteral("Tern"), {QStringLiteral("/INI=") + ini, QStringLiteral("/TEMPLATE=Praha pro Brno"),
                                               QStringLiteral("/EXECUTE")},
                      &output),
              0)
        << output.toStdString();
    EXPECT_TRUE(QFileInfo::exists(package));
    return package;
  }

  // Plover's arguments for the package with the program home Home (a template
  // without a package file; /FILE names it).
  QStringList PloverArgs(const QString& home, const QString& package) {
    const QString ini = QDir(home).filePath(QStringLiteral("Plover.ini"));
    TIniFile plover(ini);
    plover.WriteString(QStringLiteral("Příjem"), QStringLiteral("FileName"), QString());
    plover.WriteInteger(QStringLiteral("Příjem"), QStringLiteral("ActionAfterImport"), 0);
    return {QStringLiteral("/INI=") + ini, QStringLiteral("/LOG=") + QDir(home).filePath(QStringLiteral("Plover.csv")),
            QStringLiteral("/TEMPLATE=Příjem"), QStringLiteral("/FILE=") + package, QStringLiteral("/EXECUTE")};
  }
  int Plover(const QString& package, QByteArray* output) { return Program(QStringLiteral("Plover"), PloverArgs(home_, package), output); }

  // The row count of Table at Place as PellSyncSites shows it; -1 when not shown.
  int Count(const QString& place, const QString& table) {
    QByteArray output;
    EXPECT_EQ(Sites({QStringLiteral("show"), place}, &output), 0) << output.toStdString();
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("  %1 *: (\\d+) řád(?:ek|ky|ků)").arg(table)).match(QString::fromUtf8(output));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
  }

  // The package is untouched and nothing of it is at Brno.
  void ExpectNothingApplied(const QString& package, int firmsBefore) {
    EXPECT_TRUE(QFileInfo::exists(package));
    EXPECT_EQ(Count(brno_, QStringLiteral("FIRM")), firmsBefore);
    EXPECT_EQ(Count(brno_, QStringLiteral("SYNEVENT")), 0);
  }
  // A second run imports the whole package.
  void ExpectWholeImportNow(const QString& package, int firmsBefore) {
    QByteArray output;
    EXPECT_EQ(Plover(package, &output), 0) << output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(package));
    EXPECT_EQ(Count(brno_, QStringLiteral("FIRM")), firmsBefore + kFirms);
    EXPECT_EQ(Count(brno_, QStringLiteral("SYNEVENT")), 1);
  }

  // Fills the disk of the folder Disk up to Left bytes of free space.
  static void FillDisk(const QString& disk, qint64 left) {
    struct statvfs st {};
    ASSERT_EQ(::statvfs(QFile::encodeName(disk).constData(), &st), 0);
    qint64 size = qint64(st.f_bavail) * qint64(st.f_frsize) - left;
    QFile filler(QDir(disk).filePath(QStringLiteral("filler")));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(1 << 16, 'x');
    while (size > 0) {
      const qint64 n = filler.write(block.constData(), std::min<qint64>(size, block.size()));
      ASSERT_GT(n, 0);
      size -= n;
    }
  }

  // Whether Pid is stopped (by a signal): its state in /proc is 'T'.
  static bool Stopped(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    const qsizetype end = line.lastIndexOf(')');
    return end > 0 && line.mid(end + 2, 1) == "T";
  }

  // A Plover run started with its own program home and user home (its own
  // single-instance lock), as another account on the same shared folder.
  std::unique_ptr<QProcess> StartPlover(const QString& name, const QString& package, const QString& stopAt = QString()) {
    auto p = std::make_unique<QProcess>();
    const QString home = Dir(name);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!stopAt.isEmpty()) env.insert(QStringLiteral("PELLANE_PLOVER_STOP_AT"), stopAt);
    env.insert(QStringLiteral("HOME"), Dir(name + QStringLiteral("_user")));
    env.insert(QStringLiteral("PELLANE_HOME"), home);
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(kBin + QStringLiteral("Plover"), PloverArgs(home, package));
    EXPECT_TRUE(p->waitForStarted(60000));
    return p;
  }
  // Tern on the fixture's template, stopped at StopAt (PELLANE_TERN_STOP_AT).
  std::unique_ptr<QProcess> StartTern(const QString& stopAt) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PELLANE_TERN_STOP_AT"), stopAt);
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(kBin + QStringLiteral("Tern"), {QStringLiteral("/INI=") + QDir(home_).filePath(QStringLiteral("Tern.ini")),
                                            QStringLiteral("/TEMPLATE=Praha pro Brno"), QStringLiteral("/EXECUTE")});
    EXPECT_TRUE(p->waitForStarted(60000));
    return p;
  }
  // Whether the process stopped itself (at its stop point) before it ended.
  static bool WaitStopped(QProcess& p) {
    const QDeadlineTimer deadline(120000);
    while (!deadline.hasExpired() && p.state() == QProcess::Running && !Stopped(p.processId())) p.waitForFinished(5);
    return Stopped(p.processId());
  }
  // Its exit status once it ended, its output in Output.
  static int Ended(QProcess& p, QByteArray* output) {
    EXPECT_TRUE(p.waitForFinished(300000));
    *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : 1000 + p.exitCode();
  }
  // The tool log of the Plover run whose program home is Name (below the root, or a path).
  QString ToolLog(const QString& name) {
    return Cp1250::decode(ReadFile(QDir(Dir(name)).filePath(QStringLiteral("Plover.csv"))));
  }

  // Three runs with homes of their own: the first applies the package; the
  // second, started on the same file while the first imports, leaves it to the
  // first; the third, on a copy of it, waits for the first one's transaction
  // and then finds the package in the profile. ImportRuns tells when the
  // first one's import transaction has begun. The first is held stopped
  // inside its transaction until the second has ended: otherwise a fast first
  // run may have renamed the package before the second one looks for it.
  void ImportOnceOfThreeRuns(const QString& package, const std::function<bool()>& importRuns) {
    const int firms = Count(brno_, QStringLiteral("FIRM"));
    const QString copy = QDir(Dir(QStringLiteral("copy"))).filePath(QFileInfo(package).fileName());
    ASSERT_TRUE(QFile::copy(package, copy));
    std::unique_ptr<QProcess> first = StartPlover(QStringLiteral("first"), package);
    const QDeadlineTimer deadline(120000);
    bool running = false;
    while (!deadline.hasExpired() && first->state() == QProcess::Running && !(running = importRuns())) first->waitForFinished(5);
    ASSERT_TRUE(running) << "the first import did not begin: " << first->readAll().toStdString();
    const pid_t firstPid = pid_t(first->processId());
    ASSERT_EQ(::kill(firstPid, SIGSTOP), 0);
    auto resume = qScopeGuard([firstPid] { ::kill(firstPid, SIGCONT); });
    std::unique_ptr<QProcess> second = StartPlover(QStringLiteral("second"), package);
    std::unique_ptr<QProcess> third = StartPlover(QStringLiteral("third"), copy);
    QByteArray out1, out2, out3;
    EXPECT_EQ(Ended(*second, &out2), 0) << out2.toStdString();
    resume.dismiss();
    ::kill(firstPid, SIGCONT);
    EXPECT_EQ(Ended(*first, &out1), 0) << out1.toStdString();
    EXPECT_EQ(Ended(*third, &out3), 0) << out3.toStdString();
    EXPECT_TRUE(ToolLog(QStringLiteral("second")).contains(QStringLiteral("jiný běh příjmu"))) << ToolLog(QStringLiteral("second")).toStdString();
    EXPECT_TRUE(ToolLog(QStringLiteral("third")).contains(QStringLiteral("už v profilu"))) << ToolLog(QStringLiteral("third")).toStdString();
    EXPECT_EQ(Count(brno_, QStringLiteral("FIRM")), firms + kFirms);
    EXPECT_EQ(Count(brno_, QStringLiteral("SYNEVENT")), 1);
    // Both files are done with: neither is taken again.
    EXPECT_FALSE(QFileInfo::exists(package));
    EXPECT_FALSE(QFileInfo::exists(copy));
  }
};

// Whether a process holds an exclusive flock on File (the package claim), read
// from /proc/locks without taking it.
bool ClaimedByAProcess(const QString& file) {
  struct stat st {};
  if (::stat(QFile::encodeName(file).constData(), &st) != 0) return false;
  QFile locks(QStringLiteral("/proc/locks"));
  if (!locks.open(QIODevice::ReadOnly)) return false;
  const QByteArray inode = ':' + QByteArray::number(qulonglong(st.st_ino)) + ' ';
  for (const QByteArray& line : locks.readAll().split('\n')) {
    if (line.contains("FLOCK") && line.contains("WRITE") && line.contains(inode)) return true;
  }
  return false;
}

// The claimed name under which a run holds Package (it moved it there), or empty.
QString ClaimedName(const QString& package) {
  const QFileInfo info(package);
  for (const QFileInfo& entry : info.dir().entryInfoList(QDir::Files)) {
    if (entry.fileName().startsWith(info.fileName()) && entry.fileName().endsWith(QStringLiteral(".importing")))
      return entry.absoluteFilePath();
  }
  return {};
}

TEST_F(ImportFaults, OnePackageOfThreeRunsIsImportedOnce) {
  const QString package = PrepareSites(Path(QStringLiteral("data/BRNO")));
  TSqliteConnection probe(QDir(brno_).filePath(QStringLiteral("profile.db")), false, false);
  // The import has begun when the package is claimed, its checks are over (the
  // run has logged the start of the import) and the profile is being written: a
  // write of the run's start-up or of its checks is not the import.
  ImportOnceOfThreeRuns(package, [this, &probe, &package] {
    return ClaimedByAProcess(ClaimedName(package)) && ToolLog(QStringLiteral("first")).contains(QStringLiteral("Probíhá příjem")) &&
           probe.InUseByOthers();
  });
}

// A run that started on a package keeps it, however slowly it goes on: held
// after its start, it still imports the package, and a run started later on
// the same file leaves it to the first instead of taking it away (after which
// the first would find no file and fail).
TEST_F(ImportFaults, ARunThatStartedOnAPackageKeepsIt) {
  const QString package = PrepareSites(Path(QStringLiteral("data/BRNO")));
  const int firms = Count(brno_, QStringLiteral("FIRM"));
  std::unique_ptr<QProcess> held = StartPlover(QStringLiteral("held"), package, QStringLiteral("execute"));
  const qint64 heldPid = held->processId();
  const QDeadlineTimer deadline(120000);
  while (!deadline.hasExpired() && held->state() == QProcess::Running && !Stopped(heldPid)) held->waitForFinished(5);
  ASSERT_TRUE(Stopped(heldPid)) << "the run did not reach its import: " << held->readAll().toStdString();
  auto resume = qScopeGuard([heldPid] { ::kill(pid_t(heldPid), SIGCONT); });
  std::unique_ptr<QProcess> later = StartPlover(QStringLiteral("later"), package);
  QByteArray heldOutput, laterOutput;
  EXPECT_EQ(Ended(*later, &laterOutput), 0) << laterOutput.toStdString();
  resume.dismiss();
  ::kill(pid_t(heldPid), SIGCONT);
  EXPECT_EQ(Ended(*held, &heldOutput), 0) << heldOutput.toStdString() << ToolLog(QStringLiteral("held")).toStdString();
  EXPECT_TRUE(ToolLog(QStringLiteral("later")).contains(QStringLiteral("jiný běh příjmu"))) << ToolLog(QStringLiteral("later")).toStdString();
  EXPECT_EQ(Count(brno_, QStringLiteral("FIRM")), firms + kFirms);
  EXPECT_EQ(Count(brno_, QStringLiteral("SYNEVENT")), 1);
  EXPECT_FALSE(QFileInfo::exists(package));
}

// The import killed (SIGKILL) in the middle of its transaction: nothing of it stays.
TEST_F(ImportFaults, AKilledImportLeavesNothingAndTheNextOneTakesAll) {
  const QString package = PrepareSites(Path(QStringLiteral("data/BRNO")));
  const int firms = Count(brno_, QStringLiteral("FIRM"));
  TSqliteConnection probe(QDir(brno_).filePath(QStringLiteral("profile.db")), false, false);
  std::unique_ptr<QProcess> plover = StartPlover(QStringLiteral("killed"), package);
  const QDeadlineTimer deadline(120000);
  bool running = false;
  while (!deadline.hasExpired() && plover->state() == QProcess::Running && !(running = probe.InUseByOthers())) plover->waitForFinished(5);
  ASSERT_TRUE(running) << "the import did not begin: " << plover->readAll().toStdString();
  plover->kill();
  ASSERT_TRUE(plover->waitForFinished(60000));
  // The package waits under its name, or under the name the run claimed it by
  // (the profile was already open for the run's checks before the claim moved it).
  EXPECT_TRUE(QFileInfo::exists(package) || !ClaimedName(package).isEmpty());
  EXPECT_EQ(Count(brno_, QStringLiteral("FIRM")), firms);
  EXPECT_EQ(Count(brno_, QStringLiteral("SYNEVENT")), 0);
  ExpectWholeImportNow(package, firms);
  EXPECT_TRUE(ClaimedName(package).isEmpty());
}

// Tern writes its next package under the name of the one being imported, after
// that one was applied and before it is renamed: the run renames only what it
// read (it holds it under a name of its own), the newer package keeps the name
// and the next run imports it.
TEST_F(ImportFaults, APackageWrittenUnderTheNameOfOneBeingImportedIsTheNextOne) {
  const QString package = PrepareSites(Path(QStringLiteral("data/BRNO")));
  const int firms = Count(brno_, QStringLiteral("FIRM"));
  const QByteArray first = ReadFile(package);
  std::unique_ptr<QProcess> held = StartPlover(QStringLiteral("held"), package, QStringLiteral("treat"));
  const qint64 heldPid = held->processId();
  const QDeadlineTimer deadline(120000);
  while (!deadline.hasExpired() && held->state() == QProcess::Running && !Stopped(heldPid)) held->waitForFinished(5);
  ASSERT_TRUE(Stopped(heldPid)) << "the run did not reach the rename of its package: " << held->readAll().toStdString();
  auto resume = qScopeGuard([heldPid] { ::kill(pid_t(heldPid), SIGCONT); });
  ASSERT_EQ(Sites({"change", praha_, "1", "7"}), 0);
  QByteArray output;
  ASSERT_EQ(Program(QStringLiteral("Tern"), {QStringLiteral("/INI=") + QDir(home_).filePath(QStringLiteral("Tern.ini")),
                                             QStringLiteral("/TEMPLATE=Praha pro Brno"), QStringLiteral("/EXECUTE")},
                    &output),
            0)
      << output.toStdString();
  const QByteArray newer = ReadFile(package);
  ASSERT_NE(newer, first);
  resume.dismiss();
  ::kill(pid_t(heldPid), SIGCONT);
  EXPECT_EQ(Ended(*held, &output), 0) << output.toStdString() << ToolLog(QStringLiteral("held")).toStdString();
  EXPECT_TRUE(ToolLog(QStringLiteral("held")).contains(QStringLiteral("byl dokončen"))) << ToolLog(QStringLiteral("held")).toStdString();
  EXPECT_EQ(ReadFile(package), newer);
  const QStringList imported = QDir(QFileInfo(package).path()).entryList({QStringLiteral("*.xpb")}, QDir::Files);
  ASSERT_EQ(imported.size(), 1) << imported.join(',').toStdString();
  EXPECT_EQ(ReadFile(QDir(QFileInfo(package).path()).filePath(imported.first())), first);
  EXPECT_EQ(Count(brno_, QStringLiteral("FIRM")), firms + kFirms);
  // The next run takes the newer package: Brno has every firm of Praha.
  EXPECT_EQ(Plover(package, &output), 0) << output.toStdString();
  EXPECT_EQ(Count(brno_, QStringLiteral("FIRM")), firms + kFirms + 7);
  EXPECT_EQ(Count(brno_, QStringLiteral("SYNEVENT")), 2);
  EXPECT_FALSE(QFileInfo::exists(package));
}

// A run killed (SIGKILL) after it moved the package to its claimed name, before
// (claimed) or after (treat) its rows were committed: the next run finds the
// package there and imports it, or only treats it when its rows are in; nothing
// is imported twice and nothing is left under the claimed name.
TEST_F(ImportFaults, APackageOfAKilledRunIsTakenByTheNextRun) {
  const QString package = PrepareSites(Path(QStringLiteral("data/BRNO")));
  const int firms = Count(brno_, QStringLiteral("FIRM"));
  const QString copy = Path(QStringLiteral("package.copy"));
  ASSERT_TRUE(QFile::copy(package, copy));
  for (const char* stopAt : {"claimed", "treat"}) {
    SCOPED_TRACE(stopAt);
    QFile::remove(package);
    ASSERT_TRUE(QFile::copy(copy, package));
    std::unique_ptr<QProcess> killed = StartPlover(QStringLiteral("killed_%1").arg(QLatin1String(stopAt)), package, QLatin1String(stopAt));
    const qint64 pid = killed->processId();
    const QDeadlineTimer deadline(120000);
    while (!deadline.hasExpired() && killed->state() == QProcess::Running && !Stopped(pid)) killed->waitForFinished(5);
    ASSERT_TRUE(Stopped(pid)) << killed->readAll().toStdString();
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    ASSERT_TRUE(killed->waitForFinished(60000));
    EXPECT_FALSE(QFileInfo::exists(package));
    ASSERT_FALSE(ClaimedName(package).isEmpty());
    QByteArray output;
    EXPECT_EQ(Plover(package, &output), 0) << output.toStdString() << ToolLog(home_).toStdString();
    EXPECT_TRUE(ClaimedName(package).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(package));
    EXPECT_EQ(Count(brno_, QStringLiteral("FIRM")), firms + kFirms);
    EXPECT_EQ(Count(brno_, QStringLiteral("SYNEVENT")), 1);
  }
  EXPECT_EQ(QDir(QFileInfo(package).path()).entryList({QStringLiteral("*.xpb")}, QDir::Files).size(), 2);
}

// A run that does not get to import its package (stopped by SIGTERM, as the
// planner stops it) puts it back under its name while Tern exports the next
// change for it: Tern looked at every name the package waits under, so its new
// package holds the old one's rows, and Brno ends level with Praha each time.
TEST_F(ImportFaults, APackagePutBackWhileTernExportsIsNeverReplacedUnread) {
  const QString package = PrepareSites(Path(QStringLiteral("data/BRNO")));
  const QString ternIni = QDir(home_).filePath(QStringLiteral("Tern.ini"));
  TIniFile(ternIni).WriteInteger(QStringLiteral("Praha pro Brno"), QStringLiteral("FilterTime"), 0);  // since the last package
  const QString ternLog = QDir(home_).filePath(QStringLiteral("Tern.csv"));
  int round = 0;
  // Held after the claim's lock (the package still under its name) or after its move.
  for (const char* stopAt : {"claimed", "claim", "claimed"}) {
    SCOPED_TRACE(::testing::Message() << "round " << round << " " << stopAt);
    if (round++ > 0) {
      // The package waiting at the start of the round: Praha's next change.
      ASSERT_EQ(Sites({"change", praha_, "1", "3"}), 0);
      QByteArray output;
      ASSERT_EQ(Program(QStringLiteral("Tern"), {QStringLiteral("/INI=") + ternIni, QStringLiteral("/TEMPLATE=Praha pro Brno"),
                                                 QStringLiteral("/EXECUTE")},
                        &output),
                0)
          << output.toStdString();
    }
    ASSERT_TRUE(QFileInfo::exists(package));
    ASSERT_EQ(Sites({"change", praha_, "1", "7"}), 0);
    std::unique_ptr<QProcess> plover = StartPlover(QStringLiteral("stopped_%1").arg(round), package, QLatin1String(stopAt));
    ASSERT_TRUE(WaitStopped(*plover)) << plover->readAll().toStdString();
    auto resumePlover = qScopeGuard([&plover] { ::kill(pid_t(plover->processId()), SIGCONT); });
    std::unique_ptr<QProcess> tern = StartTern(QStringLiteral("pack"));
    ASSERT_TRUE(WaitStopped(*tern)) << tern->readAll().toStdString();
    auto resumeTern = qScopeGuard([&tern] { ::kill(pid_t(tern->processId()), SIGCONT); });
    // The stop request: the run ends without importing and puts the package back.
    ::kill(pid_t(plover->processId()), SIGTERM);
    resumePlover.dismiss();
    ::kill(pid_t(plover->processId()), SIGCONT);
    QByteArray output;
    EXPECT_EQ(Ended(*plover, &output), 1) << output.toStdString();
    EXPECT_TRUE(QFileInfo::exists(package));
    EXPECT_TRUE(ClaimedName(package).isEmpty());
    resumeTern.dismiss();
    ::kill(pid_t(tern->processId()), SIGCONT);
    EXPECT_EQ(Ended(*tern, &output), 0) << output.toStdString();
    EXPECT_EQ(QString(Cp1250::decode(ReadFile(ternLog))).count(QStringLiteral("dosud nepřevzal")), round);
    EXPECT_EQ(Plover(package, &output), 0) << output.toStdString();
    EXPECT_EQ(Count(brno_, QStringLiteral("FIRM")), Count(praha_, QStringLiteral("FIRM")));
  }
}

// A package that came under the name after Tern looked (one Tern did not see,
// so its rows are not in the new package) is not replaced: the run fails and
// the next one takes its rows in.
TEST_F(ImportFaults, TernLeavesAPackageThatCameUnderItsNameAfterItLooked) {
  const QString package = PrepareSites(Path(QStringLiteral("data/BRNO")));
  const QByteArray waiting = ReadFile(package);
  ASSERT_TRUE(QFile::rename(package, Path(QStringLiteral("elsewhere.xpk"))));
  std::unique_ptr<QProcess> tern = StartTern(QStringLiteral("pack"));
  ASSERT_TRUE(WaitStopped(*tern)) << tern->readAll().toStdString();
  auto resume = qScopeGuard([&tern] { ::kill(pid_t(tern->processId()), SIGCONT); });
  ASSERT_TRUE(QFile::rename(Path(QStringLiteral("elsewhere.xpk")), package));
  resume.dismiss();
  ::kill(pid_t(tern->processId()), SIGCONT);
  QByteArray output;
  EXPECT_EQ(Ended(*tern, &output), 9) << output.toStdString();
  EXPECT_TRUE(output.contains("zůstává na místě")) << output.toStdString();
  EXPECT_EQ(ReadFile(package), waiting);
  EXPECT_EQ(QDir(QFileInfo(package).path()).entryList(QDir::Files).size(), 1);
}

// A run that finds its package taken by another run, whichever step the other
// one is at (holding it under its name, moved to its claimed name, applied),
// imports nothing and ends 0 saying so.
TEST_F(ImportFaults, ARunThatLosesItsPackageAtAnyStepEndsWithTheOtherRun) {
  const QString package = PrepareSites(Path(QStringLiteral("data/BRNO")));
  const QString copy = Path(QStringLiteral("package.copy"));
  ASSERT_TRUE(QFile::copy(package, copy));
  for (const char* stopAt : {"claim", "claimed", "treat"}) {
    SCOPED_TRACE(stopAt);
    if (!QFileInfo::exists(package)) {
      ASSERT_TRUE(QFile::copy(copy, package));
    }
    std::unique_ptr<QProcess> first = StartPlover(QStringLiteral("first_%1").arg(QLatin1String(stopAt)), package, QLatin1String(stopAt));
    ASSERT_TRUE(WaitStopped(*first)) << first->readAll().toStdString();
    auto resume = qScopeGuard([&first] { ::kill(pid_t(first->processId()), SIGCONT); });
    const QString second = QStringLiteral("second_%1").arg(QLatin1String(stopAt));
    std::unique_ptr<QProcess> late = StartPlover(second, package);
    QByteArray output;
    EXPECT_EQ(Ended(*late, &output), 0) << output.toStdString();
    EXPECT_TRUE(ToolLog(second).contains(QStringLiteral("převzal jiný běh"))) << ToolLog(second).toStdString();
    resume.dismiss();
    ::kill(pid_t(first->processId()), SIGCONT);
    EXPECT_EQ(Ended(*first, &output), 0) << output.toStdString();
  }
  EXPECT_EQ(Count(brno_, QStringLiteral("SYNEVENT")), 1);
}

// What another account puts at a claimed name in a shared package folder
// (sticky, or writable by a group) is no leftover of this account's runs: a
// file that is no package and a link (here to a package in this account's
// private folder) are left alone and named once in the log, and the package
// itself is taken in the same run. A damaged leftover of this account's own is
// set aside under a name that says so.
TEST_F(ImportFaults, WhatStandsAtAClaimedNameTakesNothingFromThePackage) {
  const QString made = PrepareSites(Path(QStringLiteral("data/BRNO")));
  const int firms = Count(brno_, QStringLiteral("FIRM"));
  const QByteArray bytes = ReadFile(made);
  ASSERT_TRUE(QFile::remove(made));
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // The other account reaches the shared folders (and no further).
  ASSERT_EQ(::chmod(QFile::encodeName(Path(QString())).constData(), 0711), 0);
  const QString secret = QDir(Dir(QStringLiteral("private"))).filePath(QStringLiteral("soukromý.xpk"));
  ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(secret).path()).constData(), 0700), 0);
  WriteFile(secret, bytes);
  // Another account's hand: a process of its own.
  const auto asNobody = [](const QStringList& command) {
    return QProcess::execute(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                                                     QStringLiteral("--clear-groups"), QStringLiteral("--")} +
                                                            command);
  };
  struct TFolder {
    const char* name;
    unsigned mode;
  };
  struct TPlant {
    const char* what;
    std::function<void(const QString&)> make;
    bool setAside;
  };
  const TPlant plants[] = {
      {"junk", [&](const QString& at) { ASSERT_EQ(asNobody({QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo žádný balík > \"$0\""), at}), 0); }, false},
      {"link", [&](const QString& at) { ASSERT_EQ(asNobody({QStringLiteral("ln"), QStringLiteral("-s"), secret, at}), 0); }, false},
      {"damaged own", [&](const QString& at) { WriteFile(at, bytes.left(bytes.size() / 2)); }, true},
  };
  int run = 0;
  for (const TFolder& folder : {TFolder{"sticky", 01777}, TFolder{"group", 02770}}) {
    const QString shared = Dir(QLatin1String(folder.name));
    ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), 0, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), folder.mode), 0);
    const QString package = QDir(shared).filePath(QStringLiteral("Od Praha pro Brno.xpk"));
    const QString claimed = package + QStringLiteral(".importing");
    for (const TPlant& plant : plants) {
      SCOPED_TRACE(::testing::Message() << folder.name << " " << plant.what);
      WriteFile(package, bytes);
      plant.make(claimed);
      const QByteArray planted = ReadFile(claimed);
      const QString home = QStringLiteral("run_%1").arg(++run);
      std::unique_ptr<QProcess> plover = StartPlover(home, package);
      QByteArray output;
      EXPECT_EQ(Ended(*plover, &output), 0) << output.toStdString() << ToolLog(home).toStdString();
      EXPECT_FALSE(QFileInfo::exists(package));
      EXPECT_EQ(QDir(shared).entryList({QStringLiteral("*.xpb")}, QDir::Files).size(), 1);
      const QStringList named = ToolLog(home).split(QLatin1Char('\n')).filter(claimed);
      EXPECT_EQ(named.size(), 1) << ToolLog(home).toStdString();
      if (plant.setAside) {
        EXPECT_FALSE(FileSystem::Exists(claimed));
        EXPECT_EQ(ReadFile(claimed + QStringLiteral(".poskozeny")), planted);
      } else {
        EXPECT_TRUE(FileSystem::Exists(claimed));
        EXPECT_EQ(FileSystem::Status(claimed, false).Owner, nobody->pw_uid);
        EXPECT_EQ(ReadFile(claimed), planted);
      }
      for (const QString& name : QDir(shared).entryList(QDir::Files | QDir::System | QDir::Hidden)) QFile::remove(QDir(shared).filePath(name));
    }
  }
  EXPECT_EQ(ReadFile(secret), bytes);
  EXPECT_EQ(Count(brno_, QStringLiteral("FIRM")), firms + kFirms);
  EXPECT_EQ(Count(brno_, QStringLiteral("SYNEVENT")), 1);
}

// --- A full disk on the embedded engine --------------------------------------------

class ImportOnFullDisk : public ImportFaults {
 protected:
  void SetUp() override {
    ImportFaults::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    disk_ = Dir(QStringLiteral("disk"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=48m,mode=0700", "tmpfs", disk_}), 0);
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), disk_});
  }

  // Fills the disk up to Left bytes of free space (the file "filler").
  void Fill(qint64 left) { FillDisk(disk_, left); }

  QString disk_;
  bool mounted_ = false;
};

TEST_F(ImportOnFullDisk, AFailedImportLeavesNothingAndTheNextOneTakesAll) {
  const QString package = PrepareSites(QDir(disk_).filePath(QStringLiteral("BRNO")));
  const int firms = Count(brno_, QStringLiteral("FIRM"));
  // Room for the profile's start, not for the package's rows: the disk fills
  // at different moments of the import.
  for (const int kb : {64, 256, 1024}) {
    Fill(kb * 1024);
    QByteArray output;
    EXPECT_EQ(Plover(package, &output), 9) << kb << " KiB: " << output.toStdString();
    EXPECT_TRUE(output.contains("full")) << kb << " KiB: " << output.toStdString() << ToolLog(home_).toStdString();
    ASSERT_TRUE(QFile::remove(QDir(disk_).filePath(QStringLiteral("filler"))));
    ExpectNothingApplied(package, firms);
  }
  ExpectWholeImportNow(package, firms);
}

// --- The PostgreSQL server lost ---------------------------------------------------

class ImportServerFaults : public ImportFaults, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    ImportFaults::SetUp();
    TPgTestCluster& cluster = TPgTestCluster::Instance();
    ASSERT_TRUE(cluster.Ok()) << cluster.Error().toStdString();
    cluster.WriteSettings();
    TRegistry reg(TRegRoot::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\SOFTWARE\\PELLANE\\Server"), true));
    reg.WriteBool(QStringLiteral("Protocol_Pipe"), true);
    ASSERT_TRUE(cluster.DropDatabases());
  }
  void TearDown() override {
    // The next test finds the server running whatever this one did.
    TPgTestCluster& cluster = TPgTestCluster::Instance();
    if (!cluster.Ok()) {
      EXPECT_TRUE(cluster.Start()) << cluster.Error().toStdString();
    }
  }

  // A connection of our own to the cluster's database Name.
  static PGconn* Connect(const QString& name) {
    return PQconnectdb(TPgTestCluster::Instance().ConnectionInfo(name).constData());
  }
  // True while another session of the database holds a transaction's advisory
  // lock: the import's transaction has begun.
  static bool ImportRuns(PGconn* conn) {
    PGresult* r = PQexec(conn, "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND granted AND pid <> pg_backend_pid()");
    const bool runs = PQresultStatus(r) == PGRES_TUPLES_OK && atoi(PQgetvalue(r, 0, 0)) > 0;
    PQclear(r);
    return runs;
  }
};

TEST_P(ImportServerFaults, AServerStoppedDuringTheImportEndsTheRunWithItsError) {
  const QString package = PrepareSites(QStringLiteral("PIPE://Pellane@localhost\\BRNO"));
  const int firms = Count(brno_, QStringLiteral("FIRM"));
  QProcess plover;
  plover.setProcessChannelMode(QProcess::MergedChannels);
  plover.start(kBin + QStringLiteral("Plover"), PloverArgs(home_, package));
  ASSERT_TRUE(plover.waitForStarted(60000));
  PGconn* watch = Connect(QStringLiteral("BRNO"));
  ASSERT_EQ(PQstatus(watch), CONNECTION_OK);
  const QDeadlineTimer deadline(120000);
  bool running = false;
  while (!deadline.hasExpired() && plover.state() == QProcess::Running && !(running = ImportRuns(watch))) {
    plover.waitForFinished(20);
  }
  PQfinish(watch);
  ASSERT_TRUE(running) << "the import did not begin: " << plover.readAll().toStdString();
  ASSERT_TRUE(TPgTestCluster::Instance().Stop());
  ASSERT_TRUE(plover.waitForFinished(300000));
  const QByteArray output = plover.readAll();
  EXPECT_EQ(plover.exitStatus(), QProcess::NormalExit) << output.toStdString();
  EXPECT_EQ(plover.exitCode(), 9) << output.toStdString();
  EXPECT_TRUE(QString::fromUtf8(output).contains(QStringLiteral("přerušeno"))) << output.toStdString() << ToolLog(home_).toStdString();
  ASSERT_TRUE(TPgTestCluster::Instance().Start()) << TPgTestCluster::Instance().Error().toStdString();
  ExpectNothingApplied(package, firms);
  ExpectWholeImportNow(package, firms);
}

TEST_P(ImportServerFaults, OnePackageOfThreeRunsIsImportedOnce) {
  const QString package = PrepareSites(QStringLiteral("PIPE://Pellane@localhost\\BRNO"));
  PGconn* watch = Connect(QStringLiteral("BRNO"));
  ASSERT_EQ(PQstatus(watch), CONNECTION_OK);
  const auto finish = qScopeGuard([watch] { PQfinish(watch); });
  ImportOnceOfThreeRuns(package, [watch] { return ImportRuns(watch); });
}

TEST_P(ImportServerFaults, AServerThatCannotBeReachedIsAFailedRun) {
  const QString package = PrepareSites(QStringLiteral("PIPE://Pellane@localhost\\BRNO"));
  ASSERT_TRUE(TPgTestCluster::Instance().Stop());
  QByteArray output;
  EXPECT_EQ(Plover(package, &output), 9) << output.toStdString();
  EXPECT_TRUE(QString::fromUtf8(output).contains(QStringLiteral("databázovému serveru"))) << output.toStdString();
  // The other tools of the framework alike (Avocet with a template it does not have:
  // the server is tried first).
  const QString ini = QDir(home_).filePath(QStringLiteral("Tern.ini"));
  EXPECT_EQ(Program(QStringLiteral("Tern"), {QStringLiteral("/INI=") + ini, QStringLiteral("/TEMPLATE=Praha pro Brno"), QStringLiteral("/EXECUTE")},
                    &output),
            9)
      << output.toStdString();
  EXPECT_EQ(Program(QStringLiteral("Avocet"), {QStringLiteral("/INI=") + QDir(home_).filePath(QStringLiteral("Avocet.ini")),
                                               QStringLiteral("/TEMPLATE=Praha a Brno"), QStringLiteral("/EXECUTE")},
                    &output),
            9)
      << output.toStdString();
  ASSERT_TRUE(TPgTestCluster::Instance().Start()) << TPgTestCluster::Instance().Error().toStdString();
  EXPECT_TRUE(QFileInfo::exists(package));
}

// Texts holding the character 0 at Praha (its embedded profile keeps them) in
// FIRMA, ULICE, POZN and KATEGORIE of four firms, two clean firms beside them:
// the real Tern and Plover bring all six into Brno on the server with Praha's
// other firms, each value without that character and named once in Plover's
// log, and no log holds the character. Before, Plover failed on every run, the
// package stayed and the pair of sites stalled.
TEST_P(ImportServerFaults, TextsWithTheZeroCharacterNeverStallAServerSite) {
  const QString package = PrepareSites(QStringLiteral("PIPE://Pellane@localhost\\BRNO"), [this] {
    TSqliteConnection c(QDir(praha_).filePath(QStringLiteral("profile.db")), false, false);
    // Changed now: Tern takes the rows changed since the profile was made.
    c.Execute(QStringLiteral(
        "INSERT INTO \"FIRM\" (\"CPCF\", \"CF\", \"FIRMA\", \"ULICE\", \"POZN\", \"KATEGORIE\", \"EDDATE\", \"SYNDATE\") "
        "SELECT column1, column2, column3, column4, column5, column6, d, d FROM (VALUES "
        "(1, 90001, 'Al' || char(0) || 'fa', NULL, NULL, NULL), (1, 90002, 'Beta', 'Hlavní' || char(0) || ' 1', NULL, NULL), "
        "(1, 90003, 'Gama', NULL, 'Pozn' || char(0) || 'ámka' || char(0), NULL), (1, 90004, 'Delta', NULL, NULL, char(0) || 'VIP'), "
        "(1, 90005, 'Čistá', NULL, NULL, NULL), (1, 90006, 'Jasná', NULL, NULL, NULL)), "
        "(SELECT julianday('now', 'localtime') - julianday('1899-12-30') AS d)"));
    c.Execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
  });
  QByteArray output;
  ASSERT_EQ(Plover(package, &output), 0) << output.toStdString() << ToolLog(home_).toStdString();
  EXPECT_FALSE(QFileInfo::exists(package));
  EXPECT_EQ(Count(brno_, QStringLiteral("FIRM")), kFirms + 6) << ToolLog(home_).toStdString();

  PGconn* brno = Connect(QStringLiteral("BRNO"));
  ASSERT_EQ(PQstatus(brno), CONNECTION_OK);
  const auto finish = qScopeGuard([brno] { PQfinish(brno); });
  PGresult* r = PQexec(brno, "SELECT \"CF\", concat_ws('|', \"FIRMA\", \"ULICE\", \"POZN\", \"KATEGORIE\") FROM \"FIRM\" "
                             "WHERE \"CPCF\" = 1 AND \"CF\" > 90000 ORDER BY \"CF\"");
  ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(brno);
  QStringList stored;
  for (int i = 0; i < PQntuples(r); ++i) stored << QString::fromUtf8(PQgetvalue(r, i, 0)) + ':' + QString::fromUtf8(PQgetvalue(r, i, 1));
  PQclear(r);
  EXPECT_EQ(stored, QStringList({"90001:Alfa|||", "90002:Beta|Hlavní 1||", "90003:Gama||Poznámka|", "90004:Delta|||VIP",
                                 "90005:Čistá|||", "90006:Jasná|||"}));
  QByteArray logs;
  for (const QString& name : QDir(home_).entryList({"*.csv", "*.log"}, QDir::Files)) logs += ReadFile(QDir(home_).filePath(name));
  EXPECT_FALSE(logs.contains('\0'));
  const QString said = Cp1250::decode(logs);
  for (const char* named : {"90001, sloupec FIRMA", "90002, sloupec ULICE", "90003, sloupec POZN", "90004, sloupec KATEGORIE"})
    EXPECT_EQ(said.count(QStringLiteral("Tabulka FIRM, věta s klíčem 1, ") + QLatin1String(named) + ':'), 1) << named << said.toStdString();
  EXPECT_FALSE(said.contains(QStringLiteral("ErrCode"))) << said.toStdString();  // the word index looked the words up as stored

  // A firm added later arrives with the next package, which carries the four rows again.
  TSqliteConnection(QDir(praha_).filePath(QStringLiteral("profile.db")), false, false)
      .Execute(QStringLiteral("INSERT INTO \"FIRM\" (\"CPCF\", \"CF\", \"FIRMA\", \"EDDATE\", \"SYNDATE\") "
                              "SELECT 1, 90007, 'Pozdější', d, d FROM (SELECT julianday('now', 'localtime') - julianday('1899-12-30') AS d)"));
  ASSERT_EQ(Program(QStringLiteral("Tern"), {QStringLiteral("/INI=") + QDir(home_).filePath(QStringLiteral("Tern.ini")),
                                             QStringLiteral("/TEMPLATE=Praha pro Brno"), QStringLiteral("/EXECUTE")},
                    &output),
            0)
      << output.toStdString();
  ASSERT_EQ(Plover(package, &output), 0) << output.toStdString() << ToolLog(home_).toStdString();
  EXPECT_FALSE(QFileInfo::exists(package));
  EXPECT_EQ(Count(brno_, QStringLiteral("FIRM")), kFirms + 7) << output.toStdString() << ToolLog(home_).toStdString();
  EXPECT_EQ(Count(brno_, QStringLiteral("SYNEVENT")), 2);
}

// The run killed (SIGKILL) inside its COPY of the word links straight into
// WORDLINK, with part of the rows in: nothing of the package stays and the next
// run takes it whole. A trigger of the test holds the COPY at its 500th row on
// a lock that a session of the test holds, so the moment is seen from the server.
TEST_P(ImportServerFaults, ARunKilledInItsCopyOfLinksLeavesNothingAndTheNextOneTakesAll) {
  const QString package = PrepareSites(QStringLiteral("PIPE://Pellane@localhost\\BRNO"));
  const int firms = Count(brno_, QStringLiteral("FIRM"));
  PGconn* hold = Connect(QStringLiteral("BRNO"));
  PGconn* watch = Connect(QStringLiteral("BRNO"));
  const auto finish = qScopeGuard([hold, watch] {
    PQfinish(hold);
    PQfinish(watch);
  });
  ASSERT_EQ(PQstatus(hold), CONNECTION_OK) << PQerrorMessage(hold);
  ASSERT_EQ(PQstatus(watch), CONNECTION_OK) << PQerrorMessage(watch);
  const auto run = [](PGconn* conn, const char* sql) {
    PGresult* r = PQexec(conn, sql);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    return ok;
  };
  ASSERT_TRUE(run(hold, R"(
      CREATE FUNCTION pell_hold_copy() RETURNS trigger LANGUAGE plpgsql AS $$
      BEGIN
        IF strpos(current_query(), 'COPY "WORDLINK"') > 0 THEN
          PERFORM set_config('pell.copied', (coalesce(nullif(current_setting('pell.copied', true), ''), '0')::int + 1)::text, true);
          IF current_setting('pell.copied')::int = 500 THEN PERFORM pg_advisory_xact_lock_shared(80589); END IF;
        END IF;
        RETURN NEW;
      END $$;
      CREATE TRIGGER pell_hold_copy BEFORE INSERT ON "WORDLINK" FOR EACH ROW EXECUTE FUNCTION pell_hold_copy())"))
      << PQerrorMessage(hold);
  ASSERT_TRUE(run(hold, "BEGIN; SELECT pg_advisory_xact_lock(80589)")) << PQerrorMessage(hold);

  const auto links = [watch] {
    PGresult* r = PQexec(watch, "SELECT count(*) FROM \"WORDLINK\"");
    const int n = PQresultStatus(r) == PGRES_TUPLES_OK ? atoi(PQgetvalue(r, 0, 0)) : -1;
    PQclear(r);
    return n;
  };
  const int linksBefore = links();
  std::unique_ptr<QProcess> plover = StartPlover(QStringLiteral("killed"), package);
  const QDeadlineTimer deadline(120000);
  QByteArray backend;
  while (!deadline.hasExpired() && plover->state() == QProcess::Running && backend.isEmpty()) {
    PGresult* r = PQexec(watch, "SELECT pid FROM pg_stat_activity WHERE wait_event = 'advisory' AND "
                                "strpos(query, 'COPY \"WORDLINK\"') > 0");
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) backend = PQgetvalue(r, 0, 0);
    PQclear(r);
    if (backend.isEmpty()) plover->waitForFinished(20);
  }
  ASSERT_FALSE(backend.isEmpty()) << "the run's COPY into WORDLINK was not seen: " << plover->readAll().toStdString();
  plover->kill();
  ASSERT_TRUE(plover->waitForFinished(60000));
  // Let the server go on: it finds the run gone and rolls its transaction back.
  ASSERT_TRUE(run(hold, "ROLLBACK; DROP TRIGGER pell_hold_copy ON \"WORDLINK\"; DROP FUNCTION pell_hold_copy()"))
      << PQerrorMessage(hold);
  const QByteArray gone = "SELECT count(*) FROM pg_stat_activity WHERE pid = " + backend;
  bool ended = false;
  const QDeadlineTimer serverDeadline(120000);
  while (!serverDeadline.hasExpired() && !ended) {
    PGresult* r = PQexec(watch, gone.constData());
    ended = PQresultStatus(r) == PGRES_TUPLES_OK && atoi(PQgetvalue(r, 0, 0)) == 0;
    PQclear(r);
    if (!ended) QThread::msleep(20);  // between two looks
  }
  ASSERT_TRUE(ended) << "the killed run's server process did not end";
  EXPECT_TRUE(QFileInfo::exists(package) || !ClaimedName(package).isEmpty());
  EXPECT_EQ(Count(brno_, QStringLiteral("FIRM")), firms);
  EXPECT_EQ(Count(brno_, QStringLiteral("SYNEVENT")), 0);
  EXPECT_EQ(links(), linksBefore);
  ExpectWholeImportNow(package, firms);
}

INSTANTIATE_TEST_SUITE_P(PostgreSQL, ImportServerFaults, ::testing::Values(0));


// --- The PostgreSQL server's disk full --------------------------------------------

// WORDLINK of the PostgreSQL site on a tablespace of its own, on a small tmpfs
// that the test fills: the word links, which go last and in bulk, find no room.
class ImportServerOnFullDisk : public ImportServerFaults {
 protected:
  void SetUp() override {
    ImportServerFaults::SetUp();
    if (HasFatalFailure()) return;
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    // The tablespace's folder belongs to the account the server runs as: the
    // owner of its data folder. Under /tmp, which that account can reach.
    struct stat data {};
    ASSERT_EQ(::stat(QFile::encodeName(TPgTestCluster::Instance().SocketDir() + QStringLiteral("/data")).constData(), &data), 0);
    QByteArray templ = "/tmp/pellts-XXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    disk_ = QFile::decodeName(templ);
    ASSERT_EQ(QProcess::execute(QStringLiteral("mount"),
                                {"-t", "tmpfs", "-o", QStringLiteral("size=32m,mode=0700,uid=%1,gid=%2").arg(data.st_uid).arg(data.st_gid),
                                 "tmpfs", disk_}),
              0);
    mounted_ = true;
    const QString space = QDir(disk_).filePath(QStringLiteral("space"));
    ASSERT_TRUE(QDir().mkpath(space));
    ASSERT_EQ(::chown(QFile::encodeName(space).constData(), data.st_uid, data.st_gid), 0);
    ASSERT_TRUE(Run(QStringLiteral("postgres"), QStringLiteral("CREATE TABLESPACE pell_full LOCATION '%1'").arg(space)));
  }
  void TearDown() override {
    ImportServerFaults::TearDown();
    // The site's database goes first: a tablespace that holds a table stays.
    EXPECT_TRUE(TPgTestCluster::Instance().DropDatabases());
    EXPECT_TRUE(Run(QStringLiteral("postgres"), QStringLiteral("DROP TABLESPACE IF EXISTS pell_full")));
    if (mounted_) {
      EXPECT_EQ(QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), disk_}), 0);
    }
    if (!disk_.isEmpty()) QDir().rmdir(disk_);
  }

  // Runs Sql in the cluster's database Name; false (with the server's words) when it failed.
  static bool Run(const QString& name, const QString& sql) {
    PGconn* conn = Connect(name);
    PGresult* r = PQexec(conn, sql.toUtf8().constData());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    EXPECT_TRUE(ok) << sql.toStdString() << ": " << PQerrorMessage(conn);
    PQclear(r);
    PQfinish(conn);
    return ok;
  }

  QString disk_;
  bool mounted_ = false;
};

// The import's word links do not fit: the run ends with the server's error and
// exit 9, nothing of the package is in the site, and with the room back the
// next run takes it whole.
TEST_P(ImportServerOnFullDisk, LinksThatDoNotFitLeaveNothingAndTheNextRunTakesAll) {
  const QString package = PrepareSites(QStringLiteral("PIPE://Pellane@localhost\\BRNO"));
  const int firms = Count(brno_, QStringLiteral("FIRM"));
  ASSERT_TRUE(Run(QStringLiteral("BRNO"), QStringLiteral("ALTER TABLE \"WORDLINK\" SET TABLESPACE pell_full")));
  // Room for a few pages of links, not for the package's thousands.
  FillDisk(disk_, 64 * 1024);
  QFile serverLog(TPgTestCluster::Instance().SocketDir() + QStringLiteral("/log"));
  const qint64 logged = serverLog.size();
  QByteArray output;
  EXPECT_EQ(Plover(package, &output), 9) << output.toStdString() << ToolLog(home_).toStdString();
  const QString said = QString::fromUtf8(output) + ToolLog(home_);
  EXPECT_TRUE(said.contains(QStringLiteral("No space left on device"))) << said.toStdString();
  // The disk filled at the COPY straight into the table, and again at the
  // conflict-checked insert the rows took after it.
  ASSERT_TRUE(serverLog.open(QIODevice::ReadOnly));
  ASSERT_TRUE(serverLog.seek(logged));
  const QString server = QString::fromUtf8(serverLog.readAll());
  EXPECT_TRUE(server.contains(QRegularExpression(QStringLiteral("No space left on device[^\n]*\n(?:[^\n]*(?:HINT|CONTEXT):[^\n]*\n)*[^\n]*STATEMENT: +SAVEPOINT pell_bulk; COPY \"WORDLINK\""))))
      << server.toStdString();
  EXPECT_TRUE(server.contains(QRegularExpression(QStringLiteral("No space left on device[^\n]*\n(?:[^\n]*(?:HINT|CONTEXT):[^\n]*\n)*[^\n]*STATEMENT: +INSERT INTO \"WORDLINK\""))))
      << server.toStdString();
  ExpectNothingApplied(package, firms);
  ASSERT_TRUE(QFile::remove(QDir(disk_).filePath(QStringLiteral("filler"))));
  ASSERT_TRUE(TPgTestCluster::Instance().ResetStatementCounts());
  ExpectWholeImportNow(package, firms);
  EXPECT_EQ(TPgTestCluster::Instance().StatementCalls(QStringLiteral("COPY \"WORDLINK\"")), 1);
}

INSTANTIATE_TEST_SUITE_P(PostgreSQL, ImportServerOnFullDisk, ::testing::Values(0));

}  // namespace
