#include "net/Listening.h"

#include <string>

#include "kit/Log.h"
#include "kit/Thread.h"
#include "net/NetworkThread.h"

namespace net {

namespace {

// An accept that fails at once (out of descriptors, say) would otherwise be
// retried in a tight loop.
constexpr int64_t kAcceptRetryUsecs = 50'000;

}  // namespace

std::unique_ptr<kit::NetEndpoint> ListenRetrying(uint16_t port, int64_t retryUsecs,
                                                 const char* forWhat) {
  bool reported = false;
  while (!kit::ThisThread::StopRequested()) {
    std::string error;
    auto listener = kit::NetEndpoint::Listen(port, CNetworkThread::kBacklog, &error);
    if (listener) return listener;
    if (!reported) {
      kit::Log("cannot listen%s on port %u (%s); retrying every %lld ms", forWhat, unsigned(port),
               error.c_str(), static_cast<long long>(retryUsecs / 1000));
      reported = true;
    }
    kit::ThisThread::Snooze(retryUsecs);
  }
  return nullptr;
}

void AcceptUntilStopped(kit::NetEndpoint& listener, const char* whom,
                        const std::function<void(std::unique_ptr<kit::NetEndpoint>)>& take) {
  bool failing = false;
  while (!kit::ThisThread::StopRequested()) {
    std::string error;
    std::unique_ptr<kit::NetEndpoint> caller = listener.Accept(-1, &error);
    if (kit::ThisThread::StopRequested()) break;
    if (!caller) {
      // Out of descriptors the caller stays in the backlog, and the accept
      // fails again at once: logged for the first failure of a run.
      if (!failing) kit::Log("accepting %s failed (%s); trying again", whom, error.c_str());
      failing = true;
      kit::ThisThread::Snooze(kAcceptRetryUsecs);
      continue;
    }
    failing = false;
    take(std::move(caller));
  }
}

}  // namespace net
