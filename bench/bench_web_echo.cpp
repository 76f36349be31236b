// Key echo through the web terminal beside TCP, on the same board in the
// same run: the real board (the tarn program, --web 0) with N callers on
// each door, every one connected and sitting at the login name prompt.
// A round: every caller of one door types a key at the same moment
// ('a' and backspace in turn, so the line never grows) and times it until
// its echo arrives; the doors take rounds in turn. p50 and p99 per door at
// 1 and 200 callers, and web / TCP. Goal: web p99 within 1.5x TCP p99 at
// 200 callers.
//   bench_web_echo [ROUNDS_AT_200]
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "BoardSpawn.h"
#include "frontdoors/web/WebFrame.h"
#include "kit/NetEndpoint.h"

namespace {

using Clock = std::chrono::steady_clock;

// The first screen ends at the Lobby's prompt; 'l' asks for the name.
const std::string kLobbyPrompt = std::string("  Lobby\0> \0", 11);
const std::string kNamePrompt = std::string("Enter username (leave blank for new): \0", 39);
constexpr auto kWait = std::chrono::seconds(20);

// The board in a process of its own, on free ports, with a fresh data
// directory; killed at the end.
class Board {
 public:
  Board() : fScratch("tarn-web-bench") {
    if (!fScratch.Start(TARN_BINARY, {"--port", "0", "--web", "0"})) return;
    tcpPort = fScratch.Port(std::regex("tarn: listening on port ([0-9]+)"));
    webPort = fScratch.Port(std::regex("web terminal listening on port ([0-9]+)"));
  }
  uint16_t tcpPort = 0;
  uint16_t webPort = 0;

 private:
  bench::ScratchBoard fScratch;
};

// One caller of either door: the terminal bytes it received, decoded from
// the WebSocket's frames for a web caller.
struct Caller {
  std::unique_ptr<kit::NetEndpoint> endpoint;
  bool web = false;
  std::string raw;       // a web caller's bytes not yet decoded
  std::string received;  // terminal bytes
  Clock::time_point sent;
  bool echoed = false;

  void Take(const char* bytes, size_t n) {
    if (!web) return received.append(bytes, n), void();
    raw.append(bytes, n);
    frontdoors::ws::FrameHeader header;
    while (frontdoors::ws::ParseFrameHeader(raw, &header) &&
           raw.size() >= header.size + header.length) {
      if (header.opcode == frontdoors::ws::kBinary)
        received.append(raw, header.size, header.length);
      raw.erase(0, header.size + size_t(header.length));
    }
  }
  bool Type(char key) {
    const std::string bytes =
        web ? frontdoors::ws::EncodeFrame(frontdoors::ws::kBinary, std::string(1, key), true,
                                          "\x5a\xa5\x0f\xf0")
            : std::string(1, key);
    return endpoint->Send(bytes.data(), bytes.size()) == ssize_t(bytes.size());
  }
  // Reads until received holds text (and forgets up to it).
  bool Until(const std::string& text) {
    endpoint->SetTimeout(std::chrono::microseconds(kWait).count());
    char buffer[16384];
    for (;;) {
      if (size_t at = received.find(text); at != std::string::npos) {
        received.erase(0, at + text.size());
        return true;
      }
      size_t n = endpoint->Receive(buffer, sizeof buffer);
      if (n == 0) return false;
      Take(buffer, n);
    }
  }
};

std::unique_ptr<Caller> Open(const Board& board, bool web) {
  auto caller = std::make_unique<Caller>();
  caller->web = web;
  caller->endpoint = kit::NetEndpoint::Connect("127.0.0.1", web ? board.webPort : board.tcpPort);
  if (!caller->endpoint) return nullptr;
  if (web) {
    const std::string host = "127.0.0.1:" + std::to_string(board.webPort);
    const std::string request = "GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n";
    caller->endpoint->Send(request.data(), request.size());
    // The 101's head, read as if it were terminal bytes, then frames.
    caller->web = false;
    if (!caller->Until("\r\n\r\n")) return nullptr;
    caller->web = true;
    std::string early;
    early.swap(caller->received);
    caller->Take(early.data(), early.size());
  }
  if (!caller->Until(kLobbyPrompt) || !caller->Type('l') || !caller->Until(kNamePrompt)) {
    return nullptr;
  }
  return caller;
}

// One round: every caller types key at once; each one's time until its
// echo, in milliseconds, onto samples. False when an echo never came.
bool Round(std::vector<std::unique_ptr<Caller>>& callers, int epoll, char key,
           std::vector<double>* samples) {
  for (auto& caller : callers) {
    caller->received.clear();
    caller->echoed = false;
    caller->sent = Clock::now();
    if (!caller->Type(key)) return false;
  }
  size_t left = callers.size();
  const auto until = Clock::now() + kWait;
  epoll_event events[256];
  char buffer[16384];
  while (left > 0) {
    if (Clock::now() > until) return false;
    int n = epoll_wait(epoll, events, 256, 1000);
    for (int i = 0; i < n; ++i) {
      auto* caller = static_cast<Caller*>(events[i].data.ptr);
      ssize_t got = recv(caller->endpoint->Fd(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (got <= 0) continue;
      caller->Take(buffer, size_t(got));
      if (!caller->echoed && caller->received.find(key) != std::string::npos) {
        caller->echoed = true;
        samples->push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - caller->sent).count());
        --left;
      }
    }
  }
  return true;
}

double Percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  size_t at = size_t(p / 100.0 * double(samples.size() - 1) + 0.5);
  return samples[std::min(at, samples.size() - 1)];
}

