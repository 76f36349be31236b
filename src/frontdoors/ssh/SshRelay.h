// An SSH relay: one thread ("SshRelay", started by the SSH door) that moves
// the bytes of the SSH callers handed to it, between each caller's channel
// and its end of the socket pair, in one epoll loop. At callers typing at
// once one wake-up serves several keys, and the caller's handshake thread
// ends at the hand-over; a relay serves a few callers only, since each key
// waits behind the others' it has in hand.
//
// A caller's end (its EOF or close, the board's close, and the board's last
// words given up to two seconds) is CSshCaller's; the relay destroys it once
// it is done. A stop ends the loop promptly: every caller left is cut off
// (the board sees a hang-up, the client a shell that exited).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "frontdoors/FrontDoor.h"
#include "frontdoors/ssh/SshCaller.h"
#include "kit/Mutex.h"

namespace frontdoors {

class CSshRelays;

class CSshRelay : public std::enable_shared_from_this<CSshRelay> {
 public:
  // Makes the epoll set; the thread starts with Start. pool is told when the
  // relay is left without callers, and outlives the relay's thread.
  explicit CSshRelay(CSshRelays& pool);
  ~CSshRelay();
  CSshRelay(const CSshRelay&) = delete;
  CSshRelay& operator=(const CSshRelay&) = delete;

  // Starts the relay's thread among threads; false (logged) when it cannot.
  // Called once, by the pool.
  bool Start(CCallerThreads& threads);
  // Hands an opened caller (CSshCaller::Open) to the relay; false when it
  // does not run, or no longer: caller then stays with the one who asked.
  // Under the pool's lock.
  bool Adopt(std::unique_ptr<CSshCaller>& caller);
  // Callers adopted and not yet ended. Safe from any thread.
  int Load() const { return fLoad.load(std::memory_order_relaxed); }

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
  // No caller for a while: true when the pool has let the relay go.
  bool Idle(int64_t since);
  // The epoll set and the eventfd, once the thread is done with them.
  void CloseDescriptors();

  CSshRelays& fPool;
  std::atomic<int> fLoad{0};
  int fPoll = -1;
  int fInboxFd GUARDED_BY(fMutex) = -1;  // an eventfd: something in fInbox
  kit::Mutex fMutex;
  std::vector<std::unique_ptr<CSshCaller>> fInbox GUARDED_BY(fMutex);
  bool fRunning GUARDED_BY(fMutex) = false;

  // The thread's own.
  std::unordered_map<uint64_t, Relayed> fRelayed;
  uint64_t fNextId = 1;  // id 0 tags the relay's own descriptors
};

}  // namespace frontdoors
