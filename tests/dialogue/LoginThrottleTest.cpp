// The login throttle on a fake clock, with a sleeper that records its waits.
#include "dialogue/LoginThrottle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "kit/Log.h"
#include "kit/Thread.h"

namespace {

using namespace std::chrono_literals;

// Clock values and sleeps are in microseconds, so a test writes 59 * kSecond for 59 seconds.
constexpr int64_t kSecond = 1'000'000;

// The clock moves only when a test changes fNow, and a recorded sleep does not advance it. A test
// therefore picks the exact age of each failure and never really waits.
class LoginThrottleTest : public testing::Test {
 protected:
  // Throttled attempts write log lines, so the log stays off here; the tests that check those
  // lines switch it on themselves.
  void SetUp() override { kit::SetLogEnabled(false); }
  void TearDown() override { kit::SetLogEnabled(true); }

  // One attempt now; true when it waited. Every wait must be the full delay.
  bool Waits(const std::string& name, const std::string& address) {
    // Compares the count instead of clearing the list, so sleeps recorded by earlier attempts are
    // not taken for this one's.
    const size_t before = fSleeps.size();
    // Holds only while fSleepResult is true; a test of an interrupted wait has to call the
    // throttle directly.
    EXPECT_TRUE(fThrottle.WaitBeforeAttempt(name, address));
    if (fSleeps.size() == before) return false;
    EXPECT_EQ(fSleeps.back(), 2 * kSecond);
    return true;
  }
  void Fail(const std::string& name, const std::string& address, int times = 1) {
    for (int i = 0; i < times; ++i) fThrottle.RecordFailure(name, address);
  }

