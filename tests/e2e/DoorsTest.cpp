// Doors end to end: the list and the name checks, the launch and the
// countdown, the hand-over to a running door, what a door may do with its
// caller and what it may not, the caller hanging up inside a door, and door
// processes ending with their visit and with the board.
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "Caller.h"
#include "kit/LocalSocket.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using net::test::Wire;
namespace fs = std::filesystem;

const std::string kNotLaunched = Piece(
    "\n  This door did not launch correctly.  Please tell your sysop to ensure that all doors on "
    "this board are set to run multiple instances.\n");
const std::string kPleaseWait = Piece("\nPlease wait for the door to be opened...");
const std::string kCountdown = Piece("\nPlease wait for the door to be opened...") +
                               Wire({"5, ", "4, ", "3, ", "2, ", "1, "}) +
                               Piece("\nDoor launch.\n");

// True once no process pid runs (a zombie no longer runs).
bool Gone(pid_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  std::string stat;
  std::ifstream(fs::path("/proc") / std::to_string(pid) / "stat") >> stat >> stat >> stat;
  return stat == "Z";
}

bool GoneWithin(pid_t pid, std::chrono::milliseconds deadline) {
  for (auto until = std::chrono::steady_clock::now() + deadline;;
       std::this_thread::sleep_for(20ms)) {
    if (Gone(pid)) return true;
    if (std::chrono::steady_clock::now() > until) return false;
  }
}

class DoorsTest : public BoardTest {
 protected:
  using BoardTest::BoardTest;
  std::string DoorsDir() const { return board.DataDir() + "/doors"; }
  // Installs program as the door name: doors/name/name.
  void Install(const std::string& name, const std::string& program = TEST_DOOR) {
    fs::create_directories(DoorsDir() + "/" + name);
    fs::copy_file(program, DoorsDir() + "/" + name + "/" + name,
                  fs::copy_options::overwrite_existing);
  }
  // A stdio door running the test terminal program with arguments.
  void InstallStdio(const std::string& name, const std::string& arguments) {
    fs::create_directories(DoorsDir() + "/" + name);
    std::ofstream(DoorsDir() + "/" + name + "/door.conf")
        << "type=stdio\ncommand=" << STDIO_DOOR << " " << arguments << "\n";
  }
  // The process id a test door wrote into file in door's directory, once it
  // has; 0 when it never did.
  pid_t PidOf(const std::string& door, const std::string& file = "pid") {
    for (auto until = std::chrono::steady_clock::now() + 10s;; std::this_thread::sleep_for(20ms)) {
      std::string text;
      std::ifstream(DoorsDir() + "/" + door + "/" + file) >> text;
      if (!text.empty()) return pid_t(std::stoi(text));
      if (std::chrono::steady_clock::now() > until) return 0;
    }
  }
  std::unique_ptr<Caller> LoggedIn(const std::string& name, const std::string& width = "200") {
    auto caller = ConnectAtPrompt();
    caller->CreateAccount(name, "pw", width);
    return caller;
  }
  // Opens door (the keys that name it) and reads up to the door's first
  // text.
  std::string Enter(Caller& caller, const std::string& keys, const std::string& first) {
    return caller.Until(keys, first);
  }
};

