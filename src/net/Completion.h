// The vocabulary of command-key completion.
//
// For every key the line editor passes on (all but Enter and backspace, in
// every mode but IO_NORMAL and IO_TEXT), it gives the text that completes the
// word on the caller's screen and whether the line goes on: the room prompt
// (IO_COMMAND) from the table of commands (protocol/Commands.h), the other
// modes from tables of their own. Pure data and lookups; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace net {

struct Completion {
  std::string_view text;  // written after the key's echo; may be empty
  bool goesOn;
};

// The completion of key typed after buffer (already lower-cased in the modes
// that lower-case). Modes and states no table covers write nothing and go on.
Completion LookupCompletion(std::string_view buffer, int32_t mode, char key);

// In IO_COMMAND: true when the line is a command whose argument is typed as
// ordinary text (After::kArgument: ".g", ".l", ...).
bool TakesArgument(std::string_view buffer);
// In IO_COMMAND: the line that replaces buffer (a key that stands for another
// in its state: ".o", ".f", ".n" become ".r", so the next key picks the
// reading direction), or buffer unchanged.
std::string_view RewriteCommand(std::string_view buffer);

}  // namespace net
