// Command-key completion: the rules every row of the room prompt's table of
// commands keeps, a few completions byte for byte, and every row of every
// table typed over the socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "protocol/Commands.h"
#include "protocol/Connection.h"
#include "support/NetTestSupport.h"

namespace net::test {
namespace {

using commands::After;
using commands::Command;
using commands::kCommands;
using commands::Who;

// The keys that type a row's line in its state: its own, then the others.
std::string KeysOf(const Command& command) {
  return std::string(1, command.line.back()) + std::string(command.alsoKeys);
}

bool HasRowsBelow(const Command& command) {
  for (const Command& other : kCommands) {
    if (other.State() == command.line) return true;
  }
  return false;
}

const Command* RowOf(std::string_view line) {
  for (const Command& command : kCommands) {
    if (command.line == line) return &command;
  }
  return nullptr;
}

// The keys "(X)" of a key guide, lower-cased.
std::string GuideKeys(std::string_view guide) {
  std::string keys;
  for (size_t at = guide.find('('); at != std::string_view::npos; at = guide.find('(', at + 1)) {
    keys += char(std::tolower(static_cast<unsigned char>(guide[at + 1])));
  }
  return keys;
}

TEST(CommandTableTest, EveryKeyTypesOneRowOfItsState) {
  std::set<std::pair<std::string_view, char>> seen;
  for (const Command& command : kCommands) {
    SCOPED_TRACE(std::string(command.line));
    ASSERT_FALSE(command.line.empty());
    for (char key : command.line) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(key)));
    for (char key : KeysOf(command)) {
      // The line input lower-cases the line and makes spaces and commas dots.
      EXPECT_FALSE(std::isupper(static_cast<unsigned char>(key)));
      EXPECT_EQ(std::string_view(" ,\n\b").find(key), std::string_view::npos);
      EXPECT_TRUE(seen.insert({command.State(), key}).second) << "key '" << key << "' twice";
      // A help key is answered before any row: its row cannot write or go on.
      if (commands::kHelpKeys.find(key) != std::string_view::npos) {
        EXPECT_EQ(command.completion, "");
        EXPECT_EQ(command.after, After::kEnd);
      }
    }
  }
}

TEST(CommandTableTest, EveryStateIsALineThatGoesOnWithKeys) {
  for (const Command& command : kCommands) {
    SCOPED_TRACE(std::string(command.line));
    if (command.State().empty()) continue;
    const Command* parent = RowOf(command.State());
    ASSERT_NE(parent, nullptr);
    // An argument is ordinary text: no row can follow it.
    EXPECT_EQ(parent->after, After::kKeys);
  }
}

TEST(CommandTableTest, CompletionsContinueTheirWord) {
  for (const Command& command : kCommands) {
    SCOPED_TRACE(std::string(command.line));
    std::string_view text = command.completion;
    if (text.empty()) continue;
    // The rest of the word after the key's echo, or a word over it.
    EXPECT_TRUE(text[0] == '\b' || std::islower(static_cast<unsigned char>(text[0])));
    // What the caller types next stands apart from the word.
    if (command.after != After::kEnd) {
      EXPECT_EQ(text.back(), ' ');
    }
  }
}

TEST(CommandTableTest, HelpLinesNameTheirKeyAndItsWord) {
  for (const Command& command : kCommands) {
    if (command.help.empty()) continue;
    SCOPED_TRACE(std::string(command.line));
    // Only single keys are listed, each as "<K>" and the rest of its word.
    ASSERT_EQ(command.line.size(), 1u);
    const char key = command.line[0];
    std::string_view help = command.help;
    ASSERT_GE(help.size(), 4u);
    EXPECT_EQ(help.substr(0, 3), std::string({'<', char(std::toupper(key)), '>'}));
    EXPECT_EQ(help.back(), '\n');
    if (std::isalpha(static_cast<unsigned char>(key))) {
      std::string_view word = help.substr(3, help.find_first_of(" \n", 3) - 3);
      EXPECT_TRUE(command.completion.starts_with(word)) << "help word " << word;
    }
  }
}

TEST(CommandTableTest, KeyGuidesShowCommandsTheirCallerMayGive) {
  struct {
    std::string_view guide;
    bool beforeLogin;
  } cases[] = {
      {commands::kLoggedInGuide, false},
      {commands::kGuestGuide, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.guide));
    ASSERT_FALSE(GuideKeys(c.guide).empty());
    for (char key : GuideKeys(c.guide)) {
      const Command* command = RowOf(std::string(1, key));
      ASSERT_NE(command, nullptr) << key;
      EXPECT_FALSE(command->help.empty()) << key;
      if (c.beforeLogin) {
        EXPECT_EQ(command->who, Who::kAnyone) << key;
      }
    }
  }
}

