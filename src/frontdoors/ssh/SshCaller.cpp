#include "frontdoors/ssh/SshCaller.h"

#include <poll.h>
#include <sys/socket.h>

#include <libssh/server.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "kit/Check.h"
#include "kit/Log.h"
#include "kit/Thread.h"
#include "kit/Time.h"
#include "protocol/Telnet.h"

namespace frontdoors {

namespace {

// The most either direction holds in the relay: one read of the pair toward
// the caller, a few keys' worth of packets toward the board.
constexpr size_t kChunk = 16 * 1024;
// How long the board's last words (a goodbye) may take to reach a caller
// once the board has closed.
constexpr int64_t kFinishUsecs = 2'000'000;
// How often a thread without a wake descriptor looks for its stop.
constexpr int kSliceWithoutWakeFdMs = 50;

constexpr int kAcceptedMethods = SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE;

bool WouldBlock() {
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

}  // namespace

CSshCaller::CSshCaller(ssh_session session, std::string peerAddress, int64_t handshakeUsecs,
                       CAdmissionGate::Ticket handshake)
    : fSession(session),
      fPeerAddress(std::move(peerAddress)),
      fHandshakeUsecs(handshakeUsecs),
      fHandshake(std::move(handshake)) {}

CSshCaller::~CSshCaller() {
  if (fChannel) ssh_channel_free(fChannel);
  if (fEvent) {
    ssh_event_remove_session(fEvent, fSession);
    ssh_event_free(fEvent);
  }
  ssh_free(fSession);
}

void CSshCaller::Run(const ListenerHandle& listener) {
  KIT_DCHECK(kit::ThisThread::Current()->IsSpawned());
  const bool opened = Open();
  fHandshake.Release();
  if (!opened) return;
  std::unique_ptr<kit::NetEndpoint> relayEnd, boardEnd;
  if (!kit::NetEndpoint::Pair(&relayEnd, &boardEnd)) {
    Drop(std::string("no socket pair (") + strerror(errno) + ")");
    return;
  }
  boardEnd->SetPeerAddress(fPeerAddress);
  HandToListener(listener, std::move(boardEnd), fUserName);
  const End end = Relay(*relayEnd);
  // The board sees the hang-up before the channel is wound down.
  relayEnd->Close();
  Finish(end == End::kBoardClosed);
}

int CSshCaller::OnMessage(ssh_session, ssh_message message, void* self) {
  return static_cast<CSshCaller*>(self)->HandleMessage(message);
}

int CSshCaller::HandleMessage(ssh_message message) {
  const int subtype = ssh_message_subtype(message);
  switch (ssh_message_type(message)) {
    case SSH_REQUEST_AUTH:
      if (subtype == SSH_AUTH_METHOD_NONE || subtype == SSH_AUTH_METHOD_PASSWORD ||
          subtype == SSH_AUTH_METHOD_INTERACTIVE) {
        ssh_message_auth_reply_success(message, 0);
        fAuthenticated = true;
        // Only a name: the board's own login checks it with its password.
        if (const char* user = ssh_message_auth_user(message)) fUserName = user;
        return 0;
      }
      ssh_message_auth_set_methods(message, kAcceptedMethods);
      return 1;
    case SSH_REQUEST_CHANNEL_OPEN:
      if (subtype == SSH_CHANNEL_SESSION && fAuthenticated && !fChannel) {
        fChannel = ssh_message_channel_request_open_reply_accept(message);
        return fChannel ? 0 : 1;
      }
      return 1;
    case SSH_REQUEST_CHANNEL:
      if (!fChannel || ssh_message_channel_request_channel(message) != fChannel) return 1;
      if (subtype == SSH_CHANNEL_REQUEST_PTY || (subtype == SSH_CHANNEL_REQUEST_SHELL && !fShell)) {
        if (subtype == SSH_CHANNEL_REQUEST_PTY) ReportSize(message);
        ssh_message_channel_request_reply_success(message);
        if (subtype == SSH_CHANNEL_REQUEST_SHELL) fShell = true;
        return 0;
      }
      if (subtype == SSH_CHANNEL_REQUEST_WINDOW_CHANGE) {
        ReportSize(message);
        return 0;
      }
      return 1;
    default:
      // A service request is accepted by default; global requests (port
      // forwarding among them) are refused.
      return 1;
  }
}

void CSshCaller::ReportSize(ssh_message message) {
  // Every request of the session comes to the one message callback, so the
  // size is read from the message (getters libssh marks deprecated in favour
  // of per-channel callbacks).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const int width = ssh_message_channel_request_pty_width(message);
  const int height = ssh_message_channel_request_pty_height(message);
#pragma GCC diagnostic pop
  fSizeReports += telnet::SizeReport(width, height);
}

bool CSshCaller::Open() {
  const int64_t deadline = kit::SystemTime() + fHandshakeUsecs;
  ssh_set_blocking(fSession, 0);
  ssh_set_message_callback(fSession, &CSshCaller::OnMessage, this);
  ssh_set_auth_methods(fSession, kAcceptedMethods);
  for (;;) {
    if (!fEvent) {
      const int rc = ssh_handle_key_exchange(fSession);
      if (rc == SSH_ERROR) {
        Drop(ssh_get_error(fSession));
        return false;
      }
      if (rc == SSH_OK) {
        fEvent = ssh_event_new();
        if (!fEvent || ssh_event_add_session(fEvent, fSession) != SSH_OK) {
          Drop("out of memory");
          return false;
        }
      }
    }
    if (fEvent) {
      ssh_event_dopoll(fEvent, 0);
      if (fShell) return true;
    }
    if (SessionGone()) {
      const char* error = ssh_get_error(fSession);
      Drop(*error ? error : "it left before its shell");
      return false;
    }
    switch (Wait(-1, 0, deadline)) {
      case Wake::kReady:
        break;
      case Wake::kTimeout:
        Drop("no shell within " + std::to_string(fHandshakeUsecs / 1000) + " ms");
        return false;
      case Wake::kStopped:
        return false;
    }
  }
}

CSshCaller::End CSshCaller::Relay(kit::NetEndpoint& relayEnd) {
  const int fd = relayEnd.Fd();
  std::string toBoard;
  char buffer[kChunk];
  bool callerEof = false;
  // What may have something for us; each step is taken only then, so a key
  // costs the few system calls it needs and no more. The session may hold
  // data already when the relay starts.
  bool sessionReady = true, channelHoldsMore = true, pairReady = true;
  for (;;) {
    if (sessionReady) ssh_event_dopoll(fEvent, 0);
    // The PTY request's size goes before any key.
    toBoard += std::exchange(fSizeReports, std::string());
    // Caller to board: what fits, so a board that stops reading stops the
    // channel's window too.
    if ((sessionReady || channelHoldsMore) && !callerEof) {
      const size_t room = kChunk - std::min(kChunk, toBoard.size());
      // Full: the channel is read again once the pair has taken some.
      const int n = room ? ssh_channel_read_nonblocking(fChannel, buffer, uint32_t(room), 0) : 0;
      if (n > 0) toBoard.append(buffer, size_t(n));
      if (n < 0) callerEof = true;  // SSH_EOF, or the session failed
      channelHoldsMore = n == int(room);
    }
    bool moved = false;
    if (!toBoard.empty()) {
      const ssize_t n = send(fd, toBoard.data(), toBoard.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        toBoard.erase(0, size_t(n));
        moved = true;
      } else if (n < 0 && !WouldBlock()) {
        // The board has closed its end; what it wrote before (a "board is
        // full", a goodbye) is still to be read from the pair, which then
        // ends the relay.
        toBoard.clear();
      }
    }
    // A caller's EOF or close is a hang-up, once what it typed is through.
    if (callerEof && toBoard.empty()) return End::kCallerGone;
    if (SessionGone()) return End::kCallerGone;

    // Board to caller: the channel takes what its window allows; the rest
    // waits here, and the pair is not read again until it is gone.
    if (!fToCaller.empty()) {
      const int n = ssh_channel_write(fChannel, fToCaller.data(), uint32_t(fToCaller.size()));
      if (n < 0) return End::kCallerGone;
      if (n > 0) moved = true;
      fToCaller.erase(0, size_t(n));
    }
    const bool readPair = fToCaller.empty() && !(ssh_get_status(fSession) & SSH_WRITE_PENDING);
    if (readPair && pairReady) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && !WouldBlock())) return End::kBoardClosed;
      pairReady = n == ssize_t(sizeof buffer);
      if (n > 0) {
        fToCaller.assign(buffer, size_t(n));
        // Through a long text the caller's keys and window are looked at
        // between chunks too.
        sessionReady = pairReady;
        continue;
      }
    }
    if (moved && (channelHoldsMore || !fToCaller.empty())) {
      sessionReady = false;
      continue;
    }
    const short events = short((readPair ? POLLIN : 0) | (toBoard.empty() ? 0 : POLLOUT));
    short sessionEvents = 0, pairEvents = 0;
    if (Wait(fd, events, -1, &sessionEvents, &pairEvents) == Wake::kStopped) return End::kStopped;
    sessionReady = sessionEvents != 0;
    pairReady = (pairEvents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
}

void CSshCaller::Finish(bool boardClosed) {
  const int64_t deadline = kit::SystemTime() + kFinishUsecs;
  bool ended = false;
  // Until the client, told the shell has ended, closes its connection (or
  // the time is up): closing ours first would cut off what it has not read.
  while (!TransportGone()) {
    ssh_event_dopoll(fEvent, 0);
    if (boardClosed && !fToCaller.empty()) {
      const int n = ssh_channel_write(fChannel, fToCaller.data(), uint32_t(fToCaller.size()));
      if (n < 0) break;
      fToCaller.erase(0, size_t(n));
    }
    if (!ended && (fToCaller.empty() || !boardClosed)) {
      // For the client, a shell that exited.
      if (!ssh_channel_is_closed(fChannel)) {
        ssh_channel_request_send_exit_status(fChannel, 0);
        ssh_channel_send_eof(fChannel);
        ssh_channel_close(fChannel);
      }
      ended = true;
    }
    if (Wait(-1, 0, deadline) != Wake::kReady) break;
  }
  // Frees the session's channels too.
  ssh_disconnect(fSession);
  fChannel = nullptr;
}

CSshCaller::Wake CSshCaller::Wait(int fd, short events, int64_t deadline, short* sessionReady,
                                  short* fdReady) {
  const int sessionFd = ssh_get_fd(fSession);
  const short sessionEvents =
      short(POLLIN | ((ssh_get_status(fSession) & SSH_WRITE_PENDING) ? POLLOUT : 0));
  kit::ThreadContext& self = *kit::ThisThread::Current();
  for (;;) {
    if (self.StopRequested()) return Wake::kStopped;
    const int wakeFd = self.WakeFd();
    int timeoutMs = -1;
    if (deadline >= 0) {
      const int64_t left = deadline - kit::SystemTime();
      if (left <= 0) return Wake::kTimeout;
      timeoutMs = int(std::min<int64_t>((left + 999) / 1000, 1 << 30));
    }
    if (wakeFd < 0 && (timeoutMs < 0 || timeoutMs > kSliceWithoutWakeFdMs)) {
      timeoutMs = kSliceWithoutWakeFdMs;
    }
    pollfd fds[3] = {{sessionFd, sessionEvents, 0}, {wakeFd, POLLIN, 0}, {fd, events, 0}};
    const int n = poll(fds, fd >= 0 ? 3 : 2, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The next step finds what failed.
      if (sessionReady) *sessionReady = POLLERR;
      if (fdReady) *fdReady = POLLERR;
      return Wake::kReady;
    }
    if (fds[1].revents & POLLIN) return Wake::kStopped;
    if (n > 0) {
      if (sessionReady) *sessionReady = fds[0].revents;
      if (fdReady) *fdReady = fds[2].revents;
      return Wake::kReady;
    }
  }
}

bool CSshCaller::TransportGone() {
  return !ssh_is_connected(fSession) ||
         (ssh_get_status(fSession) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

bool CSshCaller::SessionGone() {
  return TransportGone() || (fChannel && ssh_channel_is_closed(fChannel));
}

void CSshCaller::Drop(const std::string& reason) {
  kit::Log("SSH caller from %s dropped: %s", fPeerAddress.c_str(), reason.c_str());
}

}  // namespace frontdoors
