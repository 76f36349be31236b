/*
 * Plays a caller typing at the board and builds the exact bytes expected in reply. The scripted
 * dialogues are chains of Until, which sends keys, answers more prompts and consumes what arrived
 * up to an expected ending, so the steps must follow the order of the board's questions. The
 * fixture's helpers open connections, or bypass the dialogue and read and write the board's data
 * files directly.
 */
#include "Caller.h"

#include "kit/Files.h"
#include "model/FileNames.h"
#include "model/Room.h"

namespace e2e {

using net::test::Wire;
using namespace std::chrono_literals;

// "\nMail" becomes CR LF NUL, then "Mail" NUL: text after the last line end is a piece too, while
// a text ending in a line end gets no second NUL.
std::string Piece(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      out += "\r\n";
      out += '\0';
    } else {
      out += text[i];
      if (i + 1 == text.size()) out += '\0';
    }
  }
  return out;
}

std::string RoomPrompt(std::string_view room) {
  return Wire({room, "> "});
}

bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

std::string CountsOf(int total, int unread) {
  return Piece("\n\n" + std::to_string(total) + (total == 1 ? " message\n" : " messages\n") +
               std::to_string(unread) +
               (unread == 1 ? " unread message\n\n" : " unread messages\n\n"));
}

// The leading spaces belong to the room names. Both strings are built during static
// initialization, so namespace-scope constants in other source files must not be derived from
// them.
const std::string kLobbyPrompt = RoomPrompt("  Lobby");
const std::string kMailPrompt = RoomPrompt(" Mail");

std::string Caller::Until(std::string_view keys, std::string_view suffix) {
  static const std::string kMore = Wire({"< MORE >"});
  // Eight backspaces, eight spaces, eight backspaces: "< MORE >" is eight characters wide.
  static const std::string kErase =
      Wire({std::string(8, '\b') + std::string(8, ' ') + std::string(8, '\b')});
  auto endsWith = [](const std::string& s, std::string_view end) {
    // The size check comes first because the subtraction would wrap around on a shorter string.
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
  };
  if (!keys.empty()) fClient->Send(keys);
  std::string seen;
  for (;;) {
    const bool ok = static_cast<bool>(fClient->ReadUntil(
        [&](const std::string& r) {
          return endsWith(r, kMore) || (!fEveryPiecePaged && endsWith(r, suffix));
        },
        fStepDeadline));
    // With a page length of 1 every piece, a prompt too, is followed by the
    // more prompt, so the suffix only counts together with it.
    bool done = !fEveryPiecePaged && endsWith(fClient->Received(), suffix);
    // Both endings are judged before Take empties the received bytes.
    bool pagedEnd = fEveryPiecePaged && endsWith(fClient->Received(), std::string(suffix) + kMore);
    seen += fClient->Take();
    if (done) return seen;
    // The more prompt after the suffix is answered here and its erasure consumed, or both would
    // spill into the next step.
    if (pagedEnd) {
      fClient->Send(" ");
      if (fClient->ReadUntilEndsWith(kErase, fStepDeadline)) seen += fClient->Take();
      return seen;
    }
    if (!ok) {
      if (!fMayHangUp) {
        ADD_FAILURE() << "never received the end " << ::testing::PrintToString(std::string(suffix))
                      << "; got " << ::testing::PrintToString(seen);
      }
      return "";
    }
    // Only a more prompt in mid-answer gets here. The deadline applies to each read, so a long
    // answer may take longer in total.
    fClient->Send(" ");
  }
}

// The keys are sent anew on each try, so they must be harmless to repeat. The last answer comes
// back even if nothing matched.
std::string Caller::CommandUntil(std::string_view keys,
                                 const ::testing::Matcher<const std::string&>& wanted, int tries) {
  std::string seen;
  for (int i = 0; i < tries; ++i) {
    seen = Command(keys);
    if (wanted.Matches(seen)) break;
  }
  return seen;
}

