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
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "kit/Message.h"
#include "kit/Thread.h"
#include "model/User.h"

namespace storage {

class CPasswordVerifier {
 public:
  // Starts up to threads threads (at least one); a thread that cannot be
  // started is logged, and the pool works with those that did. With a
  // helper program (the board's own, see CVerifierProcess), each thread
  // hands its hashes to a helper process of its own; without one, or when
  // its helper fails, it hashes itself.
  explicit CPasswordVerifier(size_t threads, std::string helperProgram = "");
  ~CPasswordVerifier();
  CPasswordVerifier(const CPasswordVerifier&) = delete;
  CPasswordVerifier& operator=(const CPasswordVerifier&) = delete;

  // The pool's size for this machine: its cores, at least 2.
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
  struct Queue : kit::WaitPoint {
    std::deque<Job> jobs GUARDED_BY(mutex);
    bool stopping GUARDED_BY(mutex) = false;
  };

  static void Work(const std::shared_ptr<Queue>& queue, const std::string& helperProgram);

  std::shared_ptr<Queue> fQueue;
  std::vector<kit::ThreadHandle> fThreads;
};

}  // namespace storage
