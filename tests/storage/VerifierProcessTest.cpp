// The helper process that checks password hashes: its side of the pipe
// protocol, and a helper that is missing or dies.
#include "storage/VerifierProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "kit/Log.h"
#include "model/Password.h"

namespace {

using storage::CVerifierProcess;

void Put(int fd, const std::string& field) {
  uint8_t length[4];
  for (int i = 0; i < 4; ++i) length[i] = uint8_t(field.size() >> (8 * i));
  ASSERT_EQ(write(fd, length, 4), 4);
  ASSERT_EQ(write(fd, field.data(), field.size()), ssize_t(field.size()));
}

TEST(VerifierProcessTest, ServeAnswersEachRequestUntilItsInputCloses) {
  std::string hash;
  ASSERT_TRUE(model::HashPassword("Secret", &hash));
  int requests[2], answers[2];
  ASSERT_EQ(pipe(requests), 0);
  ASSERT_EQ(pipe(answers), 0);
  int status = -1;
  std::thread helper([&] { status = CVerifierProcess::Serve(requests[0], answers[1]); });
  static const struct {
    const char* typed;
    char expected;
  } cases[] = {{"Secret", '1'}, {"secret", '0'}, {"", '0'}, {hash.c_str(), '0'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Put(requests[1], hash);
    Put(requests[1], c.typed);
    char answer = 0;
    ASSERT_EQ(read(answers[0], &answer, 1), 1);
    EXPECT_EQ(answer, c.expected);
  }
  // A field longer than any password ends the helper rather than being read.
  Put(requests[1], std::string(CVerifierProcess::kMaxField + 1, 'x'));
  helper.join();
  EXPECT_EQ(status, 0);
  for (int fd : {requests[0], requests[1], answers[0], answers[1]}) close(fd);
}

TEST(VerifierProcessTest, AMissingOrDeadHelperIsReportedSoTheCallerHashesItself) {
  kit::SetLogEnabled(false);
  EXPECT_EQ(CVerifierProcess::Start("/nonexistent/tarn"), nullptr);
  // A program that ends at once stands for a helper that died.
  auto helper = CVerifierProcess::Start("/bin/true");
  ASSERT_NE(helper, nullptr);
  bool matches = true;
  EXPECT_FALSE(helper->Check("$y$j9T$salt$hash", "typed", &matches));
  EXPECT_FALSE(helper->Check("$y$j9T$salt$hash", "typed", &matches));  // and stays so
  helper.reset();  // reaped, not waited on for ever
  kit::SetLogEnabled(true);
}

}  // namespace