  int64_t fNow = 1000 * kSecond;
  std::vector<int64_t> fSleeps;
  // What the sleeper reports back; false plays a wait that was cut short.
  bool fSleepResult = true;
  // Declared last, because its two functions reach the members above through this: they are built
  // before it and destroyed after it.
  CLoginThrottle fThrottle{[this] { return fNow; },
                           [this](int64_t microseconds) {
                             fSleeps.push_back(microseconds);
                             return fSleepResult;
                           }};
};

TEST_F(LoginThrottleTest, SixthAttemptWithinAMinuteWaitsAndSoDoEveryFurtherOne) {
  for (int attempt = 1; attempt <= 5; ++attempt) {
    EXPECT_FALSE(Waits("Bob", "10.0.0.1:4000")) << "attempt " << attempt;
    Fail("Bob", "10.0.0.1:4000");
    fNow += kSecond;
  }
  // The clock now stands at 5 seconds, with failures at 0, 1, 2, 3 and 4, so all five still count
  // for each of these attempts.
  for (int attempt = 6; attempt <= 8; ++attempt) {
    EXPECT_TRUE(Waits("Bob", "10.0.0.1:4000")) << "attempt " << attempt;
    Fail("Bob", "10.0.0.1:4000");
  }
}

// An attempt waits when the fifth newest failure is less than 60 seconds old. With failures at 0,
// 1, 2, 3, 4 and 30 that one is at 1: its age is 59.5 at 60.5, which waits, and exactly 60 at 61,
// which does not.
TEST_F(LoginThrottleTest, OnlyFailuresWithinTheLastMinuteCount) {
  // Failure times and the time of the next attempt, in seconds from the start.
  static const struct {
    std::vector<double> failures;
    double attempt;
    bool waits;
  } cases[] = {
      {{0, 1, 2, 3}, 4, false},
      {{0, 1, 2, 3, 4}, 59.999, true},
      {{0, 1, 2, 3, 4}, 60, false},
      // Spread over the turn of a clock minute: a window that restarts each
      // minute would forget the first four.
      {{50, 55, 58, 59, 61}, 62, true},
      {{50, 55, 58, 59, 61}, 109.999, true},
      {{50, 55, 58, 59, 61}, 110, false},
      // More than five: the newest five decide.
      {{0, 1, 2, 3, 4, 30}, 60.5, true},
      {{0, 1, 2, 3, 4, 30}, 61, false},
      {{0, 1, 2, 3, 4, 30, 31}, 61.5, true},
  };
  const int64_t start = fNow;
  for (const auto& c : cases) {
    // The case's index gives each case its own name. The clock steps back at each new case, so a
    // shared name would mix in failures of the case before.
    const std::string name = "user" + std::to_string(&c - cases);
    for (double at : c.failures) {
      fNow = start + int64_t(at * kSecond);
      // The empty address counts for no host, which leaves the name alone to decide.
      Fail(name, "");
    }
    // The cast cuts off any fraction of a microsecond, so 59.999 can only land below the 60 second
    // edge, not on it.
    fNow = start + int64_t(c.attempt * kSecond);
    EXPECT_EQ(Waits(name, ""), c.waits) << name << " at " << c.attempt;
  }
}

TEST_F(LoginThrottleTest, ThrottlesByNameAndByHostSeparately) {
  using Pair = std::pair<std::string, std::string>;
  static const struct {
    const char* what;
    std::function<Pair(int)> failure;  // the i-th of five failures
    Pair attempt;
    bool waits;
  } cases[] = {
      {"one host, new names, new ports",
       [](int i) { return Pair("n" + std::to_string(i), "10.0.0.1:" + std::to_string(4000 + i)); },
       {"Carol", "10.0.0.1:5000"},
       true},
      {"one IPv6 host, new ports",
       [](int i) { return Pair("n" + std::to_string(i), "[::1]:" + std::to_string(4000 + i)); },
       {"Carol", "[::1]:5000"},
       true},
      {"one name, new hosts",
       [](int i) { return Pair("Bob", "10.0.1." + std::to_string(i)); },
       {"Bob", "10.0.2.1:5000"},
       true},
      {"one name, another name tries",
       [](int i) { return Pair("Bob", "10.0.1." + std::to_string(i)); },
       {"Bobby", "10.0.2.1:5000"},
       false},
      {"unknown address is no host",
       [](int i) { return Pair("n" + std::to_string(i), ""); },
       {"Carol", ""},
       false},
  };
  for (const auto& c : cases) {
    // A new throttle for each case: Bob and n0 to n4 recur in the table, and as the clock stands
    // still their failures would not expire in between.
    CLoginThrottle throttle([this] { return fNow; },
                            [this](int64_t microseconds) {
                              fSleeps.push_back(microseconds);
                              return true;
                            });
    for (int i = 0; i < 5; ++i) {
      const Pair failure = c.failure(i);
      throttle.RecordFailure(failure.first, failure.second);
    }
    // The check below asks whether there was any sleep at all, so those of earlier cases must go
    // first.
    fSleeps.clear();
    EXPECT_TRUE(throttle.WaitBeforeAttempt(c.attempt.first, c.attempt.second));
    EXPECT_EQ(!fSleeps.empty(), c.waits) << c.what;
  }
}

// A colon alone does not mark a port. Cutting "::1" at its last colon would leave ":", so an
// address with several colons and no closed bracket stays whole.
TEST_F(LoginThrottleTest, HostOfDropsOnlyAPort) {
  static const struct {
    const char* address;
    const char* host;
  } cases[] = {
      {"10.0.0.1:5123", "10.0.0.1"},
      {"10.0.0.1", "10.0.0.1"},
      {"[::1]:5123", "[::1]"},
      {"[::1]", "[::1]"},
      {"::1", "::1"},
      {"[::1", "[::1"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CLoginThrottle::HostOf(c.address), c.host) << c.address;
}

TEST_F(LoginThrottleTest, SuccessClearsTheNameButNotTheHost) {
  Fail("Bob", "10.0.0.1:4000", 5);
  fThrottle.RecordSuccess("Bob", "10.0.0.1:4001");
  // Comes from a host without failures, so only Bob's cleared name can decide; Carol's attempt
  // next does the reverse, with a new name on the old host.
  EXPECT_FALSE(Waits("Bob", "10.0.0.2:4000"));
  EXPECT_TRUE(Waits("Carol", "10.0.0.1:4002"));
  // The count starts again from nothing.
  Fail("Bob", "10.0.0.2:4000", 4);
  // The clock has not moved, so a single old failure left over would make five with these four and
  // cause a wait.
  EXPECT_FALSE(Waits("Bob", "10.0.0.2:4000"));
  Fail("Bob", "10.0.0.2:4000");
  EXPECT_TRUE(Waits("Bob", "10.0.0.2:4000"));
}

TEST_F(LoginThrottleTest, InterruptedWaitReturnsFalse) {
  Fail("Bob", "", 5);
  fSleepResult = false;
  EXPECT_FALSE(fThrottle.WaitBeforeAttempt("Bob", ""));
  // Carol has no failures, so the sleeper is not called and its false result does not matter.
  EXPECT_TRUE(fThrottle.WaitBeforeAttempt("Carol", ""));
}

TEST(LoginThrottleThreadTest, StoppingTheWaitingThreadEndsItsWait) {
  kit::SetLogEnabled(false);
  CLoginThrottle throttle;  // the real clock and the interruptible sleep
  for (int i = 0; i < 5; ++i) throttle.RecordFailure("Bob", "");
  std::promise<bool> result;
  kit::ThreadHandle thread = kit::SpawnThread(
      "throttled", [&] { result.set_value(throttle.WaitBeforeAttempt("Bob", "")); });
  thread->Stop();
  // The limit is longer than the two second delay, so joining in time does not prove an
  // interruption; the false result below does.
  ASSERT_TRUE(thread->JoinFor(10s));
  EXPECT_FALSE(result.get_future().get());
  kit::SetLogEnabled(true);
}

TEST(LoginThrottleThreadTest, WaitHoldsNoLock) {
  kit::SetLogEnabled(false);
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  CLoginThrottle throttle(kit::SystemTime, [&](int64_t) {
    // Setting a promise twice throws, so just one attempt in this test may reach the sleeper, and
    // it must sleep once though both name and host are over the limit.
    entered.set_value();
    released.wait();
    return true;
  });
  for (int i = 0; i < 5; ++i) throttle.RecordFailure("Bob", "10.0.0.1:1");
  auto waiting = std::async(std::launch::async,
                            [&] { return throttle.WaitBeforeAttempt("Bob", "10.0.0.1:2"); });
  // Without this the other calls could finish before Bob's wait began, and would prove nothing
  // about a lock.
  entered.get_future().wait();
  // Every other call goes through while Bob's attempt waits.
  auto others = std::async(std::launch::async, [&] {
    throttle.RecordFailure("Carol", "10.0.0.2:1");
    throttle.RecordSuccess("Dave", "10.0.0.3:1");
    return throttle.TrackedNames();
  });
  const bool through = others.wait_for(10s) == std::future_status::ready;
  // Released before the checks: if the wait did hold a lock, the other calls would time out above
  // and then finish here, so the test fails instead of hanging.
  release.set_value();
  EXPECT_TRUE(through);
  EXPECT_TRUE(waiting.get());
  // Bob and Carol; a success for Dave adds no entry.
  EXPECT_EQ(others.get(), 2u);
  kit::SetLogEnabled(true);
}

TEST_F(LoginThrottleTest, LogsOncePerMinutePerNameAndPerHost) {
  kit::SetLogEnabled(true);
  testing::internal::CaptureStderr();
  Fail("Bob", "10.0.0.1:4000", 5);
  Fail("Carol", "10.0.0.2:4000", 5);
  // Failing every ten seconds keeps both throttled for two minutes.
  for (int second = 0; second <= 120; second += 10) {
    Waits("Bob", "10.0.0.1:4001");
    Fail("Bob", "10.0.0.1:4001");
    Waits("Carol", "10.0.0.2:4001");
    Fail("Carol", "10.0.0.2:4001");
    fNow += 10 * kSecond;
  }
  const std::string log = testing::internal::GetCapturedStderr();
  auto count = [&log](const std::string& line) {
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  // At 0, 60 and 120 seconds.
  EXPECT_EQ(count("tarn: login attempts for Bob throttled: 5 failures within a minute\n"), 3u);
  EXPECT_EQ(count("tarn: login attempts from 10.0.0.1 throttled: 5 failures within a minute\n"),
            3u);
  EXPECT_EQ(count("tarn: login attempts for Carol throttled: 5 failures within a minute\n"), 3u);
  EXPECT_EQ(count("tarn: login attempts from 10.0.0.2 throttled: 5 failures within a minute\n"),
            3u);
  // Two names and two hosts with three lines each make 12, so nothing else was logged.
  EXPECT_EQ(count("tarn: "), 12u) << log;
}

TEST_F(LoginThrottleTest, LogsOncePerMinuteAcrossAQuietSpell) {
  kit::SetLogEnabled(true);
  testing::internal::CaptureStderr();
  const int64_t start = fNow;
  Fail("Bob", "", 5);
  // The line is written by this attempt at 59 seconds. The one at 70 comes 11 seconds later and
  // must stay silent, although the failures behind the first line have expired by then.
  fNow = start + 59 * kSecond;
  Waits("Bob", "");
  // No failure for more than a minute, then a new burst soon after the line.
  fNow = start + 65 * kSecond;
  Fail("Bob", "", 5);
  fNow = start + 70 * kSecond;
  EXPECT_TRUE(Waits("Bob", ""));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "tarn: login attempts for Bob throttled: 5 failures within a minute\n");
}

TEST_F(LoginThrottleTest, TablesStayBoundedAndKeepTheNameUnderAttack) {
  for (int i = 0; i < 100'000; ++i) {
    // 100,000 steps of 100 microseconds add up to 10 seconds.
    fNow += 100;  // all within one minute
    // Spreads i over the last three numbers so that no host repeats: 70000 gives 10.1.17.112.
    Fail("guess" + std::to_string(i), "10." + std::to_string(i >> 16) + "." +
                                          std::to_string((i >> 8) & 255) + "." +
                                          std::to_string(i & 255) + ":4000");
    // Bob fails 200 times, with 499 other new names between two of his failures; his entry has to
    // outlast them.
    if (i % 500 == 0) Fail("Bob", "");
  }
  EXPECT_LE(fThrottle.TrackedNames(), CLoginThrottle::kMaxEntries);
  EXPECT_LE(fThrottle.TrackedAddresses(), CLoginThrottle::kMaxEntries);
  // This host has no failures yet, so the wait can only come from Bob's name.
  EXPECT_TRUE(Waits("Bob", "192.168.0.1:4000"));
  // A minute later the next failure finds every old key gone.
  fNow += 60 * kSecond;
  Fail("Carol", "192.168.0.1:4000");
  EXPECT_EQ(fThrottle.TrackedNames(), 1u);
  EXPECT_EQ(fThrottle.TrackedAddresses(), 1u);
}

}  // namespace
