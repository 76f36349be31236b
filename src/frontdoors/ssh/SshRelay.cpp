#include "frontdoors/ssh/SshRelay.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "frontdoors/ssh/SshRelays.h"
#include "kit/Check.h"
#include "kit/Log.h"
#include "kit/Thread.h"
#include "kit/Time.h"
#include "protocol/Application.h"

namespace frontdoors {

namespace {

// The tags of the relay's own descriptors; a caller's are 2 * id and
// 2 * id + 1, its ids counting from 1.
constexpr uint64_t kWakeTag = 0;
constexpr uint64_t kInboxTag = 1;
// Events taken from one epoll_wait.
constexpr int kEventsPerWait = 256;
// How often a relay without a wake descriptor looks for its stop.
constexpr int kSliceWithoutWakeFdMs = 50;
// How long a relay without callers waits for one before it ends.
constexpr int64_t kIdleUsecs = 1'000'000;

void Watch(int poll, int fd, uint64_t tag) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = tag;
  epoll_ctl(poll, EPOLL_CTL_ADD, fd, &event);
}

}  // namespace

CSshRelay::CSshRelay(CSshRelays& pool) : fPool(pool), fPoll(epoll_create1(EPOLL_CLOEXEC)) {
  kit::MutexLock lock(fMutex);
  fInboxFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fPoll >= 0 && fInboxFd >= 0) Watch(fPoll, fInboxFd, kInboxTag);
}

CSshRelay::~CSshRelay() {
  // Only a relay that never ran has them still.
  if (fPoll >= 0) close(fPoll);
  kit::MutexLock lock(fMutex);
  if (fInboxFd >= 0) close(fInboxFd);
}

bool CSshRelay::Start(CCallerThreads& threads) {
  {
    kit::MutexLock lock(fMutex);
    if (fPoll < 0 || fInboxFd < 0) {
      kit::Log("cannot start an SSH relay (%s); SSH callers are dropped", strerror(errno));
      return false;
    }
    fRunning = true;
  }
  if (threads.Spawn(app::kSshRelayThread, [self = shared_from_this()] { self->Run(); }))
    return true;
  kit::Log("cannot start an SSH relay's thread (%s); SSH callers are dropped", strerror(errno));
  kit::MutexLock lock(fMutex);
  fRunning = false;
  return false;
}

bool CSshRelay::Adopt(std::unique_ptr<CSshCaller>& caller) {
  kit::MutexLock lock(fMutex);
  if (!fRunning) return false;
  fInbox.push_back(std::move(caller));
  fLoad.fetch_add(1, std::memory_order_relaxed);
  // Under the lock: the descriptor closes once the relay stops running.
  const uint64_t one = 1;
  const ssize_t ignored = write(fInboxFd, &one, sizeof one);  // full only when already readable
  (void)ignored;
  return true;
}

void CSshRelay::Run() {
  kit::ThreadContext& self = *kit::ThisThread::Current();
  KIT_DCHECK(self.IsSpawned());
  const int wakeFd = self.WakeFd();
  if (wakeFd >= 0) Watch(fPoll, wakeFd, kWakeTag);
  std::vector<uint64_t> due, again;
  epoll_event events[kEventsPerWait];
  int64_t idleSince = kit::SystemTime();
  while (!self.StopRequested()) {
    const int n = epoll_wait(fPoll, events, kEventsPerWait, TimeoutMs(!again.empty(), wakeFd));
    if (self.StopRequested()) break;
    // Only callers, or callers handed over, keep a relay from ending: a
    // stray wake-up or a late event of a caller gone is no work.
    const bool handedOver = std::any_of(events, events + std::max(n, 0), [](const epoll_event& e) {
      return e.data.u64 == kInboxTag;
    });
    if (!fRelayed.empty() || handedOver) {
      idleSince = kit::SystemTime();
    } else if (Idle(idleSince)) {
      return CloseDescriptors();
    }
    due.swap(again);
    again.clear();
    for (int i = 0; i < n; ++i) {
      const uint64_t tag = events[i].data.u64;
      if (tag == kInboxTag) {
        TakeInbox(&due);
        continue;
      }
      if (tag == kWakeTag) continue;
      const auto found = fRelayed.find(tag / 2);
      if (found == fRelayed.end()) continue;
      (tag % 2 ? found->second.pairEvents : found->second.sessionEvents) |= events[i].events;
      due.push_back(tag / 2);
    }
    const int64_t now = kit::SystemTime();
    for (auto& [id, relayed] : fRelayed) {
      if (relayed.deadline >= 0 && relayed.deadline <= now) due.push_back(id);
    }
    for (const uint64_t id : due) Pump(id, &again);
    for (const uint64_t id : due) {
      const auto found = fRelayed.find(id);
      if (found != fRelayed.end()) found->second.due = false;
    }
  }
  // Callers handed over from now on stay with their handshake threads.
  std::vector<std::unique_ptr<CSshCaller>> inbox;
  {
    kit::MutexLock lock(fMutex);
    fRunning = false;
    inbox.swap(fInbox);
  }
  for (auto& caller : inbox) caller->Abandon();
  for (auto& [id, relayed] : fRelayed) relayed.caller->Abandon();
  fLoad.fetch_sub(int(inbox.size() + fRelayed.size()), std::memory_order_relaxed);
  fRelayed.clear();
  CloseDescriptors();
}

