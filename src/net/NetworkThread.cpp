#include "net/NetworkThread.h"

#include <cerrno>
#include <string>
#include <utility>

#include "frontdoors/Acceptor.h"
#include "kit/Log.h"
#include "kit/NetEndpoint.h"
#include "protocol/Application.h"

namespace net {

// The handle the front doors hold: their callers go where Adopt's go.
struct CNetworkThread::Adopter final : frontdoors::Listener {
  explicit Adopter(std::shared_ptr<Shared> given) : shared(std::move(given)) {}
  void Adopt(std::unique_ptr<kit::NetEndpoint> caller, const std::string& loginName) override {
    // A front door's transport is no telnet: the offer would reach its
    // terminal as stray bytes.
    if (caller) StartConnection(*shared, std::move(caller), false, loginName);
  }
  const std::shared_ptr<Shared> shared;
};

CNetworkThread::CNetworkThread(NetworkOptions options, ConnectionPeers peers,
                               UserThreadFactory factory)
    : fShared(std::make_shared<Shared>(options)) {
  fShared->peers = std::move(peers);
  fShared->factory = std::move(factory);
  fHandle = std::make_shared<Adopter>(fShared);
  static constexpr frontdoors::AcceptorNames kNames{app::kListenThread, "", "a caller",
                                                    "the listener's", "no caller can connect"};
  fAccept = std::make_unique<frontdoors::CAcceptThread>(
      kNames, options.port, options.retryUsecs,
      [shared = fShared](std::unique_ptr<kit::NetEndpoint> caller) {
        StartConnection(*shared, std::move(caller), shared->options.telnet, "");
      });
}

CNetworkThread::~CNetworkThread() {
  fHandle.reset();
  fAccept.reset();
}

uint16_t CNetworkThread::WaitUntilListening(std::chrono::milliseconds timeout) const {
  return fAccept->WaitUntilListening(timeout);
}

void CNetworkThread::Adopt(std::unique_ptr<kit::NetEndpoint> caller, const std::string& loginName) {
  fHandle->Adopt(std::move(caller), loginName);
}

void CNetworkThread::StartConnection(Shared& shared, std::unique_ptr<kit::NetEndpoint> caller,
                                     bool offerTelnet, const std::string& loginName) {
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
    connection->SetUserThreadStarter([factory = shared.factory, userThreadName, peerAddress,
                                      loginName](kit::Messenger messenger) {
      return factory(std::move(messenger), userThreadName, peerAddress, loginName);
    });
  }
  if (!connection->Run()) CConnectionThread::ReportNotEquipped(number, "start a thread", errno);
}

}  // namespace net
