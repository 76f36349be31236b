// The vocabulary of command-key completion, as tables.
//
// For every key the line editor passes on (all but Enter and backspace, in
// every mode but IO_NORMAL and IO_TEXT), the tables give the text that
// completes the word on the caller's screen and whether the line goes on.
// Pure data and lookups; safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace net {

// One row: the keys it answers (letters in lower case match either case),
// the text written after the key's echo, and whether input goes on.
struct CompletionRow {
  std::string_view keys;
  std::string_view text;
  bool goesOn;
};

// The rows for one mode and, in IO_COMMAND, one state (the line typed so
// far). A key no row names takes the fallback row; a table without fallback
// passes such a key on to the next table of the same mode.
struct CompletionTable {
  int32_t mode;
  bool anyState;           // applies whatever the line holds
  std::string_view state;  // otherwise: the exact line it applies to
  std::span<const CompletionRow> rows;
  const CompletionRow* fallback;
};

// Every table, in the order they are consulted.
std::span<const CompletionTable> CompletionTables();

struct Completion {
  std::string_view text;  // written after the key's echo; may be empty
  bool goesOn;
};

// The completion of key typed after buffer (already lower-cased in the modes
// that lower-case). Keys and states without a table row write nothing and go on.
Completion LookupCompletion(std::string_view buffer, int32_t mode, char key);

// In IO_COMMAND: true when the line is a command whose argument is typed as
// ordinary text (".g", ".u", ".h", ".l", ".c", ".m", ".s").
bool TakesArgument(std::string_view buffer);
// In IO_COMMAND: the line that replaces buffer (".o", ".f", ".n" become
// ".r", so the next key picks the reading direction), or buffer unchanged.
std::string_view RewriteCommand(std::string_view buffer);

}  // namespace net
