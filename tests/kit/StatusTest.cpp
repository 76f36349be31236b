/*
 * Pins how a Status reports success and failure: a failure keeps its code and context, and
 * ToString joins the context with the system's text for the code.
 */
#include "kit/Status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kit {
namespace {

TEST(StatusTest, OkHoldsNothingAndFailuresKeepTheirErrnoAndContext) {
  const Status ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.code(), 0);
  EXPECT_EQ(ok.context(), "");
  EXPECT_EQ(ok.ToString(), "OK");

  const std::string noEntry = std::strerror(ENOENT);
  struct {
    Status status;
    int code;
    const char* text;  // what the logs print
  } cases[] = {
      {Status::Error(ENOENT, "rename"), ENOENT, "rename: "},
      {Status::Error(ENOENT, ""), ENOENT, ""},
      {Status::Error(0, "path too long for a socket: /x"), 0, "path too long for a socket: /x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(c.status.ok());
    EXPECT_EQ(c.status.code(), c.code);
    // Code 0 marks a failure with no errno behind it, so the context stands alone, without a
    // strerror text.
    const std::string expected = c.text + (c.code ? noEntry : "");
    EXPECT_EQ(c.status.ToString(), expected);
  }
}

TEST(StatusTest, FromErrnoTakesErrnoAndCopiesShareTheFailure) {
  errno = EACCES;
  const Status failed = Status::FromErrno("bind");
  // Clearing errno shows that the failure took its value when it was made, not when it is asked.
  errno = 0;
  Status copy = failed;
  EXPECT_EQ(copy.code(), EACCES);
  EXPECT_EQ(copy.context(), "bind");
  copy = Status::Ok();
  EXPECT_TRUE(copy.ok());
  EXPECT_EQ(failed.ToString(), std::string("bind: ") + std::strerror(EACCES));
}

}  // namespace
}  // namespace kit
