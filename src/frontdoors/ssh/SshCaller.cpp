#include "frontdoors/ssh/SshCaller.h"

#include <poll.h>
#include <sys/epoll.h>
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
// The most rounds one caller's turn takes before the relay's other callers
// have theirs.
constexpr int kRoundsPerTurn = 8;
// How often a thread without a wake descriptor looks for its stop.
constexpr int kSliceWithoutWakeFdMs = 50;

constexpr uint32_t kIn = EPOLLIN, kOut = EPOLLOUT;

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

bool CSshCaller::Open(const ListenerHandle& listener) {
  KIT_DCHECK(kit::ThisThread::Current()->IsSpawned());
  const bool opened = OpenSession();
  fHandshake.Release();
  if (!opened) return false;
  std::unique_ptr<kit::NetEndpoint> boardEnd;
  if (!kit::NetEndpoint::Pair(&fRelayEnd, &boardEnd)) {
    Drop(std::string("no socket pair (") + strerror(errno) + ")");
    return false;
  }
  boardEnd->SetPeerAddress(fPeerAddress);
  HandToListener(listener, std::move(boardEnd), fUserName);
  return true;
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

bool CSshCaller::OpenSession() {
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
    switch (WaitForSession(deadline)) {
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

bool CSshCaller::Attach(int poll, uint64_t id) {
  fPoll = poll;
  fId = id;
  fSessionFd = ssh_get_fd(fSession);
  Watch();
  // The pair's watch, when it could not be set, is tried again at each turn.
  return fSessionWatched != 0;
}

CSshCaller::Turn CSshCaller::Pump(uint32_t sessionEvents, uint32_t pairEvents) {
  if (sessionEvents) fSessionReady = true;
  if (pairEvents & (EPOLLIN | EPOLLHUP | EPOLLERR)) fPairReady = true;
  Turn turn = fFinishing ? Finish() : Relay();
  if (!turn.done) Watch();
  return turn;
}

CSshCaller::Turn CSshCaller::Relay() {
  char buffer[kChunk];
  // A caller with much to move gives way to the relay's others now and then.
  for (int round = 0; round < kRoundsPerTurn; ++round) {
    if (fSessionReady) ssh_event_dopoll(fEvent, 0);
    // The PTY request's size goes before any key.
    fToBoard += std::exchange(fSizeReports, std::string());
    // Caller to board: what fits, so a board that stops reading stops the
    // channel's window too.
    if ((fSessionReady || fChannelHoldsMore) && !fCallerEof) {
      const size_t room = kChunk - std::min(kChunk, fToBoard.size());
      // Full: the channel is read again once the pair has taken some.
      const int n = room ? ssh_channel_read_nonblocking(fChannel, buffer, uint32_t(room), 0) : 0;
      if (n > 0) fToBoard.append(buffer, size_t(n));
      if (n < 0) fCallerEof = true;  // SSH_EOF, or the session failed
      fChannelHoldsMore = n == int(room);
    }
    const int fd = fRelayEnd->Fd();
    bool moved = false;
    if (!fToBoard.empty()) {
      const ssize_t n = send(fd, fToBoard.data(), fToBoard.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        fToBoard.erase(0, size_t(n));
        moved = true;
      } else if (n < 0 && !WouldBlock()) {
        // The board has closed its end; what it wrote before (a "board is
        // full", a goodbye) is still to be read from the pair, which then
        // ends the relay.
        fToBoard.clear();
      }
    }
    // A caller's EOF or close is a hang-up, once what it typed is through.
    if ((fCallerEof && fToBoard.empty()) || SessionGone()) return BeginFinish(false);

    // Board to caller: the channel takes what its window allows; the rest
    // waits here, and the pair is not read again until it is gone.
    if (!fToCaller.empty()) {
      const int n = ssh_channel_write(fChannel, fToCaller.data(), uint32_t(fToCaller.size()));
      if (n < 0) return BeginFinish(false);
      if (n > 0) moved = true;
      fToCaller.erase(0, size_t(n));
    }
    if (ReadsPair() && fPairReady) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && !WouldBlock())) return BeginFinish(true);
      fPairReady = n == ssize_t(sizeof buffer);
      if (n > 0) {
        fToCaller.assign(buffer, size_t(n));
        // Through a long text the caller's keys and window are looked at
        // between chunks too.
        fSessionReady = fPairReady;
        continue;
      }
    }
    if (moved && (fChannelHoldsMore || !fToCaller.empty())) {
      fSessionReady = false;
      continue;
    }
    // Nothing more moves before epoll says so.
    fSessionReady = fPairReady = false;
    return {};
  }
  return {.again = true};
}

bool CSshCaller::ReadsPair() {
  return fToCaller.empty() && !(ssh_get_status(fSession) & SSH_WRITE_PENDING);
}

