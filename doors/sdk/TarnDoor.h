// The door client library: what a door program needs to serve the board's
// callers.
//
// The board starts a door with TARN_SOCKET naming its door socket. The door
// connects (CDoor::Connect), then CDoor::Run serves the board: for every
// caller handed over it starts a thread that runs the door's own function
// with a CDoorSession, and tells the board when that function returns (the
// caller then goes back to the board's prompt). One program serves any
// number of callers at once.
//
//   int main() {
//     tarndoor::CDoor door;
//     if (!door.Connect()) return 1;
//     return door.Run([](tarndoor::CDoorSession& caller) {
//       caller.SendString("Hello, " + caller.UserName() + "!\n");
//       caller.GetChar();
//     });
//   }
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/Message.h"

namespace tarndoor {

class CDoor;

// One caller inside the door. Its calls block until the board answers; use
// it from the thread that runs the door's function.
class CDoorSession {
 public:
  // CDoor makes one for each caller handed over. The board answers only
  // requests for callers it handed to this door: a session made for any
  // other name finds its caller gone.
  CDoorSession(CDoor& door, std::string userName) : fDoor(door), fUserName(std::move(userName)) {}

  const std::string& UserName() const { return fUserName; }
  // The next key the caller types (a CR arrives as "\n"), or 0 when none
  // came in time or the caller is gone (see IsGone).
  char GetChar();
  // Writes text to the caller's terminal ("\n" becomes CR LF, long lines
  // wrap at the caller's width); false when the caller is gone.
  bool SendString(const std::string& text);
  // Takes over the caller's socket: the descriptor (the door owns it and
  // closes it) or -1, and in *pending the bytes the caller typed that the
  // board had received but not yet read. From then on the door reads the
  // socket itself, raw (telnet commands, CR LF) until its function returns.
  int GetEndpoint(std::string* pending);
  // True once the board said the caller is gone or refused a request.
  bool IsGone() const { return fGone; }

 private:
  kit::Message Ask(kit::Message request, int* fd = nullptr);

  CDoor& fDoor;
  const std::string fUserName;
  bool fGone = false;
};

class CDoor {
 public:
  using Serve = std::function<void(CDoorSession&)>;

  CDoor() = default;
  ~CDoor();
  CDoor(const CDoor&) = delete;
  CDoor& operator=(const CDoor&) = delete;

  // Connects to the socket named by TARN_SOCKET (or the given path); false
  // when there is none or it cannot be reached.
  bool Connect(const std::string& path = "");
  // Serves callers until the board closes the connection, then waits for
  // the callers' threads; returns 0, or 1 when the board's messages could
  // not be read.
  int Run(Serve serve);

 private:
  friend class CDoorSession;
  struct Pending {
    bool done = false;
    kit::Message reply;
    int fd = -1;
  };

  kit::Message Ask(kit::Message request, int* fd);
  bool Send(const kit::Message& message);
  void Start(const kit::Message& request, const Serve& serve);

  int fFd = -1;
  std::mutex fWriteMutex;
  std::mutex fMutex;  // guards the fields below
  std::condition_variable fAnswered;
  std::map<int32_t, Pending> fPending;
  int32_t fNextSerial = 1;
  int fNextThread = 1;
  bool fClosed = false;
  std::vector<std::thread> fThreads;
};

}  // namespace tarndoor
