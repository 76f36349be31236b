#include "model/Password.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/Check.h"

namespace model {
namespace {

TEST(PasswordTest, HashesWithAFreshSaltAndChecksCaseSensitively) {
  std::string first, second;
  ASSERT_TRUE(HashPassword("Secret", &first));
  ASSERT_TRUE(HashPassword("Secret", &second));
  EXPECT_EQ(first.substr(0, 3), "$y$");
  EXPECT_TRUE(IsPasswordHash(first));
  EXPECT_EQ(first.find("Secret"), std::string::npos);
  EXPECT_NE(first, second);

  EXPECT_TRUE(MatchesPasswordHash("Secret", first));
  EXPECT_TRUE(MatchesPasswordHash("Secret", second));
  EXPECT_FALSE(MatchesPasswordHash("secret", first));
  EXPECT_FALSE(MatchesPasswordHash("Secret ", first));
  EXPECT_FALSE(MatchesPasswordHash("", first));
}

// Hashes of "Hello world!" as other systems store them (the SHA-crypt ones
// are the published test vectors), and texts that only look like hashes.
TEST(PasswordTest, ChecksEveryHashTheLibraryKnowsAndNothingElse) {
  const std::string sha512 =
      "$6$saltstring$svn8UoSVapNtMuq1ukKS4tPQd8iKwSMHWjl/O817G3uBnIFNjnQJuesI68u4"
      "OTLiBFdcbYEdFCoEOfaS35inz1";
  std::string ours;
  ASSERT_TRUE(HashPassword("Hello world!", &ours));
  const struct {
    std::string stored;
    bool isHash;
    bool matchesHelloWorld;
  } cases[] = {
      {ours, true, true},
      {"$y$j9T$F5Jx5fExrKuPp53xLKQ..1$42RgPIrXdXSEEs77lDi/4IqKVqFBAVaHJkzw5uD1r57", true, true},
      {sha512, true, true},
      {"$5$saltstring$5B8vYYiY.CVt1RlTTf8KbXBH3hsxY/GNooZaBBGWEc5", true, true},
      {"$2b$04$abcdefghijklmnopqrstuuyeG8laUfZvsCmc.AE6qIDYSPGM2efmK", true, true},
      {"$1$saltsalt$le8lFSqqnPaRFOlmAZpvH1", true, true},
      // Damaged hashes of known methods stay hashes that nothing matches.
      {sha512.substr(0, 40), true, false},
      {"$6$", true, false},
      {"$2b$04$short", true, false},
      // What the library does not take for a hash is plain text.
      {"$6$salt string$svn8", false, false},  // a space is no crypt character
      {"$9$saltstring$svn8", false, false},   // no such method
      {sha512 + '\0', false, false},
      {"abv0xVEauGFG.", false, false},  // traditional DES shape, no '$'
      {"secret", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(IsPasswordHash(c.stored), c.isHash);
    EXPECT_EQ(MatchesPasswordHash("Hello world!", c.stored), c.matchesHelloWorld);
    EXPECT_FALSE(MatchesPasswordHash("hello world!", c.stored));
    EXPECT_FALSE(MatchesPasswordHash("", c.stored));
    // The stored text is never a password that matches itself.
    EXPECT_FALSE(MatchesPasswordHash(c.stored, c.stored));
  }
  // The library would stop at the NUL and check only "Hello world!".
  EXPECT_FALSE(MatchesPasswordHash(std::string("Hello world!\0x", 14), sha512));
}

// A thread every caller waits on (the storage looper) never hashes: the
// check stops the process when it tries.
TEST(PasswordDeathTest, NoHashOnAThreadThatForbidsSlowWork) {
  if (!KIT_DCHECK_IS_ON) GTEST_SKIP() << "built with TARN_DCHECK=OFF: the checks are compiled out";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string hash;
  ASSERT_TRUE(HashPassword("fine here", &hash));
  EXPECT_DEATH(
      {
        kit::ForbidSlowWorkOnThisThread();
        HashPassword("not here", &hash);
      },
      "check failed at .*SlowWorkAllowedHere");
  EXPECT_DEATH(
      {
        kit::ForbidSlowWorkOnThisThread();
        MatchesPasswordHash("not here", hash);
      },
      "check failed at .*SlowWorkAllowedHere");
}

}  // namespace
}  // namespace model
