// The caller's terminal: its reported size (telnet NAWS over TCP, the SSH
// client's pty request and window changes) wraps the session's text, and a
// real telnet client on a pseudo-terminal signs up on the board as `make run`
// and the system service start it.
#include <algorithm>
#include <string>
#include <vector>

#include "BoardProcess.h"
#include "Caller.h"
#include "SshCallers.h"
#include "kit/Time.h"
#include "model/FileNames.h"
#include "protocol/Telnet.h"

namespace e2e {
namespace {

constexpr int64_t kSecond = 1000000;
// Words of nine letters: a line of n of them and their spaces is 10n - 1
// characters, so a line that holds 39 takes 4, one of 79 takes 8.
constexpr int kWords = 40;

std::string Word(int i) {
  return "word" + std::to_string(10000 + i);
}

// The post's text, one line of kWords words.
std::string LongLine() {
  std::string text;
  for (int i = 0; i < kWords; ++i) text += Word(i) + (i + 1 < kWords ? " " : "\n");
  return text;
}

// The line as a reader sees it wrapped perLine words to a line.
std::string Wrapped(int perLine) {
  std::string text;
  for (int i = 0; i < kWords; ++i) {
    text += Word(i);
    text += (i + 1) % perLine == 0 || i + 1 == kWords ? "\n" : " ";
  }
  return text;
}

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += char(v);
  return out;
}

std::string WithoutNuls(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  return text;
}

class TerminalSizeTest : public BoardTest {
 protected:
  explicit TerminalSizeTest(std::vector<std::string> args = {}) : BoardTest(std::move(args)) {}
  void WriteLongPost() {
    WritePost("  Lobby", kit::RealTimeClockUsecs() - 100 * kSecond, "Bob", LongLine());
  }
};

// A TCP client that reports its size without being asked (the board was
// started without --telnet): the report holds for the session, the account's
// stored width does not change.
TEST_F(TerminalSizeTest, ReportedWidthWrapsTheSessionsText) {
  WriteLongPost();
  auto ann = ConnectAtPrompt();
  ann->CreateAccount("Ann", "a");  // stored width 80: lines of 79
  EXPECT_THAT(ann->Command("f"), HasSubstr(Piece(Wrapped(8))));
  ann->Client().Send(telnet::SizeReport(40, 20));
  EXPECT_THAT(ann->Command("f"), HasSubstr(Piece(Wrapped(4))));
  ann->Client().Send(telnet::SizeReport(100, 30));
  EXPECT_THAT(ann->Command("f"), HasSubstr(Piece(Wrapped(10))));
  EXPECT_EQ(ReadUser("Ann").GetScreenWidth(), 80);
}

class SshTerminalSizeTest : public TerminalSizeTest {
 protected:
  SshTerminalSizeTest() : TerminalSizeTest({"--ssh", "0"}) {}
};

// OpenSSH's client tells its window's size with the pty request and again
// when the window changes.
TEST_F(SshTerminalSizeTest, PtySizeAndWindowChangeWrapTheText) {
  ASSERT_NE(board.SshPort(), 0) << board.Log();
  WriteLongPost();
  OpenSshCaller ssh(board.SshPort(), 50, 24);
  Caller cy(ssh.TakeClient());
  ASSERT_TRUE(cy.Connected());
  cy.Command("");
  cy.CreateAccount("Cy", "c");  // stored width 80
  EXPECT_THAT(cy.Command("f"), HasSubstr(Piece(Wrapped(5))));
  ASSERT_TRUE(ssh.Resize(100, 30));
  // The window change travels beside the keys: it may come after the first
  // read's keys.
  EXPECT_THAT(cy.CommandUntil("f", HasSubstr(Piece(Wrapped(10))), 20),
              HasSubstr(Piece(Wrapped(10))));
}

// What a TCP caller receives before anything else: the offer with --telnet
// alone; of --telnet and --no-telnet the later one counts.
TEST(TelnetOfferTest, OfferOnlyWithTelnet) {
  const std::string offer = Bytes({255, 251, 1, 255, 251, 3, 255, 253, 31});
  static const struct {
    std::vector<std::string> args;
    bool offered;
  } cases[] = {
      {{}, false},
      {{"--telnet"}, true},
      {{"--telnet", "--no-telnet"}, false},
      {{"--no-telnet", "--telnet"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    BoardProcess board(c.args);
    ASSERT_NE(board.Port(), 0) << board.Log();
    Caller caller(board.Port());
    // The first screen ends at the Lobby's prompt.
    const std::string seen = caller.Until("", kLobbyPrompt);
    EXPECT_EQ(seen.substr(0, offer.size()) == offer, c.offered);
    EXPECT_EQ(seen.find(char(255)) != std::string::npos, c.offered);
  }
}

// The board as `make run` and the systemd unit start it: with the telnet offer.
class TelnetClientTest : public TerminalSizeTest {
 protected:
  TelnetClientTest() : TerminalSizeTest({"--telnet"}) {}

  // Debian's telnet client on a terminal of 60 columns.
  void CallIn() {
    fTelnet = std::make_unique<TerminalCaller>(
        std::vector<std::string>{"telnet", "127.0.0.1", std::to_string(board.Port())}, 60, 24);
    fClient = fTelnet->TakeClient();
    ASSERT_TRUE(fClient);
  }
  // Types keys, then reads until the screen (NULs aside) shows text after
  // what it showed before.
  ::testing::AssertionResult Type(const std::string& keys, const std::string& text) {
    const size_t from = WithoutNuls(fClient->Received()).size();
    fClient->Send(keys);
    return fClient->ReadUntil([&](const std::string& received) {
      return WithoutNuls(received).find(text, from) != std::string::npos;
    });
  }
  // Signs up as the name the keys make, every key sent on its own as a
  // person types it.
  void SignUp(const std::string& nameKeys) {
    ASSERT_TRUE(fClient->ReadUntil(
        [](const std::string& received) { return WithoutNuls(received).ends_with("Lobby> "); }));
    ASSERT_TRUE(Type("l", "Enter username (leave blank for new): "));
    ASSERT_TRUE(Type("\r", "Create a new account? (Y/N) "));
    ASSERT_TRUE(Type("y", "Enter username: "));
    for (char key : nameKeys) fClient->Send(std::string(1, key));
    ASSERT_TRUE(Type("\r", "Enter password: "));
    ASSERT_TRUE(Type("pw\r", "Is this correct? (Y/N)"));
    ASSERT_TRUE(Type("y", "Enter screen width (Usually 80): "));
    ASSERT_TRUE(Type("80\r", "24): "));
    ASSERT_TRUE(Type("24\r", "now? "));
    ASSERT_TRUE(Type("n", "up?"));
    ASSERT_TRUE(Type("n", "Lobby> "));
  }

  std::unique_ptr<TerminalCaller> fTelnet;
  std::unique_ptr<net::test::TestClient> fClient;
};

// Each key reaches the board as it is typed (character mode), and the
// client's window size, asked for in the offer, wraps the text.
TEST_F(TelnetClientTest, SignsUpInCharacterModeAndReportsItsWidth) {
  WriteLongPost();
  CallIn();
  SignUp("Dee");
  EXPECT_EQ(ReadUser("Dee").GetUsername(), "Dee");
  // 60 columns: lines of 59, six words.
  EXPECT_TRUE(Type("f", WithoutNuls(Piece(Wrapped(6)))));
}

// Backspace on today's terminals sends DEL (127), which must erase like
// Ctrl-H: "Carxl", Backspace twice, "ol" is the account "Carol".
TEST_F(TelnetClientTest, BackspaceInTheNameErases) {
  CallIn();
  SignUp("Carxl\x7f\x7fol");
  EXPECT_EQ(ReadUser("Carol").GetUsername(), "Carol");
  EXPECT_FALSE(Data().Exists(model::UserFileName("Carxlol")));
}

}  // namespace
}  // namespace e2e
