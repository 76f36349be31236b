/*
 * Runs password checks on a pool of threads and answers each request from the thread that settled
 * it. Verify puts a check into an idle thread's own slot or, with none idle, on the shared queue;
 * the Work loop fetches it through TakeJob, tries CheckWithHelper for a hash and otherwise
 * compares the password itself. The pool and its threads share one Queue, whose mutex guards the
 * queued checks, the slots and the idle list. Queued checks and idle threads never exist together:
 * a thread enlists only when the queue is empty, and a check is queued only when nobody is idle.
 */
#include "storage/PasswordVerifier.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "kit/Log.h"
#include "kit/Mutex.h"
#include "protocol/Application.h"
#include "protocol/Storage.h"
#include "storage/VerifierProcess.h"

namespace storage {

namespace {

kit::Mutex gHookMutex;
std::function<void()> gHook GUARDED_BY(gHookMutex);

}  // namespace

CPasswordVerifier::CPasswordVerifier(size_t threads, std::string helperProgram,
                                     std::chrono::milliseconds quietTime)
    : fQueue(std::make_shared<Queue>(std::max<size_t>(threads, 1))) {
  for (size_t i = 0; i < fQueue->workers.size(); ++i) {
    kit::ThreadHandle thread =
        kit::SpawnThread(app::kVerifierThread, [queue = fQueue, i, helperProgram, quietTime] {
          Work(queue, i, helperProgram, quietTime);
        });
    if (!thread) {
      kit::Log("cannot start a password verifier thread (%s); %zu running", strerror(errno),
               fThreads.size());
      // The slots stay at the number asked for, but only a running thread puts its index on the
      // idle list, so a slot without a thread is never handed a check. With 8 asked for and the
      // sixth failing, slots 5 to 7 stay unused.
      break;
    }
    fThreads.push_back(std::move(thread));
  }
}

CPasswordVerifier::~CPasswordVerifier() {
  // Declared outside the locked block so that the requests are destroyed only after the mutex is
  // released and the threads have been joined.
  std::deque<Job> dropped;
  {
    kit::MutexLock lock(fQueue->mutex);
    fQueue->stopping = true;
    dropped.swap(fQueue->jobs);
    // A check handed to a slot but not yet picked up is dropped as well. Its thread does not miss
    // it, since TakeJob looks at stopping before it reads the slot.
    for (auto& worker : fQueue->workers) {
      if (worker->job) dropped.push_back(std::move(*worker->job));
      worker->job.reset();
    }
    fQueue->WakeAll();
  }
  // Every thread is told to stop before the first join, so they wind down side by side, not one
  // after another.
  for (auto& thread : fThreads) thread->Stop();
  for (auto& thread : fThreads) thread->Join();
  // The dropped requests release their senders as they go, here.
}

size_t CPasswordVerifier::DefaultSize() {
  return std::max<size_t>(2, kit::UsableProcessors());
}

CPasswordVerifier::Queue::Queue(size_t threads)
    : workers([threads] {
        std::vector<std::unique_ptr<Worker>> made;
        for (size_t i = 0; i < threads; ++i) made.push_back(std::make_unique<Worker>());
        return made;
      }()) {}

// Each idle thread waits on its own slot's condition, so notifying the queue's alone would leave
// them asleep.
void CPasswordVerifier::Queue::WakeAll() {
  cond.notify_all();
  for (auto& worker : workers) worker->cond.notify_all();
}

bool CPasswordVerifier::Verify(kit::Message request, CUser stored, std::string typed) {
  if (fThreads.empty()) return false;
  Worker* woken = nullptr;
  {
    kit::MutexLock lock(fQueue->mutex);
    if (fQueue->stopping) return false;
    Job job{std::move(request), std::move(stored), std::move(typed)};
    if (fQueue->idle.empty()) {
      fQueue->jobs.push_back(std::move(job));
    } else {
      // The index leaves the idle list under the same lock that fills the slot, so no second check
      // can overwrite this one before the thread takes it.
      woken = fQueue->workers[fQueue->idle.back()].get();
      fQueue->idle.pop_back();
      woken->job = std::move(job);
    }
  }
  if (woken) woken->cond.notify_one();
  return true;
}

void CPasswordVerifier::SetHookForTesting(std::function<void()> hook) {
  kit::MutexLock lock(gHookMutex);
  gHook = std::move(hook);
}

// The order of the list decides who gets the next check, which is taken from the back. With 3, 0,
// 1 listed, a warm thread 2 makes it 3, 0, 1, 2 and is next; a cold one makes it 2, 3, 0, 1 and
// comes last.
void CPasswordVerifier::Enlist(Queue& queue, size_t index, bool warm) {
  queue.mutex.AssumeHeld();
  if (warm) {
    queue.idle.push_back(index);
  } else {
    queue.idle.push_front(index);
  }
}

CPasswordVerifier::Next CPasswordVerifier::TakeJob(const std::shared_ptr<Queue>& queue,
                                                   size_t index, bool warm, bool* enlisted,
                                                   std::chrono::milliseconds quietTime, Job* job) {
  Worker& me = *queue->workers[index];
  kit::MutexLock lock(queue->mutex);
  if (queue->stopping) return Next::kStop;
  // A thread already enlisted skips the queue, because Verify may have filled its slot in the
  // meantime and that check has to be taken first.
  if (!*enlisted && !queue->jobs.empty()) {
    *job = std::move(queue->jobs.front());
    queue->jobs.pop_front();
    return Next::kJob;
  }
  if (!*enlisted) Enlist(*queue, index, warm);
  *enlisted = false;
  // A helper is kept for a quiet spell only; without one the thread waits
  // for as long as it takes.
  const auto deadline = warm ? std::chrono::steady_clock::now() + quietTime
                             : std::chrono::steady_clock::time_point::max();
  // The condition is tested on the slot itself, so a check handed over before the wait began is
  // found too.
  const bool handed = kit::ThisThread::WaitOn(
      queue, me.cond, lock,
      [&] {
        queue->mutex.AssumeHeld();
        return queue->stopping || me.job.has_value();
      },
      deadline);
  if (queue->stopping || kit::ThisThread::StopRequested()) return Next::kStop;
  if (!handed) {
    // Off the list before the lock is released, so Verify cannot hand a check to a thread that is
    // busy closing its helper.
    std::erase(queue->idle, index);
    return Next::kQuiet;
  }
  *job = std::move(*me.job);
  me.job.reset();
  return Next::kJob;
}

void CPasswordVerifier::Work(const std::shared_ptr<Queue>& queue, size_t index,
                             const std::string& helperProgram,
                             std::chrono::milliseconds quietTime) {
  std::unique_ptr<CVerifierProcess> helper;
  // Carries over to the next TakeJob that this thread listed itself before its last answer went
  // out, so that it is not listed twice.
  bool enlisted = false;
  for (;;) {
    Job job;
    switch (TakeJob(queue, index, helper != nullptr, &enlisted, quietTime, &job)) {
      case Next::kStop:
        return;
      // With the helper gone the next round enlists this thread as cold and waits without a
      // deadline.
      case Next::kQuiet:
        helper.reset();  // closed and reaped, out of the lock
        continue;
      case Next::kJob:
        break;
    }
    std::function<void()> hook;
    {
      kit::MutexLock lock(gHookMutex);
      // Copied so that it runs outside the lock; a hook that blocks then holds up neither the
      // other threads nor SetHookForTesting.
      hook = gHook;
    }
    if (hook) hook();
    // Only a hash is worth a helper; an empty password on either side and a
    // legacy plain one are settled here at once, as CheckPassword does.
    const std::string& stored = job.stored.GetPassword();
    const bool hashed = job.stored.IsPasswordHashed() && !stored.empty() && !job.typed.empty();
    bool answered = false;
    bool matches = false;
    if (hashed && !helperProgram.empty()) {
      matches = CheckWithHelper(*queue, helperProgram, &helper, stored, job.typed, &answered);
    }
    // Still unanswered when no hash was involved, when there is no helper program, or when
    // CheckWithHelper gave up.
    if (!answered) matches = job.stored.CheckPassword(job.typed);
    // Idle again before the answer goes: the caller's next check, or the
    // next caller's, comes back to this thread and its warm helper.
    {
      kit::MutexLock lock(queue->mutex);
      // With checks queued the thread stays unlisted and takes one of them in its next round. Once
      // listed, its slot may be filled before the reply below is sent; the check waits there until
      // then.
      if (!queue->stopping && queue->jobs.empty()) {
        Enlist(*queue, index, helper != nullptr);
        enlisted = true;
      }
    }
    kit::Message reply(0);
    reply.AddBool(kFieldLoginOK, matches);
    job.request.SendReply(std::move(reply));
  }
}

bool CPasswordVerifier::CheckWithHelper(Queue& queue, const std::string& program,
                                        std::unique_ptr<CVerifierProcess>* helper,
                                        const std::string& stored, const std::string& typed,
                                        bool* answered) {
  // A helper that dies with the check (killed, crashed) is replaced and the
  // check asked again of the new one, once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!*helper) {
      std::string why;
      *helper = CVerifierProcess::Start(program, &why);
      if (!*helper) {
        // exchange returns the earlier value, so of all the threads sharing the flag only the
        // first to fail writes the log line.
        if (!queue.startFailing.exchange(true)) kit::Log("%s", why.c_str());
        break;
      }
      queue.startFailing = false;
    }
    bool matches = false;
    // False here means that no verdict came, not that the password is wrong; a mismatch returns
    // true with matches false.
    if ((*helper)->Check(stored, typed, &matches)) {
      queue.helperFailing = false;
      *answered = true;
      return matches;
    }
    if (!queue.helperFailing.exchange(true)) {
      kit::Log("the password verifier process %d stopped answering", int((*helper)->Pid()));
    }
    // The next attempt starts a new helper because this one is null. After a second failure it
    // stays null, and Work enlists the thread as cold.
    helper->reset();
  }
  *answered = false;
  return false;
}

}  // namespace storage
