// The board killed with SIGKILL at random moments while callers post,
// change their accounts and create rooms, and started again each time on the
// same data directory: everything it acknowledged is there and intact, no
// file is torn, no temporary file is left where the board lists, and the
// restarted board serves callers.
//
// TARN_CRASH_TRIALS sets the number of kills (a handful by default, enough
// for every kind of write to be cut at some point; 200 for a long run).
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BoardProcess.h"
#include "Caller.h"
#include "kit/DataDir.h"
#include "kit/Files.h"
#include "model/FileNames.h"
#include "model/Post.h"
#include "model/Room.h"
#include "model/User.h"
#include "support/TempDir.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kCallers = 3;

int Trials() {
  const char* set = std::getenv("TARN_CRASH_TRIALS");
  return set && std::atoi(set) > 0 ? std::atoi(set) : 6;
}

// What the board acknowledged, and what it was asked that it may or may not
// have stored when it died.
struct Ledger {
  std::mutex mutex;
  std::set<std::string> posts;  // acknowledged post texts (Lobby)
  std::set<std::string> mail;   // acknowledged mail texts
  std::set<std::string> rooms;  // acknowledged room creations
  // Per account: every width asked, in order, and how many of them were
  // acknowledged (the stored one is the last acknowledged or a later one).
  std::map<std::string, std::vector<int>> widths;
  std::map<std::string, size_t> widthsAcknowledged;
};

// One caller's work until the board goes: posts, width changes, room
// creations and mail, in turn.
void Work(uint16_t port, int trial, int who, Ledger& ledger, std::atomic<bool>& stop) {
  const std::string name = "Crash" + std::to_string(who);
  Caller caller(port);
  if (!caller.Connected()) return;
  caller.MayHangUp();
  if (caller.Until("", kLobbyPrompt).empty()) return;
  std::string seen = trial == 0 ? caller.CreateAccount(name, "pw") : caller.Login(name, "pw");
  if (trial != 0) seen += caller.Command("");
  if (seen.empty()) return;
  for (int n = 0; !stop.load(); ++n) {
    const std::string tag =
        std::to_string(trial) + "-" + std::to_string(who) + "-" + std::to_string(n);
    switch (n % 4) {
      case 0: {
        const std::string text = "post " + tag + "\n";
        if (!caller.Post("  Lobby", text).ends_with(RoomPrompt("  Lobby"))) return;
        std::lock_guard<std::mutex> lock(ledger.mutex);
        ledger.posts.insert(text);
        break;
      }
      case 1: {
        const int width = 20 + (trial * 31 + who * 7 + n) % 200;
        {
          std::lock_guard<std::mutex> lock(ledger.mutex);
          ledger.widths[name].push_back(width);
        }
        if (caller.Command(".ecw" + std::to_string(width) + "\r").empty()) return;
        std::lock_guard<std::mutex> lock(ledger.mutex);
        ledger.widthsAcknowledged[name] = ledger.widths[name].size();
        break;
      }
      case 3: {
        const std::string text = "mail " + tag + "\n";
        if (caller.Until(".gmail\r", kMailPrompt).empty()) return;
        const std::string to = "Crash" + std::to_string((who + 1) % kCallers);
        if (!caller.Post(" Mail", text, to).ends_with(kMailPrompt)) return;
        {
          std::lock_guard<std::mutex> lock(ledger.mutex);
          ledger.mail.insert(text);
        }
        if (caller.Command(".globby\r").empty()) return;
        break;
      }
      default: {
        const std::string room = "Room " + tag;
        if (!caller.CreateRoom(room).ends_with(RoomPrompt(room))) return;
        {
          std::lock_guard<std::mutex> lock(ledger.mutex);
          ledger.rooms.insert(room);
        }
        if (caller.Command(".globby\r").empty()) return;
        break;
      }
    }
  }
}

