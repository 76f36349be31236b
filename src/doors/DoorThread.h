// CDoorThread: the board's door service ("Doors"), the local stand-in for the
// application signature that door programs address.
//
// It starts door programs (directly, no shell, a fixed environment, no
// inherited descriptor but standard error, each in a process group of its
// own: doors/DoorProcesses.h) and reaps them, listens for them
// on a Unix socket in a directory only the board's user can enter, hands
// callers to them with 'sdoo', and routes their 'gcha', 'sstr' and 'gend' to
// the connection looper of a caller handed to that very door connection, and
// of no other. Requests and codes: protocol/Doors.h.
//
// Every door program, stdio doors' included, is forked on the looper's
// thread, which lives until the board quits: a door dies with that thread
// (its parent-death signal), and so with the board. When the looper ends
// (the board's Quit) every door's group is sent SIGTERM, and SIGKILL 5
// seconds later if it is still there; the looper's end waits for that.
//
// State lives on the looper's thread. A helper thread accepts door
// connections, one thread per connection reads its frames, and one
// short-lived thread per routed request waits for the caller's connection
// looper and writes the answer back. Create it with
// kit::StartLooper<CDoorThread>(...).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "doors/DoorProcesses.h"
#include "kit/LocalSocket.h"
#include "kit/Looper.h"
#include "kit/Message.h"
#include "kit/Messenger.h"
#include "kit/Mutex.h"
#include "kit/Thread.h"
#include "protocol/Doors.h"

namespace doors {

class CDoorThread : public kit::Looper {
 public:
  // doorsDirectory: the doors, one folder each; socketDirectory: made (mode
  // 0700) to hold the socket, named socketName, and the stdio door visits'
  // folders. online: the online registry ('gcth'). waitUsecs: how
  // long a caller waits for a door to answer 'sdoo' (and a started door
  // counts as running before it connects).
  CDoorThread(std::string doorsDirectory, std::string socketDirectory, std::string socketName,
              kit::Messenger online, int64_t waitUsecs = doors::kHandOverLimitUsecs);
  ~CDoorThread() override;

  // The socket's path ("" until the looper runs, or when it could not
  // listen: doors then never start).
  std::string SocketPath() const;
  // Waits until the looper has made its socket and helper thread: every
  // descriptor and thread of the service exists when it returns.
  void WaitStarted() const;

  // The door executable for a name typed by a caller, or "" when the name
  // may not be used: empty, ".", "..", holding "/" or NUL, or leading (by a
  // link) outside the doors directory. Any thread.
  static std::string DoorProgram(const std::string& doorsDirectory, const std::string& name);

 protected:
  void LooperStarted() override;
  void LooperEnding() override;
  void MessageReceived(kit::Message& message) override;

 private:
  // One door connection's socket, shared with its reader and the request
  // threads; writes take the mutex so frames never interleave.
  struct Link {
    explicit Link(kit::SharedFd socket) : fd(std::move(socket)) {}
    kit::SharedFd fd;
    kit::Mutex writeMutex;
    int outstanding GUARDED_BY(writeMutex) = 0;  // routed requests not yet answered
    ~Link();
    bool Send(const kit::Message& message, int passFd = -1);
  };
  struct Connection {
    std::shared_ptr<Link> link;
    std::string door;
    pid_t pid = 0;
    kit::ThreadHandle reader;
    std::vector<std::string> liveThreads;
  };
  struct Instance {
    std::string door;
    pid_t pid = 0;
    int connection = -1;  // key in fConnections once connected
    int64_t launched = 0;
  };
  struct Visit {
    int connection;
    std::string user;
    std::string thread;
  };
  struct HandOver {
    std::string door;
    std::string user;
    int32_t serial = 0;
    int connection = -1;  // -1 until 'sdoo' is sent
    int64_t deadline = 0;
    kit::Message request;
  };

  void LaunchDoor(kit::Message& request);
  void RunStdioDoor(kit::Message& request);
  void HandOverCaller(kit::Message& request);
  void ThreadAlive(kit::Message& request);
  void EndVisit(kit::Message& request);
  void DoorConnected(kit::Message& message);
  void DoorFrame(kit::Message& message);
  void DoorClosed(kit::Message& message);
  void Tick(kit::Message& message);
  void StartProgram(kit::Message& request);

  void Route(int id, Connection& connection, const kit::Message& frame);
  void SendStart(HandOver& handOver, int id, Connection& connection);
  void AnswerHandOver(HandOver& handOver, bool answered, const std::string& thread);
  // Answers the hand-overs that match with "Answered" false and forgets them.
  void GiveUpHandOvers(const std::function<bool(const HandOver&)>& which);
  void CloseConnection(int id, const char* reason);
  Instance* RunningInstance(const std::string& door);
  void Reap();

  const std::string fDoorsDirectory;
  const std::string fSocketDirectory;
  const std::string fSocketName;
  const kit::Messenger fOnline;
  const int64_t fWaitUsecs;
  mutable kit::Mutex fPathMutex;
  std::string fSocketPath GUARDED_BY(fPathMutex);
  int fListenFd = -1;
  kit::ThreadHandle fAcceptor;
  int fNextConnection = 1;
  int32_t fNextSerial = 1;
  int fNextVisit = 1;
  std::map<int, Connection> fConnections;
  std::vector<Instance> fInstances;
  // Shared with the stdio visits' threads.
  const std::shared_ptr<CDoorProcesses> fProcesses = std::make_shared<CDoorProcesses>();
  std::vector<Visit> fVisits;
  std::vector<HandOver> fHandOvers;
};

}  // namespace doors
