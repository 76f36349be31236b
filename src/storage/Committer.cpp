#include "storage/Committer.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "kit/Log.h"
#include "protocol/Application.h"
#include "protocol/Storage.h"
#include "storage/Store.h"

namespace storage {

void SendHeldReplies(std::vector<HeldReply>& held,
                     const std::map<std::string, kit::Status>& failed) {
  for (HeldReply& h : held) {
    for (const std::string& path : h.paths) {
      auto it = failed.find(path);
      if (it == failed.end()) continue;
      if (h.reply.HasInt32(kFieldStatus)) h.reply.AddInt32(kFieldStatus, WireStatus(it->second));
      break;
    }
    h.request.SendReply(std::move(h.reply));
  }
  held.clear();
}

CCommitter::CCommitter(kit::DataDir& dir, kit::Messenger looper)
    : fDir(dir), fShared(std::make_shared<Shared>()) {
  fThread = kit::SpawnThread(
      app::kCommitThread,
      [&dir, shared = fShared, looper = std::move(looper)] { Work(dir, shared, looper); });
  if (!fThread) {
    kit::Log("cannot start the storage's commit thread (%s); the storage writes itself",
             strerror(errno));
  }
}

CCommitter::~CCommitter() {
  if (!fThread) return;
  {
    kit::MutexLock lock(fShared->mutex);
    fShared->stopping = true;
  }
  fShared->cond.notify_all();
  fThread->Stop();
  fThread->Join();
  // A batch it wrote that nobody took back changes nothing on disk now; its
  // replies are sent.
}

bool CCommitter::Start(const std::shared_ptr<const kit::DataDir::Batch>& batch,
                       std::vector<HeldReply>& held) {
  if (!fThread) return false;
  {
    kit::MutexLock lock(fShared->mutex);
    if (fShared->ended) return false;
    fBatch = batch;
    fShared->job = batch;
    fShared->held = std::move(held);
    held.clear();
  }
  fShared->cond.notify_one();
  return true;
}

bool CCommitter::Finish(bool wait) {
  if (!fBatch) return true;
  kit::DataDir::Written result;
  {
    kit::MutexLock lock(fShared->mutex);
    // Not interruptible: a batch once handed over is always written, and
    // nothing may write the same files before it is.
    if (!fShared->written && !wait) return false;
    while (!fShared->written) fShared->done.wait(lock.Native());
    fShared->written = false;
    result = std::move(fShared->result);
  }
  fDir.BatchWritten(fBatch, result);
  fBatch.reset();
  return true;
}

void CCommitter::Work(const kit::DataDir& dir, const std::shared_ptr<Shared>& shared,
                      const kit::Messenger& looper) {
  std::shared_ptr<kit::WaitPoint> point = shared;
  for (;;) {
    std::shared_ptr<const kit::DataDir::Batch> job;
    std::vector<HeldReply> held;
    {
      kit::MutexLock lock(shared->mutex);
      // Stopped, it still writes a batch it was given: the looper waits for it.
      kit::ThisThread::WaitUntil(point, lock, [&] {
        shared->mutex.AssumeHeld();
        return shared->stopping || shared->job != nullptr;
      });
      if (!shared->job) {
        shared->ended = true;
        return;
      }
      job = std::move(shared->job);
      held = std::move(shared->held);
    }
    kit::DataDir::Written written = dir.WriteBatch(*job);
    SendHeldReplies(held, written.failed);
    {
      kit::MutexLock lock(shared->mutex);
      shared->result = std::move(written);
      shared->written = true;
    }
    shared->done.notify_all();
    // Never waits: the looper may be waiting for this very batch.
    looper.PostNotice(kit::Message(kCommitted));
  }
}

}  // namespace storage
