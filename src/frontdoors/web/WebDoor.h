// The web door: serves the web terminal's page over HTTP and turns each
// caller's WebSocket at /ws into a caller of the board, through a socket
// pair whose board end the listener adopts (see WebRelay.h).
//
// The accept loop runs on a thread named "WebListen", started by the
// constructor; it never waits on a caller: each connection gets a
// "WebCaller" thread of its own at once, which reads the request and, for a
// WebSocket, relays until either side ends. Connections still in their
// request (the handshake) are bounded in number, overall and per address:
// one over the bound is answered 503 and closed at once, without a thread.
#pragma once

#include <memory>

#include "frontdoors/AdmissionGate.h"
#include "frontdoors/FrontDoor.h"
#include "frontdoors/Listener.h"
#include "frontdoors/web/WebRelay.h"
#include "kit/NetEndpoint.h"

namespace frontdoors {

class CWebDoor : public CFrontDoor {
 public:
  // Starts the "WebListen" thread and returns at once; web callers' board
  // ends go to the listener behind the handle, and are dropped once it is
  // gone. When the thread cannot be started that is logged and Thread() is
  // null. Destroying the door closes its browsers' WebSockets with "going
  // away"; the board sees each hang up.
  CWebDoor(WebDoorOptions options, ListenerHandle listener);

 private:
  struct Shared {
    explicit Shared(const WebDoorOptions& given)
        : options(given), handshakes("web handshakes", "answered 503", given.handshakes) {}
    const WebDoorOptions options;
    CAdmissionGate handshakes;
    ListenerHandle listener;
  };

  static void StartCaller(const std::shared_ptr<Shared>& shared, CCallerThreads& callers,
                          std::unique_ptr<kit::NetEndpoint> client);

  std::shared_ptr<Shared> fShared;
};

}  // namespace frontdoors
