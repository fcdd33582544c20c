/*
 * Blocks the given signals and reads them from a non-blocking signalfd that a QSocketNotifier
 * watches, so each one arrives as a call of OnSignal on the event loop instead of in an
 * asynchronous handler.
 */
#include "ServiceSignals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace {

sigset_t signalSet(const QList<int>& signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : signals) sigaddset(&set, s);
  return set;
}

}  // namespace

void TServiceSignals::Block(const QList<int>& signals) {
  const sigset_t set = signalSet(signals);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TServiceSignals::TServiceSignals(const QList<int>& signals, std::function<void(int)> onSignal)
    : onSignal_(std::move(onSignal)) {
  // The signals are blocked before the signalfd is made: an unblocked signal would take its
  // default action, such as SIGTERM ending the process, instead of waiting to be read.
  Block(signals);
  const sigset_t set = signalSet(signals);
  fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  // Without a descriptor no notifier is made and Active reports false; the signals stay blocked.
  if (fd_ < 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
    signalfd_siginfo info;
    // The loop drains every queued signal and stops once read fails on the empty descriptor.
    while (read(fd_, &info, sizeof info) == ssize_t(sizeof info)) {
      if (onSignal_) onSignal_(int(info.ssi_signo));
    }
  });
}

TServiceSignals::~TServiceSignals() {
  // The notifier goes before the descriptor it watches is closed.
  notifier_.reset();
  if (fd_ >= 0) ::close(fd_);
}
