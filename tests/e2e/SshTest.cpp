// The SSH front door of the real board: OpenSSH's and libssh's clients see
// what a TCP caller sees, create accounts, post and hang up; what the door
// refuses; clients that never get through the handshake; the host key.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "BoardProcess.h"
#include "Caller.h"
#include "SshCallers.h"
#include "kit/Files.h"
#include "protocol/Commands.h"
#include "support/SshTestClient.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

enum class Client { kOpenSsh, kLibssh };

const char* NameOf(Client client) {
  return client == Client::kOpenSsh ? "OpenSSH" : "libssh";
}

// How often text occurs in the log.
int CountOf(const std::string& log, const std::string& text) {
  int count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

class SshTest : public BoardTest {
 protected:
  SshTest() : BoardTest({"--ssh", "0", "--ssh-wait", "1"}) {}
  void SetUp() override {
    BoardTest::SetUp();
    ASSERT_NE(board.SshPort(), 0) << board.Log();
  }

  // A caller through either client, its transport kept until the test ends;
  // libssh's authenticates as user.
  std::unique_ptr<Caller> CallIn(Client client, const std::string& user = "anything") {
    std::unique_ptr<net::test::TestClient> bytes;
    if (client == Client::kOpenSsh) {
      fOpenSsh.push_back(std::make_unique<OpenSshCaller>(board.SshPort()));
      bytes = fOpenSsh.back()->TakeClient();
    } else {
      std::string error;
      auto ssh = net::test::SshTestClient::Connect(board.SshPort(), &error, user);
      EXPECT_TRUE(ssh) << error;
      if (!ssh) return nullptr;
      EXPECT_TRUE(ssh->OpenShell()) << ssh_get_error(ssh->Session());
      bytes = ssh->Bridge();
      fLibssh.push_back(std::move(ssh));
    }
    EXPECT_TRUE(bytes);
    return bytes ? std::make_unique<Caller>(std::move(bytes)) : nullptr;
  }

  // Waits until the log holds text; false at the deadline.
  bool WaitLogged(const std::string& text, int count = 1) {
    auto until = std::chrono::steady_clock::now() + 10s;
    while (CountOf(board.Log(), text) < count) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  std::vector<std::unique_ptr<OpenSshCaller>> fOpenSsh;
  std::vector<std::unique_ptr<net::test::SshTestClient>> fLibssh;
};

TEST_F(SshTest, TheFirstScreenIsTheTcpCallersByteForByte) {
  const std::string tcp = Connect()->Command("");
  ASSERT_THAT(tcp, EndsWith(kLobbyPrompt));
  for (Client client : {Client::kOpenSsh, Client::kLibssh}) {
    SCOPED_TRACE(NameOf(client));
    auto caller = CallIn(client);
    ASSERT_TRUE(caller);
    EXPECT_EQ(caller->Command(""), tcp);
  }
}

TEST_F(SshTest, AnyNameWithNonePasswordOrKeyboardInteractiveOpensTheShell) {
  using Auth = net::test::SshTestClient::Auth;
  const std::string firstScreen = Connect()->Command("");
  for (Auth auth : {Auth::kNone, Auth::kPassword, Auth::kKeyboardInteractive}) {
    SCOPED_TRACE(int(auth));
    std::string error;
    auto ssh = net::test::SshTestClient::Connect(board.SshPort(), &error, "any name", auth);
    ASSERT_TRUE(ssh) << error;
    ASSERT_TRUE(ssh->OpenShell());
    // The board's own login is the way in: the first screen as ever.
    EXPECT_EQ(Caller(ssh->Bridge()).Command(""), firstScreen);
  }
  // What was typed to SSH is nowhere in the log.
  EXPECT_THAT(board.Log(), Not(HasSubstr(net::test::SshTestClient::kSecret)));
}

TEST_F(SshTest, CallersCreateAccountsPostAndTheirHangUpLeavesTheList) {
  auto watcher = ConnectAtPrompt();
  watcher->CreateAccount("Watcher", "w");
  int connection = 1;
  size_t posts = 1;  // the room's listing starts with its settings file
  for (Client client : {Client::kOpenSsh, Client::kLibssh}) {
    SCOPED_TRACE(NameOf(client));
    const std::string name = std::string("Via") + NameOf(client);
    auto caller = CallIn(client);
    ASSERT_TRUE(caller);
    caller->Command("");
    EXPECT_THAT(caller->CreateAccount(name, "secret"), HasSubstr(RoomPrompt("  Lobby")));
    caller->Post("  Lobby", "Posted over " + std::string(NameOf(client)) + "\n");
    CPost post = ReadPost("  Lobby", posts++);
    EXPECT_EQ(post.GetUsername(), name);
    EXPECT_EQ(post.GetPost(), "Posted over " + std::string(NameOf(client)) + "\n");
    EXPECT_THAT(watcher->Command("w"), HasSubstr(name));

    // The log knows the caller by its transport's address, not the pair's.
    std::smatch match;
    const std::string log = board.Log();
    const std::regex from("connection " + std::to_string(connection) +
                          " from (127\\.0\\.0\\.1:[0-9]+)");
    ASSERT_TRUE(std::regex_search(log, match, from)) << log;
    const std::string peer = match[1];
    caller->Client().Close();
    EXPECT_TRUE(WaitLogged("connection " + std::to_string(connection) + " (" + peer + ") closed"));
    const auto gone = Not(HasSubstr(name));
    EXPECT_THAT(watcher->CommandUntil("w", gone, 100), gone);
    ++connection;
  }
}

// The name given to SSH, when it is an account's, is the login's name: the
// password is asked right after the banner and checked as at any login.
TEST_F(SshTest, AnAccountsNameGivenToSshIsAskedOnlyForItsPassword) {
  const std::string firstScreen = Connect()->Command("");
  const size_t counts = firstScreen.find(CountsOf(0, 0));
  ASSERT_NE(counts, std::string::npos);
  const std::string banner = firstScreen.substr(0, counts);
  auto bob = ConnectAtPrompt();
  bob->CreateAccount("Bob", "pw");  // and stays online
  auto ann = ConnectAtPrompt();
  ann->CreateAccount("Ann", "pw");
  ann->Command(".ts");

  const std::string loggedIn = Piece(std::string(commands::kLoggedInGuide));
  const std::string guest = Piece(std::string(commands::kGuestGuide));
  const std::string failed = Piece("\nLogin Failed.\n");
  static const struct {
    const char* user;
    const char* password;
    std::string answer;  // after the password
    const std::string& guide;
  } cases[] = {
      {"Ann", "pw", "", loggedIn},
      {"Ann", "wrong", Piece("\nBad password.\n") + failed, guest},
      {"Bob", "pw", Piece("Bob is already logged in!\n") + failed, guest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.password);
    auto caller = CallIn(Client::kLibssh, c.user);
    ASSERT_TRUE(caller);
    EXPECT_EQ(caller->Until("", Piece("\nEnter password: ")), banner + Piece("\nEnter password: "));
    const std::string seen = caller->Command(std::string(c.password) + "\r");
    EXPECT_THAT(seen, StartsWith(c.answer));
    EXPECT_THAT(seen, HasSubstr(c.guide));
    caller->Command(".ts");
  }
  // A name without an account gets the first screen as ever.
  auto stranger = CallIn(Client::kLibssh, "Nobody");
  ASSERT_TRUE(stranger);
  EXPECT_EQ(stranger->Command(""), firstScreen);
}

TEST_F(SshTest, OpenSshsRequestsBeyondTheShellAreRefused) {
  const std::string target = "127.0.0.1:" + std::to_string(board.Port());
  struct {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"anything@127.0.0.1", "echo", "hi"}, "exec request failed on channel 0"},
      {{"-s", "anything@127.0.0.1", "sftp"}, "subsystem request failed on channel 0"},
      {{"-W", target, "anything@127.0.0.1"}, "stdio forwarding failed"},
      {{"-N", "-o", "ExitOnForwardFailure=yes", "-R", "0:" + target, "anything@127.0.0.1"},
       "remote port forwarding failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    std::string output;
    EXPECT_EQ(RunSsh(board.SshPort(), c.args, &output), 255);
    EXPECT_THAT(output, HasSubstr(c.said));
  }
  // Nothing of those reached the board as a caller.
  EXPECT_THAT(board.Log(), Not(HasSubstr("connection 0 from")));
  EXPECT_THAT(Connect()->Command(""), EndsWith(kLobbyPrompt));
}

TEST_F(SshTest, ClientsThatNeverOpenASessionAreDroppedWithOneLineEach) {
  struct {
    const char* what;
    std::string bytes;  // sent at connect; then silence
    const char* reason;
  } cases[] = {
      {"garbage for a banner", std::string(300, 'x') + "\r\n", "dropped: "},
      {"garbage after the banner", "SSH-2.0-Test\r\n" + std::string(2000, '\xff'), "dropped: "},
      {"a banner, then silence", "SSH-2.0-Test\r\n", "dropped: no shell within 1000 ms"},
      {"silence", "", "dropped: no shell within 1000 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto client = kit::NetEndpoint::Connect("127.0.0.1", board.SshPort());
    ASSERT_TRUE(client);
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    getsockname(client->Fd(), reinterpret_cast<sockaddr*>(&local), &length);
    const std::string from =
        "SSH caller from 127.0.0.1:" +
        std::to_string(ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port)) + " ";
    if (!c.bytes.empty()) client->Send(c.bytes.data(), c.bytes.size());
    // Callers on both doors are served meanwhile.
    EXPECT_THAT(Connect()->Command(""), EndsWith(kLobbyPrompt));
    auto ssh = CallIn(Client::kLibssh);
    ASSERT_TRUE(ssh);
    EXPECT_THAT(ssh->Command(""), EndsWith(kLobbyPrompt));
    ASSERT_TRUE(WaitLogged(from)) << board.Log();
    std::this_thread::sleep_for(200ms);  // no second line follows
    const std::string log = board.Log();
    EXPECT_EQ(CountOf(log, from), 1) << log;
    EXPECT_THAT(log, HasSubstr(from + c.reason));
  }
}

TEST_F(SshTest, ShutdownClosesSshCallersAndTheBoardExits) {
  std::vector<std::unique_ptr<Caller>> callers;
  for (Client client : {Client::kOpenSsh, Client::kLibssh}) {
    callers.push_back(CallIn(client));
    ASSERT_TRUE(callers.back());
    callers.back()->Command("");
  }
  callers.back()->Client().Send("l");  // one in the middle of a line
  board.Signal(SIGTERM);
  EXPECT_EQ(board.WaitExit(15s), 0) << board.Log();
  for (auto& caller : callers) EXPECT_TRUE(caller->Client().WaitClosed(5s));
}

std::string Fingerprint(const std::string& log, const char* how) {
  std::smatch match;
  const std::regex line(std::string("SSH host key .* ") + how + ", fingerprint (SHA256:[^\\n]+)");
  return std::regex_search(log, match, line) ? std::string(match[1]) : "";
}

TEST(SshHostKeyFileTest, MadeAtFirstStartKeptAfterAndRefusedWhenOthersMayReadIt) {
  kit::TempDir dir;
  const std::string key = dir / "ssh_host_ed25519_key";
  std::string first;
  {
    BoardProcess board({"--ssh", "0"}, dir.Path());
    ASSERT_NE(board.SshPort(), 0) << board.Log();
    first = Fingerprint(board.Log(), "made");
    ASSERT_FALSE(first.empty()) << board.Log();
  }
  struct stat status {};
  ASSERT_EQ(stat(key.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  {
    BoardProcess board({"--ssh", "0"}, dir.Path());
    ASSERT_NE(board.SshPort(), 0) << board.Log();
    EXPECT_EQ(Fingerprint(board.Log(), "read"), first);
  }
  // Open to others: the board says so in one line and does not start.
  ASSERT_EQ(chmod(key.c_str(), 0644), 0);
  std::string output;
  EXPECT_EQ(RunTarn({"--port", "0", "--ssh", "0", "--data-dir", dir.Path(), "--headless"}, &output),
            2);
  EXPECT_EQ(CountOf(output, "ssh_host_ed25519_key"), 1) << output;
  EXPECT_THAT(output, HasSubstr("tarn: cannot start: the SSH host key " + key +
                                " has mode 0644, open to group or others; it must be 0600 "
                                "(chmod 600 it)\n"));
  EXPECT_THAT(output, Not(HasSubstr("listening")));
  // Without --ssh the key is not looked at.
  BoardProcess plain({}, dir.Path());
  EXPECT_NE(plain.Port(), 0) << plain.Log();
}

}  // namespace
}  // namespace e2e
