// A listener on a free port whose callers' dialogue runs against the given
// storage and registry, as the board wires it; for the dialogue's tests.
#pragma once

#include <memory>
#include <string>

#include "dialogue/UserThread.h"
#include "kit/Time.h"
#include "net/NetworkThread.h"

namespace dialogue_test {

inline std::unique_ptr<net::CNetworkThread> StartDialogueListener(kit::Messenger storage,
                                                                  kit::Messenger registry,
                                                                  const std::string& dataDir) {
  DialogueContext context{storage,           registry, kit::Messenger(), dataDir,
                          kit::SystemTime(), nullptr,  kit::Messenger()};
  net::NetworkOptions options;
  options.port = 0;
  return std::make_unique<net::CNetworkThread>(
      options, net::ConnectionPeers{std::move(storage), std::move(registry)},
      [context](kit::Messenger connection, const std::string& name, const std::string& peerAddress,
                const std::string& loginName) {
        return CUserThread::Start(context, std::move(connection), name, peerAddress, loginName);
      });
}

}  // namespace dialogue_test
