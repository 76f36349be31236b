// Line input in every mode: the line returned and the exact bytes echoed.
#include <algorithm>
#include <string>
#include <vector>

#include "net/ConnectionThread.h"
#include "protocol/Connection.h"
#include "support/NetTestSupport.h"

namespace net::test {
namespace {

using LineInputTest = NetFixture;

TEST_F(LineInputTest, EveryMode) {
  const struct {
    int32_t mode;
    std::string keys;
    std::string line;
    std::string echo;
  } cases[] = {
      {IO_PASSWORD, "abc\r", "abc", ""},
      {IO_PASSWORD, "ab\bc\r\n", "ac", ""},
      {IO_NORMAL, "Ab\bc\r", "Ac", Wire({"A", "b", "\b", "c", "\r\n"})},
      {IO_NORMAL, "\r", "", Wire({"\r\n"})},
      {IO_NORMAL, "\b\bx\r", "x", Wire({"\b", "\b", "x", "\r\n"})},
      {IO_NORMAL, "a\x7f\r", "", Wire({"a", "\b", "\r\n"})},
      {IO_NORMAL, "Room, one?\r", "Room, one?",
       Wire({"R", "o", "o", "m", ",", " ", "o", "n", "e", "?", "\r\n"})},
      {IO_TEXT, "hi\r\r", "hi\n", Wire({"h", "i", "\r\n", "\r\n"})},
      {IO_TEXT, "\r\r", "\n", Wire({"\r\n", "\r\n"})},
      {IO_TEXT, "a\rB\r\r", "a\nB\n", Wire({"a", "\r\n", "B", "\r\n", "\r\n"})},
      // Backspace can take back a line break, joining two lines.
      {IO_TEXT, "a\rb\b\b\r\r", "a\n", Wire({"a", "\r\n", "b", "\b", "\b", "\r\n", "\r\n"})},
      {IO_YESNO, "Y", "y", Wire({"Y", "es\r\n"})},
      {IO_YESNO, "n", "n", Wire({"n", "o\r\n"})},
      {IO_YESNO, "Q", "q", Wire({"Q"})},
      {IO_YESNO, "\r", "", Wire({"\r\n"})},
      {IO_NUMBER, "80\r", "80", Wire({"8", "0", "\r\n"})},
      {IO_NUMBER, "8x", "8x", Wire({"8", "x", "?\r\n"})},
      {IO_EDITCOMMAND, "S", "s", Wire({"S", "ave\r\n"})},
      {IO_COMMAND, "E", "e", Wire({"E", "nter New Message\r\n"})},
      {IO_COMMAND, ".GLobby Room\r", ".gLobby Room",
       Wire({".", "G", "oto ", "L", "o", "b", "b", "y", " ", "R", "o", "o", "m", "\r\n"})},
      {IO_COMMAND, " tq", ".tq", Wire({" ", "t", "erminate ", "q", "uit\r\n"})},
      {IO_COMMAND, ",tx", ".tx", Wire({",", "t", "erminate ", "x", "?\r\n"})},
      {IO_COMMAND, ".nn", ".rn", Wire({".", "n", "\bRead ", "n", "ew\r\n"})},
      {IO_COMMAND, ".rn", ".rn", Wire({".", "r", "\bRead ", "n", "ew\r\n"})},
      {IO_COMMAND, ".DMy Door\r", ".dmy.door",
       Wire({".", "D", "oor ", "M", "y", " ", "D", "o", "o", "r", "\r\n"})},
      {IO_COMMAND, "z", "z", Wire({"z", "\bForget\r\n"})},
      {IO_COMMAND, "x", "x", Wire({"x", "?\r\n"})},
      {IO_COMMAND, "\r", "", Wire({"\r\n"})},
      // Backspace before a key: the state is the line as edited.
      {IO_COMMAND, ".t\b\bk", "k",
       Wire({".", "t", "erminate ", "\b", "\b", "k", "nown Rooms\r\n"})},
  };
  Caller caller = Connect();
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", keys \"" + c.keys + "\"");
    kit::Message reply = caller.TypeLine(c.keys, c.mode);
    EXPECT_EQ(reply.what, 0u);
    EXPECT_EQ(reply.FindString(kFieldString), c.line);
    EXPECT_EQ(caller.Flush(), c.echo);
  }
}

// DEL erases as backspace does, in every mode: the same line and the same
// echo as with byte 8.
TEST_F(LineInputTest, DelIsABackspaceInEveryMode) {
  static const struct {
    int32_t mode;
    std::string keys;  // with byte 8 for each backspace
    std::string line;
  } cases[] = {
      {IO_NORMAL, "Carxl\b\bol\r", "Carol"},
      {IO_PASSWORD, "pq\bw\r", "pw"},
      {IO_TEXT, "ab\rc\b\b\bd\r\r", "ad\n"},
      {IO_COMMAND, ".t\b\bk", "k"},
      {IO_COMMAND, ".cBox\bb\r", ".cBob"},
      {IO_EDITCOMMAND, "\bs", "s"},
      {IO_YESNO, "\by", "y"},
      {IO_NUMBER, "81\b0\r", "80"},
  };
  Caller caller = Connect();
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", keys \"" + c.keys + "\"");
    EXPECT_EQ(caller.TypeLine(c.keys, c.mode).FindString(kFieldString), c.line);
    const std::string echo = caller.Flush();
    std::string del = c.keys;
    std::replace(del.begin(), del.end(), '\b', '\x7f');
    EXPECT_EQ(caller.TypeLine(del, c.mode).FindString(kFieldString), c.line);
    EXPECT_EQ(caller.Flush(), echo);
  }
}