TEST(CommandTableTest, BeforeLoginCommandsGoOnAsTheyBegan) {
  // A line a row does not name is judged by its longest beginning (".tx" by
  // ".t"); the rows below a command given before login are given by anyone too.
  std::set<std::string_view> anyone;
  for (const Command& command : kCommands) {
    if (command.who == Who::kAnyone) anyone.insert(command.line);
  }
  EXPECT_TRUE(anyone.contains("?")) << "help before login";
  for (const Command& command : kCommands) {
    if (anyone.contains(command.State())) {
      EXPECT_EQ(command.who, Who::kAnyone) << command.line;
    }
  }
}

using CompletionTest = NetFixture;

TEST_F(CompletionTest, CommandsAsTheCallerSeesThem) {
  static const struct {
    std::string_view keys;
    std::string_view line;
    std::string seen;
  } cases[] = {
      {"n", "n", Wire({"n", "ew Messages\r\n"})},
      {"Z", "z", Wire({"Z", "\bForget\r\n"})},
      {"?", "?", Wire({"?"})},
      {"x", "x", Wire({"x", "?\r\n"})},
      {".k", ".k", Wire({".", "k", "nown rooms \r\n"})},
      {".O\r", ".r", Wire({".", "O", "\bRead ", "\r\n"})},
      {".rs", ".rs", Wire({".", "r", "\bRead ", "s", "ystem Information"})},
      {".Ecw", ".ecw", Wire({".", "E", "nter ", "c", "onfiguration ", "w", "idth of Screen\r\n"})},
      {".ep", ".ep", Wire({".", "e", "nter ", "p", "assword \r\n"})},
      {".tx", ".tx", Wire({".", "t", "erminate ", "x", "?\r\n"})},
      {".gMy Room\r", ".gMy Room",
       Wire({".", "g", "oto ", "M", "y", " ", "R", "o", "o", "m", "\r\n"})},
      {".d Go,Fish\r", ".d.go.fish",
       Wire({".", "d", "oor ", " ", "G", "o", ",", "F", "i", "s", "h", "\r\n"})},
  };
  Caller caller = Connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.keys));
    kit::Message reply = caller.TypeLine(c.keys, IO_COMMAND);
    EXPECT_EQ(reply.FindString(kFieldString), c.line);
    EXPECT_EQ(caller.Flush(), c.seen);
  }
}

// What the line editor does after the row's key.
enum class Then {
  kEnds,      // the line is complete
  kGoesOn,    // input goes on; Enter ends the line as it stands
  kArgument,  // the argument is typed in IO_NORMAL: case and spaces kept
  kName,      // a name typed in IO_COMMAND: lower-cased, spaces become '.'
};

struct Row {
  std::string keys;  // lower case; letters are typed in both cases
  std::string text;  // written after the key's echo
  Then then;
  std::string line = "";  // the line after the key, when not the state and the key
};

// A table and how to reach its state: the keys typed first and what the
// caller sees of them.
struct Table {
  int32_t mode;
  std::string state;
  std::string seen;
  std::vector<Row> rows;
  std::string otherText;  // for keys no row names
  Then otherThen;
};

std::string CrLf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// What the caller sees while typing the rows' lines that lead to state.
std::string SeenTyping(std::string_view state) {
  std::string seen;
  for (size_t i = 1; i <= state.size(); ++i) {
    seen += Wire({state.substr(i - 1, 1)});
    const Command* command = RowOf(state.substr(0, i));
    if (command && !command->completion.empty()) seen += Wire({CrLf(command->completion)});
  }
  return seen;
}

Then ThenOf(const Command& command) {
  switch (command.after) {
    case After::kEnd:
      return Then::kEnds;
    case After::kArgument:
      return Then::kArgument;
    case After::kKeys:
      break;
  }
  return HasRowsBelow(command) ? Then::kGoesOn : Then::kName;
}

