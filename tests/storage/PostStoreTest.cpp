// Posts: counting and fetching under the mail visibility rule, adding,
// pruning to the room's limit, and posts of the same microsecond.
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "StorageFixture.h"
#include "kit/Files.h"
#include "kit/Log.h"

namespace storage_test {
namespace {

using namespace std::string_literals;

struct Counts {
  int32_t newPosts, readPosts, total;
  bool operator==(const Counts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Counts& c) {
  return out << "{new " << c.newPosts << ", read " << c.readPosts << ", total " << c.total << "}";
}

class PostStoreTest : public StorageTest {
 protected:
  PostStoreTest() {
    LayOut();
    AddRoom("Chat");
  }

  Counts Count(const std::string& room, const std::string& user) {
    kit::Message reply = CountPosts(room, user);
    EXPECT_EQ(reply.what, kit::kNone);
    EXPECT_FALSE(reply.HasInt32(storage::kFieldNum));
    return {reply.FindInt32(storage::kFieldNew), reply.FindInt32(storage::kFieldRead),
            reply.FindInt32(storage::kFieldTotal)};
  }
  // The time of the post 'gpos' answers; 0 for none.
  int64_t Fetch(const std::string& user, int64_t time, int16_t dir,
                const std::string& room = "Chat") {
    kit::Message request(storage::kGetPost);
    request.AddString(storage::kFieldUsername, user);
    request.AddString(storage::kFieldRoomname, room);
    request.AddInt64(storage::kFieldTime, time);
    request.AddInt16(storage::kFieldDir, dir);
    kit::Message reply = Send(std::move(request));
    EXPECT_EQ(reply.what, kit::kNone);
    std::unique_ptr<CPost> post = reply.TakeOwned<CPost>(storage::kFieldPost);
    return post ? post->GetBigTime() : 0;
  }
  void SetMaxPosts(int32_t maxPosts) {
    kit::Message request(storage::kSetMaxPosts);
    request.AddInt32(storage::kFieldMaxPosts, maxPosts);
    Send(std::move(request));
  }
  size_t CountFiles(const std::string& room) const {
    return kit::ListDirectory(Path("rooms/" + room)).size();
  }
};

TEST_F(PostStoreTest, ARoomWithoutPosts) {
  EXPECT_EQ(Count("Chat", "ann"), (Counts{0, 0, 0}));
  for (int16_t dir : {'f', 'n', 'r', 'o'}) EXPECT_EQ(Fetch("ann", 0, dir), 0) << char(dir);
  EXPECT_EQ(Fetch("ann", INT64_MAX, 'r'), 0);
}

// Posts 100 (public, cy), 200 (mail ann -> bob), 300 (public, cy); bob has
// read up to 200, the others nothing.
class VisibilityTest : public PostStoreTest {
 protected:
  VisibilityTest() {
    Post("Chat", 100, "cy");
    Post("Chat", 200, "ann", "bob");
    Post("Chat", 300, "cy");
    Goto(storage::kDirectionNext, "Chat", "bob", 200);
  }
};

TEST_F(VisibilityTest, CountsFollowTheReaderAndTheReadTime) {
  static const struct {
    const char* reader;
    Counts expected;
  } cases[] = {
      {"ann", {3, 0, 3}},  // the author sees the mail
      {"bob", {1, 2, 3}},  // the recipient; the post at the read time counts as read
      {"dan", {2, 0, 3}},  // a third user: the mail counts in Total only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reader);
    EXPECT_EQ(Count("Chat", c.reader), c.expected);
  }
  kit::Message reply = CountPosts("Nowhere", "ann");
  EXPECT_EQ(reply.FindInt32(storage::kFieldNum), storage::kNoRoom);
  EXPECT_EQ(reply.CountFields(), 1u);
}

// The counts kept for a room follow every change to its directory, the
// board's own and those made by hand while it runs: a mail file added, one
// put in place of a public post under the same name, one removed, and an
// unreadable file (counted as public).
TEST_F(VisibilityTest, CountsFollowChangesToTheRoomMadeByHand) {
  auto mail = [](int64_t time, const char* from, const char* to) {
    return Int64(time) + Counted(from) + Counted("text") + Counted(to);
  };
  static const struct {
    const char* what;
    const char* file;  // in rooms/Chat; "" for a removal of 400
    std::string bytes;
    Counts dan;
  } steps[] = {
      {"as posted", nullptr, "", {2, 0, 3}},
      {"mail added", "400", mail(400, "ann", "bob"), {2, 0, 4}},
      {"public post replaced by mail", "300", mail(300, "cy", "bob"), {1, 0, 4}},
      {"mail removed", "", "", {1, 0, 3}},
      {"unreadable file", "500", "xx", {2, 0, 4}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // A clock tick apart, as changes by a person are.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (step.file && *step.file) {
      const std::string temporary = Path("by-hand");
      WriteFile("by-hand", step.bytes);
      ASSERT_EQ(std::rename(temporary.c_str(), Path("rooms/Chat/"s + step.file).c_str()), 0);
    } else if (step.file) {
      ASSERT_EQ(std::remove(Path("rooms/Chat/400").c_str()), 0);
    }
    kit::SetLogEnabled(false);
    EXPECT_EQ(Count("Chat", "dan"), step.dan);
    EXPECT_EQ(Count("Chat", "dan"), step.dan);
    kit::SetLogEnabled(true);
  }
}

TEST_F(VisibilityTest, FetchesInBothDirections) {
  static const struct {
    const char* reader;
    int64_t time;
    int16_t dir;
    int64_t expected;  // 0: none
  } cases[] = {
      {"dan", 0, 'f', 100},   {"dan", 100, 'f', 300}, {"dan", 100, 'n', 300},
      {"bob", 100, 'f', 200}, {"dan", 300, 'f', 0},   {"dan", 1000, 'r', 300},
      {"dan", 300, 'r', 100}, {"dan", 300, 'o', 100}, {"bob", 300, 'r', 200},
      {"bob", 200, 'r', 100}, {"dan", 100, 'r', 0},   {"dan", 0, 'x', 0},
      {"ann", 250, 'o', 200}, {"dan", 250, 'r', 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.reader) + " " + char(c.dir) + " " + std::to_string(c.time));
    EXPECT_EQ(Fetch(c.reader, c.time, c.dir), c.expected);
  }
  EXPECT_EQ(Fetch("dan", 0, 'f', "Nowhere"), 0);
}

TEST_F(PostStoreTest, FetchedPostCarriesEveryField) {
  Post("Chat", 1234567890123456, "ann", "bob", "Hello\nthere");
  kit::Message request(storage::kGetPost);
  request.AddString(storage::kFieldUsername, "bob");
  request.AddString(storage::kFieldRoomname, "Chat");
  request.AddInt16(storage::kFieldDir, storage::kDirForward);
  std::unique_ptr<CPost> post = Send(std::move(request)).TakeOwned<CPost>(storage::kFieldPost);
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(post->GetBigTime(), 1234567890123456);
  EXPECT_EQ(post->GetUsername(), "ann");
  EXPECT_EQ(post->GetToUser(), "bob");
  EXPECT_EQ(post->GetPost(), "Hello\nthere");
  EXPECT_EQ(ReadFile("rooms/Chat/1234567890123456"),
            Int64(1234567890123456) + Counted("ann") + Counted("Hello\nthere") + Counted("bob"));
}

TEST_F(PostStoreTest, PruningKeepsMaxPostsInARoom) {
  SetMaxPosts(3);
  for (int64_t t = 1; t <= 4; ++t) Post("Chat", t * 100, "cy");
  EXPECT_EQ(kit::ListDirectory(Path("rooms/Chat")),
            (std::vector<std::string>{" RoomSettings", "200", "300", "400"}));
  // Lowering the limit takes effect at the next post.
  SetMaxPosts(1);
  Post("Chat", 500, "cy");
  EXPECT_EQ(kit::ListDirectory(Path("rooms/Chat")),
            (std::vector<std::string>{" RoomSettings", "500"}));
}

TEST_F(PostStoreTest, TheMailRoomKeepsMorePostsWithMoreAccounts) {
  SetMaxPosts(2);
  static const struct {
    int accounts;
    size_t kept;  // k = accounts / 2 + 1, times max posts
  } cases[] = {{0, 2}, {1, 2}, {3, 4}, {4, 6}};
  int added = 0;
  // Real post times: 16 digits, so byte order is time order.
  int64_t time = 1000000000000000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accounts);
    for (; added < c.accounts; ++added) AddUser("user" + std::to_string(added));
    for (int i = 0; i < 8; ++i) Post(" Mail", ++time, "ann", "bob");
    EXPECT_EQ(CountFiles(" Mail"), c.kept + 1);
    EXPECT_NE(ReadFile("rooms/ Mail/" + std::to_string(time)), "<missing>") << "the newest stays";
  }
  Post("Chat", 1, "cy");
  Post("Chat", 2, "cy");
  Post("Chat", 3, "cy");
  EXPECT_EQ(CountFiles("Chat"), 3u) << "other rooms keep max posts";
}

