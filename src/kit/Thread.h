// Named threads with a cooperative stop.
//
// Every thread the board starts is spawned here under a name, so it can be
// renamed, found by name and stopped. Stopping is cooperative: it sets a flag
// and wakes whatever the thread is blocked in, provided that wait goes through
// this layer (ThisThread::Wait, Snooze, a synchronous request, a socket read of
// NetEndpoint). Each of those returns at once once the thread is stopped, so
// the thread unwinds on its own and frees what it holds. Nothing here cancels
// or detaches a thread: the registry joins every thread it spawned.
//
// Starting a thread can fail (the system's thread or process limit); spawning
// then answers null instead of throwing, and the caller decides what to close.
//
// All functions are safe to call from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/Mutex.h"

namespace kit {

// Something a thread blocks on: a mutex and condition variable that a stop
// notifies. Objects that others wait on (a queue, a pending reply) derive from
// it and are held by shared_ptr, so a stop never touches a freed one.
struct WaitPoint {
  virtual ~WaitPoint() = default;
  // Wakes every thread waiting here, so a stopped one sees its stop; called
  // with mutex held. A wait point with more than one condition wakes them all.
  virtual void WakeAll() { cond.notify_all(); }

  mutable Mutex mutex;
  std::condition_variable cond;
};

// The state of one thread, kit-spawned or not. Kept alive by shared_ptr as
// long as anyone holds a handle, even after the thread has ended.
class ThreadContext;
using ThreadHandle = std::shared_ptr<ThreadContext>;
ThreadHandle SpawnThread(std::string name, std::function<void()> body);

class ThreadContext {
 public:
  explicit ThreadContext(std::string name, bool spawned);
  ~ThreadContext();
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;

  uint64_t Id() const { return fId; }
  std::string Name() const;
  void Rename(std::string name);
  bool IsSpawned() const { return fSpawned; }

  // Asks the thread to stop and wakes its current wait. Harmless to repeat.
  void Stop();
  bool StopRequested() const { return fStopRequested.load(std::memory_order_acquire); }
  // True once the thread's body has returned.
  bool HasFinished() const;
  // Waits until the thread's body has returned (never for the calling thread
  // itself, which returns false at once). Returns true when it has.
  bool Join();
  bool JoinFor(std::chrono::milliseconds timeout);

  // A file descriptor that becomes readable when the thread is stopped, for
  // waits in poll(). Created on first use and closed when the thread's body
  // has returned; owned by the context. -1, with the cause in errno, when it
  // cannot be made (out of descriptors; the next call tries again) or the
  // thread has finished.
  int WakeFd();
  // Makes the wake descriptor readable without stopping the thread, so that
  // a wait that accepts it ends (NetEndpoint::SetInterruptible); other waits
  // pass over it. Safe from any thread; nothing without a wake descriptor.
  void Nudge();
  // Empties the wake descriptor of nudges; a stopped thread's stays
  // readable. The thread itself only.
  void ClearNudges();

 private:
  friend class ThisThread;
  friend class ThreadRegistry;
  friend ThreadHandle SpawnThread(std::string name, std::function<void()> body);

  void SetWaitPoint(std::shared_ptr<WaitPoint> point);
  void MarkFinished();

  const uint64_t fId;
  const bool fSpawned;
  mutable Mutex fMutex;
  std::condition_variable fFinishedCond;
  std::string fName GUARDED_BY(fMutex);
  std::atomic<bool> fStopRequested{false};
  bool fFinished GUARDED_BY(fMutex) = false;
  std::shared_ptr<WaitPoint> fWaitPoint GUARDED_BY(fMutex);
  std::shared_ptr<WaitPoint> fSleepPoint GUARDED_BY(fMutex);
  int fWakeFd GUARDED_BY(fMutex) = -1;
  Mutex fJoinMutex;
  std::thread fThread GUARDED_BY(fJoinMutex);
};

// Starts a thread running body under the given name and returns its handle.
// The thread runs at once. Null when the system cannot start a thread, with
// the cause in errno (EAGAIN at the thread limit); body is then destroyed on
// the calling thread without running. Never throws.
ThreadHandle SpawnThread(std::string name, std::function<void()> body);

// Threads spawned here whose bodies are running, and how many bodies have
// returned since the process started: the board's load as its threads show
// it, callers and handshakes alike.
struct ThreadCounts {
  size_t running = 0;
  uint64_t ended = 0;
};
ThreadCounts CountThreads();

// Joins the spawned threads whose bodies have returned. The next spawn does
// it anyway; a board that has fallen quiet spawns nothing, and each thread
// not joined keeps its whole stack mapped.
void ReapFinishedThreads();

// For tests: the next count spawns fail as at the thread limit (null, errno
// EAGAIN). 0 ends the injection.
void SetSpawnFailureForTesting(int count);

// The running thread with exactly this name (the oldest of several), or null.
ThreadHandle FindThread(const std::string& name);
// Every running thread whose name starts with the prefix, oldest first.
std::vector<ThreadHandle> FindThreadsWithPrefix(const std::string& prefix);

// Stops and joins every thread spawned here that is still running; for the
// end of the process and of tests.
void StopAndJoinAllThreads();

// The calling thread's own view.
class ThisThread {
 public:
  // The calling thread's context; threads not spawned here (main, test
  // runners) get one on first use, which can be stopped through its handle.
  static ThreadHandle Current();
  static bool StopRequested();
  static std::string Name();
  static void Rename(std::string name);

  // Sleeps for the given time; returns false at once if the thread is or
  // becomes stopped, true when the whole time passed.
  static bool Snooze(int64_t microseconds);

  // Waits on point->cond (lock must hold point->mutex) until pred() is true,
  // the deadline passes or the thread is stopped. Returns pred()'s last value.
  // pred runs with the lock held; the analysis does not follow that into a
  // lambda, so a pred that reads guarded members starts with
  // point->mutex.AssumeHeld().
  template <typename Pred>
  static bool WaitUntil(const std::shared_ptr<WaitPoint>& point, MutexLock& lock, Pred pred,
                        std::chrono::steady_clock::time_point deadline =
                            std::chrono::steady_clock::time_point::max()) {
    return WaitOn(point, point->cond, lock, pred, deadline);
  }
  // The same on another condition of the wait point (one its WakeAll wakes).
  template <typename Pred>
  static bool WaitOn(const std::shared_ptr<WaitPoint>& point, std::condition_variable& cond,
                     MutexLock& lock, Pred pred,
                     std::chrono::steady_clock::time_point deadline =
                         std::chrono::steady_clock::time_point::max()) {
    ThreadContext& self = *Current();
    Register(self, point);
    bool ok = pred();
    while (!ok && !self.StopRequested()) {
      if (deadline == std::chrono::steady_clock::time_point::max()) {
        cond.wait(lock.Native());
      } else if (cond.wait_until(lock.Native(), deadline) == std::cv_status::timeout) {
        ok = pred();
        break;
      }
      ok = pred();
    }
    Unregister(self);
    return ok;
  }

 private:
  // Called with the wait point's mutex held; a stop takes the two locks one
  // after the other, never nested, so there is no lock-order inversion.
  static void Register(ThreadContext& self, const std::shared_ptr<WaitPoint>& point);
  static void Unregister(ThreadContext& self);
};

// The processors this process may run on (its affinity mask, which taskset
// or a service's CPU settings narrow), at least 1: what a pool sized "one
// per processor" should count, since the machine's total overstates it.
// Safe from any thread.
size_t UsableProcessors();

}  // namespace kit
