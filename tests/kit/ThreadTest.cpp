#include "kit/Thread.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <future>

#include "kit/Looper.h"
#include "kit/Messenger.h"
#include "kit/Time.h"

namespace kit {
namespace {

using namespace std::chrono_literals;

// A looper that takes requests and never answers them until it quits.
class BlackHole : public Looper {
 public:
  BlackHole() : Looper("blackhole", 100) {}
  std::vector<Message> kept;

 protected:
  void MessageReceived(Message& m) override { kept.push_back(m); }
};

TEST(ThreadTest, SpawnFindRename) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ThreadHandle t = SpawnThread("NewConnection0", [released] { released.wait_for(10s); });
  EXPECT_EQ(FindThread("NewConnection0"), t);
  EXPECT_EQ(FindThread("NewConnection"), nullptr);
  ASSERT_EQ(FindThreadsWithPrefix("NewConnection").size(), 1u);
  t->Rename("Bob");
  EXPECT_EQ(FindThread("NewConnection0"), nullptr);
  EXPECT_EQ(FindThread("Bob"), t);
  EXPECT_EQ(t->Name(), "Bob");
  release.set_value();
  ASSERT_TRUE(t->JoinFor(5s));
  EXPECT_TRUE(t->HasFinished());
  EXPECT_EQ(FindThread("Bob"), nullptr);  // finished threads are not found
}

TEST(ThreadTest, StopEndsEveryKindOfBlockingWaitAndFreesTheThreadsState) {
  auto hole = StartLooper<BlackHole>();
  struct Case {
    const char* name;
    std::function<void()> block;
  } cases[] = {
      {"interruptible sleep", [] { ThisThread::Snooze(int64_t(60) * 1000000); }},
      {"synchronous request never answered",
       [m = hole->GetMessenger()] {
         SendStatus status;
         m.SendMessage(Code("wait"), &status);
         EXPECT_EQ(status, SendStatus::kStopped);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto owned = std::make_shared<int>(7);
    std::weak_ptr<int> watch = owned;
    std::atomic<bool> started{false}, returned{false};
    ThreadHandle t = SpawnThread("blocked", [&, owned = std::move(owned)] {
      started = true;
      c.block();
      returned = true;
      EXPECT_TRUE(ThisThread::StopRequested());
    });
    auto end = std::chrono::steady_clock::now() + 5s;
    while (!started && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);  // give it time to block; a stop before blocking also works
    int64_t before = SystemTime();
    t->Stop();
    t->Stop();  // harmless twice
    ASSERT_TRUE(t->JoinFor(5s));
    EXPECT_LT(SystemTime() - before, 2000000);
    EXPECT_TRUE(returned);
    EXPECT_TRUE(watch.expired());  // the body and what it captured are gone
  }
  hole->Quit();
}

TEST(ThreadTest, SnoozeSleepsTheWholeTimeWhenNotStopped) {
  int64_t before = SystemTime();
  EXPECT_TRUE(ThisThread::Snooze(20000));
  EXPECT_GE(SystemTime() - before, 20000);
}

TEST(ThreadTest, StopBeforeTheWaitStillEndsIt) {
  ThreadHandle t = SpawnThread("early", [] {
    while (!ThisThread::StopRequested()) std::this_thread::yield();
    EXPECT_FALSE(ThisThread::Snooze(int64_t(60) * 1000000));
  });
  t->Stop();
  ASSERT_TRUE(t->JoinFor(5s));
}

TEST(ThreadTest, StopAndJoinAllEndsEverySpawnedThread) {
  std::vector<ThreadHandle> threads;
  for (int i = 0; i < 10; ++i) {
    threads.push_back(SpawnThread("many", [] { ThisThread::Snooze(int64_t(60) * 1000000); }));
  }
  StopAndJoinAllThreads();
  for (auto& t : threads) EXPECT_TRUE(t->HasFinished());
}

// At the thread limit a spawn answers null instead of throwing (std::thread
// throws, and on the listener's thread that ended the process); the body is
// freed unrun on the caller's thread, and the next spawn works again.
TEST(ThreadTest, SpawnAtTheThreadLimitAnswersNullAndFreesTheBody) {
  auto owned = std::make_shared<int>(7);
  std::weak_ptr<int> watch = owned;
  std::atomic<bool> ran{false};
  SetSpawnFailureForTesting(1);
  errno = 0;
  ThreadHandle failed = SpawnThread("limited", [&ran, owned = std::move(owned)] { ran = true; });
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(failed, nullptr);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(FindThread("limited"), nullptr);
  ThreadHandle next = SpawnThread("limited", [&ran] { ran = true; });
  ASSERT_NE(next, nullptr);
  ASSERT_TRUE(next->JoinFor(5s));
  EXPECT_TRUE(ran);
  StopAndJoinAllThreads();  // nothing half-made is left in the registry to wait for
}

// A looper whose thread cannot start is closed as if it had quit: a request
// already queued is released, later sends find it gone, and stopping or
// destroying it never waits.
TEST(ThreadTest, LooperWhoseThreadCannotStartIsClosedAndSafeToDrop) {
  SetSpawnFailureForTesting(1);
  errno = 0;
  EXPECT_EQ(StartLooper<BlackHole>(), nullptr);
  EXPECT_EQ(errno, EAGAIN);

  auto hole = std::make_shared<BlackHole>();
  Messenger messenger = hole->GetMessenger();
  SendStatus queuedStatus = SendStatus::kOk;
  ThreadHandle sender =
      SpawnThread("sender", [&] { messenger.SendMessage(Code("wait"), &queuedStatus); });
  auto end = std::chrono::steady_clock::now() + 5s;
  while (hole->CountQueued() == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(hole->CountQueued(), 1u);
  SetSpawnFailureForTesting(1);
  EXPECT_FALSE(hole->Run());
  ASSERT_TRUE(sender->JoinFor(5s));
  EXPECT_EQ(queuedStatus, SendStatus::kNoReply);
  SendStatus status;
  EXPECT_FALSE(messenger.PostMessage(Code("post"), &status));
  EXPECT_EQ(status, SendStatus::kGone);
  messenger.SendMessage(Code("send"), &status);
  EXPECT_EQ(status, SendStatus::kGone);
  EXPECT_FALSE(messenger.IsValid());
  hole->Quit();
  hole.reset();
}

// The wake descriptor goes back to the system when the thread ends, not when
// the last handle does: a board short of descriptors needs it at once.
TEST(ThreadTest, AFinishedThreadGivesItsWakeDescriptorBack) {
  int wakeFd = -1;
  ThreadHandle t = SpawnThread("waker", [&wakeFd] { wakeFd = ThisThread::Current()->WakeFd(); });
  ASSERT_TRUE(t->JoinFor(5s));
  ASSERT_GE(wakeFd, 0);
  EXPECT_EQ(fcntl(wakeFd, F_GETFD), -1);
  EXPECT_EQ(t->WakeFd(), -1);
  t->Stop();  // and a stop after the end writes nowhere
}

// The system knows a thread by its name too (cut to 15 bytes), so top -H, ps
// and a profiler show which of the board's threads is which.
TEST(ThreadTest, TheSystemNameIsTheSpawnName) {
  for (const std::string name : {"Storage", "NewConnection12345"}) {
    std::promise<std::string> seen;
    ThreadHandle t = SpawnThread(name, [&seen] {
      char buffer[16] = {};
      pthread_getname_np(pthread_self(), buffer, sizeof buffer);
      seen.set_value(buffer);
    });
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(seen.get_future().get(), name.substr(0, 15));
    t->Join();
  }
}

}  // namespace
}  // namespace kit
