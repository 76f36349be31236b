// One SSH caller, from its accepted socket to its hang-up, on a thread of its
// own ("SshCaller", started by the SSH door).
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
// Adopt with the user name the client authenticated as, and relays bytes between the channel and
// its own end until either side ends. The relay holds at most one chunk each way: while the SSH
// client does not take what the board writes, the relay stops reading the
// pair, which then fills, and the board's send times out as it would on a
// TCP caller who stopped reading.
#pragma once

#include <libssh/libssh.h>

#include <cstdint>
#include <string>

#include "frontdoors/AdmissionGate.h"
#include "frontdoors/Listener.h"
#include "kit/NetEndpoint.h"

namespace frontdoors {

class CSshCaller {
 public:
  // Takes ownership of session, accepted from an ssh_bind on its socket.
  // peerAddress is the transport's peer as the log shows it. handshake is
  // the caller's place among the door's handshakes, given back once its
  // shell is open or it is dropped.
  CSshCaller(ssh_session session, std::string peerAddress, int64_t handshakeUsecs,
             CAdmissionGate::Ticket handshake);
  // Frees the channel and the session, closing the caller's socket.
  ~CSshCaller();
  CSshCaller(const CSshCaller&) = delete;
  CSshCaller& operator=(const CSshCaller&) = delete;

  // Opens the session, hands the caller to the listener behind the handle
  // and relays until the end (at once when the listener is gone); returns
  // when the caller's thread is done with it. Runs on the caller's own
  // thread, which a stop ends at once.
  void Run(const ListenerHandle& listener);

 private:
  enum class Wake { kReady, kTimeout, kStopped };
  enum class End { kCallerGone, kBoardClosed, kStopped };

  static int OnMessage(ssh_session session, ssh_message message, void* self);
  // Answers one request; 1 has libssh refuse it.
  int HandleMessage(ssh_message message);
  // Keeps the size a PTY request or window change gives, for the board.
  void ReportSize(ssh_message message);
  // Key exchange, authentication, the channel and its shell; false when the
  // caller was dropped (and logged) or the thread stopped.
  bool Open();
  End Relay(kit::NetEndpoint& relayEnd);
  // Writes what the board said last, then ends the channel and the session.
  void Finish(bool boardClosed);
  // Waits for the session's socket, fd (when >= 0) for events, or a stop,
  // until deadline (kit::SystemTime; -1: none); what each of the two is
  // ready for goes to *sessionReady and *fdReady when given.
  Wake Wait(int fd, short events, int64_t deadline, short* sessionReady = nullptr,
            short* fdReady = nullptr);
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
  std::string fToCaller;     // read from the pair, not yet taken by the channel
  std::string fSizeReports;  // not yet queued toward the board
};

}  // namespace frontdoors
