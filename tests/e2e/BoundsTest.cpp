// The real board's bounds: clients that stall in the SSH or the web
// handshake, by the hundred from a few addresses, take no more than the
// handshake bounds allow, while TCP, SSH and web callers log in under a
// descriptor limit of 256, and the board's threads and descriptors come back
// when the stalls end; a handshake over a bound is refused at once; a caller
// beyond --max-callers reads that the board is full, whatever its transport;
// the service unit's limits fit the bounds they give.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BoardProcess.h"
#include "Caller.h"
#include "frontdoors/web/WebRequest.h"
#include "net/NetworkThread.h"
#include "support/SshTestClient.h"
#include "support/WebTestClient.h"

namespace e2e {
namespace {

using net::test::SshTestClient;
using net::test::TestClient;
using net::test::WebTestClient;
using namespace std::chrono_literals;

// A client that connects from source (an address of 127.0.0.0/8) to the
// board, sends its first bytes and then nothing more.
class Stall {
 public:
  Stall(const char* source, uint16_t port, std::string_view first) {
    fFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, source, &address.sin_addr);
    if (fFd < 0 || bind(fFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      Close();
      return;
    }
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      Close();
      return;
    }
    if (!first.empty()) send(fFd, first.data(), first.size(), MSG_NOSIGNAL);
  }
  ~Stall() { Close(); }
  Stall(const Stall&) = delete;
  Stall& operator=(const Stall&) = delete;

  bool Connected() const { return fFd >= 0 || fClosed; }
  // Reads what has come, without waiting; true once the board has closed.
  bool Closed() {
    char buffer[4096];
    while (fFd >= 0 && !fClosed) {
      const ssize_t n = recv(fFd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        fReceived.append(buffer, size_t(n));
        continue;
      }
      fClosed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
      break;
    }
    return fClosed;
  }
  const std::string& Received() const { return fReceived; }
  void Close() {
    if (fFd >= 0) close(fFd);
    fFd = -1;
  }

 private:
  int fFd = -1;
  bool fClosed = false;
  std::string fReceived;
};

using Stalls = std::vector<std::unique_ptr<Stall>>;

void Open(Stalls* stalls, const char* source, uint16_t port, std::string_view first, int count) {
  for (int i = 0; i < count; ++i) {
    stalls->push_back(std::make_unique<Stall>(source, port, first));
    ASSERT_TRUE(stalls->back()->Connected()) << source << ": " << strerror(errno);
  }
}

// Waits until closed of the stalls have been closed by the board (a little
// longer than that, for one too many); how many were.
int WaitClosed(Stalls& stalls, int closed, std::chrono::seconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    int count = 0;
    for (auto& stall : stalls) count += stall->Closed();
    if (count > closed || std::chrono::steady_clock::now() > until) return count;
    if (count == closed) {
      std::this_thread::sleep_for(200ms);
      int again = 0;
      for (auto& stall : stalls) again += stall->Closed();
      return again;
    }
    std::this_thread::sleep_for(20ms);
  }
}