CSshCaller::Turn CSshCaller::BeginFinish(bool boardClosed) {
  // The board sees the hang-up before the channel is wound down.
  ClosePair();
  fFinishing = true;
  fBoardClosed = boardClosed;
  fFinishDeadline = kit::SystemTime() + kFinishUsecs;
  return Finish();
}

CSshCaller::Turn CSshCaller::Finish() {
  // Until the client, told the shell has ended, closes its connection (or
  // the time is up): closing ours first would cut off what it has not read.
  if (TransportGone() || kit::SystemTime() >= fFinishDeadline) return End();
  ssh_event_dopoll(fEvent, 0);
  if (fBoardClosed && !fToCaller.empty()) {
    const int n = ssh_channel_write(fChannel, fToCaller.data(), uint32_t(fToCaller.size()));
    if (n < 0) return End();
    fToCaller.erase(0, size_t(n));
  }
  if (!fEnded && (fToCaller.empty() || !fBoardClosed)) {
    EndShell();
    fEnded = true;
  }
  if (TransportGone()) return End();
  return {.deadline = fFinishDeadline};
}

void CSshCaller::EndShell() {
  // For the client, a shell that exited.
  if (!ssh_channel_is_closed(fChannel)) {
    ssh_channel_request_send_exit_status(fChannel, 0);
    ssh_channel_send_eof(fChannel);
    ssh_channel_close(fChannel);
  }
}

CSshCaller::Turn CSshCaller::End() {
  ClosePair();
  ForgetClosedSession();
  SetWatch(fSessionFd, 2 * fId, 0, &fSessionWatched);
  // Frees the session's channels too.
  ssh_disconnect(fSession);
  fChannel = nullptr;
  return {.done = true};
}

void CSshCaller::Abandon() {
  ClosePair();
  if (fChannel && !TransportGone()) {
    ssh_event_dopoll(fEvent, 0);
    EndShell();
  }
  End();
}

void CSshCaller::ClosePair() {
  if (!fRelayEnd) return;
  // Out of the set before the descriptor is closed, when its number could
  // go to another caller.
  SetWatch(fRelayEnd->Fd(), 2 * fId + 1, 0, &fPairWatched);
  fRelayEnd.reset();
}

void CSshCaller::ForgetClosedSession() {
  // libssh closes the socket of a session that failed, and the kernel takes
  // it out of the set: its number may be another caller's by now, whose
  // watch a change made under it would change.
  if (ssh_get_fd(fSession) != fSessionFd) {
    fSessionFd = -1;
    fSessionWatched = 0;
  }
}

void CSshCaller::Watch() {
  ForgetClosedSession();
  const bool writePending = (ssh_get_status(fSession) & SSH_WRITE_PENDING) != 0;
  SetWatch(fSessionFd, 2 * fId, kIn | (writePending ? kOut : 0), &fSessionWatched);
  if (fRelayEnd && !fFinishing) {
    const uint32_t pair = (ReadsPair() ? kIn : 0) | (fToBoard.empty() ? 0 : kOut);
    SetWatch(fRelayEnd->Fd(), 2 * fId + 1, pair, &fPairWatched);
  }
}

void CSshCaller::SetWatch(int fd, uint64_t tag, uint32_t events, uint32_t* watched) {
  if (fd < 0 || fPoll < 0 || events == *watched) return;
  // Not watched at all, rather than for nothing: a hang-up would still be
  // reported, over and over, while the relay has no use for it.
  epoll_event event{};
  event.events = events;
  event.data.u64 = tag;
  const int op = events == 0 ? EPOLL_CTL_DEL : *watched == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  if (epoll_ctl(fPoll, op, fd, &event) == 0) {
    *watched = events;
  } else if (op == EPOLL_CTL_DEL) {
    *watched = 0;
  }
}

CSshCaller::Wake CSshCaller::WaitForSession(int64_t deadline) {
  const int sessionFd = ssh_get_fd(fSession);
  const short sessionEvents =
      short(POLLIN | ((ssh_get_status(fSession) & SSH_WRITE_PENDING) ? POLLOUT : 0));
  kit::ThreadContext& self = *kit::ThisThread::Current();
  for (;;) {
    if (self.StopRequested()) return Wake::kStopped;
    const int wakeFd = self.WakeFd();
    const int64_t left = deadline - kit::SystemTime();
    if (left <= 0) return Wake::kTimeout;
    int timeoutMs = int(std::min<int64_t>((left + 999) / 1000, 1 << 30));
    if (wakeFd < 0) timeoutMs = std::min(timeoutMs, kSliceWithoutWakeFdMs);
    pollfd fds[2] = {{sessionFd, sessionEvents, 0}, {wakeFd, POLLIN, 0}};
    const int n = poll(fds, 2, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (fds[1].revents & POLLIN) return Wake::kStopped;
    // On a failure the next step finds what failed.
    if (n != 0) return Wake::kReady;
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
