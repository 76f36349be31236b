// A caller's commands against a real storage looper seen through a proxy
// that counts its requests: the caller asks where his room is only after a
// room was removed or renamed, and then follows it as always; the prompt
// after a goto or the known rooms takes its counts from their answer.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "DialogueListener.h"
#include "dialogue/UserThread.h"
#include "kit/Time.h"
#include "model/Post.h"
#include "model/Room.h"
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

// Hands every request on to the storage and its answer back, counting them.
class CountingStorage : public kit::Looper {
 public:
  explicit CountingStorage(kit::Messenger storage)
      : Looper("CountingStorage", app::kQueueCapacity), fStorage(std::move(storage)) {}
  int Count(uint32_t code) const {
    std::lock_guard<std::mutex> lock(fMutex);
    auto it = fCounts.find(code);
    return it == fCounts.end() ? 0 : it->second;
  }

 protected:
  void MessageReceived(kit::Message& m) override {
    {
      std::lock_guard<std::mutex> lock(fMutex);
      ++fCounts[m.what];
    }
    m.SendReply(fStorage.SendMessage(kit::Message(m)));
  }

 private:
  const kit::Messenger fStorage;
  mutable std::mutex fMutex;
  std::map<uint32_t, int> fCounts;
};

// Lets every login through.
class OpenRegistry : public kit::Looper {
 public:
  OpenRegistry() : Looper(app::kOnlineThread, app::kQueueCapacity) {}

 protected:
  void MessageReceived(kit::Message& m) override {
    kit::Message reply(kit::kNone);
    reply.AddBool(online::kFieldLoginOK, true);
    reply.AddBool(online::kFieldRegistered, true);
    m.SendReply(reply);
  }
};

class RoomMovesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage = kit::StartLooper<CStorageThread>(dir.Path());
    kit::Message load(storage::kSerialize);
    load.AddInt16(storage::kFieldMode, storage::kModeRead);
    Store(load);
    CUser bob("Bob", "pw");
    ASSERT_TRUE(bob.HashPlainPassword());
    kit::Message add(storage::kAddUser);
    add.AddLent(storage::kFieldUser, bob);
    Store(add);
    kit::Message room(storage::kAddRoom);
    room.AddLent(storage::kFieldRoom, CRoom("Apple", ""));
    ASSERT_EQ(Store(room).FindInt32(storage::kFieldStatus), 0);
    counting = kit::StartLooper<CountingStorage>(storage->GetMessenger());
    registry = kit::StartLooper<OpenRegistry>();

    listener = dialogue_test::StartDialogueListener(counting->GetMessenger(),
                                                    registry->GetMessenger(), dir.Path());
    const uint16_t port = listener->WaitUntilListening(5s);
    ASSERT_NE(port, 0);
    client = TestClient::Connect(port);
    ASSERT_TRUE(client->ReadUntilEndsWith(Prompt("  Lobby")));
    // Declines the catch-up that the account's first login offers.
    client->Send("lBob\rpw\rn");
    ASSERT_TRUE(client->ReadUntilEndsWith(Prompt("  Lobby")));
    client->Send(".gapple\r");
    ASSERT_TRUE(client->ReadUntilEndsWith(Prompt("Apple")));
    client->Take();
  }
  void TearDown() override {
    if (client) client->Close();
    listener.reset();
    kit::StopAndJoinAllThreads();
  }

  // What the sysop's console does: straight to the storage.
  kit::Message Store(const kit::Message& request) {
    return storage->GetMessenger().SendMessage(request);
  }
  static std::string Prompt(const std::string& room) { return Wire({room, "> "}); }
  // Reads the room's information at the prompt; returns what the caller saw.
  std::string Information(const std::string& promptRoom) {
    client->Send("i");
    EXPECT_TRUE(client->ReadUntilEndsWith(Prompt(promptRoom)));
    return client->Take();
  }
  int Asked() const { return counting->Count(storage::kWhereIsRoom); }

  kit::TempDir dir;
  std::shared_ptr<CStorageThread> storage;
  std::shared_ptr<CountingStorage> counting;
  std::shared_ptr<OpenRegistry> registry;
  std::unique_ptr<net::CNetworkThread> listener;
  std::unique_ptr<TestClient> client;
};