void CSshRelay::CloseDescriptors() {
  // Nothing is adopted once the relay has stopped running; its object may
  // stay with the thread's record a while after.
  close(std::exchange(fPoll, -1));
  kit::MutexLock lock(fMutex);
  close(std::exchange(fInboxFd, -1));
}

bool CSshRelay::Idle(int64_t since) {
  if (kit::SystemTime() - since < kIdleUsecs || !fPool.Retire(*this)) return false;
  kit::MutexLock lock(fMutex);
  fRunning = false;
  return true;
}

void CSshRelay::TakeInbox(std::vector<uint64_t>* due) {
  std::vector<std::unique_ptr<CSshCaller>> inbox;
  {
    kit::MutexLock lock(fMutex);
    uint64_t count = 0;
    const ssize_t ignored = read(fInboxFd, &count, sizeof count);
    (void)ignored;
    inbox.swap(fInbox);
  }
  for (auto& caller : inbox) {
    const uint64_t id = fNextId++;
    if (!caller->Attach(fPoll, id)) {
      caller->Abandon();
      fLoad.fetch_sub(1, std::memory_order_relaxed);
      continue;
    }
    fRelayed[id].caller = std::move(caller);
    // The session may hold the first keys already.
    due->push_back(id);
  }
}

void CSshRelay::Pump(uint64_t id, std::vector<uint64_t>* again) {
  const auto found = fRelayed.find(id);
  // Gone, or had its turn in this round already.
  if (found == fRelayed.end() || found->second.due) return;
  Relayed& relayed = found->second;
  relayed.due = true;
  const CSshCaller::Turn turn = relayed.caller->Pump(std::exchange(relayed.sessionEvents, 0),
                                                     std::exchange(relayed.pairEvents, 0));
  if (turn.done) {
    fRelayed.erase(found);
    fLoad.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  relayed.deadline = turn.deadline;
  if (turn.again) again->push_back(id);
}

int CSshRelay::TimeoutMs(bool again, int wakeFd) const {
  if (again) return 0;
  int64_t deadline = -1;
  for (const auto& [id, relayed] : fRelayed) {
    if (relayed.deadline >= 0 && (deadline < 0 || relayed.deadline < deadline))
      deadline = relayed.deadline;
  }
  // Without callers, a relay looks now and then whether it may end.
  if (fRelayed.empty()) deadline = kit::SystemTime() + kIdleUsecs;
  int timeoutMs = -1;
  if (deadline >= 0) {
    const int64_t left = deadline - kit::SystemTime();
    timeoutMs = int(std::clamp<int64_t>((left + 999) / 1000, 0, 1 << 30));
  }
  if (wakeFd < 0 && (timeoutMs < 0 || timeoutMs > kSliceWithoutWakeFdMs))
    timeoutMs = kSliceWithoutWakeFdMs;
  return timeoutMs;
}

}  // namespace frontdoors
