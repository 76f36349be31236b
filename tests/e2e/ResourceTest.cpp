// The real board at the system's limits: callers it cannot give a thread or
// a descriptor are closed at once, the board goes on serving, and a SIGTERM
// still ends it promptly.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BoardProcess.h"
#include "Caller.h"
#include "kit/Files.h"
#include "support/DescriptorLimit.h"
#include "support/NetTestSupport.h"

namespace e2e {
namespace {

using net::test::TestClient;
using net::test::Wire;
using namespace std::chrono_literals;

// The end of the first screen a caller gets.
const std::string kFirstScreenEnd = Wire({"(L)ogin (T)erminate (H)elp\r\n", "  Lobby", "> "});

constexpr uid_t kNobody = 65534;

// The numeric processes under /proc.
std::vector<std::string> Processes() {
  std::vector<std::string> pids;
  if (DIR* dir = opendir("/proc")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9') pids.push_back(entry->d_name);
    }
    closedir(dir);
  }
  return pids;
}

// Every thread whose real user is uid: what RLIMIT_NPROC counts.
int ThreadsOfUser(uid_t uid) {
  int total = 0;
  for (const std::string& pid : Processes()) {
    std::ifstream status("/proc/" + pid + "/status");
    std::string key;
    long long realUid = -1, threads = 0;
    while (status >> key) {
      if (key == "Uid:") status >> realUid;
      if (key == "Threads:") status >> threads;
      status.ignore(1 << 16, '\n');
    }
    if (realUid == static_cast<long long>(uid)) total += int(threads);
  }
  return total;
}

// Sets both the soft and the hard limit of a running process, as user (to
// change another user's process takes a capability root may lack).
bool SetLimit(pid_t pid, const std::string& resource, int value, uid_t user) {
  std::string command = "prlimit --pid " + std::to_string(pid) + " --" + resource + "=" +
                        std::to_string(value) + ":" + std::to_string(value);
  if (user != getuid()) {
    command = "setpriv --reuid=" + std::to_string(user) + " --regid=" + std::to_string(user) +
              " --clear-groups " + command;
  }
  return std::system(command.c_str()) == 0;
}

size_t CountOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

// Callers the board cannot equip: each closed at once, before a single byte.
// They stay open on this side, so a caller the board had wrongly kept would
// still be there at the shutdown.
std::vector<std::unique_ptr<TestClient>> ExpectClosedAtOnce(uint16_t port, int callers) {
  std::vector<std::unique_ptr<TestClient>> refused;
  for (int i = 0; i < callers; ++i) {
    refused.push_back(TestClient::Connect(port));
    if (!refused.back()) {
      ADD_FAILURE() << "cannot connect";
      break;
    }
    EXPECT_TRUE(refused.back()->WaitClosed(net::test::kDeadline));
    EXPECT_EQ(refused.back()->Received(), "");
  }
  return refused;
}

// Connects until a caller gets the first screen (the resources of those who
// left are given back within moments, not at once); the served caller.
std::unique_ptr<TestClient> ConnectUntilServed(uint16_t port) {
  auto until = std::chrono::steady_clock::now() + net::test::kDeadline;
  while (std::chrono::steady_clock::now() < until) {
    auto caller = TestClient::Connect(port);
    if (caller && caller->ReadUntilEndsWith(kFirstScreenEnd, 10s)) return caller;
    std::this_thread::sleep_for(20ms);
  }
  return nullptr;
}

// With a limit that leaves room for one caller: the first caller is served,
// the next ones are closed at once with one log line for the run ("cannot
// <what> for connection 1 (<cause>); closing it"), a caller after the first
// has hung up is served, and a SIGTERM then ends the board promptly and
// cleanly, with the refused callers still connected on this side.
void ExpectOneServedOthersClosedAndAPromptEnd(BoardProcess& board, const std::string& what,
                                              const std::string& cause) {
  auto first = TestClient::Connect(board.Port());
  ASSERT_TRUE(first) << board.Log();
  ASSERT_TRUE(first->ReadUntilEndsWith(kFirstScreenEnd)) << board.Log();
  auto refused = ExpectClosedAtOnce(board.Port(), 4);
  first->Close();
  auto later = ConnectUntilServed(board.Port());
  EXPECT_TRUE(later) << board.Log();
  const std::string log = board.Log();
  EXPECT_EQ(CountOf(log, "cannot " + what + " for connection"), 1u) << log;
  EXPECT_EQ(CountOf(log, "cannot " + what + " for connection 1 (" + cause + "); closing it"), 1u)
      << log;
  board.Signal(SIGTERM);
  EXPECT_EQ(board.WaitExit(net::test::kDeadline), 0) << board.Log();
}

// RLIMIT_NPROC counts every thread of the board's user and binds every user
// but root; as root the board runs as nobody.
TEST(ResourceTest, CallersBeyondTheThreadLimitAreClosedAndTheBoardServesOn) {
  kit::TempDir dataDir;
  std::vector<std::string> launcher;
  uid_t uid = getuid();
  if (uid == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) {
      GTEST_SKIP() << "root is not bound by a thread limit, and setpriv is missing to run the "
                      "board as another user";
    }
    uid = kNobody;
    ASSERT_EQ(chown(dataDir.Path().c_str(), uid, uid), 0);
    launcher = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  BoardProcess board({}, dataDir.Path(), launcher);
  ASSERT_NE(board.Port(), 0) << board.Log();
  // Room for one caller: a connection looper and a user thread.
  ASSERT_TRUE(SetLimit(board.Pid(), "nproc", ThreadsOfUser(uid) + 2, uid));
  ExpectOneServedOthersClosedAndAPromptEnd(board, "start a thread",
                                           "Resource temporarily unavailable");
}

// Out of descriptors, a caller accepted into the last free one has a socket
// but no wake descriptor for its connection; it is closed at once instead of
// running with a receive that a shutdown could not end.
TEST(ResourceTest, ACallerWithoutAWakeDescriptorIsClosedAndShutdownStaysPrompt) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtime in the board needs descriptors of its own for its
  // checks, and reports failures where there are none.
  GTEST_SKIP() << "not meaningful without free descriptors under AddressSanitizer";
#endif
  BoardProcess board;
  ASSERT_NE(board.Port(), 0) << board.Log();
  // Room for one caller's socket and wake descriptor, and one more: taken
  // for a moment by the storage's read of the welcome text, then by the
  // socket alone of each next caller.
  ASSERT_TRUE(SetLimit(board.Pid(), "nofile", kit::LimitLeavingRoom(board.Pid(), 3), getuid()));
  ExpectOneServedOthersClosedAndAPromptEnd(board, "make a wake descriptor", "Too many open files");
}

