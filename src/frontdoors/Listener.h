// The handle a front door holds to the board's listener: the one place its
// callers go once their transport is open. The listener implements
// Listener and lends it out as a weak handle only, so a door that outlives
// the listener drops its callers instead of reaching a listener that is gone.
#pragma once

#include <memory>
#include <string>

#include "kit/NetEndpoint.h"

namespace frontdoors {

class Listener {
 public:
  virtual ~Listener() = default;

  // Takes a caller that came in through a front door: one end of a socket
  // pair whose other end relays the caller's transport, its PeerAddress set
  // to the transport's peer. loginName is the user name the caller gave the
  // transport (SSH's), "" when it has none; the board's login offers it.
  // Safe from any thread.
  virtual void Adopt(std::unique_ptr<kit::NetEndpoint> caller, const std::string& loginName) = 0;
};

// What a door keeps of the listener.
using ListenerHandle = std::weak_ptr<Listener>;

// Gives caller to the listener behind handle; false when the listener is
// gone, and caller then closes here: its relay sees the board hang up.
// Safe from any thread.
inline bool HandToListener(const ListenerHandle& handle, std::unique_ptr<kit::NetEndpoint> caller,
                           const std::string& loginName = "") {
  const std::shared_ptr<Listener> listener = handle.lock();
  if (!listener) return false;
  listener->Adopt(std::move(caller), loginName);
  return true;
}

}  // namespace frontdoors
