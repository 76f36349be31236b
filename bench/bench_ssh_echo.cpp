// Key echo over SSH beside TCP, against the real board (the tarn program
// with --ssh) in one run.
//
// Every caller connects (an SSH one through libssh's client: key exchange,
// "none", a PTY and a shell), reads the first screen, presses l and waits at
// the login name prompt. Then in each round all callers of one door type a
// key at the same moment, and each times its key until the echo arrives
// (then takes it back with a backspace, which has no echo).
// 1 and 200 callers per door; p50 and p99 over every key of every round.
// Goal: SSH p99 within 1.5x the TCP p99 at 200 callers.
#include <libssh/libssh.h>
#include <sys/resource.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "BoardSpawn.h"
#include "kit/NetEndpoint.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(30);
const std::string kNamePrompt = std::string("Enter username (leave blank for new): ") + '\0';
const std::string kRoomPrompt = std::string("> ") + '\0';

// The board on free ports with a fresh data directory; killed at the end.
class Board {
 public:
  Board() : fScratch("tarn-bench-ssh") {
    // All 200 clients shake hands at once, and from one address.
    if (!fScratch.Start(TARN_BINARY, {"--port", "0", "--ssh", "0", "--handshakes", "256",
                                      "--handshakes-per-address", "256"})) {
      return;
    }
    fPort = fScratch.Port(std::regex("tarn: listening on port ([0-9]+)"));
    fSshPort = fScratch.Port(std::regex("tarn: SSH listening on port ([0-9]+)"));
  }
  uint16_t Port() const { return fPort; }
  uint16_t SshPort() const { return fSshPort; }

 private:
  bench::ScratchBoard fScratch;
  uint16_t fPort = 0;
  uint16_t fSshPort = 0;
};

// One caller at the login name prompt: types a key, waits for bytes.
class Caller {
 public:
  virtual ~Caller() = default;
  virtual bool Send(char key) = 0;
  // Appends what arrives within the deadline; false when nothing can.
  virtual bool Receive(std::string* into) = 0;

  bool ReadUntil(const std::string& suffix) {
    for (auto until = Clock::now() + kDeadline; !fSeen.ends_with(suffix);) {
      if (Clock::now() > until || !Receive(&fSeen)) return false;
    }
    fSeen.clear();
    return true;
  }
  bool ReachNamePrompt() { return ReadUntil(kRoomPrompt) && Send('l') && ReadUntil(kNamePrompt); }
  // The key's echo (the key and its NUL) is what the caller waits for.
  bool Echo(char key) { return Send(key) && ReadUntil(std::string{key, '\0'}); }

 private:
  std::string fSeen;
};

class TcpCaller : public Caller {
 public:
  explicit TcpCaller(uint16_t port) : fEndpoint(kit::NetEndpoint::Connect("127.0.0.1", port)) {
    if (fEndpoint) fEndpoint->SetTimeout(30'000'000);
  }
  bool Send(char key) override { return fEndpoint && fEndpoint->Send(&key, 1) == 1; }
  bool Receive(std::string* into) override {
    char buffer[4096];
    const size_t n = fEndpoint ? fEndpoint->Receive(buffer, sizeof buffer) : 0;
    into->append(buffer, n);
    return n > 0;
  }

 private:
  std::unique_ptr<kit::NetEndpoint> fEndpoint;
};

