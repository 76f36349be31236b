// The dialogue against a real listener, connection looper and storage looper,
// with a registry whose answers the test chooses.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "DialogueListener.h"
#include "dialogue/UserThread.h"
#include "kit/Files.h"
#include "kit/Time.h"
#include "net/NetworkThread.h"
#include "protocol/Application.h"
#include "protocol/Online.h"
#include "protocol/Storage.h"
#include "storage/StorageThread.h"
#include "support/NetTestSupport.h"
#include "support/TempDir.h"

namespace {

using net::test::TestClient;
using net::test::Wire;
using namespace std::chrono_literals;

// Says nobody is online, and refuses every registration: what a login sees
// when another login of the same name registered between its online check
// and its own registration.
class RacingRegistry : public kit::Looper {
 public:
  RacingRegistry() : Looper(app::kOnlineThread, app::kQueueCapacity) {}

 protected:
  void MessageReceived(kit::Message& m) override {
    kit::Message reply(kit::kNone);
    if (m.what == online::kLoggedIn) reply.AddBool(online::kFieldLoginOK, true);
    if (m.what == online::kNewConnection) reply.AddBool(online::kFieldRegistered, false);
    m.SendReply(reply);
  }
};

// A listener whose callers' dialogue runs against a real storage looper
// (holding the account Bob) and the racing registry.
class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage = kit::StartLooper<CStorageThread>(dir.Path());
    kit::Message load(storage::kSerialize);
    load.AddInt16(storage::kFieldMode, storage::kModeRead);
    storage->GetMessenger().SendMessage(load);
    CUser bob("Bob", "pw");
    ASSERT_TRUE(bob.HashPlainPassword());
    kit::Message add(storage::kAddUser);
    add.AddLent(storage::kFieldUser, bob);
    storage->GetMessenger().SendMessage(add);
    registry = kit::StartLooper<RacingRegistry>();

    listener = dialogue_test::StartDialogueListener(storage->GetMessenger(),
                                                    registry->GetMessenger(), dir.Path());
    port = listener->WaitUntilListening(5s);
    ASSERT_NE(port, 0);
  }
  void TearDown() override {
    listener.reset();
    kit::StopAndJoinAllThreads();
  }

  const std::string prompt = Wire({"  Lobby", "> "});
  kit::TempDir dir;
  std::shared_ptr<CStorageThread> storage;
  std::shared_ptr<RacingRegistry> registry;
  std::unique_ptr<net::CNetworkThread> listener;
  uint16_t port = 0;
};

TEST_F(LoginTest, LoginThatLosesTheRegistrationRaceFails) {
  auto client = TestClient::Connect(port);
  ASSERT_TRUE(client->ReadUntilEndsWith(prompt));
  client->Take();
  client->Send("lBob\rpw\r");
  ASSERT_TRUE(client->ReadUntilEndsWith(prompt)) << ::testing::PrintToString(client->Received());
  const std::string seen = client->Take();
  EXPECT_NE(seen.find(Wire({"Bob is already logged in!\r\n", "\r\n", "Login Failed.\r\n"})),
            std::string::npos)
      << ::testing::PrintToString(seen);
  // Still not logged in, under the connection's own name.
  EXPECT_NE(seen.find(Wire({"(L)ogin (T)erminate (H)elp\r\n"})), std::string::npos);
  EXPECT_NE(kit::FindThread("NewConnection0"), nullptr);
  EXPECT_EQ(kit::FindThread("Bob"), nullptr);
  client->Close();
}

// A user thread takes its user's name at login: no account may be called
// like one of the board's threads, or the registry and the shutdown would
// find the caller's thread for the board's.
TEST_F(LoginTest, AccountCreationRefusesEveryBoardThreadName) {
  std::vector<std::string> names(std::begin(app::kBoardThreadNames),
                                 std::end(app::kBoardThreadNames));
  names.push_back(std::string(app::kNewConnectionPrefix) + "12");
  auto client = TestClient::Connect(port);
  ASSERT_TRUE(client->ReadUntilEndsWith(prompt));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    client->Take();
    client->Send("l\ry" + name + "\r");
    ASSERT_TRUE(client->ReadUntilEndsWith(prompt)) << ::testing::PrintToString(client->Received());
    const std::string seen = client->Take();
    EXPECT_NE(seen.find(Wire({"Invalid username.  Account creation cancelled.\r\n"})),
              std::string::npos)
        << ::testing::PrintToString(seen);
  }
  client->Close();
  EXPECT_EQ(kit::ListDirectory(dir / "users"), std::vector<std::string>{"Bob"});
}

}  // namespace
