// Restore of every table of an embedded profile with 10,000 and 100,000 firms
// from a Backup archive, beside its raw baseline: the same archive unpacked by
// "unzip -P" and the profile's database copied whole (RestoreBaseline.h).
//
// BM_Restore/<firms> alternates the two, pass by pass, and compares CPU time
// (the process's own for the restore and the copy, the child's for unzip); the
// iteration time is the restore's CPU time. BM_RestoreInstructions/<firms>
// counts instructions under callgrind: the restore and the copy inside the cost
// probe (restore_costprobe, only their own functions), unzip whole.
// PELL_BENCH_PASSES sets the number of alternating passes (5).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <ctime>
#include <map>
#include <memory>

#include "BackupClasses.h"
#include "BenchProfile.h"
#include "RestoreBaseline.h"

namespace {

const QString kPassword = QStringLiteral("Heslo-123");

using BenchKit::Median;
using BenchKit::ProcessCpuSeconds;

// A profile of Firms firms and its archive (every table), made once per size.
struct TRestoreSetup {
  explicit TRestoreSetup(int firms) : Profile(QStringLiteral("R%1").arg(firms), firms) {
    if (!Profile.Ready) return;
    Archive = Profile.Out + "/restore.bkz";
    Unpacked = Profile.Out + "/unzip";
    Copy = Profile.Out + "/profile-copy.db";
    TBackupManager backup;
    backup.Journal.FileName.clear();
    backup.LogFileName = Profile.Out + "/Backup.csv";
    TBackupTemplate tmpl(backup);
    tmpl.Name = QStringLiteral("Bench");
    tmpl.Profil.ProfilName = Profile.Alias;
    tmpl.Profil.ProfilPath = Profile.Path;
    tmpl.Profil.Tables = Profile.Tables.join(QLatin1Char(','));
    tmpl.Password = kPassword;
    tmpl.ArchivPath = Profile.Out;
    tmpl.ArchivName = QStringLiteral("restore");
    tmpl.ArchivSuffix = bsNone;
    Ready = backup.Execute(&tmpl) == orSuccess && QFileInfo::exists(Archive);
    backup.DBEngine()->Close();
  }

  std::unique_ptr<RestoreBench::TRestoreRun> NewRun() const {
    return std::make_unique<RestoreBench::TRestoreRun>(Profile.Path, Profile.Alias, Archive,
                                                       Profile.Tables.join(QLatin1Char(',')), kPassword,
                                                       Profile.Out + "/Restore.csv");
  }
  // The baseline; its CPU seconds (the child's and this process's) in Cpu.
  bool Baseline(double& cpu) const {
    QDir(Unpacked).removeRecursively();
    QFile::remove(Copy);
    double child = 0;
    if (!RestoreBench::RunChild(RestoreBench::UnzipCommand(Archive, kPassword, Unpacked), &child)) return false;
    const double start = ProcessCpuSeconds();
    if (!RestoreBench::CopyWholeFile(Profile.DatabaseFile, Copy)) return false;
    cpu = child + ProcessCpuSeconds() - start;
    return true;
  }

