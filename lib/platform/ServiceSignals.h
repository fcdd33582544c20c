// What stands in for the control requests of a Windows service: signals.
//
// systemd stops a service with SIGTERM; "systemctl kill -s SIGUSR1" pauses it and
// SIGUSR2 continues it (the requests Windows sends as pause and continue). Block
// blocks the signals in the calling thread, so that threads made later inherit the
// mask; call it first in main. A TServiceSignals then delivers each of them as a call
// of OnSignal on the event loop of the thread that made it (REQUIRES: a
// QCoreApplication), through a signalfd. Programs started by ProcessControl get the
// default mask back.
#pragma once

#include <QList>
#include <functional>
#include <memory>

class QSocketNotifier;

class TServiceSignals {
 public:
  static void Block(const QList<int>& signals);

  TServiceSignals(const QList<int>& signals, std::function<void(int)> onSignal);
  ~TServiceSignals();
  TServiceSignals(const TServiceSignals&) = delete;
  TServiceSignals& operator=(const TServiceSignals&) = delete;

  // False when the signalfd could not be made.
  [[nodiscard]] bool Active() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::function<void(int)> onSignal_;
};
