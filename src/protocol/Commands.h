// The room prompt's commands: one table read by the connection's completion
// (what a key writes and whether the line goes on), the prompt's dispatch,
// its before-login gate and its help.
//
// A command is the line the caller types at the room prompt (IO_COMMAND),
// lower-cased as the line input keeps it: a single key ("n"), or the dot and
// a key (".k"), some with further keys (".ecb") or with an argument typed as
// ordinary text (".g" and "Lobby" arrive as ".gLobby").
//
// How to add a command:
//  1. Add its row below, after the row of the line it continues (a row's
//     state, its line without the last key, must be "" or the line of a row
//     that goes on with kKeys). Rows with a help line print in table order.
//  2. Add its function at the same place in the table of ProcessCommand
//     (dialogue/Prompt.cpp); a static_assert there checks both tables list
//     the same lines in the same order.
// The completion, the gate and the help need nothing more; the completion's
// tests check the rules each row must keep.
//
// Pure data, constant from start to end: safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace commands {

// What the line does after a row's key.
enum class After : uint8_t {
  kEnd,       // the line is complete
  kKeys,      // goes on in IO_COMMAND: the keys of the rows below it, or
              // (with none below) a name lower-cased, spaces and commas as '.'
  kArgument,  // goes on as ordinary text (IO_NORMAL): case and spaces kept
};

// Who may give the command.
enum class Who : uint8_t {
  kAnyone,    // before login too
  kLoggedIn,  // before login: "Not logged in!"
};

struct Command {
  std::string_view line;        // the command, lower case, as its last key completes it
  std::string_view completion;  // written after the echo of that key
  After after;
  Who who;
  std::string_view help = "";      // its line in the prompt's help, or none
  std::string_view alsoKeys = "";  // keys that, in the same state, type this line

  // The line typed before the command's last key.
  constexpr std::string_view State() const { return line.substr(0, line.size() - 1); }
  // Whether key (lower case) typed in State() gives this line.
  constexpr bool Answers(char key) const {
    return line.back() == key || alsoKeys.find(key) != std::string_view::npos;
  }
};

// In every state the help keys end the line and write nothing; whether the
// line is help is the dispatch's concern ("?" and ".?" are, "/" is not).
inline constexpr std::string_view kHelpKeys = "?/";
// A key no row of a known state names writes this and ends the line.
inline constexpr std::string_view kUnknownKey = "?\n";