// Pruning removes only post files, never the room settings file, and does
// not retry an entry it cannot remove.
TEST_F(PostStoreTest, PruningLeavesWhatIsNoPostFile) {
  SetMaxPosts(1);
  MakeDirectory("rooms/Chat/150/inside");
  Post("Chat", 100, "cy");
  Post("Chat", 200, "cy");
  EXPECT_EQ(kit::ListDirectory(Path("rooms/Chat")),
            (std::vector<std::string>{" RoomSettings", "150", "200"}));
}

TEST_F(PostStoreTest, PostsOfTheSameMicrosecondAreBothKept) {
  CPost first(5000);
  first.SetUsername("ann");
  first.SetPost("first");
  CPost second(first);
  second.SetPost("second");
  CRoom room("Chat");
  for (CPost* post : {&first, &second}) {
    kit::Message request(storage::kAddPost);
    request.AddLent(storage::kFieldPost, *post);
    request.AddLent(storage::kFieldRoom, room);
    EXPECT_EQ(Send(std::move(request)).what, kit::kNone);
  }
  EXPECT_EQ(second.GetBigTime(), 5000) << "the lent post is not changed";
  EXPECT_EQ(ReadFile("rooms/Chat/5000"),
            Int64(5000) + Counted("ann") + Counted("first") + Counted(""));
  EXPECT_EQ(ReadFile("rooms/Chat/5001"),
            Int64(5001) + Counted("ann") + Counted("second") + Counted(""));
  EXPECT_EQ(Count("Chat", "dan"), (Counts{2, 0, 2}));
}

