// The board's process as /proc shows it: CPU time, memory, threads and
// descriptors, and its child processes (the password helpers) with it.
// Works for any process the caller may read.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace load {

struct ServerSample {
  bool valid = false;
  // User + system time so far (clock-tick resolution), of the process and
  // its children: the live ones' own and the reaped ones' (cutime, cstime).
  double cpuMs = 0;
  double ownCpuMs = 0;  // the process's alone
  long threads = 0;
  long descriptors = 0;
  long rssKiB = 0;
  long peakRssKiB = 0;  // VmHWM: the largest RSS so far
  long children = 0;    // live child processes
  // Proportional set size (smaps_rollup "Pss:"), the process's and that of
  // the process with its live children; -1 when unreadable.
  long ownPssKiB = -1;
  long pssKiB = -1;
};

// Reads the process now; invalid when it is gone or unreadable.
ServerSample SampleServer(pid_t pid);

struct Settling {
  ServerSample sample;   // the last reading
  bool settled = false;  // threads and descriptors came back within the patience
  double seconds = 0;    // from the call until that reading
};

// Reads the process every interval, up to patience, until its threads and
// descriptors are back to those of reference (callers leave in the
// background).
Settling WaitUntilSettled(pid_t pid, const ServerSample& reference,
                          std::chrono::milliseconds patience, std::chrono::milliseconds interval);

// What count password helpers of the board's own program (its
// /proc/PID/exe with --password-verifier, as a board once kept one per
// processor from its start) hold together: started beside the board, read
// once they wait for work (PSS, KiB), then ended. -1 when they cannot be
// started or read.
long BoardProgramHelpersPssKiB(pid_t pid, int count);

// A soft limit from /proc/PID/limits by its label ("Max open files", "Max
// processes"); -1 when unknown or unlimited.
long ProcessLimit(pid_t pid, const std::string& label);

// A number from a file of one (/proc/sys/kernel/threads-max); -1 when
// unreadable.
long ReadNumber(const std::string& path);

// Threads on the whole machine (/proc/loadavg); -1 when unknown.
long MachineThreads();

}  // namespace load
