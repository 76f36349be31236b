// Callers and each other, and their own settings, against the real board
// over loopback: one-line messages, profiles and the account list, screen
// width, page length and password.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Caller.h"
#include "kit/Files.h"
#include "support/NetTestSupport.h"

namespace e2e {
namespace {

using net::test::Wire;
using namespace std::chrono_literals;

const std::string kMessagePrompt = Piece("\nEnter your message (one line): ");
const std::string kMore = Wire({"< MORE >"});

// The framed message as the addressee's terminal receives it (80 columns).
std::string Frame(const std::string& from, const std::string& line) {
  return Piece("\n\n*** Incoming message from " + from + " ***\n" + line +
               "\n\n*** End Message ***\n\n");
}

size_t Count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size()))
    ++n;
  return n;
}

class PeopleTest : public BoardTest {
 protected:
  std::unique_ptr<Caller> LoggedIn(const std::string& name, const std::string& width = "80") {
    auto caller = ConnectAtPrompt();
    caller->CreateAccount(name, "pw", width);
    return caller;
  }
  // Sends a chat from one caller to name; ends back at the sender's prompt.
  std::string Chat(Caller& from, const std::string& name, const std::string& line) {
    std::string seen = from.Until(".c" + name + "\r", kMessagePrompt);
    return seen + from.Command(line + "\r");
  }
  // Waits until name has left the registry, as the caller watching sees it.
  void WaitOffline(Caller& watching, const std::string& name) {
    const auto gone = Not(HasSubstr(name));
    EXPECT_THAT(watching.CommandUntil("w", gone, 200), gone) << name << " stayed online";
  }
};

