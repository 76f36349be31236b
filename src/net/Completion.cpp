#include "net/Completion.h"

#include <algorithm>
#include <span>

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

// Help keys end the line in every state of the room prompt.
constexpr CompletionRow kCommandAnyState[] = {
    {"?/", "", kEnd},
};

constexpr CompletionRow kCommandFirst[] = {
    {".", "", kOn},
    {"c", "hat\n", kEnd},
    {"d", "oor\n", kEnd},
    {"e", "nter New Message\n", kEnd},
    {"f", "orward read\n", kEnd},
    {"g", "oto Next Room\n", kEnd},
    {"h", "elp\n", kEnd},
    {"i", "nformation\n", kEnd},
    {"k", "nown Rooms\n", kEnd},
    {"l", "ogin\n", kEnd},
    {"m", "eet user\n", kEnd},
    {"n", "ew Messages\n", kEnd},
    {"o", "ld Reverse\n", kEnd},
    {"r", "everse read\n", kEnd},
    {"s", "kip to Next Room\n", kEnd},
    {"t", "erminate\n", kEnd},
    {"u", "ngoto Previous Room\n", kEnd},
    {"w", "ho's online?\n", kEnd},
    {"z", "\bForget\n", kEnd},
};

constexpr CompletionRow kCommandDot[] = {
    {"c", "hat ", kOn},          {"d", "oor ", kOn},
    {"e", "nter ", kOn},         {"fnor", "\bRead ", kOn},
    {"g", "oto ", kOn},          {"h", "elp ", kOn},
    {"i", "nformation\n", kEnd}, {"k", "nown rooms \n", kEnd},
    {"l", "ogin ", kOn},         {"m", "eet user ", kOn},
    {"s", "kip to ", kOn},       {"t", "erminate ", kOn},
    {"u", "ngoto ", kOn},        {"w", "ho's online?\n", kEnd},
};

constexpr CompletionRow kCommandTerminate[] = {
    {"a", "bort\n", kEnd},
    {"q", "uit\n", kEnd},
    {"s", "tay\n", kEnd},
};

constexpr CompletionRow kCommandEnter[] = {
    {"c", "onfiguration ", kOn},
    {"m", "essage\n", kEnd},
    {"p", "assword \n", kEnd},
    {"r", "oom \n", kEnd},
};

constexpr CompletionRow kCommandConfiguration[] = {
    {"b", "iography\n", kEnd},
    {"p", "age length\n", kEnd},
    {"w", "idth of Screen\n", kEnd},
};

constexpr CompletionRow kCommandRead[] = {
    {"f", "orward\n", kEnd},   {"i", "nformation\n", kEnd}, {"n", "ew\n", kEnd},
    {"o", "ld Reverse", kEnd}, {"r", "everse\n", kEnd},     {"s", "ystem Information", kEnd},
};

constexpr CompletionTable kTables[] = {
    {IO_YESNO, true, "", kYesNo, &kSilentEnd},
    {IO_NUMBER, true, "", kNumber, &kQuestion},
    {IO_EDITCOMMAND, true, "", kEditCommand, &kSilentEnd},
    {IO_COMMAND, true, "", kCommandAnyState, nullptr},
    {IO_COMMAND, false, "", kCommandFirst, &kQuestion},
    {IO_COMMAND, false, ".", kCommandDot, &kQuestion},
    {IO_COMMAND, false, ".t", kCommandTerminate, &kQuestion},
    {IO_COMMAND, false, ".e", kCommandEnter, &kQuestion},
    {IO_COMMAND, false, ".ec", kCommandConfiguration, &kQuestion},
    {IO_COMMAND, false, ".r", kCommandRead, &kQuestion},
};

constexpr std::string_view kArgumentCommands[] = {".g", ".u", ".h", ".l", ".c", ".m", ".s"};
constexpr std::string_view kReadDirections[] = {".o", ".f", ".n"};
constexpr std::string_view kReadCommand = ".r";

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

}  // namespace

Completion LookupCompletion(std::string_view buffer, int32_t mode, char key) {
  char lower = Lower(key);
  for (const CompletionTable& table : kTables) {
    if (table.mode != mode || (!table.anyState && table.state != buffer)) continue;
    for (const CompletionRow& row : table.rows) {
      if (row.keys.find(lower) != std::string_view::npos) return {row.text, row.goesOn};
    }
    if (table.fallback) return {table.fallback->text, table.fallback->goesOn};
  }
  return {"", true};
}

bool TakesArgument(std::string_view buffer) {
  return std::find(std::begin(kArgumentCommands), std::end(kArgumentCommands), buffer) !=
         std::end(kArgumentCommands);
}

std::string_view RewriteCommand(std::string_view buffer) {
  bool direction = std::find(std::begin(kReadDirections), std::end(kReadDirections), buffer) !=
                   std::end(kReadDirections);
  return direction ? kReadCommand : buffer;
}

}  // namespace net
