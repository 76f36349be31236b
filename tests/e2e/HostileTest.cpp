// The real board under hostile traffic: 200 connections of random bytes,
// telnet command storms, 1 MB lines, clients that never read and clients
// that send a byte every few seconds, and 10,000 connections opened and
// dropped (2,000 a second), while a real caller logs in, posts and reads. The caller is
// served, nothing in the data directory changes but what the caller did,
// and once the storm ends the board's threads and descriptors are back
// where they started and its memory does not grow from one storm to the
// next.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "Caller.h"
#include "kit/Files.h"
#include "support/Storm.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The board's figures once its threads and descriptors have stayed the same
// for a second.
Figures AtRest(pid_t pid) {
  Figures last = ReadFigures(pid);
  int same = 0;
  for (const auto end = std::chrono::steady_clock::now() + 60s;
       same < 10 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(100ms);
    const Figures now = ReadFigures(pid);
    same = now.threads == last.threads && now.descriptors == last.descriptors ? same + 1 : 0;
    last = now;
  }
  return last;
}

// Every file under root (relative path -> content).
std::map<std::string, std::string> Files(const std::string& root, const std::string& at = "") {
  std::map<std::string, std::string> files;
  const std::string path = at.empty() ? root : kit::JoinPath(root, at);
  for (const std::string& name : kit::ListDirectory(path)) {
    const std::string relative = at.empty() ? name : at + "/" + name;
    if (kit::IsDirectory(kit::JoinPath(root, relative))) {
      files.merge(Files(root, relative));
    } else {
      std::string bytes;
      kit::ReadWholeFile(kit::JoinPath(root, relative), &bytes);
      files[relative] = bytes;
    }
  }
  return files;
}

// The storm's size: TARN_STORM_CONNECTIONS kept connections (200) and
// TARN_STORM_CHURN dropped ones (10,000); smaller for the sanitizer builds,
// whose board is several times slower.
int FromEnvironment(const char* name, int otherwise) {
  const char* given = std::getenv(name);
  return given ? std::atoi(given) : otherwise;
}

// How long the churn may take, on a machine with two busy processors too.
constexpr std::chrono::seconds kStormDeadline{300};

TEST(HostileTest, ARealCallerIsServedThroughTheStormAndTheBoardComesBack) {
  BoardProcess board;
  ASSERT_NE(board.Port(), 0) << board.Log();
  {
    Caller setup(board.Port());
    ASSERT_TRUE(setup.Connected());
    setup.Command("");
    setup.CreateAccount("Real", "real-pw");
  }
  // The board at rest, what the storms must leave it at: every thread it
  // starts on first use is up (a busy machine starts some well after the
  // board listens), and the setup caller is gone.
  const Figures start = AtRest(board.Pid());
  const auto before = Files(board.DataDir());

  std::vector<long> rssAfter;
  for (int storm = 0; storm < 2; ++storm) {
    SCOPED_TRACE("storm " + std::to_string(storm));
    hostile::StormOptions options;
    options.port = board.Port();
    options.connections = FromEnvironment("TARN_STORM_CONNECTIONS", 200);
    options.churn = FromEnvironment("TARN_STORM_CHURN", 10000);
    options.seed = uint32_t(storm + 1);
    hostile::Storm traffic(options);
    traffic.Start();

    {
      Caller real(board.Port());
      ASSERT_TRUE(real.Connected());
      // On two busy processors the board takes the churn's connections as
      // fast as it can and the caller's keys between them: a step may last
      // as long as the churn does, which is the storm's own limit.
      real.SetStepDeadline(kStormDeadline);
      {
        SCOPED_TRACE("first screen");
        EXPECT_THAT(real.Command(""), HasSubstr(kLobbyPrompt));
      }
      {
        SCOPED_TRACE("login");
        real.Login("Real", "real-pw");
        EXPECT_THAT(real.Command(""), HasSubstr(kLobbyPrompt));
      }
      const std::string text = "Still here, storm " + std::to_string(storm) + ".";
      EXPECT_THAT(real.Post("Lobby", text + "\n"), HasSubstr(kLobbyPrompt));
      EXPECT_THAT(real.Command("f"), HasSubstr(Piece(text + "\n")));
      real.Client().Send("t");
    }

    const auto deadline = std::chrono::steady_clock::now() + kStormDeadline;
    while (!traffic.ChurnDone() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(traffic.ChurnDone());
    traffic.Stop();
    const hostile::StormStats stats = traffic.Stats();
    EXPECT_GE(stats.churned, uint64_t(options.churn) * 9 / 10);
    EXPECT_GT(stats.bytesSent, 0u);

    // The password helper that the login started holds a descriptor until
    // it ends, a quiet minute after the check, well within the patience.
    const Figures after = WaitFigures(board.Pid(), start, kStormDeadline);
    EXPECT_EQ(after.threads, start.threads);
    EXPECT_EQ(after.descriptors, start.descriptors);
    rssAfter.push_back(after.rssKiB);
  }
  // Memory the storm's connections took is the allocator's to keep for the
  // next ones, not more with each storm. (A sanitizer's own allocator and
  // shadow memory keep what they like.)
  ASSERT_EQ(rssAfter.size(), 2u);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LE(rssAfter[1], rssAfter[0] + rssAfter[0] / 10 + 4096)
      << "start " << start.rssKiB << " KiB, after the storms " << rssAfter[0] << " and "
      << rssAfter[1] << " KiB";
  EXPECT_LE(rssAfter[0], start.rssKiB + 64 * 1024);
#endif

  // What changed is the real caller's: its account, its two posts, and the
  // Lobby's record of what it read.
  const auto after = Files(board.DataDir());
  int newPosts = 0;
  for (const auto& [path, bytes] : after) {
    auto was = before.find(path);
    if (was != before.end() && was->second == bytes) continue;
    const std::string lobby = "rooms/  Lobby/";
    if (path.rfind(lobby, 0) == 0 && was == before.end() &&
        path.find_first_not_of("0123456789", lobby.size()) == std::string::npos) {
      ++newPosts;
      continue;
    }
    EXPECT_TRUE(path == "users/Real" || path == "rooms/  Lobby/ RoomSettings") << path;
  }
  for (const auto& [path, bytes] : before) EXPECT_TRUE(after.count(path)) << path << " is gone";
  EXPECT_EQ(newPosts, 2);
  board.Signal(SIGTERM);
  EXPECT_EQ(board.WaitExit(10s), 0) << board.Log();
}

}  // namespace
}  // namespace e2e
