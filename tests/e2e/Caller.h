// A caller of the real board over loopback, as the end-to-end tests drive
// it: raw bytes out, every byte received recorded, more prompts answered on
// the way; and a fixture that runs one board per test.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "BoardProcess.h"
#include "model/Post.h"
#include "model/User.h"
#include "support/NetTestSupport.h"

namespace e2e {

// The matchers the checks use: a failed one prints the text the caller saw,
// escaped, so its control bytes and NULs show.
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A text as it reaches the caller (unwrapped): CR LF line ends, written in
// pieces that each end after a line end, each followed by a NUL.
std::string Piece(std::string_view text);
// The room prompt of a room: its name, then "> ".
std::string RoomPrompt(std::string_view room);
bool Contains(const std::string& haystack, const std::string& needle);
// The count lines of the room prompt.
std::string CountsOf(int total, int unread);

// How long a caller waits for the end of what a step writes: a board on two
// busy processors, beside a storm of other connections, can take many
// seconds for a login.
inline constexpr std::chrono::milliseconds kStepDeadline{60000};

extern const std::string kLobbyPrompt;
extern const std::string kMailPrompt;

class Caller {
 public:
  explicit Caller(uint16_t port) : fClient(net::test::TestClient::Connect(port)) {}
  // A caller through another transport, its bytes relayed to client.
  explicit Caller(std::unique_ptr<net::test::TestClient> client) : fClient(std::move(client)) {}
  bool Connected() const { return fClient != nullptr; }
  net::test::TestClient& Client() { return *fClient; }
  // The board may go at any moment (a crash test kills it): an end that
  // never comes is then no test failure, only an empty answer.
  void MayHangUp() {
    fMayHangUp = true;
    fClient->MayFail();
  }

  // How long each step waits (kStepDeadline unless set).
  void SetStepDeadline(std::chrono::milliseconds deadline) { fStepDeadline = deadline; }

  // Sends keys and reads until the received bytes end with suffix, pressing
  // a key at every more prompt on the way; returns everything received (and
  // forgets it). Empty when the suffix never came.
  std::string Until(std::string_view keys, std::string_view suffix);
  // Until the room prompt of the Lobby.
  std::string Command(std::string_view keys) { return Until(keys, kLobbyPrompt); }
  // Command again and again, at most tries times, until what it writes
  // matches wanted (a change another thread makes, seen from here); returns
  // what it wrote last, for the check that follows.
  std::string CommandUntil(std::string_view keys,
                           const ::testing::Matcher<const std::string&>& wanted, int tries);

  // Creates an account from the room prompt; returns what the board wrote.
  // catchUp answers the catch-up question a new account is asked.
  std::string CreateAccount(const std::string& name, const std::string& password,
                            const std::string& width = "80", const std::string& length = "24",
                            bool catchUp = false);
  std::string Login(const std::string& name, const std::string& password);
  // The account logged into has a page length of 1, set elsewhere (tarnctl,
  // the console): every piece of text is followed by the more prompt from
  // now on.
  void ExpectEveryPiecePaged() { fEveryPiecePaged = true; }

  // Enters a message from the prompt of room and saves it: text's lines
  // typed, then the empty line, then Save; recipient answers the Mail room's
  // question. Returns what the board wrote, up to the prompt again.
  std::string Post(const std::string& room, const std::string& text,
                   const std::string& recipient = "");
  // Creates a room with .er and no description; ends at its prompt.
  std::string CreateRoom(const std::string& name);

 private:
  std::unique_ptr<net::test::TestClient> fClient;
  bool fEveryPiecePaged = false;
  bool fMayHangUp = false;
  std::chrono::milliseconds fStepDeadline = kStepDeadline;
};

// One board, with a fresh data directory, per test.
class BoardTest : public ::testing::Test {
 protected:
  // The board runs with these arguments besides the usual ones.
  explicit BoardTest(std::vector<std::string> boardArgs = {}) : board(std::move(boardArgs)) {}
  void SetUp() override { ASSERT_NE(board.Port(), 0) << board.Log(); }
  std::unique_ptr<Caller> Connect();
  // Connected and past the welcome banner, at the Lobby's prompt.
  std::unique_ptr<Caller> ConnectAtPrompt();

  // The board's data, written or read straight in its files (its storage
  // checks every file it keeps in memory against the disk before using it).
  kit::DataDir& Data() {
    if (!fData) fData = std::make_unique<kit::DataDir>(board.DataDir());
    return *fData;
  }
  // A post file in room, as the post store would write it.
  CPost WritePost(const std::string& room, int64_t time, const std::string& author,
                  const std::string& text, const std::string& to = "");
  // Raises user's read time in room, in its settings file.
  void SetReadTime(const std::string& room, const std::string& user, int64_t time);
  // The account as its user file holds it.
  CUser ReadUser(const std::string& name);
  // The names in a room's directory, settings file first.
  std::vector<std::string> RoomEntries(const std::string& room);
  // The post at position n of the room's listing (1: the oldest).
  CPost ReadPost(const std::string& room, size_t n);

  BoardProcess board;

 private:
  std::unique_ptr<kit::DataDir> fData;
};

}  // namespace e2e
