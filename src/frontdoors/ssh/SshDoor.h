// The SSH front door: answers SSH callers on a port of its own and hands each
// one, once its shell is open, to the listener as one end of a socket pair.
//
// The accept loop runs on a thread named "SshListen", started by the
// constructor; it never waits on a caller: each accepted caller gets a
// thread of its own ("SshCaller", see CSshCaller) for its handshake, under
// the handshake time, and is then handed to one of the door's relay
// threads ("SshRelay", see CSshRelays), each of which moves the bytes of a
// few callers. Handshakes are bounded in number too, overall and per
// address: a caller over the bound is closed at once, before a thread is
// made for it. What a caller sees and types is what a TCP caller sees and
// types; the log and the console know it by its transport's peer address.
#pragma once

#include <cstdint>
#include <memory>

#include "frontdoors/AdmissionGate.h"
#include "frontdoors/FrontDoor.h"
#include "frontdoors/Listener.h"
#include "frontdoors/ssh/SshHostKey.h"
#include "kit/NetEndpoint.h"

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

class CSshDoor : public CFrontDoor {
 public:
  // Starts the "SshListen" thread and returns at once; callers go to the
  // listener behind the handle, and are dropped once it is gone. When SSH
  // cannot be set up or the thread cannot be started that is logged,
  // Thread() is null and nothing listens.
  CSshDoor(ListenerHandle listener, SshDoorOptions options, std::unique_ptr<SshHostKey> key);
  // Cuts off the callers relayed, then stops the accept loop and the
  // handshakes.
  ~CSshDoor() override;

 private:
  struct Shared;
  static void Accept(Shared& shared, CCallerThreads& callers,
                     std::unique_ptr<kit::NetEndpoint> caller);

  std::shared_ptr<Shared> fShared;
};

}  // namespace frontdoors
