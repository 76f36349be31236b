// Giving back to the system the memory a storm of callers leaves behind.
//
// glibc keeps what the board frees: every thread that allocates while the
// others hold their arenas gets one of its own (up to eight per processor),
// and freed chunks stay resident in the arenas for the next allocation. After
// thousands of callers or stalled handshakes have left, the board would hold
// their memory for good. Two things give it back: a bound on the arenas, set
// before any thread starts, so what is freed gathers in a few of them; and a
// trim of every arena once the board has fallen idle, from a thread of its
// own that no caller waits on, after joining the threads that ended (each
// keeps its stack until it is joined).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "kit/Thread.h"

namespace kit {

// Bounds the allocator to one arena per processor, at most 8 (thread
// caches serve most allocations without one). Call from main before any
// thread starts: arenas made before stay. Harmless to repeat.
void BoundAllocatorArenas();

// Returns the free memory of every arena to the system now. Takes each
// arena's lock in turn: a thread allocating meanwhile waits for that arena.
void GiveMemoryBack();

// The trimming thread's name.
inline constexpr const char* kGiveBackThread = "GiveBack";

struct IdleTrimOptions {
  // No thread may have ended this long before a trim; the threads are
  // counted this often.
  std::chrono::milliseconds quiet{1000};
  // Threads that must have ended since the last trim.
  uint64_t minimumEnded = 64;
};

// Watches the board's threads (CountThreads) on a thread named "GiveBack"
// and, once a storm is over, joins the threads that ended and gives memory
// back. Over means: at least minimumEnded threads have ended since the last
// trim, at least as many as still run, and none for a quiet interval. A busy
// board, whose threads end all the time, is never trimmed. Construct and destroy on one thread;
// Trims is safe from any.
class IdleTrimmer {
 public:
  explicit IdleTrimmer(IdleTrimOptions options = {});
  // Stops the thread and waits for it.
  ~IdleTrimmer();
  IdleTrimmer(const IdleTrimmer&) = delete;
  IdleTrimmer& operator=(const IdleTrimmer&) = delete;

  // Trims made so far.
  uint64_t Trims() const { return fTrims->load(); }

 private:
  std::shared_ptr<std::atomic<uint64_t>> fTrims = std::make_shared<std::atomic<uint64_t>>(0);
  ThreadHandle fThread;
};

}  // namespace kit
