// The dialogue against a real listener, connection looper and storage looper,
// with a registry whose answers the test chooses.
#include <gtest/gtest.h>

#include "dialogue/UserThread.h"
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

TEST(LoginTest, LoginThatLosesTheRegistrationRaceFails) {
  kit::TempDir dir;
  auto storage = kit::StartLooper<CStorageThread>(dir.Path());
  kit::Message load(storage::kSerialize);
  load.AddInt16(storage::kFieldMode, storage::kModeRead);
  storage->GetMessenger().SendMessage(load);
  CUser bob("Bob", "pw");
  ASSERT_TRUE(bob.HashPlainPassword());
  kit::Message add(storage::kAddUser);
  add.AddLent(storage::kFieldUser, bob);
  storage->GetMessenger().SendMessage(add);
  auto registry = kit::StartLooper<RacingRegistry>();

  DialogueContext context{storage->GetMessenger(), registry->GetMessenger(),
                          kit::Messenger(),        dir.Path(),
                          kit::SystemTime(),       nullptr,
                          kit::Messenger()};
  net::NetworkOptions options;
  options.port = 0;
  auto listener = std::make_unique<net::CNetworkThread>(
      options, net::ConnectionPeers{storage->GetMessenger(), registry->GetMessenger()},
      [context](kit::Messenger connection, const std::string& name,
                const std::string& peerAddress) {
        return CUserThread::Start(context, std::move(connection), name, peerAddress);
      });
  uint16_t port = listener->WaitUntilListening(5s);
  ASSERT_NE(port, 0);
  auto client = TestClient::Connect(port);
  const std::string prompt = Wire({"  Lobby", "> "});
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
  listener.reset();
  kit::StopAndJoinAllThreads();
}

}  // namespace
