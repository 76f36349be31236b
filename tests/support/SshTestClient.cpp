/*
 * Logs in to an SSH server on this machine with libssh and turns the opened shell into an ordinary
 * TestClient. Connect gives a logged-in client, OpenShell opens the channel, and Bridge then
 * starts a thread whose Pump copies bytes both ways between that channel and a socket pair. From
 * then on the session is that thread's to use, since a libssh session is not made for two threads
 * at once.
 */
#include "support/SshTestClient.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace net::test {

namespace {

int Authenticate(ssh_session session, SshTestClient::Auth auth) {
  switch (auth) {
    case SshTestClient::Auth::kNone:
      return ssh_userauth_none(session, nullptr);
    case SshTestClient::Auth::kPassword:
      return ssh_userauth_password(session, nullptr, SshTestClient::kSecret);
    case SshTestClient::Auth::kKeyboardInteractive:
      break;
  }
  // A round may hold no prompts at all and still needs another call to get on; the loop ends at
  // the first code other than SSH_AUTH_INFO.
  int rc = ssh_userauth_kbdint(session, nullptr, nullptr);
  // Answers whatever the server asks, should it ask.
  while (rc == SSH_AUTH_INFO) {
    for (int i = 0; i < ssh_userauth_kbdint_getnprompts(session); ++i) {
      ssh_userauth_kbdint_setanswer(session, unsigned(i), SshTestClient::kSecret);
    }
    rc = ssh_userauth_kbdint(session, nullptr, nullptr);
  }
  return rc;
}

}  // namespace

std::unique_ptr<SshTestClient> SshTestClient::Connect(uint16_t port, std::string* error,
                                                      const std::string& user, Auth auth) {
  std::string ignored;
  if (!error) error = &ignored;
  ssh_session session = ssh_new();
  if (!session) {
    *error = "ssh_new failed";
    return nullptr;
  }
  // The client owns the session from here on, so its destructor frees it on the early returns
  // below.
  std::unique_ptr<SshTestClient> client(new SshTestClient(session));
  const unsigned int portValue = port;
  const long timeoutSeconds = 10;
  const int noConfig = 0;
  ssh_options_set(session, SSH_OPTIONS_HOST, "127.0.0.1");
  ssh_options_set(session, SSH_OPTIONS_PORT, &portValue);
  ssh_options_set(session, SSH_OPTIONS_USER, user.c_str());
  ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeoutSeconds);
  // Keeps the SSH configuration files of whoever runs the tests from changing the options.
  ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &noConfig);
  if (ssh_connect(session) != SSH_OK) {
    *error = std::string("connect: ") + ssh_get_error(session);
    return nullptr;
  }
  // Any host key will do: the tests check the board's key on their own.
  if (Authenticate(session, auth) != SSH_AUTH_SUCCESS) {
    *error = std::string("authentication: ") + ssh_get_error(session);
    return nullptr;
  }
  return client;
}

SshTestClient::~SshTestClient() {
  // The thread uses the raw session and channel pointers, so it must have ended before they are
  // freed.
  if (fBridge) {
    fBridge->Stop();
    fBridge->Join();
  }
  if (fChannel) ssh_channel_free(fChannel);
  ssh_disconnect(fSession);
  ssh_free(fSession);
}

bool SshTestClient::OpenShell() {
  fChannel = ssh_channel_new(fSession);
  // Each step needs the one before, and the first failure ends the chain; the channel is then left
  // for the destructor to free.
  return fChannel && ssh_channel_open_session(fChannel) == SSH_OK &&
         ssh_channel_request_pty_size(fChannel, "ansi", 80, 24) == SSH_OK &&
         ssh_channel_request_shell(fChannel) == SSH_OK;
}

uint16_t SshTestClient::LocalPort() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(ssh_get_fd(fSession), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
}

std::unique_ptr<TestClient> SshTestClient::Bridge() {
  std::unique_ptr<kit::NetEndpoint> mine, theirs;
  if (!fChannel || !kit::NetEndpoint::Pair(&mine, &theirs)) return nullptr;
  ssh_session session = fSession;
  ssh_channel channel = fChannel;
  // The lambda owns its end of the pair, which keeps the descriptor open while Pump runs.
  fBridge =
      kit::SpawnThread("SshBridge", [session, channel, end = std::shared_ptr(std::move(mine))] {
        Pump(session, channel, end->Fd());
      });
  if (!fBridge) return nullptr;
  return std::make_unique<TestClient>(std::move(theirs));
}

void SshTestClient::Pump(ssh_session session, ssh_channel channel, int fd) {
  char buffer[16384];
  kit::ThreadContext& self = *kit::ThisThread::Current();
  while (!self.StopRequested()) {
    pollfd fds[3] = {{ssh_get_fd(session), POLLIN, 0}, {fd, POLLIN, 0}, {self.WakeFd(), POLLIN, 0}};
    if (poll(fds, 3, 50) < 0 && errno != EINTR) return;
    // Drained whatever poll reported, because libssh may already hold channel data that its socket
    // no longer signals; the 50 ms limit above bounds the wait for such data.
    for (;;) {
      const int n = ssh_channel_read_nonblocking(channel, buffer, sizeof buffer, 0);
      if (n < 0 || (n == 0 && (ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel)))) {
        shutdown(fd, SHUT_RDWR);  // the board hung up: so does the test's client
        return;
      }
      if (n == 0) break;
      // A send may take only part of the data: if it takes 6000 of 10000 bytes, the next round
      // sends the other 4000 from offset 6000.
      for (int sent = 0; sent < n;) {
        const ssize_t m = send(fd, buffer + sent, size_t(n - sent), MSG_NOSIGNAL);
        if (m <= 0) return;
        sent += int(m);
      }
    }
    if (fds[1].revents) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        ssh_channel_send_eof(channel);
        ssh_channel_close(channel);
        return;
      }
      if (n > 0 && ssh_channel_write(channel, buffer, uint32_t(n)) != n) return;
    }
  }
}

}  // namespace net::test
