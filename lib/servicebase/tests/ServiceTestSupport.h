// Shared helpers of the service framework's tests: a clock moved by hand and a
// fixture that gives each test a private folder and a memory log.
#pragma once

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>

#include "PellDebug.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// Ticks are milliseconds; the wall clock starts at a fixed moment and moves with them.
class TManualClock : public TPlClock {
 public:
  explicit TManualClock(QDateTime start = QDateTime(QDate(2015, 3, 5), QTime(9, 7, 30))) : start_(start) {}
  qint64 Ticks() const override { return ticks_.load(); }
  qint64 Frequency() const override { return 1000; }
  QDateTime Now() const override { return start_.addMSecs(ticks_.load()); }
  void Advance(qint64 ms) { ticks_ += ms; }
  void SetNow(const QDateTime& now) {
    start_ = now;
    ticks_ = 0;
  }

 private:
  QDateTime start_;
  std::atomic<qint64> ticks_{0};
};

// A private folder, the log in memory only, and the system clock restored afterwards.
class LogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    qputenv("PELLANE_HOME", root.path().toUtf8());
    PellDebug::SetLogTargets(0);
    PellDebug::SetLogTargets(PellDebug::ltMemory, root.path(), QStringLiteral("Test"));
  }
  void TearDown() override {
    PellDebug::SetLogTargets(0);
    PellDebug::SetClock(nullptr);
  }
  // The log lines without their time stamps ("[*] TA.Run -> done").
  static QStringList Lines() {
    QStringList out;
    const QString log = PellDebug::MemoryLog();
    if (log.isEmpty()) return out;
    for (const QString& line : log.split(QStringLiteral("\r\n"))) out << line.section(QLatin1Char(' '), 2);
    return out;
  }
  static bool Logged(const QString& part) {
    for (const QString& line : Lines())
      if (line.contains(part)) return true;
    return false;
  }
  QString Path(const QString& name) const { return root.path() + QLatin1Char('/') + name; }

  QTemporaryDir root;
};