TEST_F(DoorsTest, ListAndNamesThatFindNoDoor) {
  auto ann = LoggedIn("Ann");
  // An empty doors directory: the note, the question, and an empty answer
  // goes back to the prompt without a word.
  std::string seen = ann->Until("d", Piece("\nEnter Door Name: "));
  EXPECT_THAT(seen, HasSubstr(Piece("\n\nDoors available:\n\n") +
                              Piece("  There are no doors currently available.\n")));
  seen = ann->Command("\r");
  EXPECT_THAT(seen, Not(HasSubstr("door")));

  Install("echo");
  Install("guess", GUESS_DOOR);
  // A door whose program cannot run, and a door directory that is a link to
  // a place outside the doors directory (with a program there).
  fs::create_directories(DoorsDir() + "/broken");
  { std::ofstream(DoorsDir() + "/broken/broken") << "not a program\n"; }
  fs::create_directories(board.DataDir() + "/outside");
  fs::copy_file(TEST_DOOR, board.DataDir() + "/outside/outside");
  fs::create_directory_symlink(board.DataDir() + "/outside", DoorsDir() + "/outside");

  seen = ann->Until("d", Piece("\nEnter Door Name: "));
  EXPECT_THAT(seen, HasSubstr(Piece("  broken\n  echo\n  guess\n  outside\n  ")));
  ann->Command("\r");

  auto noDoor = [](const std::string& name) {
    return Piece("\nThere is no door named " + name + ".\n");
  };
  const struct {
    const char* what;
    std::string keys;
    std::string expected;
  } cases[] = {
      {"no such door", ".dnone\r", noDoor("none")},
      {"asked for by name", "dnone\r", noDoor("none")},
      {"a path upwards", ".d..\r", noDoor("..")},
      {"the doors directory itself", ".d.\r", noDoor(".")},
      {"a name with a slash", "d../users\r", noDoor("../users")},
      {"a link out of the doors directory", ".doutside\r", noDoor("outside")},
      {"a program that cannot start", ".dbroken\r", kNotLaunched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seen = ann->Command(c.keys);
    EXPECT_THAT(seen, HasSubstr(c.expected));
    EXPECT_THAT(seen, Not(HasSubstr("Please wait")));
  }
  EXPECT_THAT(board.Log(), Not(HasSubstr("started outside")));
}

TEST_F(DoorsTest, SampleDoorFoundInUpperCase) {
  Install("guess", GUESS_DOOR);
  auto ann = LoggedIn("Ann");
  ann->Until("d", Piece("\nEnter Door Name: "));
  std::string seen = ann->Until("GUESS\r", Piece("Your guess: "));
  EXPECT_THAT(seen, HasSubstr(kCountdown + Piece("\nWelcome to Guess, Ann.\n")));
  // Digits echo; the answer says which way to go, and a right one (the
  // secret may be 50) ends the game.
  ann->Client().Send("50\r");
  ASSERT_TRUE(ann->Client().ReadUntil(
      [](const std::string& r) {
        return r.ends_with(Piece("Your guess: ")) || r.ends_with(kLobbyPrompt);
      },
      30s));
  seen = ann->Client().Take();
  const bool won = Contains(seen, "Right!");
  EXPECT_TRUE(Contains(seen, "Higher.") || Contains(seen, "Lower.") || won)
      << ::testing::PrintToString(seen);
  if (!won) seen += ann->Command("q");
  EXPECT_THAT(seen, HasSubstr(Piece("Leaving Guess.\n")));
}

// The board's own countdown, not the tests' none.
class DoorsRealCountdownTest : public DoorsTest {
 protected:
  DoorsRealCountdownTest() : DoorsTest({"--door-countdown", "5"}) {}
};

TEST_F(DoorsRealCountdownTest, DottedNameAndTheReturnAboutSixSecondsAfterTheStart) {
  Install("quick.door");
  auto ann = LoggedIn("Ann");
  ann->Until(".dquick door\r", Piece("\nPlease wait for the door to be opened..."));
  const auto start = std::chrono::steady_clock::now();
  std::string seen = ann->Command("");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_THAT(seen, HasSubstr(Wire({"1, "}) + Piece("\nDoor launch.\n") + CountsOf(0, 0)));
  // The countdown's five seconds, then the door's own return; the upper
  // bound only tells the return from the door wait's 60 s, with room for two
  // busy processors.
  EXPECT_GE(took, 5500ms);
  EXPECT_LE(took, 30000ms);
}

TEST_F(DoorsTest, RunningDoorServesASecondCallerAndKeysReachOnlyTheDoor) {
  Install("echo");
  auto ann = LoggedIn("Ann");
  auto ben = LoggedIn("Ben");
  Enter(*ann, ".decho\r", Piece("Echo door, Ann.\n"));
  // Ben is handed to the same process while Ann is inside.
  Enter(*ben, "d", Piece("\nEnter Door Name: "));
  std::string seen = Enter(*ben, "echo\r", Piece("Echo door, Ben.\n"));
  EXPECT_THAT(seen, HasSubstr(kCountdown));
  const std::string log = board.Log();
  EXPECT_EQ(log.find("doors: started echo"), log.rfind("doors: started echo")) << log;

  // Keys go to the door, not to the prompt: "w" would list who is online.
  seen = ann->Until("wk", Wire({"[w]", "[k]"}));
  EXPECT_THAT(seen, Not(HasSubstr("currently logged in")));
  // A chat message reaches a caller inside a door.
  ben->Client().Send("x");
  ben->Until("", kLobbyPrompt);
  ben->Until(".cAnn\r", Piece("\nEnter your message (one line): "));
  ben->Command("inside?\r");
  // It is written as soon as the key the door waits for has come.
  ann->Client().Send("k");
  EXPECT_TRUE(
      ann->Client().ReadUntil([](const std::string& r) { return Contains(r, "inside?"); }, 10s));
  // Leaving the door: back at the prompt, which reads keys again.
  ann->Command("x");
  EXPECT_THAT(ann->Command("w"), HasSubstr("currently logged in"));
}

TEST_F(DoorsTest, PythonDoorOnTheStandardLibraryModule) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3";
  Install("pyecho", PYTHON_DOOR);
  fs::copy_file(PYTHON_MODULE, DoorsDir() + "/pyecho/tarndoor.py");
  fs::permissions(DoorsDir() + "/pyecho/pyecho", fs::perms::owner_all);
  auto ann = LoggedIn("Ann");
  std::string seen = ann->Until(".dpyecho\r", Piece("Python door, Ann.\n"));
  EXPECT_THAT(seen, HasSubstr(kCountdown));
  ann->Until("q", Wire({"(q)"}));
  ann->Command("x");
}

