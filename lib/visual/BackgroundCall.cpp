#include "BackgroundCall.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProgressDialog>
#include <csignal>
#include <memory>
#include <thread>

#include "ServiceSignals.h"

namespace PellControlUtils {

namespace {

// Shared by the window and the worker; outlives whichever ends last.
struct TCallState {
  std::atomic_bool cancelled{false};
  std::function<void()> done;  // set and called on the GUI thread only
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
  }).detach();
  box.show();
  loop.exec();
  state->done = nullptr;
  return finished && !state->cancelled;
}

}  // namespace PellControlUtils
