// Starting the real board (the tarn program) for a benchmark: the process
// with its log in a file, and the ports the log names. Header-only; for
// benchmarks over loopback only.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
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

}  // namespace bench
