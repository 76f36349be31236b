#include "kit/Thread.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kit
