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

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <vector>

#include "kit/Mutex.h"
#include "kit/Thread.h"
#include "net/Acceptor.h"
#include "net/AdmissionGate.h"
#include "net/WebRelay.h"

namespace net {

class CWebDoor {
 public:
  // Starts the "WebListen" thread and returns at once; adopt hands a web
  // caller's board end to the listener, which must outlive the door. When
  // the thread cannot be started that is logged and Thread() is null.
  CWebDoor(WebDoorOptions options, WebAdopter adopt);
  // Stops the accept loop and every web caller's thread (their WebSockets
  // close with "going away"; the board sees each hang up) and waits for them.
  ~CWebDoor();
  CWebDoor(const CWebDoor&) = delete;
  CWebDoor& operator=(const CWebDoor&) = delete;

  // Waits up to timeout for the listening socket and returns its port, or 0.
  // Safe from any thread.
  uint16_t WaitUntilListening(std::chrono::milliseconds timeout) const;
  kit::ThreadHandle Thread() const { return fThread; }

 private:
  struct Shared {
    explicit Shared(const WebDoorOptions& given)
        : options(given), handshakes("web handshakes", "answered 503", given.handshakes) {}
    const WebDoorOptions options;
    CAdmissionGate handshakes;
    WebAdopter adopt;
    ListeningPort listening;
    kit::Mutex mutex;
    std::vector<kit::ThreadHandle> callers GUARDED_BY(mutex);  // those not seen finished yet
  };

  static void Listen(const std::shared_ptr<Shared>& shared);
  static void StartCaller(const std::shared_ptr<Shared>& shared,
                          std::unique_ptr<kit::NetEndpoint> client);

  std::shared_ptr<Shared> fShared;
  kit::ThreadHandle fThread;
};

}  // namespace net
