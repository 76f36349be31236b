/*
 * Takes each accepted web connection through admission to a thread of its own. The accept loop
 * calls StartCaller, which asks the gate for a place, answers 503 when there is none, and
 * otherwise spawns a thread that runs ServeWebCaller. Caller threads hold the shared state by
 * shared_ptr, so it lives as long as one of them uses it.
 */
#include "frontdoors/web/WebDoor.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "frontdoors/Acceptor.h"
#include "frontdoors/web/WebRequest.h"
#include "kit/Log.h"
#include "kit/NetEndpoint.h"
#include "protocol/Application.h"

namespace frontdoors {

CWebDoor::CWebDoor(WebDoorOptions options, ListenerHandle listener)
    : fShared(std::make_shared<Shared>(options)) {
  // Set before StartAccepting, since a caller may be served at once and its thread reads the
  // listener without a lock.
  fShared->listener = std::move(listener);
  static constexpr AcceptorNames kNames{app::kWebListenThread, "web terminal ", "a web caller",
                                        "the web terminal's", "it is not served"};
  StartAccepting(
      kNames, options.port, options.retryUsecs,
      [shared = fShared, &callers = Callers()](std::unique_ptr<kit::NetEndpoint> client) {
        StartCaller(shared, callers, std::move(client));
      });
}

void CWebDoor::StartCaller(const std::shared_ptr<Shared>& shared, CCallerThreads& callers,
                           std::unique_ptr<kit::NetEndpoint> client) {
  auto handshake =
      std::make_shared<CAdmissionGate::Ticket>(shared->handshakes.Enter(client->PeerAddress()));
  if (!*handshake) {
    // Made at the first refusal and reused for later ones.
    static const std::string kBusy = web::Refusal(503, "").bytes;
    return TurnAway(*client, kBusy);
  }
  // The thread's body owns the socket and the place; std::function needs a
  // copyable body.
  std::shared_ptr<kit::NetEndpoint> owned = std::move(client);
  kit::ThreadHandle thread = callers.Spawn(app::kWebCallerThread, [shared, owned, handshake] {
    ServeWebCaller(*owned, shared->options, shared->listener, std::move(*handshake));
    owned->Close();
  });
  if (!thread) {
    kit::Log("web caller %s dropped: no thread for it (%s)", owned->PeerAddress().c_str(),
             strerror(errno));
  }
}

}  // namespace frontdoors
