// Terminal I/O under load, beside a bare TCP server measured in the same run.
//
// Key echo: a caller's key until its echo arrives, for 1 and for 500
// connections whose keys are all sent at once; the board echoes through its
// connection looper while a user thread waits in 'gstr', the bare server
// sends the byte straight back from a thread per connection. Text: the time
// from a caller's command until the last byte of a 200-line text has
// arrived, written by the board through 'sstr' and by the bare server as the
// same bytes in one send. Reported time is the mean per connection;
// p50 and p99 are counters. Goal: board echo within 2 times the bare echo at
// 500 connections.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/Log.h"
#include "kit/Looper.h"
#include "kit/NetEndpoint.h"
#include "kit/Thread.h"
#include "net/NetworkThread.h"
#include "protocol/Application.h"
#include "protocol/Connection.h"
#include "protocol/Storage.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTextLines = 200;
constexpr auto kRoundDeadline = std::chrono::seconds(60);

std::string TextLine(int i) {
  return "Line " + std::to_string(i) + " of the benchmark text, about as long as a message line.\n";
}

std::string Text() {
  std::string text;
  for (int i = 1; i <= kTextLines; ++i) text += TextLine(i);
  return text;
}

// The text as a caller receives it: CR LF line ends, a NUL after each line.
std::string TextOnWire() {
  std::string wire;
  for (int i = 1; i <= kTextLines; ++i) {
    std::string line = TextLine(i);
    line.insert(line.size() - 1, 1, '\r');
    wire += line;
    wire += '\0';
  }
  return wire;
}

// Answers the more prompt and the registry's 'ncco'; nothing is paged here.
class Peer : public kit::Looper {
 public:
  explicit Peer(std::string name) : kit::Looper(std::move(name), app::kQueueCapacity) {}

 protected:
  void MessageReceived(kit::Message& message) override {
    kit::Message reply(0);
    if (message.what == storage::kGetMorePrompt) reply.AddString(storage::kFieldMore, "< MORE >");
    message.SendReply(std::move(reply));
  }
};

// A user thread that reads lines and, for a line ending in 't', writes the text.
void BenchUser(kit::Messenger connection, const std::string& text) {
  for (;;) {
    kit::Message request(net::kGetString);
    request.AddInt32(net::kFieldEnum, IO_NORMAL);
    kit::SendStatus status;
    kit::Message reply = connection.SendMessage(std::move(request), &status);
    if (status != kit::SendStatus::kOk || reply.what == kit::kQuitRequested) return;
    std::string line = reply.FindString(net::kFieldString);
    if (line.empty() || line.back() != 't') continue;
    kit::Message write(net::kSendString);
    write.AddString(net::kFieldString, text);
    write.AddInt32(net::kFieldEnum, IO_NORMAL);
    write.AddInt32(net::kFieldPageLength, -1);
    write.AddInt32(net::kFieldScreenWidth, 80);
    connection.SendMessage(std::move(write), &status);
    if (status != kit::SendStatus::kOk) return;
  }
}

struct Board {
  std::shared_ptr<Peer> storage = kit::StartLooper<Peer>("Storage");
  std::shared_ptr<Peer> online = kit::StartLooper<Peer>("Online");
  std::atomic<int> started{0};
  std::unique_ptr<net::CNetworkThread> listener;
  uint16_t port = 0;

  Board() {
    net::NetworkOptions options;
    options.port = 0;
    std::string text = Text();
    listener = std::make_unique<net::CNetworkThread>(
        options, net::ConnectionPeers{storage->GetMessenger(), online->GetMessenger()},
        [this, text](kit::Messenger connection, const std::string& name,
                     const std::string& /*peerAddress*/, const std::string& /*loginName*/) {
          auto thread = kit::SpawnThread(name, [connection, text] { BenchUser(connection, text); });
          started.fetch_add(1);
          return thread;
        });
    port = listener->WaitUntilListening(std::chrono::seconds(5));
  }
};

// One thread per connection: echoes each byte, answers 't' with the text's
// bytes in one send.
struct BareServer {
  std::atomic<int> started{0};
  uint16_t port = 0;
  kit::ThreadHandle acceptor;

  BareServer() {
    std::shared_ptr<kit::NetEndpoint> listener = kit::NetEndpoint::Listen(0, 128);
    port = listener->LocalPort();
    acceptor = kit::SpawnThread("bare-listen", [this, listener] {
      const std::string wire = TextOnWire();
      while (!kit::ThisThread::StopRequested()) {
        std::shared_ptr<kit::NetEndpoint> caller = listener->Accept(-1);
        if (!caller) continue;
        kit::SpawnThread("bare", [caller, wire] {
          char byte;
          while (caller->Receive(&byte, 1) == 1) {
            if (byte != 't') {
              caller->Send(&byte, 1);
              continue;
            }
            caller->Send(wire.data(), wire.size());
          }
        });
        started.fetch_add(1);
      }
    });
  }
};

Board& TheBoard() {
  static Board* board = new Board;
  return *board;
}

BareServer& TheBareServer() {
  static BareServer* server = new BareServer;
  return *server;
}

// A set of callers on one server, reached through one epoll set.
struct Clients {
  std::vector<int> fds;
  int epoll = -1;
  bool typedKey = false;  // the board's line holds the last key typed
};

