/*
 * Opens, accepts and connects stream sockets and moves bytes over them, so that stopping the
 * calling thread ends a wait in Accept, Receive or Send. Accept and Send try their system call
 * first and turn to WaitFor when it would block; Receive waits first and then reads. WaitFor polls
 * the socket together with the thread's wake descriptor, and its result becomes a null endpoint, a
 * ReceiveStatus or a short count. Each endpoint owns the descriptor in fFd, where -1 means closed.
 */
#include "kit/NetEndpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "kit/Thread.h"

namespace kit {

namespace {

// The disposition is process-wide, so it is set a single time: a SIGPIPE handler installed later
// is not overwritten by the next endpoint.
void IgnoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

enum class WaitResult { kReady, kTimeout, kStopped, kError, kInterrupted };

// How long one poll lasts when the thread has no wake descriptor (out of
// descriptors): a stop is then seen when the slice ends, never later.
constexpr int kSliceWithoutWakeFdMs = 50;

// Waits until fd has the events or the calling thread is stopped, or, when
// interruptible, nudged; fd ready wins over a nudge.
WaitResult WaitFor(int fd, short events, int64_t timeoutUsecs, bool interruptible = false) {
  ThreadContext& self = *ThisThread::Current();
  // With a negative timeout this deadline already lies in the past; it is read only under the
  // timeoutUsecs >= 0 check below.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeoutUsecs);
  for (;;) {
    if (self.StopRequested()) return WaitResult::kStopped;
    // Asked again each round, so a descriptor freed meanwhile is taken.
    int wakeFd = self.WakeFd();
    int timeoutMs = -1;
    if (timeoutUsecs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return WaitResult::kTimeout;
      // Rounded up to whole milliseconds: 1500 us left polls for 2 ms, and 1 us for 1 ms. Rounding
      // down would turn the last fraction into polls of 0 ms that spin until the deadline. The cap
      // keeps the value within an int; a longer wait just takes another round.
      timeoutMs = int(std::min<int64_t>((left + 999) / 1000, 1 << 30));
    }
    // Without a limit, or with 200 ms left, the poll is cut to 50 ms; with 20 ms left it stays at
    // 20.
    if (wakeFd < 0 && (timeoutMs < 0 || timeoutMs > kSliceWithoutWakeFdMs)) {
      timeoutMs = kSliceWithoutWakeFdMs;
    }
    struct pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    int n = poll(fds, wakeFd >= 0 ? 2 : 1, timeoutMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      return WaitResult::kError;
    }
    if (n == 0) continue;  // the deadline check above decides
    // A stop is looked at before the socket, so it wins even when data arrived in the same poll.
    if (self.StopRequested()) return WaitResult::kStopped;
    // Any event counts, including POLLERR and POLLHUP, which poll reports unasked; the caller's
    // next system call then finds out the actual condition.
    if (fds[0].revents) return WaitResult::kReady;
    // The wake descriptor stays readable until it is drained, so a nudge left in place would make
    // each further poll return at once.
    if (wakeFd >= 0 && (fds[1].revents & POLLIN)) {
      // Not stopped: nudged.
      self.ClearNudges();
      if (interruptible) return WaitResult::kInterrupted;
    }
  }
}

std::string FormatAddress(const sockaddr_storage& addr) {
  char host[INET6_ADDRSTRLEN] = "";
  uint16_t port = 0;
  if (addr.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], host, sizeof host);
    } else {
      inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
      // The brackets keep the port apart from the address's own colons, as in "[::1]:8080".
      std::string text = "[";
      text += host;
      text += "]:";
      text += std::to_string(ntohs(in6->sin6_port));
      return text;
    }
    port = ntohs(in6->sin6_port);
  } else {
    return "";
  }
  return std::string(host) + ":" + std::to_string(port);
}

