// A weak handle to a looper, and the queue ("port") behind it.
//
// A Messenger never keeps its looper alive and never dangles: once the looper
// has quit, every send fails at once. Copy it freely; any thread may use it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "kit/Message.h"
#include "kit/Thread.h"

namespace kit {

// How a send ended. Every result but kOk comes with an empty reply.
enum class SendStatus {
  kOk,             // the handler answered
  kNoReply,        // the request was dropped or handled without an answer
  kGone,           // no looper (never set, or already quit)
  kFull,           // asynchronous post to a full queue
  kStopped,        // the sending thread was stopped while it waited
  kWouldDeadlock,  // a looper sent a synchronous request to itself
  kTimedOut,       // no answer within the time the sender allowed
};
const char* SendStatusName(SendStatus status);

// The bounded queue of one looper. Senders push, the looper's thread pops.
class Port : public WaitPoint, public std::enable_shared_from_this<Port> {
 public:
  Port(std::string name, size_t capacity);
  ~Port();

  const std::string& Name() const { return fName; }
  // How Push treats a full queue.
  enum class WhenFull {
    kWait,    // the caller waits (interruptibly) for room
    kFail,    // fails at once with kFull
    kExceed,  // queued anyway, past the capacity (notices; see PostNotice)
  };
  SendStatus Push(Message message, WhenFull whenFull);
  // Pops the next message for the owning thread; false once the port is
  // closed or the owning thread is stopped. Without wait, false at once when
  // the queue is empty.
  bool Pop(Message* out, bool wait = true);
  // Refuses further messages and drops the queued ones, releasing their
  // senders with empty replies. Harmless to repeat.
  void Close();
  bool IsClosed() const;
  size_t Size() const;
  void WakeAll() override;

  // For an owning thread that waits in poll() for something else yet takes
  // some messages meanwhile (a connection waiting for a key): while arrivals
  // are watched, every message queued nudges the owner (ThreadContext::Nudge),
  // and with queuedToo a message already queued does at once. Owner only.
  void WatchArrivals(bool queuedToo);
  // Stops watching and clears the owner's nudges. Owner only.
  void UnwatchArrivals();
  // Pops the next message only when its code is what; never waits.
  bool PopIf(uint32_t what, Message* out);

  // The thread that pops; synchronous sends from it fail (they would wait on
  // themselves for ever).
  void SetOwner(const ThreadHandle& thread);
  uint64_t Owner() const { return fOwner.load(); }
  // Stops the owning thread; asked before that thread runs, it is stopped
  // as soon as it takes the port.
  void StopOwner();

 private:
  // Moves the first message out (the queue holds one); true when that
  // leaves room for a sender waiting.
  bool TakeFront(Message* out) REQUIRES(mutex);

  const std::string fName;
  const size_t fCapacity;
  std::deque<Message> fQueue GUARDED_BY(mutex);
  // Senders waiting for room wait here, apart from the looper waiting for
  // work on cond: a message posted wakes the looper alone, a message taken
  // wakes one sender.
  std::condition_variable fRoom;
  bool fClosed GUARDED_BY(mutex) = false;
  std::atomic<uint64_t> fOwner{0};
  std::weak_ptr<ThreadContext> fOwnerThread GUARDED_BY(mutex);
  bool fStopPending GUARDED_BY(mutex) = false;
  bool fWatching GUARDED_BY(mutex) = false;
};

class Messenger {
 public:
  Messenger() = default;
  explicit Messenger(std::weak_ptr<Port> port) : fPort(std::move(port)) {}

  // True while the looper accepts messages.
  bool IsValid() const;
  // Sends a request and waits for its answer, without time limit unless
  // timeoutUsecs is 0 or more. Returns the reply, or an empty message when
  // there was none (see SendStatus). A request that timed out may still be
  // handled later; its answer then goes nowhere. Without a time limit the
  // request is queued even when the queue is full (the sender has no other
  // request queued); with one it waits for room first.
  Message SendMessage(Message request, SendStatus* status = nullptr,
                      int64_t timeoutUsecs = -1) const;
  Message SendMessage(uint32_t code, SendStatus* status = nullptr) const {
    return SendMessage(Message(code), status);
  }
  // Queues a copy and returns at once; false (kFull or kGone in *status) when
  // the message will definitely not be handled.
  bool PostMessage(Message message, SendStatus* status = nullptr) const;
  bool PostMessage(uint32_t code, SendStatus* status = nullptr) const {
    return PostMessage(Message(code), status);
  }
  // Queues a copy, waiting (interruptibly) for room when the queue is full,
  // and returns without waiting for it to be handled; false (kGone or
  // kStopped) when it will not be.
  bool PostWaitingForRoom(Message message, SendStatus* status = nullptr) const;
  // Queues a copy even when the queue is full, and returns at once; false
  // (kGone) only when the looper is gone. For the few notices a sender must
  // deliver but can never wait for (the end of a connection, posted to a
  // looper that may itself be waiting on the sender): each sender posts a
  // bounded number of them, so the queue cannot grow without limit.
  bool PostNotice(Message message, SendStatus* status = nullptr) const;

  // The forced end of the target looper: stops its thread, so whatever its
  // current handler is blocked in returns at once and the looper quits when
  // that handler returns. For shutdown and for a looper that does not answer.
  void StopTarget() const;

  // Two messengers are equal when they name the same looper.
  bool operator==(const Messenger& other) const;
  // The looper's name, or "" when it is gone.
  std::string TargetName() const;

 private:
  bool Post(Message message, Port::WhenFull whenFull, SendStatus* status) const;

  std::weak_ptr<Port> fPort;
};

}  // namespace kit
