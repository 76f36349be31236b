/*
 * Runs the web terminal's accept loop on one thread and serves each admitted connection on
 * another. Listen publishes the port and passes every accepted socket to StartCaller, which takes
 * an admission place before it spawns a thread. The accept loop adds to the list of caller threads
 * and the destructor empties it, both under the mutex.
 */
#include "net/WebDoor.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kit/Log.h"
#include "kit/NetEndpoint.h"
#include "net/Acceptor.h"
#include "net/WebRequest.h"
#include "protocol/Application.h"

namespace net {

CWebDoor::CWebDoor(WebDoorOptions options, WebAdopter adopt)
    : fShared(std::make_shared<Shared>(options)) {
  // Set before the thread starts, since caller threads read it without a lock.
  fShared->adopt = std::move(adopt);
  fThread = kit::SpawnThread(app::kWebListenThread, [shared = fShared] { Listen(shared); });
  if (!fThread) {
    kit::Log("cannot start the web terminal's thread (%s); it is not served", strerror(errno));
    fShared->listening.Fail();
  }
}

CWebDoor::~CWebDoor() {
  if (fThread) {
    fThread->Stop();
    fThread->Join();
  }
  // No caller is added once the accept loop has ended.
  std::vector<kit::ThreadHandle> callers;
  {
    kit::MutexLock lock(fShared->mutex);
    // Moved out so that the mutex is not held during the joins, which may take a while.
    callers.swap(fShared->callers);
  }
  for (const kit::ThreadHandle& caller : callers) caller->Stop();
  for (const kit::ThreadHandle& caller : callers) caller->Join();
}

uint16_t CWebDoor::WaitUntilListening(std::chrono::milliseconds timeout) const {
  return fShared->listening.Wait(timeout);
}

void CWebDoor::Listen(const std::shared_ptr<Shared>& shared) {
  static constexpr AcceptorNames kNames{"web terminal ", "a web caller"};
  std::unique_ptr<kit::NetEndpoint> listener =
      ListenRetrying(shared->options.port, shared->options.retryUsecs, kNames);
  if (!listener) return;
  kit::ThisThread::Current()->WakeFd();
  shared->listening.Set(listener->LocalPort());
  AcceptUntilStopped(*listener, kNames, [&](std::unique_ptr<kit::NetEndpoint> client) {
    StartCaller(shared, std::move(client));
  });
}

void CWebDoor::StartCaller(const std::shared_ptr<Shared>& shared,
                           std::unique_ptr<kit::NetEndpoint> client) {
  auto handshake =
      std::make_shared<CAdmissionGate::Ticket>(shared->handshakes.Enter(client->PeerAddress()));
  if (!*handshake) {
    // Built on the first refusal and reused for later ones.
    static const std::string kBusy = web::Refusal(503, "").bytes;
    return TurnAway(*client, kBusy);
  }
  // The thread's body owns the socket and the place; std::function needs a
  // copyable body.
  std::shared_ptr<kit::NetEndpoint> owned = std::move(client);
  kit::ThreadHandle thread = kit::SpawnThread(app::kWebCallerThread, [shared, owned, handshake] {
    // The place is moved into the call, so it need not stay taken for as long as this body lives.
    ServeWebCaller(*owned, shared->options, shared->adopt, std::move(*handshake));
    owned->Close();
  });
  if (!thread) {
    // The second reference to the endpoint, kept outside the body, still gives the address here.
    kit::Log("web caller %s dropped: no thread for it (%s)", owned->PeerAddress().c_str(),
             strerror(errno));
    return;
  }
  kit::MutexLock lock(shared->mutex);
  // Reaping happens as a caller is added: with three handles, two of them finished, the list ends
  // up holding two.
  std::erase_if(shared->callers, [](const kit::ThreadHandle& t) { return t->HasFinished(); });
  shared->callers.push_back(std::move(thread));
}

}  // namespace net
