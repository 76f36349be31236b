// One SSH caller, from its accepted socket to its hang-up. Its handshake
// runs on a thread of its own ("SshCaller", started by the SSH door); once
// its shell is open it is handed to an SSH relay (see CSshRelay), whose
// thread moves the bytes of many callers.
//
// First it opens the session within the handshake time: key exchange, any
// user name with "none", password or keyboard-interactive taken as they come
// (a password is dropped unread: the board's own login is the way in), one
// session channel, a PTY request (only its size is used), and a shell request.
// Everything else is refused: exec, subsystems, a second channel, port and
// agent forwarding. A caller that fails, or is not at its shell in time, is
// dropped with one log line. The terminal size of the PTY request and of
// every window change goes to the board as a telnet window size report
// (protocol/Telnet.h), ahead of the keys read after it.
//
// Then it makes a socket pair, hands the board's end to the listener's
// Adopt with the user name the client authenticated as, and its relay moves
// bytes between the channel and its own end until either side ends. The
// relay holds at most one chunk each way: while the SSH client does not take
// what the board writes, the relay stops reading the pair, which then fills,
// and the board's send times out as it would on a TCP caller who stopped
// reading.
#pragma once

#include <libssh/libssh.h>

#include <cstdint>
#include <memory>
#include <string>

#include "frontdoors/AdmissionGate.h"
#include "frontdoors/Listener.h"
#include "kit/NetEndpoint.h"

namespace frontdoors {

class CSshCaller {
 public:
  // What a turn of the relay left to do.
  struct Turn {
    bool done = false;      // the caller is ended and may be destroyed
    bool again = false;     // more is ready at once: to be pumped again soon
    int64_t deadline = -1;  // kit::SystemTime to be pumped by, waiting or not; -1: none
  };

  // Takes ownership of session, accepted from an ssh_bind on its socket.
  // peerAddress is the transport's peer as the log shows it. handshake is
  // the caller's place among the door's handshakes, given back once its
  // shell is open or it is dropped.
  CSshCaller(ssh_session session, std::string peerAddress, int64_t handshakeUsecs,
             CAdmissionGate::Ticket handshake);
  // Frees the channel and the session, closing the caller's socket and its
  // end of the pair.
  ~CSshCaller();
  CSshCaller(const CSshCaller&) = delete;
  CSshCaller& operator=(const CSshCaller&) = delete;

  // Opens the session and hands the caller's pair end to the listener behind
  // the handle (which, when the listener is gone, the relay sees as the
  // board's hang-up). False when the caller was dropped (and logged) or the
  // thread stopped: the caller is then only to be destroyed. Runs on the
  // caller's handshake thread, which a stop ends at once.
  bool Open(const ListenerHandle& listener);

  // The relay's side, on its thread only, once Open has succeeded.
  //
  // Watches the caller's session socket and pair end in the epoll set poll,
  // under the tags 2 * id (the session) and 2 * id + 1 (the pair); false
  // when the session cannot be added (the caller is then to be ended with
  // Abandon).
  bool Attach(int poll, uint64_t id);
  // Moves what can move now, given what epoll reported for the session and
  // the pair (0: nothing, as for a turn asked for by Turn::again or its
  // deadline), and sets the watches for the next wait. A caller whose turn
  // is done has left the epoll set and ended its session.
  Turn Pump(uint32_t sessionEvents, uint32_t pairEvents);
  // Ends the caller at once, as at a stop: the board sees a hang-up, the
  // client a shell that exited.
  void Abandon();

 private:
  enum class Wake { kReady, kTimeout, kStopped };

  static int OnMessage(ssh_session session, ssh_message message, void* self);
  // Answers one request; 1 has libssh refuse it.
  int HandleMessage(ssh_message message);
  // Keeps the size a PTY request or window change gives, for the board.
  void ReportSize(ssh_message message);
  // Key exchange, authentication, the channel and its shell; false when the
  // caller was dropped (and logged) or the thread stopped.
  bool OpenSession();
  // One turn between the channel and the pair.
  Turn Relay();
  // The board's end is closed or the caller gone: the pair closes, and the
  // board's last words (when it closed) have a while to reach the client.
  Turn BeginFinish(bool boardClosed);
  Turn Finish();
  // For the client, a shell that exited.
  void EndShell();
  // The pair is read only once the channel has taken all read before.
  bool ReadsPair();
  // Leaves the epoll set and disconnects the session.
  Turn End();
  // Sets the epoll watches to what the next wait needs.
  void Watch();
  // Drops the session's socket from what is watched once libssh has closed
  // it (the kernel took it out of the set already).
  void ForgetClosedSession();
  void SetWatch(int fd, uint64_t tag, uint32_t events, uint32_t* watched);
  void ClosePair();
  // Waits for the session's socket, a stop or deadline (kit::SystemTime).
  Wake WaitForSession(int64_t deadline);
  void Drop(const std::string& reason);
  // The client's connection has ended (or failed).
  bool TransportGone();
  // That, or the channel is closed.
  bool SessionGone();

  ssh_session fSession;
  ssh_event fEvent = nullptr;
  ssh_channel fChannel = nullptr;
  const std::string fPeerAddress;
  const int64_t fHandshakeUsecs;
  CAdmissionGate::Ticket fHandshake;
  bool fAuthenticated = false;
  bool fShell = false;
  std::string fUserName;     // as the client gave it, for the board's login
  std::string fSizeReports;  // not yet queued toward the board

  // The relay's state, on its thread.
  std::unique_ptr<kit::NetEndpoint> fRelayEnd;
  std::string fToBoard;   // read from the channel, not yet taken by the pair
  std::string fToCaller;  // read from the pair, not yet taken by the channel
  bool fCallerEof = false;
  // What may have something for us; each step is taken only then, so a key
  // costs the few system calls it needs and no more. The session may hold
  // data already when the relay starts.
  bool fSessionReady = true, fChannelHoldsMore = true, fPairReady = true;
  bool fFinishing = false, fBoardClosed = false, fEnded = false;
  int64_t fFinishDeadline = -1;
  int fPoll = -1;
  uint64_t fId = 0;
  int fSessionFd = -1;                             // as watched: libssh may close it on a failure
  uint32_t fSessionWatched = 0, fPairWatched = 0;  // epoll events; 0: not in the set
};

}  // namespace frontdoors
