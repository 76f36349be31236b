/*
 * Accepts SSH connections: the constructor gives a libssh bind the host key and starts a listening
 * thread, which turns each admitted connection into a session served on a thread of its own. The
 * state sits in Shared, held jointly by the door and the listening thread. The bind and the
 * listener pointer are set before that thread starts, so it reads them without the mutex, which
 * guards port and failed.
 */
#include "net/SshDoor.h"

#include <unistd.h>

#include <libssh/server.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kit/Log.h"
#include "kit/NetEndpoint.h"
#include "net/Acceptor.h"
#include "net/NetworkThread.h"
#include "net/SshCaller.h"
#include "protocol/Application.h"

namespace net {

namespace {

void InitLibrary() {
  // Doors built on several threads at once still initialise the library a single time.
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
}

}  // namespace

struct CSshDoor::Shared {
  explicit Shared(const SshDoorOptions& given)
      : options(given), handshakes("SSH handshakes", "closed", given.handshakes) {}
  CNetworkThread* listener = nullptr;
  const SshDoorOptions options;
  CAdmissionGate handshakes;
  ssh_bind bind = nullptr;
  kit::ThreadHandle thread;
  mutable std::mutex mutex;
  mutable std::condition_variable listening;
  uint16_t port = 0;
  bool failed = false;
  // The callers' threads still running or not yet reaped; only the
  // "SshListen" thread adds to it, and only after it has ended does the
  // door's destructor take it.
  std::vector<kit::ThreadHandle> callers;

  ~Shared() {
    if (bind) ssh_bind_free(bind);
  }
};

CSshDoor::CSshDoor(CNetworkThread& listener, SshDoorOptions options,
                   std::unique_ptr<SshHostKey> key)
    : fShared(std::make_shared<Shared>(options)) {
  InitLibrary();
  fShared->listener = &listener;
  fShared->bind = ssh_bind_new();
  bool processConfig = false;  // no system-wide server configuration applies
  if (!fShared->bind || !key ||
      ssh_bind_options_set(fShared->bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &processConfig) != 0 ||
      ssh_bind_options_set(fShared->bind, SSH_BIND_OPTIONS_IMPORT_KEY, key->Copy()) != 0) {
    kit::Log("cannot set up SSH (%s); no SSH caller can connect",
             fShared->bind ? ssh_get_error(fShared->bind) : "out of memory");
    std::lock_guard<std::mutex> lock(fShared->mutex);
    fShared->failed = true;
    return;
  }
  fShared->thread = kit::SpawnThread(app::kSshListenThread, [shared = fShared] { Listen(shared); });
  if (!fShared->thread) {
    kit::Log("cannot start the SSH door's thread (%s); no SSH caller can connect", strerror(errno));
    std::lock_guard<std::mutex> lock(fShared->mutex);
    fShared->failed = true;
  }
}

CSshDoor::~CSshDoor() {
  if (!fShared->thread) return;
  fShared->thread->Stop();
  fShared->thread->Join();
  // The accept loop has been joined, so the list can no longer grow. Every caller is told to stop
  // before the first join, so they wind down side by side.
  for (const kit::ThreadHandle& caller : fShared->callers) caller->Stop();
  for (const kit::ThreadHandle& caller : fShared->callers) caller->Join();
  fShared->callers.clear();
}

uint16_t CSshDoor::WaitUntilListening(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(fShared->mutex);
  // The predicate also covers a port published before the wait began. Only the constructor sets
  // failed, before anyone can wait, so that needs no notify; failure and timeout both return 0.
  fShared->listening.wait_for(lock, timeout,
                              [this] { return fShared->port != 0 || fShared->failed; });
  return fShared->port;
}

kit::ThreadHandle CSshDoor::Thread() const {
  return fShared->thread;
}

void CSshDoor::Listen(const std::shared_ptr<Shared>& shared) {
  static constexpr AcceptorNames kNames{"SSH ", "an SSH caller"};
  std::unique_ptr<kit::NetEndpoint> listener =
      ListenRetrying(shared->options.port, shared->options.retryUsecs, kNames);
  if (!listener) return;
  kit::ThisThread::Current()->WakeFd();
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->port = listener->LocalPort();
  }
  shared->listening.notify_all();
  AcceptUntilStopped(*listener, kNames, [&shared](std::unique_ptr<kit::NetEndpoint> caller) {
    Accept(*shared, std::move(caller));
  });
}

void CSshDoor::Accept(Shared& shared, std::unique_ptr<kit::NetEndpoint> caller) {
  // Finished threads are reaped only when another connection arrives, so their handles may linger
  // until then.
  std::erase_if(shared.callers, [](const kit::ThreadHandle& t) { return t->HasFinished(); });
  // Taken now because the endpoint gives up its socket below, while later log lines still need the
  // address.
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
    // A session that never took the socket reports another descriptor, such as -1, and fd must be
    // closed here. If it did take it, ssh_free closes it, and a second close could hit a number
    // already reused by another thread.
    if (ssh_get_fd(session) != fd) close(fd);
    ssh_free(session);
    return;
  }
  // Copied out because the thread's body keeps no reference to Shared.
  CNetworkThread* listener = shared.listener;
  const int64_t handshakeUsecs = shared.options.handshakeUsecs;
  kit::ThreadHandle thread = kit::SpawnThread(
      app::kSshCallerThread, [session, peerAddress, handshakeUsecs, listener, handshake] {
        CSshCaller(session, peerAddress, handshakeUsecs, std::move(*handshake)).Run(*listener);
      });
  // The body never ran, so the session is still this function's to free; the admission place goes
  // back with the last copy of handshake.
  if (!thread) {
    kit::Log("SSH caller from %s dropped: no thread (%s)", peerAddress.c_str(), strerror(errno));
    ssh_free(session);
    return;
  }
  shared.callers.push_back(std::move(thread));
}

}  // namespace net