int CountOf(const std::string& text, const std::string& needle) {
  int count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

// The whole of a web door's refusal when it is busy.
const std::string k503 = frontdoors::web::Refusal(503, "").bytes;
// The start of a web request that never ends.
constexpr std::string_view kHalfRequest = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\n";
constexpr std::string_view kSshBanner = "SSH-2.0-Stall\r\n";

// The board under a limit of its own (soft and hard), as a service sets it.
std::vector<std::string> WithDescriptorLimit(int limit) {
  return {"/usr/bin/prlimit", "--nofile=" + std::to_string(limit) + ":" + std::to_string(limit)};
}

std::unique_ptr<Caller> SshCaller(uint16_t port,
                                  std::vector<std::unique_ptr<SshTestClient>>* keep) {
  std::string error;
  auto ssh = SshTestClient::Connect(port, &error);
  EXPECT_TRUE(ssh) << error;
  if (!ssh || !ssh->OpenShell()) return nullptr;
  auto caller = std::make_unique<Caller>(ssh->Bridge());
  keep->push_back(std::move(ssh));
  return caller;
}

std::unique_ptr<Caller> WebCaller(uint16_t port,
                                  std::vector<std::unique_ptr<WebTestClient>>* keep) {
  auto web = WebTestClient::Open(port);
  EXPECT_TRUE(web);
  if (!web) return nullptr;
  auto caller = std::make_unique<Caller>(web->Bridge());
  keep->push_back(std::move(web));
  return caller;
}

void RaiseOwnDescriptorLimit() {
  rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// 400 stalled handshakes from two addresses would hold 800 descriptors of a
// board that may have 256; the bounds let 4 per address in, 16 in all, and
// turn the rest away at once.
TEST(BoundsTest, StalledHandshakesLeaveTheBoardToItsCallersAndTheirResourcesComeBack) {
  RaiseOwnDescriptorLimit();
  BoardProcess board({"--ssh", "0", "--web", "0", "--handshakes", "16", "--handshakes-per-address",
                      "4", "--ssh-wait", "120", "--web-wait", "120"},
                     "", WithDescriptorLimit(256));
  ASSERT_NE(board.Port(), 0) << board.Log();
  const uint16_t webPort = board.WebPort();
  ASSERT_NE(webPort, 0) << board.Log();
  // 256 less 64 reserved and 2 doors x 16 handshakes x 2, six each.
  EXPECT_THAT(board.Log(), HasSubstr("at most 21 callers at once (descriptor limit 256)\n"));
  {
    Caller warm(board.Port());
    warm.Command("");
    warm.CreateAccount("Warm", "pw");
  }
  // The figures the stalls must leave the board at. No login checks a
  // password here, so no password helper comes or goes to change them.
  std::this_thread::sleep_for(500ms);
  const Figures start = WaitFigures(board.Pid(), ReadFigures(board.Pid()), 1s);

  Stalls web, ssh;
  for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
    Open(&web, source, webPort, kHalfRequest, 100);
    Open(&ssh, source, board.SshPort(), kSshBanner, 100);
  }
  EXPECT_EQ(WaitClosed(web, 192, 30s), 192);
  EXPECT_EQ(WaitClosed(ssh, 192, 30s), 192);
  int answered503 = 0, greeted = 0;
  for (auto& stall : web) answered503 += stall->Closed() && stall->Received() == k503;
  for (auto& stall : ssh) greeted += !stall->Closed() && stall->Received().starts_with("SSH-2.0-");
  EXPECT_EQ(answered503, 192);
  EXPECT_EQ(greeted, 8);
  // One line for each door's flood, however many it turned away.
  const std::string log = board.Log();
  EXPECT_EQ(CountOf(log,
                    "web handshakes at their bound (16 at once, 4 from one address): 1 "
                    "caller turned away (answered 503)\n"),
            1)
      << log;
  EXPECT_EQ(CountOf(log,
                    "SSH handshakes at their bound (16 at once, 4 from one address): 1 "
                    "caller turned away (closed)\n"),
            1)
      << log;
  EXPECT_EQ(CountOf(log, "at their bound"), 2) << log;
  // Each handshake held: its thread, its socket and the thread's wake
  // descriptor.
  const Figures stalled =
      WaitFigures(board.Pid(), {start.threads + 16, start.descriptors + 32, -1}, 10s);
  EXPECT_EQ(stalled.threads, start.threads + 16);
  EXPECT_EQ(stalled.descriptors, start.descriptors + 32);

  {
    std::vector<std::unique_ptr<SshTestClient>> sshClients;
    std::vector<std::unique_ptr<WebTestClient>> webClients;
    std::vector<std::unique_ptr<Caller>> callers;
    callers.push_back(std::make_unique<Caller>(board.Port()));
    callers.push_back(SshCaller(board.SshPort(), &sshClients));
    callers.push_back(WebCaller(webPort, &webClients));
    const char* names[] = {"ByTcp", "BySsh", "ByWeb"};
    for (size_t i = 0; i < callers.size(); ++i) {
      SCOPED_TRACE(names[i]);
      ASSERT_TRUE(callers[i] && callers[i]->Connected());
      EXPECT_THAT(callers[i]->Command(""), EndsWith(kLobbyPrompt));
      EXPECT_THAT(callers[i]->CreateAccount(names[i], "pw"), HasSubstr(kLobbyPrompt));
    }
    for (auto& caller : callers) {
      caller->Client().Send("ty");
      EXPECT_TRUE(caller->Client().WaitClosed(10s));
    }
  }

  web.clear();
  ssh.clear();
  const Figures after = WaitFigures(board.Pid(), start, 30s);
  EXPECT_EQ(after.threads, start.threads);
  EXPECT_EQ(after.descriptors, start.descriptors);
}

// A door holding its 3 handshakes, 2 of them from 127.0.0.2.
struct Door {
  const char* name;
  std::function<uint16_t(const BoardProcess&)> port;
  std::string_view first;     // what a stalled client sends
  std::string refused;        // what a refused client reads before the close
  std::string_view greeting;  // how a client let in knows it
  const char* logged;
};

TEST(BoundsTest, AHandshakeOverEitherBoundIsRefusedAtOnceAndOneLineSaysSo) {
  RaiseOwnDescriptorLimit();
  BoardProcess board({"--ssh", "0", "--web", "0", "--handshakes", "3", "--handshakes-per-address",
                      "2", "--ssh-wait", "60", "--web-wait", "60"});
  ASSERT_NE(board.Port(), 0) << board.Log();
  ASSERT_NE(board.WebPort(), 0) << board.Log();
  const Door doors[] = {
      {"web", [](const BoardProcess& b) { return b.WebPort(); }, kHalfRequest, k503,
       "HTTP/1.1 200 OK\r\n",
       "web handshakes at their bound (3 at once, 2 from one address): 1 "
       "caller turned away (answered 503)\n"},
      {"SSH", [](const BoardProcess& b) { return b.SshPort(); }, kSshBanner, "", "SSH-2.0-",
       "SSH handshakes at their bound (3 at once, 2 from one address): 1 caller turned away "
       "(closed)\n"},
  };
  for (const Door& door : doors) {
    SCOPED_TRACE(door.name);
    const uint16_t port = door.port(board);
    Stalls held;
    Open(&held, "127.0.0.2", port, door.first, 2);
    Open(&held, "127.0.0.3", port, door.first, 1);
    // The third from one address, then the fourth in all; they send nothing,
    // so what they read is all the door said.
    for (const char* source : {"127.0.0.2", "127.0.0.4"}) {
      SCOPED_TRACE(source);
      Stalls one;
      one.push_back(std::make_unique<Stall>(source, port, ""));
      EXPECT_EQ(WaitClosed(one, 1, 5s), 1);
      EXPECT_EQ(one[0]->Received(), door.refused);
    }
    for (auto& stall : held) EXPECT_FALSE(stall->Closed());
    // A place given back is a place for the next, once the door has seen
    // the hang-up.
    held.pop_back();
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string_view first = door.first == kSshBanner ? kSshBanner : request;
    const auto until = std::chrono::steady_clock::now() + 10s;
    std::string greeted;
    while (!greeted.starts_with(door.greeting) && std::chrono::steady_clock::now() < until) {
      Stall next("127.0.0.4", port, first);
      while (!next.Received().starts_with(door.greeting) && !next.Closed() &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
      }
      greeted = next.Received();
    }
    EXPECT_THAT(greeted, StartsWith(door.greeting));
    EXPECT_EQ(CountOf(board.Log(), door.logged), 1) << board.Log();
  }
}

TEST(BoundsTest, ACallerBeyondMaxCallersReadsTheBoardIsFullOverEveryTransport) {
  BoardProcess board({"--ssh", "0", "--web", "0", "--max-callers", "2"});
  ASSERT_NE(board.Port(), 0) << board.Log();
  const uint16_t webPort = board.WebPort();
  ASSERT_NE(webPort, 0) << board.Log();
  EXPECT_THAT(board.Log(), HasSubstr("at most 2 callers at once\n"));
  auto first = std::make_unique<Caller>(board.Port());
  auto second = std::make_unique<Caller>(board.Port());
  EXPECT_THAT(first->Command(""), EndsWith(kLobbyPrompt));
  EXPECT_THAT(second->Command(""), EndsWith(kLobbyPrompt));

  const std::string full = Piece(std::string(net::kBoardFullText));
  std::vector<std::unique_ptr<SshTestClient>> sshClients;
  std::vector<std::unique_ptr<WebTestClient>> webClients;
  struct {
    const char* transport;
    std::function<std::unique_ptr<Caller>()> call;
  } cases[] = {
      {"TCP", [&] { return std::make_unique<Caller>(board.Port()); }},
      {"SSH", [&] { return SshCaller(board.SshPort(), &sshClients); }},
      {"web", [&] { return WebCaller(webPort, &webClients); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transport);
    auto third = c.call();
    ASSERT_TRUE(third && third->Connected());
    EXPECT_TRUE(third->Client().WaitClosed(10s));
    EXPECT_EQ(third->Client().Received(), full);
  }
  // Turned away, they took no connection number; one line says so.
  const std::string log = board.Log();
  EXPECT_THAT(log, Not(HasSubstr("connection 2 from")));
  EXPECT_EQ(CountOf(log,
                    "callers at their bound (2 at once): 1 caller turned away (told the "
                    "board is full)\n"),
            1)
      << log;
  EXPECT_EQ(CountOf(log, "at their bound"), 1) << log;

  // A caller who leaves makes room for the next (once its connection has
  // wound down).
  first->Client().Close();
  const auto until = std::chrono::steady_clock::now() + 10s;
  std::unique_ptr<Caller> next;
  while (std::chrono::steady_clock::now() < until) {
    next = std::make_unique<Caller>(board.Port());
    if (next->Client().ReadUntil([](const std::string& r) { return r.ends_with(kLobbyPrompt); },
                                 2s)) {
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(next);
  EXPECT_THAT(next->Client().Received(), EndsWith(kLobbyPrompt));
}

// The unit's LimitNOFILE gives the board the caller bound its comment
// names, and its TasksMax covers that many callers' threads, the
// handshakes' and the board's own.
TEST(BoundsTest, TheServiceUnitsLimitsFitTheBoundsTheyGive) {
  std::ifstream unit(TARN_SOURCE_DIR "/packaging/tarn.service.in");
  std::stringstream text;
  text << unit.rdbuf();
  std::smatch files, tasks;
  const std::string content = text.str();
  ASSERT_TRUE(std::regex_search(content, files, std::regex("\nLimitNOFILE=([0-9]+)\n")));
  ASSERT_TRUE(std::regex_search(content, tasks, std::regex("\nTasksMax=([0-9]+)\n")));
  const int limit = std::stoi(files[1]);
  BoardProcess board({"--ssh", "0", "--web", "0"}, "", WithDescriptorLimit(limit));
  ASSERT_NE(board.Port(), 0) << board.Log();
  std::smatch bound;
  const std::string log = board.Log();
  ASSERT_TRUE(std::regex_search(log, bound, std::regex("at most ([0-9]+) callers at once"))) << log;
  const long callers = std::stol(bound[1]);
  EXPECT_THAT(content, HasSubstr(" = " + std::to_string(callers) + "\n"))
      << "the unit says another";
  // Three threads a caller through a front door, one a handshake (64 each
  // door), and the board's own, which an idle board shows, within the 256
  // the unit keeps for them, its helpers and doors.
  const Figures idle = ReadFigures(board.Pid());
  EXPECT_LT(idle.threads, 256 / 4);
  EXPECT_GE(std::stol(tasks[1]), 3 * callers + 2 * 64 + 256);
}

}  // namespace
}  // namespace e2e
