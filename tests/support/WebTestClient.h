// A browser's side of the web door for tests: raw HTTP exchanges, and a
// WebSocket client that sends masked frames and records what the board
// sends (the terminal's bytes apart from control frames).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kit/NetEndpoint.h"
#include "kit/Thread.h"
#include "support/NetTestSupport.h"

namespace net::test {

// Sends request to 127.0.0.1:port and returns every byte received until the
// door closed the connection (or the deadline passed).
std::string HttpExchange(uint16_t port, std::string_view request,
                         std::chrono::milliseconds deadline = std::chrono::seconds(5));
// The handshake request a browser on http://127.0.0.1:port sends for /ws.
std::string HandshakeRequest(uint16_t port);

class WebTestClient {
 public:
  struct Control {
    uint8_t opcode;
    std::string payload;
  };

  // Connects and, when handshake, sends HandshakeRequest and reads the 101;
  // null when either fails. receiveBuffer, when not 0, is set as SO_RCVBUF
  // before connecting (a browser that reads slowly).
  static std::unique_ptr<WebTestClient> Open(uint16_t port, bool handshake = true,
                                             int receiveBuffer = 0);

  // Stops the bridge, if any.
  ~WebTestClient();
  WebTestClient(const WebTestClient&) = delete;
  WebTestClient& operator=(const WebTestClient&) = delete;

  // From now on a thread of its own relays the terminal's bytes (those
  // received already first) to one end of a socket pair, and the keys
  // written there back as frames; the returned client holds the other end,
  // so the tests' byte-level callers drive a web caller as a TCP one. The
  // door's close closes it. The WebSocket is the bridge's alone from then
  // on, and it must be kept while the client is used.
  std::unique_ptr<TestClient> Bridge();

  void SendRaw(std::string_view bytes);
  // One masked frame.
  void SendFrame(uint8_t opcode, std::string_view payload, bool fin = true);
  void SendKeys(std::string_view keys);
  // Reads frames until the terminal bytes received satisfy done; a failure
  // at the deadline or when the door closed first, its message the terminal
  // bytes received (escaped).
  ::testing::AssertionResult ReadUntil(
      const std::function<bool(const std::string&)>& done,
      std::chrono::milliseconds deadline = std::chrono::seconds(5));
  ::testing::AssertionResult ReadUntilEndsWith(
      std::string_view suffix, std::chrono::milliseconds deadline = std::chrono::seconds(5));
  // Reads until the door's close frame; its code (0: none came in time).
  uint16_t WaitCloseFrame(std::chrono::milliseconds deadline = std::chrono::seconds(5));
  // Reads until the door closed the TCP connection; a failure, with the
  // terminal bytes received, when it stayed open.
  ::testing::AssertionResult WaitClosed(
      std::chrono::milliseconds deadline = std::chrono::seconds(5));
  // The terminal bytes received so far, forgetting them.
  std::string Take();
  const std::vector<Control>& Controls() const { return fControls; }
  // The client's own address as the door sees it: "127.0.0.1:port".
  std::string LocalAddress() const;
  kit::NetEndpoint& Endpoint() { return *fEndpoint; }

 private:
  explicit WebTestClient(std::unique_ptr<kit::NetEndpoint> endpoint)
      : fEndpoint(std::move(endpoint)) {}
  // One receive into fRaw and every whole frame out of it; false once closed
  // or at the deadline.
  bool ReadSome(std::chrono::steady_clock::time_point deadline);
  // Moves every whole frame out of fRaw.
  void TakeFrames();
  void Pump(int fd);

  std::unique_ptr<kit::NetEndpoint> fEndpoint;
  std::string fRaw;
  std::string fReceived;
  std::vector<Control> fControls;
  bool fClosed = false;
  kit::ThreadHandle fBridge;
};

}  // namespace net::test
