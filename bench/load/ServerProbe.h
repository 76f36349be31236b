// The board's process as /proc shows it: CPU time, memory, threads and
// descriptors. Works for any process the caller may read.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace load {

struct ServerSample {
  bool valid = false;
  double cpuMs = 0;  // user + system time so far (clock-tick resolution)
  long threads = 0;
  long descriptors = 0;
  long rssKiB = 0;
  long peakRssKiB = 0;  // VmHWM: the largest RSS so far
};

// Reads the process now; invalid when it is gone or unreadable.
ServerSample SampleServer(pid_t pid);

// Waits up to patience for the threads and descriptors to come back to
// those of reference (callers leave in the background) and answers the last
// reading.
ServerSample SettledSample(pid_t pid, const ServerSample& reference,
                           std::chrono::milliseconds patience);

// The soft limit of open descriptors; -1 when unknown or unlimited.
long DescriptorLimit(pid_t pid);

}  // namespace load
