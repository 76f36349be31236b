#include "kit/Thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

namespace kit {

namespace {

std::atomic<uint64_t> gNextThreadId{1};
thread_local ThreadHandle tCurrent;
std::atomic<int> gInjectedSpawnFailures{0};
// Spawned threads whose bodies run, and bodies returned so far.
std::atomic<size_t> gRunning{0};
std::atomic<uint64_t> gEnded{0};

bool TakeInjectedSpawnFailure() {
  int left = gInjectedSpawnFailures.load();
  while (left > 0 && !gInjectedSpawnFailures.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}

}  // namespace

// Every thread spawned here, from spawn until it has been joined, by id (so
// in spawn order). Holding the context keeps its std::thread alive, so the
// last reference to a context is never dropped on the thread it describes.
// A thread whose body has returned says so, and the next spawn (or
// ReapFinishedThreads) joins it: reaping costs what has finished, not what
// runs.
class ThreadRegistry {
 public:
  static ThreadRegistry& Get() {
    static ThreadRegistry* registry = new ThreadRegistry;  // lives to the end of the process
    return *registry;
  }

  void Add(const ThreadHandle& context) {
    MutexLock lock(fMutex);
    fThreads.emplace(context->Id(), context);
  }

  // From a spawned thread whose body has returned.
  void NoteFinished(uint64_t id) {
    MutexLock lock(fMutex);
    fFinished.push_back(id);
  }

  // Joins the threads whose bodies have returned, outside the lock.
  void Reap() {
    std::vector<ThreadHandle> done;
    {
      MutexLock lock(fMutex);
      std::vector<uint64_t> finished;
      finished.swap(fFinished);
      for (uint64_t id : finished) {
        auto it = fThreads.find(id);
        if (it == fThreads.end()) continue;  // removed meanwhile
        if (id == CurrentId()) {
          fFinished.push_back(id);  // a thread cannot join itself
          continue;
        }
        done.push_back(std::move(it->second));
        fThreads.erase(it);
      }
    }
    for (auto& context : done) JoinNative(*context);
  }

  std::vector<ThreadHandle> Find(const std::string& name, bool prefix) {
    std::vector<ThreadHandle> found;
    MutexLock lock(fMutex);
    for (auto& [id, context] : fThreads) {
      if (context->HasFinished()) continue;
      std::string n = context->Name();
      if (prefix ? n.compare(0, name.size(), name) == 0 : n == name) found.push_back(context);
    }
    return found;
  }

  std::vector<ThreadHandle> All() {
    std::vector<ThreadHandle> all;
    MutexLock lock(fMutex);
    all.reserve(fThreads.size());
    for (auto& [id, context] : fThreads) all.push_back(context);
    return all;
  }

  void Remove(const ThreadHandle& context) {
    MutexLock lock(fMutex);
    fThreads.erase(context->Id());
  }

  static void JoinNative(ThreadContext& context) {
    MutexLock lock(context.fJoinMutex);
    if (context.fThread.joinable()) context.fThread.join();
  }

  static uint64_t CurrentId() { return tCurrent ? tCurrent->Id() : 0; }

