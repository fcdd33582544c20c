// Backup of a profile with 100,000 firms (every table of the profile) beside the
// baseline of the same database copied with SQLite's online backup and packed
// with "zip -9 -P" of Info-ZIP.
//
// Both are measured in the same run on the same profile; the label gives the
// baseline's time and Backup's time as a multiple of it.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "BackupClasses.h"
#include "BenchProfile.h"

namespace {

// 100,000 firms unless PELL_BENCH_ROWS says otherwise.
int RowCount() {
  const int n = qEnvironmentVariableIntValue("PELL_BENCH_ROWS");
  return n > 0 ? n : 100000;
}

// The baseline: SQLite's online backup of the database, then "zip -9 -P".
bool OnlineBackupAndZip(const QString& databaseFile, const QString& folder) {
  const QString copy = folder + "/profile.db", archive = folder + "/baseline.zip";
  QFile::remove(copy);
  QFile::remove(archive);
  sqlite3 *from = nullptr, *to = nullptr;
  sqlite3_open_v2(QFile::encodeName(databaseFile).constData(), &from, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_open(QFile::encodeName(copy).constData(), &to);
  sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
  const bool copied = backup && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
  sqlite3_backup_finish(backup);
  sqlite3_close(to);
  sqlite3_close(from);
  if (!copied) return false;
  QProcess zip;
  zip.start(QStringLiteral("zip"), {"-9", "-q", "-j", "-P", "Heslo-123", archive, copy});
  return zip.waitForFinished(-1) && zip.exitCode() == 0;
}

void BM_BackupProfile(benchmark::State& state) {
  static BenchKit::TBenchProfile profile(QStringLiteral("BENCH"), RowCount());
  if (!profile.Ready) {
    state.SkipWithError("the benchmark profile could not be made");
    return;
  }
  TBackupManager manager;
  manager.Journal.FileName.clear();
  manager.LogFileName = profile.Out + "/Backup.csv";
  TBackupTemplate tmpl(manager);
  tmpl.Name = QStringLiteral("Bench");
  tmpl.Profil.ProfilName = QStringLiteral("BENCH");
  tmpl.Profil.ProfilPath = profile.Path;
  tmpl.Profil.Tables = profile.Tables.join(QLatin1Char(','));
  tmpl.Password = QStringLiteral("Heslo-123");
  tmpl.ArchivPath = profile.Out;
  tmpl.ArchivName = QStringLiteral("bench");
  tmpl.ArchivSuffix = bsNone;
  // One unmeasured pass of each, so that neither pays for a cold page cache.
  manager.Execute(&tmpl);
  OnlineBackupAndZip(profile.DatabaseFile, profile.Out);
  double backupSeconds = 0, baselineSeconds = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    const int result = manager.Execute(&tmpl);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (result != orSuccess) {
      state.SkipWithError("the backup failed");
      break;
    }
    backupSeconds += seconds;
    state.SetIterationTime(seconds);
    timer.restart();
    if (!OnlineBackupAndZip(profile.DatabaseFile, profile.Out)) {
      state.SkipWithError("the baseline failed");
      break;
    }
    baselineSeconds += double(timer.nsecsElapsed()) / 1e9;
  }
  manager.DBEngine()->Close();
  state.SetItemsProcessed(state.iterations() * RowCount());
  if (backupSeconds > 0 && baselineSeconds > 0)
    state.SetLabel(QStringLiteral("baseline %1 s, backup/baseline %2x, archive %3 kB, baseline zip %4 kB")
                       .arg(baselineSeconds / double(state.iterations()), 0, 'f', 2)
                       .arg(backupSeconds / baselineSeconds, 0, 'f', 2)
                       .arg(QFileInfo(profile.Out + "/bench.bkz").size() / 1024)
                       .arg(QFileInfo(profile.Out + "/baseline.zip").size() / 1024)
                       .toStdString());
}

}  // namespace

BENCHMARK(BM_BackupProfile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