// The room prompt's tables, one a state, as commands::kCommands gives them.
std::vector<Table> CommandTables() {
  std::vector<Table> tables;
  for (const Command& command : kCommands) {
    const std::string state(command.State());
    auto table = std::find_if(tables.begin(), tables.end(),
                              [&](const Table& t) { return t.state == state; });
    if (table == tables.end()) {
      tables.push_back({IO_COMMAND,
                        state,
                        SeenTyping(state),
                        {{"?/", "", Then::kEnds}},
                        std::string(commands::kUnknownKey),
                        Then::kEnds});
      table = std::prev(tables.end());
    }
    std::string keys = KeysOf(command);
    std::erase_if(keys,
                  [](char key) { return commands::kHelpKeys.find(key) != std::string_view::npos; });
    if (!keys.empty()) {
      table->rows.push_back(
          {keys, std::string(command.completion), ThenOf(command), std::string(command.line)});
    }
  }
  return tables;
}

std::vector<Table> Tables() {
  using enum Then;
  std::vector<Table> tables = {
      {IO_YESNO, "", "", {{"y", "es\n", kEnds}, {"n", "o\n", kEnds}}, "", kEnds},
      {IO_NUMBER, "", "", {{"0123456789", "", kGoesOn}}, "?\n", kEnds},
      {IO_EDITCOMMAND,
       "",
       "",
       {{"?/", "\bHelp\n", kEnds},
        {"a", "bort\n", kEnds},
        {"c", "ontinue\n", kEnds},
        {"g", "lobal replace\n", kEnds},
        {"p", "review\n", kEnds},
        {"r", "eplace once\n", kEnds},
        {"s", "ave\n", kEnds}},
       "",
       kEnds},
      // A state no row continues: everything goes on, except the help keys.
      {IO_COMMAND, ".dab", Wire({".", "d", "oor ", "a", "b"}), {{"?/", "", kEnds}}, "", kGoesOn},
      {IO_PASSWORD, "", "", {}, "", kGoesOn},
  };
  for (Table& table : CommandTables()) tables.push_back(std::move(table));
  return tables;
}

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct Expected {
  std::string keys;
  std::string line;
  std::string seen;
};

// What typing key in the table's state gives, by the row that answers it.
Expected Expect(const Table& table, char key, const Row& row) {
  bool echoes = table.mode != IO_PASSWORD;
  bool lowers = table.mode == IO_COMMAND || table.mode == IO_EDITCOMMAND || table.mode == IO_YESNO;
  Expected e;
  e.keys = table.state + key;
  e.line = !row.line.empty()
               ? row.line
               : table.state + (lowers ? Lower(std::string(1, key)) : std::string(1, key));
  e.seen = table.seen + (echoes ? Wire({std::string(1, key)}) : "");
  if (!row.text.empty()) e.seen += Wire({CrLf(row.text)});
  switch (row.then) {
    case Then::kEnds:
      return e;
    case Then::kGoesOn:
      break;
    case Then::kArgument:
      e.keys += "Ab Cd";
      e.line += "Ab Cd";
      e.seen += Wire({"A", "b", " ", "C", "d"});
      break;
    case Then::kName:
      e.keys += "Ab Cd";
      e.line += "ab.cd";
      e.seen += Wire({"A", "b", " ", "C", "d"});
      break;
  }
  e.keys += "\r";
  if (echoes) e.seen += Wire({"\r\n"});
  return e;
}

bool Named(const Table& table, char key) {
  for (const Row& row : table.rows) {
    if (row.keys.find(char(std::tolower(static_cast<unsigned char>(key)))) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST_F(CompletionTest, EveryRowOfEveryTable) {
  // Keys that no row names stand for "any other key", control characters
  // (tab, escape) among them; the space and comma arrive as '.' in
  // IO_COMMAND, so they are left to the line input tests.
  const std::string others = "abjqvxy19#!-\t\x1b";
  Caller caller = Connect();
  for (const Table& table : Tables()) {
    std::vector<Expected> expected;
    for (const Row& row : table.rows) {
      for (char key : row.keys) {
        expected.push_back(Expect(table, key, row));
        if (std::isalpha(static_cast<unsigned char>(key))) {
          expected.push_back(Expect(table, char(std::toupper(key)), row));
        }
      }
    }
    const Row other{"", table.otherText, table.otherThen};
    for (char key : others) {
      if (!Named(table, key)) expected.push_back(Expect(table, key, other));
    }
    for (const Expected& e : expected) {
      SCOPED_TRACE("mode " + std::to_string(table.mode) + ", state \"" + table.state +
                   "\", keys \"" + e.keys + "\"");
      kit::Message reply = caller.TypeLine(e.keys, table.mode);
      EXPECT_EQ(reply.FindString(kFieldString), e.line);
      EXPECT_EQ(caller.Flush(), e.seen);
    }
  }
}

}  // namespace
}  // namespace net::test
