// One web caller, from its HTTP request to its hang-up, on a thread of its
// own (the web door's "WebCaller" threads): the request is read within
// bounds and answered; a WebSocket handshake becomes a connected socket
// pair whose board end the listener adopts as a caller, and the relay then
// carries the terminal's bytes between the WebSocket's frames and the
// pair's other end until either side ends: binary messages are keys, and a
// text message with the page's terminal size reaches the board as a telnet
// NAWS report (telnet::SizeReport); other text messages are dropped.
#pragma once

#include <cstdint>
#include <memory>

#include "frontdoors/AdmissionGate.h"
#include "frontdoors/Listener.h"
#include "kit/NetEndpoint.h"

namespace frontdoors {

struct WebDoorOptions {
  uint16_t port = 0;  // 0 picks a free port
  // A caller whose request is not whole this long after it connected is
  // dropped: a browser sends its request at once.
  int64_t requestTimeoutUsecs = 10'000'000;
  // The most callers reading a request, or being answered, at once; a
  // WebSocket's caller counts until the board has it.
  CAdmissionGate::Limits handshakes = kHandshakeLimits;
  // Once the relay closes the WebSocket, how long the browser has to take
  // what is left of the board's output and answer the close frame.
  int64_t closeTimeoutUsecs = 5'000'000;
  // Pause between attempts to open the listening socket.
  int64_t retryUsecs = 1'000'000;
};

// The most of the board's output, framed, that the relay holds for a
// browser that is slow to take it (and the most of a browser's keys held
// for the board): past it the relay stops reading that side, so a browser
// that stops reading meets the board's send timeout as a TCP caller does.
inline constexpr size_t kWebRelayWindow = 64 * 1024;

// Serves the caller on the calling thread, which owns its socket, and
// returns once it is done with it (the caller then closes it); a stop of
// the thread closes it with "going away". Refusals and drops (a bad
// request, a protocol error, a request or close that does not come in
// time) are logged in one line each. A WebSocket's board end goes to the
// listener behind the handle (when it is gone, the relay sees the board hang
// up). handshake, the caller's place among the door's handshakes, is given
// back once that board end is handed over, or at the return.
void ServeWebCaller(kit::NetEndpoint& client, const WebDoorOptions& options,
                    const ListenerHandle& listener, CAdmissionGate::Ticket handshake);

}  // namespace frontdoors