// With no descriptor left, a caller already online still works the board,
// and a message that cannot be saved (no temporary file can be made) is
// said to be lost, leaves no file behind and changes nothing stored; once
// descriptors are free again the same caller saves, and a new caller is
// served.
TEST(ResourceTest, AnOnlineCallersSaveWithoutADescriptorIsRefusedAndNothingIsLost) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "not meaningful without free descriptors under AddressSanitizer";
#endif
  BoardProcess board;
  ASSERT_NE(board.Port(), 0) << board.Log();
  Caller ann(board.Port());
  ASSERT_TRUE(ann.Connected());
  ann.Command("");
  ann.CreateAccount("Ann", "pw");
  ann.Post("  Lobby", "kept\n");
  const std::string room = board.DataDir() + "/rooms/  Lobby";
  const std::vector<std::string> before = kit::ListDirectory(room);
  std::string account;
  ASSERT_TRUE(kit::ReadWholeFile(board.DataDir() + "/users/Ann", &account));

  // The soft limit only: it is raised again below.
  auto soft = [&](int value) {
    return std::system(("prlimit --pid " + std::to_string(board.Pid()) +
                        " --nofile=" + std::to_string(value) + ":")
                           .c_str()) == 0;
  };
  ASSERT_TRUE(soft(kit::LimitLeavingRoom(board.Pid(), 0)));
  const std::string seen = ann.Post("  Lobby", "lost\n");
  EXPECT_THAT(seen,
              HasSubstr(Piece("\nYour message could not be saved. Please tell your sysop.\n")));
  EXPECT_THAT(seen, HasSubstr(kLobbyPrompt));
  EXPECT_EQ(kit::ListDirectory(room), before);
  std::string now;
  ASSERT_TRUE(kit::ReadWholeFile(board.DataDir() + "/users/Ann", &now));
  EXPECT_EQ(now, account);
  for (const std::string& name : kit::ListDirectory(board.DataDir()))
    EXPECT_FALSE(kit::DataDir::IsTemporaryName(name)) << name;

  ASSERT_TRUE(soft(4096));
  EXPECT_THAT(ann.Post("  Lobby", "saved\n"), Not(HasSubstr("could not be saved")));
  EXPECT_EQ(kit::ListDirectory(room).size(), before.size() + 1);
  auto later = TestClient::Connect(board.Port());
  ASSERT_TRUE(later);
  EXPECT_TRUE(later->ReadUntilEndsWith(kFirstScreenEnd)) << board.Log();
  board.Signal(SIGTERM);
  EXPECT_EQ(board.WaitExit(net::test::kDeadline), 0) << board.Log();
}

}  // namespace
}  // namespace e2e
