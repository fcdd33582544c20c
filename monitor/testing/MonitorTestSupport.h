// Fixture of the monitor tests: a private environment (program home, registry,
// lock folder), the sites Praha (1) and Brno (2) as embedded profiles that are
// partners, a monitor manager on a hand-driven clock, and readers of its CSV log.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Cp1250.h"
#include "KestrelManager.h"
#include "PloverTestKit.h"
#include "SyncTestSupport.h"

using namespace PloverTestKit;

// A clock that moves only when the test moves it.
class TTestClock : public TKestrelClock {
 public:
  TDateTime Now() override { return now; }
  void StartTimer(int, std::function<void()>) override {}
  void SetTimerEnabled(bool enabled) override { timerEnabled = enabled; }

  TDateTime now = PellDateTime::encodeDate(2026, 12, 14) + PellDateTime::encodeTime(12, 0, 0);
  bool timerEnabled = false;
};

constexpr double kOneSecond = 1.0 / 86400.0;

class MonitorFixture : public SyncTestBase {
 protected:
  void SetUp() override {
    SyncTestBase::SetUp();
    ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(Dir("runtime")).constData(), 1);
    ::chmod(QFile::encodeName(Dir("runtime")).constData(), 0700);
    // The single-instance locks (Kestrel's, the Tern lock that holds exports back)
    // live below the home folder: the user's own would be shared with every Tern and
    // Kestrel of the user and with the tests running beside this one.
    ::setenv("HOME", QFile::encodeName(Dir("userhome")).constData(), 1);
    auto clock = std::make_unique<TTestClock>();
    clock_ = clock.get();
    manager = std::make_unique<TKestrelManager>(std::move(clock));
    manager->WorkPath = Dir("work");
    // The programs the monitor starts (Tern) are looked for here, not beside the test.
    manager->ProgramFolder = Dir("programs");
    manager->OnMonitor = [this](const QString& text) { monitor << text; };
  }

  // Praha and Brno as partners, reachable through the local server's aliases.
  void MakeSites() {
    A = MakeSite(Dir("data/PRAHA"), 1, QStringLiteral("Praha"));
    B = MakeSite(Dir("data/BRNO"), 2, QStringLiteral("Brno"));
    ASSERT_TRUE(A && B);
    ASSERT_TRUE(AddPartner(*A, *B));
    ASSERT_TRUE(AddPartner(*B, *A));
    ASSERT_TRUE(AllowDirectServer());
    ASSERT_TRUE(A->Engine->AddAlias(QStringLiteral("PRAHA"), A->Folder, true));
    ASSERT_TRUE(A->Engine->AddAlias(QStringLiteral("BRNO"), B->Folder, true));
  }

  // A package of firm CF (named Name) from Praha for Brno, written as File.
  void WriteFirmPackage(const QString& file, int cf, const QString& name) {
    ASSERT_TRUE(PutRow(*A, "FIRM", {{"CPCF", 1}, {"CF", cf}, {"FIRMA", name}, {"EDDATE", 45000.0}, {"SYNDATE", 45000.0}},
                       {"CPCF", "CF"}));
    ASSERT_TRUE(WritePackage(*A, *B, {"FIRM"}, file, Path("export-work")));
  }
  QString FirmAtBrno(int cf) {
    const QVariantMap row = GetRow(*B, "FIRM", {1, cf});
    return row.isEmpty() ? QStringLiteral("<none>") : row.value("FIRMA").toString();
  }

  TKestrelTemplate& T() { return manager->Template(); }
  void Advance(int seconds) { clock_->now += seconds * kOneSecond; }
  // One tick after Seconds.
  void TickAfter(int seconds) {
    Advance(seconds);
    T().TimerTick();
  }

  // The log's rows as "code|action|text".
  QStringList LogRows() const {
    TKestrelLog log;
    QStringList rows;
    if (!log.OpenRead(manager->LogFileName)) return rows;
    while (!log.GetEof()) {
      log.ReadData();
      rows << QStringLiteral("%1|%2|%3").arg(log.FieldString("kód"), log.FieldString("akce"), log.FieldString("text"));
    }
    return rows;
  }
  QStringList LogRows(const QString& action) const { return LogRows().filter(QLatin1Char('|') + action + QLatin1Char('|')); }
  QStringList WorkFiles() const { return QDir(manager->WorkPath).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

  TTestClock* clock_ = nullptr;
  std::unique_ptr<TKestrelManager> manager;
  std::unique_ptr<TSite> A, B;
  QStringList monitor;
};
