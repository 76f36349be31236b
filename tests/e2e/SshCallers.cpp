/*
 * Runs programs, ssh above all, as child processes a test can steer: on a pseudo-terminal driven
 * through a socket pair, or to their end with the output gathered in a file. For the first,
 * forkpty starts the child, a pump thread copies bytes between the terminal and one end of the
 * pair, and the other end becomes the test's client. The pump owns the terminal, and its closing
 * hangs up the program, so the pump must end before the child is waited for.
 */
#include "SshCallers.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "kit/Files.h"
#include "support/TempDir.h"

namespace e2e {

namespace {

// Made before a fork: the child only execs, allocating nothing.
std::vector<char*> Argv(const std::vector<std::string>& args) {
  // The pointers lead into the strings of args, which must stay alive and unchanged until the
  // exec.
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

[[noreturn]] void Exec(const std::vector<char*>& argv) {
  // Returns only on failure; _exit then leaves out the exit handlers and stream buffers copied
  // from the parent.
  execvp(argv[0], argv.data());
  _exit(127);
}

// Terminal to pair and back until either side ends; the pair's end then
// closes the terminal, and the terminal's end (ssh gone) the pair.
void Pump(int terminal, int pair) {
  char buffer[16384];
  kit::ThreadContext& self = *kit::ThisThread::Current();
  while (!self.StopRequested()) {
    // The third entry only cuts the poll short; the loop condition is what looks for a stop.
    pollfd fds[3] = {{terminal, POLLIN, 0}, {pair, POLLIN, 0}, {self.WakeFd(), POLLIN, 0}};
    if (poll(fds, 3, 50) < 0 && errno != EINTR) break;
    if (fds[0].revents) {
      const ssize_t n = read(terminal, buffer, sizeof buffer);
      if (n <= 0 && errno != EINTR && errno != EAGAIN) break;
      if (n > 0 && send(pair, buffer, size_t(n), MSG_NOSIGNAL) != n) break;
    }
    if (fds[1].revents) {
      const ssize_t n = recv(pair, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      if (write(terminal, buffer, size_t(n)) != n) break;
    }
  }
  // Only a shutdown, since the endpoint held by the thread's lambda owns this descriptor.
  shutdown(pair, SHUT_RDWR);
  close(terminal);
}

}  // namespace

std::vector<std::string> SshOptions(uint16_t port) {
  return {"ssh",
          "-F",
          "/dev/null",
          "-p",
          std::to_string(port),
          "-o",
          "StrictHostKeyChecking=no",
          "-o",
          "UserKnownHostsFile=/dev/null",
          "-o",
          "BatchMode=yes",
          "-o",
          "LogLevel=ERROR"};
}

TerminalCaller::TerminalCaller(const std::vector<std::string>& args, uint16_t columns,
                               uint16_t rows) {
  termios raw{};
  cfmakeraw(&raw);
  winsize size{rows, columns, 0, 0};
  int terminal = -1;
  const std::vector<char*> argv = Argv(args);
  fPid = forkpty(&terminal, nullptr, &raw, &size);
  if (fPid == 0) Exec(argv);
  if (fPid < 0) return;
  // A copy inherited by a program started later would hold the terminal open and hold back the
  // hang-up.
  fcntl(terminal, F_SETFD, FD_CLOEXEC);
  char name[128];
  if (ptsname_r(terminal, name, sizeof name) == 0) fTerminalName = name;
  std::unique_ptr<kit::NetEndpoint> mine, theirs;
  if (!kit::NetEndpoint::Pair(&mine, &theirs)) {
    // No pump will close it here; fPid stays set, so the destructor still reaps the child.
    close(terminal);
    return;
  }
  fPump = kit::SpawnThread("PtyCaller", [terminal, pair = std::shared_ptr(std::move(mine))] {
    Pump(terminal, pair->Fd());
  });
  if (fPump) fClient = std::make_unique<net::test::TestClient>(std::move(theirs));
}

TerminalCaller::~TerminalCaller() {
  fClient.reset();
  if (fPump) {
    // A client taken by the test may still be open, so the pump needs telling; once joined, it has
    // closed the terminal.
    fPump->Stop();
    fPump->Join();
  }
  if (fPid <= 0) return;
  // The program ends at its terminal's hang-up; a moment's grace, then it is
  // killed.
  for (int i = 0; i < 200; ++i) {
    // 200 rounds of 10 ms give the program about two seconds.
    if (waitpid(fPid, nullptr, WNOHANG) == fPid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(fPid, SIGKILL);
  waitpid(fPid, nullptr, 0);
}

bool TerminalCaller::Resize(uint16_t columns, uint16_t rows) {
  // Through the program's side: a descriptor of the terminal's own kept
  // here would keep the terminal from hanging up when the pump closes it.
  const int fd = fTerminalName.empty() ? -1 : open(fTerminalName.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return false;
  const winsize size{rows, columns, 0, 0};
  const bool resized = ioctl(fd, TIOCSWINSZ, &size) == 0;
  close(fd);
  return resized;
}

namespace {

std::vector<std::string> OpenSshArgs(uint16_t port) {
  std::vector<std::string> args = SshOptions(port);
  args.insert(args.end(), {"-tt", "anything@127.0.0.1"});
  return args;
}

}  // namespace

OpenSshCaller::OpenSshCaller(uint16_t port, uint16_t columns, uint16_t rows)
    : TerminalCaller(OpenSshArgs(port), columns, rows) {}

int RunSsh(uint16_t port, const std::vector<std::string>& args, std::string* output) {
  std::vector<std::string> all = SshOptions(port);
  all.insert(all.end(), args.begin(), args.end());
  kit::TempDir dir;
  // With a file instead of a pipe the child never blocks on unread output, so waiting first cannot
  // hang.
  const std::string log = dir / "output";
  const std::vector<char*> argv = Argv(all);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    // Sharing one open file, and so one offset, keeps the two streams from overwriting each other.
    dup2(out, STDERR_FILENO);
    Exec(argv);
  }
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  kit::ReadWholeFile(log, output);
  // A death by signal counts as in a shell: SIGKILL, 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace e2e
