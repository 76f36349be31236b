/*
 * Filters text for display and checks or converts what callers type, in functions that keep no
 * state and do not call one another. FilterEscapes relies on a helper to tell which escapes pass
 * whole. Bad input comes back as an ordinary result: a refusal text, an empty name or a bounded
 * number.
 */
#include "dialogue/TerminalText.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

#include "kit/Files.h"

namespace dialogue {

namespace {

constexpr char kEscape = '\x1b';
constexpr size_t kMaxRoomName = 255;  // one directory name

// The length of the colour or attribute sequence at text[at] (an ESC), or 0
// when none starts there.
size_t AttributeSequenceAt(std::string_view text, size_t at) {
  // ESC "[1;31m" gives 7, counting the ESC and the "m"; a sequence cut off by the end of the text
  // gives 0.
  size_t i = at + 1;
  if (i >= text.size() || text[i] != '[') return 0;
  for (++i; i < text.size(); ++i) {
    const char c = text[i];
    if (c == 'm') return i + 1 - at;
    if ((c < '0' || c > '9') && c != ';') return 0;
  }
  return 0;
}

}  // namespace

std::string FilterEscapes(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == kEscape) {
      if (size_t length = AttributeSequenceAt(text, i)) {
        shown.append(text.substr(i, length));
        // One less than the length, because the loop's own ++i takes the last step.
        i += length - 1;
      } else {
        // Only the ESC is replaced; the bytes after it go through the loop as plain text, so ESC
        // "[2J" shows as "^[[2J".
        shown += "^[";
      }
    } else if (uint8_t(c) >= 32 || c == '\n' || c == '\t') {
      shown += c;
    }
  }
  return shown;
}

std::string RoomNameRefusal(const std::string& name) {
  const std::string invalid = "\n\n" + name + " is not a valid room name.";
  if (name.empty()) return "\nRoom Creation Cancelled\n";
  if (name[0] == ' ')
    return "\n\nRoom names may not begin with a space.\nRoom creation cancelled.\n";
  if (name.find("..") != std::string::npos)
    return invalid + "\nRoom names cannot contain more than one . in a row.";
  if (name.find(':') != std::string::npos) return invalid + "\nRoom names cannot contain :'s.";
  if (name.find('/') != std::string::npos) return invalid + "\nRoom names cannot contain /'s.\n";
  if (name.size() > kMaxRoomName) return invalid + "\nRoom names are limited to 255 characters.\n";
  // What else the file system cannot hold as one directory name: ".".
  if (!kit::IsUsableName(name)) return invalid + "\nRoom creation cancelled.\n";
  return "";
}

std::string TypedName(std::string_view typed) {
  const size_t start = typed.find_first_not_of(' ');
  // Nothing but spaces gives an empty name; trailing spaces stay.
  return start == std::string_view::npos ? std::string() : std::string(typed.substr(start));
}

int32_t LeadingNumber(const std::string& entry) {
  // strtoll itself stops at the long long limits, so the clamps below hold for any number of
  // digits.
  const long long value = std::strtoll(entry.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return int32_t(value);
}

}  // namespace dialogue
