// An SSH caller for tests and benchmarks, on libssh's client API: connects,
// authenticates with "none", opens a shell, and can turn its channel into a
// local socket so the tests' byte-level clients drive it as they drive a TCP
// caller.
#pragma once

#include <libssh/libssh.h>

#include <cstdint>
#include <memory>
#include <string>

#include "kit/Thread.h"
#include "support/NetTestSupport.h"

namespace net::test {

class SshTestClient {
 public:
  // How the client authenticates; a password or an answer is "secret".
  enum class Auth { kNone, kPassword, kKeyboardInteractive };
  static constexpr const char* kSecret = "secret-typed-to-ssh";

  // Connects to 127.0.0.1:port, exchanges keys (any host key) and
  // authenticates as user; null, with the cause in *error, when any step
  // fails.
  static std::unique_ptr<SshTestClient> Connect(uint16_t port, std::string* error = nullptr,
                                                const std::string& user = "anything",
                                                Auth auth = Auth::kNone);
  // Stops the bridge, if any, then frees the channel and the session.
  ~SshTestClient();
  SshTestClient(const SshTestClient&) = delete;
  SshTestClient& operator=(const SshTestClient&) = delete;

  // Opens a session channel, asks for a PTY and a shell; false when any of
  // them is refused.
  bool OpenShell();
  ssh_session Session() const { return fSession; }
  ssh_channel Channel() const { return fChannel; }
  // The client's own port, as the board sees it.
  uint16_t LocalPort() const;

  // From now on a thread of its own relays the shell's channel to one end of
  // a socket pair and the returned client holds the other: the board's
  // close of the channel closes it, and its close sends EOF and closes the
  // channel. The session is the bridge's alone from then on.
  std::unique_ptr<TestClient> Bridge();

 private:
  explicit SshTestClient(ssh_session session) : fSession(session) {}
  static void Pump(ssh_session session, ssh_channel channel, int fd);

  ssh_session fSession;
  ssh_channel fChannel = nullptr;
  kit::ThreadHandle fBridge;
};

}  // namespace net::test
