// What the listener and the front doors share: a listening socket opened
// with retries, and the accept loop that hands each connection on at once.
// Both run on the calling thread (a listener's or a door's accept thread)
// and end when it is stopped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kit/Mutex.h"
#include "kit/NetEndpoint.h"
#include "kit/Thread.h"

namespace frontdoors {

// How an accept thread is named, and how the log names its socket: "" for
// the board's TCP port ("listening on port N"), "web terminal " for a door's.
struct AcceptorNames {
  const char* thread;         // the accept thread's name (protocol/Application.h)
  std::string_view socket;    // prefix of the listening lines
  std::string_view caller;    // "a caller", "a web caller"
  std::string_view owner;     // whose thread could not start: "the listener's"
  std::string_view noThread;  // what that leaves: "no caller can connect"
};

// The port an accept thread listens on, for other threads to wait for.
// Safe from any thread.
class ListeningPort {
 public:
  // The thread listens on port now.
  void Set(uint16_t port);
  // The thread could not be started: nothing will listen.
  void Fail();
  // Waits up to timeout for Set and returns the port, or 0 (at once after
  // Fail).
  uint16_t Wait(std::chrono::milliseconds timeout) const;

 private:
  mutable kit::Mutex fMutex;
  mutable std::condition_variable fCond;
  uint16_t fPort GUARDED_BY(fMutex) = 0;
  bool fFailed GUARDED_BY(fMutex) = false;
};

// Listens on port (0: a free one) on all addresses, trying again every
// retryUsecs while that fails (the first failure logged), and logs the port
// once it listens. Null only when the thread was stopped first.
std::unique_ptr<kit::NetEndpoint> ListenRetrying(uint16_t port, int64_t retryUsecs,
                                                 const AcceptorNames& names);

// Accepts connections until the thread is stopped and gives each to take;
// a failing accept (out of descriptors) is logged once per run of failures
// and retried shortly after.
void AcceptUntilStopped(kit::NetEndpoint& listener, const AcceptorNames& names,
                        const std::function<void(std::unique_ptr<kit::NetEndpoint>)>& take);

// The accept thread of the listener or of a front door: listens with
// retries (ListenRetrying), makes its own wake descriptor, says which port it
// listens on, then accepts until stopped (AcceptUntilStopped), handing each
// caller to take on that thread.
class CAcceptThread {
 public:
  using Take = std::function<void(std::unique_ptr<kit::NetEndpoint>)>;

  // Starts the thread names.thread and returns at once; port 0 picks a free
  // one. names' texts are literals (the thread keeps them); take runs on the
  // accept thread and must own what it uses. When the
  // thread cannot be started that is logged, Thread() is null and
  // WaitUntilListening answers 0 at once.
  CAcceptThread(const AcceptorNames& names, uint16_t port, int64_t retryUsecs, Take take);
  // Stops the thread and waits for it; the listening socket closes.
  ~CAcceptThread();
  CAcceptThread(const CAcceptThread&) = delete;
  CAcceptThread& operator=(const CAcceptThread&) = delete;

  // Waits up to timeout for the listening socket and returns its port, or 0.
  // Safe from any thread.
  uint16_t WaitUntilListening(std::chrono::milliseconds timeout) const;
  kit::ThreadHandle Thread() const { return fThread; }

 private:
  std::shared_ptr<ListeningPort> fListening;
  kit::ThreadHandle fThread;
};

// Turns an accepted caller away on the accepting thread, which must not
// wait on it: sends lastWords as far as the socket takes them at once (a
// few hundred bytes always fit), then closes it. What the caller sent
// already is read off first, so the close does not become a reset that
// could destroy the last words on their way.
void TurnAway(kit::NetEndpoint& caller, std::string_view lastWords);

}  // namespace frontdoors
