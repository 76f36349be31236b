/*
 * Checks how a CPost is written to and read from its room's directory in a real temporary tree,
 * and how its time is shown. Serialize takes the room, 'w' or 'r' and the data directory; the
 * record's time gives the file name. A read fills the record completely or, when it is refused,
 * leaves it as it was, which is tested with a good file cut at each possible length.
 */
#include "model/Post.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BoardDir.h"

namespace {

using model_test::BoardDir;
using namespace std::string_literals;

constexpr int64_t kTime = 1234567890123456;  // 0x000462d53c8abac0
// Must stay equal to kTime in little-endian order and stand above kPublicPostFile, which is built
// from it at start-up in order of definition.
const std::string kTimeBytes = "\xc0\xba\x8a\x3c\xd5\x62\x04\x00"s;

// A public post by "Bob" saying "Hi\n": 8 + (4 + 4) + (4 + 4) + (4 + 1) bytes.
const std::string kPublicPostFile = kTimeBytes +
                                    "\x04\x00\x00\x00"
                                    "Bob\x00"
                                    "\x04\x00\x00\x00"
                                    "Hi\n\x00"
                                    "\x01\x00\x00\x00\x00"s;

// Each test gets its own board with an empty Chat room, which has to exist beforehand because
// writing a post does not create a missing room.
class PostTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kit::CreateDirectories(board.Path("rooms/Chat"))); }
  BoardDir board;
};

CPost SamplePost() {
  CPost post(kTime);
  post.SetUsername("Bob");
  post.SetPost("Hi\n");
  return post;
}

void ExpectSamePost(const CPost& actual, const CPost& expected) {
  EXPECT_EQ(actual.GetBigTime(), expected.GetBigTime());
  EXPECT_EQ(actual.GetUsername(), expected.GetUsername());
  EXPECT_EQ(actual.GetPost(), expected.GetPost());
  EXPECT_EQ(actual.GetToUser(), expected.GetToUser());
}

TEST_F(PostTest, WritesAPublicPostByteForByteUnderItsTime) {
  CPost post = SamplePost();
  ASSERT_TRUE(post.Serialize("Chat", 'w', board.Dir()));
  EXPECT_EQ(board.List("rooms/Chat"), std::vector<std::string>{"1234567890123456"});
  EXPECT_EQ(board.Read("rooms/Chat/1234567890123456"), kPublicPostFile);
  // The texts take 4, 4 and 1 bytes with their NULs; the other 20 are the 8-byte time and three
  // 4-byte counts.
  EXPECT_EQ(kPublicPostFile.size(), 4u + 4u + 1u + 20u);

  CPost back(kTime);
  // The file holds an empty recipient, so the read must clear this one rather than skip it.
  back.SetToUser("stale");
  ASSERT_TRUE(back.Serialize("Chat", 'r', board.Dir()));
  ExpectSamePost(back, post);
  EXPECT_EQ(back.GetToUser(), "");
}

TEST_F(PostTest, RoundTripsMailAndReplacesAPostOfTheSameTime) {
  CPost mail(kTime);
  mail.SetUsername("Ann");
  mail.SetPost("line one\nline two\n");
  mail.SetToUser("Bob");
  ASSERT_TRUE(SamplePost().Serialize("Chat", 'w', board.Dir()));
  ASSERT_TRUE(mail.Serialize("Chat", 'w', board.Dir()));

  CPost back(kTime);
  ASSERT_TRUE(back.Serialize("Chat", 'r', board.Dir()));
  ExpectSamePost(back, mail);
  EXPECT_EQ(board.List("rooms/Chat").size(), 1u);
  CPost copy(back);
  ExpectSamePost(copy, mail);
}

TEST_F(PostTest, ReadTakesTheTimeFromTheContentNotTheName) {
  // The content is valid for kTime while the name says 5, so the two can be told apart.
  board.Write("rooms/Chat/5", kPublicPostFile);
  CPost post(5);
  ASSERT_TRUE(post.Serialize("Chat", 'r', board.Dir()));
  EXPECT_EQ(post.GetBigTime(), kTime);
}

