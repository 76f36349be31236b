/*
 * Builds the scripts a caller plays against the board, as lists of Step values: the factories fill
 * in the keys, rules, refusals and end condition a step needs, and the session functions string
 * such steps together. Nothing here touches a socket. The text helpers work on bytes already
 * received or about to be sent: EndsWithRoomPrompt recognises the default end of a step, Expand
 * fills in a caller's name and password, and MessageCount reads a number out of a prompt. Tails
 * have to match the board's output byte for byte, NULs included, or their answers are not sent.
 */
#include "load/Dialogue.h"

#include <cctype>

using namespace std::string_literals;

namespace load {
namespace {

// The board pages long texts; any key goes on.
const Rule kMore{"< MORE >\0"s, " "};
// The s suffix keeps the NUL at the end of the tail; converted from a plain char pointer, the
// string would stop before it.
const Rule kPassword{"Enter password: \0"s, "{password}\r"};
// A first login in five days asks about catching up.
const Rule kCatchUp{"Would you like to catch up?\0"s, "n"};

}  // namespace

bool EndsWithRoomPrompt(std::string_view received, std::string* room) {
  static constexpr std::string_view kEnd("\0> \0", 4);
  static constexpr std::string_view kLineEnd("\r\n\0", 3);
  // A more prompt just before the room name leaves its erasing sequence there.
  static constexpr std::string_view kErased("\b\0", 2);
  if (!received.ends_with(kEnd)) return false;
  // For "\r\n\0  Lobby\0> \0" this leaves "\r\n\0  Lobby"; the last NUL in it is at 2, so the name
  // is "  Lobby" and the lead "\r\n\0", which passes as a line end. Without the check on the lead,
  // a "> " after other text would pass for a prompt.
  const std::string_view before = received.substr(0, received.size() - kEnd.size());
  const size_t start = before.rfind('\0');
  if (start == std::string_view::npos) return false;
  std::string_view name = before.substr(start + 1);
  if (name.empty() || name.find_first_of("\r\n") != std::string_view::npos) return false;
  const std::string_view lead = before.substr(0, start + 1);
  if (!lead.ends_with(kLineEnd) && !lead.ends_with(kErased)) return false;
  // A name of nothing but spaces gives npos here; the min turns that into the whole length, so
  // *room becomes empty.
  name.remove_prefix(std::min(name.find_first_not_of(' '), name.size()));
  if (room) *room = std::string(name);
  return true;
}

std::string Expand(std::string text, const std::string& name, const std::string& password) {
  for (const auto& [field, value] :
       {std::pair{"{name}"s, name}, std::pair{"{password}"s, password}}) {
    for (size_t at = text.find(field); at != std::string::npos; at = text.find(field, at)) {
      text.replace(at, field.size(), value);
      // Steps past the inserted value, so a value that itself holds the field is not expanded
      // again without end.
      at += value.size();
    }
  }
  return text;
}

Step CommandStep(const std::string& name, const std::string& key) {
  Step step;
  step.name = name;
  step.keys = key;
  step.rules = {kMore};
  step.refusals = {"Not logged in!", " is not recognized."};
  return step;
}

Step ConnectStep() {
  Step step;
  step.name = "connect";
  step.connect = true;
  step.rules = {kMore};
  return step;
}

Step LogoffStep() {
  Step step;
  step.name = "logoff";
  step.keys = "t";
  step.rules = {{"Disconnect from Tarn? (y/n)\0"s, "y"}, kMore};
  step.end = End::kClosed;
  return step;
}

Step LoginStep() {
  Step login;
  login.name = "login";
  login.keys = "l";
  login.rules = {
      {"Enter username (leave blank for new): \0"s, "{name}\r"}, kPassword, kCatchUp, kMore};
  login.refusals = {"is already logged in!", "Bad password.", "Login Failed."};
  return login;
}

std::vector<Step> SessionSteps(std::chrono::milliseconds connectTimeout) {
  Step connect = ConnectStep();
  connect.timeout = connectTimeout;
  // Keeps timeout at 0, the run's own limit, while the mass connect before it has connectTimeout.
  // PeerSessionSteps cuts this list after its first three steps, so connect, reconnect and login
  // must stay in front.
  Step reconnect = ConnectStep();
  reconnect.name = "reconnect";
  reconnect.retry = true;
  reconnect.oneAtATime = true;
  return {connect,
          reconnect,
          LoginStep(),
          CommandStep("known", "k"),
          CommandStep("who", "w"),
          CommandStep("goto", "g"),
          LogoffStep()};
}

std::vector<Step> CreationSteps() {
  Step create;
  create.name = "create";
  create.keys = "l";
  // The empty answer leads to the account questions. The later "Enter username: " tail cannot
  // match this first prompt, which ends in "new): ", so the two are answered differently.
  create.rules = {{"Enter username (leave blank for new): \0"s, "\r"},
                  {"Create a new account? (Y/N) \0"s, "y"},
                  {"Enter username: \0"s, "{name}\r"},
                  kPassword,
                  {"Is this correct? (Y/N)\r\n\0"s, "y"},
                  {"(Usually 80): \0"s, "80\r"},
                  {"(Usually 24): \0"s, "24\r"},
                  {"now? \0"s, "n"},
                  kCatchUp,
                  kMore};
  create.refusals = {"Fortress mode", "Invalid username.", "Invalid password.",
                     "could not be saved", "Login Failed."};
  create.note = "We already have a ";
  Step connect = ConnectStep();
  connect.oneAtATime = true;
  return {connect, create, LogoffStep()};
}

namespace {

const std::string kMorePrompt = "< MORE >\0"s;

// Ends at the more prompt and leaves it unanswered for the next step's key. With kMore among the
// rules the caller would page on by itself.
Step ReadStep(const std::string& name, const std::string& key) {
  Step step;
  step.name = name;
  step.keys = key;
  step.end = End::kTail;
  step.endTail = kMorePrompt;
  return step;
}

// The editor from the room prompt: "e", the post's lines and an empty line,
// until its command prompt; then Save until the room prompt.
std::vector<Step> WritePostSteps(const std::string& text) {
  // The text travels as a rule's answer, so a "{name}" in it is still a placeholder here and
  // becomes each caller's own name later.
  Step write;
  write.name = "write";
  write.keys = "e";
  write.rules = {{"Enter post below: \r\n\0\r\n\0"s, text + "\r"}};
  write.end = End::kTail;
  write.endTail = "] entry command: \0"s;
  Step save;
  save.name = "post saved";
  save.keys = "s";
  save.refusals = {"could not be saved"};
  return {write, save};
}

std::string PostText(const std::string& first) {
  std::string text = first + "\r";
  for (int line = 2; line <= kPeerPostLines; ++line) text += "line " + std::to_string(line) + "\r";
  return text;
}

Step GotoPeerStep() {
  return CommandStep("goto room", ".g" + std::string(kPeerRoom) + "\r");
}

}  // namespace

std::vector<Step> PeerSessionSteps(std::chrono::milliseconds connectTimeout,
                                   const std::string& tag) {
  std::vector<Step> steps = SessionSteps(connectTimeout);
  steps.resize(3);  // connect, reconnect, login
  steps.push_back(GotoPeerStep());
  steps.push_back(ReadStep("first post shown", "r"));
  steps.push_back(ReadStep("next post shown", " "));
  steps.push_back(ReadStep("third post shown", " "));
  Step stop;
  stop.name = "stop reading";
  stop.keys = "s";
  steps.push_back(stop);
  for (const Step& step : WritePostSteps(PostText("peer post by {name} in run " + tag)))
    steps.push_back(step);
  steps.push_back(LogoffStep());
  return steps;
}

std::vector<Step> PeerSetupSteps() {
  Step connect = ConnectStep();
  Step create;
  create.name = "create room";
  create.keys = ".er";
  create.rules = {{"Enter Room Name: \0"s, std::string(kPeerRoom) + "\r"},
                  {"Is This correct? \0"s, "y"},
                  {"description of this room? \0"s, "n"},
                  kMore};
  std::vector<Step> steps = {connect, LoginStep(), create, GotoPeerStep()};
  for (int post = 1; post <= 3; ++post) {
    for (const Step& step :
         WritePostSteps(PostText("post " + std::to_string(post) + " of the room")))
      steps.push_back(step);
  }
  steps.push_back(LogoffStep());
  return steps;
}

std::vector<Step> PeerCountSteps() {
  return {ConnectStep(), LoginStep(), GotoPeerStep(), LogoffStep()};
}

int MessageCount(const std::string& received) {
  // The prompt's count lines: the total ("N messages" or "1 message"), then
  // the unread ("M unread messages"); the last such pair is the prompt's.
  const size_t unread = received.rfind(" unread message");
  if (unread == std::string::npos) return -1;
  // In "12 messages\r\n3 unread messages" the search must end before " unread", or it would find
  // the " message" of the unread line. At position 0 the subtraction would wrap round and search
  // the whole text, hence the special case.
  const size_t at = received.rfind(" message", unread == 0 ? 0 : unread - 1);
  if (at == std::string::npos) return -1;
  size_t start = at;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(received[start - 1]))) --start;
  // Nine digits fit an int, so stoi below cannot overflow; no digits at all also counts as no
  // message count.
  if (start == at || at - start > 9) return -1;
  return std::stoi(received.substr(start, at - start));
}

Step EchoConnectStep() {
  Step step;
  step.name = "echo connect";
  step.connect = true;
  step.end = End::kConnected;
  return step;
}

Step EchoRoundStep() {
  Step step;
  step.name = "echo";
  step.keys = "ping\r\n";
  step.end = End::kTail;
  // Equal to the keys, so the round ends once the whole line is back, even if it arrives in
  // pieces.
  step.endTail = "ping\r\n";
  return step;
}

}  // namespace load
