// The byte encoding shared by the user, room and post files.
//
// Integers are little-endian on any host. A counted string is an int32 byte
// count N (the string's length + 1), then the string's bytes and one NUL.
// Readers accept a count of at most kMaxStoredCount, so a stored string holds
// at most kMaxStringLength bytes; writers refuse longer strings rather than
// make a file no reader accepts. Plain functions and values, safe anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace model {

inline constexpr int32_t kMaxStoredCount = 9999;
inline constexpr size_t kMaxStringLength = kMaxStoredCount - 1;

// Builds the bytes of one file. A refused string (too long) makes the whole
// encoding fail: Ok() turns false and stays false.
class Encoder {
 public:
  void PutByte(uint8_t value) { fBytes.push_back(char(value)); }
  void PutInt32(int32_t value);
  void PutInt64(int64_t value);
  // Appends a counted string; refuses (appending nothing) one longer than
  // kMaxStringLength.
  void PutCountedString(std::string_view text);
  // A list count: the number of entries that follow, as an int32.
  void PutCount(size_t count);

  bool Ok() const { return fOk; }
  // Why the encoding failed, for a log line; "" while Ok().
  const char* Error() const { return fError; }
  const std::string& Bytes() const { return fBytes; }

 private:
  void Fail(const char* why);

  std::string fBytes;
  bool fOk = true;
  const char* fError = "";
};

// Reads fields from a byte buffer in order, never past its end. Each Get
// returns false, leaving *out untouched, when the field is missing, cut short
// or holds an out-of-range count; after the first failure every Get fails.
class Decoder {
 public:
  // The bytes must outlive the decoder.
  explicit Decoder(std::string_view bytes) : fBytes(bytes) {}
  Decoder(std::string&&) = delete;  // would read a destroyed temporary

  bool GetByte(uint8_t* out);
  bool GetInt32(int32_t* out);
  bool GetInt64(int64_t* out);
  // A counted string: count 0 to kMaxStoredCount. The value is the stored
  // bytes up to the first NUL (all of them when there is none).
  bool GetCountedString(std::string* out);
  // A list count; negative counts are refused. Each entry still has to be
  // present in the buffer, so a huge count fails on the missing bytes
  // without any allocation of its own.
  bool GetCount(int32_t* out);

  bool Ok() const { return fOk; }
  // Why decoding failed, for a log line; "" while Ok().
  const char* Error() const { return fError; }
  size_t Remaining() const { return fBytes.size() - fPos; }

 private:
  bool Take(size_t size, std::string_view* out);
  bool Fail(const char* why);

  std::string_view fBytes;
  size_t fPos = 0;
  bool fOk = true;
  const char* fError = "";
};

}  // namespace model