// The dispatch judges a line by the row of its longest beginning: ".tx" is
// ".t" with the rest "x", ".gLobby" is ".g" with "Lobby". A line no row
// begins is unknown, and before login refused like any kLoggedIn row.
//
// clang-format off
inline constexpr Command kCommands[] = {
    // line   completion                after             who             help line
    // First keys; those with a help line in the order the help lists them.
    {"l",     "ogin\n",                 After::kEnd,      Who::kAnyone,   "<L>ogin\n"},
    {"t",     "erminate\n",             After::kEnd,      Who::kAnyone,   "<T>erminate\n"},
    {"n",     "ew Messages\n",          After::kEnd,      Who::kLoggedIn, "<N>ew messages\n"},
    {"f",     "orward read\n",          After::kEnd,      Who::kLoggedIn, "<F>orward read\n"},
    {"r",     "everse read\n",          After::kEnd,      Who::kLoggedIn, "<R>everse read\n"},
    {"e",     "nter New Message\n",     After::kEnd,      Who::kLoggedIn, "<E>nter message\n"},
    {"g",     "oto Next Room\n",        After::kEnd,      Who::kLoggedIn, "<G>oto next unread\n"},
    {"u",     "ngoto Previous Room\n",  After::kEnd,      Who::kLoggedIn, "<U>ngoto\n"},
    {"d",     "oor\n",                  After::kEnd,      Who::kLoggedIn, "<D>oor games\n"},
    {"h",     "elp\n",                  After::kEnd,      Who::kAnyone,   "<H>elp\n"},
    {"w",     "ho's online?\n",         After::kEnd,      Who::kLoggedIn, "<W>ho's online\n"},
    {"?",     "",                       After::kEnd,      Who::kAnyone,   "<?> Brief help (this)\n"},
    {".",     "",                       After::kKeys,     Who::kLoggedIn, "<.> extended commands\n"},
    {"c",     "hat\n",                  After::kEnd,      Who::kLoggedIn},
    {"i",     "nformation\n",           After::kEnd,      Who::kLoggedIn},
    {"k",     "nown Rooms\n",           After::kEnd,      Who::kAnyone},
    {"m",     "eet user\n",             After::kEnd,      Who::kLoggedIn},
    {"o",     "ld Reverse\n",           After::kEnd,      Who::kLoggedIn},
    {"s",     "kip to Next Room\n",     After::kEnd,      Who::kLoggedIn},
    {"z",     "\bForget\n",             After::kEnd,      Who::kLoggedIn},
    // After the dot.
    {".c",    "hat ",                   After::kArgument, Who::kLoggedIn},
    {".d",    "oor ",                   After::kKeys,     Who::kLoggedIn},
    {".e",    "nter ",                  After::kKeys,     Who::kLoggedIn},
    {".em",   "essage\n",               After::kEnd,      Who::kLoggedIn},
    {".ep",   "assword \n",             After::kEnd,      Who::kLoggedIn},
    {".er",   "oom \n",                 After::kEnd,      Who::kLoggedIn},
    {".ec",   "onfiguration ",          After::kKeys,     Who::kLoggedIn},
    {".ecb",  "iography\n",             After::kEnd,      Who::kLoggedIn},
    {".ecp",  "age length\n",           After::kEnd,      Who::kLoggedIn},
    {".ecw",  "idth of Screen\n",       After::kEnd,      Who::kLoggedIn},
    {".g",    "oto ",                   After::kArgument, Who::kLoggedIn},
    {".h",    "elp ",                   After::kArgument, Who::kAnyone},
    {".i",    "nformation\n",           After::kEnd,      Who::kLoggedIn},
    {".k",    "nown rooms \n",          After::kEnd,      Who::kAnyone},
    {".l",    "ogin ",                  After::kArgument, Who::kAnyone},
    {".m",    "eet user ",              After::kArgument, Who::kLoggedIn},
    {".r",    "\bRead ",                After::kKeys,     Who::kLoggedIn, "", "fno"},
    {".rf",   "orward\n",               After::kEnd,      Who::kLoggedIn},
    {".ri",   "nformation\n",           After::kEnd,      Who::kLoggedIn},
    {".rn",   "ew\n",                   After::kEnd,      Who::kLoggedIn},
    {".ro",   "ld Reverse",             After::kEnd,      Who::kLoggedIn},
    {".rr",   "everse\n",               After::kEnd,      Who::kLoggedIn},
    {".rs",   "ystem Information",      After::kEnd,      Who::kAnyone},
    {".s",    "kip to ",                After::kArgument, Who::kLoggedIn},
    {".t",    "erminate ",              After::kKeys,     Who::kAnyone},
    {".ta",   "bort\n",                 After::kEnd,      Who::kAnyone},
    {".tq",   "uit\n",                  After::kEnd,      Who::kAnyone},
    {".ts",   "tay\n",                  After::kEnd,      Who::kAnyone},
    {".u",    "ngoto ",                 After::kArgument, Who::kLoggedIn},
    {".w",    "ho's online?\n",         After::kEnd,      Who::kLoggedIn},
    {".?",    "",                       After::kEnd,      Who::kAnyone},
};
// clang-format on

// The key guides the prompt shows above the room name.
inline constexpr std::string_view kLoggedInGuide =
    "(E)nter Message (N)ew messages (G)oto next unread (U)ngoto (H)elp\n";
inline constexpr std::string_view kGuestGuide = "(L)ogin (T)erminate (H)elp\n";

}  // namespace commands
