// Runs the real board (the tarn program) on a free port with a fresh data
// directory, for end-to-end tests over loopback.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace e2e {

class BoardProcess {
 public:
  // Starts tarn with --port 0 --data-dir <dir> --headless --door-countdown 0
  // and the extra arguments (a later option wins), and waits until it listens (on its SSH port too
  // when the arguments hold --ssh). Check Port() != 0. dataDir defaults to a fresh directory of its
  // own. launcher, when given, is a program (full path) and its arguments that exec the board in
  // the same process, as another user say.
  explicit BoardProcess(std::vector<std::string> extraArgs = {}, std::string dataDir = "",
                        std::vector<std::string> launcher = {});
  // Kills the board if it still runs; when the test has failed, prints the
  // end of the board's log.
  ~BoardProcess();
  BoardProcess(const BoardProcess&) = delete;
  BoardProcess& operator=(const BoardProcess&) = delete;

  uint16_t Port() const { return fPort; }
  // The web terminal's port, once the board has said it listens there
  // (--web 0), waiting up to deadline; 0 when it never did.
  uint16_t WebPort(std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;
  // The SSH door's port, or 0 without --ssh.
  uint16_t SshPort() const { return fSshPort; }
  // The board's process id while it runs, or -1.
  pid_t Pid() const { return fPid; }
  const std::string& DataDir() const { return fDataDirPath; }
  // What the board logged so far.
  std::string Log() const;
  // Sends a signal; then WaitExit gives the exit status (-1: no exit in time,
  // 128 + n: killed by signal n).
  void Signal(int signal);
  int WaitExit(std::chrono::milliseconds deadline);

 private:
  kit::TempDir fDataDir;
  std::string fDataDirPath;
  kit::TempDir fLogDir;
  pid_t fPid = -1;
  uint16_t fPort = 0;
  uint16_t fSshPort = 0;
};

// A process's threads and descriptors, as /proc counts them, and its
// resident memory.
struct Figures {
  long threads = -1, descriptors = -1, rssKiB = -1;
};
Figures ReadFigures(pid_t pid);
// Waits up to patience until the threads and descriptors of pid are
// target's; the figures read last.
Figures WaitFigures(pid_t pid, const Figures& target, std::chrono::seconds patience);

// Starts argv (its program a full path) with standard input from /dev/null
// and standard output and error to logPath; the process id, or -1.
pid_t SpawnProgram(std::vector<std::string> argv, const std::string& logPath);

// Runs tarn with the arguments to its end; the exit status, and its stderr
// in *output.
int RunTarn(const std::vector<std::string>& args, std::string* output);

}  // namespace e2e
