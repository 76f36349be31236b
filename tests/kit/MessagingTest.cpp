#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "kit/Looper.h"
#include "kit/Messenger.h"
#include "kit/Thread.h"
#include "kit/Waker.h"

namespace kit {
namespace {

using namespace std::chrono_literals;

constexpr size_t kCapacity = 100;

constexpr uint32_t kAnswer = Code("answ");    // replies "N" + 1
constexpr uint32_t kSilent = Code("slnt");    // returns without replying
constexpr uint32_t kHold = Code("hold");      // waits for the gate, then replies
constexpr uint32_t kHoldQuit = Code("hquq");  // waits for the gate, then quits
constexpr uint32_t kForward = Code("forw");   // posts the request on to "Target"
constexpr uint32_t kRecord = Code("reco");    // records ("Sender", "Seq"), replies
constexpr uint32_t kSendSelf = Code("self");  // sends synchronously to itself
constexpr uint32_t kAsk = Code("askt");       // sends kAnswer synchronously to "Target"
constexpr uint32_t kSnooze = Code("snoz");    // sleeps (interruptibly) for a minute

// Opens once; waits on it have a deadline so no test can hang.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(fMutex);
    fOpen = true;
    fCond.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(fMutex);
    return fCond.wait_for(lock, 10s, [this] { return fOpen; });
  }

 private:
  std::mutex fMutex;
  std::condition_variable fCond;
  bool fOpen = false;
};

class TestLooper : public Looper {
 public:
  // deferWakeups: its replies' senders are woken by the waker thread.
  explicit TestLooper(bool deferWakeups = false)
      : Looper("test", kCapacity), fDeferWakeups(deferWakeups) {}

  Gate gate;
  std::atomic<int> handled{0};
  std::atomic<int> entered{0};
  std::map<int, std::vector<int>> seen;  // touched only on the looper thread until joined
  SendStatus selfStatus = SendStatus::kOk;
  SendStatus askStatus = SendStatus::kOk;

 protected:
  void LooperStarted() override {
    if (fDeferWakeups) DeferReplyWakeupsOnThisThread();
  }
  void MessageReceived(Message& m) override {
    ++entered;
    switch (m.what) {
      case kAnswer: {
        Message reply(kNone);
        reply.AddInt32("N", m.FindInt32("N") + 1);
        m.SendReply(reply);
        break;
      }
      case kSilent:
        break;
      case kHold:
        gate.Wait();
        m.SendReply(kNone);
        break;
      case kHoldQuit:
        gate.Wait();
        Quit();
        break;
      case kForward: {
        Message copy = m;  // keeps the sender's return address
        copy.what = kAnswer;
        m.FindMessenger("Target").PostMessage(copy);
        break;
      }
      case kSnooze:
        ThisThread::Snooze(int64_t(60) * 1000000);
        break;
      case kAsk:
        m.FindMessenger("Target").SendMessage(kAnswer, &askStatus);
        break;
      case kRecord:
        seen[m.FindInt32("Sender")].push_back(m.FindInt32("Seq"));
        m.SendReply(kNone);
        break;
      case kSendSelf:
        GetMessenger().SendMessage(kAnswer, &selfStatus);
        m.SendReply(kNone);
        break;
      default:
        Looper::MessageReceived(m);
        return;
    }
    ++handled;
  }

 private:
  bool fDeferWakeups;
};

