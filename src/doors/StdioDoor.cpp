#include "doors/StdioDoor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>

#include "kit/Files.h"
#include "kit/Log.h"
#include "kit/NetEndpoint.h"
#include "kit/Thread.h"
#include "kit/Time.h"
#include "net/KeyReader.h"

namespace doors::stdio {

namespace {

constexpr const char* kDropFileName = "DOOR32.SYS";
// In each door's folder, beside its program.
constexpr const char* kConfigFileName = "door.conf";
constexpr int64_t kDrainUsecs = 1000 * 1000;

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = fd < 0 ? -1 : send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

// What the program wrote before it ended, which may not have reached the
// terminal's far side yet: a read that finds nothing waits for it. Bounded,
// for a child that goes on writing.
void Drain(int master, int caller) {
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  char buffer[4096];
  for (const int64_t until = kit::SystemTime() + kDrainUsecs; kit::SystemTime() < until;) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || !WriteAll(caller, buffer, size_t(got))) return;
  }
}

}  // namespace

Config ReadConfig(const std::string& directory) {
  Config config;
  std::string text;
  if (!kit::ReadWholeFile(kit::JoinPath(directory, kConfigFileName), &text, 4096)) return config;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == "type") config.type = value;
    if (key == "command") {
      config.command.clear();
      std::istringstream words(value);
      for (std::string word; words >> word;) config.command.push_back(word);
    }
  }
  return config;
}

std::string DropFile(const std::string& user, int32_t node, int32_t width) {
  // Comm type, handle, baud, board, record, real name, alias, security,
  // minutes left, emulation (1: ANSI), node; then the screen width.
  return "0\r\n0\r\n0\r\nTarn\r\n0\r\n" + user + "\r\n" + user + "\r\n10\r\n60\r\n1\r\n" +
         std::to_string(node) + "\r\n" + std::to_string(width) + "\r\n";
}

bool RunWith(const Visit& visit, bool (*keepGoing)(void*), void* context) {
  const std::string dropFile = kit::JoinPath(visit.visitDirectory, kDropFileName);
  {
    std::string text = DropFile(visit.user, visit.node, visit.width);
    if (mkdir(visit.visitDirectory.c_str(), 0700) != 0) return false;
    int fd = open(dropFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool written = fd >= 0 && WriteAll(fd, text.data(), text.size());
    if (fd >= 0) close(fd);
    if (!written) {
      unlink(dropFile.c_str());
      rmdir(visit.visitDirectory.c_str());
      return false;
    }
  }
  auto cleanUp = [&] {
    unlink(dropFile.c_str());
    rmdir(visit.visitDirectory.c_str());
  };

  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char slave[128] = {0};
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, slave, sizeof slave) != 0) {
    if (master >= 0) close(master);
    cleanUp();
    return false;
  }
  winsize size{};
  size.ws_col = uint16_t(visit.width > 0 ? visit.width : 80);
  size.ws_row = uint16_t(visit.pageLength > 0 ? visit.pageLength : 24);
  ioctl(master, TIOCSWINSZ, &size);

  const char* home = getenv("HOME");
  std::vector<std::string> environment = {"PATH=/usr/local/bin:/usr/bin:/bin",
                                          std::string("HOME=") + (home && *home ? home : "/"),
                                          "LANG=C.UTF-8", "TERM=ansi", "TARN_DROPFILE=" + dropFile};

  DoorCommand command{visit.command[0], visit.command, environment, visit.doorDirectory, slave};
  const pid_t pid = visit.start ? visit.start(command) : -1;
  if (pid < 0) {
    close(master);
    cleanUp();
    return false;
  }
  kit::Log("doors: %s runs for %s, process %d", visit.doorName.c_str(), visit.user.c_str(),
           int(pid));

  // Keys through the key reader: telnet commands swallowed, CR LF one Enter
  // (sent as CR, which the terminal turns into what the program expects).
  kit::NetEndpoint caller(fcntl(visit.socket, F_DUPFD_CLOEXEC, 0));
  // Keys are taken only when poll says some came: the reader may wait a
  // moment for the rest, never longer.
  caller.SetTimeout(1000);
  net::CKeyReader keys(false);
  auto sendKey = [&](char key) {
    char c = key == '\n' ? '\r' : key;
    (void)!write(master, &c, 1);
  };
  bool afterCr = false;
  for (char c : visit.pending) {
    if (afterCr && (c == '\n' || c == '\0')) {
      afterCr = false;
      continue;
    }
    afterCr = c == '\r';
    if (c >= 7 && c <= 126) sendKey(c == '\r' ? '\n' : c);
  }

  bool hungUp = false;
  const int wake = kit::ThisThread::Current()->WakeFd();
  char buffer[4096];
  for (;;) {
    if (kit::ThisThread::StopRequested() || !keepGoing(context)) {
      hungUp = true;
      break;
    }
    // The visit is the program's: a child it left on the terminal keeps the
    // terminal open, but not the caller in the door.
    if (!visit.processes->Running(pid)) break;
    pollfd fds[3] = {{master, POLLIN, 0}, {caller.Fd(), POLLIN, 0}, {wake, POLLIN, 0}};
    int n = poll(fds, wake >= 0 ? 3 : 2, 200);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (fds[0].revents) {
      ssize_t got = read(master, buffer, sizeof buffer);
      // EIO: the program's side of the terminal is closed, it has ended.
      if (got <= 0 && errno != EINTR && errno != EAGAIN) break;
      if (got > 0 && !WriteAll(caller.Fd(), buffer, size_t(got))) {
        hungUp = true;
        break;
      }
    }
    if (fds[1].revents) {
      for (char key = keys.GetChar(caller); key != 0; key = keys.GetChar(caller)) sendKey(key);
      if (keys.LastStatus() == kit::ReceiveStatus::kClosed ||
          keys.LastStatus() == kit::ReceiveStatus::kError) {
        hungUp = true;
        break;
      }
    }
  }
  if (hungUp) kit::Log("doors: %s's caller %s hung up", visit.doorName.c_str(), visit.user.c_str());
  if (!hungUp) Drain(master, caller.Fd());
  visit.processes->Signal({pid}, {SIGHUP, SIGTERM});
  close(master);
  cleanUp();
  if (visit.released) visit.released();
  visit.processes->End({pid}, {});
  return true;
}

}  // namespace doors::stdio
