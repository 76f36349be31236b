// CControlService: the board's control socket (protocol/Control.h), through
// which tarnctl runs the console's actions without a window.
//
// A thread of its own accepts one connection at a time, serves only a peer
// of the board's own user or root, reads one request, hands it to the
// console looper and waits for its answer (the sysop's tool waits on the
// console; no caller does), and sends the answer back. Created and destroyed
// by the application's thread; destroying it stops the thread and removes
// the socket.
#pragma once

#include <sys/types.h>

#include <string>

#include "kit/Messenger.h"
#include "kit/Status.h"
#include "kit/Thread.h"

namespace console {

// Whether a peer of this uid may use the control socket of a board run by
// boardUid: the same user, or root.
bool PeerAllowed(uid_t peer, uid_t boardUid);

class CControlService {
 public:
  explicit CControlService(kit::Messenger console);
  ~CControlService();
  CControlService(const CControlService&) = delete;
  CControlService& operator=(const CControlService&) = delete;

  // Listens at kSocketName in socketDirectory (made 0700 when missing) and
  // starts serving. False, with the cause in *status, when it cannot.
  bool Start(const std::string& socketDirectory, kit::Status* status);

 private:
  void Serve(int fd) const;

  kit::Messenger fConsole;
  std::string fPath;
  int fListenFd = -1;
  kit::ThreadHandle fThread;
};

}  // namespace console
