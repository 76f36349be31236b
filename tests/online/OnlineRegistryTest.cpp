#include "online/OnlineRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "kit/Thread.h"
#include "kit/Time.h"
#include "protocol/Application.h"
#include "protocol/Online.h"
#include "support/RecordingPeer.h"

namespace {

using namespace std::chrono_literals;

using Peer = kit::test::RecordingPeer;
using kit::test::kBusy;

class OnlineRegistryTest : public ::testing::Test {
 protected:
  ~OnlineRegistryTest() override { registry->Quit(); }

  kit::Message Ask(kit::Message request) { return registry->GetMessenger().SendMessage(request); }
  bool Register(const std::string& name, const kit::Messenger& connection = {}) {
    kit::Message m(online::kNewConnection);
    m.AddString(online::kFieldUsername, name);
    m.AddMessenger(online::kFieldUserConnection, connection);
    return Ask(m).FindBool(online::kFieldRegistered);
  }
  // 'ncco' as the connection itself sends it.
  void Unregister(const char* name, const kit::Messenger& connection = {}) {
    kit::Message m(online::kCloseConnection);
    if (name) m.AddString(online::kFieldUsername, name);
    m.AddMessenger(online::kFieldUserConnection, connection);
    EXPECT_EQ(Ask(m).what, kit::kNone);
  }
  bool LoginOK(const std::string& name) {
    kit::Message m(online::kLoggedIn);
    m.AddString(online::kFieldUser, name);
    return Ask(m).FindBool(online::kFieldLoginOK);
  }
  kit::Messenger Lookup(const std::string& name) {
    kit::Message m(online::kGetConnectionThread);
    m.AddString(online::kFieldUsername, name);
    return Ask(m).FindMessenger(online::kFieldUserConnection);
  }
  std::string Online() {
    return Ask(kit::Message(online::kWhosOnline)).FindString(online::kFieldOnlineList);
  }