  BenchKit::TBenchProfile Profile;
  QString Archive, Unpacked, Copy;
  bool Ready = false;
};

const TRestoreSetup& Setup(int firms) {
  static std::map<int, std::unique_ptr<TRestoreSetup>> setups;
  auto& setup = setups[firms];
  if (!setup) setup = std::make_unique<TRestoreSetup>(firms);
  return *setup;
}

int Passes() {
  const int n = qEnvironmentVariableIntValue("PELL_BENCH_PASSES");
  return n > 0 ? n : 5;
}

void BM_Restore(benchmark::State& state) {
  const TRestoreSetup& setup = Setup(int(state.range(0)));
  if (!setup.Ready) return state.SkipWithError("the profile or its archive could not be made");
  // One unmeasured pass of each, so that neither pays for a cold page cache.
  double unused = 0;
  if (!setup.NewRun()->Run() || !setup.Baseline(unused)) return state.SkipWithError("the first pass failed");
  std::vector<double> restore, baseline, ratio;
  for (auto _ : state) {
    auto run = setup.NewRun();
    if (!run->Open()) return state.SkipWithError("the profile does not open");
    const double start = ProcessCpuSeconds();
    const bool restored = run->Run();
    const double cpu = ProcessCpuSeconds() - start;
    run.reset();
    if (!restored) return state.SkipWithError("the restore failed");
    double raw = 0;
    if (!setup.Baseline(raw)) return state.SkipWithError("the baseline failed");
    restore.push_back(cpu);
    baseline.push_back(raw);
    ratio.push_back(cpu / raw);
    state.SetIterationTime(cpu);
  }
  state.counters["restore_cpu_ms"] = Median(restore) * 1000;
  state.counters["baseline_cpu_ms"] = Median(baseline) * 1000;
  state.counters["cpu_ratio"] = Median(ratio);
  state.SetLabel(QStringLiteral("CPU medians: restore %1 ms, unzip -P + copy %2 ms, %3x; archive %4 kB, profile %5 kB")
                     .arg(Median(restore) * 1000, 0, 'f', 0)
                     .arg(Median(baseline) * 1000, 0, 'f', 0)
                     .arg(Median(ratio), 0, 'f', 2)
                     .arg(QFileInfo(setup.Archive).size() / 1024)
                     .arg(QFileInfo(setup.Profile.DatabaseFile).size() / 1024)
                     .toStdString());
}

// Instructions callgrind counts for Command (--toggle-collect=Toggle unless empty); -1 on a failure.
// PELL_BENCH_CALLGRIND_OUT names a folder that keeps the callgrind files (for callgrind_annotate).
qint64 Instructions(const QStringList& command, const QString& toggle) {
  static int run = 0;
  const QString keep = qEnvironmentVariable("PELL_BENCH_CALLGRIND_OUT");
  const QString out = keep.isEmpty() ? QStringLiteral("/dev/null")
                                     : QStringLiteral("%1/callgrind.%2.%3").arg(keep, QFileInfo(command.front()).fileName()).arg(++run);
  QStringList args{QStringLiteral("--tool=callgrind"), QStringLiteral("--callgrind-out-file=") + out};
  if (!toggle.isEmpty()) args << QStringLiteral("--collect-atstart=no") << QStringLiteral("--toggle-collect=") + toggle;
  args << command;
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral("valgrind"), args);
  if (!p.waitForFinished(-1)) return -1;
  const QString output = QString::fromLocal8Bit(p.readAll());
  const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Collected : (\\d+)")).match(output);
  if (p.exitCode() != 0 || !m.hasMatch()) {
    fprintf(stderr, "%s\n", qPrintable(output.right(2000)));
    return -1;
  }
  return m.captured(1).toLongLong();
}

void BM_RestoreInstructions(benchmark::State& state) {
  if (QStandardPaths::findExecutable(QStringLiteral("valgrind")).isEmpty())
    return state.SkipWithError("valgrind is not installed");
  const TRestoreSetup& setup = Setup(int(state.range(0)));
  if (!setup.Ready) return state.SkipWithError("the profile or its archive could not be made");
  const QString probe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + "/restore_costprobe";
  qint64 restore = 0, unzip = 0, copy = 0;
  for (auto _ : state) {
    restore = Instructions({probe, QStringLiteral("restore"), setup.Profile.Path, setup.Profile.Alias, setup.Archive,
                            setup.Profile.Tables.join(QLatin1Char(',')), kPassword, setup.Profile.Out + "/Restore.csv"},
                           QStringLiteral("*measured*"));
    QDir(setup.Unpacked).removeRecursively();
    unzip = Instructions(RestoreBench::UnzipCommand(setup.Archive, kPassword, setup.Unpacked), {});
    QFile::remove(setup.Copy);
    copy = Instructions({probe, QStringLiteral("copy"), setup.Profile.DatabaseFile, setup.Copy}, QStringLiteral("*measured*"));
    if (restore <= 0 || unzip <= 0 || copy <= 0) return state.SkipWithError("a callgrind run failed");
  }
  const double baseline = double(unzip + copy);
  state.counters["restore_Minstr"] = double(restore) / 1e6;
  state.counters["baseline_Minstr"] = baseline / 1e6;
  state.counters["instr_ratio"] = double(restore) / baseline;
  state.SetLabel(QStringLiteral("instructions: restore %1 M, unzip -P %2 M + copy %3 M, %4x")
                     .arg(double(restore) / 1e6, 0, 'f', 0)
                     .arg(double(unzip) / 1e6, 0, 'f', 0)
                     .arg(double(copy) / 1e6, 0, 'f', 0)
                     .arg(double(restore) / baseline, 0, 'f', 2)
                     .toStdString());
}

}  // namespace

BENCHMARK(BM_Restore)->Arg(10000)->Arg(100000)->Iterations(Passes())->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreInstructions)->Arg(10000)->Arg(100000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
