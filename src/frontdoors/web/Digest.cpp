/*
 * Hashes bytes with SHA-1 and writes bytes as base64. Sha1 runs the full 64-byte blocks straight
 * from the input, then one or two padded blocks built on the stack, and Sha1Block folds each into
 * the five running words. The digest is raw bytes, not text; Base64 can turn it into printable
 * form.
 */
#include "frontdoors/web/Digest.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace frontdoors {

namespace {

// bits must be 1 to 31: with 0 or 32 one of the two shifts would be by 32, which is undefined.
uint32_t RotateLeft(uint32_t value, int bits) {
  return (value << bits) | (value >> (32 - bits));
}

// One 64-byte block into the running state.
void Sha1Block(const uint8_t* block, std::array<uint32_t, 5>& h) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) {
    w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 |
           uint32_t(block[4 * i + 2]) << 8 | uint32_t(block[4 * i + 3]);
  }
  for (int i = 16; i < 80; ++i) w[i] = RotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    uint32_t t = RotateLeft(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = RotateLeft(b, 30);
    b = a;
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

}  // namespace

std::string Sha1(std::string_view data) {
  std::array<uint32_t, 5> h = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  size_t whole = data.size() / 64 * 64;
  for (size_t at = 0; at < whole; at += 64) Sha1Block(bytes + at, h);
  // The tail, the 0x80 marker, zeros and the bit length (big-endian) fill
  // one or two last blocks.
  uint8_t last[128] = {};
  size_t tail = data.size() - whole;
  for (size_t i = 0; i < tail; ++i) last[i] = bytes[whole + i];
  last[tail] = 0x80;
  // The marker and the eight length bytes need nine bytes after the tail: a tail of 55 just fills
  // one block, 56 takes two.
  size_t blocks = tail < 56 ? 1 : 2;
  uint64_t bits = uint64_t(data.size()) * 8;
  for (int i = 0; i < 8; ++i) last[blocks * 64 - 1 - i] = uint8_t(bits >> (8 * i));
  for (size_t b = 0; b < blocks; ++b) Sha1Block(last + 64 * b, h);
  std::string digest(20, '\0');
  for (int i = 0; i < 20; ++i) digest[i] = char(h[i / 4] >> (24 - 8 * (i % 4)));
  return digest;
}

std::string Base64(std::string_view data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  for (size_t at = 0; at < data.size(); at += 3) {
    size_t n = std::min<size_t>(3, data.size() - at);
    // Through uint8_t first: where char is signed, a byte over 0x7f would otherwise spread ones
    // into the upper bits and index past the alphabet.
    uint32_t group = uint32_t(uint8_t(data[at])) << 16;
    if (n > 1) group |= uint32_t(uint8_t(data[at + 1])) << 8;
    if (n > 2) group |= uint8_t(data[at + 2]);
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 63];
    // A missing input byte shows as '=': "f" (0x66) gives group 0x660000, indices 25 and 32, so
    // "Zg==".
    out += n > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out += n > 2 ? kAlphabet[group & 63] : '=';
  }
  return out;
}

}  // namespace frontdoors
