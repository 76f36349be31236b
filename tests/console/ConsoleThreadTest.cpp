#include "console/ConsoleThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "kit/Thread.h"
#include "kit/Time.h"
#include "protocol/Application.h"
#include "protocol/Console.h"
#include "protocol/Storage.h"

namespace {

using namespace std::chrono_literals;

// Stands in for the loopers the console talks to: records every code it
// receives and answers it. kBusy keeps it in its handler the way a caller's
// line keeps a connection.
constexpr uint32_t kBusy = kit::Code("busy");

class Peer : public kit::Looper {
 public:
  explicit Peer(std::string name) : Looper(std::move(name), app::kQueueCapacity) {}

  std::vector<uint32_t> Codes() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return fCodes;
  }
  std::vector<int16_t> SerializeModes() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return fModes;
  }

 protected:
  void MessageReceived(kit::Message& m) override {
    {
      std::lock_guard<std::mutex> lock(fMutex);
      fCodes.push_back(m.what);
      if (m.what == storage::kSerialize) fModes.push_back(m.FindInt16(storage::kFieldMode));
    }
    if (m.what == kBusy) kit::ThisThread::Snooze(int64_t(600) * 1000000);
    m.SendReply(kit::kNone);
  }
  bool QuitRequested() override {
    std::lock_guard<std::mutex> lock(fMutex);
    fCodes.push_back(kit::kQuitRequested);
    return false;  // the test decides when it ends
  }

 private:
  mutable std::mutex fMutex;
  std::vector<uint32_t> fCodes;
  std::vector<int16_t> fModes;
};

class ConsoleThreadTest : public ::testing::Test {
 protected:
  ConsoleThreadTest()
      : storage(kit::StartLooper<Peer>("Storage")),
        app(kit::StartLooper<Peer>("app")),
        console(kit::StartLooper<CConsoleThread>(
            ConsolePeers{storage->GetMessenger(), app->GetMessenger(), nullptr})) {}
  ~ConsoleThreadTest() override {
    console->Quit();
    storage->Quit();
    app->Quit();
  }

  kit::Message Ask(kit::Message request) { return console->GetMessenger().SendMessage(request); }
  bool Register(const std::string& name, const kit::Messenger& connection = {}) {
    kit::Message m(console::kNewConnection);
    m.AddString(console::kFieldUsername, name);
    m.AddMessenger(console::kFieldUserConnection, connection);
    return Ask(m).FindBool(console::kFieldRegistered);
  }
  // 'ncco' as the connection itself sends it.
  void Unregister(const char* name, const kit::Messenger& connection = {}) {
    kit::Message m(console::kCloseConnection);
    if (name) m.AddString(console::kFieldUsername, name);
    m.AddMessenger(console::kFieldUserConnection, connection);
    EXPECT_EQ(Ask(m).what, kit::kNone);
  }
  bool LoginOK(const std::string& name) {
    kit::Message m(console::kLoggedIn);
    m.AddString(console::kFieldUser, name);
    return Ask(m).FindBool(console::kFieldLoginOK);
  }
  kit::Messenger Lookup(const std::string& name) {
    kit::Message m(console::kGetConnectionThread);
    m.AddString(console::kFieldUsername, name);
    return Ask(m).FindMessenger(console::kFieldUserConnection);
  }
  std::string Online() {
    return Ask(kit::Message(console::kWhosOnline)).FindString(console::kFieldOnlineList);
  }

  std::shared_ptr<Peer> storage, app;
  std::shared_ptr<CConsoleThread> console;
};

TEST_F(ConsoleThreadTest, WhosOnlineTexts) {
  EXPECT_EQ(Online(), "\n\nThere are 0 users currently logged in:\n.\n");
  Register("alice");
  EXPECT_EQ(Online(), "\n\nThere is 1 user currently logged in:\nalice.\n");
  Register("Bob");
  Register("carol");
  EXPECT_EQ(Online(), "\n\nThere are 3 users currently logged in:\nalice, Bob, carol.\n");
}

