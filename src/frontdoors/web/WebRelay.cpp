#include "frontdoors/web/WebRelay.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "frontdoors/web/SizeMessage.h"
#include "frontdoors/web/WebFrame.h"
#include "frontdoors/web/WebRequest.h"
#include "kit/Log.h"
#include "kit/Thread.h"
#include "protocol/Telnet.h"

namespace frontdoors {

namespace {

using Clock = std::chrono::steady_clock;

// One read from either side, and so the board's output in one frame.
constexpr size_t kReadSize = 16 * 1024;

Clock::time_point After(int64_t usecs) {
  return Clock::now() + std::chrono::microseconds(usecs);
}

int MillisUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : int(std::min<int64_t>(left.count() + 1, 1 << 30));
}

void Linger(kit::NetEndpoint& client, const WebDoorOptions& options);

// Sends an answer that ends the connection, logs a refusal's reason, and
// lingers for the browser to read it.
void Finish(kit::NetEndpoint& client, const WebDoorOptions& options, const std::string& peer,
            const web::Answer& answer) {
  client.Send(answer.bytes.data(), answer.bytes.size());
  if (!answer.why.empty()) {
    kit::Log("web caller %s refused: %d (%s)", peer.c_str(), answer.status, answer.why.c_str());
  }
  Linger(client, options);
}

// Reads the request head within the time limit. False once the caller has
// been answered or dropped (logged); *rest gets what came after the head.
bool ReadRequest(kit::NetEndpoint& client, const WebDoorOptions& options, const std::string& peer,
                 web::Request* request, std::string* rest) {
  const Clock::time_point deadline = After(options.requestTimeoutUsecs);
  std::string bytes;
  size_t headSize = 0;
  for (;;) {
    web::HeadStatus head = web::FindRequestHead(bytes, &headSize);
    if (head == web::HeadStatus::kComplete) break;
    if (head == web::HeadStatus::kTooLarge) {
      Finish(client, options, peer, web::Refusal(431, "request head over 8192 bytes"));
      return false;
    }
    const int64_t left = MillisUntil(deadline) * int64_t(1000);
    if (left <= 0) {
      kit::Log("web caller %s dropped: no whole request in %lld ms", peer.c_str(),
               static_cast<long long>(options.requestTimeoutUsecs / 1000));
      return false;
    }
    client.SetTimeout(left);
    char buffer[4096];
    kit::ReceiveStatus status;
    size_t n = client.Receive(buffer, sizeof buffer, &status);
    if (n == 0) {
      if (status == kit::ReceiveStatus::kTimeout) continue;  // the check above logs it
      return false;  // gone or stopped before asking anything
    }
    bytes.append(buffer, n);
  }
  std::string why;
  if (!web::ParseRequest(std::string_view(bytes).substr(0, headSize), request, &why)) {
    Finish(client, options, peer, web::Refusal(400, why));
    return false;
  }
  *rest = bytes.substr(headSize);
  return true;
}

// The terminal's bytes between a browser's WebSocket and the pair's relay
// end, on one thread with poll: neither side is read while what it sends
// cannot be passed on within the window, and no send ever blocks.
class Relay {
 public:
  Relay(kit::NetEndpoint& client, std::unique_ptr<kit::NetEndpoint> board,
        const WebDoorOptions& options, std::string peer)
      : fClient(client), fBoard(std::move(board)), fOptions(options), fPeer(std::move(peer)) {}

  void Run(std::string_view early);

 private:
  // Queues the close frame and closes the board's end (the board sees a
  // hang-up); the browser then has the close time to take what is queued.
  void Close(uint16_t code, std::string_view reason = {});
  void Drop(const std::string& why);
  void TakeFromClient(std::string_view bytes);
  // One read of the board's output into a frame; false at its end.
  bool ReadBoard();
  // Sends what is queued for side as far as it goes without waiting; false
  // when side is gone.
  static bool Flush(int fd, std::string& queue);

