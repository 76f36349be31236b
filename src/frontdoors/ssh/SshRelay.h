// The SSH relay: one thread ("SshRelay", started by the SSH door) that moves
// the bytes of every SSH caller handed to it, between the caller's channel
// and its end of the socket pair, in one epoll loop. A key then costs the
// relay one wake-up each way, and at many callers typing at once one
// wake-up serves many keys; the caller's handshake thread ends at the
// hand-over.
//
// A caller's end (its EOF or close, the board's close, and the board's last
// words given up to two seconds) is CSshCaller's; the relay destroys it once
// it is done. A stop ends the loop promptly: every caller left is cut off
// (the board sees a hang-up, the client a shell that exited).
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "frontdoors/FrontDoor.h"
#include "frontdoors/ssh/SshCaller.h"
#include "kit/Mutex.h"

namespace frontdoors {

class CSshRelay {
 public:
  // Makes the epoll set; the thread starts with Start.
  CSshRelay();
  // After the thread has ended (the door's threads are stopped first).
  ~CSshRelay();
  CSshRelay(const CSshRelay&) = delete;
  CSshRelay& operator=(const CSshRelay&) = delete;

  // Starts the relay's thread among threads; false (logged) when it cannot.
  // Called once, by the door's constructor.
  static bool Start(const std::shared_ptr<CSshRelay>& relay, CCallerThreads& threads);
  // Hands an opened caller (CSshCaller::Open) to the relay; false when it
  // does not run, or no longer: caller then stays with the one who asked.
  // Safe from any thread.
  bool Adopt(std::unique_ptr<CSshCaller>& caller);

 private:
  struct Relayed {
    std::unique_ptr<CSshCaller> caller;
    uint32_t sessionEvents = 0, pairEvents = 0;  // reported, for its next turn
    int64_t deadline = -1;
    bool due = false;  // among the turns of this round
  };

  // The thread's loop, until it is stopped.
  void Run();
  void TakeInbox(std::vector<uint64_t>* due);
  void Pump(uint64_t id, std::vector<uint64_t>* again);
  int TimeoutMs(bool again, int wakeFd) const;

  int fPoll = -1;
  int fInboxFd = -1;  // an eventfd: something in fInbox
  kit::Mutex fMutex;
  std::vector<std::unique_ptr<CSshCaller>> fInbox GUARDED_BY(fMutex);
  bool fRunning GUARDED_BY(fMutex) = false;

  // The thread's own.
  std::unordered_map<uint64_t, Relayed> fRelayed;
  uint64_t fNextId = 1;  // id 0 tags the relay's own descriptors
};

}  // namespace frontdoors
