#include "BackgroundCall.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProgressDialog>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "ServiceSignals.h"

namespace PellControlUtils {

namespace {

// Shared by the window and the worker; outlives whichever ends last.
struct TCallState {
  std::atomic_bool cancelled{false};
  std::function<void()> done;  // set and called on the GUI thread only
};

// The workers still running. A cancelled call's worker outlives its window and
// may outlive the program's main loop; it posts to the application and uses the
// libraries' own objects, so the program waits for it as it ends (when the
// application is destroyed, and at exit, before those objects go), at most
// kExitWait: the network layers end a cancelled wait soon.
class TRunningWorkers {
 public:
  static constexpr std::chrono::seconds kExitWait{60};

  // Never destroyed: a worker uses it to its last step.
  static TRunningWorkers& Instance() {
    static auto* workers = new TRunningWorkers;
    return *workers;
  }
  void Started() {
    static const bool waitsAtExit = [] {
      qAddPostRoutine([] { Instance().WaitForAll(); });
      std::atexit([] { Instance().WaitForAll(); });
      return true;
    }();
    (void)waitsAtExit;
    const std::lock_guard lock(mutex_);
    ++running_;
  }
  void Ended() {
    const std::lock_guard lock(mutex_);
    --running_;
    ended_.notify_all();
  }
  void WaitForAll() {
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, kExitWait, [this] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  int running_ = 0;
};

}  // namespace

bool RunOffWindowThread(QWidget* owner, const QString& text, std::function<void(const std::atomic_bool&)> work) {
  auto state = std::make_shared<TCallState>();
  QProgressDialog box(text, QStringLiteral("Storno"), 0, 0, owner);
  box.setObjectName(QLatin1String(kBackgroundBoxName));
  box.setWindowTitle(owner ? owner->windowTitle() : QString());
  box.setWindowModality(Qt::WindowModal);
  box.setMinimumDuration(0);
  box.setAutoReset(false);
  box.setAutoClose(false);

  QEventLoop loop;
  bool finished = false;
  state->done = [&] {
    finished = true;
    loop.quit();
  };
  QObject::connect(&box, &QProgressDialog::canceled, &loop, [&] {
    state->cancelled = true;
    loop.quit();
  });
  TRunningWorkers::Instance().Started();
  std::thread([state, work = std::move(work)] {
    // A server that drops the connection must not end the program: a write to it
    // fails with EPIPE on this thread instead of raising SIGPIPE.
    TServiceSignals::Block({SIGPIPE});
    work(state->cancelled);
    // Back on the GUI thread: the window may have stopped waiting long ago, and the
    // program may be ending.
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(
          app, [state] {
            if (state->done) state->done();
          },
          Qt::QueuedConnection);
    TRunningWorkers::Instance().Ended();
  }).detach();
  box.show();
  loop.exec();
  state->done = nullptr;
  return finished && !state->cancelled;
}

}  // namespace PellControlUtils
