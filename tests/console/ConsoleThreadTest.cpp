#include "console/ConsoleThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "kit/Thread.h"
#include "kit/Time.h"
#include "online/OnlineRegistry.h"
#include "protocol/Application.h"
#include "protocol/Console.h"
#include "protocol/Online.h"
#include "protocol/Storage.h"
#include "support/RecordingPeer.h"

namespace {

using namespace std::chrono_literals;

using Peer = kit::test::RecordingPeer;
using kit::test::kBusy;

class ConsoleThreadTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the three peers exist before the console takes
  // their messengers. The null last peer is the view: these tests run without a window.
  ConsoleThreadTest()
      : storage(kit::StartLooper<Peer>("Storage")),
        app(kit::StartLooper<Peer>("app")),
        registry(kit::StartLooper<COnlineRegistry>()),
        console(kit::StartLooper<CConsoleThread>(ConsolePeers{
            storage->GetMessenger(), registry->GetMessenger(), app->GetMessenger(), nullptr})) {}
  // The console quits first because it holds messengers to the other three.
  ~ConsoleThreadTest() override {
    console->Quit();
    registry->Quit();
    storage->Quit();
    app->Quit();
  }

  kit::Message Ask(kit::Message request) { return registry->GetMessenger().SendMessage(request); }
  // True only if the registry's reply says so. The default connection is an empty messenger.
  bool Register(const std::string& name, const kit::Messenger& connection = {}) {
    kit::Message m(online::kNewConnection);
    m.AddString(online::kFieldUsername, name);
    m.AddMessenger(online::kFieldUserConnection, connection);
    return Ask(m).FindBool(online::kFieldRegistered);
  }
  std::string Online() {
    return Ask(kit::Message(online::kWhosOnline)).FindString(online::kFieldOnlineList);
  }

  std::shared_ptr<Peer> storage, app;
  std::shared_ptr<COnlineRegistry> registry;
  std::shared_ptr<CConsoleThread> console;
};

TEST_F(ConsoleThreadTest, QuitSequenceEndsEveryoneSavesAndQuitsTheApplication) {
  std::vector<std::shared_ptr<Peer>> connections;
  for (const char* name : {"A", "B", "C"}) {
    connections.push_back(kit::StartLooper<Peer>(name));
    Register(name, connections.back()->GetMessenger());
  }
  // Sleeps 600 seconds, given in microseconds, so a thread found finished was ended by the
  // shutdown and did not run out.
  auto forever = [] { kit::ThisThread::Snooze(int64_t(600) * 1000000); };
  kit::ThreadHandle listen = kit::SpawnThread("Listen", forever);
  kit::ThreadHandle preLogin = kit::SpawnThread("NewConnection7", forever);
  kit::ThreadHandle loggedOut = kit::SpawnThread("NewConnectionist", forever);

  console->PostMessage(console::kQuitButton);
  // Polls with a limit: if the quit never arrives, the checks below fail instead of the test
  // hanging.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (app->Codes().empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);

  // Comparing whole vectors also rejects a second quit message.
  EXPECT_EQ(app->Codes(), std::vector<uint32_t>{kit::kQuitRequested});
  EXPECT_TRUE(listen->HasFinished());
  EXPECT_TRUE(preLogin->HasFinished());
  // "NewConnectionist" shares the prefix of "NewConnection7", so matching on the prefix alone
  // would fail here.
  EXPECT_FALSE(loggedOut->HasFinished());  // not a pre-login thread name
  for (auto& c : connections) EXPECT_TRUE(c->Thread()->JoinFor(5s));
  // Exactly one save, in write mode.
  EXPECT_EQ(storage->Modes(), std::vector<int16_t>{'w'});
  // The registry still answers because only the fixture's destructor quits it.
  EXPECT_EQ(Online(), "\n\nThere are 0 users currently logged in:\n.\n");
  // Still asleep for minutes, so it has to be stopped before the join.
  loggedOut->Stop();
  loggedOut->JoinFor(5s);
}

TEST_F(ConsoleThreadTest, CallerInTheMiddleOfALineDoesNotHoldTheShutdown) {
  auto typing = kit::StartLooper<Peer>("typing");
  Register("typist", typing->GetMessenger());
  // Posted ahead of the quit, so the peer is already occupied when the console turns to it.
  typing->PostMessage(kBusy);
  int64_t before = kit::SystemTime();
  console->PostMessage(console::kQuitButton);
  auto until = std::chrono::steady_clock::now() + 15s;
  while (app->Codes().empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  // Without a quit message the elapsed time below would mean nothing.
  ASSERT_FALSE(app->Codes().empty());
  EXPECT_LT(kit::SystemTime() - before, CConsoleThread::kDisconnectWait);  // not 600 seconds
  EXPECT_TRUE(typing->Thread()->JoinFor(5s));
}

}  // namespace
