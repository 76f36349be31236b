// A TCP stream socket: listening, accepting, receiving and sending.
//
// An endpoint belongs to one thread at a time (the listener, then the
// caller's connection looper). Blocking calls wait through poll() together
// with the calling thread's stop descriptor, so stopping the thread makes
// them return at once; a thread that could not get that descriptor (out of
// descriptors) polls in short slices instead, so a stop still ends its wait
// within moments. Writing to a socket the peer has closed never raises
// SIGPIPE.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "kit/Status.h"

namespace kit {

enum class ReceiveStatus {
  kData,
  kClosed,
  kTimeout,
  kError,
  kStopped,
  kInterrupted,  // the thread was nudged (SetInterruptible)
};

class NetEndpoint {
 public:
  // Takes ownership of a connected socket descriptor.
  explicit NetEndpoint(int fd);
  ~NetEndpoint();
  NetEndpoint(const NetEndpoint&) = delete;
  NetEndpoint& operator=(const NetEndpoint&) = delete;

  // Listens on every local address (IPv6 and IPv4 where the host has IPv6,
  // IPv4 otherwise) at port (0 picks a free one) with the given backlog.
  // Returns null, with the failed step ("bind") in *status when given, on
  // failure.
  static std::unique_ptr<NetEndpoint> Listen(uint16_t port, int backlog, Status* status = nullptr);
  // Connects to host:port (numeric address); null on failure. For tests,
  // benchmarks and local clients.
  static std::unique_ptr<NetEndpoint> Connect(const std::string& host, uint16_t port);
  // A connected pair of local stream sockets (close-on-exec), for a front
  // door that relays another transport into the board as if it were a TCP
  // caller. False, with errno set, when no pair could be made.
  static bool Pair(std::unique_ptr<NetEndpoint>* first, std::unique_ptr<NetEndpoint>* second);

  // Waits for a caller, up to timeoutUsecs (-1: no limit). Returns the
  // caller's endpoint, blocking and without timeouts, or null on failure,
  // timeout or stop; a null result never means the listener is unusable.
  // *status, when given, gets the cause of a failure; it is left ok for a
  // timeout or a stop.
  std::unique_ptr<NetEndpoint> Accept(int64_t timeoutUsecs = -1, Status* status = nullptr);

  // Receive timeout in microseconds (-1: wait without limit).
  void SetTimeout(int64_t usecs) { fReceiveTimeout = usecs; }
  int64_t Timeout() const { return fReceiveTimeout; }
  // Send timeout in microseconds (-1: without limit): a send that cannot
  // finish in time fails.
  void SetSendTimeout(int64_t usecs) { fSendTimeout = usecs; }

  // While set, a Receive that has no data yet also ends, with kInterrupted,
  // when the calling thread is nudged (ThreadContext::Nudge); data waiting
  // wins. Unset, nudges are passed over.
  void SetInterruptible(bool interruptible) { fInterruptible = interruptible; }
  // Receives up to size bytes (at least one), waiting up to the receive
  // timeout. Returns the count received, or 0 with the reason in *status.
  size_t Receive(void* buffer, size_t size, ReceiveStatus* status = nullptr);
  // Sends the whole buffer; returns the bytes sent, which is less than size
  // (-1 when nothing could be sent) when the peer is gone, the send timed
  // out or the thread was stopped.
  ssize_t Send(const void* buffer, size_t size);

  // Closes the socket; harmless to repeat.
  void Close();
  // Gives up the descriptor without closing it (a library that takes the
  // socket over closes it itself); -1 when closed already.
  int Release() { return std::exchange(fFd, -1); }
  bool IsOpen() const { return fFd >= 0; }
  int Fd() const { return fFd; }
  // The local port (useful after Listen on port 0); 0 when unknown.
  uint16_t LocalPort() const;
  // The peer's numeric address and port ("127.0.0.1:51234"), or "". A
  // socket pair has no such peer: its owner names the transport's real one
  // with SetPeerAddress, which PeerAddress then reports.
  std::string PeerAddress() const;
  void SetPeerAddress(std::string address) { fPeerAddress = std::move(address); }

 private:
  int fFd;
  int64_t fReceiveTimeout = -1;
  int64_t fSendTimeout = -1;
  bool fInterruptible = false;
  std::string fPeerAddress;  // set by the owner; empty: ask the socket
};

}  // namespace kit