// Runs f on a thread and reports whether it finished within the deadline.
template <typename F>
bool FinishesWithin(std::chrono::milliseconds deadline, F f) {
  auto done = std::async(std::launch::async, f);
  return done.wait_for(deadline) == std::future_status::ready;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 10s) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(MessagingTest, SynchronousRequestSemantics) {
  struct Case {
    const char* name;
    uint32_t code;
    bool quitFirst;
    SendStatus status;
    uint32_t replyWhat;
    int32_t replyN;
  } cases[] = {
      {"answered", kAnswer, false, SendStatus::kOk, kNone, 42},
      {"handler never replies", kSilent, false, SendStatus::kNoReply, 0, 0},
      {"unknown code goes to the base", Code("zzzz"), false, SendStatus::kNoReply, 0, 0},
      {"looper already gone", kAnswer, true, SendStatus::kGone, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto looper = StartLooper<TestLooper>();
    Messenger messenger = looper->GetMessenger();
    if (c.quitFirst) looper->Quit();
    Message request(c.code);
    request.AddInt32("N", 41);
    SendStatus status;
    Message reply;
    ASSERT_TRUE(FinishesWithin(5s, [&] { reply = messenger.SendMessage(request, &status); }));
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(reply.what, c.replyWhat);
    EXPECT_EQ(reply.FindInt32("N"), c.replyN);
    looper->Quit();
    // Nothing but the known codes was handled.
    EXPECT_EQ(looper->handled.load(), c.code == Code("zzzz") || c.quitFirst ? 0 : 1);
  }
}

bool Readable(int fd) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

// The port's side of a handler that waits for a key yet takes some messages
// meanwhile: which arrivals nudge its owner, and what is taken.
TEST(MessagingTest, WatchedArrivalsAndTakingTheNextMessageByCode) {
  auto port = std::make_shared<Port>("watched", kCapacity);
  port->SetOwner(ThisThread::Current());
  const int fd = ThisThread::Current()->WakeFd();
  ASSERT_GE(fd, 0);
  Messenger messenger(port);
  ASSERT_TRUE(messenger.PostMessage(kAnswer));
  port->WatchArrivals(false);
  EXPECT_FALSE(Readable(fd)) << "queued before watching, and not asked for";
  ASSERT_TRUE(messenger.PostMessage(kSilent));
  EXPECT_TRUE(Readable(fd));
  port->UnwatchArrivals();
  EXPECT_FALSE(Readable(fd));
  ASSERT_TRUE(messenger.PostMessage(kRecord));
  EXPECT_FALSE(Readable(fd)) << "not watched";
  port->WatchArrivals(true);
  EXPECT_TRUE(Readable(fd)) << "queued already, and asked for";
  port->UnwatchArrivals();
  EXPECT_FALSE(ThisThread::StopRequested());
  // Only the head is taken, and only by its code.
  Message taken;
  EXPECT_FALSE(port->PopIf(kSilent, &taken));
  EXPECT_TRUE(port->PopIf(kAnswer, &taken));
  EXPECT_EQ(taken.what, kAnswer);
  EXPECT_TRUE(port->PopIf(kSilent, &taken));
  EXPECT_EQ(taken.what, kSilent);
  EXPECT_EQ(port->Size(), 1u);
}

TEST(MessagingTest, MessengerOutlivesItsLooper) {
  Messenger messenger;
  {
    auto looper = StartLooper<TestLooper>();
    messenger = looper->GetMessenger();
    EXPECT_TRUE(messenger.IsValid());
    looper->Quit();
  }
  EXPECT_FALSE(messenger.IsValid());
  SendStatus status;
  EXPECT_FALSE(messenger.PostMessage(kAnswer, &status));
  EXPECT_EQ(status, SendStatus::kGone);
  EXPECT_TRUE(messenger.SendMessage(kAnswer).IsEmpty());
}

TEST(MessagingTest, QuitFromHandlerReleasesQueuedSenders) {
  auto looper = StartLooper<TestLooper>();
  Messenger messenger = looper->GetMessenger();
  ASSERT_TRUE(messenger.PostMessage(kHoldQuit));
  ASSERT_TRUE(WaitFor([&] { return looper->entered.load() == 1; }));
  constexpr int kSenders = 5;
  std::vector<std::future<SendStatus>> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.push_back(std::async(std::launch::async, [messenger] {
      SendStatus status;
      messenger.SendMessage(kAnswer, &status);
      return status;
    }));
  }
  ASSERT_TRUE(WaitFor([&] { return looper->CountQueued() == size_t(kSenders); }));
  looper->gate.Open();
  for (auto& s : senders) {
    ASSERT_EQ(s.wait_for(5s), std::future_status::ready);
    SendStatus status = s.get();
    // Each was either dropped with the queue or refused once the looper had gone.
    EXPECT_TRUE(status == SendStatus::kNoReply || status == SendStatus::kGone)
        << SendStatusName(status);
  }
  EXPECT_EQ(looper->handled.load(), 1);
  ASSERT_TRUE(looper->Thread()->JoinFor(5s));
}

TEST(MessagingTest, LooperThatQuitsItselfIsFreedWithItsThread) {
  std::weak_ptr<TestLooper> weak;
  ThreadHandle thread;
  {
    auto looper = StartLooper<TestLooper>();
    weak = looper;
    thread = looper->Thread();
    looper->gate.Open();
    looper->PostMessage(kHoldQuit);
  }
  ASSERT_TRUE(thread->JoinFor(5s));
  EXPECT_TRUE(weak.expired());
}

// Keeps the looper in a handler (until its gate opens) with its queue full.
void HoldWithFullQueue(TestLooper& looper) {
  Messenger messenger = looper.GetMessenger();
  ASSERT_TRUE(messenger.PostMessage(kHold));
  ASSERT_TRUE(WaitFor([&] { return looper.entered.load() == 1; }));
  for (size_t i = 0; i < kCapacity; ++i) ASSERT_TRUE(messenger.PostMessage(kSilent));
}