// New posts wait in the batch with the other writes: while its sync takes
// long, their senders wait for the answer, and every read already sees them
// (the listing, the counts, the next post, a second post of the same
// microsecond); once the sync is done each is answered and on disk.
TEST_F(PostStoreTest, NewPostsAreSeenAtOnceAndAnsweredOnceDurable) {
  StuckSync ops;
  std::future<int32_t> first, second;  // waited for only once the guard is gone
  std::shared_ptr<void> stuck = RestartOver(ops);
  kit::Messenger storage = StorageMessenger();
  CRoom room("Chat");
  auto post = [&](const char* text) {
    return std::async(std::launch::async, [&storage, &room, text] {
      CPost p(7000);
      p.SetUsername("ann");
      p.SetPost(text);
      kit::Message request(storage::kAddPost);
      request.AddLent(storage::kFieldPost, p);
      request.AddLent(storage::kFieldRoom, room);
      return storage.SendMessage(std::move(request)).FindInt32(storage::kFieldStatus);
    });
  };
  first = post("first");
  ASSERT_TRUE(ops.WaitEntered());
  second = post("second");
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(Count("Chat", "dan"), (Counts{2, 0, 2}));
  EXPECT_EQ(Fetch("dan", 0, storage::kDirForward), 7000);
  EXPECT_EQ(Fetch("dan", 7000, storage::kDirForward), 7001);
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  ops.Release();
  ASSERT_EQ(first.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(first.get(), 0);
  EXPECT_EQ(second.get(), 0);
  EXPECT_EQ(kit::ListDirectory(Path("rooms/Chat")),
            (std::vector<std::string>{" RoomSettings", "7000", "7001"}));
  EXPECT_EQ(ReadFile("rooms/Chat/7001"),
            Int64(7001) + Counted("ann") + Counted("second") + Counted(""));
}

TEST_F(PostStoreTest, APostToAMissingRoomWritesNothing) {
  const Tree before = Snapshot();
  Post("Nowhere", 100, "ann");
  Post("Chat", 0, "ann");
  Post("Chat", -5, "ann");
  kit::Message noRoom(storage::kAddPost);
  CPost post(100);
  noRoom.AddLent(storage::kFieldPost, post);
  EXPECT_EQ(Send(std::move(noRoom)).what, kit::kNone);
  EXPECT_EQ(Snapshot(), before);
}

}  // namespace
}  // namespace storage_test
