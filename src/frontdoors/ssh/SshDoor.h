// The SSH front door: answers SSH callers on a port of its own and hands each
// one, once its shell is open, to the listener as one end of a socket pair.
//
// The accept loop runs on a thread named "SshListen", started by the
// constructor; it never waits on a caller: each accepted caller gets a
// thread of its own ("SshCaller", see CSshCaller) for its handshake, under
// the handshake time, and then for its relay. Handshakes are bounded in
// number too, overall and per address: a caller over the bound is closed
// at once, before a thread is made for it. What a caller sees and types
// is what a TCP caller sees and types; the log and the console know it by
// its transport's peer address.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "frontdoors/AdmissionGate.h"
#include "frontdoors/ssh/SshHostKey.h"
#include "kit/NetEndpoint.h"
#include "kit/Thread.h"

namespace net {
class CNetworkThread;
}

namespace frontdoors {

struct SshDoorOptions {
  uint16_t port = 0;  // 0 picks a free port, which the log names
  // From connect to the shell request: a caller that is not at its shell by
  // then is dropped.
  int64_t handshakeUsecs = 30'000'000;
  // The most callers in their handshake at once.
  CAdmissionGate::Limits handshakes = kHandshakeLimits;
  // Pause between attempts to open the listening socket.
  int64_t retryUsecs = 1'000'000;
};

class CSshDoor {
 public:
  // Starts the "SshListen" thread and returns at once; callers go to
  // listener, which must outlive the door. When the thread cannot be
  // started that is logged, Thread() is null and nothing listens.
  CSshDoor(net::CNetworkThread& listener, SshDoorOptions options, std::unique_ptr<SshHostKey> key);
  // Stops the accept loop and every caller's thread and waits for them:
  // callers still connected are cut off, their connections see a hang-up.
  ~CSshDoor();
  CSshDoor(const CSshDoor&) = delete;
  CSshDoor& operator=(const CSshDoor&) = delete;

  // Waits up to timeout for the listening socket and returns its port, or 0.
  // Safe from any thread.
  uint16_t WaitUntilListening(std::chrono::milliseconds timeout) const;
  kit::ThreadHandle Thread() const;

 private:
  struct Shared;
  static void Listen(const std::shared_ptr<Shared>& shared);
  static void Accept(Shared& shared, std::unique_ptr<kit::NetEndpoint> caller);

  std::shared_ptr<Shared> fShared;
};

}  // namespace frontdoors
