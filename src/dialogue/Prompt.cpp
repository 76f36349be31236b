// The command prompt: counts, key guide, room name, one command, dispatch.
#include <cstddef>
#include <iterator>
#include <string_view>
#include <utility>

#include "dialogue/TerminalText.h"
#include "dialogue/UserThread.h"
#include "model/FileNames.h"
#include "protocol/Commands.h"
#include "protocol/Storage.h"

namespace {

// What a row of commands::kCommands runs, given the rest of the line after
// the row's own (an argument, or keys no row below names); null for a row
// whose line alone is no command.
struct CommandRun {
  std::string_view line;
  void (*run)(CUserThread&, const std::string& rest);
};

template <size_t N>
constexpr bool InTableOrder(const CommandRun (&runs)[N]) {
  if (N != std::size(commands::kCommands)) return false;
  for (size_t i = 0; i < N; ++i) {
    if (runs[i].line != commands::kCommands[i].line) return false;
  }
  return true;
}

// The index of the row whose line is the longest beginning of line, or the
// table's size when no row's is.
size_t CommandRow(std::string_view line) {
  size_t found = std::size(commands::kCommands);
  size_t longest = 0;
  for (size_t i = 0; i < std::size(commands::kCommands); ++i) {
    const std::string_view own = commands::kCommands[i].line;
    if (own.size() > longest && line.starts_with(own)) {
      found = i;
      longest = own.size();
    }
  }
  return found;
}

}  // namespace

void CUserThread::Prompt() {
  // A goto or the known rooms counted them just now; else they are asked.
  std::optional<PromptCounts> kept = std::exchange(fPromptCounts, std::nullopt);
  if (!kept || kept->room != fCurrentRoom.GetRoomname() || kept->user != fUser.GetUsername()) {
    kit::Message counts(storage::kGetNumOfPosts);
    counts.AddString(storage::kFieldRoom, fCurrentRoom.GetRoomname());
    counts.AddString(storage::kFieldUser, fUser.GetUsername());
    const kit::Message reply = PostToStorageThread(std::move(counts));
    kept = PromptCounts{"", "", reply.FindInt32(storage::kFieldNew),
                        reply.FindInt32(storage::kFieldRead)};
  }
  const int32_t unread = kept->unread;
  const int32_t total = unread + kept->read;
  const std::string command = GetStringAfter(
      {"\n\n" + std::to_string(total) + (total == 1 ? " message\n" : " messages\n") +
           std::to_string(unread) + (unread == 1 ? " unread message\n\n" : " unread messages\n\n"),
       std::string(fLoggedIn ? commands::kLoggedInGuide : commands::kGuestGuide),
       dialogue::FilterEscapes(fCurrentRoom.GetRoomname()), "> "},
      IO_COMMAND);
  // The sysop may have removed the room while the caller sat here; the
  // command then runs in the first room.
  if (!FollowMovedRoom()) SendString("\nThis room has been removed.\n");
  ProcessCommand(command);
}

