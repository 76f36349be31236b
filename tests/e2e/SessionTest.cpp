// A caller's whole session against the real board over loopback: the first
// screen, accounts, login and logout, the prompt's rules, who's online and
// shutdown.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BoardProcess.h"
#include "Caller.h"
#include "console/TextInstaller.h"
#include "kit/DataDir.h"
#include "kit/Files.h"
#include "support/NetTestSupport.h"

namespace e2e {
namespace {

using net::test::TestClient;
using net::test::Wire;
using namespace std::chrono_literals;
using namespace std::string_literals;

class SessionTest : public BoardTest {};

TEST_F(SessionTest, FirstScreenByteForByte) {
  auto caller = Connect();
  const std::string expected =
      Wire({"\r\n", "\r\n",
            "If you can read this, please yell at your sysop to edit the banners/welcome\r\n",
            "file.", "\r\n", "\r\n", "0 messages\r\n", "0 unread messages\r\n", "\r\n",
            "(L)ogin (T)erminate (H)elp\r\n", "  Lobby", "> "});
  EXPECT_EQ(caller->Command(""), expected);
}

TEST_F(SessionTest, AccountCreationStoresTheAccountAndLogsIn) {
  auto caller = ConnectAtPrompt();
  std::string seen = caller->CreateAccount("Bob", "Secret1", "20", "1");
  EXPECT_THAT(seen, HasSubstr("It looks like"));
  // The password is never echoed.
  EXPECT_THAT(seen, Not(HasSubstr("Secret1")));
  // Logged in: the full key guide.
  EXPECT_THAT(seen, HasSubstr("(E)nter"));

  std::string file;
  ASSERT_TRUE(kit::ReadWholeFile(kit::JoinPath(board.DataDir(), "users/Bob"), &file));
  EXPECT_THAT(file, Not(HasSubstr("Secret1")));  // stored as a hash
  // The last 21 bytes: last login, width 20, length 1, posts 0, length 0, twit 0.
  ASSERT_GE(file.size(), 21u);
  const std::string tail = file.substr(file.size() - 17);
  EXPECT_EQ(tail, std::string("\x14\0\0\0\x01\0\0\0\0\0\0\0\0\0\0\0\0", 17));
  int32_t lastLogin;
  std::memcpy(&lastLogin, file.data() + file.size() - 21, 4);
  EXPECT_GT(lastLogin, 0);
}

TEST_F(SessionTest, AccountCreationRefusals) {
  auto first = ConnectAtPrompt();
  first->CreateAccount("Taken", "pw");
  first->Command(".ts");

  struct Case {
    const char* name;
    std::string username;
    std::string password;
    std::string expected;
  } cases[] = {
      {"empty name", "", "", Piece("\nInvalid username.  Account creation cancelled.\n")},
      {"leading space", " Bob", "", Piece("\nInvalid username.  Account creation cancelled.\n")},
      {"slash", "a/b", "", Piece("\nInvalid username.  Account creation cancelled.\n")},
      {"dot dot", "..", "", Piece("\nInvalid username.  Account creation cancelled.\n")},
      // Names of the board's own threads: the registry and the shutdown find
      // threads by these names.
      {"pre-login thread name", "NewConnection7", "",
       Piece("\nInvalid username.  Account creation cancelled.\n")},
      {"listener thread name", "Listen", "",
       Piece("\nInvalid username.  Account creation cancelled.\n")},
      {"door service thread name", "Doors", "",
       Piece("\nInvalid username.  Account creation cancelled.\n")},
      {"web relay thread name", "WebCaller", "",
       Piece("\nInvalid username.  Account creation cancelled.\n")},
      // Terminal control, and a name that passes for another.
      {"terminal reset", "a\033c", "", Piece("\nInvalid username.  Account creation cancelled.\n")},
      {"bell", "ring\x07", "", Piece("\nInvalid username.  Account creation cancelled.\n")},
      {"tab", "t\tab", "", Piece("\nInvalid username.  Account creation cancelled.\n")},
      {"trailing space", "Taken ", "", Piece("\nInvalid username.  Account creation cancelled.\n")},
      {"taken", "Taken", "", Wire({"\r\n", "We already have a Taken.\r\n"})},
      {"empty password", "Fresh", "\r",
       Piece("\nInvalid password.  Account creation cancelled.\n")},
  };
  auto caller = ConnectAtPrompt();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    caller->Until("l", Piece("Enter username (leave blank for new): "));
    caller->Until("\r", Piece("Create a new account? (Y/N) "));
    caller->Until("y", Piece("Enter username: "));
    caller->Client().Send(c.username + "\r" + c.password);
    std::string seen = caller->Command("");
    EXPECT_THAT(seen, HasSubstr(c.expected));
    EXPECT_THAT(seen, HasSubstr(Piece("(L)ogin (T)erminate (H)elp\n")));
  }
  EXPECT_EQ(kit::ListDirectory(kit::JoinPath(board.DataDir(), "users")),
            std::vector<std::string>{"Taken"});
}

TEST_F(SessionTest, InvalidWidthAndLengthFallBackToDefaults) {
  auto caller = ConnectAtPrompt();
  std::string seen = caller->CreateAccount("Ann", "pw", "19", "0");
  EXPECT_THAT(seen, HasSubstr(Wire({"\r\n", "19 is an invalid entry. Defaulting to 80 columns."})));
  EXPECT_THAT(seen, HasSubstr(Wire({"\r\n", "0 is an invalid entry. Defaulting to 24 lines."})));
  std::string file;
  ASSERT_TRUE(kit::ReadWholeFile(kit::JoinPath(board.DataDir(), "users/Ann"), &file));
  EXPECT_EQ(file.substr(file.size() - 17, 8), std::string("\x50\0\0\0\x18\0\0\0", 8));
}

TEST_F(SessionTest, FortressModeRefusesNewAccounts) {
  // The board laid out its data directory; switch Fortress mode on in its
  // settings file (prompt "< MORE >", Fortress on, 50 posts) and restart.
  board.Signal(SIGTERM);
  ASSERT_EQ(board.WaitExit(15s), 0);
  ASSERT_TRUE(kit::DataDir(board.DataDir())
                  .ReplaceFile(kit::JoinPath(board.DataDir(), "TarnSettingsFile"),
                               std::string("\x09\0\0\0< MORE >\0\x01\x32\0\0\0", 18))
                  .ok());
  BoardProcess fortress({}, board.DataDir());
  ASSERT_NE(fortress.Port(), 0);
  Caller caller(fortress.Port());
  caller.Command("");
  caller.Until("l", Piece("Enter username (leave blank for new): "));
  caller.Until("\r", Piece("Create a new account? (Y/N) "));
  std::string seen = caller.Command("y");
  EXPECT_THAT(seen, HasSubstr(Wire({"\r\n", "\r\n",
                                    "   The board is currently in Fortress mode.  This is usually "
                                    "because of the\r\n"})));
  EXPECT_THAT(seen, HasSubstr(Wire({"board.\r\n", "  Thank you for your interest in this BBS!"})));
  EXPECT_EQ(kit::ListDirectory(kit::JoinPath(board.DataDir(), "users")),
            std::vector<std::string>{});
}

// After five wrong passwords within a minute, the next attempt is slowed
// (two seconds, on the caller's own thread) and the log says so once.
TEST_F(SessionTest, PasswordGuessingIsThrottledAndLoggedOnce) {
  auto owner = ConnectAtPrompt();
  owner->CreateAccount("Foo", "pass");
  owner->Command(".ts");
  auto guesser = ConnectAtPrompt();
  for (int i = 0; i < 6; ++i) {
    guesser->Login("Foo", "guess" + std::to_string(i));
    EXPECT_THAT(guesser->Command(""), HasSubstr(Piece("\nBad password.\n")));
  }
  const std::string log = board.Log();
  const std::string line = "login attempts for Foo throttled";
  ASSERT_THAT(log, HasSubstr(line));
  EXPECT_EQ(log.find(line), log.rfind(line));
  EXPECT_THAT(log, HasSubstr("login attempts from 127.0.0.1 throttled"));
  EXPECT_THAT(log, Not(HasSubstr("guess")));
}

TEST_F(SessionTest, LoginFailures) {
  auto owner = ConnectAtPrompt();
  owner->CreateAccount("Foo", "pass");
  owner->Command(".ts");
  auto other = ConnectAtPrompt();
  struct Case {
    const char* name;
    std::string user;
    std::string password;
    std::string expected;
  } cases[] = {
      {"wrong password", "Foo", "nope",
       Wire({"\r\n", "Bad password.\r\n", "\r\n", "Login Failed.\r\n"})},
      {"password in other case", "Foo", "PASS",
       Wire({"\r\n", "Bad password.\r\n", "\r\n", "Login Failed.\r\n"})},
      {"no such account", "foo", "pass",
       Wire({"\r\n", "Bad password.\r\n", "\r\n", "Login Failed.\r\n"})},
      {"already online", "Foo", "pass",
       Wire({"Foo is already logged in!\r\n", "\r\n", "Login Failed.\r\n"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "already online") {
      owner->Login("Foo", "pass");
      owner->Command("");
    }
    other->Login(c.user, c.password);
    std::string seen = other->Command("");
    EXPECT_THAT(seen, HasSubstr(c.expected));
    EXPECT_THAT(seen, HasSubstr(Piece("(L)ogin (T)erminate (H)elp\n")));
  }
  // The owner's session is untouched.
  EXPECT_THAT(owner->Command("w"), HasSubstr("Foo."));
}

TEST_F(SessionTest, LogoutAndLoginAgainUnderAnotherName) {
  auto caller = ConnectAtPrompt();
  caller->CreateAccount("Alpha", "a");
  caller->Command(".ts");
  auto second = ConnectAtPrompt();
  second->CreateAccount("Beta", "b");
  second->Command(".ts");
  caller->Login("Beta", "b");
  std::string seen = caller->Command("");
  EXPECT_THAT(
      seen,
      HasSubstr(Piece("(E)nter Message (N)ew messages (G)oto next unread (U)ngoto (H)elp\n")));
  EXPECT_THAT(caller->Command("w"), HasSubstr(Wire({"logged in:\r\n", "Beta.\r\n"})));
}

// ".l" completes to ".login ": a space typed after it is no part of the name.
TEST_F(SessionTest, ASpaceAfterTheLoginWordIsNoPartOfTheName) {
  auto caller = ConnectAtPrompt();
  caller->CreateAccount("Gail", "g");
  caller->Command(".ts");
  caller->Until(".l Gail\r", Piece("Enter password: "));
  caller->Client().Send("g\r");
  EXPECT_THAT(caller->CommandUntil("w", HasSubstr("Gail."), 3),
              HasSubstr(Wire({"logged in:\r\n", "Gail.\r\n"})));
}

TEST_F(SessionTest, HangingUpAfterLogoutLeavesTheSameUserOnAnotherConnectionOnline) {
  auto first = ConnectAtPrompt();
  first->CreateAccount("Dana", "d");
  first->Command(".ts");  // logged out, still connected
  auto second = ConnectAtPrompt();
  second->Login("Dana", "d");
  second->Command("");
  first->Client().Close();
  // Wait until the board has seen the hang-up of connection 0.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!Contains(board.Log(), "connection 0 (") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  ASSERT_THAT(board.Log(), HasSubstr("connection 0 ("));
  EXPECT_THAT(second->Command("w"), HasSubstr(Wire({"logged in:\r\n", "Dana.\r\n"})));
}

TEST_F(SessionTest, TerminateChoices) {
  auto caller = ConnectAtPrompt();
  caller->CreateAccount("Tess", "t");
  // t, then anything but y: nothing further from the question.
  std::string seen = caller->Command("tn");
  EXPECT_THAT(seen, Not(HasSubstr("Termination aborted")));
  EXPECT_THAT(seen, HasSubstr(Piece("\nDisconnect from Tarn? (y/n)")));
  // .t and another key.
  EXPECT_THAT(caller->Command(".tx"),
              HasSubstr(Wire({"?\r\n", "\r\n", "Termination aborted\r\n"})));
  // .ts: logged out, goodbye banner, still connected.
  seen = caller->Command(".ts");
  EXPECT_THAT(seen, HasSubstr("edit the banners/goodbye"));
  EXPECT_THAT(seen, HasSubstr(Piece("(L)ogin (T)erminate (H)elp\n")));
  // t and y: goodbye and the connection closes.
  caller->Client().Send("ty");
  EXPECT_TRUE(caller->Client().WaitClosed(10s));
  EXPECT_THAT(caller->Client().Received(), HasSubstr("edit the banners/goodbye"));

  auto quitter = ConnectAtPrompt();
  quitter->Client().Send(".tq");
  EXPECT_TRUE(quitter->Client().WaitClosed(10s));
  EXPECT_THAT(quitter->Client().Received(), HasSubstr("edit the banners/goodbye"));
}

TEST_F(SessionTest, CommandsBeforeAndAfterLogin) {
  auto caller = ConnectAtPrompt();
  const std::string notLoggedIn = Wire({"\r\n", "Not logged in!\r\n"});
  for (const char* keys : {"e", "r", "w", ".w", "\r"}) {
    SCOPED_TRACE(keys);
    EXPECT_THAT(caller->Command(keys), HasSubstr(notLoggedIn));
  }
  // Allowed before login: help, known rooms, system information, brief help.
  EXPECT_THAT(caller->Command("h"), HasSubstr("edit the help/help file."));
  EXPECT_THAT(caller->Command("k"), HasSubstr("Lobby"));
  std::string info = caller->Command(".rs");
  EXPECT_THAT(info, HasSubstr("Tarn Version 1.0"));
  EXPECT_THAT(info, HasSubstr("0 user accounts and 2 rooms in total on the board."));
  EXPECT_THAT(caller->Command("?"), HasSubstr(Piece("<?> Brief help (this)\n")));
  EXPECT_THAT(caller->Command(".?"), HasSubstr(Piece("<.> extended commands\n")));

  caller->CreateAccount("Cmd", "c");
  EXPECT_THAT(caller->Command("x"), HasSubstr(Wire({"\r\n", "Command x is not recognized.\r\n"})));
  EXPECT_THAT(caller->Command("\r"), HasSubstr(Wire({"\r\n", "Command  is not recognized.\r\n"})));
  EXPECT_THAT(caller->Command(".hnothing\r"),
              HasSubstr(Piece("There is no help topic under the name \"nothing\". \n")));
  EXPECT_THAT(caller->Command(".rs"), HasSubstr("1 user accounts and 2 rooms"));
}

// The written texts installed over a running board's placeholders: the next
// caller is welcomed by them and the help topics open as help/help names
// them, a space typed after ".h" included.
TEST_F(SessionTest, InstalledTextsShowAtOnce) {
  auto before = ConnectAtPrompt();
  EXPECT_THAT(before->Command("h"), HasSubstr("edit the help/help file."));
  kit::DataDir dir(board.DataDir());
  for (const console::InstalledText& text : console::InstallTexts(dir, TARN_SOURCE_DIR "/texts")) {
    EXPECT_EQ(text.outcome, console::InstalledText::Outcome::kInstalled) << text.file;
  }
  EXPECT_THAT(before->Command("h"), HasSubstr("Help: every command at the room prompt\r\n"));
  EXPECT_THAT(before->Command(".h rooms\r"), HasSubstr(Wire({"\r\n", "\r\n", "Rooms\r\n"})));
  EXPECT_THAT(before->Command(".h\r"),
              HasSubstr("  doors\r\n\0  help\r\n\0  people\r\n\0  reading\r\n\0  rooms\r\n"s));

  Caller after(board.Port());
  EXPECT_THAT(after.Command(""), HasSubstr("New here?  Press L, leave the user name blank"));
}

// The keys today's clients send: DEL for Backspace, escape sequences for the
// cursor keys.
TEST_F(SessionTest, BackspaceAndCursorKeysAsClientsSendThem) {
  auto caller = ConnectAtPrompt();
  caller->CreateAccount("Carxl\x7f\x7fol", "pw");
  EXPECT_EQ(ReadUser("Carol").GetUsername(), "Carol");
  EXPECT_FALSE(kit::Exists(kit::JoinPath(board.DataDir(), "users/Carxlol")));
  // Up at the prompt is no command; the key after it is.
  const std::string seen = caller->Command("\x1b[Aw");
  EXPECT_THAT(seen, StartsWith(Wire({"w", "ho's online?\r\n"})));
  EXPECT_THAT(seen, Not(HasSubstr("not recognized")));
  // Left, left in the editor: nothing of them in the post.
  caller->Post("  Lobby", "abc\x1b[D\x1b[DX\n");
  EXPECT_EQ(ReadPost("  Lobby", 1).GetPost(), "abcX\n");
}

TEST_F(SessionTest, WhosOnlineForOneAndThreeCallers) {
  std::vector<std::unique_ptr<Caller>> callers;
  for (const char* name : {"Ann", "Ben", "Cy"}) {
    callers.push_back(ConnectAtPrompt());
    callers.back()->CreateAccount(name, "pw");
    if (callers.size() == 1) {
      EXPECT_THAT(callers[0]->Command("w"),
                  HasSubstr(Wire(
                      {"\r\n", "\r\n", "There is 1 user currently logged in:\r\n", "Ann.\r\n"})));
    }
  }
  EXPECT_THAT(callers[2]->Command("w"),
              HasSubstr(Wire({"\r\n", "\r\n", "There are 3 users currently logged in:\r\n",
                              "Ann, Ben, Cy.\r\n"})));
  // A caller who leaves is gone from the list.
  callers[1]->Client().Send(".tq");
  EXPECT_TRUE(callers[1]->Client().WaitClosed(10s));
  // The connection closes its socket before it tells the console, so the
  // list may lag the hang-up by a moment.
  const auto gone = HasSubstr("Ann, Cy.\r\n");
  EXPECT_THAT(callers[0]->CommandUntil(".w", gone, 100), gone);
}

TEST_F(SessionTest, ShutdownBySigtermClosesEveryoneAndSaves) {
  auto loggedIn = ConnectAtPrompt();
  loggedIn->CreateAccount("Sam", "s");
  auto typing = ConnectAtPrompt();
  typing->Until("l", Piece("Enter username (leave blank for new): "));
  typing->Client().Send("half a na");  // in the middle of a line
  auto idle = ConnectAtPrompt();
  board.Signal(SIGTERM);
  EXPECT_EQ(board.WaitExit(15s), 0) << board.Log();
  for (auto* c : {loggedIn.get(), typing.get(), idle.get()})
    EXPECT_TRUE(c->Client().WaitClosed(5s));
  std::string settings;
  ASSERT_TRUE(kit::ReadWholeFile(kit::JoinPath(board.DataDir(), "TarnSettingsFile"), &settings));
  EXPECT_EQ(settings, std::string("\x09\0\0\0< MORE >\0\0\x32\0\0\0", 18));
}

// Two callers create the same name, both past the name check before either
// is written: the second is told the name is taken, and the account stays
// the first one's.
TEST_F(SessionTest, TwoCreationsOfOneNameLeaveOneAccountWithItsCreatorsPassword) {
  auto first = ConnectAtPrompt(), second = ConnectAtPrompt();
  for (Caller* c : {first.get(), second.get()}) {
    c->Until("l", Piece("Enter username (leave blank for new): "));
    c->Until("\r", Piece("Create a new account? (Y/N) "));
    c->Until("y", Piece("Enter username: "));
    c->Until("Ann\r", Piece("Enter password: "));
  }
  for (auto [c, password] : {std::pair{first.get(), "one"}, std::pair{second.get(), "two"}}) {
    c->Until(std::string(password) + "\r", Piece("Is this correct? (Y/N)\n"));
    c->Until("y", Piece("Enter screen width (Usually 80): "));
    c->Until("80\r", Piece("24): "));
    c->Until("24\r", Piece("now? "));
  }
  first->Until("n", Piece("up?"));
  first->Command("n");
  std::string seen = second->Command("n");
  EXPECT_THAT(seen, HasSubstr(Wire({"\r\n", "We already have a Ann.\r\n"})));
  EXPECT_THAT(seen, Not(HasSubstr("Bad password")));
  first->Command(".ts");
  auto third = ConnectAtPrompt();
  third->Login("Ann", "two");
  EXPECT_THAT(third->Command(""), HasSubstr(Piece("\nBad password.\n")));
  third->Login("Ann", "one");
  EXPECT_THAT(third->Command(""), HasSubstr("(E)nter"));
  EXPECT_THAT(board.Log(), Not(HasSubstr("account replaced")));
}

TEST_F(SessionTest, AnAccountThatCannotBeSavedIsSaidSoAndNotLoggedIn) {
  // A file where the users folder was: every user file write fails.
  const std::string users = kit::JoinPath(board.DataDir(), "users");
  ASSERT_TRUE(kit::RemoveEntry(users));
  ASSERT_TRUE(kit::DataDir(board.DataDir()).ReplaceFile(users, "not a folder").ok());
  auto caller = ConnectAtPrompt();
  caller->Until("l", Piece("Enter username (leave blank for new): "));
  caller->Until("\r", Piece("Create a new account? (Y/N) "));
  caller->Until("y", Piece("Enter username: "));
  caller->Until("Ann\r", Piece("Enter password: "));
  caller->Until("pw\r", Piece("Is this correct? (Y/N)\n"));
  caller->Until("y", Piece("Enter screen width (Usually 80): "));
  caller->Until("80\r", Piece("24): "));
  caller->Until("24\r", Piece("now? "));
  std::string seen = caller->Command("n");
  EXPECT_THAT(seen,
              HasSubstr(Piece("\nYour account could not be saved. Please tell your sysop.\n")));
  EXPECT_THAT(seen, Not(HasSubstr("Bad password")));
  EXPECT_THAT(seen, HasSubstr(Piece("(L)ogin (T)erminate (H)elp\n")));
  std::string content;
  ASSERT_TRUE(kit::ReadWholeFile(users, &content));
  EXPECT_EQ(content, "not a folder");
}

// SIGTERM while logins and account creations wait on the storage: nothing a
// caller's thread held may be touched after it unwinds, and the board still
// saves its settings and exits cleanly.
TEST_F(SessionTest, ShutdownWhileLoginsAndCreationsWaitOnTheStorage) {
  ConnectAtPrompt()->CreateAccount("Sam", "s");
  // Each caller is brought to the last key before its request, then all
  // press it at once: the password checks and the account writes (a hash
  // each) queue up on the storage as the signal comes.
  std::vector<std::unique_ptr<Caller>> callers;
  std::vector<std::string> lastKeys;
  for (int i = 0; i < 60; ++i) {
    callers.push_back(ConnectAtPrompt());
    Caller& c = *callers.back();
    if (i % 3 == 0) {
      c.Until("l", Piece("Enter username (leave blank for new): "));
      c.Until("\r", Piece("Create a new account? (Y/N) "));
      c.Until("y", Piece("Enter username: "));
      c.Until("New" + std::to_string(i) + "\r", Piece("Enter password: "));
      c.Until("pw\r", Piece("Is this correct? (Y/N)\n"));
      c.Until("y", Piece("Enter screen width (Usually 80): "));
      c.Until("80\r", Piece("24): "));
      c.Until("24\r", Piece("now? "));
      lastKeys.push_back("n");
    } else {
      c.Until("l", Piece("Enter username (leave blank for new): "));
      c.Until("Sam\r", Piece("Enter password: "));
      lastKeys.push_back("wrong\r");
    }
  }
  for (size_t i = 0; i < callers.size(); ++i) callers[i]->Client().Send(lastKeys[i]);
  board.Signal(SIGTERM);
  EXPECT_EQ(board.WaitExit(20s), 0) << board.Log();
  std::string settings;
  ASSERT_TRUE(kit::ReadWholeFile(kit::JoinPath(board.DataDir(), "TarnSettingsFile"), &settings));
  EXPECT_EQ(settings, std::string("\x09\0\0\0< MORE >\0\0\x32\0\0\0", 18));
}

TEST_F(SessionTest, ASettingsSaveThatFailsAtShutdownExitsWithStatusOne) {
  const std::string path = kit::JoinPath(board.DataDir(), "TarnSettingsFile");
  ASSERT_TRUE(kit::RemoveEntry(path));
  ASSERT_TRUE(kit::CreateDirectories(path));  // the save's rename cannot replace a folder
  board.Signal(SIGTERM);
  EXPECT_EQ(board.WaitExit(15s), 1) << board.Log();
  EXPECT_THAT(board.Log(), HasSubstr("the board settings were not saved: cannot write " + path));
}

// The kernel's count of handshakes dropped because a listen backlog was
// full (this network namespace, every listener).
long ListenOverflows() {
  std::string text;
  if (!kit::ReadWholeFile("/proc/net/netstat", &text)) return -1;
  std::istringstream lines(text);
  std::string names, values;
  while (std::getline(lines, names) && std::getline(lines, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value) {
      if (name == "ListenOverflows") return std::stol(value);
    }
  }
  return -1;
}

// The backlog the listening socket on port was given, as ss shows it (its
// Send-Q); -1 when ss cannot tell.
long ListenBacklog(uint16_t port) {
  const std::string command = "ss -Hltn 'sport = :" + std::to_string(port) + "' 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char line[512];
  std::string first;
  if (std::fgets(line, sizeof line, pipe)) first = line;
  pclose(pipe);
  std::istringstream fields(first);
  std::string state;
  long queued = -1, backlog = -1;
  return fields >> state >> queued >> backlog && state == "LISTEN" ? backlog : -1;
}

// Callers connecting in the same moment wait in the listen backlog instead of
// having their handshakes dropped: every one of a burst gets in at once and
// sees the banner.
TEST_F(SessionTest, AllOfABurstOfFiveHundredCallersSeeTheWelcome) {
  rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  constexpr int kCallers = 500;
  const long overflowsBefore = ListenOverflows();
  std::vector<std::unique_ptr<TestClient>> callers;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(board.Port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < kCallers; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << strerror(errno);
    callers.push_back(std::make_unique<TestClient>(std::make_unique<kit::NetEndpoint>(fd)));
  }
  // One deadline for the whole burst, so a board that drops handshakes fails
  // in seconds, not in minutes.
  const auto until = std::chrono::steady_clock::now() + 20s;
  int welcomed = 0;
  for (auto& c : callers) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (c->ReadUntil(
            [](const std::string& r) { return r.find("banners/welcome") != std::string::npos; },
            std::max(left, std::chrono::milliseconds(1))))
      ++welcomed;
  }
  EXPECT_EQ(welcomed, kCallers);
  // The board's own backlog holds the burst. The kernel's count of dropped
  // handshakes is the whole machine's (every other program's listeners
  // too), so it only stands in where ss cannot show the board's.
  const long backlog = ListenBacklog(board.Port());
  if (backlog >= 0) {
    EXPECT_GE(backlog, kCallers);
  } else if (overflowsBefore >= 0) {
    EXPECT_EQ(ListenOverflows(), overflowsBefore) << "handshakes dropped by a full backlog";
  }
}

TEST(CommandLineTest, BadArgumentsExitWithStatusTwoAndOneLine) {
  struct {
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {{"--bogus"}, "tarn: unknown option \"--bogus\" (see --help)\n"},
      {{"--port", "70000"}, "tarn: bad port \"70000\" (expected 0 to 65535)\n"},
      {{"--port", "x"}, "tarn: bad port \"x\" (expected 0 to 65535)\n"},
      {{"--port"}, "tarn: --port needs a value\n"},
      {{"--web", "65536"}, "tarn: bad web port \"65536\" (expected 0 to 65535)\n"},
      {{"--web"}, "tarn: --web needs a value\n"},
      {{"--ssh", "65536"}, "tarn: bad SSH port \"65536\" (expected 0 to 65535)\n"},
      {{"--ssh-wait", "0"}, "tarn: bad SSH wait \"0\" (expected 1 to 3600 seconds)\n"},
      {{"--web-wait", "3601"}, "tarn: bad web wait \"3601\" (expected 1 to 3600 seconds)\n"},
      {{"--door-countdown", "61"}, "tarn: bad door countdown \"61\" (expected 0 to 60 seconds)\n"},
      {{"--max-callers", "0"}, "tarn: bad number of callers \"0\" (expected 1 to 1000000)\n"},
      {{"--max-callers"}, "tarn: --max-callers needs a value\n"},
      {{"--handshakes", "x"}, "tarn: bad number of handshakes \"x\" (expected 1 to 100000)\n"},
      {{"--handshakes-per-address", "-1"},
       "tarn: bad number of handshakes per address \"-1\" (expected 1 to 100000)\n"},
      {{"--data-dir", "/proc/tarn-cannot-be-here"},
       "tarn: cannot create the data directory /proc/tarn-cannot-be-here: No such file or "
       "directory\n"},
  };
  for (const auto& c : cases) {
    std::string output;
    EXPECT_EQ(RunTarn(c.args, &output), 2);
    EXPECT_EQ(output, c.expected);
  }
  std::string output;
  EXPECT_EQ(RunTarn({"--version"}, &output), 0);
  EXPECT_EQ(output, "tarn 1.0\n");
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A data directory prepared before the board's first start; the first-run
// layout fills in only what is missing.
class PreparedBoardTest : public ::testing::Test {
 protected:
  void Write(const std::string& relative, const std::string& content) {
    const std::string path = kit::JoinPath(fDir.Path(), relative);
    ASSERT_TRUE(kit::CreateDirectories(path.substr(0, path.find_last_of('/'))));
    ASSERT_TRUE(kit::DataDir(fDir.Path()).ReplaceFile(path, content).ok());
  }
  kit::TempDir fDir;
};

TEST_F(PreparedBoardTest, CallerAtTheWelcomeMorePromptDoesNotHoldUpTheNextCaller) {
  std::string banner;
  for (int i = 1; i <= 40; ++i) banner += "Welcome line " + std::to_string(i) + "\n";
  Write("banners/welcome", banner);
  BoardProcess board({}, fDir.Path());
  ASSERT_NE(board.Port(), 0);
  Caller first(board.Port());
  ASSERT_TRUE(first.Client().ReadUntilEndsWith(Wire({"< MORE >"}), 10s));  // and stays there
  Caller second(board.Port());
  ASSERT_TRUE(second.Client().ReadUntilEndsWith(Wire({"< MORE >"}), 10s));
  // Two line ends, then 21 lines: the more prompt comes after 23 lines.
  EXPECT_THAT(second.Client().Received(), HasSubstr("Welcome line 21\r\n"));
  EXPECT_THAT(second.Client().Received(), Not(HasSubstr("Welcome line 22")));
}

// A settings file cut by one byte stops the start: the board never runs (and
// never saves) settings that are not the sysop's.
TEST_F(PreparedBoardTest, ADamagedSettingsFileStopsTheStartAndIsLeftAsItIs) {
  const std::string damaged("\x09\0\0\0< MORE >\0\x01\x32\0\0", 17);
  Write("TarnSettingsFile", damaged);
  std::string output;
  EXPECT_EQ(RunTarn({"--port", "0", "--headless", "--data-dir", fDir.Path()}, &output), 2);
  const std::string path = kit::JoinPath(fDir.Path(), "TarnSettingsFile");
  EXPECT_THAT(output, HasSubstr("tarn: cannot start: cannot read " + path + " ("));
  EXPECT_THAT(output, Not(HasSubstr("listening")));
  std::string content;
  ASSERT_TRUE(kit::ReadWholeFile(path, &content));
  EXPECT_EQ(content, damaged);
}

// A first run that cannot lay out the board (a file stands where the rooms
// folder goes) stops with one line and writes no settings file, so the next
// start tries the layout again.
TEST_F(PreparedBoardTest, AFirstRunThatCannotLayOutTheBoardStopsTheStart) {
  Write("rooms", "a file, not a folder");
  std::string output;
  EXPECT_EQ(RunTarn({"--port", "0", "--headless", "--data-dir", fDir.Path()}, &output), 2);
  EXPECT_THAT(output, HasSubstr("tarn: cannot start: cannot lay out " +
                                kit::JoinPath(fDir.Path(), "rooms")));
  EXPECT_FALSE(kit::Exists(kit::JoinPath(fDir.Path(), "TarnSettingsFile")));
}

// A board whose users folder went missing gets it laid out again at start,
// and new accounts work.
TEST_F(PreparedBoardTest, AMissingFolderIsLaidOutAgainAtStart) {
  {
    BoardProcess first({}, fDir.Path());
    ASSERT_NE(first.Port(), 0);
    first.Signal(SIGTERM);
    ASSERT_EQ(first.WaitExit(15s), 0);
  }
  ASSERT_TRUE(kit::RemoveEntry(kit::JoinPath(fDir.Path(), "users")));
  BoardProcess board({}, fDir.Path());
  ASSERT_NE(board.Port(), 0);
  EXPECT_THAT(board.Log(), HasSubstr("has no users"));
  Caller caller(board.Port());
  caller.Command("");
  EXPECT_THAT(caller.CreateAccount("Ann", "pw"), HasSubstr("(E)nter"));
  EXPECT_TRUE(kit::Exists(kit::JoinPath(fDir.Path(), "users/Ann")));
}

TEST_F(PreparedBoardTest, HelpTextsEndAtTheirFirstNulAndUnreadableOnesShowAsMissing) {
  Write("help/short", std::string("shown\r\npart\0hidden part", 23));
  ASSERT_TRUE(kit::CreateDirectories(kit::JoinPath(fDir.Path(), "help/folder")));
  BoardProcess board({}, fDir.Path());
  ASSERT_NE(board.Port(), 0);
  Caller caller(board.Port());
  caller.Command("");
  std::string seen = caller.Command(".hshort\r");
  EXPECT_THAT(seen, HasSubstr(Wire({"\r\n", "\r\n", "shown\r\n", "part"})));
  EXPECT_THAT(seen, Not(HasSubstr("hidden")));
  seen = caller.Command(".hfolder\r");
  EXPECT_THAT(seen, HasSubstr(Piece("There is no help topic under the name \"folder\". \n")));
  // The listing names every entry, the folder too, in byte order.
  EXPECT_THAT(seen, HasSubstr("  about\r\n\0  folder\r\n\0  help\r\n\0  short\r\n"s));
  // '.' and '/' are removed from the name: no way out of the help folder.
  seen = caller.Command(".h../banners/welcome\r");
  EXPECT_THAT(seen,
              HasSubstr(Piece("There is no help topic under the name \"bannerswelcome\". \n")));
}

}  // namespace
}  // namespace e2e
