// A caller of the real board over loopback, as the end-to-end tests drive
// it: raw bytes out, every byte received recorded, more prompts answered on
// the way; and a fixture that runs one board per test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "BoardProcess.h"
#include "support/NetTestSupport.h"

namespace e2e {

// A text as it reaches the caller (unwrapped): CR LF line ends, written in
// pieces that each end after a line end, each followed by a NUL.
std::string Piece(std::string_view text);
// The room prompt of a room: its name, then "> ".
std::string RoomPrompt(std::string_view room);
bool Contains(const std::string& haystack, const std::string& needle);

extern const std::string kLobbyPrompt;

class Caller {
 public:
  explicit Caller(uint16_t port) : fClient(net::test::TestClient::Connect(port)) {}
  bool Connected() const { return fClient != nullptr; }
  net::test::TestClient& Client() { return *fClient; }

  // Sends keys and reads until the received bytes end with suffix, pressing
  // a key at every more prompt on the way; returns everything received (and
  // forgets it). Empty when the suffix never came.
  std::string Until(std::string_view keys, std::string_view suffix);
  // Until the room prompt of the Lobby.
  std::string Command(std::string_view keys) { return Until(keys, kLobbyPrompt); }

  // Creates an account from the room prompt; returns what the board wrote.
  // catchUp answers the catch-up question a new account is asked.
  std::string CreateAccount(const std::string& name, const std::string& password,
                            const std::string& width = "80", const std::string& length = "24",
                            bool catchUp = false);
  std::string Login(const std::string& name, const std::string& password);

 private:
  std::unique_ptr<net::test::TestClient> fClient;
  bool fEveryPiecePaged = false;
};

// One board, with a fresh data directory, per test.
class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(board.Port(), 0) << board.Log(); }
  std::unique_ptr<Caller> Connect();
  // Connected and past the welcome banner, at the Lobby's prompt.
  std::unique_ptr<Caller> ConnectAtPrompt();

  BoardProcess board;
};

}  // namespace e2e