std::string Caller::CreateAccount(const std::string& name, const std::string& password,
                                  const std::string& width, const std::string& length,
                                  bool catchUp) {
  // Short ends: a narrow screen width wraps the longer prompts.
  std::string seen = Until("l", Piece("Enter username (leave blank for new): "));
  seen += Until("\r", Piece("Create a new account? (Y/N) "));
  seen += Until("y", Piece("Enter username: "));
  seen += Until(name + "\r", Piece("Enter password: "));
  seen += Until(password + "\r", Piece("Is this correct? (Y/N)\n"));
  seen += Until("y", Piece("Enter screen width (Usually 80): "));
  seen += Until(width + "\r", Piece("24): "));
  // Sent outside Until because the answer to a length of 1 is already paged piece by piece, so the
  // flag must change before anything is read.
  fClient->Send(length + "\r");
  fEveryPiecePaged = length == "1";
  seen += Until("", Piece("now? "));
  seen += Until("n", Piece("up?"));
  // When paged, a more prompt separates the room name from "> ", so only that last piece can be
  // awaited.
  seen += Until(catchUp ? "y" : "n", fEveryPiecePaged ? Wire({"> "}) : kLobbyPrompt);
  return seen;
}

// Stops without reading the reply to the password, which may be the prompt or the catch-up
// question; the next step has to read it.
std::string Caller::Login(const std::string& name, const std::string& password) {
  std::string seen = Until("l", Piece("Enter username (leave blank for new): "));
  seen += Until(name + "\r", Piece("Enter password: "));
  fClient->Send(password + "\r");
  return seen;
}

// A failed step adds nothing but does not stop the later ones, so success shows in the result
// ending with the room prompt, not in its being non-empty.
std::string Caller::Post(const std::string& room, const std::string& text,
                         const std::string& recipient) {
  std::string seen;
  if (!recipient.empty()) {
    seen += Until("e", Piece("\nEnter recipient: "));
    seen += Until(recipient + "\r", Piece("Enter post below: \n\n"));
  } else {
    seen += Until("e", Piece("Enter post below: \n\n"));
  }
  // "post 1\n" is typed as "post 1\r\r": the line, then the empty line that ends the entry.
  // Without its final line end, text would lack that empty line.
  std::string keys = text;
  for (char& c : keys)
    if (c == '\n') c = '\r';
  seen += Until(keys + "\r", Piece("] entry command: "));
  seen += Until("s", RoomPrompt(room));
  return seen;
}

std::string Caller::CreateRoom(const std::string& name) {
  std::string seen = Until(".er", Piece("\nEnter Room Name: "));
  seen += Until(name + "\r", Piece("Is This correct? "));
  seen += Until("y", Piece("description of this room? "));
  // The caller is now inside the new room and must go back before using Command, which waits for
  // the Lobby.
  seen += Until("n", RoomPrompt(name));
  return seen;
}

CPost BoardTest::WritePost(const std::string& room, int64_t time, const std::string& author,
                           const std::string& text, const std::string& to) {
  CPost post(time);
  post.SetUsername(author);
  post.SetPost(text);
  post.SetToUser(to);
  EXPECT_TRUE(post.Serialize(room, 'w', Data()));
  return post;
}

void BoardTest::SetReadTime(const std::string& room, const std::string& user, int64_t time) {
  CRoom record(room);
  // Read first so that the write keeps the rest of the record; a failed read returns before
  // anything is overwritten.
  ASSERT_TRUE(record.Serialize('r', Data()));
  record.SetNameTime(user, time);
  ASSERT_TRUE(record.Serialize('w', Data()));
}

CUser BoardTest::ReadUser(const std::string& name) {
  CUser user(name);
  EXPECT_TRUE(user.Serialize('r', Data()));
  return user;
}

std::vector<std::string> BoardTest::RoomEntries(const std::string& room) {
  return kit::ListDirectory(Data().Path(model::RoomFolderName(room)));
}

CPost BoardTest::ReadPost(const std::string& room, size_t n) {
  const std::vector<std::string> entries = RoomEntries(room);
  // Entry names are post times. A position past the end gives time 0 and a reported failure
  // instead of an invalid index; position 0, the settings file, would make stoll throw.
  CPost post(n < entries.size() ? std::stoll(entries[n]) : 0);
  EXPECT_TRUE(post.Serialize(room, 'r', Data())) << room << " has no post " << n;
  return post;
}

std::unique_ptr<Caller> BoardTest::Connect() {
  auto caller = std::make_unique<Caller>(board.Port());
  EXPECT_TRUE(caller->Connected());
  return caller;
}

std::unique_ptr<Caller> BoardTest::ConnectAtPrompt() {
  auto caller = Connect();
  // Sends nothing, only consumes the banner and first prompt, at which the next Command would
  // otherwise stop too early.
  caller->Command("");
  return caller;
}

}  // namespace e2e
