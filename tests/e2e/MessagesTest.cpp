// Reading and entering messages and mail, against the real board over
// loopback: the four directions, the headers, the more prompt's abort, the
// line editor, twits, the read time after posting, two callers posting at
// once and hostile text.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Caller.h"
#include "kit/Files.h"
#include "kit/Time.h"

namespace e2e {
namespace {

using net::test::Wire;
using namespace std::chrono_literals;
using namespace std::string_literals;

constexpr int64_t kSecond = 1000000;

// A message as a reader receives it; to is the " To " part of the Mail room.
std::string Shown(const CPost& post, const std::string& to = "") {
  return Piece("\n  " + post.GetTime() + "  From " + post.GetUsername() + to + "\n" +
               post.GetPost());
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The start of the prompt that follows a listing.
const std::string kPromptStart = Piece("\n\n");

class MessagesTest : public BoardTest {};

TEST_F(MessagesTest, TheFourDirectionsShowWhatTheReaderMaySee) {
  const int64_t base = kit::RealTimeClockUsecs() - 1000 * kSecond;
  const CPost p1 = WritePost("  Lobby", base + 1 * kSecond, "Bob", "first\n");
  const CPost p2 = WritePost("  Lobby", base + 2 * kSecond, "Bob", "second\n");
  const CPost toCy = WritePost("  Lobby", base + 3 * kSecond, "Bob", "for Cy\n", "Cy");
  const CPost p3 = WritePost("  Lobby", base + 4 * kSecond, "Bob", "third\n");
  const CPost toCyLast = WritePost("  Lobby", base + 5 * kSecond, "Bob", "for Cy too\n", "Cy");
  // Ann has read up to the second message.
  SetReadTime("  Lobby", "Ann", p2.GetBigTime());
  auto ann = ConnectAtPrompt();
  // Mail to somebody else counts for nothing.
  EXPECT_THAT(ann->CreateAccount("Ann", "a"), HasSubstr(CountsOf(3, 1)));

  static const struct {
    const char* keys;
    std::vector<const CPost*> shown;
  } cases[] = {
      // The newest message read comes again first; a second n the same.
      {"n", {&p2, &p3}},      {"n", {&p2, &p3}}, {".rn", {&p2, &p3}}, {"f", {&p1, &p2, &p3}},
      {"r", {&p3, &p2, &p1}}, {"o", {&p2, &p1}}, {".ro", {&p2, &p1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    std::string expected;
    for (const CPost* post : c.shown) expected += Shown(*post);
    std::string seen = ann->Command(c.keys);
    EXPECT_THAT(seen, HasSubstr(expected + kPromptStart));
    EXPECT_EQ(Occurrences(seen, "  From "), c.shown.size()) << ::testing::PrintToString(seen);
  }
  // The addressee sees the mail too; outside the Mail room without " To ".
  auto cy = ConnectAtPrompt();
  cy->CreateAccount("Cy", "c");
  EXPECT_THAT(cy->Command("f"), HasSubstr(Shown(p1) + Shown(p2) + Shown(toCy) + Shown(p3) +
                                          Shown(toCyLast) + kPromptStart));
}

TEST_F(MessagesTest, MailCarriesItsAddresseeAndOnlyTheTwoOfThemSeeIt) {
  for (const char* name : {"Bob", "Cy"}) {
    auto caller = ConnectAtPrompt();
    caller->CreateAccount(name, "pw");
    caller->Client().Send(".tq");
    EXPECT_TRUE(caller->Client().WaitClosed(10s));
  }
  const CPost toAll =
      WritePost(" Mail", kit::RealTimeClockUsecs() - kSecond, "Cy", "hello everybody\n");
  auto ann = ConnectAtPrompt();
  ann->CreateAccount("Ann", "a", "120");
  ann->Until(".gmail\r", kMailPrompt);
  for (const char* nobody : {"Zed", ""}) {
    SCOPED_TRACE(nobody);
    ann->Until("e", Piece("\nEnter recipient: "));
    std::string seen = ann->Until(std::string(nobody) + "\r", kMailPrompt);
    EXPECT_THAT(seen, HasSubstr(Piece("\nThere is no "s + nobody +
                                      " on the board.  You may want to check your spelling of the "
                                      "username.\n")));
    EXPECT_THAT(seen, Not(HasSubstr("Enter post below")));
  }
  // A space typed after the question is no part of the addressee's name.
  ann->Post(" Mail", "hi Bob\n", " Bob");
  ASSERT_EQ(RoomEntries(" Mail").size(), 3u);
  const CPost mail = ReadPost(" Mail", 2);
  EXPECT_EQ(mail.GetToUser(), "Bob");

  const std::string both = Shown(toAll, " To Entire Board") + Shown(mail, " To Bob") + kPromptStart;
  EXPECT_THAT(ann->Until("f", kMailPrompt), HasSubstr(both));
  auto bob = ConnectAtPrompt();
  bob->Login("Bob", "pw");
  bob->Command("");
  bob->Until(".gmail\r", kMailPrompt);
  EXPECT_THAT(bob->Until("f", kMailPrompt), HasSubstr(both));
  auto cy = ConnectAtPrompt();
  cy->Login("Cy", "pw");
  cy->Command("");
  std::string seen = cy->Until(".gmail\r", kMailPrompt);
  EXPECT_THAT(seen, HasSubstr(CountsOf(1, 1)));
  seen = cy->Until("r", kMailPrompt);
  EXPECT_THAT(seen, HasSubstr(Shown(toAll, " To Entire Board") + kPromptStart));
  EXPECT_THAT(seen, Not(HasSubstr("hi Bob")));
}

TEST_F(MessagesTest, AnEmptyRoomShowsNothingAndBadDirectionsSaySo) {
  auto ann = ConnectAtPrompt();
  ann->CreateAccount("Ann", "a");
  static const struct {
    const char* keys;
    std::string output;  // everything between the keys' echo and the prompt
  } cases[] = {
      {"n", ""},
      {"f", ""},
      {"r", ""},
      {"o", ""},
      {".r\r", Wire({"?\r\n", "  No read direction specified!"})},
      {".rx", Wire({"?\r\n", "  Invalid read direction specified!"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    std::string seen = ann->Command(c.keys);
    EXPECT_THAT(seen, HasSubstr("\n"s + '\0' + c.output + kPromptStart));
    EXPECT_THAT(seen, Not(HasSubstr("From")));
  }
}

TEST_F(MessagesTest, StoppingAtTheMorePromptEndsTheListingAndCountsTheMessageShown) {
  const int64_t base = kit::RealTimeClockUsecs() - 100 * kSecond;
  for (int i = 1; i <= 10; ++i) {
    WritePost("  Lobby", base + i * kSecond, "Bob", "line " + std::to_string(i) + "\n");
  }
  auto ann = ConnectAtPrompt();
  ann->CreateAccount("Ann", "a", "80", "5");
  // Three lines a message: the more prompt comes in the second.
  ann->Client().Send("n");
  ASSERT_TRUE(ann->Client().ReadUntilEndsWith(Wire({"< MORE >"}), 10s));
  std::string seen = ann->Client().Take();
  EXPECT_THAT(seen, HasSubstr("line 1\r\n"));
  EXPECT_THAT(seen, Not(HasSubstr("line 2")));
  seen = ann->Command("s");
  EXPECT_THAT(seen, HasSubstr(Piece("\n<display aborted>\n") + kPromptStart));
  EXPECT_THAT(seen, Not(HasSubstr("From")));
  // The message cut short counts as read once the room is left (the count
  // lines are paged too).
  EXPECT_THAT(ann->Command("g"), HasSubstr("10 messages\r\n\0008 unread messages\r\n"s));
}

TEST_F(MessagesTest, TheLineEditorCommands) {
  auto ann = ConnectAtPrompt();
  ann->CreateAccount("Ann", "a");
  const std::string command = Piece("] entry command: ");
  auto preview = [&](const std::string& text) {
    return Piece("\n") + Piece(text) + Piece("\n\n [");
  };
  static const struct {
    const char* name;
    std::string keys;
    std::string shown;
  } steps[] = {
      {"type", "one a\rtwo a\r\r", Piece("\n\n [") + Piece("  Lobby") + command},
      {"preview", "p", preview("one a\ntwo a\n")},
      // Every a doubled once: what a replacement puts in is not searched again.
      {"global replace", "ga\raa\r", Piece("\n\nReplace all occurences of \"a\" with: ")},
      {"after global replace", "p", preview("one aa\ntwo aa\n")},
      {"replace once", "raa\rb\r", Piece("\n\nReplace first occurence of \"aa\" with: ")},
      {"after replace once", "p", preview("one b\ntwo aa\n")},
      {"replace without old text", "r\r", Piece("\nReplace was aborted.")},
      {"replace without new text", "gx\r\r", Piece("\nReplace was aborted.")},
      {"unchanged", "p", preview("one b\ntwo aa\n")},
      // Typing goes on at the end of the last line.
      {"continue", "c end\r\r", Piece("\n") + Piece("one b\ntwo aa")},
      {"after continue", "p", preview("one b\ntwo aa end\n")},
      {"help", "?",
       Piece("\n\nPosting help:") + Piece("\n  (S)ave - Save the current message") +
           Piece("\n  (A)bort - Cancel the current message") +
           Piece("\n  (C)ontinue - pick up where you left off") +
           Piece("\n  (P)review - see how the message will look when posted") +
           Piece("\n  (R)eplace once - replace first instance of a string.") +
           Piece("\n  (G)lobal replace - replace all instances of a string.") +
           Piece("\n  (?)Help - this listing.\n") + Piece("\n\n [")},
      {"unknown key", "x", Piece("\n?\n") + Piece("\n\n [")},
      {"no key", "\r", Piece("\n?\n") + Piece("\n\n [")},
  };
  ann->Until("e", Piece("\n\nEnter post below: \n\n"));
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    std::string seen = ann->Until(step.keys, command);
    EXPECT_THAT(seen, HasSubstr(step.shown));
  }
  // Abort stores nothing and says nothing more.
  std::string seen = ann->Command("a");
  EXPECT_THAT(seen, HasSubstr("bort\r\n\0"s + CountsOf(0, 0)));
  EXPECT_EQ(RoomEntries("  Lobby").size(), 1u);
  EXPECT_EQ(ReadUser("Ann").GetNumPosts(), 0);

  // A biography is no post either.
  ann->Until(".ecb", Piece("now? "));
  ann->Until("y", Piece("\n\nEnter your new biography below:\n"));
  ann->Until("About me\r\r", command);
  ann->Command("s");
  EXPECT_EQ(ReadUser("Ann").GetNumPosts(), 0);

  EXPECT_THAT(ann->Post("  Lobby", "kept\n"), HasSubstr(CountsOf(1, 1)));
  ASSERT_EQ(RoomEntries("  Lobby").size(), 2u);
  const CPost saved = ReadPost("  Lobby", 1);
  EXPECT_EQ(saved.GetPost(), "kept\n");
  EXPECT_EQ(saved.GetToUser(), "");
  const CUser user = ReadUser("Ann");
  EXPECT_EQ(user.GetNumPosts(), 1);
  EXPECT_EQ(user.GetAvgPostLen(), 5);
  EXPECT_EQ(user.GetLastPost(), saved.GetTime());
}

TEST_F(MessagesTest, ATextPastTheLimitIsCutAndTheCallerToldAtEachCut) {
  auto ann = ConnectAtPrompt();
  ann->CreateAccount("Ann", "a");
  const std::string command = Piece("] entry command: ");
  const std::string cut = Piece("\nMessage is too long; it has been cut to 9998 characters.\n");
  ann->Until("e", Piece("\n\nEnter post below: \n\n"));
  // Text entry takes no more than the limit, line end included.
  std::string seen = ann->Until(std::string(9997, 'x') + "xx\r\r", command);
  EXPECT_EQ(Occurrences(seen, cut), 1u) << ::testing::PrintToString(seen);
  // Continued typing stops at the limit too.
  ann->Until("c", Piece(std::string(79, 'x')));
  seen = ann->Until("yz\r\r", command);
  EXPECT_EQ(Occurrences(seen, cut), 1u) << ::testing::PrintToString(seen.substr(0, 200));
  // A replacement that grows the text past the limit is cut.
  seen = ann->Until("gx\rxy\r", command);
  EXPECT_EQ(Occurrences(seen, cut), 1u) << ::testing::PrintToString(seen);
  ann->Command("s");
  ASSERT_EQ(RoomEntries("  Lobby").size(), 2u);
  std::string expected;
  while (expected.size() < 9998) expected += "xy";
  EXPECT_EQ(ReadPost("  Lobby", 1).GetPost(), expected);
}

// Keys typed into a full message are dropped, never read as the empty line
// that ends the text nor as editor or room commands; only a real empty line
// ends it.
TEST_F(MessagesTest, KeysTypedPastTheLimitAreDroppedAndNeverRunAsCommands) {
  auto ann = ConnectAtPrompt();
  ann->CreateAccount("Ann", "a");
  const std::string command = Piece("] entry command: ");
  const std::string cut = Piece("\nMessage is too long; it has been cut to 9998 characters.\n");
  // Lines of 79 characters that begin with commands: abort, and the room's
  // goto, terminate and enter.
  std::string line = "a g t e s c p ? save, continue, preview: and some more words";
  line.resize(79, '.');
  std::string typed, text;
  while (text.size() < 12000) {
    typed += line + "\r";
    text += line + "\n";
  }
  ASSERT_NE(text[9997], '\n');
  ann->Until("e", Piece("\n\nEnter post below: \n\n"));
  const std::string seen = ann->Until(typed + "and the last line\r\r", command);
  EXPECT_EQ(Occurrences(seen, cut), 1u) << ::testing::PrintToString(seen);
  EXPECT_EQ(Occurrences(seen, command), 1u)
      << "one prompt: no editor command ran; " << ::testing::PrintToString(seen);
  EXPECT_THAT(seen, Not(HasSubstr(kLobbyPrompt))) << "no room command ran";
  EXPECT_THAT(seen, Not(HasSubstr("and the last line")));

  EXPECT_THAT(ann->Command("s"), HasSubstr(CountsOf(1, 1)));
  ASSERT_EQ(RoomEntries("  Lobby").size(), 2u);
  const CPost saved = ReadPost("  Lobby", 1);
  EXPECT_EQ(saved.GetPost().size(), 9998u);
  EXPECT_EQ(saved.GetPost(), text.substr(0, 9997) + "\n");
  EXPECT_EQ(ReadUser("Ann").GetNumPosts(), 1);
}

// Flags Tim's account as a twit's (the last byte of the user file).
void MakeTwit(kit::DataDir& data, const std::string& name) {
  const std::string path = data.Path("users/" + name);
  std::string file;
  ASSERT_TRUE(kit::ReadWholeFile(path, &file));
  file.back() = 1;
  ASSERT_TRUE(data.ReplaceFile(path, file).ok());
}

TEST_F(MessagesTest, ATwitsPostsAreForTheTwitAloneButTheirMailArrives) {
  auto ann = ConnectAtPrompt();
  ann->CreateAccount("Ann", "a");
  auto tim = ConnectAtPrompt();
  tim->CreateAccount("Tim", "t");
  tim->Command(".ts");
  MakeTwit(Data(), "Tim");
  tim->Login("Tim", "t");
  tim->Command("");

  EXPECT_THAT(tim->Post("  Lobby", "twit talk\n"), HasSubstr(CountsOf(1, 1)));
  EXPECT_THAT(tim->Command("f"), HasSubstr("  From Tim\r\n\0twit talk\r\n"s));
  EXPECT_EQ(ReadUser("Tim").GetNumPosts(), 1);
  std::string seen = ann->Command("f");
  EXPECT_THAT(seen, HasSubstr(CountsOf(0, 0)));
  EXPECT_THAT(seen, Not(HasSubstr("twit talk")));

  tim->Until(".gmail\r", kMailPrompt);
  tim->Post(" Mail", "psst\n", "Ann");
  EXPECT_THAT(ann->Until(".gmail\r", kMailPrompt), HasSubstr(CountsOf(1, 1)));
  EXPECT_THAT(ann->Until("f", kMailPrompt), HasSubstr("  From Tim To Ann\r\n\0psst\r\n"s));
}

TEST_F(MessagesTest, OwnPostIsReadAfterGotoOnlyWhenEverythingBeforeItWas) {
  const CPost p1 = WritePost("  Lobby", kit::RealTimeClockUsecs() - 10 * kSecond, "Bob", "one\n");
  // Cy has read only the first message. His read time is written before any
  // caller touches the room: once the board holds the room's record, a write
  // from here could land under the board's own write of Ann's read time.
  SetReadTime("  Lobby", "Cy", p1.GetBigTime());
  // Ann reads everything, then posts.
  auto ann = ConnectAtPrompt();
  ann->CreateAccount("Ann", "a");
  ann->Command("n");
  ann->Post("  Lobby", "mine\n");
  EXPECT_THAT(ann->Command("g"), HasSubstr(CountsOf(2, 0)));
  // Cy's own post stays unread after goto, as does Ann's.
  auto cy = ConnectAtPrompt();
  cy->CreateAccount("Cy", "c");
  EXPECT_THAT(cy->Post("  Lobby", "his\n"), HasSubstr(CountsOf(3, 2)));
  EXPECT_THAT(cy->Command("g"), HasSubstr(CountsOf(3, 2)));
}

TEST_F(MessagesTest, AHostilePostReachesItsReaderHarmlessAndIsStoredAsTyped) {
  // Colours and a clear screen from an older board, whose callers could type
  // the sequences the key reader now drops.
  WritePost("  Lobby", kit::RealTimeClockUsecs() - 100 * kSecond, "Cy",
            "\x1b[2J\x1b[31mred\x1b[0m\n");
  auto bob = ConnectAtPrompt();
  bob->CreateAccount("Bob", "b");
  // A terminal reset and a window title: escapes that no key sends, typed.
  const std::string typed = "\033c\x1b]0;owned\x07on\n";  // \033c: ESC c
  bob->Post("  Lobby", typed);
  auto ann = ConnectAtPrompt();
  ann->CreateAccount("Ann", "a");
  std::string seen = ann->Command("f");
  EXPECT_THAT(seen, HasSubstr("^[[2J\x1b[31mred\x1b[0m\r\n"s));
  EXPECT_THAT(seen, HasSubstr("^[c^[]0;ownedon\r\n"s));
  EXPECT_THAT(seen, Not(HasSubstr("\x1b[2J")));
  EXPECT_THAT(seen, Not(HasSubstr("\033c")));
  EXPECT_THAT(seen, Not(HasSubstr("\x07")));
  EXPECT_EQ(ReadPost("  Lobby", 2).GetPost(), typed);
}

TEST_F(MessagesTest, TwoCallersPostingAtOnceStoreEveryPostOnceInTimeOrder) {
  // Room for all hundred: max posts 200 in the settings, then a restart.
  board.Signal(SIGTERM);
  ASSERT_EQ(board.WaitExit(15s), 0);
  ASSERT_TRUE(Data()
                  .ReplaceFile(Data().Path("TarnSettingsFile"),
                               std::string("\x09\0\0\0< MORE >\0\0\xc8\0\0\0", 18))
                  .ok());
  BoardProcess busy({}, board.DataDir());
  ASSERT_NE(busy.Port(), 0);
  constexpr int kPosts = 50;
  std::vector<std::thread> threads;
  for (const char* name : {"A", "B"}) {
    threads.emplace_back([&busy, name] {
      Caller caller(busy.Port());
      caller.Command("");
      caller.CreateAccount(name, "pw");
      for (int i = 1; i <= kPosts; ++i) {
        caller.Post("  Lobby", std::string(name) + " " + std::to_string(i) + "\n");
      }
    });
  }
  for (auto& t : threads) t.join();

  const std::vector<std::string> entries = RoomEntries("  Lobby");
  ASSERT_EQ(entries.size(), 2u * kPosts + 1);
  std::map<std::string, int> last;  // each author's latest number so far
  for (size_t i = 1; i < entries.size(); ++i) {
    const CPost post = ReadPost("  Lobby", i);
    const std::string author = post.GetUsername();
    EXPECT_EQ(post.GetPost().substr(0, author.size() + 1), author + " ");
    const int number = std::stoi(post.GetPost().substr(author.size() + 1));
    // In time order, each once: every author's numbers come one by one.
    EXPECT_EQ(number, last[author] + 1) << author;
    last[author] = number;
  }
  EXPECT_EQ(last["A"], kPosts);
  EXPECT_EQ(last["B"], kPosts);
}

}  // namespace
}  // namespace e2e
