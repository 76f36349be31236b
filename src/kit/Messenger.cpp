/*
 * Queues messages for one looper and lets threads send to it, with or without waiting for an
 * answer. A Messenger holds a weak reference to the Port, locks it for each send and reports kGone
 * once the port is freed or closed. Push adds at the back, and the looper's thread takes from the
 * front; the port's mutex guards the queue and the closed, watching and stop flags. SendMessage
 * attaches a ReplyState to its request and then waits on that state, not on the port.
 */
#include "kit/Messenger.h"

#include <chrono>

#include "kit/ReplyToken.h"

namespace kit {

const char* SendStatusName(SendStatus status) {
  switch (status) {
    case SendStatus::kOk:
      return "ok";
    case SendStatus::kNoReply:
      return "no reply";
    case SendStatus::kGone:
      return "gone";
    case SendStatus::kFull:
      return "queue full";
    case SendStatus::kStopped:
      return "stopped";
    case SendStatus::kWouldDeadlock:
      return "would deadlock";
    case SendStatus::kTimedOut:
      return "timed out";
  }
  return "?";
}

Port::Port(std::string name, size_t capacity) : fName(std::move(name)), fCapacity(capacity) {}

Port::~Port() {
  Close();
}

// At capacity, kFail returns kFull, kWait blocks until there is room and kExceed queues anyway. A
// closed port skips that choice, so the result is kGone even when the queue was full.
SendStatus Port::Push(Message message, WhenFull whenFull) {
  MutexLock lock(mutex);
  if (!fClosed && fQueue.size() >= fCapacity && whenFull != WhenFull::kExceed) {
    if (whenFull == WhenFull::kFail) return SendStatus::kFull;
    std::shared_ptr<WaitPoint> point = shared_from_this();
    if (!ThisThread::WaitOn(point, fRoom, lock, [this] {
          mutex.AssumeHeld();
          return fClosed || fQueue.size() < fCapacity;
        })) {
      return SendStatus::kStopped;
    }
  }
  // Tested after the wait as well, since a close also ends the wait for room.
  if (fClosed) return SendStatus::kGone;
  fQueue.push_back(std::move(message));
  const bool roomLeft = fQueue.size() < fCapacity;
  // The owner is looked up under the lock but nudged after it, so the nudge never runs with the
  // port locked.
  const ThreadHandle nudged = fWatching ? fOwnerThread.lock() : nullptr;
  lock.Unlock();
  cond.notify_one();  // only the looper's thread waits on it
  if (nudged) nudged->Nudge();
  // A sender woken for room passes the wake-up on while room is left, so a
  // stopped waiter that took one never strands the others.
  if (whenFull == WhenFull::kWait && roomLeft) fRoom.notify_one();
  return SendStatus::kOk;
}

// False when the port is closed or the wait was stopped, and without wait also when the queue is
// empty.
bool Port::Pop(Message* out, bool wait) {
  MutexLock lock(mutex);
  if (!wait && (fClosed || fQueue.empty())) return false;
  std::shared_ptr<WaitPoint> point = shared_from_this();
  if (!ThisThread::WaitUntil(point, lock,
                             [this] {
                               mutex.AssumeHeld();
                               return fClosed || !fQueue.empty();
                             }) ||
      fClosed) {
    return false;
  }
  // Room is announced only below capacity. With capacity 8 and 10 queued through kExceed, the
  // first two takes leave 9 and 8 and wake nobody; the third leaves 7 and wakes one sender.
  const bool room = TakeFront(out);
  lock.Unlock();
  if (room) fRoom.notify_one();
  return true;
}

// The caller holds the mutex and has checked that the queue is not empty. Returns whether a
// waiting sender now has room.
bool Port::TakeFront(Message* out) {
  *out = std::move(fQueue.front());
  fQueue.pop_front();
  return fQueue.size() < fCapacity;
}

// Looks at the front message only, so a match further back stays put and the queue's order is
// kept.
bool Port::PopIf(uint32_t what, Message* out) {
  MutexLock lock(mutex);
  if (fClosed || fQueue.empty() || fQueue.front().what != what) return false;
  const bool room = TakeFront(out);
  lock.Unlock();
  if (room) fRoom.notify_one();
  return true;
}

void Port::WatchArrivals(bool queuedToo) {
  ThreadHandle owner;
  {
    MutexLock lock(mutex);
    fWatching = true;
    // Push nudges only for messages that arrive after fWatching is set, so those already queued
    // need a nudge here. Both steps share one lock, so no arrival falls between them.
    if (queuedToo && !fQueue.empty()) owner = fOwnerThread.lock();
  }
  if (owner) owner->Nudge();
}

void Port::UnwatchArrivals() {
  ThreadHandle owner;
  {
    MutexLock lock(mutex);
    fWatching = false;
    owner = fOwnerThread.lock();
  }
  if (owner) owner->ClearNudges();
}

// Closing and emptying happen under one lock, so no later Push can add a message that nobody would
// release. A repeated call finds an empty queue.
void Port::Close() {
  std::deque<Message> dropped;
  {
    MutexLock lock(mutex);
    fClosed = true;
    dropped.swap(fQueue);
  }
  WakeAll();
  // Destroying the dropped requests here, outside the lock, releases their
  // senders with empty replies.
}

void Port::SetOwner(const ThreadHandle& thread) {
  bool stop;
  {
    MutexLock lock(mutex);
    fOwner.store(thread->Id());
    fOwnerThread = thread;
    // StopOwner uses the same lock: it either finds the thread set above or leaves fStopPending to
    // be seen here, so an early stop is not lost.
    stop = fStopPending;
  }
  if (stop) thread->Stop();
}

void Port::StopOwner() {
  ThreadHandle owner;
  {
    MutexLock lock(mutex);
    owner = fOwnerThread.lock();
    // Before its thread runs, the stop waits for it.
    if (!owner) fStopPending = true;
  }
  if (owner) owner->Stop();
}

// The looper waits on cond and senders on fRoom, so a close has to wake both.
void Port::WakeAll() {
  cond.notify_all();
  fRoom.notify_all();
}

bool Port::IsClosed() const {
  MutexLock lock(mutex);
  return fClosed;
}

size_t Port::Size() const {
  MutexLock lock(mutex);
  return fQueue.size();
}

// A snapshot: the port may close right after, so the status of the send itself is what counts.
bool Messenger::IsValid() const {
  auto port = fPort.lock();
  return port && !port->IsClosed();
}

Message Messenger::SendMessage(Message request, SendStatus* status, int64_t timeoutUsecs) const {
  SendStatus ignored;
  if (!status) status = &ignored;
  auto port = fPort.lock();
  if (!port) {
    *status = SendStatus::kGone;
    return Message();
  }
  // The looper's thread would wait here for an answer that only its own loop could produce.
  if (port->Owner() == ThisThread::Current()->Id()) {
    *status = SendStatus::kWouldDeadlock;
    return Message();
  }
  // Shared with the token, so an answer that comes after this sender gave up still lands in live
  // memory.
  auto state = std::make_shared<ReplyState>();
  request.SetReplyToken(std::make_shared<ReplyToken>(state));
  // A sender that waits for its answer without limit has one request queued
  // at most: it is queued at once, past the capacity, rather than made to
  // wait twice (and the looper spared waking it for room). The capacity
  // bounds what is posted, and timed requests, which may be left queued.
  *status = port->Push(std::move(request),
                       timeoutUsecs < 0 ? Port::WhenFull::kExceed : Port::WhenFull::kWait);
  // Not holding the port while waiting lets the looper go away meanwhile.
  port.reset();
  if (*status != SendStatus::kOk) return Message();
  // The limit starts counting once the request is queued; a negative one means no deadline.
  auto deadline = timeoutUsecs < 0
                      ? std::chrono::steady_clock::time_point::max()
                      : std::chrono::steady_clock::now() + std::chrono::microseconds(timeoutUsecs);
  MutexLock lock(state->mutex);
  if (!ThisThread::WaitUntil(
          state, lock,
          [&state] {
            state->mutex.AssumeHeld();
            return state->done;
          },
          deadline)) {
    *status = ThisThread::StopRequested() ? SendStatus::kStopped : SendStatus::kTimedOut;
    return Message();
  }
  *status = state->answered ? SendStatus::kOk : SendStatus::kNoReply;
  // Complete changes nothing once done is set, so the reply can be moved out.
  return std::move(state->reply);
}

bool Messenger::PostMessage(Message message, SendStatus* status) const {
  return Post(std::move(message), Port::WhenFull::kFail, status);
}

// The wait ends with room, a close of the port or a stop of the calling thread.
bool Messenger::PostWaitingForRoom(Message message, SendStatus* status) const {
  return Post(std::move(message), Port::WhenFull::kWait, status);
}

bool Messenger::PostNotice(Message message, SendStatus* status) const {
  return Post(std::move(message), Port::WhenFull::kExceed, status);
}

bool Messenger::Post(Message message, Port::WhenFull whenFull, SendStatus* status) const {
  SendStatus ignored;
  if (!status) status = &ignored;
  auto port = fPort.lock();
  if (!port) {
    *status = SendStatus::kGone;
    return false;
  }
  *status = port->Push(std::move(message), whenFull);
  return *status == SendStatus::kOk;
}

void Messenger::StopTarget() const {
  if (auto port = fPort.lock()) port->StopOwner();
}

// Compares which port the handles refer to without locking it, so handles to a freed port still
// compare equal, as do two empty ones.
bool Messenger::operator==(const Messenger& other) const {
  return !fPort.owner_before(other.fPort) && !other.fPort.owner_before(fPort);
}

std::string Messenger::TargetName() const {
  auto port = fPort.lock();
  return port ? port->Name() : std::string();
}

}  // namespace kit
