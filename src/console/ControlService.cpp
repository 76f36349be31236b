/*
 * Runs a local socket on a worker thread and turns each request into a synchronous message to the
 * console looper. Start prepares the directory, opens the listener and launches the thread, which
 * hands one accepted connection at a time to Serve and closes it afterwards. Serve checks the peer
 * before it reads anything from it. The destructor joins the thread before it closes the listener
 * that the thread still uses.
 */
#include "console/ControlService.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <memory>

#include "kit/Files.h"
#include "kit/LocalSocket.h"
#include "kit/Log.h"
#include "protocol/Application.h"
#include "protocol/Control.h"

namespace console {

namespace {

constexpr const char* kRefused = "This board serves only its own user and root.";
constexpr const char* kNoAnswer = "The board did not answer.";
constexpr int kRequestWaitMs = 10000;

// Carries the code kNone like an ordinary answer; the failure shows in the status field and its
// text.
kit::Message Refusal(const char* text) {
  kit::Message reply(kit::kNone);
  reply.AddInt32(control::kFieldStatus, 1);
  reply.AddString(control::kFieldError, text);
  return reply;
}

}  // namespace

bool PeerAllowed(uid_t peer, uid_t boardUid) {
  return peer == boardUid || peer == 0;
}

CControlService::CControlService(kit::Messenger console) : fConsole(std::move(console)) {}

CControlService::~CControlService() {
  if (fThread) {
    fThread->Stop();
    fThread->Join();
  }
  if (fListenFd >= 0) close(fListenFd);
  // fPath is set only once listening succeeded, so a failed Start removes no file here.
  if (!fPath.empty()) unlink(fPath.c_str());
}

bool CControlService::Start(const std::string& socketDirectory, kit::Status* status) {
  // A directory nobody else may enter: a socket's own mode is not honoured
  // everywhere.
  mkdir(socketDirectory.c_str(), 0700);
  struct stat st;
  // lstat does not follow a symbolic link, so a link to a directory fails S_ISDIR. The chmod
  // narrows a directory that was there before with a wider mode.
  if (lstat(socketDirectory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      chmod(socketDirectory.c_str(), 0700) != 0) {
    *status = kit::Status::Error(errno ? errno : EPERM, socketDirectory);
    return false;
  }
  const std::string path = kit::JoinPath(socketDirectory, control::kSocketName);
  fListenFd = kit::ListenLocal(path, status);
  if (fListenFd < 0) return false;
  fPath = path;
  const int listener = fListenFd;
  // Shared, so the promise lives until both Start and the thread are done with it.
  auto ready = std::make_shared<std::promise<void>>();
  std::future<void> started = ready->get_future();
  fThread = kit::SpawnThread(app::kControlThread, [this, listener, ready] {
    // The stop descriptor exists before the first wait, so a stop ends it.
    kit::ThisThread::Current()->WakeFd();
    ready->set_value();
    while (!kit::ThisThread::StopRequested()) {
      const int fd = kit::AcceptLocal(listener, 1000);
      if (fd < 0) continue;
      Serve(fd);
      close(fd);
    }
  });
  if (!fThread) {
    *status = kit::Status::FromErrno("control thread");
    return false;
  }
  started.wait();
  return true;
}

void CControlService::Serve(int fd) const {
  pid_t pid = 0;
  // Not 0, which PeerAllowed would take for root.
  uid_t uid = uid_t(-1);
  if (!kit::PeerCredentials(fd, &pid, &uid) || !PeerAllowed(uid, geteuid())) {
    kit::Log("control: refused a peer of uid %ld", long(uid));
    kit::SendFrame(fd, Refusal(kRefused));
    return;
  }
  // A peer that connects and sends nothing holds the socket for no longer
  // than this: the service serves one peer at a time.
  pollfd ready = {fd, POLLIN, 0};
  // 0 is a timeout and -1 an error; either way the peer gets no answer.
  if (poll(&ready, 1, kRequestWaitMs) != 1) return;
  kit::Message wire;
  int passed = -1;
  if (kit::ReceiveFrame(fd, &wire, &passed) != kit::FrameStatus::kMessage) return;
  // A descriptor that came with the message is now this process's to close; no request uses one.
  if (passed >= 0) close(passed);
  if (wire.what != control::kRequest) return;
  // Only the request's own fields go on to the console.
  kit::Message request(control::kRequest);
  for (const char* field : {control::kFieldCommand, control::kFieldName, control::kFieldValue,
                            control::kFieldNewName, control::kFieldText})
    request.AddString(field, wire.FindString(field));
  kit::Message reply = fConsole.SendMessage(std::move(request));
  // Any code but kNone means the console gave no proper answer, and the peer is told so.
  kit::SendFrame(fd, reply.what == kit::kNone ? reply : Refusal(kNoAnswer));
}

}  // namespace console
