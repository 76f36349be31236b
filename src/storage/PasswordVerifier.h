// CPasswordVerifier: a small pool of threads that check a typed password
// against an account's stored one, so that the storage looper hands each
// check over and goes straight on to its next request instead of spending a
// hash's time (tens of milliseconds) while every other caller waits.
//
// Each check answers the request it came with ('lok_' with "LoginOK"),
// exactly as the storage looper would have. Any thread may hand checks
// over; the pool's threads are named "Verifier". Destroying the pool stops
// its threads: checks not yet taken are dropped, which releases their
// senders with an empty reply (read as "LoginOK" false).
//
// With a helper program, a thread starts its helper process when it takes
// the first check that needs a hash, and ends it after a quiet spell without
// checks: an empty board is one process, and a busy one has up to a helper
// per thread. A check goes to the idle thread that was busy last, whose
// helper is warm; the others' helpers see no check and end, so the helpers
// kept are as many as the logins that overlap. A helper that fails its
// check is replaced and the check tried once more on the new one; only a
// helper that cannot be started leaves the check to the thread itself, and
// the next check tries a helper again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/Message.h"
#include "kit/Thread.h"
#include "model/User.h"

namespace storage {

class CVerifierProcess;

class CPasswordVerifier {
 public:
  // How long a helper stays without a check before it is ended.
  static constexpr std::chrono::milliseconds kHelperQuietTime{60'000};

  // Starts up to threads threads (at least one); a thread that cannot be
  // started is logged, and the pool works with those that did. With a
  // helper program (the board's own, see CVerifierProcess), each thread
  // hands its hashes to a helper process of its own, started on demand and
  // ended after quietTime without checks; without one, or when no helper
  // can be started, it hashes itself.
  explicit CPasswordVerifier(size_t threads, std::string helperProgram = "",
                             std::chrono::milliseconds quietTime = kHelperQuietTime);
  ~CPasswordVerifier();
  CPasswordVerifier(const CPasswordVerifier&) = delete;
  CPasswordVerifier& operator=(const CPasswordVerifier&) = delete;

  // The pool's size: the processors the board may run on, at least 2.
  static size_t DefaultSize();

  // Checks typed against stored's password on a pool thread and answers
  // request with code 0 and "LoginOK". False, leaving request unanswered,
  // when the pool has no thread at all.
  bool Verify(kit::Message request, CUser stored, std::string typed);

  // Tests: runs before every check, on the pool's thread (null: nothing).
  static void SetHookForTesting(std::function<void()> hook);

 private:
  struct Job {
    kit::Message request;
    CUser stored;
    std::string typed;
  };
  // One pool thread's side of the queue: a check handed to it alone.
  struct Worker {
    std::condition_variable cond;
    std::optional<Job> job;  // guarded by the queue's mutex
  };
  struct Queue : kit::WaitPoint {
    explicit Queue(size_t threads);
    void WakeAll() override;

    std::deque<Job> jobs GUARDED_BY(mutex);  // checks no thread was free for
    bool stopping GUARDED_BY(mutex) = false;
    const std::vector<std::unique_ptr<Worker>> workers;  // one per thread, fixed
    // The threads waiting for a check, by index: those with a helper at the
    // back, where the next check is taken from, the most recent last.
    std::deque<size_t> idle GUARDED_BY(mutex);
    // Set once a failure of that kind is logged, cleared by the next
    // success: a helper that keeps failing is logged once, not per check.
    std::atomic<bool> startFailing{false};
    std::atomic<bool> helperFailing{false};
  };

  enum class Next { kJob, kQuiet, kStop };

  // A pool thread's life: checks taken one at a time until the pool stops.
  static void Work(const std::shared_ptr<Queue>& queue, size_t index,
                   const std::string& helperProgram, std::chrono::milliseconds quietTime);
  // Puts thread index among the idle ones, warm: with a helper (queue's
  // mutex held).
  static void Enlist(Queue& queue, size_t index, bool warm);
  // The thread's next check in *job, waiting for one unless queued ones
  // wait for it (enlisted: it is idle already, and is no longer on return);
  // kQuiet when a warm thread waited quietTime for none.
  static Next TakeJob(const std::shared_ptr<Queue>& queue, size_t index, bool warm, bool* enlisted,
                      std::chrono::milliseconds quietTime, Job* job);
  // Whether typed matches stored's hash, asked of *helper (started when
  // null, replaced once when it fails); false in *answered when no helper
  // could answer.
  static bool CheckWithHelper(Queue& queue, const std::string& program,
                              std::unique_ptr<CVerifierProcess>* helper, const std::string& stored,
                              const std::string& typed, bool* answered);

  std::shared_ptr<Queue> fQueue;
  std::vector<kit::ThreadHandle> fThreads;
};

}  // namespace storage
