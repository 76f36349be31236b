/*
 * Keeps a door's accept thread and the handles of its callers' threads, from their start to an
 * orderly stop.
 */
#include "frontdoors/FrontDoor.h"

#include <utility>

namespace frontdoors {

kit::ThreadHandle CCallerThreads::Spawn(const char* name, std::function<void()> body) {
  kit::ThreadHandle thread = kit::SpawnThread(name, std::move(body));
  if (!thread) return nullptr;
  kit::MutexLock lock(fMutex);
  // Pruning happens only here, so handles of finished threads stay until the next Spawn or
  // StopAll.
  std::erase_if(fThreads, [](const kit::ThreadHandle& t) { return t->HasFinished(); });
  fThreads.push_back(thread);
  return thread;
}

void CCallerThreads::StopAll() {
  std::vector<kit::ThreadHandle> threads;
  {
    kit::MutexLock lock(fMutex);
    // Emptying the list under the lock lets the joins below run without it, so a concurrent Spawn
    // need not wait for them.
    threads.swap(fThreads);
  }
  // All are told to stop before the first join, so they wind down side by side.
  for (const kit::ThreadHandle& thread : threads) thread->Stop();
  for (const kit::ThreadHandle& thread : threads) thread->Join();
}

CFrontDoor::~CFrontDoor() {
  // No caller's thread is spawned once the accept loop has ended.
  fAccept.reset();
  fCallers.StopAll();
}

uint16_t CFrontDoor::WaitUntilListening(std::chrono::milliseconds timeout) const {
  return fAccept ? fAccept->WaitUntilListening(timeout) : 0;
}

kit::ThreadHandle CFrontDoor::Thread() const {
  return fAccept ? fAccept->Thread() : nullptr;
}

void CFrontDoor::StartAccepting(const AcceptorNames& names, uint16_t port, int64_t retryUsecs,
                                CAcceptThread::Take take) {
  // The new thread may call take before fAccept is assigned.
  fAccept = std::make_unique<CAcceptThread>(names, port, retryUsecs, std::move(take));
}

}  // namespace frontdoors