TEST_F(DoorsTest, DoorThatNeverAnswersReleasesTheCallerAtTheLimit) {
  BoardProcess quick({"--door-wait", "2"});
  ASSERT_NE(quick.Port(), 0) << quick.Log();
  fs::create_directories(quick.DataDir() + "/doors/silent");
  fs::copy_file(TEST_DOOR, quick.DataDir() + "/doors/silent/silent");
  Caller ann(quick.Port());
  ann.Until("", kLobbyPrompt);
  ann.CreateAccount("Ann", "pw", "200");
  std::string seen = ann.Command(".dsilent\r");
  EXPECT_THAT(seen, HasSubstr(Wire({"1, "}) + kNotLaunched + CountsOf(0, 0)));
  EXPECT_THAT(seen, Not(HasSubstr("Door launch")));
}

TEST_F(DoorsTest, DoorMayAddressOnlyItsOwnCallerAndOnlyDoorsTheBoardStarted) {
  Install("intruder");
  auto ben = LoggedIn("Ben");
  auto ann = LoggedIn("Ann");
  std::string seen = ann->Command(".dintruder\r");
  EXPECT_THAT(seen, HasSubstr(Piece("refused\n")));
  EXPECT_THAT(ben->Command("w"), Not(HasSubstr("boo")));
  EXPECT_THAT(board.Log(), HasSubstr("intruder asked for Ben, who was not handed to it"));

  // The socket is the board user's alone, in a directory nobody else enters.
  const std::string socket = board.DataDir() + "/run/doors.socket";
  struct stat st;
  ASSERT_EQ(stat((board.DataDir() + "/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(socket.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A program the board did not start is not heard, even as the board's
  // user: its connection is closed at once.
  int fd = kit::ConnectLocal(socket);
  ASSERT_GE(fd, 0);
  kit::Message ask(kit::Code("gcha"));
  ask.AddString("UserName", "Ben");
  ask.AddInt32("Serial", 1);
  kit::SendFrame(fd, ask);
  kit::Message answer;
  int passed = -1;
  EXPECT_NE(kit::ReceiveFrame(fd, &answer, &passed), kit::FrameStatus::kMessage);
  close(fd);
  EXPECT_THAT(board.Log(), HasSubstr("which is no door the board started"));
  // Nor is another user, who cannot even reach the socket. (A user of its
  // own: nobody's threads are counted by another test's thread limit.)
  if (geteuid() == 0) {
    pid_t child = fork();
    if (child == 0) _exit(setuid(54321) == 0 && kit::ConnectLocal(socket) < 0 ? 0 : 1);
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

TEST_F(DoorsTest, DoorTakesTheSocketWithTheKeysTypedBefore) {
  Install("endpoint");
  auto ann = LoggedIn("Ann");
  // "ab" typed right behind the command, which the board has received but
  // not read, reaches the door as pending bytes.
  ann->Until(".dendpoint\rab", "pending=ab\r\n");
  std::string seen = ann->Command("z");
  EXPECT_THAT(seen, HasSubstr("read=z\r\n"));
}

TEST_F(DoorsTest, HangingUpInsideADoorEndsTheVisit) {
  Install("echo");
  auto ben = LoggedIn("Ben");
  {
    auto ann = LoggedIn("Ann");
    Enter(*ann, ".decho\r", Piece("Echo door, Ann.\n"));
    ann->Client().Close();
  }
  const auto gone = Not(HasSubstr("Ann"));
  EXPECT_THAT(ben->CommandUntil("w", gone, 200), gone) << "Ann stayed online";
  // She can come back and visit again.
  auto again = ConnectAtPrompt();
  again->Login("Ann", "pw");
  Enter(*again, ".decho\r", Piece("Echo door, Ann.\n"));
  again->Command("x");
}

TEST_F(DoorsTest, StdioDoorOnATerminalWithItsDropFile) {
  // The program leaves a child on the terminal that ignores the hang-up.
  InstallStdio("adventure", "--child");
  auto ann = LoggedIn("Ann", "100");
  std::string seen = ann->Until(".dadventure\r", "|\r\n");
  EXPECT_THAT(seen, HasSubstr(Piece("\nDoor launch.\n")));
  EXPECT_THAT(seen, Not(HasSubstr("Please wait")));
  EXPECT_THAT(seen, HasSubstr("arg=--child size=100x24\r\n"));
  // Comm type 0, the user name as alias, the node, the screen width.
  EXPECT_THAT(seen, HasSubstr("drop=0|0|0|Tarn|0|Ann|Ann|10|60|1|"));
  EXPECT_THAT(seen, HasSubstr("|100|\r\n"));
  // CR LF is one Enter; the terminal echoes, the program answers.
  seen = ann->Until("look\r\n", "got:look\r\n");
  EXPECT_THAT(seen, HasSubstr("look\r\n"));
  // The program's last words come through; the visit ends with the program,
  // though its child still holds the terminal, and the child goes too.
  const pid_t child = PidOf("adventure", "child.pid");
  ASSERT_NE(child, 0);
  seen = ann->Command("quit\r");
  EXPECT_THAT(seen, HasSubstr("bye\r\n"));
  EXPECT_TRUE(GoneWithin(child, 10s));
  // The visit's directory is gone with it.
  EXPECT_THAT(ann->Command("w"), HasSubstr("currently logged in"));
  for (const auto& entry : fs::directory_iterator(board.DataDir() + "/run"))
    EXPECT_EQ(entry.path().filename().string().rfind("visit-", 0), std::string::npos);
}

TEST_F(DoorsTest, HangingUpInAStdioDoorEndsTheProgram) {
  fs::create_directories(DoorsDir() + "/adventure");
  std::ofstream(DoorsDir() + "/adventure/door.conf") << "type=stdio\n";
  fs::copy_file(STDIO_DOOR, DoorsDir() + "/adventure/adventure");
  auto ben = LoggedIn("Ben");
  {
    auto ann = LoggedIn("Ann");
    ann->Until(".dadventure\r", "|\r\n");
    ann->Client().Close();
  }
  std::string pid;
  std::ifstream(DoorsDir() + "/adventure/pid") >> pid;
  ASSERT_FALSE(pid.empty());
  // Told to hang up, ended and reaped: no such process any more.
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    ended = kill(std::stoi(pid), 0) != 0;
    if (!ended) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(ended);
  EXPECT_THAT(board.Log(), HasSubstr("adventure's caller Ann hung up"));
  const auto gone = Not(HasSubstr("Ann"));
  EXPECT_THAT(ben->CommandUntil("w", gone, 200), gone);
}

TEST_F(DoorsTest, NoDoorProcessOutlivesTheBoard) {
  // A door that never connects, one that floods the board and will not end
  // on SIGTERM, and a stdio door whose child ignores SIGHUP: the board is
  // stopped while its callers are still on their way in or inside.
  Install("sleeper");
  Install("flood");
  InstallStdio("adventure", "--child");
  auto ann = LoggedIn("Ann"), ben = LoggedIn("Ben"), cid = LoggedIn("Cid");
  // The countdown (and the flood) may come in the same read as the line
  // before it: wait until it has been seen, not until it ends what came.
  for (auto [caller, keys] : {std::pair{ann.get(), ".dsleeper\r"}, {ben.get(), ".dflood\r"}}) {
    caller->Client().Send(keys);
    ASSERT_TRUE(caller->Client().ReadUntil(
        [](const std::string& r) { return Contains(r, kPleaseWait); }, kStepDeadline));
  }
  cid->Until(".dadventure\r", "|\r\n");
  const pid_t doors[] = {PidOf("sleeper"), PidOf("flood"), PidOf("adventure"),
                         PidOf("adventure", "child.pid")};
  for (pid_t pid : doors) ASSERT_NE(pid, 0) << board.Log();
  // The flood is heard before the board is stopped.
  bool connected = false;
  for (auto until = std::chrono::steady_clock::now() + 10s;
       !connected && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
    connected = Contains(board.Log(), "doors: flood connected");
  }
  ASSERT_TRUE(connected) << board.Log();
  for (Caller* caller : {ann.get(), ben.get(), cid.get()}) caller->MayHangUp();

  board.Signal(SIGTERM);
  // SIGKILL for the flood after its 5 seconds, and no longer.
  EXPECT_EQ(board.WaitExit(30s), 0) << board.Log();
  EXPECT_THAT(board.Log(), HasSubstr("did not end; killed"));
  for (pid_t pid : doors)
    EXPECT_TRUE(GoneWithin(pid, 10s)) << "process " << pid << " outlived the board";
}

}  // namespace
}  // namespace e2e
