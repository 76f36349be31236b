// Callers through SSH for the end-to-end tests: OpenSSH's client (or any
// other terminal program) on a pseudo-terminal, as a person runs it, and
// libssh's client; either hands the test a byte-level client that drives the
// board as a TCP caller's does.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/Thread.h"
#include "support/NetTestSupport.h"
#include "support/SshTestClient.h"

namespace e2e {

// The options every ssh run here takes: no configuration, any host key,
// nothing to ask, errors only.
std::vector<std::string> SshOptions(uint16_t port);

// A program on a raw pseudo-terminal of columns x rows, as a person runs
// it; a thread relays the terminal to a local socket pair.
class TerminalCaller {
 public:
  TerminalCaller(const std::vector<std::string>& args, uint16_t columns = 80, uint16_t rows = 24);
  // Hangs up (the terminal closes, the program gets SIGHUP), then kills it if
  // it still runs, and waits for it.
  ~TerminalCaller();
  TerminalCaller(const TerminalCaller&) = delete;
  TerminalCaller& operator=(const TerminalCaller&) = delete;

  // The terminal's bytes; closing it closes the terminal. Null when the
  // program could not be started.
  std::unique_ptr<net::test::TestClient> TakeClient() { return std::move(fClient); }
  // Gives the terminal a new size, as a window resized (the program gets
  // SIGWINCH); false when it could not.
  bool Resize(uint16_t columns, uint16_t rows);

 private:
  pid_t fPid = -1;
  std::string fTerminalName;  // the program's side of the terminal
  std::unique_ptr<net::test::TestClient> fClient;
  kit::ThreadHandle fPump;
};

// `ssh -tt anything@127.0.0.1` on a raw pseudo-terminal.
class OpenSshCaller : public TerminalCaller {
 public:
  explicit OpenSshCaller(uint16_t port, uint16_t columns = 80, uint16_t rows = 24);
};

// Runs ssh with the options and arguments to its end, stdin empty; its exit
// status, and everything it wrote in *output.
int RunSsh(uint16_t port, const std::vector<std::string>& args, std::string* output);

}  // namespace e2e
