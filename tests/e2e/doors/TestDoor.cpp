// A door for the end-to-end tests; what it does depends on the name it is
// installed under (its program name):
//   echo        greets the caller, then echoes every key as "[k]" until x
//   quick.door  ends the caller's visit at once
//   silent      connects, but never answers a caller being handed over
//   intruder    asks for another caller's keys and text ("Ben"), and tells
//               its own caller whether the board refused
//   endpoint    takes the caller's socket, writes what was typed before
//               (pending) through it, echoes one key read from it, and ends
//   sleeper     never connects; sleeps until it is killed
//   flood       connects, ignores SIGTERM, and sends the board frames without
//               pause for as long as it lives
// sleeper and flood write their process id into pid in their working
// directory once they run (flood once it has connected).
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "doors/sdk/TarnDoor.h"
#include "kit/LocalSocket.h"

namespace {

void Echo(tarndoor::CDoorSession& caller) {
  caller.SendString("Echo door, " + caller.UserName() + ".\n");
  for (;;) {
    char key = caller.GetChar();
    if (caller.IsGone() || key == 'x') return;
    if (key) caller.SendString(std::string("[") + key + "]");
  }
}

void Intruder(tarndoor::CDoor& door, tarndoor::CDoorSession& caller) {
  // A session for another caller, as a door that lies about its caller
  // would make one.
  tarndoor::CDoorSession text(door, "Ben"), keys(door, "Ben");
  keys.GetChar();
  const bool refused = !text.SendString("boo") && keys.IsGone();
  caller.SendString(refused ? "refused\n" : "delivered\n");
}

void Endpoint(tarndoor::CDoorSession& caller) {
  std::string pending;
  int fd = caller.GetEndpoint(&pending);
  if (fd < 0) return;
  std::string text = "pending=" + pending + "\r\n";
  (void)!write(fd, text.data(), text.size());
  char key = 0;
  if (read(fd, &key, 1) == 1) {
    text = std::string("read=") + key + "\r\n";
    (void)!write(fd, text.data(), text.size());
  }
  close(fd);
}

void WritePid() {
  // Whole or not at all: a test may read it at any moment.
  { std::ofstream("pid.new") << getpid() << "\n"; }
  rename("pid.new", "pid");
}

[[noreturn]] void Flood() {
  signal(SIGTERM, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  const char* path = getenv("TARN_SOCKET");
  const int fd = path ? kit::ConnectLocal(path) : -1;
  WritePid();
  kit::Message frame(kit::Code("tend"));
  frame.AddString("theThreadName", "nobody");
  for (;;) {
    // Closed by the board or not, it goes on.
    if (fd < 0 || !kit::SendFrame(fd, frame)) usleep(10 * 1000);
  }
}

}  // namespace

int main(int, char** argv) {
  const char* slash = strrchr(argv[0], '/');
  const std::string name = slash ? slash + 1 : argv[0];
  if (name == "sleeper") {
    WritePid();
    for (;;) pause();
  }
  if (name == "flood") Flood();
  if (name == "silent") {
    const char* path = getenv("TARN_SOCKET");
    int fd = path ? kit::ConnectLocal(path) : -1;
    kit::Message frame;
    int passed = -1;
    while (fd >= 0 && kit::ReceiveFrame(fd, &frame, &passed) == kit::FrameStatus::kMessage) {
    }
    return 0;
  }
  tarndoor::CDoor door;
  if (!door.Connect()) return 1;
  return door.Run([&](tarndoor::CDoorSession& caller) {
    if (name == "echo") Echo(caller);
    if (name == "intruder") Intruder(door, caller);
    if (name == "endpoint") Endpoint(caller);
  });
}
