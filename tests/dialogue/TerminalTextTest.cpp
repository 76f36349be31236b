// The escape filter for what other callers wrote, the rules for new room
// names, and the number at the start of an entry.
#include "dialogue/TerminalText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using namespace std::string_literals;

// ESC [ with digits or semicolons and a final m passes as a colour; in the other rows ESC becomes
// the visible pair ^[ and the printable text after it stays. Of the control bytes tried, only
// newline and tab survive, so the window title row loses its BEL. With two ESCs in a row the first
// is shown and the second still opens a colour, so a failed match must not swallow the byte after
// it.
TEST(FilterEscapesTest, KeepsColoursShowsOtherEscapesDropsControlBytes) {
  static const struct {
    const char* name;
    // A std::string because the NUL row goes on after its zero byte; a C string would end before
    // the b.
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain text", "Hello, world!\n", "Hello, world!\n"},
      {"line ends and tabs", "a\tb\nc\n", "a\tb\nc\n"},
      {"colour", "\x1b[1;31mred\x1b[0m", "\x1b[1;31mred\x1b[0m"},
      {"attribute reset without digits", "\x1b[m", "\x1b[m"},
      {"clear screen", "\x1b[2J", "^[[2J"},
      {"cursor home", "\x1b[H", "^[[H"},
      {"window title", "\x1b]0;owned\x07", "^[]0;owned"},
      {"key redefinition", "\x1b[0;0;\"dir\";13p", "^[[0;0;\"dir\";13p"},
      {"colour cut short", "\x1b[31", "^[[31"},
      {"lone escape at the end", "end\x1b", "end^["},
      {"escape before a colour", "\x1b\x1b[32mgreen", "^[\x1b[32mgreen"},
      {"bell", "ding\x07!", "ding!"},
      {"carriage return", "over\rwrite", "overwrite"},
      {"backspace", "ab\b\bxy", "abxy"},
      {"NUL and other low bytes", "a\0b\x01\x1f"s, "ab"},
      {"high bytes pass", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dialogue::FilterEscapes(c.text), c.shown) << c.name;
  }
}

// An empty result means the name is accepted, so an empty name needs a text of its own. Rows that
// break two rules pin the order: " a..b" is refused for its space, "..:" for its dots and "a:/"
// for its colon.
TEST(RoomNameRefusalTest, FirstFailingRuleAnswers) {
  const std::string tooLong(256, 'x');
  static const struct {
    const char* name;
    std::string room;
    std::string refusal;
  } cases[] = {
      {"empty", "", "\nRoom Creation Cancelled\n"},
      {"leading space", " Games",
       "\n\nRoom names may not begin with a space.\nRoom creation cancelled.\n"},
      {"leading space before two dots", " a..b",
       "\n\nRoom names may not begin with a space.\nRoom creation cancelled.\n"},
      {"two dots", "a..b",
       "\n\na..b is not a valid room name.\nRoom names cannot contain more than one . in a row."},
      {"two dots before a colon", "..:",
       "\n\n..: is not a valid room name.\nRoom names cannot contain more than one . in a row."},
      {"colon", "a:b", "\n\na:b is not a valid room name.\nRoom names cannot contain :'s."},
      {"colon before a slash", "a:/",
       "\n\na:/ is not a valid room name.\nRoom names cannot contain :'s."},
      {"slash", "a/b", "\n\na/b is not a valid room name.\nRoom names cannot contain /'s.\n"},
      {"256 bytes", tooLong,
       "\n\n" + tooLong +
           " is not a valid room name.\nRoom names are limited to 255 characters.\n"},
      {"a single dot", ".", "\n\n. is not a valid room name.\nRoom creation cancelled.\n"},
      {"single dots", "a.b.c", ""},
      {"a dot at each end", ".hidden.", ""},
      {"255 bytes", std::string(255, 'x'), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dialogue::RoomNameRefusal(c.room), c.refusal) << c.name;
  }
}

// Reading stops at the first character that is no digit, and no digits give 0. The 29 digit rows
// overflow 64 bits too, so parsing into an int64_t and then clamping would not be enough unless
// that overflow is also handled.
TEST(LeadingNumberTest, ReadsTheDecimalAtTheStartHeldToInt32) {
  static const struct {
    const char* entry;
    int32_t value;
  } cases[] = {
      {"80", 80},
      {"19", 19},
      {"", 0},
      {"x", 0},
      {"12x", 12},
      {"-", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"99999999999999999999999999999", INT32_MAX},
      {"-99999999999999999999999999999", INT32_MIN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dialogue::LeadingNumber(c.entry), c.value) << c.entry;
  }
}

}  // namespace
