/*
 * Turns integers, texts and counts into bytes and back, with the multi-byte integers passing
 * through one pair of little-endian helpers. The encoder appends to its buffer; the decoder's
 * getters all advance through Take, which checks bounds. Both keep the first error and stay
 * failed.
 */
#include "model/Codec.h"

namespace model {

namespace {

void PutLittleEndian(std::string* bytes, uint64_t value, int width) {
  // Low byte first: 258 at width 4 becomes the bytes 2, 1, 0, 0.
  for (int i = 0; i < width; ++i) bytes->push_back(char(uint8_t(value >> (8 * i))));
}

uint64_t GetLittleEndian(std::string_view bytes) {
  uint64_t value = 0;
  // Without the uint8_t step, a negative char would sign-extend and set all the higher bits.
  for (size_t i = 0; i < bytes.size(); ++i) value |= uint64_t(uint8_t(bytes[i])) << (8 * i);
  return value;
}

}  // namespace

void Encoder::PutInt32(int32_t value) {
  PutLittleEndian(&fBytes, uint32_t(value), 4);
}

void Encoder::PutInt64(int64_t value) {
  PutLittleEndian(&fBytes, uint64_t(value), 8);
}

void Encoder::PutCountedString(std::string_view text) {
  if (text.size() > kMaxStringLength) {
    Fail("a text is longer than 9998 bytes");
    return;
  }
  // The count includes the NUL: "abc" stores 4, an empty text 1.
  PutInt32(int32_t(text.size() + 1));
  fBytes.append(text);
  fBytes.push_back('\0');
}

void Encoder::PutCount(size_t count) {
  if (count > size_t(INT32_MAX)) {
    Fail("a list has more than 2^31 - 1 entries");
    return;
  }
  PutInt32(int32_t(count));
}

void Encoder::Fail(const char* why) {
  // Later puts still append after a failure, so Bytes() is usable only while Ok() holds.
  if (fOk) fError = why;
  fOk = false;
}

bool Decoder::Fail(const char* why) {
  if (fOk) fError = why;
  fOk = false;
  return false;
}

bool Decoder::Take(size_t size, std::string_view* out) {
  if (!fOk) return false;
  // Comparing with what remains avoids the overflow that fPos + size could have.
  if (Remaining() < size) return Fail("the file ends inside a field");
  *out = fBytes.substr(fPos, size);
  fPos += size;
  return true;
}

bool Decoder::GetByte(uint8_t* out) {
  std::string_view raw;
  if (!Take(1, &raw)) return false;
  *out = uint8_t(raw[0]);
  return true;
}

bool Decoder::GetInt32(int32_t* out) {
  std::string_view raw;
  if (!Take(4, &raw)) return false;
  *out = int32_t(uint32_t(GetLittleEndian(raw)));
  return true;
}

bool Decoder::GetInt64(int64_t* out) {
  std::string_view raw;
  if (!Take(8, &raw)) return false;
  *out = int64_t(GetLittleEndian(raw));
  return true;
}

bool Decoder::GetCountedString(std::string* out) {
  int32_t count;
  if (!GetInt32(&count)) return false;
  if (count < 0) return Fail("a text has a negative byte count");
  if (count > kMaxStoredCount) return Fail("a text has a byte count above 9999");
  std::string_view raw;
  if (!Take(size_t(count), &raw)) return false;
  // Without a NUL, find gives npos and substr keeps everything; a count of 0 gives an empty text.
  out->assign(raw.substr(0, raw.find('\0')));
  return true;
}

bool Decoder::GetCount(int32_t* out) {
  int32_t count;
  if (!GetInt32(&count)) return false;
  if (count < 0) return Fail("a list has a negative entry count");
  *out = count;
  return true;
}

}  // namespace model
