#include "net/Acceptor.h"

#include <sys/socket.h>

#include <string>

#include "kit/Log.h"
#include "kit/Thread.h"

namespace net {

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
    std::lock_guard<std::mutex> lock(fMutex);
    fPort = port;
  }
  fCond.notify_all();
}

void ListeningPort::Fail() {
  {
    std::lock_guard<std::mutex> lock(fMutex);
    fFailed = true;
  }
  fCond.notify_all();
}

uint16_t ListeningPort::Wait(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(fMutex);
  fCond.wait_for(lock, timeout, [this] { return fPort != 0 || fFailed; });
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

}  // namespace net