  kit::NetEndpoint& fClient;
  std::unique_ptr<kit::NetEndpoint> fBoard;
  const WebDoorOptions& fOptions;
  const std::string fPeer;
  ws::FrameReader fReader;
  std::string fToClient;
  std::string fToBoard;
  bool fClosing = false;       // our close frame is queued
  bool fClientClosed = false;  // the browser's close frame came
  bool fDropped = false;       // the reason is logged
  Clock::time_point fCloseDeadline;
};

void Relay::Close(uint16_t code, std::string_view reason) {
  if (!fClosing) {
    fToClient += ws::EncodeFrame(ws::kClose, ws::ClosePayload(code, reason));
    fClosing = true;
    fCloseDeadline = After(fOptions.closeTimeoutUsecs);
  }
  fBoard->Close();
  fToBoard.clear();
}

void Relay::Drop(const std::string& why) {
  if (fDropped) return;  // one line per browser
  fDropped = true;
  kit::Log("web caller %s dropped: %s", fPeer.c_str(), why.c_str());
}

void Relay::TakeFromClient(std::string_view bytes) {
  std::vector<ws::FrameEvent> events;
  fReader.Feed(bytes, &events);
  for (ws::FrameEvent& event : events) {
    switch (event.kind) {
      case ws::FrameEvent::Kind::kData:
        if (!fClosing) fToBoard += event.payload;
        break;
      case ws::FrameEvent::Kind::kText:
        // The page's terminal size, told to the board as a telnet client
        // tells it; any other text is no key and is dropped.
        if (uint16_t cols, rows; !fClosing && web::ParseSizeMessage(event.payload, &cols, &rows)) {
          fToBoard += telnet::SizeReport(cols, rows);
        }
        break;
      case ws::FrameEvent::Kind::kPing:
        fToClient += ws::EncodeFrame(ws::kPong, event.payload);
        break;
      case ws::FrameEvent::Kind::kPong:
        break;
      case ws::FrameEvent::Kind::kClose:
        fClientClosed = true;
        // The answer repeats the browser's code (RFC 6455 section 5.5.1).
        Close(event.code ? event.code : ws::kCloseNormal);
        break;
      case ws::FrameEvent::Kind::kFailed:
        Drop(event.payload);
        Close(event.code, event.payload);
        break;
    }
  }
}

bool Relay::ReadBoard() {
  char buffer[kReadSize];
  ssize_t n = recv(fBoard->Fd(), buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  if (n <= 0) return false;
  fToClient += ws::EncodeFrame(ws::kBinary, std::string_view(buffer, size_t(n)));
  return true;
}

bool Relay::Flush(int fd, std::string& queue) {
  while (!queue.empty()) {
    ssize_t n = send(fd, queue.data(), queue.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      queue.erase(0, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

void Relay::Run(std::string_view early) {
  TakeFromClient(early);
  const int wakeFd = kit::ThisThread::Current()->WakeFd();
  for (;;) {
    if (kit::ThisThread::StopRequested()) {
      Close(ws::kCloseGoingAway);
      Flush(fClient.Fd(), fToClient);
      break;
    }
    // Our close sent and the browser's come: the exchange is over.
    if (fClosing && fClientClosed && fToClient.empty()) break;
    if (fClosing && Clock::now() >= fCloseDeadline) {
      if (!fClientClosed) Drop("no answer to the close in time");  // unless dropped already
      break;
    }
    const bool roomForBoard = fToClient.size() < kWebRelayWindow;
    struct pollfd fds[3] = {};
    fds[0].fd = fClient.Fd();
    if (roomForBoard && fToBoard.size() < kWebRelayWindow && !fClientClosed) fds[0].events = POLLIN;
    if (!fToClient.empty()) fds[0].events |= POLLOUT;
    // Watched even with nothing asked: poll reports the board's hang-up
    // anyway, and a board that hangs up on a browser too slow to take its
    // output closes the WebSocket after what is already queued.
    fds[1].fd = fBoard->IsOpen() ? fBoard->Fd() : -1;
    if (roomForBoard) fds[1].events = POLLIN;
    if (!fToBoard.empty()) fds[1].events |= POLLOUT;
    fds[2].fd = wakeFd;
    fds[2].events = POLLIN;
    const int timeout = fClosing ? MillisUntil(fCloseDeadline) : wakeFd < 0 ? 50 : -1;
    const int n = poll(fds, 3, timeout);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (fds[1].revents & POLLIN) {
      if (!ReadBoard()) Close(ws::kCloseNormal);
    } else if (fds[1].revents & (POLLHUP | POLLERR)) {
      Close(ws::kCloseNormal);
    }
    if ((fds[1].revents & POLLOUT) && fBoard->IsOpen() && !Flush(fBoard->Fd(), fToBoard)) {
      Close(ws::kCloseNormal);
    }
    if (fds[0].revents & POLLIN) {
      char buffer[kReadSize];
      const ssize_t got = recv(fClient.Fd(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        break;  // the browser is gone; the board's end closes with the relay
      }
      if (got > 0) TakeFromClient(std::string_view(buffer, size_t(got)));
    } else if (fds[0].revents & (POLLHUP | POLLERR)) {
      break;
    }
    if (!Flush(fClient.Fd(), fToClient)) break;
  }
}

// After an answer that ends the connection: the browser reads it before the
// close, and bytes it sent that were never read do not turn the close into a
// reset that could destroy the answer on its way.
void Linger(kit::NetEndpoint& client, const WebDoorOptions& options) {
  shutdown(client.Fd(), SHUT_WR);
  client.SetTimeout(std::min<int64_t>(options.closeTimeoutUsecs, 1'000'000));
  char buffer[4096];
  for (size_t total = 0; total < 64 * 1024;) {
    size_t n = client.Receive(buffer, sizeof buffer);
    if (n == 0) break;
    total += n;
  }
}

}  // namespace

void ServeWebCaller(kit::NetEndpoint& client, const WebDoorOptions& options,
                    const ListenerHandle& listener, CAdmissionGate::Ticket handshake) {
  const std::string peer = client.PeerAddress();
  // An answer the browser does not take in time is given up.
  client.SetSendTimeout(options.closeTimeoutUsecs);
  web::Request request;
  std::string early;
  if (!ReadRequest(client, options, peer, &request, &early)) return;
  web::Answer answer = web::AnswerRequest(request);
  if (answer.status != 101) return Finish(client, options, peer, answer);
  std::unique_ptr<kit::NetEndpoint> relayEnd, boardEnd;
  if (!kit::NetEndpoint::Pair(&relayEnd, &boardEnd)) {
    return Finish(client, options, peer,
                  web::Refusal(503, std::string("no socket pair: ") + strerror(errno)));
  }
  if (client.Send(answer.bytes.data(), answer.bytes.size()) != ssize_t(answer.bytes.size())) return;
  boardEnd->SetPeerAddress(peer);
  HandToListener(listener, std::move(boardEnd));
  handshake.Release();
  Relay(client, std::move(relayEnd), options, peer).Run(early);
}

}  // namespace frontdoors