TEST_F(ConsoleThreadTest, LookupsMatchExactNamesAndSurviveRemovals) {
  auto a = kit::StartLooper<Peer>("a"), b = kit::StartLooper<Peer>("b"),
       c = kit::StartLooper<Peer>("c");
  EXPECT_TRUE(Register("A", a->GetMessenger()));
  EXPECT_TRUE(Register("B", b->GetMessenger()));
  EXPECT_TRUE(Register("C", c->GetMessenger()));
  EXPECT_FALSE(LoginOK("B"));
  EXPECT_TRUE(LoginOK("b"));  // case matters
  EXPECT_TRUE(LoginOK(""));
  Unregister("B", b->GetMessenger());
  EXPECT_TRUE(Lookup("C") == c->GetMessenger());
  EXPECT_TRUE(Lookup("A") == a->GetMessenger());
  EXPECT_FALSE(Lookup("B").IsValid());
  EXPECT_FALSE(Lookup("").IsValid());
  EXPECT_EQ(Online(), "\n\nThere are 2 users currently logged in:\nA, C.\n");
  for (auto& p : {a, b, c}) p->Quit();
}

TEST_F(ConsoleThreadTest, CloseConnectionForUnknownNamesChangesNothing) {
  Register("alice");
  for (const char* name : {static_cast<const char*>(nullptr), "", "NewConnection3", "Alice"})
    Unregister(name);
  EXPECT_EQ(Online(), "\n\nThere is 1 user currently logged in:\nalice.\n");
}

// A name is only a name: a caller named like another connection's thread
// ("NewConnection7") stays online when that other connection ends, and so
// cannot log in a second time.
TEST_F(ConsoleThreadTest, OnlyTheRegisteringConnectionTakesANameOffline) {
  auto mine = kit::StartLooper<Peer>("7"), other = kit::StartLooper<Peer>("8");
  ASSERT_TRUE(Register("NewConnection8", mine->GetMessenger()));
  Unregister("NewConnection8", other->GetMessenger());
  Unregister("NewConnection8");
  EXPECT_FALSE(LoginOK("NewConnection8"));
  Unregister("NewConnection8", mine->GetMessenger());
  EXPECT_TRUE(LoginOK("NewConnection8"));
  mine->Quit();
  other->Quit();
}

TEST_F(ConsoleThreadTest, SecondRegistrationUnderOneNameIsRefused) {
  auto first = kit::StartLooper<Peer>("1"), second = kit::StartLooper<Peer>("2");
  EXPECT_TRUE(Register("Bob", first->GetMessenger()));
  EXPECT_FALSE(Register("Bob", second->GetMessenger()));
  EXPECT_TRUE(Lookup("Bob") == first->GetMessenger());
  EXPECT_EQ(Online(), "\n\nThere is 1 user currently logged in:\nBob.\n");
  first->Quit();
  second->Quit();
}

TEST_F(ConsoleThreadTest, QuitSequenceEndsEveryoneSavesAndQuitsTheApplication) {
  std::vector<std::shared_ptr<Peer>> connections;
  for (const char* name : {"A", "B", "C"}) {
    connections.push_back(kit::StartLooper<Peer>(name));
    Register(name, connections.back()->GetMessenger());
  }
  auto forever = [] { kit::ThisThread::Snooze(int64_t(600) * 1000000); };
  kit::ThreadHandle listen = kit::SpawnThread("Listen", forever);
  kit::ThreadHandle preLogin = kit::SpawnThread("NewConnection7", forever);
  kit::ThreadHandle loggedOut = kit::SpawnThread("NewConnectionist", forever);

  console->PostMessage(console::kQuitButton);
  auto until = std::chrono::steady_clock::now() + 10s;
  while (app->Codes().empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);

  EXPECT_EQ(app->Codes(), std::vector<uint32_t>{kit::kQuitRequested});
  EXPECT_TRUE(listen->HasFinished());
  EXPECT_TRUE(preLogin->HasFinished());
  EXPECT_FALSE(loggedOut->HasFinished());  // not a pre-login thread name
  for (auto& c : connections) EXPECT_TRUE(c->Thread()->JoinFor(5s));
  EXPECT_EQ(storage->SerializeModes(), std::vector<int16_t>{'w'});
  EXPECT_EQ(Online(), "\n\nThere are 0 users currently logged in:\n.\n");
  loggedOut->Stop();
  loggedOut->JoinFor(5s);
}

TEST_F(ConsoleThreadTest, CallerInTheMiddleOfALineDoesNotHoldTheShutdown) {
  auto typing = kit::StartLooper<Peer>("typing");
  Register("typist", typing->GetMessenger());
  typing->PostMessage(kBusy);
  int64_t before = kit::SystemTime();
  console->PostMessage(console::kQuitButton);
  auto until = std::chrono::steady_clock::now() + 15s;
  while (app->Codes().empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(app->Codes().empty());
  EXPECT_LT(kit::SystemTime() - before, CConsoleThread::kDisconnectWait);  // not 600 seconds
  EXPECT_TRUE(typing->Thread()->JoinFor(5s));
}

}  // namespace
