// The SSH door's relays (see CSshRelay): each serves a few callers, the one
// with the fewest takes the next, a new one starts once all have their
// share, and one left without callers for a while ends.
#pragma once

#include <memory>
#include <vector>

#include "frontdoors/FrontDoor.h"
#include "frontdoors/ssh/SshCaller.h"
#include "kit/Mutex.h"

namespace frontdoors {

class CSshRelay;

class CSshRelays {
 public:
  CSshRelays() = default;
  // Stops what still runs.
  ~CSshRelays();
  CSshRelays(const CSshRelays&) = delete;
  CSshRelays& operator=(const CSshRelays&) = delete;

  // Hands an opened caller (CSshCaller::Open) to a relay; false when the
  // relays are stopped or none could be started (which is logged): caller
  // then stays with the one who asked. Safe from any thread.
  bool Adopt(std::unique_ptr<CSshCaller>& caller);
  // Stops every relay and waits for them: callers relayed are cut off, and
  // nothing is adopted any more. Harmless to repeat; any thread but a
  // relay's.
  void Stop();

 private:
  friend class CSshRelay;
  // A relay's thread, its relay without callers: true when it has been
  // taken out and its thread is to end, false when a caller came meanwhile.
  bool Retire(CSshRelay& relay);

  kit::Mutex fMutex;
  bool fStopping GUARDED_BY(fMutex) = false;
  std::vector<std::shared_ptr<CSshRelay>> fRelays GUARDED_BY(fMutex);
  CCallerThreads fThreads;
};

}  // namespace frontdoors
