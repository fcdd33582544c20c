/*
 * Runs services on their worker threads through TTestService, which records each start, stop, idle
 * round and message under a mutex and wakes waiters on a condition variable, so tests wait for
 * events rather than sleep. The tests show the worker calling OnStart, draining the queue in
 * order, calling Idle when it is empty and OnStop on the way out, and how exceptions, a stop bound
 * and restarts behave. TPlServiceList is checked for adding, posting by name or ID, starting and
 * removing.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "PellServices.h"
#include "ServiceTestSupport.h"

namespace {

// Records what its worker does; waits are on conditions, bounded only as a safety net.
class TTestService : public TPlService {
 public:
  explicit TTestService(const QString& name, int idleMs = 5) : TPlService(nullptr, nullptr, {}), name_(name) {
    // Milliseconds between idle rounds when no message arrives.
    SetIdleInterval(idleMs);
  }
  QString GetName() const override { return name_; }

  // Notifies after each event so WaitFor re-checks its condition.
  void Record(const QString& event) {
    std::lock_guard guard(m_);
    events_ << event;
    cv_.notify_all();
  }
  QStringList Events() {
    std::lock_guard guard(m_);
    return events_;
  }
  // Returns false only if the condition is still unmet after 60 seconds.
  bool WaitFor(const std::function<bool(const QStringList&)>& done) {
    std::unique_lock guard(m_);
    return cv_.wait_for(guard, std::chrono::seconds(60), [&] { return done(events_); });
  }
  bool WaitForEvent(const QString& event) {
    return WaitFor([&](const QStringList& e) { return e.contains(event); });
  }
  void Release() {
    std::lock_guard guard(m_);
    released_ = true;
    cv_.notify_all();
  }

  bool ThrowInStart = false;
  bool ThrowInIdle = false;
  bool RecordIdle = true;

 protected:
  QString ClassName() const override { return QStringLiteral("TTestService"); }
  void OnStart() override {
    Record("start");
    // Thrown after the start is recorded, so a test can wait for the start and then watch the
    // worker end.
    if (ThrowInStart) throw EDbg("cannot start", "", "OnStart");
  }
  void OnStop() override { Record("stop"); }
  void Idle() override {
    if (RecordIdle) Record("idle");
    if (ThrowInIdle) throw std::runtime_error("idle failed");
  }
  // block holds the worker until Release; waiting releases m_, so Record and Events from other
  // threads keep working meanwhile.
  void HandleMessage(const QString& name, const TPlMsgDataPtr&) override {
    Record("msg:" + name);
    if (name == "bad") throw std::runtime_error("bad message");
    // Posted from the worker itself, so it is queued behind what is still pending.
    if (name == "chain") PostMessage("chained", nullptr);
    if (name == "block") {
      std::unique_lock guard(m_);
      cv_.wait(guard, [this] { return released_; });
    }
  }

 private:
  QString name_;
  std::mutex m_;
  std::condition_variable cv_;
  QStringList events_;
  bool released_ = false;
};

int countOf(const QStringList& events, const QString& e) { return int(events.count(e)); }

}  // namespace

class ServicesTest : public LogFixture {};

TEST_F(ServicesTest, IdleRunsOnTimeOutsAndMessagesWakeTheWorker) {
  auto s = std::make_shared<TTestService>("Heron");
  s->SetActive(true);
  EXPECT_TRUE(s->GetActive());
  // With a 5 ms interval three idle rounds come quickly, each a time-out with no message.
  ASSERT_TRUE(s->WaitFor([](const QStringList& e) { return countOf(e, "idle") >= 3; }));
  s->SetActive(false);
  EXPECT_FALSE(s->GetActive());
  const QStringList e = s->Events();
  EXPECT_EQ(e.first(), "start");
  EXPECT_EQ(e.last(), "stop");
  // Both changes are logged with the wanted and the resulting state.
  EXPECT_TRUE(Logged("[*] TTestService.SetActive(\"Required=1\",\"Set=1\") -> "));
  EXPECT_TRUE(Logged("[*] TTestService.SetActive(\"Required=0\",\"Set=0\") -> "));
}

TEST_F(ServicesTest, TheQueueIsDrainedInOrderBeforeIdle) {
  // Three messages wait in the queue before the worker exists; chained is added while draining,
  // and idle only comes once the queue is empty.
  auto s = std::make_shared<TTestService>("Heron", 3600 * 1000);  // idle only after draining
  s->PostMessage("a", nullptr);
  s->PostMessage("bad", nullptr);
  s->PostMessage("chain", nullptr);
  EXPECT_EQ(s->GetQueueCount(), 3);
  s->SetActive(true);
  ASSERT_TRUE(s->WaitForEvent("idle"));
  EXPECT_EQ(s->Events(), QStringList({"start", "msg:a", "msg:bad", "msg:chain", "msg:chained", "idle"}));
  EXPECT_EQ(s->GetQueueCount(), 0);
  // A throwing handler is logged under ThreadFunc and the worker goes on with the next message.
  EXPECT_TRUE(Logged("[#] TTestService.ThreadFunc -> bad message"));
  s->PostMessage("later", nullptr);  // wakes the worker at once
  // With an hour's interval this second idle shows idle also follows each drained queue, not only
  // a time-out.
  ASSERT_TRUE(s->WaitFor([](const QStringList& e) { return countOf(e, "idle") == 2; }));
  EXPECT_EQ(s->Events().mid(6), QStringList({"msg:later", "idle"}));
  s->SetActive(false);
}

TEST_F(ServicesTest, SetActiveToTheCurrentStateDoesNothing) {
  {
    auto s = std::make_shared<TTestService>("Heron");
    // Stopping a service that never ran logs nothing; only its destruction writes the Destroy
    // line.
    s->SetActive(false);
    EXPECT_EQ(Lines(), QStringList());
  }
  const QStringList lines = Lines();
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith("[*] TTestService.Destroy -> "));
}

TEST_F(ServicesTest, AWorkerThatFailsLeavesTheServiceNotRunning) {
  auto s = std::make_shared<TTestService>("Heron");
  s->ThrowInStart = true;
  s->SetActive(true);
  ASSERT_TRUE(s->WaitForEvent("start"));
  std::weak_ptr<TTestService> weak = s;
  // If the worker still holds a reference the service stays alive and must be seen to become
  // inactive; otherwise it has already gone.
  s.reset();  // the worker holds the service until it has ended
  auto again = weak.lock();
  if (again) {
    while (again->GetActive()) std::this_thread::yield();
    // A failed OnStart skips OnStop.
    EXPECT_FALSE(again->Events().contains("stop"));
    again.reset();
  }
  EXPECT_TRUE(Logged("[#] TTestService.OnStart -> cannot start"));

  auto t = std::make_shared<TTestService>("Heron");
  t->ThrowInIdle = true;
  t->SetActive(true);
  ASSERT_TRUE(t->WaitForEvent("stop"));  // OnStop still runs
  while (t->GetActive()) std::this_thread::yield();
  // A throwing Idle ends the worker after one round, still through OnStop.
  EXPECT_EQ(countOf(t->Events(), "idle"), 1);
  EXPECT_TRUE(Logged("[#] TTestService.ThreadFunc -> idle failed"));
  t->SetActive(true);  // a stopped service starts again
  ASSERT_TRUE(t->WaitFor([](const QStringList& e) { return countOf(e, "start") == 2; }));
  t->ThrowInIdle = false;
  t->SetActive(false);
}

TEST_F(ServicesTest, AStopWaitsForTheMessageInHandAtMostTheBound) {
  auto s = std::make_shared<TTestService>("Heron", 3600 * 1000);
  s->RecordIdle = false;
  // SetActive(false) waits no longer than this bound for the worker.
  s->SetStopTimeout(1);
  s->PostMessage("block", nullptr);
  s->PostMessage("second", nullptr);
  s->SetActive(true);
  ASSERT_TRUE(s->WaitForEvent("msg:block"));
  s->SetActive(false);  // the handler is still blocked: the call returns after the bound
  EXPECT_FALSE(s->GetActive());
  EXPECT_TRUE(Logged("[#] TTestService.SetActive(\"StopTimeout=1\") -> The worker did not stop in time"));
  EXPECT_TRUE(Logged("TTestService.SetActive(\"Required=0\",\"Set=0\")"));
  // Starting is refused while the previous worker is still inside its handler.
  s->SetActive(true);  // not while the old worker is still busy
  EXPECT_FALSE(s->GetActive());
  EXPECT_TRUE(Logged("[#] TTestService.SetActive -> The previous worker has not ended yet"));
  std::weak_ptr<TTestService> weak = s;
  s->Release();
  ASSERT_TRUE(s->WaitForEvent("stop"));
  // After release the worker ends without taking the second message.
  EXPECT_EQ(s->Events(), QStringList({"start", "msg:block", "stop"}));  // the second message is not taken
  // Dropping the test's reference leaves the worker's as the last one; the loop waits until the
  // worker lets it go.
  s.reset();
  while (!weak.expired()) std::this_thread::yield();  // the worker lets its service go
}

TEST_F(ServicesTest, ListTargetsByNameAndId) {
  TPlServiceList list;
  EXPECT_FALSE(list.SetActive("", true));  // empty list
  EXPECT_FALSE(list.PostMessage("m", nullptr, "", false));
  EXPECT_FALSE(list.Add(nullptr));
  auto a1 = std::make_shared<TTestService>("A", 3600 * 1000);
  auto a2 = std::make_shared<TTestService>("A", 3600 * 1000);
  auto b = std::make_shared<TTestService>("B", 3600 * 1000);
  ASSERT_TRUE(list.Add(a1) && list.Add(a2) && list.Add(b));
  EXPECT_NE(a1->GetID(), a2->GetID());
  // IDs are the name, @ and eight upper-case hex digits, different for two services of one name.
  EXPECT_TRUE(a1->GetID().contains(QRegularExpression("^A@[0-9A-F]{8}$")));

  // With the last argument true one service gets the message: the one with the fewest queued, the
  // earliest on a tie. Traced: x goes to a1, y to a2 because a1 already has one, z to b.
  EXPECT_TRUE(list.PostMessage("x", nullptr, "", true));  // tie: the earliest
  EXPECT_TRUE(list.PostMessage("y", nullptr, "A", true));  // a1 has one: a2
  EXPECT_TRUE(list.PostMessage("z", nullptr, "", true));  // b is the first with none
  EXPECT_EQ(std::vector<int>({a1->GetQueueCount(), a2->GetQueueCount(), b->GetQueueCount()}),
            std::vector<int>({1, 1, 1}));
  // With false every match gets it: all adds one to each, the ID one to b, the name one to both A
  // services, giving 3, 3, 3.
  EXPECT_TRUE(list.PostMessage("all", nullptr, "", false));
  EXPECT_TRUE(list.PostMessage("id", nullptr, b->GetID(), false));
  EXPECT_TRUE(list.PostMessage("name", nullptr, "A", false));
  EXPECT_FALSE(list.PostMessage("m", nullptr, "a", false));  // case-sensitive
  EXPECT_FALSE(list.PostMessage("m", nullptr, "C@00000000", true));
  EXPECT_EQ(std::vector<int>({a1->GetQueueCount(), a2->GetQueueCount(), b->GetQueueCount()}),
            std::vector<int>({3, 3, 3}));

  EXPECT_FALSE(list.SetActive("C", true));
  EXPECT_TRUE(list.SetActive(a2->GetID(), true));
  EXPECT_TRUE(!a1->GetActive() && a2->GetActive() && !b->GetActive());
  // An empty target starts every service in the list.
  EXPECT_TRUE(list.SetActive("", true));
  EXPECT_TRUE(a1->GetActive() && b->GetActive());
  EXPECT_TRUE(list.Remove("A"));  // removed services are stopped
  EXPECT_FALSE(a1->GetActive() || a2->GetActive());
  EXPECT_EQ(list.Count(), 1);
  EXPECT_FALSE(list.Remove(a1->GetID()));
  EXPECT_TRUE(list.Remove(b->GetID()));
  EXPECT_FALSE(b->GetActive());
  // An empty target removes all that remain.
  EXPECT_TRUE(list.Remove(""));
}
