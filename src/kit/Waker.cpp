#include "kit/Waker.h"

#include <atomic>
#include <chrono>
#include <vector>

namespace kit {

namespace {

thread_local bool tDefers = false;

// How long the waker looks for more work before it sleeps: a burst of
// replies then costs the looper no wake-up of the waker between them.
constexpr auto kSpin = std::chrono::microseconds(50);

class Waker {
 public:
  static Waker* Get() {
    static Waker* waker = Start();  // lives to the end of the process
    return waker;
  }

  // False when the waker thread is not running: the caller wakes itself.
  bool Defer(std::shared_ptr<WaitPoint> point) {
    bool wake = false;
    {
      MutexLock lock(fShared->mutex);
      if (!fShared->running) return false;
      fShared->points.push_back(std::move(point));
      fShared->pending.store(true, std::memory_order_release);
      wake = fShared->sleeping;
    }
    if (wake) fShared->cond.notify_one();
    return true;
  }

 private:
  struct Shared : WaitPoint {
    std::vector<std::shared_ptr<WaitPoint>> points GUARDED_BY(mutex);
    std::atomic<bool> pending{false};
    bool running GUARDED_BY(mutex) = true;
    bool sleeping GUARDED_BY(mutex) = false;
  };

  static Waker* Start() {
    auto* waker = new Waker;
    waker->fShared = std::make_shared<Shared>();
    waker->fThread = SpawnThread(kWakerThread, [shared = waker->fShared] { Work(shared); });
    if (!waker->fThread) {
      MutexLock lock(waker->fShared->mutex);
      waker->fShared->running = false;
    }
    return waker;
  }

  static void Work(const std::shared_ptr<Shared>& shared) {
    std::shared_ptr<WaitPoint> point = shared;
    std::vector<std::shared_ptr<WaitPoint>> batch;
    for (;;) {
      // A short spin catches the next reply of a burst without sleeping.
      const auto until = std::chrono::steady_clock::now() + kSpin;
      while (!shared->pending.load(std::memory_order_acquire) &&
             std::chrono::steady_clock::now() < until && !ThisThread::StopRequested()) {
      }
      bool more;
      {
        MutexLock lock(shared->mutex);
        shared->sleeping = true;
        more = ThisThread::WaitUntil(point, lock, [&] {
          shared->mutex.AssumeHeld();
          return !shared->points.empty();
        });
        shared->sleeping = false;
        batch.swap(shared->points);
        shared->pending.store(false, std::memory_order_relaxed);
        // Stopped: no more deferring; what was handed over is still woken.
        if (!more) shared->running = false;
      }
      for (auto& p : batch) p->WakeAll();
      batch.clear();
      if (!more) return;
    }
  }

  std::shared_ptr<Shared> fShared;
  ThreadHandle fThread;
};

}  // namespace

void DeferReplyWakeupsOnThisThread() {
  Waker::Get();  // started now, not at the first reply
  tDefers = true;
}

void WakeWaiters(const std::shared_ptr<WaitPoint>& point) {
  if (tDefers && Waker::Get()->Defer(point)) return;
  point->WakeAll();
}

}  // namespace kit
