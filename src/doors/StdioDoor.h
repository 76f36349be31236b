// Stdio doors: any terminal program, run on a pseudo-terminal for one caller,
// with the bytes relayed between it and the caller's socket.
//
// A door directory whose door.conf has the line "type=stdio" holds such a
// door; "command=" gives the program and its arguments (split at spaces,
// never run through a shell; a relative program is taken in the door's
// directory), by default the executable named like the door.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "doors/DoorProcesses.h"
#include "kit/Message.h"

namespace doors::stdio {

// What door.conf says; type is "" for a door that speaks the board's door
// protocol.
struct Config {
  std::string type;
  std::vector<std::string> command;
};
// Reads directory/door.conf (at most 4 KiB; a missing file is an empty
// config). Lines are key=value; unknown keys are ignored.
Config ReadConfig(const std::string& directory);

// The DOOR32.SYS drop file for a caller: comm type 0 (the program talks to
// its standard input and output), no handle, the board's name, the user name
// as real name and alias, the emulation, the node and the screen width.
std::string DropFile(const std::string& user, int32_t node, int32_t width);

struct Visit {
  std::string doorDirectory;  // real path of doors/<name>
  std::string doorName;
  std::vector<std::string> command;  // from the config, resolved
  std::string visitDirectory;        // made for the drop file, removed after
  std::string user;
  int32_t node = 0;
  int32_t width = 80;
  int32_t pageLength = 24;
  int socket = -1;  // the caller's socket (a duplicate the visit may use)
  std::string pending;
  // Starts the program (see CDoorProcesses::Start for the thread that must
  // fork); its pid, or -1.
  std::function<pid_t(const DoorCommand&)> start;
  std::shared_ptr<CDoorProcesses> processes;
  // Called once the caller is off the terminal, before whatever the program
  // left behind has been waited for; may be empty.
  std::function<void()> released;
};

// Runs the visit on the calling thread: starts the program on a
// pseudo-terminal of width x pageLength with a fixed environment, relays
// keys (telnet commands swallowed, CR LF as one Enter) to it and its output
// to the caller, until the program exits (whatever it started may still
// hold the terminal), the caller hangs up or keepGoing() turns false
// (checked several times a second). Then its process group is sent SIGHUP
// and SIGTERM, the terminal is closed, released() is called, and what is
// left of the group is killed after CDoorProcesses::kGraceUsecs and reaped.
// False when it could not start.
template <typename F>
bool Run(const Visit& visit, F keepGoing);
bool RunWith(const Visit& visit, bool (*keepGoing)(void*), void* context);
template <typename F>
bool Run(const Visit& visit, F keepGoing) {
  return RunWith(
      visit, [](void* f) { return (*static_cast<F*>(f))(); }, &keepGoing);
}

}  // namespace doors::stdio
