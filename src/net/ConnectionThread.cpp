#include "net/ConnectionThread.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "kit/LocalSocket.h"
#include "kit/Log.h"
#include "net/TelnetFilter.h"
#include "protocol/Application.h"
#include "protocol/Connection.h"
#include "protocol/Online.h"

namespace net {

namespace {

// Set from a connection that could not be given what it needs until one
// starts with everything: such failures come in runs (a thread or descriptor
// limit reached), and one log line says it for the whole run.
std::atomic<bool> gShortOfResources{false};

}  // namespace

CConnectionThread::CConnectionThread(std::string looperName,
                                     std::unique_ptr<kit::NetEndpoint> endpoint,
                                     std::string userThreadName, ConnectionPeers peers,
                                     bool offerTelnet)
    : kit::Looper(std::move(looperName), app::kQueueCapacity),
      fEndpoint(std::move(endpoint)),
      fPeers(std::move(peers)),
      fPeerAddress(fEndpoint ? fEndpoint->PeerAddress() : std::string()),
      fKeys(offerTelnet),
      fUserThreadName(std::move(userThreadName)) {
  if (offerTelnet && fEndpoint) {
    std::string offer = CTelnetFilter::Offer();
    fEndpoint->Send(offer.data(), offer.size());
  }
}

CConnectionThread::~CConnectionThread() {
  // Only reached without AbnormalTerminate when the looper's thread was
  // stopped from outside; the user thread still ends with its connection.
  kit::ThreadHandle thread;
  {
    kit::MutexLock lock(fUserThreadMutex);
    fEnded = true;
    thread = std::move(fUserThread);
  }
  if (thread) thread->Stop();
}

void CConnectionThread::SetUserThread(kit::ThreadHandle thread) {
  {
    kit::MutexLock lock(fUserThreadMutex);
    if (!fEnded) {
      // A login may already have renamed the caller.
      if (thread) thread->Rename(fUserThreadName);
      fUserThread = std::move(thread);
      return;
    }
  }
  if (thread) thread->Stop();
}

void CConnectionThread::ReportNotEquipped(const std::string& number, const char* what, int error) {
  if (gShortOfResources.exchange(true)) return;
  kit::Log("cannot %s for connection %s (%s); closing it", what, number.c_str(),
           error ? strerror(error) : "cause unknown");
}

void CConnectionThread::LooperStarted() {
  KIT_DCHECK_ON_LOOPER();
  if (kit::ThisThread::Current()->WakeFd() < 0) {
    ReportNotEquipped(Name(), "make a wake descriptor", errno);
    return EndUnequipped();
  }
  if (UserThreadStarter starter = std::move(fStarter)) {
    kit::ThreadHandle thread = starter(GetMessenger());
    if (!thread) {
      ReportNotEquipped(Name(), "start a thread", errno);
      return EndUnequipped();
    }
    SetUserThread(std::move(thread));
  }
  gShortOfResources.store(false);
}

void CConnectionThread::EndUnequipped() {
  kit::ThreadHandle thread;
  {
    kit::MutexLock lock(fUserThreadMutex);
    fEnded = true;
    thread = std::move(fUserThread);
  }
  fEndpoint.reset();
  if (thread) thread->Stop();
  // From its own thread: no request is handled, and the queued ones are
  // released with empty replies as the loop closes.
  Quit();
}

void CConnectionThread::MessageReceived(kit::Message& message) {
  KIT_DCHECK_ON_LOOPER();
  using Handler = void (CConnectionThread::*)(kit::Message&);
  static const struct {
    uint32_t code;
    Handler handler;
  } kHandlers[] = {
      {kGetString, &CConnectionThread::GetString},
      {kSendString, &CConnectionThread::SendString},
      {kGetChar, &CConnectionThread::GetCharMessage},
      {kGetEndpoint, &CConnectionThread::GetEndpoint},
      {kSetUserThreadName, &CConnectionThread::SetUserThreadName},
      {kAbnormalTerminate, &CConnectionThread::CallerLeft},
      {kAbnormalTerminateSilent, &CConnectionThread::Disconnect},
  };
  for (const auto& h : kHandlers) {
    if (h.code == message.what) return (this->*h.handler)(message);
  }
  kit::Looper::MessageReceived(message);
}

void CConnectionThread::CallerLeft(kit::Message&) {
  AbnormalTerminate(false, nullptr, "the caller left");
}

void CConnectionThread::Disconnect(kit::Message& request) {
  AbnormalTerminate(true, &request, "disconnected by the console");
}

bool CConnectionThread::QuitRequested() {
  AbnormalTerminate(false, nullptr, "quit requested");
  return true;
}

char CConnectionThread::GetChar() {
  return fEndpoint ? fKeys.GetChar(*fEndpoint) : 0;
}

void CConnectionThread::GetCharMessage(kit::Message& request) {
  KIT_DCHECK_ON_LOOPER();
  // No data in time is not the end of the connection here: the door asking
  // gets 0 and may ask again. A hang-up is, or a caller who left inside a
  // door would never be noticed.
  char key = fHeldByDoor ? '\0' : GetChar();
  if (key == 0 && !fHeldByDoor &&
      (fKeys.LastStatus() == kit::ReceiveStatus::kClosed ||
       fKeys.LastStatus() == kit::ReceiveStatus::kError)) {
    return LoseConnection(request, "the caller hung up in a door");
  }
  kit::Message reply(kit::kNone);
  reply.AddInt32(kFieldChar, uint8_t(key));
  request.SendReply(std::move(reply));
}

void CConnectionThread::GetEndpoint(kit::Message& request) {
  KIT_DCHECK_ON_LOOPER();
  kit::Message reply(kit::kNone);
  // A duplicate, so the number never names another file once this looper
  // closes the socket.
  const int fd = fEndpoint ? fcntl(fEndpoint->Fd(), F_DUPFD_CLOEXEC, 0) : -1;
  reply.AddOwned(kFieldDescriptor, std::make_unique<kit::SharedFd>(fd));
  reply.AddString(kFieldPeerAddress, fPeerAddress);
  reply.AddString(kFieldPending, fKeys.TakePending());
  fHeldByDoor = true;
  request.SendReply(std::move(reply));
}

void CConnectionThread::SetUserThreadName(kit::Message& request) {
  KIT_DCHECK_ON_LOOPER();
  {
    kit::MutexLock lock(fUserThreadMutex);
    fUserThreadName = request.FindString(kFieldUsername);
    if (fUserThread) fUserThread->Rename(fUserThreadName);
  }
  request.SendReply(kit::kNone);
}

void CConnectionThread::LoseConnection(kit::Message& request, const char* reason) {
  request.SendReply(kit::kQuitRequested);
  AbnormalTerminate(false, nullptr, reason);
}

void CConnectionThread::AbnormalTerminate(bool acknowledge, kit::Message* request,
                                          const char* reason) {
  kit::ThreadHandle thread;
  std::string userThreadName;
  {
    kit::MutexLock lock(fUserThreadMutex);
    if (fEnded) {
      if (acknowledge && request) request->SendReply(kit::kNone);
      return;
    }
    fEnded = true;
    thread = std::move(fUserThread);
    userThreadName = fUserThreadName;
  }
  fEndpoint.reset();
  kit::Log("connection %s (%s) closed: %s", Name().c_str(), fPeerAddress.c_str(), reason);
  if (!acknowledge) {
    kit::Message closed(online::kCloseConnection);
    closed.AddString(online::kFieldUsername, userThreadName);
    closed.AddMessenger(online::kFieldUserConnection, GetMessenger());
    PostToRegistry(std::move(closed));
  }
  // Our own user thread, by identity: another connection's thread may carry
  // the same name.
  if (thread) thread->Stop();
  if (acknowledge && request) request->SendReply(kit::kNone);
  Quit();
}

kit::Message CConnectionThread::PostToStorageThread(kit::Message request) {
  return fPeers.storage.SendMessage(std::move(request));
}

void CConnectionThread::PostToRegistry(kit::Message request) {
  // Never waits, not even for room in the queue: a connection ending by the
  // thousand (a storm, the shutdown) must never hold up its own end.
  fPeers.online.PostNotice(std::move(request));
}

}  // namespace net