TEST(MessagingTest, FullQueueFailsPostAtOnceAndMakesSenderWait) {
  auto looper = StartLooper<TestLooper>();
  Messenger messenger = looper->GetMessenger();
  ASSERT_NO_FATAL_FAILURE(HoldWithFullQueue(*looper));
  SendStatus status;
  EXPECT_FALSE(messenger.PostMessage(kSilent, &status));
  EXPECT_EQ(status, SendStatus::kFull);
  // A notice never waits and is never refused for room.
  EXPECT_TRUE(messenger.PostNotice(Message(kSilent), &status));
  EXPECT_EQ(looper->CountQueued(), kCapacity + 1);

  // A request whose sender waits for the answer without limit is queued at
  // once, past the capacity: its sender waits only for the answer.
  auto sender = std::async(std::launch::async, [messenger] {
    SendStatus s;
    Message reply = messenger.SendMessage(Message(kAnswer), &s);
    return s;
  });
  EXPECT_TRUE(WaitFor([&] { return looper->CountQueued() == kCapacity + 2; }));
  // A post that waits for room does wait, and returns without waiting to be
  // handled.
  auto poster = std::async(std::launch::async, [messenger] {
    SendStatus s;
    messenger.PostWaitingForRoom(Message(kSilent), &s);
    return s;
  });
  EXPECT_EQ(poster.wait_for(50ms), std::future_status::timeout);  // waits for room
  EXPECT_EQ(sender.wait_for(1ms), std::future_status::timeout);   // for its answer
  looper->gate.Open();
  ASSERT_EQ(sender.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(sender.get(), SendStatus::kOk);
  ASSERT_EQ(poster.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(poster.get(), SendStatus::kOk);
  looper->Quit();
}

// Senders waiting for room (requests with a time limit) are woken one at a
// time as messages are taken; one of them stopped meanwhile must not strand
// the rest.
TEST(MessagingTest, SendersWaitingForRoomAllGetInWhenOneOfThemIsStopped) {
  auto looper = StartLooper<TestLooper>();
  Messenger messenger = looper->GetMessenger();
  ASSERT_NO_FATAL_FAILURE(HoldWithFullQueue(*looper));
  constexpr int kSenders = 20;
  std::atomic<int> answered{0};
  std::vector<ThreadHandle> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.push_back(SpawnThread("sender", [&] {
      SendStatus status;
      messenger.SendMessage(Message(kAnswer), &status, 10'000'000);
      if (status == SendStatus::kOk) ++answered;
    }));
  }
  std::this_thread::sleep_for(50ms);  // let them all wait for room
  senders[3]->Stop();
  ASSERT_TRUE(senders[3]->JoinFor(5s));
  looper->gate.Open();
  for (auto& s : senders) EXPECT_TRUE(s->JoinFor(10s));
  EXPECT_EQ(answered.load(), kSenders - 1);
  looper->Quit();
}

void SendFromManyThreadsInOrder(bool deferWakeups);

// Also when another thread wakes the senders: no answer is lost or late.
TEST(MessagingTest, EachSendersRequestsAreHandledInItsOwnOrder) {
  for (bool deferred : {false, true}) {
    SCOPED_TRACE(deferred ? "wake-ups deferred" : "wake-ups direct");
    SendFromManyThreadsInOrder(deferred);
  }
}

void SendFromManyThreadsInOrder(bool deferWakeups) {
  auto looper = StartLooper<TestLooper>(deferWakeups);
  Messenger messenger = looper->GetMessenger();
  constexpr int kThreads = 8, kRequests = 500;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        Message m(kRecord);
        m.AddInt32("Sender", t);
        m.AddInt32("Seq", i);
        SendStatus status;
        messenger.SendMessage(m, &status);
        if (status == SendStatus::kOk) ++answered;
      }
    });
  }
  for (auto& t : threads) t.join();
  looper->Quit();
  EXPECT_EQ(answered.load(), kThreads * kRequests);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(looper->seen[t].size(), size_t(kRequests));
    for (int i = 0; i < kRequests; ++i) ASSERT_EQ(looper->seen[t][i], i);
  }
}

TEST(MessagingTest, ForwardedRequestIsAnsweredByTheLooperItReaches) {
  auto front = StartLooper<TestLooper>();
  auto back = StartLooper<TestLooper>();
  Message request(kForward);
  request.AddMessenger("Target", back->GetMessenger());
  request.AddInt32("N", 9);
  SendStatus status;
  Message reply = front->GetMessenger().SendMessage(request, &status);
  EXPECT_EQ(status, SendStatus::kOk);
  EXPECT_EQ(reply.FindInt32("N"), 10);
  // Forwarded to a looper that is gone, the request is released unanswered.
  back->Quit();
  reply = front->GetMessenger().SendMessage(request, &status);
  EXPECT_EQ(status, SendStatus::kNoReply);
  front->Quit();
}

