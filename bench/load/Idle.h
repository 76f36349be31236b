// Many callers idle at the board's first prompt, and a newcomer beside them.
//
// The newcomers (accounts that exist) connect and log in one at a time with
// nobody else online, then again with the idle callers connected, each
// logging off before the next. The idle callers connect in batches released
// all at once, wait at the first room prompt without a key, and leave
// together by closing their connections; the board's process is then read
// every 100 ms until its threads and descriptors are back to their start,
// and once more when the callers have been gone a while, for the memory the
// board has given back by then.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "load/Crowd.h"
#include "load/ServerProbe.h"

namespace load {

// How long after the idle callers have left the board is read the last time.
inline constexpr std::chrono::seconds kLastReading{10};

struct IdleOptions {
  int idle = 0;                        // callers connecting and staying at the first prompt
  std::vector<std::string> newcomers;  // accounts logging in one at a time
  std::string password;
  pid_t pid = 0;
  int threads = 4;
  int batch = 500;  // idle callers released together
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds timeout{60000};
  std::chrono::milliseconds patience{30000};  // for the board to settle after they leave
  std::chrono::milliseconds later{kLastReading};
};

// What the machine allows against what the idle callers need.
struct Capacity {
  long ownDescriptors = -1;    // this process's soft limit
  long boardDescriptors = -1;  // the board's soft limit
  long boardProcesses = -1;    // the board user's soft limit of threads (ulimit -u)
  long threadsMax = -1;        // /proc/sys/kernel/threads-max
  long pidMax = -1;            // /proc/sys/kernel/pid_max
  long mapsMax = -1;           // /proc/sys/vm/max_map_count
  long machineThreads = -1;    // threads running on the machine before
  std::string shortfall;       // what cannot hold them; empty when all can
};

struct IdleReport {
  int idle = 0;
  Capacity capacity;
  int online = 0;                       // idle callers that reached the prompt
  std::map<std::string, int> failures;  // why the others did not
  double connectWallMs = 0;             // all batches
  std::vector<double> aloneMs;          // each newcomer's connect + login, nobody online
  std::vector<double> besideMs;         // the same beside the idle callers
  std::map<std::string, int> newcomerFailures;
  ServerSample start;    // before the idle callers connect
  ServerSample crowded;  // with them online
  Settling left;         // once they have closed their connections
  ServerSample later;    // options.later after they closed them
  double laterSeconds = 0;
  bool ran = false;  // the idle callers were connected at all
};

// The figures; the board must be the process pid.
IdleReport RunIdle(const Target& target, const IdleOptions& options);

// Threads and descriptors the board holds per caller online, as its /proc
// figures show them at any count (a connection looper and a user thread),
// for the capacity check.
constexpr long kThreadsPerCaller = 2;
constexpr long kDescriptorsPerCaller = 2;

Capacity CheckCapacity(pid_t pid, int idle, const ServerSample& board);

// A Markdown block, for the terminal as well as for bench/RESULTS.md.
void PrintIdleMarkdown(std::FILE* out, const IdleReport& report);

// The median; 0 for none.
double Median(std::vector<double> ms);

}  // namespace load
