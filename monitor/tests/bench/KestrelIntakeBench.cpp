// 100 packages of one firm each, from Praha for Brno, taken in two ways:
//
// - MonitorFolder: the monitor's engine watches a folder holding the 100
//   packages, moves them into its work folder and imports them one per tick, end
//   to end (folder check, scan, in-process import, renaming to ".xpb", CSV log).
//   Its clock is driven by hand, one second per tick, so the figure is the work
//   of the ticks; on its real one-second timer the monitor needs at least one tick
//   per package, so 100 packages take at least 100 s of wall time.
// - PloverProgram: the import program Plover run once per package
//   (/TEMPLATE, /FILE, /EXECUTE), as a script or cron job would, without a display.
//
// Each runs once on fresh profiles and reports its wall time and packages per
// second. PELL_BENCH_PACKAGES overrides the number of packages (default 100).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "BenchSites.h"
#include "IniFile.h"
#include "KestrelManager.h"
#include "PellDateTime.h"

namespace {

int PackageCount() {
  const int n = qEnvironmentVariableIntValue("PELL_BENCH_PACKAGES");
  return n > 0 ? n : 100;
}

// A clock that moves only when the benchmark moves it.
class THandClock : public TKestrelClock {
 public:
  TDateTime Now() override { return now; }
  void StartTimer(int, std::function<void()>) override {}
  void SetTimerEnabled(bool) override {}
  TDateTime now = PellDateTime::now();
};

// Praha and Brno (partners, Brno reachable through the local server's alias) in a
// private environment, and the packages: one firm each, oldest first.
class TIntake {
 public:
  TIntake() {
    base_ = dir_.path();
    BenchSites::PrepareEnvironment(base_);
    qputenv("XDG_RUNTIME_DIR", (base_ + "/run").toUtf8());
    QDir(base_).mkpath("run");
    QFile::setPermissions(base_ + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    praha_ = BenchSites::NewSite(base_ + "/data/PRAHA", 1, QStringLiteral("Praha"));
    brno_ = BenchSites::NewSite(base_ + "/data/BRNO", 2, QStringLiteral("Brno"));
    if (!praha_ || !brno_ || !PloverTestKit::AddPartner(*praha_, *brno_) || !PloverTestKit::AddPartner(*brno_, *praha_) ||
        !PloverTestKit::AllowDirectServer() || !brno_->Engine->AddAlias(QStringLiteral("BRNO"), brno_->Folder, true))
      return;
    QDir(base_).mkpath("packages");
    const QDateTime first = QDateTime::currentDateTime().addSecs(-3600);
    for (int i = 1; i <= PackageCount(); ++i) {
      const QVariantMap firm{{"CPCF", 1}, {"CF", i}, {"FIRMA", QStringLiteral("Firma %1").arg(i)}, {"EDDATE", 45000.0}, {"SYNDATE", 45000.0}};
      const QString file = base_ + QStringLiteral("/packages/Od Praha %1.xpk").arg(i, 3, 10, QLatin1Char('0'));
      if (!PloverTestKit::PutRow(*praha_, "FIRM", firm, {"CPCF", "CF"}) ||
          !PloverTestKit::WritePackage(*praha_, *brno_, {"FIRM"}, file, base_ + "/export-work", false) ||
          !PloverTestKit::DeleteRow(*praha_, "FIRM", {1, i}))
        return;
      QFile f(file);
      if (!f.open(QIODevice::ReadWrite) || !f.setFileTime(first.addSecs(i), QFileDevice::FileModificationTime)) return;
      Packages << file;
    }
    Ready = true;
  }

  QString Base() const { return base_; }
  int FirmsAtBrno() { return PloverTestKit::CountRows(*brno_, "FIRM"); }

  bool Ready = false;
  QStringList Packages;

 private:
  QTemporaryDir dir_;
  QString base_;
  std::unique_ptr<PloverTestKit::TSite> praha_, brno_;
};

void Report(benchmark::State& state, qint64 ms, int imported) {
  state.SetIterationTime(double(ms) / 1000.0);
  state.counters["packages"] = imported;
  state.counters["packages/s"] = ms > 0 ? imported * 1000.0 / double(ms) : 0;
}

void MonitorFolder(benchmark::State& state) {
  for (auto _ : state) {
    TIntake intake;
    if (!intake.Ready) return state.SkipWithError("set-up failed");
    const int before = intake.FirmsAtBrno();
    const QString watched = intake.Base() + "/watched";
    QDir().mkpath(watched);
    for (const QString& file : intake.Packages) QFile::copy(file, watched + "/" + QFileInfo(file).fileName());
    auto clock = std::make_unique<THandClock>();
    THandClock* hand = clock.get();
    TKestrelManager manager(std::move(clock));
    manager.WorkPath = intake.Base() + "/work";
    manager.LogFileName = intake.Base() + "/Kestrel.csv";
    manager.StartDelay = 0;
    manager.FolderInterval = 1;
    manager.Folders.Add()->Path = watched;
    QElapsedTimer timer;
    timer.start();
    manager.StartMonitoring();
    const int limit = 10 * int(intake.Packages.size()) + 100;
    for (int tick = 0; tick < limit; ++tick) {
      hand->now += 1.0 / 86400.0;
      manager.Template().TimerTick();
      if (QDir(manager.WorkPath).entryList({"*.xpb"}, QDir::Files).size() == intake.Packages.size()) break;
    }
    manager.StopMonitoring();
    const qint64 ms = timer.elapsed();
    const int imported = intake.FirmsAtBrno() - before;
    if (imported != intake.Packages.size()) return state.SkipWithError("not every package was imported");
    Report(state, ms, imported);
  }
}

void PloverProgram(benchmark::State& state) {
  const QString plover = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + "/Plover";
  for (auto _ : state) {
    TIntake intake;
    if (!intake.Ready) return state.SkipWithError("set-up failed");
    const int before = intake.FirmsAtBrno();
    const QString ini = intake.Base() + "/home/Plover.ini";
    {
      TIniFile settings(ini);
      settings.WriteString(QStringLiteral("Příjem"), QStringLiteral("FileName"), QString());
      settings.WriteInteger(QStringLiteral("Příjem"), QStringLiteral("ActionAfterImport"), 0);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QElapsedTimer timer;
    timer.start();
    for (const QString& file : intake.Packages) {
      QProcess p;
      p.setProcessEnvironment(env);
      p.start(plover, {QStringLiteral("/INI=") + ini, QStringLiteral("/LOG=") + intake.Base() + "/home/Plover.csv",
                       QStringLiteral("/TEMPLATE=Příjem"), QStringLiteral("/FILE=") + file, QStringLiteral("/EXECUTE")});
      if (!p.waitForFinished(120000) || p.exitCode() != 0) return state.SkipWithError("Plover failed");
    }
    const qint64 ms = timer.elapsed();
    const int imported = intake.FirmsAtBrno() - before;
    if (imported != intake.Packages.size()) return state.SkipWithError("not every package was imported");
    Report(state, ms, imported);
  }
}

}  // namespace

BENCHMARK(MonitorFolder)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PloverProgram)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
