/*
 * Times password hashing on its own: a few hashes one after another on the calling thread for a
 * median, then a given number spread over threads that start together. Each thread has its own
 * crypt_data and error slot, so HashOnce needs no lock; the threads share only a ticket counter, a
 * stop flag and the starting latch.
 */
#include "load/HashBaseline.h"

#include <crypt.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace load {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAlone = 5;  // single hashes, for the median
constexpr const char* kPassword = "tarn-load";

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One hash with a fresh salt; false with *error set when the library refuses.
bool HashOnce(crypt_data* area, std::string* error) {
  // A null source of random bytes makes libxcrypt draw the salt from the system, and a count of 0
  // picks its default cost.
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting)) {
    *error = std::string("crypt_gensalt_rn: ") + std::strerror(errno);
    return false;
  }
  const char* hash = crypt_r(kPassword, setting, area);
  // libxcrypt answers null or a text starting with '*' on failure.
  if (hash && hash[0] == '$') return true;
  *error = std::string("crypt_r: ") + std::strerror(errno);
  return false;
}

}  // namespace

HashFigures MeasureHashes(int count, int threads) {
  HashFigures figures;
  // crypt_data is tens of KiB: never on a stack.
  auto area = std::make_unique<crypt_data>();
  std::vector<double> alone;
  for (int i = 0; i < kAlone; ++i) {
    const Clock::time_point start = Clock::now();
    if (!HashOnce(area.get(), &figures.error)) return figures;
    alone.push_back(MsSince(start));
  }
  std::sort(alone.begin(), alone.end());

  // Never more threads than hashes: 3 hashes on 16 threads run on 3. With a count of 0 one thread
  // still starts, draws ticket 0 and stops.
  threads = std::clamp(threads, 1, std::max(count, 1));
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  // The extra place is the calling thread's, which keeps thread creation and the allocation of
  // each area out of the wall time.
  std::latch ready(threads + 1);
  std::vector<std::string> errors(static_cast<size_t>(threads));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      auto own = std::make_unique<crypt_data>();
      ready.arrive_and_wait();
      while (next.fetch_add(1) < count && !failed)
        if (!HashOnce(own.get(), &errors[size_t(t)])) failed = true;
    });
  }
  ready.arrive_and_wait();
  const Clock::time_point start = Clock::now();
  for (std::thread& worker : workers) worker.join();
  const double wallMs = MsSince(start);
  for (const std::string& error : errors) {
    if (!error.empty()) {
      figures.error = error;
      return figures;
    }
  }
  figures.hashes = count;
  figures.threads = threads;
  figures.singleMs = alone[alone.size() / 2];
  figures.wallMs = wallMs;
  return figures;
}

}  // namespace load
