// CCommitter: the thread ("Commit") that makes the storage looper's batched
// writes durable while the looper goes on serving requests.
//
// The looper hands over a batch taken from its data directory with the
// replies that wait for it; this thread writes the batch (temporary files,
// one file-system sync, the renames, the directory syncs), sets "Status" in
// each reply whose file could not be written, sends the replies, and posts
// kCommitted to the looper, which then takes the batch back (Finish) so its
// reads go to the files again. One batch at a time: the looper gathers the
// next one meanwhile.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/DataDir.h"
#include "kit/Messenger.h"
#include "kit/Status.h"
#include "kit/Thread.h"
#include "protocol/Code.h"

namespace storage {

// The committer's word to the looper that a batch is written.
inline constexpr uint32_t kCommitted = protocol::Code("cmtd");

// A reply that waits for its request's writes to be committed.
struct HeldReply {
  kit::Message request;
  kit::Message reply;
  std::vector<std::string> paths;
};

// Sends each held reply, with the errno of its first file that failed as
// "Status" (when the reply has one).
void SendHeldReplies(std::vector<HeldReply>& held,
                     const std::map<std::string, kit::Status>& failed);

class CCommitter {
 public:
  // dir must outlive this; looper receives kCommitted.
  CCommitter(kit::DataDir& dir, kit::Messenger looper);
  // Finishes the batch it holds, then ends its thread.
  ~CCommitter();
  CCommitter(const CCommitter&) = delete;
  CCommitter& operator=(const CCommitter&) = delete;

  // False when the thread could not be started: the looper commits itself.
  bool Running() const { return fThread != nullptr; }
  // True from Start until Finish took the batch back (looper only).
  bool Busy() const { return fBatch != nullptr; }
  // Hands over a taken batch and the replies waiting for it (held is then
  // empty); only when not Busy. False, handing nothing over, when the thread
  // has ended (stopped at shutdown): the looper then writes the batch itself.
  bool Start(const std::shared_ptr<const kit::DataDir::Batch>& batch, std::vector<HeldReply>& held);
  // When the batch handed over is written (with wait: once it is), gives it
  // back to the data directory and returns true. The looper only.
  bool Finish(bool wait);

 private:
  struct Shared : kit::WaitPoint {
    std::condition_variable done;
    // Handed over, not yet written.
    std::shared_ptr<const kit::DataDir::Batch> job GUARDED_BY(mutex);
    std::vector<HeldReply> held GUARDED_BY(mutex);
    bool written GUARDED_BY(mutex) = false;
    kit::DataDir::Written result GUARDED_BY(mutex);
    bool stopping GUARDED_BY(mutex) = false;
    bool ended GUARDED_BY(mutex) = false;  // the thread takes no more batches
    void WakeAll() override {
      cond.notify_all();
      done.notify_all();
    }
  };
  static void Work(const kit::DataDir& dir, const std::shared_ptr<Shared>& shared,
                   const kit::Messenger& looper);

  kit::DataDir& fDir;
  std::shared_ptr<Shared> fShared;
  std::shared_ptr<const kit::DataDir::Batch> fBatch;  // looper only
  kit::ThreadHandle fThread;
};

}  // namespace storage