void CUserThread::ProcessCommand(const std::string& command) {
  using U = CUserThread;
  using S = const std::string&;
  // One function for each row of commands::kCommands, in its order.
  static constexpr CommandRun kRuns[] = {
      {"l", [](U& u, S) { u.Login(""); }},
      {"t", [](U& u, S) { u.Terminate('p'); }},
      {"n", [](U& u, S) { u.ReadPosts('n'); }},
      {"f", [](U& u, S) { u.ReadPosts('f'); }},
      {"r", [](U& u, S) { u.ReadPosts('r'); }},
      {"e", [](U& u, S) { u.Post(); }},
      {"g", [](U& u, S) { u.GotoRoom('n', ""); }},
      {"u", [](U& u, S) { u.GotoRoom('p', ""); }},
      {"d", [](U& u, S) { u.Door(""); }},
      {"h", [](U& u, S) { u.Banner(model::kHelpTopic, true); }},
      {"w", [](U& u, S) { u.WhosOnline(); }},
      {"?", [](U& u, S) { u.PromptHelp(); }},
      {".", nullptr},
      {"c", [](U& u, S) { u.Chat(""); }},
      {"i", [](U& u, S) { u.ReadInformation(); }},
      {"k", [](U& u, S) { u.KnownRooms(); }},
      {"m", [](U& u, S) { u.MeetUser(""); }},
      {"o", [](U& u, S) { u.ReadPosts('o'); }},
      {"s", [](U& u, S) { u.GotoRoom('s', ""); }},
      {"z", [](U& u, S) { u.Forget(); }},
      {".c", [](U& u, S name) { u.Chat(name); }},
      {".d", [](U& u, S name) { u.Door(name); }},
      // ".e" alone enters a message; with a key no row names it does nothing.
      {".e",
       [](U& u, S rest) {
         if (rest.empty()) u.Post();
       }},
      {".em", [](U& u, S) { u.Post(); }},
      {".ep", [](U& u, S) { u.EnterPassword(); }},
      {".er", [](U& u, S) { u.EnterRoom(); }},
      {".ec", [](U&, S) {}},
      {".ecb", [](U& u, S) { u.ConfigureBiography(true); }},
      {".ecp", [](U& u, S) { u.ConfigurePageLength(); }},
      {".ecw", [](U& u, S) { u.ConfigureScreenWidth(); }},
      {".g", [](U& u, S room) { u.GotoRoom('n', room); }},
      // ".h" completes to ".help ": a space typed after it is no part of the topic.
      {".h", [](U& u, S topic) { u.Banner(dialogue::TypedName(topic), true); }},
      {".i", [](U& u, S) { u.ReadInformation(); }},
      {".k", [](U& u, S) { u.KnownRooms(); }},
      {".l", [](U& u, S name) { u.Login(name); }},
      {".m", [](U& u, S name) { u.MeetUser(name); }},
      // Any other key is the reading direction as typed.
      {".r", [](U& u, S rest) { u.ReadPosts(rest.empty() ? '\0' : rest[0]); }},
      {".rf", [](U& u, S) { u.ReadPosts('f'); }},
      {".ri", [](U& u, S) { u.ReadInformation(); }},
      {".rn", [](U& u, S) { u.ReadPosts('n'); }},
      {".ro", [](U& u, S) { u.ReadPosts('o'); }},
      {".rr", [](U& u, S) { u.ReadPosts('r'); }},
      {".rs", [](U& u, S) { u.SystemInformation(); }},
      {".s", [](U& u, S room) { u.GotoRoom('s', room); }},
      // Any other key is the choice as typed.
      {".t", [](U& u, S rest) { u.Terminate(rest.empty() ? '\0' : rest[0]); }},
      {".ta", [](U& u, S) { u.Terminate('a'); }},
      {".tq", [](U& u, S) { u.Terminate('q'); }},
      {".ts", [](U& u, S) { u.Terminate('s'); }},
      {".u", [](U& u, S room) { u.GotoRoom('p', room); }},
      {".w", [](U& u, S) { u.WhosOnline(); }},
      {".?", [](U& u, S) { u.PromptHelp(); }},
  };
  static_assert(InTableOrder(kRuns), "kRuns lists the lines of commands::kCommands in order");

  const size_t row = CommandRow(command);
  const bool known = row < std::size(kRuns);
  if (!fLoggedIn && !(known && commands::kCommands[row].who == commands::Who::kAnyone)) {
    SendString("\nNot logged in!\n");
    return;
  }
  if (!known || !kRuns[row].run) return CommandError(command);
  kRuns[row].run(*this, command.substr(commands::kCommands[row].line.size()));
}

void CUserThread::PromptHelp() {
  // The help opens with an empty line.
  std::string opening = "\n";
  for (const commands::Command& c : commands::kCommands) {
    if (!c.help.empty()) SendString(std::exchange(opening, "") + std::string(c.help));
  }
}

void CUserThread::CommandError(const std::string& command) {
  SendString("\nCommand " + command + " is not recognized.\n");
}
