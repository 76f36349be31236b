/*
 * Checks how a Message becomes a string of bytes and back, and how such strings travel as frames
 * over a local stream socket. The first tests flatten a message or build the bytes by hand, to
 * reach malformed cases, and see what Unflatten accepts. The frame tests use a connected socket
 * pair, where a frame is a four-byte length, low byte first, then the flat message, and a
 * descriptor may go along.
 */
#include "kit/FlatMessage.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kit/LocalSocket.h"
#include "kit/Messenger.h"

namespace kit {
namespace {

// Holds values that are easily spoiled: a string with a zero byte inside, hence its explicit
// length of 4, a negative 16-bit number and one too big for 32 bits.
Message Sample() {
  Message m(Code("sstr"));
  m.AddString("UserName", "Ann Lee");
  m.AddString("String", std::string("a\0b\n", 4));
  m.AddInt16("Mode", -2);
  m.AddInt32("Enum", 7);
  m.AddInt64("Time", int64_t(1) << 40);
  m.AddBool("Continue", true);
  return m;
}

// Low byte first whatever the machine's own order: 258 gives the bytes 2, 1, 0, 0.
std::string Little32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xff));
  return s;
}

// A header for a message with one field, then that field's bytes.
std::string OneField(uint8_t type, std::string_view name, std::string_view value) {
  // Three bytes of magic and version, four of code and one field count make eight. The value is
  // appended as given, so a string must bring its own four-byte length.
  std::string s = std::string("TF\1", 3) + Little32(Code("test")) + '\1';
  s.push_back(char(type));
  s.push_back(char(name.size()));
  return s + std::string(name) + std::string(value);
}

TEST(FlatMessageTest, RoundTripKeepsCodeFieldsAndExactBytes) {
  Message in = Sample();
  std::string flat = Flatten(in);
  EXPECT_EQ(flat.substr(0, 8), std::string("TF\1", 3) + Little32(Code("sstr")) + '\6');
  Message out;
  ASSERT_TRUE(Unflatten(flat, &out));
  EXPECT_EQ(out.what, Code("sstr"));
  EXPECT_EQ(out.FindString("UserName"), "Ann Lee");
  EXPECT_EQ(out.FindString("String"), std::string("a\0b\n", 4));
  EXPECT_EQ(out.FindInt16("Mode"), -2);
  EXPECT_EQ(out.FindInt32("Enum"), 7);
  EXPECT_EQ(out.FindInt64("Time"), int64_t(1) << 40);
  EXPECT_TRUE(out.FindBool("Continue"));
  EXPECT_EQ(Flatten(out), flat);
}

TEST(FlatMessageTest, EveryTruncationAndTrailingByteIsRefused) {
  const std::string flat = Flatten(Sample());
  for (size_t n = 0; n < flat.size(); ++n) {
    // The code set beforehand shows that a refused input leaves the caller's what as it was.
    Message out(Code("keep"));
    EXPECT_FALSE(Unflatten(std::string_view(flat).substr(0, n), &out)) << n;
    EXPECT_EQ(out.what, Code("keep"));
  }
  Message out;
  EXPECT_FALSE(Unflatten(flat + '\0', &out));
}

TEST(FlatMessageTest, MalformedInputIsRefused) {
  const std::string maxName(kMaxFlatName, 'n');
  std::string tooMany = std::string("TF\1", 3) + Little32(1) + char(kMaxFlatFields + 1);
  std::string twice = std::string("TF\1", 3) + Little32(1) + '\2';
  // Each field is sound by itself: type 3, a name of one byte, x, and four bytes of value. Only
  // the second use of the name is wrong.
  for (int i = 0; i < 2; ++i) twice += std::string("\3\1x", 3) + Little32(i);
  static const struct {
    const char* what;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"a string at the bound",
       OneField(1, "S", Little32(kMaxFlatString) + std::string(kMaxFlatString, 's')), true},
      {"a name at the bound", OneField(3, maxName, Little32(5)), true},
      {"bad magic", "XF\1" + Little32(1) + '\0', false},
      {"another version", std::string("TF\2", 3) + Little32(1) + '\0', false},
      {"too many fields", tooMany, false},
      {"an empty name", OneField(3, "", Little32(5)), false},
      {"a name too long", OneField(3, maxName + "n", Little32(5)), false},
      {"a string too long", OneField(1, "S", Little32(kMaxFlatString + 1)), false},
      {"a string longer than the message", OneField(1, "S", Little32(10) + "abc"), false},
      {"a bool that is 2", OneField(5, "B", "\2"), false},
      {"an unknown type", OneField(9, "X", "\0"), false},
      {"a repeated name", twice, false},
  };
  for (const auto& c : cases) {
    Message out;
    EXPECT_EQ(Unflatten(c.bytes, &out), c.ok) << c.what;
  }
}

TEST(FlatMessageTest, FieldsThatCannotCrossAProcessAreLeftOut) {
  Message m(Code("test"));
  m.AddString("Big", std::string(kMaxFlatString + 1, 'x'));
  m.AddMessenger("Here", Messenger());
  m.AddInt32("Kept", 1);
  Message out;
  // A field count that included the two dropped fields would be refused here, so this also shows
  // that only written fields are counted.
  ASSERT_TRUE(Unflatten(Flatten(m), &out));
  EXPECT_EQ(out.CountFields(), 1u);
  EXPECT_EQ(out.FindInt32("Kept"), 1);
}

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  void TearDown() override {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  void Write(const std::string& bytes) {
    ASSERT_EQ(write(fds[0], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  int fds[2] = {-1, -1};
};

TEST_F(FrameTest, FrameCarriesMessageAndOneDescriptor) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  ASSERT_TRUE(SendFrame(fds[0], Sample(), pipeFds[1]));
  // The descriptor sent through the socket keeps the pipe's write end open, so the write through
  // passed still works below.
  close(pipeFds[1]);
  Message out;
  int passed = -1;
  ASSERT_EQ(ReceiveFrame(fds[1], &out, &passed), FrameStatus::kMessage);
  EXPECT_EQ(out.FindString("UserName"), "Ann Lee");
  ASSERT_GE(passed, 0);
  ASSERT_EQ(write(passed, "k", 1), 1);
  char c = 0;
  EXPECT_EQ(read(pipeFds[0], &c, 1), 1);
  EXPECT_EQ(c, 'k');
  close(passed);
  close(pipeFds[0]);
  close(fds[0]);
  // Keeps TearDown from closing the same number again, when it might already belong to something
  // else.
  fds[0] = -1;
  EXPECT_EQ(ReceiveFrame(fds[1], &out, &passed), FrameStatus::kClosed);
}

TEST_F(FrameTest, BadFramesAreMalformed) {
  const std::string flat = Flatten(Sample());
  static const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"an empty frame", Little32(0)},
      {"a length past the bound", Little32(uint32_t(kMaxFlatSize + 1))},
      {"bytes that are no message", Little32(3) + "abc"},
      {"closed inside a frame", Little32(uint32_t(flat.size())) + flat.substr(0, 5)},
  };
  for (const auto& c : cases) {
    // The previous case shut down its sending side, so each case needs a new pair; the fixture
    // closes the last one.
    TearDown();
    SetUp();
    Write(c.bytes);
    // Without the end of stream, a frame that promises more bytes than were sent could leave
    // ReceiveFrame waiting.
    shutdown(fds[0], SHUT_WR);
    Message out;
    int passed = -1;
    EXPECT_EQ(ReceiveFrame(fds[1], &out, &passed), FrameStatus::kMalformed) << c.what;
    EXPECT_EQ(passed, -1);
  }
}

}  // namespace
}  // namespace kit
