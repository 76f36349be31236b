// Command-key completion: every row of every table, typed over the socket.
#include <cctype>
#include <string>
#include <vector>

#include "protocol/Connection.h"
#include "support/NetTestSupport.h"

namespace net::test {
namespace {

// What the line editor does after the row's key.
enum class Then {
  kEnds,      // the line is complete
  kGoesOn,    // input goes on; Enter ends the line as it stands
  kArgument,  // the argument is typed in IO_NORMAL: case and spaces kept
  kDoorName,  // the argument stays in IO_COMMAND: lower-cased, spaces become '.'
  kRead,      // the line becomes ".r"
};

struct Row {
  std::string_view keys;  // lower case; letters are typed in both cases
  std::string_view text;  // written after the key's echo
  Then then;
};

// A table and how to reach its state: the keys typed first and what the
// caller sees of them.
struct Table {
  int32_t mode;
  std::string_view state;
  std::string_view typed;
  std::string seen;
  std::vector<Row> rows;
  std::string_view otherText;  // for keys no row names
  Then otherThen;
};

std::vector<Table> Tables() {
  using enum Then;
  return {
      {IO_YESNO, "", "", "", {{"y", "es\n", kEnds}, {"n", "o\n", kEnds}}, "", kEnds},
      {IO_NUMBER, "", "", "", {{"0123456789", "", kGoesOn}}, "?\n", kEnds},
      {IO_EDITCOMMAND,
       "",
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
      {IO_COMMAND,
       "",
       "",
       "",
       {{"?/", "", kEnds},
        {".", "", kGoesOn},
        {"c", "hat\n", kEnds},
        {"d", "oor\n", kEnds},
        {"e", "nter New Message\n", kEnds},
        {"f", "orward read\n", kEnds},
        {"g", "oto Next Room\n", kEnds},
        {"h", "elp\n", kEnds},
        {"i", "nformation\n", kEnds},
        {"k", "nown Rooms\n", kEnds},
        {"l", "ogin\n", kEnds},
        {"m", "eet user\n", kEnds},
        {"n", "ew Messages\n", kEnds},
        {"o", "ld Reverse\n", kEnds},
        {"r", "everse read\n", kEnds},
        {"s", "kip to Next Room\n", kEnds},
        {"t", "erminate\n", kEnds},
        {"u", "ngoto Previous Room\n", kEnds},
        {"w", "ho's online?\n", kEnds},
        {"z", "\bForget\n", kEnds}},
       "?\n",
       kEnds},
      {IO_COMMAND,
       ".",
       ".",
       Wire({"."}),
       {{"?/", "", kEnds},
        {"c", "hat ", kArgument},
        {"d", "oor ", kDoorName},
        {"e", "nter ", kGoesOn},
        {"fnor", "\bRead ", kRead},
        {"g", "oto ", kArgument},
        {"h", "elp ", kArgument},
        {"i", "nformation\n", kEnds},
        {"k", "nown rooms \n", kEnds},
        {"l", "ogin ", kArgument},
        {"m", "eet user ", kArgument},
        {"s", "kip to ", kArgument},
        {"t", "erminate ", kGoesOn},
        {"u", "ngoto ", kArgument},
        {"w", "ho's online?\n", kEnds}},
       "?\n",
       kEnds},
      {IO_COMMAND,
       ".t",
       ".T",
       Wire({".", "T", "erminate "}),
       {{"?/", "", kEnds}, {"a", "bort\n", kEnds}, {"q", "uit\n", kEnds}, {"s", "tay\n", kEnds}},
       "?\n",
       kEnds},
      {IO_COMMAND,
       ".e",
       ".e",
       Wire({".", "e", "nter "}),
       {{"?/", "", kEnds},
        {"c", "onfiguration ", kGoesOn},
        {"m", "essage\n", kEnds},
        {"p", "assword \n", kEnds},
        {"r", "oom \n", kEnds}},
       "?\n",
       kEnds},
      {IO_COMMAND,
       ".ec",
       ".Ec",
       Wire({".", "E", "nter ", "c", "onfiguration "}),
       {{"?/", "", kEnds},
        {"b", "iography\n", kEnds},
        {"p", "age length\n", kEnds},
        {"w", "idth of Screen\n", kEnds}},
       "?\n",
       kEnds},
      {IO_COMMAND,
       ".r",
       ".o",
       Wire({".", "o", "\bRead "}),
       {{"?/", "", kEnds},
        {"f", "orward\n", kEnds},
        {"i", "nformation\n", kEnds},
        {"n", "ew\n", kEnds},
        {"o", "ld Reverse", kEnds},
        {"r", "everse\n", kEnds},
        {"s", "ystem Information", kEnds}},
       "?\n",
       kEnds},
      // A state no table names: everything goes on, except the help keys.
      {IO_COMMAND,
       ".dab",
       ".dab",
       Wire({".", "d", "oor ", "a", "b"}),
       {{"?/", "", kEnds}},
       "",
       kGoesOn},
      {IO_PASSWORD, "", "", "", {}, "", kGoesOn},
  };
}

std::string CrLf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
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
Expected Expect(const Table& table, char key, std::string_view text, Then then) {
  bool echoes = table.mode != IO_PASSWORD;
  bool lowers = table.mode == IO_COMMAND || table.mode == IO_EDITCOMMAND || table.mode == IO_YESNO;
  Expected e;
  e.keys = std::string(table.typed) + key;
  e.line = std::string(table.state) + (lowers ? Lower(std::string(1, key)) : std::string(1, key));
  e.seen = table.seen + (echoes ? Wire({std::string(1, key)}) : "");
  if (!text.empty()) e.seen += Wire({CrLf(text)});
  switch (then) {
    case Then::kEnds:
      return e;
    case Then::kGoesOn:
      break;
    case Then::kArgument:
      e.keys += "Ab Cd";
      e.line += "Ab Cd";
      e.seen += Wire({"A", "b", " ", "C", "d"});
      break;
    case Then::kDoorName:
      e.keys += "Ab Cd";
      e.line += "ab.cd";
      e.seen += Wire({"A", "b", " ", "C", "d"});
      break;
    case Then::kRead:
      e.line = ".r";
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

using CompletionTest = NetFixture;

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
        expected.push_back(Expect(table, key, row.text, row.then));
        if (std::isalpha(static_cast<unsigned char>(key))) {
          expected.push_back(Expect(table, char(std::toupper(key)), row.text, row.then));
        }
      }
    }
    for (char key : others) {
      if (!Named(table, key))
        expected.push_back(Expect(table, key, table.otherText, table.otherThen));
    }
    for (const Expected& e : expected) {
      SCOPED_TRACE("mode " + std::to_string(table.mode) + ", state \"" + std::string(table.state) +
                   "\", keys \"" + e.keys + "\"");
      kit::Message reply = caller.TypeLine(e.keys, table.mode);
      EXPECT_EQ(reply.FindString(kFieldString), e.line);
      EXPECT_EQ(caller.Flush(), e.seen);
    }
  }
}

}  // namespace
}  // namespace net::test
