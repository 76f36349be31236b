// The listener: accepts callers on the board's TCP port and gives each one a
// connection looper and a user thread.
//
// The accept loop runs on a thread named "Listen", started by the
// constructor. For connection number n (0, 1, 2, ... in accept order, never
// reused) it makes a CConnectionThread named "n" that owns the caller's
// socket, asks the application's factory for the user thread, named
// "NewConnection" + n, gives its handle to the connection, which stops that
// thread when the connection ends, and then starts the connection's looper.
// The listener keeps neither. A caller whose threads cannot all be started
// is closed at once, before anything has been handled for it, and the
// listener goes on accepting.
//
// Callers from every transport (TCP here, SSH and web handed over by the
// front doors) count against one bound: beyond maxCallers connected at once
// a newcomer reads that the board is full and is closed, without a number
// or a thread, so those online and the storage always have descriptors.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "frontdoors/Acceptor.h"
#include "frontdoors/AdmissionGate.h"
#include "frontdoors/Listener.h"
#include "kit/Messenger.h"
#include "kit/Thread.h"
#include "net/ConnectionThread.h"

namespace net {

// Creates and starts the caller's user thread, talking to the caller through
// the connection messenger, and returns its handle; null, with the cause in
// errno, when the thread could not be started, and the connection then ends
// at once. Runs on the connection's own thread before it handles any
// request: requests the user thread sends meanwhile wait in its queue.
// peerAddress is the caller's address as the log shows it; loginName the
// user name the caller gave its transport (an SSH user name), or "".
using UserThreadFactory =
    std::function<kit::ThreadHandle(kit::Messenger connection, const std::string& userThreadName,
                                    const std::string& peerAddress, const std::string& loginName)>;

struct NetworkOptions {
  uint16_t port = 8088;  // 0 picks a free port (tests)
  // Offer character mode (IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD) to
  // every caller at connect.
  bool telnet = false;
  // A line read that sees no data this long ends the connection.
  int64_t receiveTimeoutUsecs = 600'000'000;
  // A send that cannot complete this long is a failed write.
  int64_t sendTimeoutUsecs = 120'000'000;
  // Pause between attempts to open the listening socket.
  int64_t retryUsecs = 1'000'000;
  // The most callers connected at once, every transport together; 0: no
  // bound (tests).
  size_t maxCallers = 0;
};

// What a caller beyond the bound reads before the board closes it.
inline constexpr std::string_view kBoardFullText =
    "\nThe board is full. Please call again later.\n";

class CNetworkThread {
 public:
  // Starts the "Listen" thread and returns at once. Without a factory the
  // connections have no user thread (tests). When the thread cannot be
  // started that is logged, Thread() is null and nothing listens.
  CNetworkThread(NetworkOptions options, ConnectionPeers peers, UserThreadFactory factory);
  // Lets go of the front doors' handle, then stops the "Listen" thread and
  // waits for it; the listening socket closes. Connections already accepted
  // live on.
  virtual ~CNetworkThread();
  CNetworkThread(const CNetworkThread&) = delete;
  CNetworkThread& operator=(const CNetworkThread&) = delete;

  // Waits up to timeout for the listening socket and returns its port, or 0
  // (at once when the "Listen" thread could not be started). Safe from any
  // thread.
  uint16_t WaitUntilListening(std::chrono::milliseconds timeout) const;
  // Takes a caller that came in through a front door (one end of a socket
  // pair whose other end relays the caller's transport, its PeerAddress set
  // to the transport's peer) and gives it the next connection number, its
  // timeouts, connection looper and user thread exactly as an accepted TCP
  // caller gets them, but never the telnet offer (the transport is no
  // telnet); beyond the bound on callers it is turned away as a TCP caller
  // is. loginName goes to the user thread (see UserThreadFactory). Safe from
  // any thread, while the listener exists.
  void Adopt(std::unique_ptr<kit::NetEndpoint> caller, const std::string& loginName = "");
  // The same for the front doors, as a weak handle: it lets go of the
  // listener when the listener's destructor begins, and a door holding it
  // then drops its callers. Safe from any thread.
  frontdoors::ListenerHandle Handle() const { return fHandle; }
  kit::ThreadHandle Thread() const { return fAccept->Thread(); }

 private:
  struct Shared {
    explicit Shared(const NetworkOptions& given)
        : options(given), callers("callers", "told the board is full", {given.maxCallers, 0}) {}
    const NetworkOptions options;
    frontdoors::CAdmissionGate callers;
    ConnectionPeers peers;
    UserThreadFactory factory;
    // The next connection number, shared by the listener and front doors;
    // wide enough never to wrap while the board runs.
    std::atomic<uint64_t> next{0};
  };

  struct Adopter;
  // Numbers and starts an admitted caller; turns away one over the bound.
  static void StartConnection(Shared& shared, std::unique_ptr<kit::NetEndpoint> caller,
                              bool offerTelnet, const std::string& loginName);

  std::shared_ptr<Shared> fShared;
  // What Handle() lends out; reset first by the destructor.
  std::shared_ptr<frontdoors::Listener> fHandle;
  std::unique_ptr<frontdoors::CAcceptThread> fAccept;
};

}  // namespace net
