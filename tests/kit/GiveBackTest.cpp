#include "kit/GiveBack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "kit/Thread.h"

namespace kit {
namespace {

using namespace std::chrono_literals;

// Threads that came and went, then quiet: the trimmer joins them and trims.
TEST(IdleTrimmerTest, TrimsOnceTheThreadsThatEndedHaveGoneQuiet) {
  IdleTrimmer trimmer({20ms, 8});
  std::vector<ThreadHandle> storm;
  for (int i = 0; i < 8; ++i) storm.push_back(SpawnThread("storm", [] {}));
  for (const ThreadHandle& t : storm) ASSERT_TRUE(t && t->JoinFor(30s));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (trimmer.Trims() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_GE(trimmer.Trims(), 1u);
}

}  // namespace
}  // namespace kit
