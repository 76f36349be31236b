// Unix domain stream sockets that carry flattened messages (kit/FlatMessage.h)
// between the board and the door programs on the same machine.
//
// A frame is a u32 little-endian length (1 to kMaxFlatSize) followed by that
// many bytes of one flattened message; at most one descriptor may travel with
// a frame (SCM_RIGHTS). Every descriptor made here is close-on-exec.
// Receiving waits through poll() together with the calling thread's stop
// descriptor, so a stop ends the wait at once. Sending never raises SIGPIPE.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "kit/Message.h"
#include "kit/Status.h"

namespace kit {

// A descriptor shared by copies (a message's owned field, say) and closed
// when the last copy goes, so one handed over in a reply that nobody takes
// is never leaked.
class SharedFd {
 public:
  explicit SharedFd(int fd);
  int Get() const { return fFd ? *fFd : -1; }

 private:
  std::shared_ptr<const int> fFd;
};

// Listens at path (an old socket there is replaced), mode 0600. -1, with the
// cause in *status when given, on failure (a path too long for a socket
// address too).
int ListenLocal(const std::string& path, Status* status);
// Connects to the socket at path; -1 on failure.
int ConnectLocal(const std::string& path);
// Accepts one connection, waiting up to timeoutMs (-1: no limit) or until the
// calling thread is stopped; -1 when none came.
int AcceptLocal(int listener, int timeoutMs);
// The process and user at the other end of a connected socket.
bool PeerCredentials(int fd, pid_t* pid, uid_t* uid);

// Sends one frame, with passFd beside it when it is 0 or more (the caller
// keeps its own copy). False when it could not all be sent.
bool SendFrame(int fd, const Message& message, int passFd = -1);

enum class FrameStatus {
  kMessage,    // *out holds the message
  kClosed,     // the peer closed between frames
  kMalformed,  // a length out of bounds, bytes that do not unflatten, more
               // than one descriptor, or the peer closed inside a frame
  kError,      // a receive error, or the calling thread was stopped
};
// Receives one frame. *passedFd gets the descriptor that came with it (owned
// by the caller) or -1; a frame that is not kMessage brings none.
FrameStatus ReceiveFrame(int fd, Message* out, int* passedFd);

}  // namespace kit
