#include "frontdoors/Acceptor.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "kit/Log.h"
#include "kit/Thread.h"

namespace frontdoors {

namespace {

// The system's largest backlog: callers connecting in the same moment wait
// in it for the accept loop instead of having their handshakes dropped.
constexpr int kBacklog = SOMAXCONN;
// An accept that fails at once (out of descriptors, say) would otherwise be
// retried in a tight loop.
constexpr int64_t kAcceptRetryUsecs = 50'000;

}  // namespace

void ListeningPort::Set(uint16_t port) {
  {
    kit::MutexLock lock(fMutex);
    fPort = port;
  }
  fCond.notify_all();
}

void ListeningPort::Fail() {
  {
    kit::MutexLock lock(fMutex);
    fFailed = true;
  }
  fCond.notify_all();
}

uint16_t ListeningPort::Wait(std::chrono::milliseconds timeout) const {
  kit::MutexLock lock(fMutex);
  fCond.wait_for(lock.Native(), timeout, [this] {
    fMutex.AssumeHeld();
    return fPort != 0 || fFailed;
  });
  return fPort;
}

std::unique_ptr<kit::NetEndpoint> ListenRetrying(uint16_t port, int64_t retryUsecs,
                                                 const AcceptorNames& names) {
  const std::string prefix(names.socket);
  bool reported = false;
  while (!kit::ThisThread::StopRequested()) {
    kit::Status status;
    auto listener = kit::NetEndpoint::Listen(port, kBacklog, &status);
    if (listener) {
      kit::Log("%slistening on port %u, all addresses", prefix.c_str(),
               unsigned(listener->LocalPort()));
      return listener;
    }
    if (!reported) {
      kit::Log("%scannot listen on port %u (%s); retrying every %lld ms", prefix.c_str(),
               unsigned(port), status.ToString().c_str(),
               static_cast<long long>(retryUsecs / 1000));
      reported = true;
    }
    kit::ThisThread::Snooze(retryUsecs);
  }
  return nullptr;
}

void AcceptUntilStopped(kit::NetEndpoint& listener, const AcceptorNames& names,
                        const std::function<void(std::unique_ptr<kit::NetEndpoint>)>& take) {
  const std::string caller(names.caller);
  bool failing = false;
  while (!kit::ThisThread::StopRequested()) {
    kit::Status status;
    std::unique_ptr<kit::NetEndpoint> accepted = listener.Accept(-1, &status);
    if (kit::ThisThread::StopRequested()) break;
    if (!accepted) {
      // Out of descriptors the caller stays in the backlog, and the accept
      // fails again at once: logged for the first failure of a run.
      if (!failing)
        kit::Log("accepting %s failed (%s); trying again", caller.c_str(),
                 status.ok() ? "" : status.ToString().c_str());
      failing = true;
      kit::ThisThread::Snooze(kAcceptRetryUsecs);
      continue;
    }
    failing = false;
    take(std::move(accepted));
  }
}

CAcceptThread::CAcceptThread(const AcceptorNames& names, uint16_t port, int64_t retryUsecs,
                             Take take)
    : fListening(std::make_shared<ListeningPort>()) {
  fThread = kit::SpawnThread(
      names.thread, [names, port, retryUsecs, listening = fListening, take = std::move(take)] {
        std::unique_ptr<kit::NetEndpoint> listener = ListenRetrying(port, retryUsecs, names);
        if (!listener) return;
        // The accept loop's own wake descriptor is made before it says it
        // listens, so it never competes with callers for the last free
        // descriptor (without one its waits would poll in slices).
        kit::ThisThread::Current()->WakeFd();
        listening->Set(listener->LocalPort());
        AcceptUntilStopped(*listener, names, take);
      });
  if (!fThread) {
    const std::string owner(names.owner), noThread(names.noThread);
    kit::Log("cannot start %s thread (%s); %s", owner.c_str(), strerror(errno), noThread.c_str());
    fListening->Fail();
  }
}

CAcceptThread::~CAcceptThread() {
  if (!fThread) return;
  fThread->Stop();
  fThread->Join();
}

uint16_t CAcceptThread::WaitUntilListening(std::chrono::milliseconds timeout) const {
  return fListening->Wait(timeout);
}

void TurnAway(kit::NetEndpoint& caller, std::string_view lastWords) {
  if (!lastWords.empty()) {
    const ssize_t ignored =
        send(caller.Fd(), lastWords.data(), lastWords.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)ignored;
  }
  shutdown(caller.Fd(), SHUT_WR);
  char buffer[4096];
  for (int reads = 0; reads < 16; ++reads) {
    if (recv(caller.Fd(), buffer, sizeof buffer, MSG_DONTWAIT) <= 0) break;
  }
  caller.Close();
}

}  // namespace frontdoors
