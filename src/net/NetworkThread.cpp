#include "net/NetworkThread.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "frontdoors/Acceptor.h"
#include "kit/Log.h"
#include "kit/NetEndpoint.h"
#include "protocol/Application.h"

namespace net {

CNetworkThread::CNetworkThread(NetworkOptions options, ConnectionPeers peers,
                               UserThreadFactory factory)
    : fShared(std::make_shared<Shared>(options)) {
  fShared->peers = std::move(peers);
  fShared->factory = std::move(factory);
  fThread = kit::SpawnThread(app::kListenThread, [shared = fShared] { Listen(shared); });
  if (!fThread) {
    kit::Log("cannot start the listener's thread (%s); no caller can connect", strerror(errno));
    fShared->listening.Fail();
  }
}

CNetworkThread::~CNetworkThread() {
  if (!fThread) return;
  fThread->Stop();
  fThread->Join();
}

uint16_t CNetworkThread::WaitUntilListening(std::chrono::milliseconds timeout) const {
  return fShared->listening.Wait(timeout);
}

void CNetworkThread::Adopt(std::unique_ptr<kit::NetEndpoint> caller) {
  // A front door's transport is no telnet: the offer would reach its
  // terminal as stray bytes.
  if (caller) StartConnection(*fShared, std::move(caller), false);
}

void CNetworkThread::Listen(const std::shared_ptr<Shared>& shared) {
  static constexpr frontdoors::AcceptorNames kNames{"", "a caller"};
  std::unique_ptr<kit::NetEndpoint> listener =
      frontdoors::ListenRetrying(shared->options.port, shared->options.retryUsecs, kNames);
  if (!listener) return;
  // The accept loop's own wake descriptor is made before it says it listens,
  // so it never competes with callers for the last free descriptor (without
  // one its waits would poll in slices).
  kit::ThisThread::Current()->WakeFd();
  shared->listening.Set(listener->LocalPort());
  frontdoors::AcceptUntilStopped(*listener, kNames, [&](std::unique_ptr<kit::NetEndpoint> caller) {
    StartConnection(*shared, std::move(caller), shared->options.telnet);
  });
}

void CNetworkThread::StartConnection(Shared& shared, std::unique_ptr<kit::NetEndpoint> caller,
                                     bool offerTelnet) {
  frontdoors::CAdmissionGate::Ticket place = shared.callers.Enter(caller->PeerAddress());
  if (!place) {
    static const std::string kFull = CConnectionThread::Unpaged(kBoardFullText);
    return frontdoors::TurnAway(*caller, kFull);
  }
  const uint64_t n = shared.next++;
  caller->SetTimeout(shared.options.receiveTimeoutUsecs);
  caller->SetSendTimeout(shared.options.sendTimeoutUsecs);
  std::string number = std::to_string(n);
  std::string userThreadName = std::string(app::kNewConnectionPrefix) + number;
  const std::string peerAddress = caller->PeerAddress();
  kit::Log("connection %s from %s", number.c_str(), peerAddress.c_str());
  // The connection's own thread starts the user thread before it handles a
  // request, so the next caller is accepted meanwhile; a connection that
  // cannot have both threads has handled nothing, and nobody (the console)
  // has heard of it.
  auto connection = std::make_shared<CConnectionThread>(number, std::move(caller), userThreadName,
                                                        shared.peers, offerTelnet);
  connection->HoldPlace(std::move(place));
  if (shared.factory) {
    connection->SetUserThreadStarter(
        [factory = shared.factory, userThreadName, peerAddress](kit::Messenger messenger) {
          return factory(std::move(messenger), userThreadName, peerAddress);
        });
  }
  if (!connection->Run()) CConnectionThread::ReportNotEquipped(number, "start a thread", errno);
}

}  // namespace net
