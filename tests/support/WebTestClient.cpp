/*
 * Plays a browser towards the web door, either with one raw HTTP request or over a WebSocket. Open
 * connects and takes the handshake's answer off fRaw; from then on ReadSome appends what arrives
 * to fRaw, and TakeFrames sorts whole frames into fReceived, the terminal bytes, and fControls.
 * The waiting methods are loops over ReadSome with a deadline. Nothing is locked, so once Bridge
 * has started Pump on its own thread, that thread alone may send and read until the destructor
 * joins it.
 */
#include "support/WebTestClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "frontdoors/web/WebFrame.h"

namespace net::test {

namespace {

namespace ws = frontdoors::ws;
using Clock = std::chrono::steady_clock;

std::unique_ptr<kit::NetEndpoint> ConnectWithBuffer(uint16_t port, int receiveBuffer) {
  if (receiveBuffer == 0) return kit::NetEndpoint::Connect("127.0.0.1", port);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // The size must be set before connect, because TCP settles the window scale in its opening
  // handshake.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<kit::NetEndpoint>(fd);
}

}  // namespace

std::string HttpExchange(uint16_t port, std::string_view request,
                         std::chrono::milliseconds deadline) {
  auto endpoint = kit::NetEndpoint::Connect("127.0.0.1", port);
  if (!endpoint) return "";
  endpoint->Send(request.data(), request.size());
  std::string received;
  const auto end = Clock::now() + deadline;
  for (;;) {
    // The time left is worked out anew for each receive, so the deadline bounds the whole exchange
    // and not each read; what came before it is still returned.
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now());
    if (left.count() <= 0) break;
    endpoint->SetTimeout(left.count());
    char buffer[4096];
    size_t n = endpoint->Receive(buffer, sizeof buffer);
    if (n == 0) break;
    received.append(buffer, n);
  }
  return received;
}

std::string HandshakeRequest(uint16_t port) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  return "GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

std::unique_ptr<WebTestClient> WebTestClient::Open(uint16_t port, bool handshake,
                                                   int receiveBuffer) {
  auto endpoint = ConnectWithBuffer(port, receiveBuffer);
  if (!endpoint) return nullptr;
  std::unique_ptr<WebTestClient> client(new WebTestClient(std::move(endpoint)));
  if (!handshake) return client;
  client->SendRaw(HandshakeRequest(port));
  const auto end = Clock::now() + std::chrono::seconds(5);
  size_t head;
  while ((head = client->fRaw.find("\r\n\r\n")) == std::string::npos) {
    // ReadSome leaves the answer in fRaw, as TakeFrames does not touch text that starts with
    // HTTP/.
    if (!client->ReadSome(end)) return nullptr;
  }
  if (!client->fRaw.starts_with("HTTP/1.1 101 ")) {
    ADD_FAILURE() << "no 101: " << client->fRaw;
    return nullptr;
  }
  client->fRaw.erase(0, head + 4);
  // ReadSome parses only after a new receive, so frames already in fRaw would otherwise stay
  // unseen until more bytes came.
  client->TakeFrames();  // the board's first bytes may have come with the answer
  return client;
}

WebTestClient::~WebTestClient() {
  if (fBridge) {
    // Pump uses this object's members, so the thread must have ended before they are destroyed.
    fBridge->Stop();
    fBridge->Join();
  }
}

std::unique_ptr<TestClient> WebTestClient::Bridge() {
  std::unique_ptr<kit::NetEndpoint> mine, theirs;
  if (fBridge || !kit::NetEndpoint::Pair(&mine, &theirs)) return nullptr;
  // The thread's end of the pair is held through the lambda; a unique_ptr there would make the
  // lambda move-only.
  fBridge = kit::SpawnThread("WebBridge",
                             [this, end = std::shared_ptr(std::move(mine))] { Pump(end->Fd()); });
  if (!fBridge) return nullptr;
  return std::make_unique<TestClient>(std::move(theirs));
}

void WebTestClient::Pump(int fd) {
  kit::ThreadContext& self = *kit::ThisThread::Current();
  char buffer[16384];
  size_t answered = 0;  // control frames looked at
  while (!self.StopRequested()) {
    // Bytes go out before fClosed is looked at, so what the door sent just before it closed still
    // reaches the test's client.
    const std::string bytes = Take();
    if (!bytes.empty() &&
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size()))
      return;
    if (fClosed) {
      shutdown(fd, SHUT_RDWR);  // the door hung up: so does the test's client
      return;
    }
    pollfd fds[3] = {{fEndpoint->Fd(), POLLIN, 0}, {fd, POLLIN, 0}, {self.WakeFd(), POLLIN, 0}};
    if (poll(fds, 3, 50) < 0 && errno != EINTR) return;
    // Any event counts, not just POLLIN, so a hangup or an error also reaches ReadSome, which
    // records the close.
    if (fds[0].revents) ReadSome(Clock::now() + std::chrono::milliseconds(50));
    // A browser answers the door's close at once.
    for (; answered < fControls.size(); ++answered) {
      // The count outlives the round, so each control frame is looked at once, those recorded
      // before Bridge included. The reply carries the door's own payload, and so its close code.
      if (fControls[answered].opcode == ws::kClose)
        SendFrame(ws::kClose, fControls[answered].payload);
    }
    if (fds[1].revents) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        shutdown(fEndpoint->Fd(), SHUT_RDWR);  // the test's client hung up: so does the browser
        return;
      }
      if (n > 0) SendKeys(std::string_view(buffer, size_t(n)));
    }
  }
}

