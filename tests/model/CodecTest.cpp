/*
 * Pins the byte format that Encoder writes and Decoder reads, without touching a file:
 * little-endian integers, and strings stored as a 32-bit count, the text and a NUL that the count
 * includes. Expected bytes are spelled out by hand, so a change of format shows even if both sides
 * change together. Both classes remember a failure: Ok() then stays false and Error() gives a
 * text.
 */
#include "model/Codec.h"

#include <gtest/gtest.h>

#include <string>

namespace model {
namespace {

using namespace std::string_literals;

TEST(EncoderTest, WritesLittleEndianIntegersAndCountedStrings) {
  Encoder out;
  out.PutInt32(-2);
  out.PutInt32(0x01020304);
  out.PutInt64(0x0102030405060708);
  out.PutByte(0xab);
  out.PutCountedString("");
  out.PutCountedString("abc");
  out.PutCount(3);
  ASSERT_TRUE(out.Ok());
  // The s suffix keeps the NUL bytes, and the pieces are split because a hex escape swallows the
  // hex digits that follow it: \x00abc would be one escape.
  EXPECT_EQ(out.Bytes(),
            "\xfe\xff\xff\xff"
            "\x04\x03\x02\x01"
            "\x08\x07\x06\x05\x04\x03\x02\x01"
            "\xab"
            "\x01\x00\x00\x00\x00"
            "\x04\x00\x00\x00"
            "abc\x00"
            "\x03\x00\x00\x00"s);
}

TEST(EncoderTest, RefusesATextNoReaderWouldAccept) {
  Encoder longest;
  // The count includes the NUL, so the stored count 9999 (0x270f) means a text of 9998 characters.
  longest.PutCountedString(std::string(kMaxStringLength, 'x'));
  ASSERT_TRUE(longest.Ok());
  EXPECT_EQ(longest.Bytes().substr(0, 4), "\x0f\x27\x00\x00"s);  // 9999
  Decoder back(longest.Bytes());
  std::string text;
  EXPECT_TRUE(back.GetCountedString(&text));
  EXPECT_EQ(text.size(), kMaxStringLength);

  Encoder tooLong;
  tooLong.PutInt32(7);
  tooLong.PutCountedString(std::string(kMaxStringLength + 1, 'x'));
  // A put after the refused text must not make the encoder good again.
  tooLong.PutInt32(8);
  EXPECT_FALSE(tooLong.Ok());
  EXPECT_STRNE(tooLong.Error(), "");
}

TEST(DecoderTest, ReadsIntegersOfEitherSign) {
  // 4 bytes for -2, 8 for INT64_MAX and 1 for 0x80, so nothing is left for a second GetByte.
  std::string bytes = "\xfe\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f\x80"s;
  Decoder in(bytes);
  int32_t small = 0;
  int64_t big = 0;
  uint8_t byte = 0;
  ASSERT_TRUE(in.GetInt32(&small) && in.GetInt64(&big) && in.GetByte(&byte));
  EXPECT_EQ(small, -2);
  EXPECT_EQ(big, INT64_MAX);
  EXPECT_EQ(byte, 0x80);
  EXPECT_EQ(in.Remaining(), 0u);
  EXPECT_FALSE(in.GetByte(&byte));
}

TEST(DecoderTest, CountedStrings) {
  static const struct {
    const char* what;
    std::string bytes;
    bool ok;
    std::string text;
  } cases[] = {
      {"empty", "\x01\x00\x00\x00\x00"s, true, ""},
      {"plain",
       "\x04\x00\x00\x00"
       "abc\x00"s,
       true, "abc"},
      {"count 0", "\x00\x00\x00\x00"s, true, ""},
      {"no NUL: all bytes",
       "\x03\x00\x00\x00"
       "abc"s,
       true, "abc"},
      {"up to the first NUL",
       "\x05\x00\x00\x00"
       "ab\x00"
       "cd"s,
       true, "ab"},
      {"count 10000", "\x10\x27\x00\x00"s + std::string(10000, 'x'), false, ""},
      {"count -1", "\xff\xff\xff\xff"s, false, ""},
      {"count INT32_MIN", "\x00\x00\x00\x80"s, false, ""},
      {"bytes cut short",
       "\x05\x00\x00\x00"
       "abc"s,
       false, ""},
      {"count cut short", "\x05\x00\x00"s, false, ""},
      {"nothing", ""s, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Decoder in(c.bytes);
    std::string text = "untouched";
    EXPECT_EQ(in.GetCountedString(&text), c.ok);
    // A failed read leaves the caller's string alone.
    EXPECT_EQ(text, c.ok ? c.text : "untouched");
    EXPECT_EQ(in.Ok(), c.ok);
  }
}

TEST(DecoderTest, ListCountsAreNeverNegativeAndAFailureSticks) {
  std::string bytes = "\xff\xff\xff\xff\x02\x00\x00\x00"s;
  Decoder in(bytes);
  int32_t count = 7;
  EXPECT_FALSE(in.GetCount(&count));
  EXPECT_EQ(count, 7);
  EXPECT_STRNE(in.Error(), "");
  // The following, well-formed count is not read once the decoder failed.
  EXPECT_FALSE(in.GetCount(&count));
  EXPECT_EQ(count, 7);

  // Dropping the first four bytes shows that the 2 was readable and that the earlier refusal came
  // from the failed decoder.
  const std::string rest = bytes.substr(4);
  Decoder positive(rest);
  EXPECT_TRUE(positive.GetCount(&count));
  EXPECT_EQ(count, 2);
}

}  // namespace
}  // namespace model
