/*
 * Carries Messages between processes over Unix stream sockets, optionally with one open
 * descriptor. One side calls ListenLocal and then AcceptLocal, the other ConnectLocal; after that
 * both use SendFrame and ReceiveFrame. A frame is a 4-byte little-endian length followed by the
 * bytes Flatten made. Accepting and receiving wait in WaitReadable, so stopping the thread ends
 * them, while SendFrame simply blocks in sendmsg.
 */
#include "kit/LocalSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "kit/FlatMessage.h"
#include "kit/Thread.h"

namespace kit {

namespace {

bool MakeAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // The path must leave at least one of the zeroed bytes after it as its terminator, hence >=
  // rather than >.
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

// Waits until fd is readable or the calling thread is stopped; false on a
// stop or a poll failure. timeoutMs -1 waits without limit; a timeout gives
// false with errno ETIMEDOUT.
bool WaitReadable(int fd, int timeoutMs) {
  const int wake = ThisThread::Current()->WakeFd();
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    if (ThisThread::StopRequested()) return false;
    // Without a wake descriptor a stop cannot interrupt poll, so an unlimited wait is cut into
    // slices of 200 ms and the stop flag is looked at between them.
    int n = poll(fds, wake >= 0 ? 2 : 1, wake >= 0 ? timeoutMs : (timeoutMs < 0 ? 200 : timeoutMs));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      if (wake < 0 && timeoutMs < 0) continue;
      errno = ETIMEDOUT;
      return false;
    }
    // Any event counts, a hangup or error included: the accept or recvmsg that follows then
    // reports what happened.
    if (fds[0].revents) return true;
    return false;  // woken by a stop
  }
}

void CloseAll(std::vector<int>& fds) {
  for (int fd : fds) close(fd);
  // Emptied so that a second call cannot close numbers the process has since reused for something
  // else.
  fds.clear();
}

// Receives exactly size bytes, collecting any descriptors that come along.
// 0 all read, 1 the peer closed before the first byte, 2 it closed later or
// the read failed.
int ReceiveExactly(int fd, char* buffer, size_t size, std::vector<int>* passed) {
  // Descriptors are added to passed even when the read then fails, so the caller has to close them
  // on every result but success.
  size_t got = 0;
  while (got < size) {
    if (!WaitReadable(fd, -1)) return 2;
    iovec io{buffer + got, size - got};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      // CMSG_LEN(0) is the header alone. On a 64-bit system one descriptor gives a cmsg_len of 20
      // and a header of 16, so (20 - 16) / 4 = 1.
      const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int passedFd;
        std::memcpy(&passedFd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
        passed->push_back(passedFd);
      }
    }
    // More descriptors came than the control buffer holds. Those that fitted are already in passed
    // for the caller to close.
    if (msg.msg_flags & MSG_CTRUNC) return 2;
    if (n <= 0) return got == 0 && n == 0 ? 1 : 2;
    got += size_t(n);
  }
  return 0;
}

}  // namespace

// The deleter closes the descriptor when the last shared pointer to it goes, so nobody else may
// close it once it is handed in. A negative fd is held as null and nothing is closed.
SharedFd::SharedFd(int fd)
    : fFd(fd >= 0 ? std::shared_ptr<const int>(new int(fd),
                                               [](const int* p) {
                                                 close(*p);
                                                 delete p;
                                               })
                  : nullptr) {}

int ListenLocal(const std::string& path, Status* status) {
  auto fail = [status](Status failure) {
    if (status) *status = std::move(failure);
    return -1;
  };
  sockaddr_un address;
  if (!MakeAddress(path, &address))
    return fail(Status::Error(0, "path too long for a socket: " + path));
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(Status::FromErrno(""));
  // bind fails when the path already exists, and a socket file stays behind after its listener has
  // ended.
  unlink(path.c_str());
  // Created 0600 from the start: nobody else may connect, not even for a
  // moment.
  mode_t old = umask(0177);
  int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // The umask belongs to the whole process, so it is put back at once, before the result of bind
  // is looked at.
  umask(old);
  if (bound < 0 || chmod(path.c_str(), 0600) < 0 || listen(fd, 16) < 0) {
    // Taken before close, which may change errno.
    Status failure = Status::FromErrno(path);
    close(fd);
    return fail(std::move(failure));
  }
  return fd;
}

int ConnectLocal(const std::string& path) {
  sockaddr_un address;
  if (!MakeAddress(path, &address)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int AcceptLocal(int listener, int timeoutMs) {
  if (!WaitReadable(listener, timeoutMs)) return -1;
  // The new descriptor belongs to the caller. It does not inherit the listener's close-on-exec
  // flag, so the flag is asked for here.
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

bool PeerCredentials(int fd, pid_t* pid, uid_t* uid) {
  ucred cred{};
  socklen_t length = sizeof cred;
  // The kernel recorded these when the connection was made; the peer does not send them. On
  // failure pid and uid are left as they were.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) < 0) return false;
  *pid = cred.pid;
  *uid = cred.uid;
  return true;
}

bool SendFrame(int fd, const Message& message, int passFd) {
  const std::string flat = Flatten(message);
  std::string frame;
  // The length counts only what follows it: a flat message of 13 bytes is preceded by 0D 00 00 00.
  for (int i = 0; i < 4; ++i) frame.push_back(char((flat.size() >> (8 * i)) & 0xff));
  frame += flat;
  size_t sent = 0;
  while (sent < frame.size()) {
    iovec io{frame.data() + sent, frame.size() - sent};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    // The descriptor goes with the first bytes only. After an interrupted first call sent is still
    // 0 and it is attached again; after a partial send it is not, or the receiver would get it
    // twice. The receiver gets its own duplicate, and passFd stays open here.
    if (sent == 0 && passFd >= 0) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &passFd, sizeof(int));
    }
    // With MSG_NOSIGNAL a peer that has gone gives an error here instead of a SIGPIPE, which by
    // default ends the process.
    ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

FrameStatus ReceiveFrame(int fd, Message* out, int* passedFd) {
  *passedFd = -1;
  std::vector<int> passed;
  char header[4];
  int r = ReceiveExactly(fd, header, sizeof header, &passed);
  if (r != 0) {
    CloseAll(passed);
    return r == 1 ? FrameStatus::kClosed : FrameStatus::kError;
  }
  size_t length = 0;
  for (int i = 0; i < 4; ++i) length |= size_t(uint8_t(header[i])) << (8 * i);
  // Checked before the body is allocated, so a bad header cannot ask for up to 4 GiB.
  if (length == 0 || length > kMaxFlatSize) {
    CloseAll(passed);
    return FrameStatus::kMalformed;
  }
  std::string body(length, '\0');
  r = ReceiveExactly(fd, body.data(), length, &passed);
  if (r != 0) {
    CloseAll(passed);
    return r == 1 || ThisThread::StopRequested() ? FrameStatus::kError : FrameStatus::kMalformed;
  }
  // Descriptors from the header and the body are gathered in one list, so the limit of one holds
  // for the whole frame.
  if (passed.size() > 1 || !Unflatten(body, out)) {
    CloseAll(passed);
    return FrameStatus::kMalformed;
  }
  // From here on the caller owns the descriptor and must close it; on every other result passedFd
  // stays -1.
  if (!passed.empty()) *passedFd = passed[0];
  return FrameStatus::kMessage;
}

}  // namespace kit