TEST_F(PeopleTest, ChatRefusals) {
  {
    // An account that is not online.
    auto ben = LoggedIn("Ben");
    ben->Client().Send(".tq");
    EXPECT_TRUE(ben->Client().WaitClosed(10s));
  }
  // Wide enough that the long refusal is not wrapped.
  auto ann = LoggedIn("Ann", "200");
  const std::string notOnline =
      Piece(
          "\nBen is not currently online. You can use <W>ho's online for a list of users "
          "currently logged in,") +
      Piece(" or .<G>oto MAIL and leave a private message for the user.\n");
  const struct {
    const char* name;
    std::string keys;
    std::string expected;
  } cases[] = {
      {"empty name", "c\r",
       Piece("\nEnter username to send message to: ") + Wire({"\r\n"}) +
           Piece("\nChat aborted.\n")},
      {"oneself, typed after .c", ".cAnn\r", Piece("\nYou can't send a message to yourself!\n")},
      {"oneself, asked for", "cAnn\r", Piece("\nYou can't send a message to yourself!\n")},
      {"missing account", ".cNobody\r",
       Piece("\nNobody does not exist.  Make sure you've spelled the username correctly.\n")},
      {"other letter case", ".cann\r",
       Piece("\nann does not exist.  Make sure you've spelled the username correctly.\n")},
      {"offline account", ".cBen\r", notOnline},
      // The completed word ends in a space: one typed after it is no part
      // of the name.
      {"a space after .c", ".c Nobody\r",
       Piece("\nNobody does not exist.  Make sure you've spelled the username correctly.\n")},
      {"spaces after .c, offline account", ".c  Ben\r", notOnline},
      {"a space before the asked-for name", "c Ben\r", notOnline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string seen = ann->Command(c.keys);
    EXPECT_THAT(seen, HasSubstr(c.expected));
    EXPECT_THAT(seen, Not(HasSubstr(kMessagePrompt)));
  }
}

TEST_F(PeopleTest, ChatReachesAnIdleCallerAtOnceAndOneTypingAfterHisEnter) {
  auto ann = LoggedIn("Ann");
  auto ben = LoggedIn("Ben");
  // The sender sees nothing after the line: straight back to the prompt.
  EXPECT_THAT(Chat(*ann, "Ben", "Hi"),
              HasSubstr(kMessagePrompt + Wire({"H", "i", "\r\n"}) + CountsOf(0, 0)));
  // Ben sits at the prompt with nothing typed: each message comes without a
  // key, followed by his prompt again. An empty line is still delivered, and
  // another caller's escapes (ESC c) are filtered.
  const struct {
    const char* line;
    const char* shown;
  } idle[] = {{"Hi", "Hi"}, {"", ""}, {"\033cwiped?", "^[cwiped?"}};
  for (const auto& c : idle) {
    SCOPED_TRACE(c.shown);
    if (c.line != idle[0].line) Chat(*ann, "Ben", c.line);
    EXPECT_TRUE(ben->Client().ReadUntilEndsWith(Frame("Ann", c.shown) + kLobbyPrompt, 10s));
    EXPECT_EQ(ben->Client().Take(), Frame("Ann", c.shown) + kLobbyPrompt);
  }

  // Typing a command's argument, he gets it after his Enter, before what
  // the command writes, and the name he typed is the one looked up.
  ben->Client().Send(".mAn");
  ASSERT_TRUE(ben->Client().ReadUntilEndsWith(Wire({"A", "n"})));
  Chat(*ann, "Ben", "while you type");
  const std::string typed = ben->Command("n\r");
  const std::string frame = Wire({"n", "\r\n"}) + Frame("Ann", "while you type");
  EXPECT_THAT(typed, HasSubstr(frame));
  EXPECT_THAT(typed, HasSubstr("Biography for Ann:"));
  EXPECT_LT(typed.find(frame), typed.find("Biography for Ann:"));

  // The same in the editor, line by line: the text keeps every key.
  ben->Until("e", Piece("Enter post below: \n\n"));
  ben->Client().Send("first line\rsec");
  ASSERT_TRUE(ben->Client().ReadUntilEndsWith(Wire({"c"})));
  Chat(*ann, "Ben", "in the editor");
  EXPECT_THAT(ben->Until("ond\r", Frame("Ann", "in the editor")),
              EndsWith(Wire({"o", "n", "d", "\r\n"}) + Frame("Ann", "in the editor")));
  ben->Until("\r", Piece("] entry command: "));
  ben->Command("s");
  EXPECT_EQ(ReadPost("  Lobby", 1).GetPost(), "first line\nsecond\n");
}

TEST_F(PeopleTest, ChatToACallerWhoLeftMeanwhileIsDropped) {
  auto ann = LoggedIn("Ann");
  auto watcher = LoggedIn("Cy");
  {
    // Hung up between the lookup and the delivery.
    auto ben = LoggedIn("Ben");
    ann->Until(".cBen\r", kMessagePrompt);
    ben->Client().Close();
    WaitOffline(*watcher, "Ben");
    EXPECT_THAT(ann->Command("lost\r"), HasSubstr(kLobbyPrompt));
  }
  {
    // Logged out, staying connected, and someone else logged in on the same
    // connection: the message was not for them.
    auto ben = ConnectAtPrompt();
    ben->Login("Ben", "pw");
    ben->Command("");
    ann->Until(".cBen\r", kMessagePrompt);
    ben->Command(".ts");
    const std::string created = ben->CreateAccount("Dee", "pw");
    EXPECT_THAT(created, HasSubstr("(E)nter"));
    EXPECT_THAT(ann->Command("for Ben only\r"), HasSubstr(kLobbyPrompt));
    const std::string w = ben->Command("w");
    EXPECT_THAT(w, Not(HasSubstr("Incoming message")));
    EXPECT_THAT(w, HasSubstr("Ann, Cy, Dee.\r\n"));
  }
  // The board goes on serving everyone.
  EXPECT_THAT(watcher->Command("w"), HasSubstr("currently logged in"));
}

TEST_F(PeopleTest, ChatToAFullQueueIsDroppedWithoutBlockingTheSender) {
  auto ann = LoggedIn("Ann");
  auto ben = LoggedIn("Ben");
  // Ben's connection waits for the key after the '.' he typed, so every
  // message queues; more of them than the queue holds. Each Chat waits for
  // the sender's prompt, so a sender blocked on the full queue fails here.
  ben->Client().Send(".");
  ASSERT_TRUE(ben->Client().ReadUntilEndsWith(Wire({"."})));
  constexpr size_t kSent = 130;
  for (size_t i = 0; i < kSent; ++i) {
    ASSERT_THAT(Chat(*ann, "Ben", "m" + std::to_string(i)), HasSubstr(kLobbyPrompt)) << i;
  }
  const std::string seen = ben->Command("w");  // ".w": who's online
  const size_t delivered = Count(seen, "*** Incoming message from Ann ***");
  EXPECT_GT(delivered, 0u) << ::testing::PrintToString(seen);
  EXPECT_LT(delivered, kSent) << ::testing::PrintToString(seen);
  // The oldest are kept, in order.
  size_t at = 0;
  for (size_t i = 0; i < delivered; ++i) {
    const size_t found = seen.find(Frame("Ann", "m" + std::to_string(i)), at);
    ASSERT_NE(found, std::string::npos)
        << "m" << i << " missing or out of order: " << ::testing::PrintToString(seen);
    at = found + 1;
  }
  EXPECT_THAT(ben->Command("w"), HasSubstr("Ann, Ben.\r\n"));
}

TEST_F(PeopleTest, MeetUserShowsProfilesAndTheAccountList) {
  auto ann = LoggedIn("Ann");
  // Alone on the board: the list is the caller alone, then who's online.
  EXPECT_THAT(
      ann->Command("m?\r"),
      HasSubstr(Piece("\nUser to meet: ") + Wire({"?", "\r\n"}) + Piece("\nCurrent User List:\n") +
                Piece("Ann.") +
                Wire({"\r\n", "\r\n", "There is 1 user currently logged in:\r\n", "Ann.\r\n"})));

  CUser ben("Ben", "pw");
  ben.SetBiography("Likes\nboats.\n");
  ben.SetLastLogin(1000000000);
  ben.Posted(10, "25Jan 1 10:00:00AM");
  ben.Posted(21, "25Jan 2 11:00:00AM");
  ASSERT_TRUE(ben.Serialize('w', Data()));
  // A name and biography with terminal control in them, from an older board.
  CUser ev("Ev\033c", "pw");
  ev.SetBiography("\x1b]0;owned\x07hi\n");
  ASSERT_TRUE(ev.Serialize('w', Data()));

  const struct {
    const char* name;
    std::string keys;
    std::string expected;
  } cases[] = {
      {"empty name", "m\r",
       Piece("\nUser to meet: ") + Wire({"\r\n"}) + Piece("\nMeet user aborted.\n")},
      {"missing account", ".mben\r",
       Piece("\n  There is no user named ben. Please verify your spelling and capitalization.\n")},
      {"biography and posts", ".mBen\r",
       Piece("\nBiography for Ben:\n") + Piece("Likes\nboats.\n") +
           Piece("\n\n  Ben last logged in at: " + ben.GetLastLogin()) +
           Piece("\n  Ben last posted at: 25Jan 2 11:00:00AM") +
           Piece("\n  Ben has posted 2 posts with an average length of 15 chars.\n\n")},
      {"a space after .m", ".m Ben\r", Piece("\nBiography for Ben:\n") + Piece("Likes\nboats.\n")},
      {"never posted, no biography", ".mAnn\r",
       Piece("\nBiography for Ann:\n") + Piece("  No biography entered for Ann.") +
           Piece("\n\n  Ann last logged in at: " + ReadUser("Ann").GetLastLogin()) +
           Piece("\n  Ann last posted at: Never posted!") +
           Piece("\n  Ann has posted 0 posts with an average length of -1 chars.\n\n")},
      {"terminal control filtered", ".mEv\033c\r",
       Piece("\nBiography for Ev^[c:\n") + Piece("^[]0;ownedhi\n") +
           Piece("\n\n  Ev^[c last logged in at: Never logged in!")},
      {"every account, then who's online", ".m?\r",
       Piece("\nCurrent User List:\n") + Piece("Ann, Ben, Ev^[c.") +
           Wire({"\r\n", "\r\n", "There is 1 user currently logged in:\r\n", "Ann.\r\n"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string seen = ann->Command(c.keys);
    EXPECT_THAT(seen, HasSubstr(c.expected));
  }

  // The same account's name reaches a chat's frame filtered too.
  auto evCaller = ConnectAtPrompt();
  evCaller->Login("Ev\033c", "pw");
  evCaller->Until("", Piece("up?"));
  evCaller->Command("n");
  Chat(*evCaller, "Ann", "hi");
  EXPECT_THAT(ann->Command("w"), HasSubstr(Frame("Ev^[c", "hi")));
}

TEST_F(PeopleTest, ScreenWidthAndPageLength) {
  auto ann = LoggedIn("Ann");
  const struct {
    const char* name;
    std::string keys;
    std::string expected;
    int32_t width;
    int32_t length;
  } cases[] = {
      {"width 19", ".ecw19\r", Piece("\n19 is an invalid entry. Width will stay at 80.\n"), 80, 24},
      {"width not a number", ".ecwx",
       Wire({"x", "?\r\n"}) + Piece("\nx is an invalid entry. Width will stay at 80.\n"), 80, 24},
      {"page length 0", ".ecp0\r", Piece("\n0 is an invalid entry. Page length will stay at 24.\n"),
       80, 24},
      {"page length not a number", ".ecp-",
       Piece("\n- is an invalid entry. Page length will stay at 24.\n"), 80, 24},
      {"huge width", ".ecw99999999999999999999999\r", CountsOf(0, 0), INT32_MAX, 24},
      {"huge page length", ".ecp99999999999999999999999\r", CountsOf(0, 0), INT32_MAX, INT32_MAX},
      {"width 80 again", ".ecw80\r", CountsOf(0, 0), 80, INT32_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string seen = ann->Command(c.keys);
    EXPECT_THAT(seen, HasSubstr(c.expected));
    const CUser stored = ReadUser("Ann");
    EXPECT_EQ(stored.GetScreenWidth(), c.width);
    EXPECT_EQ(stored.GetPageLength(), c.length);
  }

  // Width 20 shapes the very next line written.
  EXPECT_THAT(ann->Command(".ecw20\r"),
              HasSubstr(Piece("(E)nter Message\n(N)ew messages\n(G)oto next unread\n"
                              "(U)ngoto (H)elp\n")));
  EXPECT_EQ(ReadUser("Ann").GetScreenWidth(), 20);

  // Page length 1: the more prompt after every line, from the next line on.
  ann->Client().Send(".ecp1\r");
  ASSERT_TRUE(ann->Client().ReadUntilEndsWith(kMore, 10s));
  EXPECT_THAT(ann->Client().Take(), HasSubstr(Wire({"1", "\r\n", "\r\n"}) + kMore));
  EXPECT_EQ(ReadUser("Ann").GetPageLength(), 1);
}

// With users/ unwritable (a plain file in its place: that stops root too),
// a new screen width, page length or biography is said to be lost, the
// session keeps the old values, as the next login would find them, and the
// user file stays as it was; once users/ is back the same caller saves.
TEST_F(PeopleTest, SettingsThatCannotBeSavedAreSaidSoAndKeepTheirOldValues) {
  auto ann = LoggedIn("Ann");
  const std::string users = board.DataDir() + "/users";
  std::string account;
  ASSERT_TRUE(kit::ReadWholeFile(users + "/Ann", &account));
  ASSERT_EQ(std::rename(users.c_str(), (users + ".held").c_str()), 0);
  ASSERT_TRUE(std::ofstream(users) << "not a folder");

  const std::string notSaved =
      Piece("\nYour settings could not be saved. Please tell your sysop.\n");
  const std::string command = Piece("] entry command: ");
  const struct {
    const char* name;
    std::string keys;
    std::string end;
    std::string expected;
  } steps[] = {
      {"width", ".ecw40\r", kLobbyPrompt, notSaved},
      {"width kept", ".ecwx", kLobbyPrompt,
       Piece("\nx is an invalid entry. Width will stay at 80.\n")},
      {"page length", ".ecp10\r", kLobbyPrompt, notSaved},
      {"page length kept", ".ecp-", kLobbyPrompt,
       Piece("\n- is an invalid entry. Page length will stay at 24.\n")},
      {"biography", ".ecb", Piece("now? "), Piece("\nYou currently have no biography.")},
      {"biography typed", "yAbout me\r\r", command, Piece("\n\nEnter your new biography below:\n")},
      {"biography saved", "s", kLobbyPrompt, notSaved},
      {"biography kept", ".ecb", Piece("now? "), Piece("\nYou currently have no biography.")},
      // Saved whether or not it changed: told again.
      {"biography unchanged", "n", kLobbyPrompt, notSaved},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const std::string seen = ann->Until(step.keys, step.end);
    EXPECT_EQ(Count(seen, step.expected), 1u) << ::testing::PrintToString(seen);
  }

  ASSERT_EQ(std::remove(users.c_str()), 0);
  ASSERT_EQ(std::rename((users + ".held").c_str(), users.c_str()), 0);
  std::string now;
  ASSERT_TRUE(kit::ReadWholeFile(users + "/Ann", &now));
  EXPECT_EQ(now, account);
  EXPECT_THAT(ann->Command(".ecw40\r"), Not(HasSubstr("could not be saved")));
  EXPECT_EQ(ReadUser("Ann").GetScreenWidth(), 40);
}

TEST_F(PeopleTest, PasswordChange) {
  auto ann = LoggedIn("Ann");
  auto loginResult = [this](const std::string& password) {
    // The old connection's end may reach the registry a moment late.
    for (int i = 0; i < 100; ++i) {
      auto caller = ConnectAtPrompt();
      caller->Login("Ann", password);
      const std::string seen = caller->Command("");
      if (!Contains(seen, "already logged in")) return seen;
    }
    return std::string("still logged in");
  };

  EXPECT_THAT(ann->Command(".ep\r"),
              HasSubstr(Piece("\nEnter new password: ") + Piece("\nPassword change cancelled.\n")));
  const std::string asked = ann->Until(".epNew-pw1\r", Piece("\nIs this correct? (Y/N)\n"));
  // The name is shown, the password never (not even its echo).
  EXPECT_THAT(asked,
              HasSubstr(Piece("\n\nLogin: ") + Piece("Ann") + Piece("\nIs this correct? (Y/N)\n")));
  EXPECT_THAT(asked, HasSubstr(Piece("\nEnter new password: ") + Piece("\n\nLogin: ")));
  EXPECT_THAT(ann->Command("n"), HasSubstr(Piece("\nPassword change cancelled.\n")));

  // Yes, and the caller hangs up as soon as the answer shows.
  ann->Until(".epNew-pw1\r", Piece("\nIs this correct? (Y/N)\n"));
  ann->Until("y", Wire({"y", "es\r\n"}));
  ann->Client().Close();
  ann.reset();

  const std::string oldPassword = loginResult("pw");
  EXPECT_THAT(oldPassword, HasSubstr(Piece("\nBad password.\n")));
  const std::string newPassword = loginResult("New-pw1");
  EXPECT_THAT(newPassword, HasSubstr("(E)nter Message"));
  std::string file;
  ASSERT_TRUE(kit::ReadWholeFile(kit::JoinPath(board.DataDir(), "users/Ann"), &file));
  EXPECT_THAT(file, Not(HasSubstr("New-pw1")));  // stored as a hash
}

}  // namespace
}  // namespace e2e
