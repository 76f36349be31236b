#include "kit/GiveBack.h"

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kit/Log.h"
#include "kit/Thread.h"

namespace kit {

void BoundAllocatorArenas() {
  const int processors = int(UsableProcessors());
  mallopt(M_ARENA_MAX, std::min(processors, 8));
}

void GiveMemoryBack() {
  malloc_trim(0);
}

IdleTrimmer::IdleTrimmer(IdleTrimOptions options) {
  // Counted here, so threads that end once this returns count towards the
  // first trim.
  const ThreadCounts start = CountThreads();
  fThread = SpawnThread(kGiveBackThread, [options, start, trims = fTrims] {
    const int64_t quietUsecs =
        std::chrono::duration_cast<std::chrono::microseconds>(options.quiet).count();
    ThreadCounts seen = start;
    uint64_t endedAtTrim = start.ended;
    while (ThisThread::Snooze(quietUsecs)) {
      const ThreadCounts now = CountThreads();
      const bool quiet = now.ended == seen.ended;
      seen = now;
      const uint64_t ended = now.ended - endedAtTrim;
      if (!quiet || ended < options.minimumEnded || ended < now.running) continue;
      // The stacks of the threads that ended first, then the heap.
      ReapFinishedThreads();
      GiveMemoryBack();
      endedAtTrim = now.ended;
      trims->fetch_add(1);
    }
  });
  if (!fThread) kit::Log("no thread to give memory back (%s); the board keeps it", strerror(errno));
}

IdleTrimmer::~IdleTrimmer() {
  if (!fThread) return;
  fThread->Stop();
  fThread->Join();
}

}  // namespace kit