TEST_F(PostTest, RefusesUnusableNamesTimeZeroAndMissingRooms) {
  // A well-formed file, so the refusal below comes from the time 0 and not from the content.
  board.Write("rooms/Chat/0", kPublicPostFile);
  CPost zero(0);
  EXPECT_FALSE(zero.Serialize("Chat", 'r', board.Dir()));
  EXPECT_EQ(zero.GetUsername(), "");
  // A post named 0 could never be read back, so none is written.
  CPost zeroWrite = SamplePost();
  zeroWrite.SetTime(0);
  EXPECT_FALSE(zeroWrite.Serialize("Gone", 'w', board.Dir()));

  for (const char* room : {"", "/", ".", "..", "a/b", "Gone"}) {
    SCOPED_TRACE(room);
    CPost post = SamplePost();
    EXPECT_FALSE(post.Serialize(room, 'w', board.Dir()));
    EXPECT_FALSE(post.Serialize(room, 'r', board.Dir()));
    ExpectSamePost(post, SamplePost());
  }
  EXPECT_EQ(board.List(), (std::vector<std::string>{"rooms", "users"}));
  EXPECT_EQ(board.List("rooms"), std::vector<std::string>{"Chat"});
  EXPECT_EQ(board.List("rooms/Chat"), std::vector<std::string>{"0"});
}

TEST_F(PostTest, RefusesDamagedFilesWithoutTouchingTheRecord) {
  model_test::QuietLog quiet;
  std::vector<std::string> damaged;
  // Cuts the 29-byte file at each length from 0 to 28.
  for (size_t length = 0; length < kPublicPostFile.size(); ++length)
    damaged.push_back(kPublicPostFile.substr(0, length));
  // Author count 10000 followed by a file that would be complete, then -1.
  damaged.push_back(kTimeBytes + "\x10\x27\x00\x00"s + std::string(10000, 'x') +
                    "\x01\x00\x00\x00\x00\x01\x00\x00\x00\x00"s);
  damaged.push_back(kTimeBytes + "\xff\xff\xff\xff"s + std::string(20, 'x'));
  for (const std::string& bytes : damaged) {
    SCOPED_TRACE(bytes.size());
    board.Write("rooms/Chat/1234567890123456", bytes);
    CPost post(kTime);
    post.SetUsername("before");
    EXPECT_FALSE(post.Serialize("Chat", 'r', board.Dir()));
    EXPECT_EQ(post.GetUsername(), "before");
    EXPECT_EQ(post.GetBigTime(), kTime);
  }
}

TEST_F(PostTest, RefusesATextTooLongToReadBack) {
  model_test::QuietLog quiet;
  CPost post = SamplePost();
  ASSERT_TRUE(post.Serialize("Chat", 'w', board.Dir()));
  // 9999 characters and the NUL make a count of 10000, one above the limit; 9998 just fits.
  post.SetPost(std::string(9999, 'x'));
  EXPECT_FALSE(post.Serialize("Chat", 'w', board.Dir()));
  EXPECT_EQ(board.Read("rooms/Chat/1234567890123456"), kPublicPostFile);
  post.SetPost(std::string(9998, 'x'));
  EXPECT_TRUE(post.Serialize("Chat", 'w', board.Dir()));
}

TEST(PostTimeTest, ShowsLocalTime) {
  model_test::UseFixedTimeZone();
  // The first time drops its 999999 microseconds. The -1 becomes second 0, shown as 19:00:00 in
  // EST5; rounding down would give 18:59:59. AM or PM follows an hour that already runs to 24.
  static const struct {
    int64_t time;
    const char* text;
  } cases[] = {
      {939236709LL * 1000000 + 999999, "99Oct 6 14:05:09PM"},  // 19:05:09 UTC
      {1710252007LL * 1000000, "24Mar12 09:00:07AM"},
      {-1, "69Dec31 19:00:00PM"},  // truncated toward zero, not down
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CPost(c.time).GetTime(), c.text);
  }
}

}  // namespace
