#include "doors/DoorProcesses.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "kit/Log.h"
#include "kit/Time.h"

namespace doors {

namespace {

constexpr int64_t kKilledWaitUsecs = 1000 * 1000;
constexpr int64_t kPollUsecs = 20 * 1000;

void Pause(int64_t usecs) {
  timespec pause{time_t(usecs / 1000000), long(usecs % 1000000) * 1000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// In the forked child: tells the board why through report, and ends.
[[noreturn]] void Fail(int report) {
  const int error = errno;
  (void)!write(report, &error, sizeof error);
  _exit(127);
}

// In the forked child: only calls that are safe in the copy of a threaded
// process, nothing that allocates. Ends the child with 127, having written
// errno to report, when the program cannot be run.
[[noreturn]] void RunChild(const char* program, char* const* argv, char* const* envp,
                           const char* directory, const char* terminal, pid_t board, int report) {
  auto fail = [report]() { Fail(report); };
  if (setsid() < 0) fail();
  // The board's threads may all be gone already (the kernel then sends
  // nothing): a parent other than the board means it has died.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != board) _exit(127);
  if (*terminal) {
    const int tty = open(terminal, O_RDWR);
    if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) fail();
    if (dup2(tty, 0) < 0 || dup2(tty, 1) < 0 || dup2(tty, 2) < 0) fail();
  } else {
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0) fail();
    const int out = open("/dev/null", O_WRONLY);
    if (out < 0 || dup2(out, 1) < 0) fail();
  }
  // Nothing else is inherited, even a descriptor some library opened without
  // close-on-exec; the report pipe closes itself at exec.
  if (report > 3) close_range(3, unsigned(report) - 1, 0);
  close_range(unsigned(report) + 1, ~0U, 0);
  if (chdir(directory) != 0) fail();
  // Defaults first, then the mask: a signal that came early is delivered
  // with its default action, not the board's.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2})
    sigaction(s, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(program, argv, envp);
  Fail(report);
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

CDoorProcesses::CDoorProcesses() {
  // A door's children that outlive it come to the board, not to init: they
  // are reaped with their group, and a group is known to be empty when
  // waitpid says so.
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
    kit::Log("doors: cannot adopt the doors' orphans (%s)", strerror(errno));
}

CDoorProcesses::~CDoorProcesses() = default;

pid_t CDoorProcesses::Start(const DoorCommand& command) {
  // Everything the child uses is made before fork.
  std::vector<std::string> argvStrings = command.argv, envpStrings = command.envp;
  const std::vector<char*> argv = Pointers(argvStrings), envp = Pointers(envpStrings);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  // Above the standard descriptors, which the child replaces (a board
  // started with one of them closed would get it here).
  for (int& end : report) {
    if (end >= 3) continue;
    const int moved = fcntl(end, F_DUPFD_CLOEXEC, 3);
    close(end);
    end = moved;
  }
  if (report[0] < 0 || report[1] < 0) {
    for (int end : report)
      if (end >= 0) close(end);
    return -1;
  }
  const pid_t board = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    RunChild(command.program.c_str(), argv.data(), envp.data(), command.directory.c_str(),
             command.terminal.c_str(), board, report[1]);
  }
  const int forkError = errno;
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    errno = forkError;
    return -1;
  }
  {
    kit::MutexLock lock(fMutex);
    fGroups.push_back({pid, false});
  }
  // End of file: the program runs. A number: why it could not; the child
  // has ended and is reaped with its group.
  int error = 0;
  ssize_t got;
  while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got == ssize_t(sizeof error)) {
    // The child is ending by itself (and has started nothing).
    kit::MutexLock lock(fMutex);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    fGroups.erase(std::remove_if(fGroups.begin(), fGroups.end(),
                                 [pid](const Group& g) { return g.id == pid; }),
                  fGroups.end());
    errno = error;
    return -1;
  }
  return pid;
}

bool CDoorProcesses::ReapLocked(Group& group) {
  int status = 0;
  // The program itself first: until it has called setsid, it is no member
  // of its group.
  if (!group.leaderExited) {
    const pid_t done = waitpid(group.id, &status, WNOHANG);
    if (done == 0 || (done < 0 && errno == EINTR)) return true;
    group.leaderExited = true;
  }
  for (;;) {
    const pid_t done = waitpid(-group.id, &status, WNOHANG);
    if (done > 0) continue;
    if (done == 0) return true;
    if (errno == EINTR) continue;
    // None of the board's children is left in it; one that is not (whose
    // parent left the group) still counts.
    return kill(-group.id, 0) == 0 || errno == EPERM;
  }
}

bool CDoorProcesses::Running(pid_t id) {
  kit::MutexLock lock(fMutex);
  for (auto group = fGroups.begin(); group != fGroups.end(); ++group) {
    if (group->id != id) continue;
    if (!ReapLocked(*group)) {
      fGroups.erase(group);
      return false;
    }
    return !group->leaderExited;
  }
  return false;
}

void CDoorProcesses::Signal(const std::vector<pid_t>& groups, std::initializer_list<int> signals) {
  kit::MutexLock lock(fMutex);
  for (const Group& group : fGroups) {
    if (std::find(groups.begin(), groups.end(), group.id) == groups.end()) continue;
    for (int s : signals) {
      kill(-group.id, s);
      // Reaches the program even before it has made its group.
      if (!group.leaderExited) kill(group.id, s);
    }
    // A stopped process would hold its signals until SIGKILL.
    if (signals.size() > 0) kill(-group.id, SIGCONT);
  }
}

std::vector<pid_t> CDoorProcesses::Alive(const std::vector<pid_t>& groups) {
  kit::MutexLock lock(fMutex);
  std::vector<pid_t> alive;
  for (auto group = fGroups.begin(); group != fGroups.end();) {
    if (std::find(groups.begin(), groups.end(), group->id) == groups.end()) {
      ++group;
    } else if (ReapLocked(*group)) {
      alive.push_back(group->id);
      ++group;
    } else {
      group = fGroups.erase(group);
    }
  }
  return alive;
}

void CDoorProcesses::End(const std::vector<pid_t>& groups, std::initializer_list<int> signals,
                         int64_t graceUsecs) {
  Signal(groups, signals);
  std::vector<pid_t> alive = Alive(groups);
  for (const int64_t until = kit::SystemTime() + graceUsecs;
       !alive.empty() && kit::SystemTime() < until; alive = Alive(alive)) {
    Pause(kPollUsecs);
  }
  if (alive.empty()) return;
  for (pid_t group : alive) kit::Log("doors: process group %d did not end; killed", int(group));
  Signal(alive, {SIGKILL});
  for (const int64_t until = kit::SystemTime() + kKilledWaitUsecs;
       !alive.empty() && kit::SystemTime() < until; alive = Alive(alive)) {
    Pause(kPollUsecs);
  }
}

void CDoorProcesses::EndAll(std::initializer_list<int> signals, int64_t graceUsecs) {
  End(Groups(), signals, graceUsecs);
}

void CDoorProcesses::Reap() {
  Alive(Groups());
}

std::vector<pid_t> CDoorProcesses::Groups() {
  kit::MutexLock lock(fMutex);
  std::vector<pid_t> ids;
  for (const Group& group : fGroups) ids.push_back(group.id);
  return ids;
}

}  // namespace doors
