#include "frontdoors/ssh/SshDoor.h"

#include <unistd.h>

#include <libssh/server.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "frontdoors/Acceptor.h"
#include "frontdoors/ssh/SshCaller.h"
#include "frontdoors/ssh/SshRelays.h"
#include "kit/Log.h"
#include "kit/NetEndpoint.h"
#include "protocol/Application.h"

namespace frontdoors {

namespace {

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
}

}  // namespace

struct CSshDoor::Shared {
  explicit Shared(const SshDoorOptions& given)
      : options(given), handshakes("SSH handshakes", "closed", given.handshakes) {}
  ListenerHandle listener;
  const SshDoorOptions options;
  CAdmissionGate handshakes;
  ssh_bind bind = nullptr;
  // Shared with the handshake threads, which may end after the door's state.
  const std::shared_ptr<CSshRelays> relays = std::make_shared<CSshRelays>();

  ~Shared() {
    if (bind) ssh_bind_free(bind);
  }
};

CSshDoor::CSshDoor(ListenerHandle listener, SshDoorOptions options, std::unique_ptr<SshHostKey> key)
    : fShared(std::make_shared<Shared>(options)) {
  InitLibrary();
  fShared->listener = std::move(listener);
  fShared->bind = ssh_bind_new();
  bool processConfig = false;  // no system-wide server configuration applies
  if (!fShared->bind || !key ||
      ssh_bind_options_set(fShared->bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &processConfig) != 0 ||
      ssh_bind_options_set(fShared->bind, SSH_BIND_OPTIONS_IMPORT_KEY, key->Copy()) != 0) {
    kit::Log("cannot set up SSH (%s); no SSH caller can connect",
             fShared->bind ? ssh_get_error(fShared->bind) : "out of memory");
    return;
  }
  static constexpr AcceptorNames kNames{app::kSshListenThread, "SSH ", "an SSH caller",
                                        "the SSH door's", "no SSH caller can connect"};
  StartAccepting(
      kNames, options.port, options.retryUsecs,
      [shared = fShared, &callers = Callers()](std::unique_ptr<kit::NetEndpoint> caller) {
        Accept(*shared, callers, std::move(caller));
      });
}

CSshDoor::~CSshDoor() {
  // Relayed callers are cut off first; handshakes that end meanwhile are
  // not adopted.
  fShared->relays->Stop();
}

void CSshDoor::Accept(Shared& shared, CCallerThreads& callers,
                      std::unique_ptr<kit::NetEndpoint> caller) {
  const std::string peerAddress = caller->PeerAddress();
  // Copyable, for the thread's body; the place goes back on every path.
  auto handshake = std::make_shared<CAdmissionGate::Ticket>(shared.handshakes.Enter(peerAddress));
  if (!*handshake) return TurnAway(*caller, "");
  ssh_session session = ssh_new();
  if (!session) {
    kit::Log("SSH caller from %s dropped: out of memory", peerAddress.c_str());
    return;
  }
  // The session owns the socket from here on, even when the accept fails
  // after taking it.
  const int fd = caller->Release();
  if (ssh_bind_accept_fd(shared.bind, session, fd) != SSH_OK) {
    kit::Log("SSH caller from %s dropped: %s", peerAddress.c_str(), ssh_get_error(shared.bind));
    if (ssh_get_fd(session) != fd) close(fd);
    ssh_free(session);
    return;
  }
  const int64_t handshakeUsecs = shared.options.handshakeUsecs;
  kit::ThreadHandle thread = callers.Spawn(
      app::kSshCallerThread, [session, peerAddress, handshakeUsecs, listener = shared.listener,
                              handshake, relays = shared.relays] {
        auto opened = std::make_unique<CSshCaller>(session, peerAddress, handshakeUsecs,
                                                   std::move(*handshake));
        // Not adopted: the door is stopping, or no relay could start.
        if (opened->Open(listener) && !relays->Adopt(opened)) opened->Abandon();
      });
  if (!thread) {
    kit::Log("SSH caller from %s dropped: no thread (%s)", peerAddress.c_str(), strerror(errno));
    ssh_free(session);
  }
}

}  // namespace frontdoors
