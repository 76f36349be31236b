// tarnctl's command line: what to ask the board, and how to show its answer.
#pragma once

#include <string>
#include <vector>

#include "kit/Message.h"

namespace tarnctl {

// What standard input carries for the command.
enum class Input { kNone, kPassword, kText };

struct Command {
  std::string dataDirectory;  // --data-dir; empty: $HOME/Tarn/
  bool json = false;          // --json
  bool help = false;          // --help
  std::string textsSource;    // --from, for texts install; empty: the installed set
  kit::Message request;       // protocol/Control.h's request, without "Text" from stdin
  Input input = Input::kNone;
  std::string text;  // "Text" given on the command line (an "on", a number, a prompt)
};

// Reads the arguments (argv without the program's name). False, with a
// one-line reason in *error, for anything that is not a command.
bool ParseCommand(const std::vector<std::string>& args, Command* command, std::string* error);

// The answer's listing or details as tarnctl prints them: plain lines, or
// JSON with --json. Empty for a command that shows nothing.
std::string FormatReply(const std::string& commandName, const kit::Message& reply, bool json);

// What a password read from standard input is: without its line's end.
std::string PasswordLine(std::string input);

extern const char* const kUsage;

}  // namespace tarnctl
