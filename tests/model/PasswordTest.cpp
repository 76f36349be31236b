#include "model/Password.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(PasswordTest, TellsHashesFromPlainText) {
  const std::string hash =
      "$y$j9T$HkjUPwoxd/Xo0MsroV9Dw1$l.arWFxvH90aCql9R978zPvaT9n85CyFhk2erPPMIY.";
  static const struct {
    std::string text;
    bool isHash;
  } cases[] = {
      {hash, true},
      {"", false},
      {"secret", false},
      {"$y$", false},
      {"$y$j9T$salt$short", false},
      {hash + "x", false},                     // hash part too long
      {"$6$" + hash.substr(3), false},         // another method
      {"$y$$salt$" + hash.substr(30), false},  // no parameters
      {"$y$j9T$$" + hash.substr(30), false},   // no salt
      {"$y$j9T$sa lt$" + hash.substr(30), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsPasswordHash(c.text), c.isHash);
  }
  // A plain text that is no hash never matches, not even itself.
  EXPECT_FALSE(MatchesPasswordHash("secret", "secret"));
  EXPECT_FALSE(MatchesPasswordHash("notahash", "notahash"));
}

}  // namespace
}  // namespace model