class SshCaller : public Caller {
 public:
  explicit SshCaller(uint16_t port) : fSession(ssh_new()) {
    const unsigned int value = port;
    const int no = 0;
    ssh_options_set(fSession, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(fSession, SSH_OPTIONS_PORT, &value);
    ssh_options_set(fSession, SSH_OPTIONS_USER, "bench");
    ssh_options_set(fSession, SSH_OPTIONS_PROCESS_CONFIG, &no);
    // As OpenSSH's client does for an interactive session.
    const int yes = 1;
    ssh_options_set(fSession, SSH_OPTIONS_NODELAY, &yes);
    if (ssh_connect(fSession) != SSH_OK || ssh_userauth_none(fSession, nullptr) != SSH_AUTH_SUCCESS)
      return;
    fChannel = ssh_channel_new(fSession);
    if (ssh_channel_open_session(fChannel) != SSH_OK ||
        ssh_channel_request_pty_size(fChannel, "ansi", 80, 24) != SSH_OK ||
        ssh_channel_request_shell(fChannel) != SSH_OK) {
      ssh_channel_free(fChannel);
      fChannel = nullptr;
    }
  }
  ~SshCaller() override {
    if (fChannel) ssh_channel_free(fChannel);
    ssh_disconnect(fSession);
    ssh_free(fSession);
  }
  bool Send(char key) override { return fChannel && ssh_channel_write(fChannel, &key, 1) == 1; }
  bool Receive(std::string* into) override {
    char buffer[4096];
    const int n =
        fChannel ? ssh_channel_read_timeout(fChannel, buffer, sizeof buffer, 0, 30'000) : 0;
    if (n > 0) into->append(buffer, size_t(n));
    return n > 0;
  }

 private:
  ssh_session fSession;
  ssh_channel fChannel = nullptr;
};

struct Figures {
  double p50 = 0, p99 = 0;  // ms
  size_t samples = 0, failed = 0;
};

// All callers type one key at the same moment, rounds times.
Figures EchoRounds(std::vector<std::unique_ptr<Caller>>& callers, int rounds) {
  std::vector<std::vector<double>> times(callers.size());
  std::vector<size_t> failed(callers.size());
  std::barrier start(std::ptrdiff_t(callers.size()));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < callers.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int r = 0; r < rounds; ++r) {
        // The name line holds 255 keys: each key is taken back (no echo)
        // before the next round.
        if (r > 0 && !failed[i]) callers[i]->Send('\b');
        start.arrive_and_wait();
        const auto begun = Clock::now();
        if (!failed[i] && callers[i]->Echo('a')) {
          // The first round only warms up (every client thread's first wake).
          if (r == 0) continue;
          times[i].push_back(
              std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
        } else {
          ++failed[i];
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<double> all;
  Figures figures;
  for (size_t i = 0; i < callers.size(); ++i) {
    all.insert(all.end(), times[i].begin(), times[i].end());
    figures.failed += failed[i];
  }
  std::sort(all.begin(), all.end());
  figures.samples = all.size();
  if (!all.empty()) {
    figures.p50 = all[all.size() / 2];
    figures.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return figures;
}

template <typename T>
std::vector<std::unique_ptr<Caller>> AtNamePrompt(int count, uint16_t port, size_t* failed) {
  std::vector<std::unique_ptr<Caller>> callers(static_cast<size_t>(count));
  std::vector<std::thread> threads;
  std::vector<char> ok(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      callers[size_t(i)] = std::make_unique<T>(port);
      ok[size_t(i)] = callers[size_t(i)]->ReachNamePrompt();
    });
  }
  for (auto& t : threads) t.join();
  *failed = size_t(std::count(ok.begin(), ok.end(), 0));
  return callers;
}

}  // namespace

int main() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  ssh_init();
  Board board;
  if (board.Port() == 0 || board.SshPort() == 0) {
    std::fprintf(stderr, "bench_ssh_echo: the board did not start\n");
    return 1;
  }
  std::printf("Key echo at the login name prompt, TCP and SSH callers of one board\n");
  std::printf("%8s %7s %10s %10s %10s %10s %9s %9s\n", "callers", "keys", "TCP p50", "TCP p99",
              "SSH p50", "SSH p99", "p50 x", "p99 x");
  bool met = false;
  for (int count : {1, 200}) {
    const int rounds = count == 1 ? 501 : 26;
    size_t tcpLost = 0, sshLost = 0;
    auto tcp = AtNamePrompt<TcpCaller>(count, board.Port(), &tcpLost);
    auto ssh = AtNamePrompt<SshCaller>(count, board.SshPort(), &sshLost);
    if (tcpLost || sshLost) {
      std::printf("%8d: %zu TCP and %zu SSH callers did not reach the name prompt\n", count,
                  tcpLost, sshLost);
      return 1;
    }
    const Figures t = EchoRounds(tcp, rounds);
    const Figures s = EchoRounds(ssh, rounds);
    std::printf("%8d %7zu %7.3f ms %7.3f ms %7.3f ms %7.3f ms %8.2fx %8.2fx", count, t.samples,
                t.p50, t.p99, s.p50, s.p99, s.p50 / t.p50, s.p99 / t.p99);
    if (t.failed || s.failed)
      std::printf("  (%zu TCP, %zu SSH keys unanswered)", t.failed, s.failed);
    std::printf("\n");
    if (count == 200) met = !t.failed && !s.failed && s.p99 <= 1.5 * t.p99;
  }
  std::printf("Goal: SSH p99 within 1.5x TCP p99 at 200 callers: %s\n", met ? "met" : "NOT met");
  return 0;
}
