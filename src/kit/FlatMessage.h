// A message as bytes, for another process on the same machine (a door
// program and the board, over a Unix socket).
//
// Version 1, every integer little-endian:
//   'T' 'F' 1                 magic and version
//   u32 what
//   u8  field count           at most kMaxFlatFields
//   per field, in order:
//     u8 type                 1 string, 2 int16, 3 int32, 4 int64, 5 bool
//     u8 name length          1 to kMaxFlatName
//     name bytes
//     value                   string: u32 length (at most kMaxFlatString),
//                             then the bytes; int16/32/64: 2/4/8 bytes;
//                             bool: one byte, 0 or 1
// Nothing may follow the last field. Fields of other kinds (messengers,
// owned records) belong to one process and are left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kit/Message.h"

namespace kit {

inline constexpr size_t kMaxFlatFields = 32;
inline constexpr size_t kMaxFlatName = 64;
inline constexpr size_t kMaxFlatString = 64 * 1024;
// The most a flattened message can take; every frame on a door socket is
// bounded by it.
inline constexpr size_t kMaxFlatSize =
    3 + 4 + 1 + kMaxFlatFields * (2 + kMaxFlatName + 4) + 2 * kMaxFlatString;

// The message's flat form. Strings longer than kMaxFlatString and fields past
// kMaxFlatFields are not written, so the result always unflattens.
std::string Flatten(const Message& message);
// Rebuilds a message from bytes; false, and *out untouched, for anything that
// is not exactly one well-formed version 1 message within every bound
// (duplicate names included).
bool Unflatten(std::string_view bytes, Message* out);

}  // namespace kit
