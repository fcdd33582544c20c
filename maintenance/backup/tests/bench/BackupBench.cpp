// Backup of a profile with 100,000 firms (every table of the profile) beside the
// baseline of the same database copied with SQLite's online backup and packed
// with "zip -9 -P" of Info-ZIP.
//
// Passes alternate between the two on the same profile and compare CPU time: the
// process's own for Backup and for the online backup, the child's for zip (the
// machine is shared, so wall time is given but not compared). The label gives
// the medians, their ratio, the range of the passes' ratios and the sizes of
// three archives: Backup's, the baseline's and "zip -9" of the very table
// images Backup stored (unpacked from its archive), which tells the
// compression apart from what is stored.
// PELL_BENCH_ROWS sets the firms, PELL_BENCH_PASSES the passes (3).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <ctime>

#include "BackupClasses.h"
#include "BenchProfile.h"
#include "RestoreBaseline.h"

namespace {

// 100,000 firms unless PELL_BENCH_ROWS says otherwise.
int RowCount() {
  const int n = qEnvironmentVariableIntValue("PELL_BENCH_ROWS");
  return n > 0 ? n : 100000;
}

int Passes() {
  const int n = qEnvironmentVariableIntValue("PELL_BENCH_PASSES");
  return n > 0 ? n : 3;
}

using BenchKit::Median;
using BenchKit::ProcessCpuSeconds;

// The baseline: SQLite's online backup of the database (synced at its commit,
// SQLite's default FULL), then "zip -9 -P" and the archive flushed to disk, as
// Backup flushes its own; its CPU seconds (this process's and the child's) in Cpu.
bool OnlineBackupAndZip(const QString& databaseFile, const QString& folder, double& cpu) {
  const QString copy = folder + "/profile.db", archive = folder + "/baseline.zip";
  QFile::remove(copy);
  QFile::remove(archive);
  const double start = ProcessCpuSeconds();
  sqlite3 *from = nullptr, *to = nullptr;
  sqlite3_open_v2(QFile::encodeName(databaseFile).constData(), &from, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_open(QFile::encodeName(copy).constData(), &to);
  sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
  const bool copied = backup && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
  sqlite3_backup_finish(backup);
  sqlite3_close(to);
  sqlite3_close(from);
  const double own = ProcessCpuSeconds() - start;
  if (!copied) return false;
  double child = 0;
  if (!RestoreBench::RunChild({"zip", "-9", "-q", "-j", "-P", "Heslo-123", archive, copy}, &child)) return false;
  const double flushStart = ProcessCpuSeconds();
  if (!RestoreBench::FlushFile(archive)) return false;
  cpu = own + child + ProcessCpuSeconds() - flushStart;
  return true;
}

void BM_BackupProfile(benchmark::State& state) {
  static BenchKit::TBenchProfile profile(QStringLiteral("BENCH"), RowCount());
  if (!profile.Ready) return state.SkipWithError("the benchmark profile could not be made");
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
  double unused = 0;
  if (manager.Execute(&tmpl) != orSuccess || !OnlineBackupAndZip(profile.DatabaseFile, profile.Out, unused))
    return state.SkipWithError("the first pass failed");
  std::vector<double> backup, baseline, ratio, wall, baselineWall;
  for (auto _ : state) {
    for (int pass = 0; pass < Passes(); ++pass) {
      QElapsedTimer timer;
      timer.start();
      const double start = ProcessCpuSeconds();
      const int result = manager.Execute(&tmpl);
      const double cpu = ProcessCpuSeconds() - start;
      wall.push_back(double(timer.nsecsElapsed()) / 1e9);
      if (result != orSuccess) return state.SkipWithError("the backup failed");
      double raw = 0;
      timer.restart();
      if (!OnlineBackupAndZip(profile.DatabaseFile, profile.Out, raw)) return state.SkipWithError("the baseline failed");
      baselineWall.push_back(double(timer.nsecsElapsed()) / 1e9);
      backup.push_back(cpu);
      baseline.push_back(raw);
      ratio.push_back(cpu / raw);
    }
    state.SetIterationTime(Median(backup));
  }
  manager.DBEngine()->Close();
  // The same images packed by Info-ZIP at its maximum.
  const QString images = profile.Out + "/images", imagesZip = profile.Out + "/images.zip";
  QDir(images).removeRecursively();
  QFile::remove(imagesZip);
  double unusedCpu = 0;
  if (!RestoreBench::RunChild(RestoreBench::UnzipCommand(profile.Out + "/bench.bkz", "Heslo-123", images), &unusedCpu) ||
      !RestoreBench::RunChild({"sh", "-c", "cd \"$0\" && zip -9 -q -j \"$1\" *", images, imagesZip}, &unusedCpu))
    return state.SkipWithError("the images could not be packed by zip");
  state.counters["backup_cpu_ms"] = Median(backup) * 1000;
  state.counters["baseline_cpu_ms"] = Median(baseline) * 1000;
  state.counters["cpu_ratio"] = Median(ratio);
  state.SetLabel(QStringLiteral("CPU medians: backup %1 ms, online backup + zip -9 -P %2 ms, %3x (%9x to %10x over %11 passes; wall %4 / %5 ms); "
                                "archive %6 kB, baseline zip %7 kB, zip -9 of the same images %8 kB")
                     .arg(Median(backup) * 1000, 0, 'f', 0)
                     .arg(Median(baseline) * 1000, 0, 'f', 0)
                     .arg(Median(ratio), 0, 'f', 2)
                     .arg(Median(wall) * 1000, 0, 'f', 0)
                     .arg(Median(baselineWall) * 1000, 0, 'f', 0)
                     .arg(QFileInfo(profile.Out + "/bench.bkz").size() / 1024)
                     .arg(QFileInfo(profile.Out + "/baseline.zip").size() / 1024)
                     .arg(QFileInfo(imagesZip).size() / 1024)
                     .arg(*std::min_element(ratio.begin(), ratio.end()), 0, 'f', 2)
                     .arg(*std::max_element(ratio.begin(), ratio.end()), 0, 'f', 2)
                     .arg(ratio.size())
                     .toStdString());
}

}  // namespace

BENCHMARK(BM_BackupProfile)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
