// What the listener and the front doors share: a listening socket opened
// even when its port is taken for a while, and an accept loop that never
// waits on a caller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "kit/NetEndpoint.h"

namespace net {

// Opens a socket listening on every address at port (0 picks a free one),
// trying again every retryUsecs while the port cannot be had; the first
// failure is logged, naming what listens (forWhat: "" for the board's own
// port, " for SSH"). Null only when the calling thread is stopped. Runs on
// the listening thread.
std::unique_ptr<kit::NetEndpoint> ListenRetrying(uint16_t port, int64_t retryUsecs,
                                                 const char* forWhat);

// Accepts callers until the calling thread is stopped and hands each to take
// at once. An accept that fails (out of descriptors) is logged at the first
// failure of a run, naming whom ("a caller"), and tried again after a pause.
// Runs on the listening thread.
void AcceptUntilStopped(kit::NetEndpoint& listener, const char* whom,
                        const std::function<void(std::unique_ptr<kit::NetEndpoint>)>& take);

}  // namespace net
