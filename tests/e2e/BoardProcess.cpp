/*
 * Runs the board as a child process and learns about it from outside, through its log file, its
 * exit status and /proc. The constructor spawns it with its output going to a log, then polls that
 * log until the listening lines give the ports. fPid is the state the methods share: it stays
 * positive until WaitExit reaps the child, and signalling and the destructor's kill depend on
 * that. RunTarn uses the same spawning and status mapping for a run that ends by itself.
 */
#include "BoardProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "kit/Files.h"

extern char** environ;

namespace e2e {

pid_t SpawnProgram(std::vector<std::string> argv, const std::string& logPath) {
  std::vector<char*> pointers;
  // The pointers lead into argv's own strings, so argv must not change before posix_spawn has
  // returned.
  for (auto& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Actions run in the order added, so this must follow the open. Both streams then share one file
  // offset and do not overwrite each other's output.
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

namespace {

pid_t Spawn(const std::vector<std::string>& args, const std::string& logPath,
            const std::vector<std::string>& launcher = {}) {
  std::vector<std::string> all = launcher;
  all.push_back(TARN_BINARY);
  all.insert(all.end(), args.begin(), args.end());
  return SpawnProgram(all, logPath);
}

// The end of a board's log, after a failed check: what it did last (a
// storm's board logs thousands of connections before).
void PrintLogEnd(const std::string& log) {
  constexpr size_t kLines = 200;
  size_t start = log.size(), lines = 0;
  while (start > 0 && lines <= kLines) lines += log[--start] == '\n';
  if (lines > kLines) ++start;  // just past the line end before the last kLines
  std::cout << "The board's log" << (start > 0 ? " (its last lines)" : "") << ":\n"
            << log.substr(start) << (log.ends_with('\n') || log.empty() ? "" : "\n") << std::flush;
}

// Exit code 3 gives 3, and death by SIGKILL (9) gives 137, as a shell reports it.
int StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

BoardProcess::BoardProcess(std::vector<std::string> extraArgs, std::string dataDir,
                           std::vector<std::string> launcher)
    : fDataDirPath(dataDir.empty() ? fDataDir.Path() : std::move(dataDir)) {
  // No door countdown to sit through: its texts come all the same. The
  // extra arguments come later and may ask for the real one.
  std::vector<std::string> args = {
      "--port", "0", "--data-dir", fDataDirPath, "--headless", "--door-countdown", "0"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  fPid = Spawn(args, fLogDir / "log", launcher);
  if (fPid < 0) return;
  // The TCP listener's line, and the SSH door's when there is one.
  static const std::regex kListening("tarn: listening on port ([0-9]+)");
  static const std::regex kSshListening("tarn: SSH listening on port ([0-9]+)");
  const bool ssh = std::find(extraArgs.begin(), extraArgs.end(), "--ssh") != extraArgs.end();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    std::smatch match, sshMatch;
    std::string log = Log();
    // Neither port is stored until every line waited for is there, so a nonzero Port() means the
    // SSH port is known too. On a timeout both stay 0 and the child runs on until the destructor.
    if (std::regex_search(log, match, kListening) &&
        (!ssh || std::regex_search(log, sshMatch, kSshListening))) {
      fPort = uint16_t(std::stoi(match[1]));
      if (ssh) fSshPort = uint16_t(std::stoi(sshMatch[1]));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

BoardProcess::~BoardProcess() {
  // Skipped once WaitExit has reaped the child, as its process id may by then belong to another
  // process.
  if (fPid > 0) {
    kill(fPid, SIGKILL);
    waitpid(fPid, nullptr, 0);
  }
  if (::testing::Test::HasFailure()) PrintLogEnd(Log());
}

uint16_t BoardProcess::WebPort(std::chrono::milliseconds deadline) const {
  static const std::regex kListening("web terminal listening on port ([0-9]+)");
  for (auto until = std::chrono::steady_clock::now() + deadline;;) {
    std::smatch match;
    std::string log = Log();
    if (std::regex_search(log, match, kListening)) return uint16_t(std::stoi(match[1]));
    // Checked after the search, so the log is read at least once even with a deadline of zero.
    if (std::chrono::steady_clock::now() > until) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string BoardProcess::Log() const {
  std::string log;
  kit::ReadWholeFile(fLogDir / "log", &log);
  return log;
}

void BoardProcess::Signal(int signal) {
  // The guard matters: kill with -1 would signal every process this user may signal.
  if (fPid > 0) kill(fPid, signal);
}

int BoardProcess::WaitExit(std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  while (fPid > 0) {
    int status;
    pid_t done = waitpid(fPid, &status, WNOHANG);
    if (done == fPid) {
      // The status can be collected only once, so a later call returns -1 at once. After a timeout
      // fPid is kept and the caller may wait again.
      fPid = -1;
      return StatusOf(status);
    }
    if (std::chrono::steady_clock::now() > until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

Figures ReadFigures(pid_t pid) {
  Figures f;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "Threads:") status >> f.threads;
    if (key == "VmRSS:") status >> f.rssKiB;
    // Drops the rest of the line so that the next word read is a key again, not part of a value.
    status.ignore(1 << 16, '\n');
  }
  f.descriptors = 0;
  if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (dirent* entry = readdir(dir)) f.descriptors += entry->d_name[0] != '.';
    closedir(dir);
  }
  return f;
}

Figures WaitFigures(pid_t pid, const Figures& target, std::chrono::seconds patience) {
  const auto end = std::chrono::steady_clock::now() + patience;
  Figures now = ReadFigures(pid);
  // Resident memory is not compared, so a target may leave it at -1. The caller must check the
  // result, since running out of patience returns figures too.
  while ((now.threads != target.threads || now.descriptors != target.descriptors) &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    now = ReadFigures(pid);
  }
  return now;
}

int RunTarn(const std::vector<std::string>& args, std::string* output) {
  kit::TempDir logDir;
  pid_t pid = Spawn(args, logDir / "log");
  if (pid < 0) return -1;
  int status;
  // Waits without a deadline, so the arguments must make tarn exit; the log is read only
  // afterwards, when it is complete.
  waitpid(pid, &status, 0);
  kit::ReadWholeFile(logDir / "log", output);
  return StatusOf(status);
}

}  // namespace e2e
