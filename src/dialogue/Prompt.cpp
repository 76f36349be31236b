// The command prompt: counts, key guide, room name, one command, dispatch.
#include <array>
#include <functional>
#include <span>

#include "dialogue/TerminalText.h"
#include "dialogue/UserThread.h"
#include "model/FileNames.h"
#include "protocol/Storage.h"

namespace {

struct Command {
  char key;
  // arg: the command line from its third character (extended commands).
  std::function<void(CUserThread&, const std::string& arg)> run;
};

}  // namespace

void CUserThread::Prompt() {
  kit::Message counts(storage::kGetNumOfPosts);
  counts.AddString(storage::kFieldRoom, fCurrentRoom.GetRoomname());
  counts.AddString(storage::kFieldUser, fUser.GetUsername());
  kit::Message reply = PostToStorageThread(std::move(counts));
  const int32_t unread = reply.FindInt32(storage::kFieldNew);
  const int32_t total = unread + reply.FindInt32(storage::kFieldRead);
  PostString("\n\n" + std::to_string(total) + (total == 1 ? " message\n" : " messages\n") +
             std::to_string(unread) +
             (unread == 1 ? " unread message\n\n" : " unread messages\n\n"));
  PostString(fLoggedIn ? "(E)nter Message (N)ew messages (G)oto next unread (U)ngoto (H)elp\n"
                       : "(L)ogin (T)erminate (H)elp\n");
  PostString(dialogue::FilterEscapes(fCurrentRoom.GetRoomname()));
  PostString("> ");
  ProcessCommand(GetString(IO_COMMAND));
}

void CUserThread::ProcessCommand(const std::string& command) {
  auto at = [&command](size_t i) { return i < command.size() ? command[i] : '\0'; };
  if (at(0) == '?' || at(1) == '?') return PromptHelp(command);

  if (!fLoggedIn) {
    auto allowed = [](char c) { return c == 'l' || c == 't' || c == 'k' || c == 'h'; };
    bool ok = at(0) == '.' ? (allowed(at(1)) || command == ".rs") : allowed(at(0));
    if (!ok) {
      SendString("\nNot logged in!\n");
      return;
    }
  }

  using U = CUserThread;
  // Single keys, as completion delivers them.
  static const Command kSingle[] = {
      {'c', [](U& u, const std::string&) { u.Chat(""); }},
      {'d', [](U& u, const std::string&) { u.Door(""); }},
      {'e', [](U& u, const std::string&) { u.Post(); }},
      {'f', [](U& u, const std::string&) { u.ReadPosts('f'); }},
      {'g', [](U& u, const std::string&) { u.GotoRoom('n', ""); }},
      {'h', [](U& u, const std::string&) { u.Banner(model::kHelpTopic, true); }},
      {'i', [](U& u, const std::string&) { u.ReadInformation(); }},
      {'k', [](U& u, const std::string&) { u.KnownRooms(); }},
      {'l', [](U& u, const std::string&) { u.Login(""); }},
      {'m', [](U& u, const std::string&) { u.MeetUser(""); }},
      {'n', [](U& u, const std::string&) { u.ReadPosts('n'); }},
      {'o', [](U& u, const std::string&) { u.ReadPosts('o'); }},
      {'r', [](U& u, const std::string&) { u.ReadPosts('r'); }},
      {'s', [](U& u, const std::string&) { u.GotoRoom('s', ""); }},
      {'t', [](U& u, const std::string&) { u.Terminate('p'); }},
      {'u', [](U& u, const std::string&) { u.GotoRoom('p', ""); }},
      {'w', [](U& u, const std::string&) { u.WhosOnline(); }},
      {'z', [](U& u, const std::string&) { u.Forget(); }},
  };
  // Extended commands, by their second character.
  static const Command kExtended[] = {
      {'c', [](U& u, const std::string& arg) { u.Chat(arg); }},
      {'d', [](U& u, const std::string& arg) { u.Door(arg); }},
      {'e',
       [](U& u, const std::string& arg) {
         // ".e" with c and then b, p or w; anything unlisted does nothing.
         if (arg.empty() || arg == "m")
           u.Post();
         else if (arg == "r")
           u.EnterRoom();
         else if (arg == "cb")
           u.ConfigureBiography(true);
         else if (arg == "cp")
           u.ConfigurePageLength();
         else if (arg == "cw")
           u.ConfigureScreenWidth();
         else if (arg == "p")
           u.EnterPassword();
       }},
      {'g', [](U& u, const std::string& arg) { u.GotoRoom('n', arg); }},
      {'h', [](U& u, const std::string& arg) { u.Banner(arg, true); }},
      {'i', [](U& u, const std::string&) { u.ReadInformation(); }},
      {'k', [](U& u, const std::string&) { u.KnownRooms(); }},
      {'l', [](U& u, const std::string& arg) { u.Login(arg); }},
      {'m', [](U& u, const std::string& arg) { u.MeetUser(arg); }},
      {'r',
       [](U& u, const std::string& arg) {
         if (arg == "i")
           u.ReadInformation();
         else if (arg == "s")
           u.SystemInformation();
         else
           u.ReadPosts(arg.empty() ? '\0' : arg[0]);
       }},
      {'s', [](U& u, const std::string& arg) { u.GotoRoom('s', arg); }},
      {'t', [](U& u, const std::string& arg) { u.Terminate(arg.empty() ? '\0' : arg[0]); }},
      {'u', [](U& u, const std::string& arg) { u.GotoRoom('p', arg); }},
      {'w', [](U& u, const std::string&) { u.WhosOnline(); }},
  };

  const bool extended = at(0) == '.';
  const char key = extended ? at(1) : at(0);
  const std::string arg = extended && command.size() > 2 ? command.substr(2) : "";
  for (const Command& c :
       extended ? std::span<const Command>(kExtended) : std::span<const Command>(kSingle)) {
    if (c.key == key && key != '\0') return c.run(*this, arg);
  }
  CommandError(command);
}

void CUserThread::PromptHelp(const std::string&) {
  static const char* const kLines[] = {
      "\n<L>ogin\n",
      "<T>erminate\n",
      "<N>ew messages\n",
      "<F>orward read\n",
      "<R>everse read\n",
      "<E>nter message\n",
      "<G>oto next unread\n",
      "<U>ngoto\n",
      "<D>oor games\n",
      "<H>elp\n",
      "<W>ho's online\n",
      "<?> Brief help (this)\n",
      "<.> extended commands\n",
  };
  for (const char* line : kLines) SendString(line);
}

void CUserThread::CommandError(const std::string& command) {
  SendString("\nCommand " + command + " is not recognized.\n");
}
