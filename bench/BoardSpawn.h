// Starting the real board (the tarn program) for a benchmark: the process
// with its log in a file, the ports the log names, and a board in a scratch
// directory of its own. Header-only; for benchmarks over loopback only,
// used from the benchmark's main thread.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "kit/Files.h"

extern char** environ;

namespace bench {

// Starts program with args, its standard error to logPath; the process id,
// or -1.
inline pid_t SpawnBoard(const std::string& program, const std::vector<std::string>& args,
                        const std::string& logPath) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits until the log holds a line matching pattern, whose first group is a
// port; that port, or 0 after the deadline.
inline uint16_t WaitForPort(const std::string& logPath, const std::regex& pattern,
                            std::chrono::seconds deadline = std::chrono::seconds(20)) {
  for (auto until = std::chrono::steady_clock::now() + deadline;
       std::chrono::steady_clock::now() < until;) {
    std::string text;
    std::smatch match;
    if (kit::ReadWholeFile(logPath, &text) && std::regex_search(text, match, pattern)) {
      return uint16_t(std::stoi(match[1]));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

// A board in a fresh scratch directory under the system's temporary one:
// its data directory is DataDir() (fill it before Start, or let the board
// lay it out), its log "log" beside it. The board is killed and the whole
// directory removed when this goes.
class ScratchBoard {
 public:
  explicit ScratchBoard(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (mkdtemp(pattern.data())) fTop = pattern;
  }
  ~ScratchBoard() {
    if (fPid > 0) {
      kill(fPid, SIGKILL);
      waitpid(fPid, nullptr, 0);
    }
    std::error_code ignored;
    if (!fTop.empty()) std::filesystem::remove_all(fTop, ignored);
  }
  ScratchBoard(const ScratchBoard&) = delete;
  ScratchBoard& operator=(const ScratchBoard&) = delete;

  // False when the scratch directory could not be made.
  bool Made() const { return !fTop.empty(); }
  std::string DataDir() const { return fTop + "/board"; }
  // Starts program headless on DataDir() with the extra args; false when it
  // could not be started.
  bool Start(const std::string& program, std::vector<std::string> args) {
    if (!Made()) return false;
    args.insert(args.end(), {"--data-dir", DataDir(), "--headless"});
    fPid = SpawnBoard(program, args, fTop + "/log");
    return fPid > 0;
  }
  // The port of the first log line matching pattern (see WaitForPort), or 0.
  uint16_t Port(const std::regex& pattern) const {
    return fPid > 0 ? WaitForPort(fTop + "/log", pattern) : 0;
  }

 private:
  std::string fTop;
  pid_t fPid = -1;
};

}  // namespace bench