void WebTestClient::SendRaw(std::string_view bytes) {
  EXPECT_EQ(fEndpoint->Send(bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

void WebTestClient::SendFrame(uint8_t opcode, std::string_view payload, bool fin) {
  SendRaw(ws::EncodeFrame(opcode, payload, fin, "\x1f\x2e\x3d\x4c"));
}

void WebTestClient::SendKeys(std::string_view keys) {
  SendFrame(ws::kBinary, keys);
}

bool WebTestClient::ReadSome(Clock::time_point deadline) {
  if (fClosed) return false;
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  fEndpoint->SetTimeout(left.count());
  char buffer[16384];
  kit::ReceiveStatus status;
  size_t n = fEndpoint->Receive(buffer, sizeof buffer, &status);
  if (n == 0) {
    // A timeout is the one empty result that leaves the connection open, which is why callers look
    // at fClosed after a false.
    if (status != kit::ReceiveStatus::kTimeout) fClosed = true;
    return false;
  }
  fRaw.append(buffer, n);
  TakeFrames();
  return true;
}

void WebTestClient::TakeFrames() {
  // Frames only once the handshake's answer has been taken off.
  if (fRaw.starts_with("HTTP/")) return;
  ws::FrameHeader header;
  // A frame that is not whole stays in fRaw for the next receive: with a header of 2 bytes and a
  // length of 5, nothing is taken until 7 bytes are there.
  while (ws::ParseFrameHeader(fRaw, &header) && fRaw.size() >= header.size + header.length) {
    EXPECT_FALSE(header.masked) << "the door masked a frame";
    std::string payload = fRaw.substr(header.size, size_t(header.length));
    fRaw.erase(0, header.size + size_t(header.length));
    // A continuation is appended like the frame it continues, so a split terminal message comes
    // out joined. Other opcodes, text included, go to fControls.
    if (header.opcode == ws::kBinary || header.opcode == ws::kContinuation) {
      fReceived += payload;
    } else {
      fControls.push_back({header.opcode, std::move(payload)});
    }
  }
}

::testing::AssertionResult WebTestClient::ReadUntil(
    const std::function<bool(const std::string&)>& done, std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  // Bytes that came earlier are judged before any read, and success leaves them in fReceived; only
  // Take removes them.
  while (!done(fReceived)) {
    if (!ReadSome(end) && (fClosed || Clock::now() >= end)) {
      if (done(fReceived)) break;
      return NotReceived(fClosed ? "the door closed the connection first"
                                 : "not there after " + std::to_string(deadline.count()) + " ms",
                         fReceived);
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult WebTestClient::ReadUntilEndsWith(std::string_view suffix,
                                                            std::chrono::milliseconds deadline) {
  ::testing::AssertionResult result =
      ReadUntil([suffix](const std::string& r) { return r.ends_with(suffix); }, deadline);
  if (!result) result << "; waited for the end " << ::testing::PrintToString(std::string(suffix));
  return result;
}

uint16_t WebTestClient::WaitCloseFrame(std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  for (;;) {
    // The search starts at the first frame recorded, so a close that an earlier read brought in is
    // found without reading.
    for (const Control& control : fControls) {
      if (control.opcode != ws::kClose) continue;
      if (control.payload.size() < 2) return 1005;  // "no code" as browsers report it
      // The code is the first two payload bytes, high byte first: 0x03 0xE8 gives 3 * 256 + 232 =
      // 1000.
      return uint16_t(uint8_t(control.payload[0]) << 8 | uint8_t(control.payload[1]));
    }
    if (!ReadSome(end) && (fClosed || Clock::now() >= end)) return 0;
  }
}

::testing::AssertionResult WebTestClient::WaitClosed(std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  while (!fClosed && Clock::now() < end) ReadSome(end);
  if (fClosed) return ::testing::AssertionSuccess();
  return NotReceived("still open after " + std::to_string(deadline.count()) + " ms", fReceived);
}

std::string WebTestClient::Take() {
  std::string out;
  out.swap(fReceived);
  return out;
}

std::string WebTestClient::LocalAddress() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fEndpoint->Fd(), reinterpret_cast<sockaddr*>(&address), &length);
  return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

}  // namespace net::test
