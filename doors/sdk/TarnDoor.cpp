/*
 * Carries many callers' sessions over one local socket to the board. Connect must succeed before
 * Run, whose loop does the reading: a start request gets a thread of its own running the door's
 * serve function, and other frames are matched by serial number to a waiting request. Session
 * calls block in CDoor::Ask until that loop delivers the reply, so they depend on Run still
 * reading. When the socket ends, Run wakes the waiters and joins the session threads.
 */
#include "doors/sdk/TarnDoor.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "kit/LocalSocket.h"

namespace tarndoor {

namespace {

// The board's codes and field names, as its door socket carries them.
constexpr uint32_t kStartDoor = kit::Code("sdoo");
constexpr uint32_t kThreadEnded = kit::Code("tend");
constexpr uint32_t kGetChar = kit::Code("gcha");
constexpr uint32_t kSendString = kit::Code("sstr");
constexpr uint32_t kGetEndpoint = kit::Code("gend");
constexpr const char* kSerial = "Serial";
constexpr const char* kUserName = "UserName";
constexpr const char* kThreadName = "theThreadName";

}  // namespace

// A reply code other than kNone marks the caller gone for good; later requests then return an
// empty message without reaching the board.
kit::Message CDoorSession::Ask(kit::Message request, int* fd) {
  if (fGone) return kit::Message();
  request.AddString(kUserName, fUserName);
  kit::Message reply = fDoor.Ask(std::move(request), fd);
  if (reply.what != kit::kNone) fGone = true;
  return reply;
}

char CDoorSession::GetChar() {
  return char(Ask(kit::Message(kGetChar)).FindInt32("Char"));
}

bool CDoorSession::SendString(const std::string& text) {
  kit::Message request(kSendString);
  request.AddString("String", text);
  Ask(std::move(request));
  return !fGone;
}

int CDoorSession::GetEndpoint(std::string* pending) {
  int fd = -1;
  kit::Message reply = Ask(kit::Message(kGetEndpoint), &fd);
  if (pending) *pending = reply.FindString("Pending");
  return fd;
}

CDoor::~CDoor() {
  if (fFd >= 0) close(fFd);
}

// A non-empty path wins over TARN_SOCKET; with neither, it fails before trying a socket.
bool CDoor::Connect(const std::string& path) {
  const char* named = getenv("TARN_SOCKET");
  const std::string where = path.empty() && named ? std::string(named) : path;
  if (where.empty()) return false;
  fFd = kit::ConnectLocal(where);
  return fFd >= 0;
}

bool CDoor::Send(const kit::Message& message) {
  // Session threads and Run's thread write to the same socket, so the lock keeps their frames
  // whole. It is separate from fMutex, so a slow write does not hold up the delivery of replies.
  std::lock_guard<std::mutex> lock(fWriteMutex);
  return kit::SendFrame(fFd, message);
}

kit::Message CDoor::Ask(kit::Message request, int* fd) {
  int32_t serial;
  {
    std::lock_guard<std::mutex> lock(fMutex);
    if (fClosed) return kit::Message();
    serial = fNextSerial++;
    // Registered before sending, since Run drops a reply whose serial it cannot find.
    fPending[serial];
  }
  request.AddInt32(kSerial, serial);
  // Ends Run's read as well, which sets fClosed and releases the wait below.
  if (!Send(request)) shutdown(fFd, SHUT_RDWR);
  std::unique_lock<std::mutex> lock(fMutex);
  fAnswered.wait(lock, [&] { return fPending[serial].done || fClosed; });
  Pending answer = std::move(fPending[serial]);
  fPending.erase(serial);
  if (fd)
    *fd = answer.fd;
  else if (answer.fd >= 0)
    close(answer.fd);
  return answer.done ? std::move(answer.reply) : kit::Message();
}

void CDoor::Start(const kit::Message& request, const Serve& serve) {
  std::string thread;
  {
    std::lock_guard<std::mutex> lock(fMutex);
    thread = "door-" + std::to_string(getpid()) + "-" + std::to_string(fNextThread++);
  }
  auto session = std::make_shared<CDoorSession>(*this, request.FindString(kUserName));
  // The answer goes first, so the board hears of the thread before it can
  // hear of its end.
  kit::Message reply(kit::kNone);
  reply.AddInt32(kSerial, request.FindInt32(kSerial));
  reply.AddString(kThreadName, thread);
  if (!Send(reply)) return;
  std::lock_guard<std::mutex> lock(fMutex);
  fThreads.emplace_back([this, session, thread, serve] {
    serve(*session);
    kit::Message ended(kThreadEnded);
    ended.AddString(kThreadName, thread);
    Send(ended);
  });
}

int CDoor::Run(Serve serve) {
  int status = 0;
  for (;;) {
    kit::Message frame;
    int fd = -1;
    kit::FrameStatus got = kit::ReceiveFrame(fFd, &frame, &fd);
    if (got != kit::FrameStatus::kMessage) {
      status = got == kit::FrameStatus::kClosed ? 0 : 1;
      break;
    }
    if (frame.what == kStartDoor) {
      if (fd >= 0) close(fd);
      Start(frame, serve);
      continue;
    }
    std::lock_guard<std::mutex> lock(fMutex);
    auto it = fPending.find(frame.FindInt32(kSerial));
    if (it == fPending.end() || it->second.done) {
      if (fd >= 0) close(fd);
      continue;
    }
    it->second.done = true;
    it->second.reply = std::move(frame);
    it->second.fd = fd;
    // Waiters share one condition variable and check their own serial, so waking just one could
    // pick the wrong thread.
    fAnswered.notify_all();
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(fMutex);
    fClosed = true;
    fAnswered.notify_all();
    threads.swap(fThreads);
  }
  // Joined without fMutex, which the threads need to get out of Ask.
  for (std::thread& t : threads) t.join();
  return status;
}

}  // namespace tarndoor
