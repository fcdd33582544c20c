// Service threads with event-driven message queues, and the list that drives them.
//
// A TPlService owns one worker thread. The worker runs OnStart, then waits for a
// stop request or a message, at most the idle interval (333 ms); a message wakes
// it at once and the whole queue is handled (HandleMessage) before Idle runs; a
// time-out runs Idle. After a stop request the worker finishes the message or
// step in hand, runs OnStop and ends. OnStart, HandleMessage, Idle and OnStop
// always run on the worker, never at the same time.
//
// Threads: SetActive, the list's operations and destruction belong to the control
// thread (the service program's); PostMessage may be called from any thread.
// SetActive(false) waits for the worker at most StopTimeout: a worker that is
// still busy then is left to end on its own and the service counts as stopped.
// A worker that ends by itself (an exception from OnStart, Idle or OnStop, logged)
// leaves the service not active.
//
// Services are shared objects: create them with std::make_shared. A running
// worker holds a reference to its service, so a service is never destroyed under
// its worker; stop it (SetActive(false), or through its list: Remove and the
// list's destruction stop the services they release) to let it go. A worker must
// never call into its list: stopping a service inside the list's SetActive waits
// while the list lock is held.
#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TPlCustomStorage;
class TPlServiceList;

// The data of a message; subclasses carry what a service needs.
class TPlMsgData {
 public:
  virtual ~TPlMsgData() = default;
};
using TPlMsgDataPtr = std::shared_ptr<TPlMsgData>;

// One queued message.
struct TMsgContainer {
  QString Name;
  TPlMsgDataPtr Data;  // may be empty
};

// Posts a message through a list (TPlServiceList::PostMessage).
using TPlMessageRouter =
    std::function<bool(const QString& name, const TPlMsgDataPtr& data, const QString& target, bool leastLoaded)>;

class IPlService {
 public:
  virtual ~IPlService() = default;
  virtual bool GetActive() const = 0;
  virtual QString GetName() const = 0;
  // GetName, "@" and eight upper-case hexadecimal digits unique to this object.
  virtual QString GetID() const = 0;
  // Messages waiting (a hint: read without a lock).
  virtual int GetQueueCount() const = 0;
  virtual void SetActive(bool value) = 0;
  virtual bool PostMessage(const QString& name, const TPlMsgDataPtr& data) = 0;
};
using IPlServicePtr = std::shared_ptr<IPlService>;

class TPlService : public IPlService, public std::enable_shared_from_this<TPlService> {
 public:
  static constexpr int kIdleInterval = 333;      // ms
  static constexpr int kDefaultStopTimeout = 30000;  // ms

  // Storage: the settings storage (not owned); List and Router are kept for subclasses.
  TPlService(TPlCustomStorage* storage, TPlServiceList* list, TPlMessageRouter router);
  ~TPlService() override;
  TPlService(const TPlService&) = delete;
  TPlService& operator=(const TPlService&) = delete;

  bool GetActive() const override { return active_.load(); }
  QString GetID() const override;
  int GetQueueCount() const override { return queueCount_.load(); }
  // Starts the worker (true) or stops it and waits (false); nothing when the
  // state is already the one asked. Writes an information line with the time it took.
  void SetActive(bool value) override;
  bool PostMessage(const QString& name, const TPlMsgDataPtr& data) override;

  // REQUIRES: the worker is not running. Tests shorten the idle interval.
  void SetIdleInterval(int ms) { idleInterval_ = ms; }
  // How long SetActive(false) waits for the worker (ms).
  void SetStopTimeout(int ms) { stopTimeout_ = ms; }
  int StopTimeout() const { return stopTimeout_.load(); }

 protected:
  // The worker's work.
  virtual void HandleMessage(const QString& name, const TPlMsgDataPtr& data) = 0;
  virtual void Idle() {}
  virtual void OnStart() {}
  virtual void OnStop() {}
  // The class name written in log lines.
  virtual QString ClassName() const { return QStringLiteral("TPlService"); }

  TPlCustomStorage* Storage() const { return storage_; }
  const TPlMessageRouter& Router() const { return router_; }
  // True once a stop has been asked for; long steps may look at it.
  bool StopRequested() const;

 private:
  void threadLoader();
  int threadFunc();
  void drainQueue();
  void stopWorker();

  TPlCustomStorage* storage_;
  TPlServiceList* list_;
  TPlMessageRouter router_;
  const quint32 serial_;

  std::mutex controlLock_;  // one SetActive at a time
  mutable std::mutex lock_;  // queue, events and the worker's state
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::deque<TMsgContainer> queue_;
  bool messageSignalled_ = false;
  bool stopSignalled_ = false;
  bool workerEnded_ = true;
  QString className_;  // ClassName() as last seen alive, for the destructor's line
  std::atomic<int> queueCount_{0};
  std::atomic<bool> active_{false};
  std::thread thread_;
  int idleInterval_ = kIdleInterval;
  std::atomic<int> stopTimeout_{kDefaultStopTimeout};
};

class IPlServiceList {
 public:
  virtual ~IPlServiceList() = default;
  virtual bool SetActive(const QString& target, bool value) = 0;
  virtual bool Add(const IPlServicePtr& service) = 0;
  virtual bool Remove(const QString& target) = 0;
  virtual bool PostMessage(const QString& name, const TPlMsgDataPtr& data, const QString& target,
                           bool leastLoaded) = 0;
};

// Targets: empty for every service, a text with "@" for the service of that ID,
// any other text for the services of that name (exact, case-sensitive).
class TPlServiceList : public IPlServiceList {
 public:
  TPlServiceList() = default;
  ~TPlServiceList() override;  // stops and releases every service
  TPlServiceList(const TPlServiceList&) = delete;
  TPlServiceList& operator=(const TPlServiceList&) = delete;

  // Empty target: all, true when the list is not empty; "@": the first of that ID;
  // a name: every service of the name, true when there was one.
  bool SetActive(const QString& target, bool value) override;
  bool Add(const IPlServicePtr& service) override;  // false for an empty reference
  // Empty target: clears; "@": the last service of that ID; a name: every one of the
  // name. Removed services are stopped.
  bool Remove(const QString& target) override;
  // LeastLoaded: only the matching service with the fewest queued messages (the
  // earliest on a tie) receives the message.
  bool PostMessage(const QString& name, const TPlMsgDataPtr& data, const QString& target,
                   bool leastLoaded) override;
  // A router that posts through this list.
  TPlMessageRouter Router();
  int Count() const;

 private:
  mutable std::mutex lock_;
  std::vector<IPlServicePtr> services_;
};