TEST(MessagingTest, SynchronousSendToItselfFailsInsteadOfDeadlocking) {
  auto looper = StartLooper<TestLooper>();
  ASSERT_TRUE(FinishesWithin(5s, [&] { looper->GetMessenger().SendMessage(kSendSelf); }));
  looper->Quit();
  EXPECT_EQ(looper->selfStatus, SendStatus::kWouldDeadlock);
}

TEST(MessagingTest, QuitFromOutsideInterruptsABlockedHandler) {
  auto stuck = StartLooper<TestLooper>();
  auto looper = StartLooper<TestLooper>();
  ASSERT_TRUE(stuck->PostMessage(Message(kHold)));
  // The looper's handler asks the stuck looper and waits for an answer that
  // does not come while the gate is closed.
  Message ask(kAsk);
  ask.AddMessenger("Target", stuck->GetMessenger());
  ASSERT_TRUE(looper->PostMessage(ask));
  ASSERT_TRUE(WaitFor([&] { return looper->entered.load() == 1; }));
  EXPECT_TRUE(FinishesWithin(2s, [&] { looper->Quit(); }));
  EXPECT_EQ(looper->askStatus, SendStatus::kStopped);
  stuck->gate.Open();
  stuck->Quit();
}

}  // namespace
}  // namespace kit

namespace kit {
namespace {

TEST(MessagingTest, TimedRequestAndForcedEndOfAStuckLooper) {
  auto stuck = StartLooper<TestLooper>();
  Messenger messenger = stuck->GetMessenger();
  SendStatus status;
  ASSERT_TRUE(stuck->PostMessage(kSnooze));
  ASSERT_TRUE(WaitFor([&] { return stuck->entered.load() == 1; }));
  Message reply = messenger.SendMessage(Message(kAnswer), &status, 30000);
  EXPECT_EQ(status, SendStatus::kTimedOut);
  EXPECT_TRUE(reply.IsEmpty());
  // Stopping the target ends its blocked handler; it then quits, and a
  // request queued behind it is released unanswered.
  auto queued = std::async(std::launch::async, [messenger] {
    SendStatus s;
    messenger.SendMessage(Message(kAnswer), &s);
    return s;
  });
  // The timed-out request is still queued ahead of it.
  ASSERT_TRUE(WaitFor([&] { return stuck->CountQueued() >= 2; }));
  messenger.StopTarget();
  ASSERT_EQ(queued.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(queued.get(), SendStatus::kNoReply);
  ASSERT_TRUE(stuck->Thread()->JoinFor(5s));
  EXPECT_FALSE(messenger.IsValid());
}

TEST(MessagingTest, RunHereServesOnTheCallingThread) {
  auto looper = std::make_shared<TestLooper>();
  std::thread client([m = looper->GetMessenger()] {
    Message request(kAnswer);
    request.AddInt32("N", 1);
    EXPECT_EQ(m.SendMessage(request).FindInt32("N"), 2);
    m.PostMessage(kQuitRequested);
  });
  looper->RunHere();  // returns on the quit request
  client.join();
  EXPECT_EQ(looper->handled.load(), 1);
}

}  // namespace
}  // namespace kit

namespace kit {
namespace {

TEST(MessagingTest, ForcedEndAskedBeforeTheLooperRunsStillEndsIt) {
  auto looper = std::make_shared<TestLooper>();
  Messenger messenger = looper->GetMessenger();
  ASSERT_TRUE(messenger.PostMessage(kSnooze));
  messenger.StopTarget();  // nobody owns the queue yet
  looper->Run();
  ASSERT_TRUE(looper->Thread()->JoinFor(5s));
  EXPECT_EQ(looper->entered.load(), 0);
}

// A handler that says which thread may run it stops the process when any
// other thread calls it.
class CheckedLooper : public Looper {
 public:
  CheckedLooper() : Looper("checked", kCapacity) {}
  void Handle(Message& m) { MessageReceived(m); }

 protected:
  void MessageReceived(Message& m) override {
    KIT_DCHECK_ON_LOOPER();
    m.SendReply(kNone);
  }
};

TEST(MessagingDeathTest, HandlerCalledFromAnotherThreadStopsTheProcess) {
  if (!KIT_DCHECK_IS_ON) GTEST_SKIP() << "built with TARN_DCHECK=OFF: the checks are compiled out";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto looper = StartLooper<CheckedLooper>();
  // On its own thread the handler runs as ever.
  EXPECT_EQ(looper->GetMessenger().SendMessage(kAnswer).what, kNone);
  Message m(kAnswer);
  EXPECT_DEATH(looper->Handle(m), "check failed at .*IsLooperThread");
  looper->Quit();
}

}  // namespace
}  // namespace kit