bool WaitCount(const std::atomic<int>& count, int target) {
  auto end = Clock::now() + std::chrono::seconds(10);
  while (count.load() < target) {
    if (Clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// Connects one at a time, each after the server has taken the previous one,
// so the small listen backlog never overflows.
Clients* Open(uint16_t port, std::atomic<int>& started, int n) {
  auto* clients = new Clients;
  clients->epoll = epoll_create1(EPOLL_CLOEXEC);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < n; ++i) {
    int before = started.load();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !WaitCount(started, before + 1)) {
      std::fprintf(stderr, "cannot open connection %d\n", i);
      return nullptr;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = uint32_t(i);
    epoll_ctl(clients->epoll, EPOLL_CTL_ADD, fd, &event);
    clients->fds.push_back(fd);
  }
  return clients;
}

Clients* Pool(const char* kind, uint16_t port, std::atomic<int>& started, int n) {
  static std::map<std::string, Clients*> pools;
  std::string key = std::string(kind) + "/" + std::to_string(n);
  Clients*& pool = pools[key];
  if (!pool) pool = Open(port, started, n);
  return pool;
}

// Sends payload on every connection and waits until each has received
// expected bytes; returns each connection's time in nanoseconds, or nothing
// at the deadline.
std::vector<double> Round(Clients& clients, const std::string& payload, size_t expected) {
  size_t n = clients.fds.size();
  std::vector<Clock::time_point> sent(n);
  std::vector<size_t> left(n, expected);
  std::vector<double> took(n, 0);
  for (size_t i = 0; i < n; ++i) {
    sent[i] = Clock::now();
    if (send(clients.fds[i], payload.data(), payload.size(), MSG_NOSIGNAL) !=
        ssize_t(payload.size())) {
      return {};
    }
  }
  size_t done = 0;
  auto deadline = Clock::now() + kRoundDeadline;
  std::vector<epoll_event> events(n);
  char buffer[65536];
  while (done < n) {
    if (Clock::now() > deadline) return {};
    int ready = epoll_wait(clients.epoll, events.data(), int(n), 1000);
    for (int e = 0; e < ready; ++e) {
      size_t i = events[e].data.u32;
      ssize_t got;
      while ((got = recv(clients.fds[i], buffer, sizeof buffer, 0)) > 0) {
        if (left[i] == 0) continue;
        left[i] -= std::min(left[i], size_t(got));
        if (left[i] == 0) {
          took[i] = std::chrono::duration<double, std::nano>(Clock::now() - sent[i]).count();
          ++done;
        }
      }
    }
  }
  return took;
}

void Report(benchmark::State& state, std::vector<double>& all) {
  if (all.empty()) return;
  std::sort(all.begin(), all.end());
  state.counters["p50_us"] = all[all.size() / 2] / 1000;
  state.counters["p99_us"] = all[std::min(all.size() - 1, all.size() * 99 / 100)] / 1000;
  state.counters["connections"] = double(state.range(0));
}

// Times rounds of payload -> expected bytes; payloadFor picks each round's payload.
template <typename PayloadFor>
void Measure(benchmark::State& state, Clients* clients, PayloadFor payloadFor, size_t expected) {
  if (!clients) {
    state.SkipWithError("cannot open the connections");
    return;
  }
  std::vector<double> warm = Round(*clients, payloadFor(), expected);
  std::vector<double> all;
  for (auto _ : state) {
    std::vector<double> took = Round(*clients, payloadFor(), expected);
    if (took.empty()) {
      state.SkipWithError("a round missed its deadline");
      return;
    }
    double sum = 0;
    for (double t : took) sum += t;
    state.SetIterationTime(sum / double(took.size()) / 1e9);
    all.insert(all.end(), took.begin(), took.end());
  }
  Report(state, all);
}

void BM_BoardKeyEcho(benchmark::State& state) {
  Board& board = TheBoard();
  Clients* clients = Pool("board-keys", board.port, board.started, int(state.range(0)));
  // Alternating a key and backspace keeps the line short; both are echoed
  // as the key and a NUL.
  auto payload = [clients] {
    clients->typedKey = !clients->typedKey;
    return std::string(clients->typedKey ? "a" : "\b");
  };
  Measure(state, clients, payload, 2);
}

void BM_BareKeyEcho(benchmark::State& state) {
  BareServer& server = TheBareServer();
  Clients* clients = Pool("bare-keys", server.port, server.started, int(state.range(0)));
  Measure(
      state, clients, [] { return std::string("a"); }, 1);
}

void BM_BoardText200(benchmark::State& state) {
  Board& board = TheBoard();
  Clients* clients = Pool("board-text", board.port, board.started, int(state.range(0)));
  // The echo of "t" and of Enter, then the text.
  size_t expected = 2 + 3 + TextOnWire().size();
  Measure(
      state, clients, [] { return std::string("t\r"); }, expected);
}

void BM_BareText200(benchmark::State& state) {
  BareServer& server = TheBareServer();
  Clients* clients = Pool("bare-text", server.port, server.started, int(state.range(0)));
  Measure(
      state, clients, [] { return std::string("t"); }, TextOnWire().size());
}

BENCHMARK(BM_BareKeyEcho)->Arg(1)->Arg(500)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoardKeyEcho)->Arg(1)->Arg(500)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareText200)->Arg(1)->Arg(500)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoardText200)->Arg(1)->Arg(500)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  kit::SetLogEnabled(false);
  // Both ends of every connection live in this process, four pools of up to
  // 500: more descriptors than the usual soft limit of 1024.
  rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Connections, servers and their threads live to the end of the process.
  std::fflush(nullptr);
  _exit(0);
}
