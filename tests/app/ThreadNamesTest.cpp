// The names of the board's threads: every thread a running board has carries
// a name the account-name check refuses, a connection number, or the name of
// a caller who logged in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "Caller.h"
#include "InProcessBoard.h"
#include "console/ConsoleModel.h"
#include "kit/GiveBack.h"
#include "kit/Thread.h"
#include "kit/Waker.h"
#include "protocol/Application.h"
#include "protocol/Console.h"
#include "support/NetTestSupport.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using app_test::ConnectAtPrompt;
using app_test::FreePort;
using e2e::Piece;

// The platform layer names its own threads; the board's list must spell them
// the same, or an account could take one.
TEST(ThreadNamesTest, TheBoardListHoldsThePlatformLayersOwnThreads) {
  static const struct {
    std::string_view kit;
    std::string_view board;
  } cases[] = {
      {kit::kWakerThread, app::kWakerThread},
      {kit::kGiveBackThread, app::kGiveBackThread},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.kit, c.board);
    EXPECT_TRUE(app::IsBoardThreadName(c.kit)) << c.kit;
  }
}

// A headless console whose Quit the test presses.
class QuitView : public console::HeadlessView {
 public:
  void Attach(console::ActionSink sink) override { fSink = std::move(sink); }
  void Quit() {
    console::Action action;
    action.code = console::kQuitButton;
    fSink(action);
  }

 private:
  console::ActionSink fSink;
};

// Every name a kit-spawned thread has carried while it ran, read over and
// over from the thread registry by a thread of its own (not spawned there).
class NameSampler {
 public:
  NameSampler()
      : fThread([this] {
          while (!fStop.load()) {
            std::set<std::string> now;
            for (const kit::ThreadHandle& t : kit::FindThreadsWithPrefix("")) now.insert(t->Name());
            {
              std::lock_guard<std::mutex> lock(fMutex);
              fSeen.insert(now.begin(), now.end());
            }
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  ~NameSampler() { Stop(); }

  void Stop() {
    fStop.store(true);
    if (fThread.joinable()) fThread.join();
  }
  std::set<std::string> Seen() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return fSeen;
  }
  // Waits up to deadline until a thread of that name has been seen.
  bool WaitSeen(std::string_view name, std::chrono::seconds deadline) const {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard<std::mutex> lock(fMutex);
        if (fSeen.count(std::string(name))) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  mutable std::mutex fMutex;
  std::set<std::string> fSeen;
  std::atomic<bool> fStop{false};
  std::thread fThread;
};

bool IsConnectionNumber(const std::string& name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

TEST(ThreadNamesTest, EveryThreadOfARunningBoardCarriesAListedName) {
  kit::TempDir dir;
  app_test::AddEchoDoor(dir.Path());
  NameSampler sampler;
  auto view = std::make_shared<QuitView>();
  Options options;
  options.port = FreePort();
  options.sshPort = FreePort();
  options.webPort = FreePort();
  options.dataDirectory = dir.Path();
  app_test::BoardThread board(options, view);

  // A caller at the prompt, one logged in and in a door, and a connection
  // to each front door that never starts its handshake.
  auto waiting = ConnectAtPrompt(options.port);
  ASSERT_TRUE(waiting);
  auto ann = ConnectAtPrompt(options.port);
  ASSERT_TRUE(ann);
  ann->CreateAccount("Ann", "pw");
  ann->Until(".decho\r", Piece("Echo door, Ann.\n"));
  auto ssh = net::test::TestClient::Connect(uint16_t(options.sshPort));
  auto web = net::test::TestClient::Connect(uint16_t(options.webPort));
  ASSERT_TRUE(ssh && web);

  // The waker is left out: it serves the whole process, and a board that
  // ran before in this process stopped it for good.
  const std::string_view expected[] = {
      app::kListenThread,     app::kStorageThread,   app::kCommitThread,    app::kVerifierThread,
      app::kConsoleThread,    app::kOnlineThread,    app::kSignalsThread,   app::kDoorsThread,
      app::kDoorListenThread, app::kDoorReadThread,  app::kSshListenThread, app::kSshCallerThread,
      app::kWebListenThread,  app::kWebCallerThread, app::kGiveBackThread,  "Ann"};
  for (std::string_view name : expected) EXPECT_TRUE(sampler.WaitSeen(name, 30s)) << name;
  EXPECT_TRUE(sampler.WaitSeen(app::kControlThread, 30s)) << "the control socket's thread";

  ann->Command("x");
  ssh.reset();
  web.reset();
  view->Quit();
  EXPECT_EQ(board.Join(), 0);
  sampler.Stop();

  size_t preLogin = 0;
  for (const std::string& name : sampler.Seen()) {
    if (app::IsPreLoginThreadName(name)) ++preLogin;
    EXPECT_TRUE(app::IsBoardThreadName(name) || IsConnectionNumber(name) || name == "Ann")
        << "a thread named \"" << name << "\" is missing from app::kBoardThreadNames";
  }
  EXPECT_GE(preLogin, 1u);
}

}  // namespace