// Every entry of every directory the board lists, and whether each file in
// them reads as its record.
void CheckFiles(const std::string& root, const Ledger& ledger) {
  kit::DataDir dir(root);
  for (const char* listed : {"users", "rooms"}) {
    for (const std::string& name : kit::ListDirectory(dir.Path(listed))) {
      EXPECT_FALSE(kit::DataDir::IsTemporaryName(name)) << listed << "/" << name;
    }
  }
  for (const std::string& name : kit::ListDirectory(dir.Path("users"))) {
    CUser user(name, "");
    EXPECT_TRUE(user.Serialize('r', dir)) << "torn user file " << name;
  }
  std::set<std::string> texts;
  for (const std::string& room : kit::ListDirectory(dir.Path("rooms"))) {
    EXPECT_TRUE(CRoom::ReadShared(dir, room)) << "torn settings of room " << room;
    for (const std::string& entry : kit::ListDirectory(dir.Path(model::RoomFolderName(room)))) {
      EXPECT_FALSE(kit::DataDir::IsTemporaryName(entry)) << room << "/" << entry;
      if (entry == " RoomSettings") continue;
      if (entry.find_first_not_of("0123456789") != std::string::npos) {
        ADD_FAILURE() << "stray entry " << room << "/" << entry;
        continue;
      }
      CPost post(std::stoll(entry));
      EXPECT_TRUE(post.Serialize(room, 'r', dir)) << "torn post " << room << "/" << entry;
      if (room == "  Lobby" || room == " Mail") {
        EXPECT_TRUE(texts.insert(post.GetPost()).second) << "twice: " << post.GetPost();
      }
    }
  }
  for (const auto* kept : {&ledger.posts, &ledger.mail}) {
    for (const std::string& text : *kept) EXPECT_TRUE(texts.count(text)) << "lost: " << text;
  }
  for (const std::string& room : ledger.rooms) {
    EXPECT_TRUE(kit::Exists(dir.Path(model::RoomSettingsFileName(room)))) << "lost room " << room;
  }
  for (const auto& [name, widths] : ledger.widths) {
    CUser user(name, "");
    ASSERT_TRUE(user.Serialize('r', dir)) << name;
    const size_t acknowledged =
        ledger.widthsAcknowledged.count(name) ? ledger.widthsAcknowledged.at(name) : 0;
    // The last acknowledged width, or one asked after it that was stored
    // without its answer reaching the caller.
    bool found = acknowledged == 0 && user.GetScreenWidth() == 80;
    for (size_t i = acknowledged == 0 ? 0 : acknowledged - 1; i < widths.size(); ++i) {
      found = found || user.GetScreenWidth() == widths[i];
    }
    EXPECT_TRUE(found) << name << " has width " << user.GetScreenWidth();
  }
}

TEST(CrashTest, AKilledBoardKeepsWhatItAcknowledged) {
  kit::TempDir data;
  // Room for every post of every trial (max posts 9999); the board lays out
  // the rest of a new data directory at its first start.
  ASSERT_TRUE(kit::DataDir(data.Path())
                  .ReplaceFile(data / "TarnSettingsFile",
                               std::string("\x09\0\0\0< MORE >\0\0\x0f\x27\0\0", 18))
                  .ok());
  Ledger ledger;
  std::mt19937 random(20261224);
  const int trials = Trials();
  for (int trial = 0; trial <= trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    auto board = std::make_unique<BoardProcess>(std::vector<std::string>{}, data.Path());
    ASSERT_NE(board->Port(), 0) << board->Log();
    // What the last kill left, as the board found it at its start (it
    // tidies what a crash can leave: temporary files, a half-made room).
    CheckFiles(data.Path(), ledger);
    if (HasFailure()) return;
    if (trial == trials) {
      // The board serves a caller, who logs in with the password that was
      // never changed.
      Caller caller(board->Port());
      ASSERT_TRUE(caller.Connected());
      caller.Until("", kLobbyPrompt);
      caller.Login("Crash0", "pw");
      // An account killed between its creation and its first login's save
      // has no last login yet, and is rightly asked to catch up first.
      const std::string more = net::test::Wire({"< MORE >"}),
                        question = Piece("Would you like to catch up?");
      std::string seen;
      for (int page = 0; page < 10; ++page) {
        ASSERT_TRUE(caller.Client().ReadUntil([&](const std::string& r) {
          return r.ends_with(kLobbyPrompt) || r.ends_with(question) || r.ends_with(more);
        })) << ::testing::PrintToString(seen + caller.Client().Received());
        seen = caller.Client().Take();
        if (!seen.ends_with(more)) break;
        caller.Client().Send(" ");
      }
      if (seen.ends_with(question)) seen = caller.Command("n");
      EXPECT_THAT(seen, EndsWith(kLobbyPrompt));
      break;
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int who = 0; who < kCallers; ++who) {
      callers.emplace_back(Work, board->Port(), trial, who, std::ref(ledger), std::ref(stop));
    }
    // The first trial lets every kind of write be acknowledged once (however
    // slow the build), so that all of them have something to lose.
    for (auto until = std::chrono::steady_clock::now() + 20s;
         trial == 0 && std::chrono::steady_clock::now() < until;) {
      {
        std::lock_guard<std::mutex> lock(ledger.mutex);
        if (!ledger.posts.empty() && !ledger.rooms.empty() && !ledger.mail.empty() &&
            !ledger.widthsAcknowledged.empty())
          break;
      }
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(
        std::chrono::milliseconds(50 + std::uniform_int_distribution<int>(0, 400)(random)));
    board->Signal(SIGKILL);
    EXPECT_EQ(board->WaitExit(5s), 128 + SIGKILL);
    stop.store(true);
    for (auto& t : callers) t.join();
  }
  std::lock_guard<std::mutex> lock(ledger.mutex);
  EXPECT_FALSE(ledger.posts.empty());
  EXPECT_FALSE(ledger.rooms.empty());
  EXPECT_FALSE(ledger.mail.empty());
}

}  // namespace
}  // namespace e2e
