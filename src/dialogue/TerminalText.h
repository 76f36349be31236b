// Text that one caller wrote, made safe for another caller's terminal, the
// rules for the names of new rooms, and the name or number a caller typed. Plain
// functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dialogue {

// What text may show on a caller's terminal: colour and attribute sequences
// (ESC "[" then digits and ";" then "m") pass, every other ESC is shown as
// the two characters "^[", and the other bytes below 32 but the line end and
// the tab are dropped. Everything else passes as it is. Applied to what one
// caller wrote (posts, room names and information, user names) at the moment
// another caller's terminal shows it; stored texts keep the bytes as typed.
std::string FilterEscapes(std::string_view text);

// Why a new room cannot be named name, as the caller is told it; "" when the
// name is acceptable. Checked in order, the first failing rule answers: not
// empty, no leading space (those names are the board's own rooms), no "..",
// no ":", no "/", at most 255 bytes, and one name the file system can hold
// as a directory (not "."). Whether the name is taken is for the room store to say.
std::string RoomNameRefusal(const std::string& name);

// The account name a caller typed, without the spaces before it: a name
// typed after a completed command word (".c", ".m") or after a question
// often follows a space already written, and no account name begins with a
// space.
std::string TypedName(std::string_view typed);

// The decimal number at the start of an entry (0 when it has none), held to
// the int32 range, so a huge entry reads as the largest (or smallest) int32
// instead of overflowing.
int32_t LeadingNumber(const std::string& entry);

}  // namespace dialogue
