// tarnctl against a real headless board: each command's effect on the data
// directory and on a caller online, its refusals, and a board not running.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "Caller.h"
#include "kit/Files.h"
#include "model/FileNames.h"
#include "model/Room.h"

// POSIX leaves this declaration to the program; posix_spawn gets it so that tarnctl runs in the
// test's own environment.
extern char** environ;

namespace e2e {
namespace {

struct Outcome {
  // Stays -1 when the spawn fails, which no exit status can equal.
  int status = -1;
  std::string out, err;
};

std::string Slurp(const std::string& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs tarnctl with the arguments and standard input to its end.
Outcome RunTarnctl(std::vector<std::string> args, const std::string& input = "") {
  kit::TempDir dir;
  // The temporary stream is closed at the end of this statement, so the input is complete before
  // the child opens it.
  std::ofstream(dir / "in") << input;
  args.insert(args.begin(), TARNCTL_BINARY);
  std::vector<char*> argv;
  // Taken only after the binary's path is inserted: a later change to args could move the strings
  // and leave these pointers dangling.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These opens happen in the child, so the test's own standard streams stay as they are. Files
  // also let the parent wait without draining pipes.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, (dir / "in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir / "out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir / "err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  Outcome outcome;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit gives its own status, a signal 128 plus its number: SIGSEGV, 11, gives 139.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  // Read before the return, since the directory's end takes the files with it.
  outcome.out = Slurp(dir / "out");
  outcome.err = Slurp(dir / "err");
  return outcome;
}

// One run of tarnctl: its arguments and input, and the status and standard
// error it must end with.
struct CtlCase {
  std::vector<std::string> args;
  std::string input;
  int status;
  // Compared whole, so an empty string demands that nothing was written there.
  std::string err;
};

class TarnctlTest : public BoardTest {
 protected:
  // The cases run in table order against the same board, so a case may build on the ones before
  // it. Failures are only EXPECTs: the rest of the table still runs, and the trace names the
  // arguments at fault.
  template <size_t N>
  void RunCases(const CtlCase (&cases)[N]) {
    for (const CtlCase& c : cases) {
      std::string shown;
      for (const std::string& a : c.args) shown += a + " ";
      SCOPED_TRACE(shown);
      const Outcome o = Ctl(c.args, c.input);
      EXPECT_EQ(o.status, c.status);
      EXPECT_EQ(o.err, c.err);
    }
  }
  Outcome Ctl(std::vector<std::string> args, const std::string& input = "") {
    // The directory option goes before the command's own words and picks out this fixture's board.
    args.insert(args.begin(), {"--data-dir", board.DataDir()});
    return RunTarnctl(std::move(args), input);
  }
  // Asks who is online until the answer is wanted.
  Outcome WhoUntil(const std::string& wanted) {
    // A login or hang-up may show in the list a little after the caller sees it, hence the
    // repeated asking. At the deadline the last answer is returned without a failure, so the
    // caller must compare it and a mismatch shows what was really listed.
    Outcome who;
    for (auto until = std::chrono::steady_clock::now() + kStepDeadline;
         std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(50)))
      if ((who = Ctl({"who"})).out == wanted) break;
    return who;
  }
};

TEST(TarnctlNoBoardTest, NotRunningIsOneLineAndStatusOne) {
  kit::TempDir dir;
  const Outcome who = RunTarnctl({"--data-dir", dir.Path(), "who"});
  EXPECT_EQ(who.status, 1);
  EXPECT_EQ(who.out, "");
  EXPECT_EQ(who.err, "tarnctl: no board is running in " + dir.Path() + "\n");
  // An unknown command is status 2, not 1, even with no board running: bad usage is told apart
  // from a refusal.
  EXPECT_EQ(RunTarnctl({"--data-dir", dir.Path(), "user", "frob", "x"}).status, 2);
}

TEST_F(TarnctlTest, AnAccountAddedLogsInAndKickEndsTheCaller) {
  // The newline ends the password and is no part of it: the login below gives s3cret alone.
  ASSERT_EQ(Ctl({"user", "add", "Ann", "--password-stdin"}, "s3cret\n").status, 0);
  EXPECT_EQ(Ctl({"users"}).out, "Ann\n");
  auto ann = Connect();
  ann->Login("Ann", "s3cret");
  EXPECT_THAT(ann->Until("", Piece("Would you like to catch up?")), HasSubstr("catch up?"));
  ASSERT_THAT(ann->Until("n", kLobbyPrompt), HasSubstr(kLobbyPrompt));
  // Waiting here first means the single JSON query below already finds Ann listed.
  EXPECT_EQ(WhoUntil("Ann\n").out, "Ann\n");
  EXPECT_EQ(Ctl({"who", "--json"}).out, "[\"Ann\"]\n");

  // Online, the account is the caller's: the window's fields are disabled.
  const Outcome busy = Ctl({"user", "delete", "Ann"});
  EXPECT_EQ(busy.status, 1);
  EXPECT_EQ(busy.err, "tarnctl: Ann is logged in: kick the caller first.\n");
  EXPECT_EQ(Ctl({"user", "set", "Ann", "width", "100"}).status, 1);

  EXPECT_EQ(Ctl({"kick", "Ann"}).status, 0);
  EXPECT_TRUE(ann->Client().WaitClosed(kStepDeadline));
  // The list must be empty before the second kick, which could otherwise still find Ann online.
  EXPECT_EQ(WhoUntil("").out, "");
  const Outcome again = Ctl({"kick", "Ann"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "tarnctl: Ann is not online.\n");
  EXPECT_THAT(board.Log(), HasSubstr("tarn: Ann kicked from the console\n"));
}

TEST_F(TarnctlTest, AccountCommandsChangeTheUserFile) {
  ASSERT_EQ(Ctl({"user", "add", "Bo", "--password-stdin"}, "pw\n").status, 0);
  // Order matters: the password becomes "better", then the refused second add and the refused
  // empty password must both leave it so, which the login further down proves.
  const CtlCase cases[] = {
      {{"user", "set", "Bo", "width", "100"}, "", 0, ""},
      {{"user", "set", "Bo", "length", "0"}, "", 0, ""},  // raised to 1, as the window does
      {{"user", "set", "Bo", "twit", "on"}, "", 0, ""},
      {{"user", "set", "Bo", "bio", "-"}, "Line one\nLine two", 0, ""},
      {{"user", "password", "Bo"}, "better\n", 0, ""},
      {{"user", "add", "Bo", "--password-stdin"}, "x\n", 1, "tarnctl: We already have a Bo.\n"},
      {{"user", "show", "Cy"}, "", 1, "tarnctl: There is no account named Cy.\n"},
      {{"user", "password", "Bo"}, "", 1, "tarnctl: no password on standard input\n"},
  };
  RunCases(cases);
  // Read back by the test itself, so that the changes are seen in the stored account and not just
  // in tarnctl's answers.
  const CUser bo = ReadUser("Bo");
  EXPECT_EQ(bo.GetScreenWidth(), 100);
  EXPECT_EQ(bo.GetPageLength(), 1);
  EXPECT_TRUE(bo.GetTwit());
  EXPECT_EQ(bo.GetBiography(), "Line one\nLine two");
  // The line break in the biography must come out as the two characters \n, keeping the JSON on
  // one line.
  EXPECT_EQ(Ctl({"user", "show", "Bo", "--json"}).out,
            "{\"name\":\"Bo\",\"width\":100,\"length\":1,\"twit\":true,\"loggedIn\":false,"
            "\"bio\":\"Line one\\nLine two\"}\n");
  auto caller = Connect();
  caller->Login("Bo", "better");
  // The page length is now 1, so the caller must be set to expect paging before it reads any
  // further.
  caller->ExpectEveryPiecePaged();
  EXPECT_THAT(caller->Until("", Piece("Would you like to catch up?")), HasSubstr("catch up?"));
  // Dropping the caller hangs up. An account still online cannot be deleted, so the empty list is
  // awaited before the delete.
  caller.reset();

  ASSERT_EQ(WhoUntil("").out, "");
  EXPECT_EQ(Ctl({"user", "delete", "Bo"}).status, 0);
  EXPECT_EQ(Ctl({"users"}).out, "");
  EXPECT_FALSE(Data().Exists(model::UserFileName("Bo")));
}

TEST_F(TarnctlTest, RoomCommandsAndTheirRefusals) {
  // Each case starts from the rooms the earlier ones left. Names match without regard to case, so
  // "garden" collides with "Garden"; and "Lobby" finds the first room though its stored name
  // starts with two spaces. Shed is added only to be deleted, so Yard is the one new room left at
  // the end.
  const CtlCase cases[] = {
      {{"room", "add", "Garden"}, "", 0, ""},
      {{"room", "add", "garden"}, "", 1, "tarnctl: garden already exists.\n"},
      {{"room", "add", " Spaced"},
       "",
       1,
       "tarnctl: Only the first room and Mail may start with a space.  Please try again.\n"},
      {{"room", "rename", "Garden", "Yard"}, "", 0, ""},
      {{"room", "info", "Yard", "-"}, "Grass.\n", 0, ""},
      {{"room", "add", "Shed"}, "", 0, ""},
      {{"room", "delete", "Shed"}, "", 0, ""},
      {{"room", "delete", "Mail"}, "", 1, "tarnctl: The first room and Mail are never deleted.\n"},
      {{"room", "delete", "Lobby"}, "", 1, "tarnctl: The first room and Mail are never deleted.\n"},
      {{"room", "rename", "Mail", "Post"}, "", 1, "tarnctl: Mail cannot be renamed.\n"},
      {{"room", "show", "Attic"}, "", 1, "tarnctl: There is no room named Attic.\n"},
  };
  RunCases(cases);
  // The leading spaces belong to the names and must survive in both forms of the listing.
  EXPECT_EQ(Ctl({"rooms"}).out, "  Lobby\n Mail\nYard\n");
  EXPECT_EQ(Ctl({"rooms", "--json"}).out, "[\"  Lobby\",\" Mail\",\"Yard\"]\n");
  EXPECT_EQ(Ctl({"room", "show", "yard"}).out, "Name: Yard\nInfo:\nGrass.\n");
  // Loaded through the board's own room class, which shows that the text reached the data
  // directory.
  CRoom yard("Yard");
  ASSERT_TRUE(yard.Serialize('r', Data()));
  EXPECT_EQ(yard.GetInformation(), "Grass.\n");
  EXPECT_FALSE(Data().Exists(model::RoomFolderName("Shed")));
  const std::string log = board.Log();
  // Adding a room is logged as a rename: it is first made as Room0 and then takes the name asked
  // for.
  EXPECT_THAT(log, HasSubstr("tarn: room \"Room0\" renamed to \"Garden\"\n"));
  EXPECT_THAT(log, HasSubstr("tarn: room deleted: \"Shed\"\n"));
}

TEST_F(TarnctlTest, SettingsAndFortressRefuseANewAccount) {
  // Checks the starting values first, so the changed ones below can only come from the three set
  // commands.
  EXPECT_EQ(Ctl({"settings"}).out, "Fortress: off\nMore: < MORE >\nMax posts: 50\n");
  EXPECT_EQ(Ctl({"settings", "set", "fortress", "on"}).status, 0);
  EXPECT_EQ(Ctl({"settings", "set", "max-posts", "77"}).status, 0);
  EXPECT_EQ(Ctl({"settings", "set", "more", "[more]"}).status, 0);
  EXPECT_EQ(Ctl({"settings", "--json"}).out,
            "{\"fortress\":true,\"more\":\"[more]\",\"maxPosts\":77}\n");
  auto caller = Connect();
  // An empty username at the login leads to the offer of a new account; accepting it must bring
  // the Fortress notice and the lobby prompt again.
  caller->Until("l", Piece("Enter username (leave blank for new): "));
  caller->Until("\r", Piece("Create a new account? (Y/N) "));
  EXPECT_THAT(caller->Until("y", kLobbyPrompt),
              HasSubstr("The board is currently in Fortress mode."));
}

// The written texts go over placeholders only, the board running or not;
// a caller sees the new help at once.
TEST_F(TarnctlTest, TextsInstallReplacesPlaceholdersAndKeepsAnEditedFile) {
  const std::string goodbye = kit::JoinPath(board.DataDir(), "banners/goodbye");
  // Written before the install, so this file no longer holds its placeholder and must be reported
  // as kept.
  std::ofstream(goodbye) << "Come back soon.\n";
  const Outcome o = Ctl({"texts", "install"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("installed help/help\n"));
  EXPECT_THAT(o.out, HasSubstr("kept banners/goodbye\n"));
  EXPECT_EQ(Slurp(goodbye), "Come back soon.\n");
  // Compared with the source tree's copy, so the installed text must match it byte for byte.
  EXPECT_EQ(Slurp(kit::JoinPath(board.DataDir(), "help/rooms")),
            Slurp(std::string(TARN_SOURCE_DIR) + "/texts/help/rooms"));
  auto ann = ConnectAtPrompt();
  // The phrase comes from the placeholder; its absence shows that the running board already serves
  // the new file.
  EXPECT_THAT(ann->Command("h"), Not(HasSubstr("please yell at your sysop")));
  // A second run keeps what the first installed.
  EXPECT_THAT(Ctl({"texts", "install"}).out, Not(HasSubstr("installed")));
}

TEST_F(TarnctlTest, QuitEndsTheBoardWithStatusZero) {
  // Someone stays online during the quit, so the shutdown has a connection to close.
  auto caller = ConnectAtPrompt();
  const Outcome quit = Ctl({"quit"});
  EXPECT_EQ(quit.status, 0) << quit.err;
  // The command's own success does not show that the board has ended, so its process is awaited
  // separately.
  EXPECT_EQ(board.WaitExit(kStepDeadline), 0);
  EXPECT_TRUE(caller->Client().WaitClosed(kStepDeadline));
  EXPECT_THAT(board.Log(), HasSubstr("tarn: shutting down\n"));
}

}  // namespace
}  // namespace e2e