struct Figures {
  double tcp50, tcp99, web50, web99;
};

bool Measure(const Board& board, int count, int rounds, Figures* figures) {
  std::vector<std::unique_ptr<Caller>> doors[2];  // TCP, web
  int epolls[2] = {epoll_create1(EPOLL_CLOEXEC), epoll_create1(EPOLL_CLOEXEC)};
  for (int door = 0; door < 2; ++door) {
    for (int i = 0; i < count; ++i) {
      auto caller = Open(board, door == 1);
      if (!caller) {
        std::fprintf(stderr, "caller %d of the %s door did not reach the name prompt\n", i,
                     door ? "web" : "TCP");
        return false;
      }
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.ptr = caller.get();
      epoll_ctl(epolls[door], EPOLL_CTL_ADD, caller->endpoint->Fd(), &event);
      doors[door].push_back(std::move(caller));
    }
  }
  std::vector<double> samples[2];
  // A few untimed rounds first: threads and buffers warm.
  for (int round = -4; round < rounds; ++round) {
    const char key = round % 2 == 0 ? 'a' : '\b';
    for (int door = 0; door < 2; ++door) {
      std::vector<double> taken;
      if (!Round(doors[door], epolls[door], key, &taken)) {
        std::fprintf(stderr, "an echo on the %s door never came\n", door ? "web" : "TCP");
        return false;
      }
      if (round >= 0) samples[door].insert(samples[door].end(), taken.begin(), taken.end());
    }
  }
  close(epolls[0]);
  close(epolls[1]);
  *figures = {Percentile(samples[0], 50), Percentile(samples[0], 99), Percentile(samples[1], 50),
              Percentile(samples[1], 99)};
  return true;
}

void RaiseDescriptorLimit() {
  rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace

int main(int argc, char** argv) {
  const int roundsAt200 = argc > 1 ? std::max(2, std::atoi(argv[1])) : 100;
  RaiseDescriptorLimit();
  Board board;
  if (!board.tcpPort || !board.webPort) {
    std::fprintf(stderr, "bench_web_echo: the board did not start\n");
    return 1;
  }
  std::printf("Key echo at the login name prompt, TCP and web terminal on the same board\n");
  std::printf("%8s %7s %10s %10s %10s %10s %9s %9s\n", "callers", "rounds", "tcp p50", "tcp p99",
              "web p50", "web p99", "p50 x", "p99 x");
  bool met = true;
  for (int count : {1, 200}) {
    const int rounds = count == 1 ? 2000 : roundsAt200;
    Figures f{};
    if (!Measure(board, count, rounds, &f)) return 1;
    std::printf("%8d %7d %8.3f ms %8.3f ms %8.3f ms %8.3f ms %8.2fx %8.2fx\n", count, rounds,
                f.tcp50, f.tcp99, f.web50, f.web99, f.web50 / f.tcp50, f.web99 / f.tcp99);
    if (count == 200) met = f.web99 <= 1.5 * f.tcp99;
  }
  std::printf("Goal: web p99 within 1.5x TCP p99 at 200 callers: %s\n", met ? "met" : "NOT met");
  return 0;
}
