// A planner clock for the tests: time stands until the test moves it, and the
// timer never ticks by itself (the test calls OnTimer).
#pragma once

#include "PlannerClasses.h"

class TFakeClock : public TPlanClock {
 public:
  TDateTime Now() override { return now; }
  qint64 SteadyMs() override { return steady; }
  void StartTimer(int, std::function<void()>) override {}
  void SetTimerEnabled(bool) override {}
  void Advance(int seconds) {
    now += seconds / 86400.0;
    steady += qint64(seconds) * 1000;
  }
  TDateTime now = 0;
  qint64 steady = 0;
};