// Returns a listening, non-blocking descriptor that the caller owns, or -1 with nothing left open.
int OpenListener(int family, uint16_t port, int backlog, Status* status) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (status) *status = Status::FromErrno("socket");
    return -1;
  }
  int one = 1, zero = 0;
  // Lets a restarted process bind its port again while connections of the previous one linger in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int rc;
  if (family == AF_INET6) {
    // One socket for both families.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_any;
    addr.sin6_port = htons(port);
    rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  // Accept relies on this: it calls accept4 before waiting, which on a blocking socket would sleep
  // where neither a stop nor the timeout reaches it.
  if (rc == 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (rc != 0 || listen(fd, backlog) != 0) {
    // Read before close, which may change errno. After a failed bind, listen is not called, so the
    // errno is still bind's.
    if (status) *status = Status::FromErrno(rc != 0 ? "bind" : "listen");
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

NetEndpoint::NetEndpoint(int fd) : fFd(fd) {
  IgnoreSigpipe();
}

NetEndpoint::~NetEndpoint() {
  Close();
}

std::unique_ptr<NetEndpoint> NetEndpoint::Listen(uint16_t port, int backlog, Status* status) {
  IgnoreSigpipe();
  int fd = OpenListener(AF_INET6, port, backlog, status);
  // A host without IPv6 refuses the socket itself; then IPv4 alone.
  if (fd < 0 && (errno == EAFNOSUPPORT || errno == EADDRNOTAVAIL)) {
    fd = OpenListener(AF_INET, port, backlog, status);
  }
  if (fd < 0) return nullptr;
  return std::make_unique<NetEndpoint>(fd);
}

std::unique_ptr<NetEndpoint> NetEndpoint::Connect(const std::string& host, uint16_t port) {
  IgnoreSigpipe();
  sockaddr_storage addr{};
  socklen_t length;
  auto* in = reinterpret_cast<sockaddr_in*>(&addr);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
  // inet_pton accepts numeric addresses alone, so a host name falls through both branches to null
  // and no resolver is asked. Both pointers view the same storage, and the branch that matches
  // sets the family used for the socket.
  if (inet_pton(AF_INET, host.c_str(), &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    length = sizeof *in;
  } else if (inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    length = sizeof *in6;
  } else {
    return nullptr;
  }
  int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), length);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    close(fd);
    return nullptr;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return std::make_unique<NetEndpoint>(fd);
}

bool NetEndpoint::Pair(std::unique_ptr<NetEndpoint>* first, std::unique_ptr<NetEndpoint>* second) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  *first = std::make_unique<NetEndpoint>(fds[0]);
  *second = std::make_unique<NetEndpoint>(fds[1]);
  return true;
}

std::unique_ptr<NetEndpoint> NetEndpoint::Accept(int64_t timeoutUsecs, Status* status) {
  if (fFd < 0) {
    if (status) *status = Status::Error(0, "not listening");
    return nullptr;
  }
  // One deadline covers the whole call, so callers who hang up before they are accepted do not
  // extend it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeoutUsecs);
  sockaddr_storage peer{};
  int fd = -1;
  for (;;) {
    // Tried before any wait: in a burst the next caller is already in the
    // backlog. The listening socket does not block, so a caller who hung up
    // meanwhile sends us back to waiting instead of blocking.
    socklen_t length = sizeof peer;
    fd = accept4(fFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd >= 0) break;
    // ECONNABORTED concerns one caller who left the backlog, not the listener, so the next is
    // tried.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      if (status) *status = Status::FromErrno("");
      return nullptr;
    }
    int64_t left = timeoutUsecs;
    if (timeoutUsecs >= 0) {
      left = std::chrono::duration_cast<std::chrono::microseconds>(deadline -
                                                                   std::chrono::steady_clock::now())
                 .count();
      if (left < 0) return nullptr;
    }
    // Not interruptible: a nudge is drained inside WaitFor and the wait goes on for the time left.
    WaitResult waited = WaitFor(fFd, POLLIN, left);
    if (waited != WaitResult::kReady) {
      if (status && waited == WaitResult::kError) *status = Status::FromErrno("poll");
      return nullptr;
    }
  }
  int one = 1;
  // Echoes are single bytes; waiting to coalesce them would delay every key.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto accepted = std::make_unique<NetEndpoint>(fd);
  // Known from the accept: the listener and the connection ask for it again.
  accepted->SetPeerAddress(FormatAddress(peer));
  return accepted;
}

size_t NetEndpoint::Receive(void* buffer, size_t size, ReceiveStatus* status) {
  ReceiveStatus ignored;
  if (!status) status = &ignored;
  // A recv of 0 bytes returns 0, which below would pass for the peer's orderly close; hence size 0
  // is refused here.
  if (fFd < 0 || size == 0) {
    *status = ReceiveStatus::kError;
    return 0;
  }
  for (;;) {
    switch (WaitFor(fFd, POLLIN, fReceiveTimeout, fInterruptible)) {
      case WaitResult::kReady:
        break;
      case WaitResult::kTimeout:
        *status = ReceiveStatus::kTimeout;
        return 0;
      case WaitResult::kStopped:
        *status = ReceiveStatus::kStopped;
        return 0;
      case WaitResult::kError:
        *status = ReceiveStatus::kError;
        return 0;
      case WaitResult::kInterrupted:
        *status = ReceiveStatus::kInterrupted;
        return 0;
    }
    // MSG_DONTWAIT because readiness is only a hint: should the data be gone by now, recv gives
    // EAGAIN and the loop waits again, instead of blocking beyond the reach of a stop.
    ssize_t n = recv(fFd, buffer, size, MSG_DONTWAIT);
    if (n > 0) {
      *status = ReceiveStatus::kData;
      return size_t(n);
    }
    if (n == 0) {
      *status = ReceiveStatus::kClosed;
      return 0;
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    *status = ReceiveStatus::kError;
    return 0;
  }
}

ssize_t NetEndpoint::Send(const void* buffer, size_t size) {
  if (fFd < 0) return -1;
  size_t done = 0;
  // Set once for the whole buffer, so a peer that drains a few bytes at a time cannot stretch the
  // send beyond fSendTimeout.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(fSendTimeout);
  while (done < size) {
    ssize_t n = send(fFd, static_cast<const char*>(buffer) + done, size - done,
                     MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int64_t left = -1;
      if (fSendTimeout >= 0) {
        left = std::chrono::duration_cast<std::chrono::microseconds>(
                   deadline - std::chrono::steady_clock::now())
                   .count();
        if (left <= 0) break;
      }
      // Timeout, stop and poll error all end the loop alike; the caller sees just the count.
      if (WaitFor(fFd, POLLOUT, left) != WaitResult::kReady) break;
      continue;
    }
    break;
  }
  // Bytes already handed to the socket are reported even after a failure: if 3000 of 4096 went out
  // before the timeout, the result is 3000, not -1.
  return done > 0 ? ssize_t(done) : -1;
}

void NetEndpoint::Close() {
  if (fFd >= 0) close(fFd);
  // Cleared so that a second Close, or the destructor after it, cannot close a number the system
  // has since given to another file.
  fFd = -1;
}

uint16_t NetEndpoint::LocalPort() const {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  if (fFd < 0 || getsockname(fFd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return 0;
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return 0;
}

std::string NetEndpoint::PeerAddress() const {
  // A stored address is answered without asking the socket, so it is still there after Close or
  // once the peer has disconnected.
  if (!fPeerAddress.empty()) return fPeerAddress;
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  if (fFd < 0 || getpeername(fFd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return "";
  return FormatAddress(addr);
}

}  // namespace kit
