// TLastingCondition: a condition that lasts (a standby behind another holder, a
// profile that takes no write), logged when it begins, then at most once an
// interval (an hour) with how often it was met since its last line, and once when
// it ends, in place of a line at every check that meets it.
//
// The owner passes the time of each call, so that tests drive it with their clock;
// the lines go to the owner's writer. One thread, or the owner's lock.
#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

class TLastingCondition {
 public:
  using TWrite = std::function<void(const QString& line)>;
  static constexpr qint64 DefaultIntervalMs = 3600 * 1000;

  explicit TLastingCondition(TWrite write, qint64 intervalMs = DefaultIntervalMs);

  // The condition is met at NowMs. Text is written when the condition begins or its
  // text changes; else, once IntervalMs has passed since the last line, Text with
  // the number of times it was met since that line.
  void Met(const QString& text, qint64 nowMs);
  // The condition is over: Text is written with how often it was met in all, once,
  // and only when it was on.
  void Ended(const QString& text);
  bool Active() const { return active_; }

 private:
  TWrite write_;
  qint64 intervalMs_;
  bool active_ = false;
  QString text_;
  qint64 lastLineMs_ = 0;
  qint64 sinceLine_ = 0;
  qint64 total_ = 0;
};
