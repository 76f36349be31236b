#include "storage/PasswordVerifier.h"

#include <cerrno>
#include <cstring>
#include <thread>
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

CPasswordVerifier::CPasswordVerifier(size_t threads, std::string helperProgram)
    : fQueue(std::make_shared<Queue>()) {
  if (threads == 0) threads = 1;
  for (size_t i = 0; i < threads; ++i) {
    kit::ThreadHandle thread = kit::SpawnThread(
        app::kVerifierThread, [queue = fQueue, helperProgram] { Work(queue, helperProgram); });
    if (!thread) {
      kit::Log("cannot start a password verifier thread (%s); %zu running", strerror(errno),
               fThreads.size());
      break;
    }
    fThreads.push_back(std::move(thread));
  }
}

CPasswordVerifier::~CPasswordVerifier() {
  std::deque<Job> dropped;
  {
    kit::MutexLock lock(fQueue->mutex);
    fQueue->stopping = true;
    dropped.swap(fQueue->jobs);
  }
  fQueue->cond.notify_all();
  for (auto& thread : fThreads) thread->Stop();
  for (auto& thread : fThreads) thread->Join();
  // The dropped requests release their senders as they go, here.
}

size_t CPasswordVerifier::DefaultSize() {
  return std::max<size_t>(2, std::thread::hardware_concurrency());
}

bool CPasswordVerifier::Verify(kit::Message request, CUser stored, std::string typed) {
  if (fThreads.empty()) return false;
  {
    kit::MutexLock lock(fQueue->mutex);
    if (fQueue->stopping) return false;
    fQueue->jobs.push_back({std::move(request), std::move(stored), std::move(typed)});
  }
  fQueue->cond.notify_one();
  return true;
}

void CPasswordVerifier::SetHookForTesting(std::function<void()> hook) {
  kit::MutexLock lock(gHookMutex);
  gHook = std::move(hook);
}

void CPasswordVerifier::Work(const std::shared_ptr<Queue>& queue,
                             const std::string& helperProgram) {
  std::unique_ptr<CVerifierProcess> helper;
  if (!helperProgram.empty()) helper = CVerifierProcess::Start(helperProgram);
  std::shared_ptr<kit::WaitPoint> point = queue;
  for (;;) {
    Job job;
    {
      kit::MutexLock lock(queue->mutex);
      if (!kit::ThisThread::WaitUntil(point, lock,
                                      [&] {
                                        queue->mutex.AssumeHeld();
                                        return queue->stopping || !queue->jobs.empty();
                                      }) ||
          queue->stopping) {
        return;
      }
      job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
    }
    std::function<void()> hook;
    {
      kit::MutexLock lock(gHookMutex);
      hook = gHook;
    }
    if (hook) hook();
    // Only a hash is worth a helper; an empty password on either side and a
    // legacy plain one are settled here at once, as CheckPassword does.
    const std::string& stored = job.stored.GetPassword();
    const bool hashed = job.stored.IsPasswordHashed() && !stored.empty() && !job.typed.empty();
    bool matches = false;
    if (hashed && helper && !helper->Check(stored, job.typed, &matches)) {
      helper.reset();  // it failed: this thread hashes from now on
    }
    if (!(hashed && helper)) matches = job.stored.CheckPassword(job.typed);
    kit::Message reply(0);
    reply.AddBool(kFieldLoginOK, matches);
    job.request.SendReply(std::move(reply));
  }
}

}  // namespace storage
