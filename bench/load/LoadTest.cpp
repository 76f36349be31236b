// The load generator's own checks: what counts as a room prompt, the
// percentiles, and whole sessions against a small scripted board.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "load/Crowd.h"
#include "load/Dialogue.h"
#include "load/Goals.h"
#include "load/Report.h"

namespace load {
namespace {

using namespace std::string_literals;

// The last total received wins: 12 messages followed by 250 gives 250. The unread count behind a
// total must not be taken for it, and a text without a number before the word gives -1.
TEST(MessageCount, ThePromptsTotalIsRead) {
  // The s suffix keeps the zero bytes inside the strings. An octal escape takes at most three
  // digits, so \0003 is a zero byte followed by the character 3; written as \03 it would be a
  // single control byte.
  const struct {
    std::string received;
    int count;
  } cases[] = {
      {"\r\n\0\r\n\0003 messages\r\n\0001 unread message\r\n\0\r\n\0"s, 3},
      {"\r\n\0001 message\r\n\0000 unread messages\r\n\0"s, 1},
      {"12 messages\r\n\0002 unread messages\r\n\0 ... 250 messages\r\n\0000 unread messages"s,
       250},
      {"no prompt here"s, -1},
      {" messages\r\n\0000 unread messages"s, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageCount(c.received), c.count) << c.received;
}

// A prompt is a line end or an erased more prompt, then the indented room name and the closing ">
// " as separate pieces, each ended by a zero byte. The cases that fail each lack one part of that,
// or have it inside a longer piece.
TEST(RoomPrompt, OnlyTheBoardsPromptCounts) {
  struct {
    const char* name;
    std::string received;
    bool prompt;
    std::string room;
  } cases[] = {
      {"lobby", "(H)elp\r\n\0  Lobby\0> \0"s, true, "Lobby"},
      {"name with a space", "\r\n\0  Dungeon Two\0> \0"s, true, "Dungeon Two"},
      // A page full just before the name: the more prompt was erased there.
      {"after an erased more prompt", "< MORE >\0\b\b        \b\b\0  Lobby\0> \0"s, true, "Lobby"},
      // The known rooms list writes names with '>' inside one piece.
      {"known rooms list", "\r\n\0      Lobby>   Mail>  \0"s, false, ""},
      {"no line end before the name", "Login: Lobby\0> \0"s, false, ""},
      {"paging prompt", "\r\n\0< MORE >\0"s, false, ""},
      {"name cut off", "> \0"s, false, ""},
      {"prompt not yet complete", "\r\n\0  Lobby\0"s, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string room;
    EXPECT_EQ(EndsWithRoomPrompt(c.received, &room), c.prompt);
    if (c.prompt) {
      EXPECT_EQ(room, c.room);
    }
  }
}

// Nearest rank picks a value that was measured and never interpolates: of three values p50 is the
// second and p99 the third, of a hundred they are the 50th and the 99th. The inputs are out of
// order on purpose, so a missing sort would show.
TEST(Spread, NearestRank) {
  std::vector<double> hundred;
  for (int i = 100; i >= 1; --i) hundred.push_back(i);
  struct {
    std::vector<double> ms;
    double p50, p99, max;
  } cases[] = {
      {{7}, 7, 7, 7},
      {{3, 1, 2}, 2, 3, 3},
      {hundred, 50, 99, 100},
  };
  for (const auto& c : cases) {
    const Spread spread = SpreadOf(c.ms);
    EXPECT_EQ(spread.count, c.ms.size());
    EXPECT_EQ(spread.p50, c.p50);
    EXPECT_EQ(spread.p99, c.p99);
    EXPECT_EQ(spread.max, c.max);
  }
  EXPECT_EQ(SpreadOf({}).count, 0u);
}

// A board in miniature, one thread per caller: "bob" is refused, "mute"
// gets no answer after its password, everyone else is asked to catch up,
// is paged in the known rooms and goes to Mail.
class ScriptedBoard {
 public:
  // Port 0 lets the kernel choose a free loopback port, which getsockname then reads back, so
  // tests need no fixed port. The socket listens before the constructor returns, so a caller may
  // connect before the acceptor thread first runs. That thread starts last, when the members it
  // uses exist.
  ScriptedBoard() {
    fListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fListener, reinterpret_cast<sockaddr*>(&address), length);
    listen(fListener, 16);
    getsockname(fListener, reinterpret_cast<sockaddr*>(&address), &length);
    fPort = ntohs(address.sin_port);
    fAcceptor = std::thread([this] {
      for (int fd; (fd = accept(fListener, nullptr, nullptr)) >= 0;) {
        std::lock_guard<std::mutex> lock(fMutex);
        fCallers.emplace_back([fd] { Serve(fd); });
      }
    });
  }
  // The order matters: shutdown makes the waiting accept fail, which ends the acceptor, and once
  // that is joined fCallers can no longer grow while it is walked. A Serve thread ends when its
  // caller logs off or hangs up, so a Crowd has to be destroyed before its board. The tests ensure
  // this by declaring the board first.
  ~ScriptedBoard() {
    shutdown(fListener, SHUT_RDWR);
    fAcceptor.join();
    close(fListener);
    for (std::thread& caller : fCallers) caller.join();
  }
  int Port() const { return fPort; }

 private:
  // The shape that EndsWithRoomPrompt accepts; the s suffix is needed here as well, or each
  // literal would end at its first zero byte.
  static std::string Prompt(const std::string& room) { return "\r\n\0  "s + room + "\0> \0"s; }

  static void Serve(int fd) {
    // MSG_NOSIGNAL turns a write to a caller who has hung up into an error; without it SIGPIPE
    // would end the whole test program.
    auto put = [fd](const std::string& bytes) {
      send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    };
    // A zero byte stands for a closed or failed connection, and the loops that read keys stop on
    // it.
    auto key = [fd] {
      char c = 0;
      return recv(fd, &c, 1, 0) == 1 ? c : '\0';
    };
    // Reads up to the carriage return without echoing, so names and passwords must end in \r. When
    // the caller hangs up it returns what has come so far.
    auto line = [&key] {
      std::string text;
      for (char c; (c = key()) != '\r' && c != '\0';) text += c;
      return text;
    };
    put("Welcome\r\n\0"s + Prompt("Lobby"));
    for (char c; (c = key()) != '\0';) {
      if (c == 'l') {
        put("l\0ogin\r\n\0Enter username (leave blank for new): \0"s);
        const std::string name = line();
        put("\r\n\0Enter password: \0"s);
        line();
        // Sends nothing and goes back to waiting for keys, with the connection open, so the caller
        // can only end by its own timeout.
        if (name == "mute") continue;
        if (name == "bob") {
          // The refusal is followed by a fresh lobby prompt, so a client that looked for the
          // prompt alone would take this for a successful login.
          put("\r\n\0Bad password.\r\n\0\r\n\0Login Failed.\r\n\0"s + Prompt("Lobby"));
          continue;
        }
        put("It looks like it's been more than 5 days.\r\n\0Would you like to catch up?\0"s);
        // Only n leads on to the prompt. Another key leaves the caller without one, and its login
        // then runs into the timeout; the more prompt and the logoff question below are as strict
        // about their keys.
        if (key() == 'n') put("n\0o\r\n\0"s + Prompt("Lobby"));
      } else if (c == 'k') {
        put("k\0nown Rooms\r\n\0      Lobby>   Mail>  \0< MORE >\0"s);
        if (key() == ' ') put("\b\b\0\r\n\0"s + Prompt("Lobby"));
      } else if (c == 'w') {
        put("w\0ho's online?\r\n\0ann.\r\n\0"s + Prompt("Lobby"));
      } else if (c == 'g') {
        put("g\0oto Next Room\r\n\0"s + Prompt("Mail"));
      } else if (c == 't') {
        put("t\0erminate\r\n\0Disconnect from Tarn? (y/n)\0"s);
        if (key() == 'y') break;
      }
    }
    close(fd);
  }

  int fListener = -1;
  int fPort = 0;
  std::thread fAcceptor;
  std::mutex fMutex;
  std::vector<std::thread> fCallers;
};

Target TargetOf(const ScriptedBoard& board) {
  Target target;
  std::string error;
  EXPECT_TRUE(Resolve("127.0.0.1", board.Port(), &target, &error)) << error;
  return target;
}

// Each caller takes one path through the board: ann and cy finish everything, bob is refused and
// mute times out. The two that fail at login appear in no later step, neither as done nor as
// failed, so a failure is counted once, where it happened. Nobody is in reconnect, because every
// first connection succeeds.
TEST(Crowd, SessionsAnswerTheBoardAndReportEachFailure) {
  ScriptedBoard board;
  const Target target = TargetOf(board);
  Crowd crowd(target, {"ann", "bob", "mute", "cy"}, "pw", 2);
  // The 300 ms are what mute waits in full, so they set how long the test takes. The scripted
  // answers must arrive well within them.
  const std::vector<StepResult> steps =
      crowd.Run(SessionSteps(std::chrono::seconds(5)), std::chrono::milliseconds(300));
  struct {
    const char* name;
    size_t done;
    std::map<std::string, int> failures;
  } expected[] = {
      {"connect", 4, {}},
      {"reconnect", 0, {}},
      {"login", 2, {{"refused: Bad password.", 1}, {"timeout", 1}}},
      {"known", 2, {}},
      {"who", 2, {}},
      {"goto", 2, {}},
      {"logoff", 2, {}},
  };
  ASSERT_EQ(steps.size(), std::size(expected));
  for (size_t s = 0; s < steps.size(); ++s) {
    SCOPED_TRACE(expected[s].name);
    EXPECT_EQ(steps[s].name, expected[s].name);
    EXPECT_EQ(steps[s].ms.size(), expected[s].done);
    EXPECT_EQ(steps[s].failures, expected[s].failures);
  }
  // Step 5 is the goto, and both callers who got that far report the room named in the prompt they
  // ended at.
  EXPECT_EQ(steps[5].rooms, (std::map<std::string, int>{{"Mail", 2}}));
  EXPECT_EQ(crowd.Remaining(), 2);
}

// Covers stages with several lanes. Results come back flat, stage by stage and lane by lane in the
// order of their steps, and the expected table relies on that.
TEST(Crowd, LanesRunTheirStepsBackToBackAndOthersSitOut) {
  ScriptedBoard board;
  const Target target = TargetOf(board);
  Crowd crowd(target, {"ann", "bob", "cy", "dee"}, "pw", 2);
  // Without a chooser, all callers run the stage's only lane.
  Stage connect{{{ConnectStep()}}, {}};
  // ann and bob log in and go on; bob is refused, which ends his lane.
  Stage mixed{{{LoginStep(), CommandStep("known", "k"), CommandStep("who", "w")},
               {CommandStep("goto", "g")}},
              [](size_t i) { return i < 2 ? 0 : 1; }};
  // Lane 1 does not exist in this stage, so only dee, at index 3, logs off.
  Stage last{{{LogoffStep()}}, [](size_t i) { return i == 3 ? 0 : 1; }};
  const std::vector<StepResult> steps =
      crowd.RunStages({connect, mixed, last}, std::chrono::seconds(5));
  struct {
    const char* name;
    size_t stage, done;
    int failed;
  } expected[] = {
      {"connect", 0, 4, 0}, {"login", 1, 1, 1}, {"known", 1, 1, 0},
      {"who", 1, 1, 0},     {"goto", 1, 2, 0},  {"logoff", 2, 1, 0},
  };
  ASSERT_EQ(steps.size(), std::size(expected));
  for (size_t s = 0; s < steps.size(); ++s) {
    SCOPED_TRACE(expected[s].name);
    EXPECT_EQ(steps[s].name, expected[s].name);
    EXPECT_EQ(steps[s].stage, expected[s].stage);
    EXPECT_EQ(steps[s].ms.size(), expected[s].done);
    // Start times are kept for finished steps only and run parallel to ms. Login, known and who
    // have one entry each, ann's, so index 0 below is the same caller throughout.
    EXPECT_EQ(steps[s].startMs.size(), expected[s].done);
    EXPECT_EQ(steps[s].Failed(), expected[s].failed);
  }
  // ann's k began only once her login was done, and her w once k was.
  for (size_t s = 2; s <= 3; ++s)
    EXPECT_GE(steps[s].startMs[0], steps[s - 1].startMs[0] + steps[s - 1].ms[0]);
  EXPECT_EQ(steps[4].rooms, (std::map<std::string, int>{{"Mail", 2}}));
  EXPECT_EQ(crowd.Remaining(), 3);
}

TEST(Crowd, ARefusedConnectionIsTriedAgainOnceAndReported) {
  Target target;
  std::string error;
  // A port nobody listens on: bound, never listened.
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  // Binding without listening reserves the port, so no other process can begin to listen there
  // during the test, and Linux answers each connect with a refusal. The holder must stay open
  // until the crowd has run.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), length), 0);
  getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  ASSERT_TRUE(Resolve("127.0.0.1", ntohs(address.sin_port), &target, &error)) << error;
  Crowd crowd(target, {"ann"}, "pw", 1);
  const std::vector<StepResult> steps =
      crowd.Run(SessionSteps(std::chrono::seconds(5)), std::chrono::seconds(5));
  close(holder);
  const std::map<std::string, int> refused = {{"connect: Connection refused", 1}};
  // The first refusal counts under connect and the second under reconnect, one each. After that
  // the caller is out, and the later steps hold neither a time nor a failure.
  EXPECT_EQ(steps[0].failures, refused);
  EXPECT_EQ(steps[1].failures, refused);
  for (size_t s = 2; s < steps.size(); ++s) EXPECT_EQ(steps[s].ms.size() + steps[s].Failed(), 0u);
  EXPECT_EQ(crowd.Remaining(), 0);
}

// Builds a finished step by hand. Without start times each entry starts at 0, which keeps startMs
// as long as ms; the length comes from step.ms because the parameter has been moved from by then.
StepResult Finished(std::string name, std::vector<double> ms, std::vector<double> startMs = {}) {
  StepResult step;
  step.name = std::move(name);
  step.ms = std::move(ms);
  step.startMs = startMs.empty() ? std::vector<double>(step.ms.size(), 0) : std::move(startMs);
  return step;
}

// A goal reads as met only with its figure and its floor measured and no
// caller failing the step.
TEST(Goals, OnlyAMeasuredCleanFigureMeetsItsLimit) {
  RunReport fast;  // everything well within its limits
  fast.callers = 2;
  fast.echoRounds = 1;
  fast.echoConnections = 2;
  fast.echo = Finished("echo", {1, 1});
  // A connect p99 of 2 ms is 2x the echo's 1 ms, under the limit of 10x. A login p99 of 20 ms
  // equals the hashes' wall of 20 ms, within 1.5x.
  fast.steps = {Finished("connect", {2, 2}), Finished("login", {20, 20})};
  fast.hashes = {2, 2, 20, 20, ""};
  RunReport failing = fast;  // one caller failed both steps
  failing.steps[0].failures["timeout"] = 1;
  failing.steps[1].failures["timeout"] = 1;
  // Copied before fast gets its memory readings. failing is given them further down, but noFloors
  // never is, and this is what the case named "memory not read" rests on.
  RunReport noFloors = fast;
  noFloors.echoRounds = 0;
  noFloors.echo = {};
  noFloors.hashes = {0, 0, 0, 0, "crypt_r: Invalid argument"};
  // The board read before the accounts, and online after the login step.
  ServerSample board;
  board.valid = true;
  board.threads = 10;
  board.ownPssKiB = 4096;
  board.pssKiB = 4096;
  fast.beforeAccounts = board;
  fast.samples = {board, board, board};
  // An index into samples, which is why heavy changes samples[2] to alter the online figure.
  fast.onlineSample = 2;
  fast.boardProgramHelpersKiB = 40 * 1024;
  RunReport heavy = fast;  // helpers holding more than the old arrangement
  // 20 MiB is twice what an empty board may hold, while the 4 MiB in fast is well below the 10
  // MiB.
  heavy.beforeAccounts.pssKiB = 20 * 1024;
  heavy.samples[2].pssKiB = 60 * 1024;
  heavy.samples[2].children = 15;
  failing.beforeAccounts = fast.beforeAccounts;
  failing.samples = fast.samples;
  failing.onlineSample = 2;
  failing.boardProgramHelpersKiB = fast.boardProgramHelpersKiB;
  IdleReport notRun;
  notRun.idle = 5000;
  // The need CheckCapacity works out for 5000 callers with no other threads on the machine: two
  // threads each and 64 to spare.
  notRun.capacity.shortfall = "kernel.pid_max is 4096, 10064 needed";

  // Turns each verdict into a word, so that a goal not measured stays distinct from one that was
  // missed.
  auto met = [](const std::vector<GoalRow>& rows) {
    std::vector<std::string> cells;
    for (const GoalRow& row : rows) cells.push_back(!row.met ? "-" : *row.met ? "yes" : "no");
    return cells;
  };
  using Cells = std::vector<std::string>;
  struct {
    const char* name;
    std::vector<GoalRow> rows;
    Cells expected;
  } cases[] = {
      {"login", LoginGoals(fast), {"yes"}},
      {"login with a failure", LoginGoals(failing), {"no"}},
      {"login without hashes", LoginGoals(noFloors), {"-"}},
      {"burst", BurstGoals(fast), {"yes", "yes"}},
      {"burst with a failure", BurstGoals(failing), {"no", "yes"}},
      {"burst without echo", BurstGoals(noFloors), {"yes", "-"}},
      {"idle not run", IdleGoals(notRun), {"-", "-", "-", "-"}},
      {"memory", {EmptyMemoryGoals(fast)[0], OnlineMemoryGoals(fast, 15)[0]}, {"yes", "yes"}},
      {"memory over its limits",
       {EmptyMemoryGoals(heavy)[0], OnlineMemoryGoals(heavy, 15)[0]},
       {"no", "no"}},
      {"memory with a failed login", OnlineMemoryGoals(failing, 15), {"no"}},
      {"memory not read",
       {EmptyMemoryGoals(noFloors)[0], OnlineMemoryGoals(noFloors, 15)[0]},
       {"-", "-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(met(c.rows), c.expected);
  }
  // Each row of an idle run that never took place must carry the shortfall as its reason.
  for (const GoalRow& row : IdleGoals(notRun)) EXPECT_EQ(row.why, notRun.capacity.shortfall);
}

// The window closes when the last login does. Finished gives both logins a start of 0, so they end
// at 100 and 300 ms; of the commands begun at 10 and 400 ms one falls inside. The p99 still covers
// both commands: 5 ms, or 5x the echo's 1 ms.
TEST(Goals, CommandsCountOnlyWhatBeganWhileTheOthersLoggedIn) {
  RunReport run;
  run.echoRounds = 1;
  run.echoConnections = 2;
  run.echo = Finished("echo", {1});
  // The logins end at 300 ms; one k began before, one after.
  run.steps = {Finished("known", {4, 5}, {10, 400}), Finished("meanwhile", {100, 300})};
  const std::vector<GoalRow> rows = MixedGoals(run, "meanwhile");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].measured, "known p99 5.00 ms; 1 of 2 began while they logged in");
  EXPECT_EQ(rows[0].ratio, 5);
  EXPECT_EQ(rows[0].met, true);
  EXPECT_NE(rows[0].goal.find("while 2 callers log in"), std::string::npos);
  // The run holds no other prompt command yet, so the remaining rows have no verdict.
  for (size_t r = 1; r < rows.size(); ++r) EXPECT_FALSE(rows[r].met.has_value());

  // The gotos' p99 beside the bare group commit of what they write too.
  run.steps.push_back(Finished("goto", {6, 8}, {10, 20}));
  run.commit = {2, 4, ""};
  // Both gotos began before 300 ms, hence 2 of 2, and their p99 of 8 ms over the commit's 4 ms
  // gives the 2.00x.
  EXPECT_EQ(MixedGoals(run, "meanwhile")[2].measured,
            "goto p99 8.00 ms; 2 of 2 began while they logged in; the room settings file 2 gotos "
            "write, as one bare group commit: 4.00 ms (2.00x)");
}

}  // namespace
}  // namespace load
