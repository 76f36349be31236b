// Callers through SSH for the end-to-end tests: OpenSSH's client on a
// pseudo-terminal, as a person runs it, and libssh's client; either hands
// the test a byte-level client that drives the board as a TCP caller's does.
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

// `ssh -tt anything@127.0.0.1` on a raw pseudo-terminal; a thread relays the
// terminal to a local socket pair.
class OpenSshCaller {
 public:
  explicit OpenSshCaller(uint16_t port);
  // Hangs up (the terminal closes, ssh gets SIGHUP), then kills ssh if it
  // still runs, and waits for it.
  ~OpenSshCaller();
  OpenSshCaller(const OpenSshCaller&) = delete;
  OpenSshCaller& operator=(const OpenSshCaller&) = delete;

  // The terminal's bytes; closing it closes the terminal. Null when ssh
  // could not be started.
  std::unique_ptr<net::test::TestClient> TakeClient() { return std::move(fClient); }

 private:
  pid_t fPid = -1;
  std::unique_ptr<net::test::TestClient> fClient;
  kit::ThreadHandle fPump;
};

// Runs ssh with the options and arguments to its end, stdin empty; its exit
// status, and everything it wrote in *output.
int RunSsh(uint16_t port, const std::vector<std::string>& args, std::string* output);

}  // namespace e2e
