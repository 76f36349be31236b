#include "net/Completion.h"

#include <span>

#include "protocol/Commands.h"
#include "protocol/Connection.h"

namespace net {

namespace {

// One row: the keys it answers (letters in lower case match either case),
// the text written after the key's echo, and whether input goes on.
struct CompletionRow {
  std::string_view keys;
  std::string_view text;
  bool goesOn;
};

// The rows of one of the one-key modes; a key no row names takes the
// fallback row. The room prompt (IO_COMMAND) reads commands::kCommands.
struct CompletionTable {
  int32_t mode;
  std::span<const CompletionRow> rows;
  CompletionRow fallback;
};

constexpr bool kEnd = false;
constexpr bool kOn = true;

constexpr CompletionRow kQuestion{"", "?\n", kEnd};
constexpr CompletionRow kSilentEnd{"", "", kEnd};

constexpr CompletionRow kYesNo[] = {
    {"y", "es\n", kEnd},
    {"n", "o\n", kEnd},
};

constexpr CompletionRow kNumber[] = {
    {"0123456789", "", kOn},
};

constexpr CompletionRow kEditCommand[] = {
    {"?/", "\bHelp\n", kEnd},       {"a", "bort\n", kEnd},   {"c", "ontinue\n", kEnd},
    {"g", "lobal replace\n", kEnd}, {"p", "review\n", kEnd}, {"r", "eplace once\n", kEnd},
    {"s", "ave\n", kEnd},
};

constexpr CompletionTable kTables[] = {
    {IO_YESNO, kYesNo, kSilentEnd},
    {IO_NUMBER, kNumber, kQuestion},
    {IO_EDITCOMMAND, kEditCommand, kSilentEnd},
};

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The room prompt: the row of the line's state that the key names. In a
// state no row continues (a door's name) every key but the help keys goes on.
Completion CommandCompletion(std::string_view buffer, char key) {
  if (commands::kHelpKeys.find(key) != std::string_view::npos) return {"", kEnd};
  bool knownState = false;
  for (const commands::Command& command : commands::kCommands) {
    if (command.State() != buffer) continue;
    if (command.Answers(key)) return {command.completion, command.after != commands::After::kEnd};
    knownState = true;
  }
  if (knownState) return {commands::kUnknownKey, kEnd};
  return {"", kOn};
}

}  // namespace

Completion LookupCompletion(std::string_view buffer, int32_t mode, char key) {
  char lower = Lower(key);
  if (mode == IO_COMMAND) return CommandCompletion(buffer, lower);
  for (const CompletionTable& table : kTables) {
    if (table.mode != mode) continue;
    for (const CompletionRow& row : table.rows) {
      if (row.keys.find(lower) != std::string_view::npos) return {row.text, row.goesOn};
    }
    return {table.fallback.text, table.fallback.goesOn};
  }
  return {"", kOn};
}

bool TakesArgument(std::string_view buffer) {
  for (const commands::Command& command : commands::kCommands) {
    if (command.line == buffer) return command.after == commands::After::kArgument;
  }
  return false;
}

std::string_view RewriteCommand(std::string_view buffer) {
  if (buffer.empty()) return buffer;
  const std::string_view state = buffer.substr(0, buffer.size() - 1);
  for (const commands::Command& command : commands::kCommands) {
    if (command.State() == state && command.Answers(buffer.back())) return command.line;
  }
  return buffer;
}

}  // namespace net
