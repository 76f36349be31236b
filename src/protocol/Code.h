// The four-character `what` code of a request, first character most
// significant: Code("guse") == 'guse'. Shared by every receiver's header.
#pragma once

#include <cstdint>

namespace protocol {

constexpr uint32_t Code(const char (&c)[5]) {
  return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
         (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}

}  // namespace protocol
