// What every front door is: an accept thread on a port of its own, which
// never waits on a caller but gives each one a thread of its own for its
// handshake and then its relay, and a weak handle to the listener those
// threads hand their callers to (see Listener.h).
//
// A door derives from CFrontDoor, sets up what its callers need, then
// starts accepting; destroying the door stops the accept loop first and then
// every caller's thread, and waits for them all: callers still connected are
// cut off, and their connections see a hang-up.
//
// How to add a front door:
//  1. Make its folder, src/frontdoors/<name>/, with a CMakeLists.txt that
//     declares tarn_frontdoors_<name> (the folder's CMakeLists.txt above it
//     picks the folder up and links it into the application and the tests),
//     a class derived from CFrontDoor that takes a ListenerHandle, and its
//     tests in tests/frontdoors/.
//  2. Start it in TarnApp::Run with one fFrontDoors.push_back(...): the
//     application stops it before the listener.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "frontdoors/Acceptor.h"
#include "kit/Mutex.h"
#include "kit/Thread.h"

namespace frontdoors {

// The threads a door runs for its callers. Safe from any thread.
class CCallerThreads {
 public:
  // Starts body on a thread named name and keeps its handle (forgetting
  // those that have finished); null, with the cause in errno, when the
  // thread cannot be started.
  kit::ThreadHandle Spawn(const char* name, std::function<void()> body);
  // Stops every thread kept and waits for them; those spawned meanwhile are
  // left to the next call.
  void StopAll();

 private:
  kit::Mutex fMutex;
  std::vector<kit::ThreadHandle> fThreads GUARDED_BY(fMutex);  // those not seen finished yet
};

class CFrontDoor {
 public:
  // Stops the accept loop, then every caller's thread, and waits for them.
  virtual ~CFrontDoor();
  CFrontDoor(const CFrontDoor&) = delete;
  CFrontDoor& operator=(const CFrontDoor&) = delete;

  // Waits up to timeout for the listening socket and returns its port, or 0
  // (at once when the door never started accepting). Safe from any thread.
  uint16_t WaitUntilListening(std::chrono::milliseconds timeout) const;
  // The accept thread; null when the door never started accepting.
  kit::ThreadHandle Thread() const;

 protected:
  CFrontDoor() = default;
  // Starts the accept thread (see CAcceptThread); called at most once, by
  // the door's constructor once its callers' needs are set up. take may use
  // Callers() by reference: the accept thread ends before they do.
  void StartAccepting(const AcceptorNames& names, uint16_t port, int64_t retryUsecs,
                      CAcceptThread::Take take);
  CCallerThreads& Callers() { return fCallers; }

 private:
  CCallerThreads fCallers;
  std::unique_ptr<CAcceptThread> fAccept;
};

}  // namespace frontdoors