// The sequences of cursor, editing and function keys, typed anywhere in a
// line of any mode, leave the line and its echo as they were without them:
// nothing stored, nothing shown, no completion of theirs.
TEST_F(LineInputTest, KeySequencesLeaveNoTraceInAnyMode) {
  static const char* const kSequences[] = {
      "\x1b[A",   "\x1b[B",  "\x1b[C", "\x1b[D",    "\x1bOA",    "\x1bOB",  "\x1bOC",
      "\x1bOD",   "\x1b[H",  "\x1b[F", "\x1b[1~",   "\x1b[4~",   "\x1b[3~", "\x1bOP",
      "\x1b[11~", "\x1b[[A", "\x1bOH", "\x1b[1;5C", "\x1b[1;2D",
  };
  static const struct {
    int32_t mode;
    std::vector<std::string> keys;  // the keys typed, a sequence before each
    std::string line;
  } cases[] = {
      {IO_NORMAL, {"B", "o", "b", "\r"}, "Bob"},
      {IO_PASSWORD, {"p", "w", "\r"}, "pw"},
      {IO_TEXT, {"a", "X", "\r", "\r"}, "aX\n"},
      {IO_COMMAND, {"w"}, "w"},
      {IO_COMMAND, {".", "c", "B", "o", "b", "\r"}, ".cBob"},
      {IO_COMMAND, {".", "e", "m"}, ".em"},
      {IO_EDITCOMMAND, {"s"}, "s"},
      {IO_YESNO, {"n"}, "n"},
      {IO_YESNO, {"\r"}, ""},
      {IO_NUMBER, {"4", "0", "\r"}, "40"},
  };
  Caller caller = Connect();
  for (const auto& c : cases) {
    std::string plain;
    for (const std::string& key : c.keys) plain += key;
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", keys \"" + plain + "\"");
    EXPECT_EQ(caller.TypeLine(plain, c.mode).FindString(kFieldString), c.line);
    const std::string echo = caller.Flush();
    for (const char* sequence : kSequences) {
      SCOPED_TRACE(::testing::PrintToString(std::string(sequence)));
      std::string typed;
      for (const std::string& key : c.keys) typed += sequence + key;
      EXPECT_EQ(caller.TypeLine(typed, c.mode).FindString(kFieldString), c.line);
      EXPECT_EQ(caller.Flush(), echo);
    }
  }
}

TEST_F(LineInputTest, LinesAreBounded) {
  const size_t kLine = net::kMaxLine;
  Caller caller = Connect();
  for (int32_t mode : {IO_NORMAL, IO_PASSWORD, IO_NUMBER}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    std::string keys(kLine + 20, '7');
    EXPECT_EQ(caller.TypeLine(keys + "\r", mode).FindString(kFieldString), std::string(kLine, '7'));
    std::string echo = caller.Flush();
    if (mode != IO_PASSWORD) {
      std::string expected;
      for (size_t i = 0; i < kLine; ++i) expected += Wire({"7"});
      EXPECT_EQ(echo, expected + Wire({"\r\n"})) << "keys past the limit are not echoed";
    }
    // Backspace makes room again.
    keys = std::string(kLine + 5, '1') + "\b" + "2\r";
    EXPECT_EQ(caller.TypeLine(keys, mode).FindString(kFieldString),
              std::string(kLine - 1, '1') + "2");
    caller.Flush();
  }
}

// A text keeps room for its closing line feed: "Limit" characters in all,
// kText at most. Keys past it are dropped, the notice written at the first;
// a line typed wholly into a full text adds nothing, and its Enter is no
// empty line: only a real one ends the text.
TEST_F(LineInputTest, ATextEndsOnlyAtARealEmptyLineWhateverItsLimit) {
  const size_t kText = net::kMaxText;
  const std::string x(kText - 1, 'x');
  std::string lines, keys;
  for (; lines.size() + 2 < kText; lines += "a\n") keys += "a\r";
  static const struct {
    const char* name;
    int32_t limit;  // -1: none sent
    std::string keys;
    std::string line;
    std::string echo;  // "": not compared
  } cases[] = {
      {"full, then a line past it", -1, x + "xyz\r" + "and the last line\r\r", x + "\n", ""},
      {"full on the last key", -1, keys + "bbbb\r\r", lines + "b\n", ""},
      {"a limit above the most", int32_t(kText) + 5, x + "xy\rz\r\r", x + "\n", ""},
      {"limit 3", 3, "abc\rdef\r\r", "ab\n", Wire({"a", "b", "FULL", "\r\n", "\r\n", "\r\n"})},
      {"limit 1: room for the line end only", 1, "a\r\r", "\n", Wire({"FULL", "\r\n", "\r\n"})},
      {"limit 0", 0, "ab\r\r", "", Wire({"FULL", "\r\n", "\r\n"})},
      {"nothing dropped, no notice", 3, "a\r\r", "a\n", Wire({"a", "\r\n", "\r\n"})},
  };
  Caller caller = Connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kit::Message request = GetStringRequest(IO_TEXT);
    if (c.limit >= 0) request.AddInt32(kFieldLimit, c.limit);
    request.AddString(kFieldNotice, "FULL");
    caller.client->Send(c.keys);
    kit::Message reply = Ask(caller.connection, std::move(request));
    EXPECT_EQ(reply.FindString(kFieldString), c.line);
    const std::string echo = caller.Flush();
    if (!c.echo.empty()) {
      EXPECT_EQ(echo, c.echo);
    } else {
      EXPECT_EQ(echo.find(Wire({"FULL"})), echo.rfind(Wire({"FULL"})));
      EXPECT_NE(echo.find(Wire({"FULL"})), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace net::test
