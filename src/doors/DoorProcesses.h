// CDoorProcesses: the door programs the board has started, one process group
// each, and the only place that starts, signals and reaps them.
//
// Every door program runs in a session (and so a process group) of its own,
// whose id is the program's pid; whatever it starts stays in that group
// unless it leaves on purpose. The board is made a child subreaper, so a
// door's children that outlive the program become the board's and are reaped
// here with the rest of their group. A group is forgotten once it holds no
// process. Thread-safe: every call takes the table's lock, and none holds it
// while it waits.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "kit/Mutex.h"

namespace doors {

// How to run one door program.
struct DoorCommand {
  std::string program;            // the executable's path
  std::vector<std::string> argv;  // argv[0] included
  std::vector<std::string> envp;  // the whole environment
  std::string directory;          // working directory
  // A pseudo-terminal's slave: the program's standard input, output and
  // error and its controlling terminal. "" for /dev/null in and out, and the
  // board's standard error.
  std::string terminal;
};

class CDoorProcesses {
 public:
  // How long a door group has between the signal that asks it to end and
  // SIGKILL.
  static constexpr int64_t kGraceUsecs = 5 * 1000 * 1000;

  // Makes the board a child subreaper (process-wide, harmless to repeat).
  CDoorProcesses();
  ~CDoorProcesses();
  CDoorProcesses(const CDoorProcesses&) = delete;
  CDoorProcesses& operator=(const CDoorProcesses&) = delete;

  // Starts the program in a new session with no signal blocked or ignored,
  // and with SIGKILL as its parent-death signal. The kernel sends that
  // signal when the thread that forked ends, not the process: call this
  // only from a thread that outlives every door it starts (the door
  // service's looper, which ends them all before its thread ends). The pid
  // (and group), or -1 with errno.
  pid_t Start(const DoorCommand& command);

  // True while the program Start returned has not exited; reaps whatever of
  // its group has ended. False for a group not (or no longer) known.
  bool Running(pid_t group);

  // Sends each of signals to each group that still holds a process. Returns
  // at once.
  void Signal(const std::vector<pid_t>& groups, std::initializer_list<int> signals);

  // Sends signals to the groups, waits up to graceUsecs for them to empty,
  // then sends SIGKILL to what is left and reaps it (waiting a second more
  // at most: a process stuck in the kernel is left to the system). Plain
  // sleeps, so it works on a thread that has been told to stop.
  void End(const std::vector<pid_t>& groups, std::initializer_list<int> signals,
           int64_t graceUsecs = kGraceUsecs);
  // End for every group known.
  void EndAll(std::initializer_list<int> signals, int64_t graceUsecs = kGraceUsecs);

  // Reaps what has ended in every group, forgets the empty ones.
  void Reap();
  // The groups not yet found empty.
  std::vector<pid_t> Groups();

 private:
  struct Group {
    pid_t id = 0;
    bool leaderExited = false;
  };
  // Reaps the group's ended processes; false once it holds none. fMutex held.
  bool ReapLocked(Group& group) REQUIRES(fMutex);
  // Reaps the listed groups; those that still hold a process.
  std::vector<pid_t> Alive(const std::vector<pid_t>& groups);

  kit::Mutex fMutex;
  std::vector<Group> fGroups GUARDED_BY(fMutex);
};

}  // namespace doors
