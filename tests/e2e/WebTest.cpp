// The web terminal of the real board (--web 0): a WebSocket caller sees and
// types what a TCP caller does, byte for byte, and is logged by the
// browser's own address; without --web nothing serves it.
#include <gtest/gtest.h>

#include <string>

#include "BoardProcess.h"
#include "Caller.h"
#include "support/WebTestClient.h"

namespace e2e {
namespace {

using net::test::WebTestClient;
using namespace std::chrono_literals;

TEST(WebTest, AWebCallerSeesAndTypesWhatATcpCallerDoes) {
  BoardProcess board({"--web", "0"});
  ASSERT_NE(board.Port(), 0) << board.Log();
  const uint16_t webPort = board.WebPort();
  ASSERT_NE(webPort, 0) << board.Log();
  ASSERT_NE(webPort, board.Port());

  Caller tcp(board.Port());
  const std::string tcpScreen = tcp.Command("");
  auto web = WebTestClient::Open(webPort);
  ASSERT_TRUE(web);
  ASSERT_TRUE(web->ReadUntilEndsWith(kLobbyPrompt, 10s));
  EXPECT_EQ(web->Take(), tcpScreen);
  // The login dialogue's first answers, CR for Enter as a terminal sends it.
  const std::string tcpLogin = tcp.Until("l\r", Piece("Create a new account? (Y/N) "));
  web->SendKeys("l");
  web->SendKeys("\r");
  ASSERT_TRUE(web->ReadUntilEndsWith(Piece("Create a new account? (Y/N) "), 10s));
  EXPECT_EQ(web->Take(), tcpLogin);
  EXPECT_THAT(board.Log(), HasSubstr("connection 1 from " + web->LocalAddress() + "\n"));
}

TEST(WebTest, OffUnlessAsked) {
  BoardProcess board;
  ASSERT_NE(board.Port(), 0) << board.Log();
  Caller tcp(board.Port());
  tcp.Command("");
  EXPECT_THAT(board.Log(), Not(HasSubstr("web terminal")));
}

}  // namespace
}  // namespace e2e