 private:
  Mutex fMutex;
  std::map<uint64_t, ThreadHandle> fThreads GUARDED_BY(fMutex);
  std::vector<uint64_t> fFinished GUARDED_BY(fMutex);
};

ThreadContext::ThreadContext(std::string name, bool spawned)
    : fId(gNextThreadId.fetch_add(1)), fSpawned(spawned), fName(std::move(name)) {}

ThreadContext::~ThreadContext() {
  if (fThread.joinable()) fThread.join();
  if (fWakeFd >= 0) close(fWakeFd);
}

std::string ThreadContext::Name() const {
  MutexLock lock(fMutex);
  return fName;
}

void ThreadContext::Rename(std::string name) {
  MutexLock lock(fMutex);
  fName = std::move(name);
}

namespace {

void Signal(int eventFd) {
  uint64_t one = 1;
  ssize_t ignored = write(eventFd, &one, sizeof one);
  (void)ignored;
}

}  // namespace

void ThreadContext::Stop() {
  fStopRequested.store(true, std::memory_order_release);
  std::shared_ptr<WaitPoint> point;
  {
    MutexLock lock(fMutex);
    point = fWaitPoint;
    // Written under the lock: the descriptor is closed, and its number may be
    // reused, as soon as the thread finishes. The write never blocks.
    if (fWakeFd >= 0) Signal(fWakeFd);
  }
  if (point) {
    // Taking the mutex orders this notify after the waiter's check of the
    // stop flag, so the wake-up cannot be lost.
    MutexLock lock(point->mutex);
    point->WakeAll();
  }
}

void ThreadContext::Nudge() {
  MutexLock lock(fMutex);
  if (fWakeFd >= 0) Signal(fWakeFd);
}

void ThreadContext::ClearNudges() {
  MutexLock lock(fMutex);
  if (fWakeFd < 0) return;
  uint64_t count;
  ssize_t ignored = read(fWakeFd, &count, sizeof count);
  (void)ignored;
  // A stop written meanwhile may have been read with the nudges: it is
  // written again, as the stop flag was set before its write.
  if (StopRequested()) Signal(fWakeFd);
}

bool ThreadContext::HasFinished() const {
  MutexLock lock(fMutex);
  return fFinished;
}

bool ThreadContext::Join() {
  if (tCurrent.get() == this || !fSpawned) return false;
  {
    MutexLock lock(fMutex);
    while (!fFinished) fFinishedCond.wait(lock.Native());
  }
  ThreadRegistry::JoinNative(*this);
  return true;
}

bool ThreadContext::JoinFor(std::chrono::milliseconds timeout) {
  if (tCurrent.get() == this || !fSpawned) return false;
  {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    MutexLock lock(fMutex);
    while (!fFinished) {
      if (fFinishedCond.wait_until(lock.Native(), deadline) == std::cv_status::timeout &&
          !fFinished) {
        return false;
      }
    }
  }
  ThreadRegistry::JoinNative(*this);
  return true;
}

int ThreadContext::WakeFd() {
  MutexLock lock(fMutex);
  if (fWakeFd < 0 && !fFinished) {
    fWakeFd = eventfd(StopRequested() ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  return fWakeFd;
}

void ThreadContext::SetWaitPoint(std::shared_ptr<WaitPoint> point) {
  MutexLock lock(fMutex);
  fWaitPoint = std::move(point);
}

void ThreadContext::MarkFinished() {
  {
    MutexLock lock(fMutex);
    fFinished = true;
    fWaitPoint.reset();
    // Given back now rather than when the last handle goes: a finished
    // thread waits on nothing, and a board short of descriptors needs it.
    if (fWakeFd >= 0) close(fWakeFd);
    fWakeFd = -1;
  }
  fFinishedCond.notify_all();
}

ThreadHandle SpawnThread(std::string name, std::function<void()> body) {
  ThreadRegistry& registry = ThreadRegistry::Get();
  registry.Reap();
  auto context = std::make_shared<ThreadContext>(std::move(name), true);
  registry.Add(context);
  int error = 0;
  {
    // The new thread must not run before fThread is set, or a quick body
    // could be reaped (joined) before it is joinable; the join mutex orders
    // the two.
    MutexLock lock(context->fJoinMutex);
    gRunning.fetch_add(1);  // before the body can run and count itself out
    try {
      if (TakeInjectedSpawnFailure()) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      context->fThread = std::thread([context, body = std::move(body)]() mutable {
        tCurrent = context;
        // The system's name too (15 bytes at most), for top -H, ps and perf;
        // renames later are the kit's alone.
        pthread_setname_np(pthread_self(), context->Name().substr(0, 15).c_str());
        body();
        body = nullptr;  // free what the body captured while still on this thread
        context->MarkFinished();
        gRunning.fetch_sub(1);
        gEnded.fetch_add(1);
        ThreadRegistry::Get().NoteFinished(context->Id());
        tCurrent.reset();
      });
    } catch (const std::system_error& e) {
      // pthread_create failed (EAGAIN at a thread or process limit). The
      // body, moved into the failed thread's state, is destroyed by now;
      // an injected failure frees it here, before errno is set.
      body = nullptr;
      error = e.code().value();
      gRunning.fetch_sub(1);
    }
  }
  if (error == 0) return context;
  // Finished, so that a StopAndJoinAllThreads that saw it meanwhile does not
  // wait for it.
  context->MarkFinished();
  registry.Remove(context);
  errno = error;
  return nullptr;
}

void ReapFinishedThreads() {
  ThreadRegistry::Get().Reap();
}

ThreadCounts CountThreads() {
  return {gRunning.load(), gEnded.load()};
}

void SetSpawnFailureForTesting(int count) {
  gInjectedSpawnFailures.store(count);
}

ThreadHandle FindThread(const std::string& name) {
  auto found = ThreadRegistry::Get().Find(name, false);
  return found.empty() ? nullptr : found.front();
}

std::vector<ThreadHandle> FindThreadsWithPrefix(const std::string& prefix) {
  return ThreadRegistry::Get().Find(prefix, true);
}

void StopAndJoinAllThreads() {
  ThreadRegistry& registry = ThreadRegistry::Get();
  for (;;) {
    auto all = registry.All();
    all.erase(std::remove_if(
                  all.begin(), all.end(),
                  [](const ThreadHandle& t) { return t->Id() == ThreadRegistry::CurrentId(); }),
              all.end());
    if (all.empty()) return;
    for (auto& t : all) t->Stop();
    for (auto& t : all) {
      t->Join();
      registry.Remove(t);
    }
  }
}

ThreadHandle ThisThread::Current() {
  if (!tCurrent) tCurrent = std::make_shared<ThreadContext>("", false);
  return tCurrent;
}

bool ThisThread::StopRequested() {
  return tCurrent && tCurrent->StopRequested();
}
std::string ThisThread::Name() {
  return Current()->Name();
}
void ThisThread::Rename(std::string name) {
  Current()->Rename(std::move(name));
}

bool ThisThread::Snooze(int64_t microseconds) {
  ThreadContext& self = *Current();
  std::shared_ptr<WaitPoint> point;
  {
    MutexLock lock(self.fMutex);
    if (!self.fSleepPoint) self.fSleepPoint = std::make_shared<WaitPoint>();
    point = self.fSleepPoint;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
  MutexLock lock(point->mutex);
  WaitUntil(
      point, lock, [] { return false; }, deadline);
  return !self.StopRequested();
}

void ThisThread::Register(ThreadContext& self, const std::shared_ptr<WaitPoint>& point) {
  self.SetWaitPoint(point);
}

void ThisThread::Unregister(ThreadContext& self) {
  self.SetWaitPoint(nullptr);
}

size_t UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return size_t(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace kit