  std::shared_ptr<COnlineRegistry> registry = kit::StartLooper<COnlineRegistry>();
};

TEST_F(OnlineRegistryTest, WhosOnlineTexts) {
  EXPECT_EQ(Online(), "\n\nThere are 0 users currently logged in:\n.\n");
  Register("alice");
  EXPECT_EQ(Online(), "\n\nThere is 1 user currently logged in:\nalice.\n");
  Register("Bob");
  Register("carol");
  EXPECT_EQ(Online(), "\n\nThere are 3 users currently logged in:\nalice, Bob, carol.\n");
}

TEST_F(OnlineRegistryTest, LookupsMatchExactNamesAndSurviveRemovals) {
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

TEST_F(OnlineRegistryTest, CloseConnectionForUnknownNamesChangesNothing) {
  Register("alice");
  for (const char* name : {static_cast<const char*>(nullptr), "", "NewConnection3", "Alice"})
    Unregister(name);
  EXPECT_EQ(Online(), "\n\nThere is 1 user currently logged in:\nalice.\n");
}

// A name is only a name: a caller named like another connection's thread
// ("NewConnection7") stays online when that other connection ends, and so
// cannot log in a second time.
TEST_F(OnlineRegistryTest, OnlyTheRegisteringConnectionTakesANameOffline) {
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

TEST_F(OnlineRegistryTest, SecondRegistrationUnderOneNameIsRefused) {
  auto first = kit::StartLooper<Peer>("1"), second = kit::StartLooper<Peer>("2");
  EXPECT_TRUE(Register("Bob", first->GetMessenger()));
  EXPECT_FALSE(Register("Bob", second->GetMessenger()));
  EXPECT_TRUE(Lookup("Bob") == first->GetMessenger());
  EXPECT_EQ(Online(), "\n\nThere is 1 user currently logged in:\nBob.\n");
  first->Quit();
  second->Quit();
}

// Kick: the named caller's connection is stopped, even in the middle of a
// line, and only that entry goes; a name nobody is online under ends nothing.
TEST_F(OnlineRegistryTest, DisconnectEndsExactlyThatCaller) {
  auto a = kit::StartLooper<Peer>("a"), b = kit::StartLooper<Peer>("b");
  Register("A", a->GetMessenger());
  Register("B", b->GetMessenger());
  b->PostMessage(kBusy);
  for (const char* nobody : {"", "b", "C"}) {
    kit::Message m(online::kDisconnect);
    m.AddString(online::kFieldUsername, nobody);
    EXPECT_FALSE(Ask(m).FindBool(online::kFieldDisconnected)) << nobody;
  }
  kit::Message kick(online::kDisconnect);
  kick.AddString(online::kFieldUsername, "B");
  kit::Message ended = Ask(kick);
  EXPECT_TRUE(ended.FindBool(online::kFieldDisconnected));
  EXPECT_TRUE(ended.FindMessenger(online::kFieldUserConnection) == b->GetMessenger());
  EXPECT_TRUE(b->Thread()->JoinFor(10s));  // not the 600 s of its line
  EXPECT_EQ(Online(), "\n\nThere is 1 user currently logged in:\nA.\n");
  EXPECT_TRUE(Lookup("A") == a->GetMessenger());
  EXPECT_TRUE(LoginOK("B"));
  a->Quit();
}

// The shutdown ends everyone at once and lets nobody in afterwards (a login
// that passed its checks just before).
TEST_F(OnlineRegistryTest, DisconnectAllEndsEveryoneAndClosesTheRegistry) {
  std::vector<std::shared_ptr<Peer>> callers;
  for (const char* name : {"A", "B", "C"}) {
    callers.push_back(kit::StartLooper<Peer>(name));
    Register(name, callers.back()->GetMessenger());
    callers.back()->PostMessage(kBusy);
  }
  kit::Message reply = Ask(kit::Message(online::kDisconnectAll));
  const auto* ended = reply.FindOwned<std::vector<kit::Messenger>>(online::kFieldConnections);
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ(ended->size(), 3u);
  for (auto& c : callers) EXPECT_TRUE(c->Thread()->JoinFor(10s));
  EXPECT_EQ(Online(), "\n\nThere are 0 users currently logged in:\n.\n");
  auto late = kit::StartLooper<Peer>("late");
  EXPECT_FALSE(Register("D", late->GetMessenger()));
  EXPECT_TRUE(LoginOK("D"));
  late->Quit();
}

// A watcher busy elsewhere (the console behind an open alert) is told once,
// however many callers come and go meanwhile, and again once it has asked.
TEST_F(OnlineRegistryTest, WatcherGetsOneNoticeUntilItAsks) {
  auto watcher = kit::StartLooper<Peer>("watcher");  // never asks by itself
  kit::Message watch(online::kWatch);
  watch.AddMessenger(online::kFieldWatcher, watcher->GetMessenger());
  Ask(watch);
  auto notices = [&] {
    // The registry posts before it answers; a request behind the notices
    // means they have been taken.
    watcher->GetMessenger().SendMessage(kit::Code("ping"));
    std::vector<uint32_t> codes = watcher->Codes();
    return std::count(codes.begin(), codes.end(), online::kOnlineChanged);
  };
  std::vector<std::shared_ptr<Peer>> callers;
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    callers.push_back(kit::StartLooper<Peer>(std::to_string(i)));
    Register("caller" + std::to_string(i), callers.back()->GetMessenger());
    expected += "caller" + std::to_string(i) + "\n";
  }
  EXPECT_EQ(notices(), 1);
  EXPECT_EQ(Ask(kit::Message(online::kGetOnlineNames)).FindString(online::kFieldNames), expected);
  EXPECT_EQ(notices(), 1);  // asking changes nothing
  Unregister("caller0", callers[0]->GetMessenger());
  Unregister("caller1", callers[1]->GetMessenger());
  EXPECT_EQ(notices(), 2);
  for (auto& c : callers) c->Quit();
  watcher->Quit();
}

}  // namespace
