// Hostile traffic against a board on loopback, for the tests and the
// benchmark that prove the board unmoved by it: connections that send random
// bytes, telnet command storms, a 1 MB line at every prompt, never read, or
// send one byte every few seconds, and connections opened and dropped at
// once, over and over. Plain sockets and threads; bounded in every way (each
// connection is one thread, each write at most 64 KiB, nothing kept of what
// arrives). No client ever types the login key, so none of them can make
// an account (a random stream would, in time, type an account creation
// right through): whatever changes in the board's files, a real caller did.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace hostile {

struct StormOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  // Connections kept up (each reconnects when the board closes it), spread
  // round-robin over the kinds.
  int connections = 200;
  // Connections opened and dropped at once, in total, on churnThreads, at
  // most churnPerSecond of them (0: as fast as they go; a flood faster than
  // the board accepts fills the listen backlog, where a real caller's
  // handshake then waits its turn with the kernel's retries).
  int churn = 10000;
  int churnThreads = 4;
  int churnPerSecond = 2000;
  // The pause between a slow client's bytes.
  std::chrono::milliseconds slowGap{2000};
  uint32_t seed = 1;
  // The kinds the kept connections take turns at, as bits of Kind (all).
  unsigned kinds = 0x1f;
};

struct StormStats {
  uint64_t connects = 0;  // successful connects of the kept connections
  uint64_t bytesSent = 0;
  uint64_t churned = 0;  // churn connections opened (and dropped)
  uint64_t refused = 0;  // connects that failed
};

class Storm {
 public:
  // Bits of StormOptions::kinds.
  static constexpr unsigned kRandomBytes = 1, kTelnetStorm = 2, kHugeLines = 4, kNeverReading = 8,
                            kSlowBytes = 16;

  explicit Storm(StormOptions options);
  // Stops the storm if it still runs.
  ~Storm();
  Storm(const Storm&) = delete;
  Storm& operator=(const Storm&) = delete;

  // Starts every thread and returns at once.
  void Start();
  // True once the churn has made all its connections (the kept ones go on).
  bool ChurnDone() const;
  // Closes every connection and waits for the threads.
  void Stop();
  StormStats Stats() const;

 private:
  enum class Kind { kRandom, kTelnet, kHugeLine, kNeverRead, kSlow };
  static constexpr int kKinds = 5;
  // The kind of kept connection index.
  Kind KindOf(int index) const;

  void RunConnection(int index);
  // Opens and drops connections until the churn is done or stopped.
  void RunChurn();
  // Connects, retrying while the storm runs; -1 once it is stopped.
  int ConnectRetrying();
  // One round of a kind's traffic on fd; false when the connection is gone.
  bool Act(Kind kind, int fd, uint32_t* random);
  bool SendAll(int fd, const void* bytes, size_t size);
  // Waits up to ms for the stop; true when stopped.
  bool Pause(std::chrono::milliseconds ms);

  const StormOptions fOptions;
  std::atomic<bool> fStop{false};
  std::atomic<uint64_t> fConnects{0}, fBytes{0}, fChurned{0}, fRefused{0};
  std::atomic<int> fChurnLeft{0};
  std::vector<std::thread> fThreads;
};

}  // namespace hostile