TEST_F(RoomMovesTest, TheRoomIsAskedForOnlyOnceARoomWasRemovedOrRenamed) {
  const std::string noInformation = "No information is listed for ";
  const int before = Asked();
  for (int i = 0; i < 3; ++i) Information("Apple");
  // The command line typed and the other commands still reach the storage.
  EXPECT_EQ(Asked(), before);
  EXPECT_GT(counting->Count(storage::kGetNumOfPosts), 3);

  kit::Message rename(storage::kUpdateRoom);
  rename.AddInt32(storage::kFieldRoomNum, 2);
  rename.AddString(storage::kFieldName, "Banana");
  ASSERT_EQ(Store(rename).FindInt32(storage::kFieldStatus), 0);
  EXPECT_NE(Information("Banana").find(Wire({"", "  " + noInformation + "Banana.\r\n"})),
            std::string::npos);
  EXPECT_EQ(Asked(), before + 1);
  Information("Banana");
  EXPECT_EQ(Asked(), before + 1);

  // A room added moves none; another room removed is asked about, as the
  // count does not say which room moved.
  kit::Message other(storage::kAddRoom);
  other.AddLent(storage::kFieldRoom, CRoom("Cherry", ""));
  ASSERT_EQ(Store(other).FindInt32(storage::kFieldStatus), 0);
  Information("Banana");
  EXPECT_EQ(Asked(), before + 1);
  kit::Message remove(storage::kDeleteRoom);
  remove.AddInt32(storage::kFieldRoomNum, 3);
  ASSERT_EQ(Store(remove).FindInt32(storage::kFieldStatus), 0);
  Information("Banana");
  EXPECT_EQ(Asked(), before + 2);

  remove.AddInt32(storage::kFieldRoomNum, 2);
  ASSERT_EQ(Store(remove).FindInt32(storage::kFieldStatus), 0);
  const std::string seen = Information("  Lobby");
  EXPECT_NE(seen.find(Wire({"This room has been removed.\r\n"})), std::string::npos)
      << ::testing::PrintToString(seen);
  EXPECT_NE(seen.find("Room Information for   Lobby"), std::string::npos);
  EXPECT_EQ(Asked(), before + 3);
  Information("  Lobby");
  EXPECT_EQ(Asked(), before + 3);
}

// The prompt after k and g shows the counts their answer brought; after
// any other command it asks for them.
TEST_F(RoomMovesTest, ThePromptAfterAGotoOrTheKnownRoomsAsksNoCounts) {
  const auto counted = [this] { return counting->Count(storage::kGetNumOfPosts); };
  const int before = counted();
  client->Send("k");
  ASSERT_TRUE(client->ReadUntilEndsWith(Prompt("Apple")));
  client->Take();
  EXPECT_EQ(counted(), before);
  Information("Apple");
  EXPECT_EQ(counted(), before + 1);

  // A post for Bob in the Lobby, which his goto reaches and counts.
  CPost post(kit::RealTimeClockUsecs());
  post.SetUsername("Cy");
  post.SetPost("Hello\n");
  kit::Message add(storage::kAddPost);
  add.AddLent(storage::kFieldPost, post);
  add.AddLent(storage::kFieldRoom, CRoom("  Lobby", ""));
  ASSERT_EQ(Store(add).FindInt32(storage::kFieldStatus), 0);
  client->Take();
  client->Send("g");
  ASSERT_TRUE(client->ReadUntilEndsWith(Prompt("  Lobby")));
  EXPECT_NE(client->Take().find(Wire({"1 message\r\n", "1 unread message\r\n"})),
            std::string::npos);
  EXPECT_EQ(counted(), before + 1);
}

}  // namespace
