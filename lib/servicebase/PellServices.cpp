/*
 * Runs each TPlService on its own worker thread and drives groups of services through
 * TPlServiceList. PostMessage queues under the service's lock and wakes the worker. threadFunc
 * waits on a condition variable, drains the queue one message at a time outside the lock, then
 * calls Idle. SetActive starts a worker that holds a shared reference to its service; stopping
 * sets a flag and waits on a second condition variable for workerEnded_, which threadLoader sets
 * as the worker's last step. The list matches services by empty target, ID or name, and stops the
 * services it releases outside its lock.
 */
#include "PellServices.h"

#include <chrono>

#include "PellDebug.h"

namespace {

// Shared by all services so each object gets its own serial, and so its own ID; starts at 1.
std::atomic<quint32> gNextSerial{1};

QString boolText(bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); }

bool matchesId(const QString& target) { return target.contains(QLatin1Char('@')); }

}  // namespace

// --- TPlService ------------------------------------------------------------------------

TPlService::TPlService(TPlCustomStorage* storage, TPlServiceList* list, TPlMessageRouter router)
    : storage_(storage), list_(list), router_(std::move(router)), serial_(gNextSerial++) {}

TPlService::~TPlService() {
  const qint64 start = PellDebug::GetTickCounter();
  // The worker holds this service while it runs, so it has ended, or this is its
  // last step and the destructor runs on it.
  if (thread_.joinable()) {
    // Joining its own thread would throw std::system_error, so a destructor run by the worker's
    // last reference detaches instead.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
  // During destruction ClassName() resolves to the base version, so the subclass name saved by
  // SetActive is preferred.
  PellDebug::LogInfo(PellDebug::ElapsedTimeText(start), className_.isEmpty() ? ClassName() : className_,
                     QStringLiteral("Destroy"));
}

QString TPlService::GetID() const {
  // Example: serial 26 of a service named "Imap" gives "Imap@0000001A".
  return GetName() + QLatin1Char('@') + QStringLiteral("%1").arg(serial_, 8, 16, QLatin1Char('0')).toUpper();
}

bool TPlService::StopRequested() const {
  std::lock_guard guard(lock_);
  return stopSignalled_;
}

bool TPlService::PostMessage(const QString& name, const TPlMsgDataPtr& data) {
  {
    std::lock_guard guard(lock_);
    queue_.push_back(TMsgContainer{name, data});
    // The atomic copy lets GetQueueCount read without the lock.
    queueCount_.store(int(queue_.size()));
    messageSignalled_ = true;
  }
  // Notified after the lock is released so the woken worker does not block on it at once.
  wake_.notify_all();
  return true;
}

void TPlService::SetActive(bool value) {
  std::lock_guard control(controlLock_);
  className_ = ClassName();
  if (value == active_.load()) return;
  const qint64 start = PellDebug::GetTickCounter();
  bool failed = false;
  if (value) {
    // A worker that ended by itself left thread_ joinable, and assigning a new std::thread over a
    // joinable one calls std::terminate.
    if (thread_.joinable()) thread_.join();  // the worker of an earlier run ended by itself
    {
      std::lock_guard guard(lock_);
      // A worker left busy by a stop has not ended yet: two workers would share the service.
      failed = !workerEnded_;
      if (!failed) {
        stopSignalled_ = false;
        workerEnded_ = false;
      }
    }
    if (failed) {
      PellDebug::LogError(QStringLiteral("The previous worker has not ended yet"), ClassName(),
                          QStringLiteral("SetActive"));
    } else {
      try {
        active_.store(true);
        // The lambda's shared pointer keeps the service alive until threadLoader returns;
        // shared_from_this throws std::bad_weak_ptr when no std::shared_ptr owns the service.
        thread_ = std::thread([self = shared_from_this()] { self->threadLoader(); });
      } catch (const std::exception& e) {  // not a shared object, or no thread
        active_.store(false);
        std::lock_guard guard(lock_);
        workerEnded_ = true;
        failed = true;
        PellDebug::LogError(QString::fromUtf8(e.what()), ClassName(), QStringLiteral("SetActive"));
      }
    }
  } else {
    stopWorker();
  }
  // '#' marks a failed call and '*' a completed one; "Set" reports active_ after the call.
  PellDebug::WriteLog(failed ? QLatin1Char('#') : QLatin1Char('*'), PellDebug::ElapsedTimeText(start), ClassName(),
                      PellDebug::ParamsToText({QStringLiteral("Required"), QStringLiteral("Set")},
                                              {boolText(value), boolText(active_.load())}),
                      QStringLiteral("SetActive"));
}

void TPlService::stopWorker() {
  std::unique_lock guard(lock_);
  stopSignalled_ = true;
  wake_.notify_all();
  // The predicate covers spurious wake-ups and a worker that ended before the wait began.
  const bool ended = ended_.wait_for(guard, std::chrono::milliseconds(stopTimeout_.load()), [this] { return workerEnded_; });
  guard.unlock();
  if (!ended) {
    // Busy beyond the bound: the worker holds its service and ends on its own.
    PellDebug::LogErrorParams(QStringLiteral("The worker did not stop in time"), ClassName(),
                              QStringLiteral("SetActive"), {QStringLiteral("StopTimeout")}, {stopTimeout_.load()});
    // Detaching leaves thread_ non-joinable; workerEnded_ stays false until that worker ends,
    // which SetActive(true) checks before starting another.
    thread_.detach();
  } else if (thread_.joinable()) {
    thread_.join();
  }
  active_.store(false);
}

void TPlService::threadLoader() {
  try {
    // An exception escaping a std::thread would terminate the process, so it is logged here.
    threadFunc();
  } catch (const std::exception& e) {
    PellDebug::LogException(e, {}, QStringLiteral("ThreadLoader"));
  }
  {
    std::lock_guard guard(lock_);
    // Set under lock_ so stopWorker's predicate sees it; the notify follows the unlock so the
    // waiter can take the lock.
    workerEnded_ = true;
    active_.store(false);  // also when it ended by itself: the service does not run
  }
  ended_.notify_all();
}

int TPlService::threadFunc() {
  const QString method = QStringLiteral("ThreadFunc");
  try {
    OnStart();
  } catch (const std::exception& e) {
    PellDebug::LogException(e, ClassName(), method);
    // OnStart failed, so OnStop is not run.
    return 1;
  }
  int result = 0;
  try {
    for (;;) {
      std::unique_lock guard(lock_);
      // Waits at most idleInterval_ ms; on a time-out neither flag is set and the step falls
      // through to Idle.
      wake_.wait_for(guard, std::chrono::milliseconds(idleInterval_),
                     [this] { return stopSignalled_ || messageSignalled_; });
      if (stopSignalled_) break;
      const bool message = messageSignalled_;
      // Cleared before draining, so a message posted during the drain sets it again instead of
      // being missed.
      messageSignalled_ = false;
      guard.unlock();
      if (message) {
        drainQueue();
        if (StopRequested()) break;
      }
      // Idle runs after every wake, message or time-out; an exception from it ends the loop, and
      // OnStop still runs.
      Idle();
    }
  } catch (const std::exception& e) {
    PellDebug::LogException(e, ClassName(), method);
    result = 1;
  }
  try {
    OnStop();
  } catch (const std::exception& e) {
    PellDebug::LogException(e, ClassName(), method);
    result = 1;
  }
  return result;
}

void TPlService::drainQueue() {
  for (;;) {
    TMsgContainer message;
    {
      std::lock_guard guard(lock_);
      if (stopSignalled_) return;  // a stop waits for the message in hand only
      if (queue_.empty()) {
        messageSignalled_ = false;  // what was posted meanwhile is handled already
        return;
      }
      // Messages are taken one at a time and handled outside the lock, so PostMessage from other
      // threads, or from HandleMessage itself, does not block.
      message = std::move(queue_.front());
      queue_.pop_front();
      queueCount_.fetch_sub(1);
    }
    try {
      HandleMessage(message.Name, message.Data);
    } catch (const std::exception& e) {
      // A failing message is logged, and the drain goes on with the next.
      PellDebug::LogException(e, ClassName(), QStringLiteral("ThreadFunc"));
    }
  }
}

// --- TPlServiceList -------------------------------------------------------------------------

TPlServiceList::~TPlServiceList() {
  std::vector<IPlServicePtr> services;
  {
    std::lock_guard guard(lock_);
    // Services are stopped outside the list lock, so a stop that waits does not hold it.
    services.swap(services_);
  }
  for (auto& s : services) {
    s->SetActive(false);
    s.reset();
  }
}

bool TPlServiceList::Add(const IPlServicePtr& service) {
  if (!service) return false;
  std::lock_guard guard(lock_);
  services_.push_back(service);
  return true;
}

int TPlServiceList::Count() const {
  std::lock_guard guard(lock_);
  return int(services_.size());
}

bool TPlServiceList::SetActive(const QString& target, bool value) {
  std::lock_guard guard(lock_);
  bool done = false;
  for (const IPlServicePtr& s : services_) {
    // Example: "Imap@0000001A" compares IDs and stops after the first match, while "Imap" compares
    // names and visits every service.
    if (!target.isEmpty() && (matchesId(target) ? s->GetID() : s->GetName()) != target) continue;
    s->SetActive(value);
    done = true;
    if (matchesId(target)) break;
  }
  return done;
}

bool TPlServiceList::Remove(const QString& target) {
  std::vector<IPlServicePtr> removed;
  {
    std::lock_guard guard(lock_);
    if (target.isEmpty()) {
      removed.swap(services_);
    } else {
      // Walking backwards keeps unvisited indexes valid across erase, and for an ID it removes the
      // last match.
      for (auto i = services_.size(); i-- > 0;) {
        if ((matchesId(target) ? services_[i]->GetID() : services_[i]->GetName()) != target) continue;
        removed.push_back(services_[i]);
        services_.erase(services_.begin() + qsizetype(i));
        if (matchesId(target)) break;
      }
    }
  }
  // Stopped after the lock is released, so waiting workers do not hold up other list calls.
  for (const IPlServicePtr& s : removed) s->SetActive(false);
  // An empty target reports true even when the list was already empty.
  return target.isEmpty() || !removed.empty();
}

bool TPlServiceList::PostMessage(const QString& name, const TPlMsgDataPtr& data, const QString& target,
                                 bool leastLoaded) {
  std::lock_guard guard(lock_);
  std::vector<IPlService*> matching;
  for (const IPlServicePtr& s : services_) {
    if (!target.isEmpty() && (matchesId(target) ? s->GetID() : s->GetName()) != target) continue;
    matching.push_back(s.get());
    if (matchesId(target)) break;
  }
  if (matching.empty()) return false;
  if (leastLoaded) {
    IPlService* best = matching.front();
    for (IPlService* s : matching)
      if (s->GetQueueCount() < best->GetQueueCount()) best = s;
    return best->PostMessage(name, data);
  }
  for (IPlService* s : matching) s->PostMessage(name, data);
  return true;
}

TPlMessageRouter TPlServiceList::Router() {
  // Captures this as a raw pointer, so the list must outlive every router taken from it.
  return [this](const QString& name, const TPlMsgDataPtr& data, const QString& target, bool leastLoaded) {
    return PostMessage(name, data, target, leastLoaded);
  };
}
