#include "frontdoors/ssh/SshRelay.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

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

void Watch(int poll, int fd, uint64_t tag) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = tag;
  epoll_ctl(poll, EPOLL_CTL_ADD, fd, &event);
}

}  // namespace

CSshRelay::CSshRelay()
    : fPoll(epoll_create1(EPOLL_CLOEXEC)), fInboxFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fPoll >= 0 && fInboxFd >= 0) Watch(fPoll, fInboxFd, kInboxTag);
}

CSshRelay::~CSshRelay() {
  if (fInboxFd >= 0) close(fInboxFd);
  if (fPoll >= 0) close(fPoll);
}

bool CSshRelay::Start(const std::shared_ptr<CSshRelay>& relay, CCallerThreads& threads) {
  if (relay->fPoll < 0 || relay->fInboxFd < 0) {
    kit::Log("cannot start the SSH relay (%s); no SSH caller can connect", strerror(errno));
    return false;
  }
  {
    kit::MutexLock lock(relay->fMutex);
    relay->fRunning = true;
  }
  if (threads.Spawn(app::kSshRelayThread, [relay] { relay->Run(); })) return true;
  kit::Log("cannot start the SSH relay's thread (%s); no SSH caller can connect", strerror(errno));
  kit::MutexLock lock(relay->fMutex);
  relay->fRunning = false;
  return false;
}

bool CSshRelay::Adopt(std::unique_ptr<CSshCaller>& caller) {
  {
    kit::MutexLock lock(fMutex);
    if (!fRunning) return false;
    fInbox.push_back(std::move(caller));
  }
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
  while (!self.StopRequested()) {
    const int n = epoll_wait(fPoll, events, kEventsPerWait, TimeoutMs(!again.empty(), wakeFd));
    if (self.StopRequested()) break;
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
  fRelayed.clear();
}

void CSshRelay::TakeInbox(std::vector<uint64_t>* due) {
  uint64_t count = 0;
  const ssize_t ignored = read(fInboxFd, &count, sizeof count);
  (void)ignored;
  std::vector<std::unique_ptr<CSshCaller>> inbox;
  {
    kit::MutexLock lock(fMutex);
    inbox.swap(fInbox);
  }
  for (auto& caller : inbox) {
    const uint64_t id = fNextId++;
    if (!caller->Attach(fPoll, id)) {
      caller->Abandon();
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
