/*
 * Checks two functions of tarnctl without a running board: ParseCommand, from argument list to
 * request, and FormatReply, from reply message to printed text. The first test runs a table of
 * accepted and refused command lines through one loop; the second builds reply messages by hand
 * and compares the plain and the JSON form byte for byte.
 */
#include "tarnctl/Command.h"

#include <gtest/gtest.h>

#include "protocol/Control.h"

namespace {

using tarnctl::Input;

TEST(CommandTest, ReadsEveryShapeAndRefusesWhatIsNoCommand) {
  // A row gives just the leading fields it needs and leaves the rest at their defaults. For the
  // set commands value holds the setting's name and text its new value: settings set more --
  // --More-- gives value more and text --More--, the lone -- ending the options.
  const struct {
    std::vector<std::string> args;
    std::string error = "";  // empty: a command
    std::string command = "", name = "", value = "", text = "";
    Input input = Input::kNone;
  } cases[] = {
      {{"who"}, "", "who"},
      {{"kick", "Ann"}, "", "kick", "Ann"},
      {{"user", "add", "Ann", "--password-stdin"}, "", "user add", "Ann", "", "", Input::kPassword},
      {{"user", "password", "Ann"}, "", "user password", "Ann", "", "", Input::kPassword},
      {{"user", "set", "Ann", "width", "100"}, "", "user set", "Ann", "width", "100"},
      {{"user", "set", "Ann", "bio", "-"}, "", "user set", "Ann", "bio", "-", Input::kText},
      {{"room", "info", "Lobby", "-"}, "", "room info", "Lobby", "", "", Input::kText},
      {{"settings"}, "", "settings"},
      {{"settings", "set", "more", "--", "--More--"}, "", "settings set", "", "more", "--More--"},
      {{"--json", "rooms"}, "", "rooms"},
      {{}, "no command"},
      {{"user", "add", "Ann"}, "user add: wrong number of arguments"},
      {{"user", "add", "Ann", "pw"}, "user add needs --password-stdin"},
      {{"user", "set", "Ann", "width", "wide"}, "width needs a number"},
      {{"user", "set", "Ann", "twit", "yes"}, "twit is on or off"},
      {{"user", "set", "Ann", "bio", "text"}, "bio is read from standard input: bio -"},
      {{"settings", "set", "fortress", "maybe"}, "fortress is on or off"},
      {{"settings", "set", "colour", "red"}, "settings set changes fortress, more or max-posts"},
      {{"who", "--verbose"}, "unknown option --verbose"},
      {{"frob"}, "unknown command frob"},
      {{"--data-dir"}, "--data-dir needs a directory"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    tarnctl::Command command;
    std::string error;
    EXPECT_EQ(tarnctl::ParseCommand(c.args, &command, &error), c.error.empty());
    EXPECT_EQ(error, c.error);
    // After a refusal the error text is all that counts; what was left in command is not checked.
    if (!c.error.empty()) continue;
    EXPECT_EQ(command.request.what, control::kRequest);
    EXPECT_EQ(command.request.FindString(control::kFieldCommand), c.command);
    EXPECT_EQ(command.request.FindString(control::kFieldName), c.name);
    EXPECT_EQ(command.request.FindString(control::kFieldValue), c.value);
    EXPECT_EQ(command.text, c.text);
    EXPECT_EQ(command.input, c.input);
  }
}

TEST(CommandTest, ListingsAndDetailsPlainAndAsJson) {
  kit::Message names(kit::kNone);
  names.AddString(control::kFieldItems, "  Lobby\n\"Q\"\\\n");
  EXPECT_EQ(tarnctl::FormatReply(control::kRooms, names, false), "  Lobby\n\"Q\"\\\n");
  // Each newline ends one item, so two lines give two elements and no empty third; leading spaces
  // stay, and quotes and backslashes are escaped.
  EXPECT_EQ(tarnctl::FormatReply(control::kRooms, names, true),
            "[\"  Lobby\",\"\\\"Q\\\"\\\\\"]\n");
  EXPECT_EQ(tarnctl::FormatReply(control::kWho, kit::Message(kit::kNone), true), "[]\n");

  kit::Message room(kit::kNone);
  room.AddString(control::kFieldRoomName, "Yard");
  room.AddString(control::kFieldInfo, "Two\nlines\x01");
  EXPECT_EQ(tarnctl::FormatReply(control::kRoomShow, room, false),
            "Name: Yard\nInfo:\nTwo\nlines\x01\n");
  EXPECT_EQ(tarnctl::FormatReply(control::kRoomShow, room, true),
            "{\"name\":\"Yard\",\"info\":\"Two\\nlines\\u0001\"}\n");
  // A kick has nothing to show, so even a reply with fields formats as empty text.
  EXPECT_EQ(tarnctl::FormatReply(control::kKick, room, true), "");
}

}  // namespace
