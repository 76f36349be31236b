/*
 * Turns tarnctl's arguments into a request for the board and the board's reply into printable
 * text, without doing any socket or stream work itself. ParseCommand separates options from words,
 * finds the row of kShapes that fits, checks the count, and lets Fill add the operands and note
 * what standard input must supply. The caller reads that input, sends the request and passes the
 * reply to FormatReply, where the command's name picks the layout. A new command needs a row in
 * kShapes, a branch in Fill if its operands need checks, and one in FormatReply if it prints
 * something.
 */
#include "tarnctl/Command.h"

#include <cstdio>

#include "protocol/Control.h"

namespace tarnctl {

const char* const kUsage =
    "usage: tarnctl [--data-dir DIR] [--json] [--] COMMAND\n"
    "  who                          who is online\n"
    "  kick NAME                    ends a caller's connection\n"
    "  users                        every account\n"
    "  user show NAME\n"
    "  user add NAME --password-stdin\n"
    "  user delete NAME\n"
    "  user password NAME           the new password from standard input\n"
    "  user set NAME width N | length N | twit on|off | bio -\n"
    "  rooms                        every room\n"
    "  room show NAME\n"
    "  room add NAME\n"
    "  room rename OLD NEW\n"
    "  room delete NAME\n"
    "  room info NAME -             the information from standard input\n"
    "  settings\n"
    "  settings set fortress on|off | more TEXT | max-posts N\n"
    "  texts install [--from DIR]   the written banners and help over their\n"
    "                               placeholders (no board needs to run)\n"
    "  quit                         shuts the board down\n";

namespace {

// Digits only: a sign, a space or an empty text is refused. How large the number may be is not
// checked here.
bool IsNumber(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

struct Shape {
  const char* name;  // as protocol/Control.h names it
  int words;         // the command's own words ("user show": 2)
  int operands;      // the words after them
};

// Operands include literal markers: user add counts 2 because --password-stdin is one of them, and
// room info counts 2 because of its closing "-".
constexpr Shape kShapes[] = {
    {control::kWho, 1, 0},          {control::kKick, 1, 1},     {control::kUsers, 1, 0},
    {control::kUserShow, 2, 1},     {control::kUserAdd, 2, 2},  {control::kUserDelete, 2, 1},
    {control::kUserPassword, 2, 1}, {control::kUserSet, 2, 3},  {control::kRooms, 1, 0},
    {control::kRoomShow, 2, 1},     {control::kRoomAdd, 2, 1},  {control::kRoomRename, 2, 2},
    {control::kRoomDelete, 2, 1},   {control::kRoomInfo, 2, 2}, {control::kSettings, 1, 0},
    {control::kSettingsSet, 2, 2},  {control::kQuit, 1, 0},     {control::kTextsInstall, 2, 0},
};

// The command's arguments after its words: what the request carries.
bool Fill(const Shape& shape, const std::vector<std::string>& ops, Command* command,
          std::string* error) {
  kit::Message& r = command->request;
  const std::string name = shape.name;
  // ParseCommand has already matched the operand count, so ops[0] exists. For settings set the
  // first operand is a setting rather than a name, and goes into kFieldValue below.
  if (shape.operands > 0 && name != control::kSettingsSet) r.AddString(control::kFieldName, ops[0]);
  if (name == control::kUserAdd) {
    // The comma expression stores the reason in *error, then yields false as the result of Fill.
    if (ops[1] != "--password-stdin") return *error = "user add needs --password-stdin", false;
    command->input = Input::kPassword;
  } else if (name == control::kUserPassword) {
    command->input = Input::kPassword;
  } else if (name == control::kUserSet) {
    const std::string& what = ops[1];
    const std::string& value = ops[2];
    r.AddString(control::kFieldValue, what);
    if (what == "width" || what == "length") {
      if (!IsNumber(value)) return *error = what + " needs a number", false;
    } else if (what == "twit") {
      if (value != "on" && value != "off") return *error = "twit is on or off", false;
    } else if (what == "bio") {
      if (value != "-") return *error = "bio is read from standard input: bio -", false;
      command->input = Input::kText;
    } else {
      return *error = "user set changes width, length, twit or bio", false;
    }
    // For bio this is just the "-"; the caller replaces it with what it reads, because input is
    // then kText.
    command->text = value;
  } else if (name == control::kRoomRename) {
    r.AddString(control::kFieldNewName, ops[1]);
  } else if (name == control::kRoomInfo) {
    if (ops[1] != "-")
      return *error = "room info is read from standard input: room info NAME -", false;
    command->input = Input::kText;
  } else if (name == control::kSettingsSet) {
    const std::string& what = ops[0];
    r.AddString(control::kFieldValue, what);
    if (what == "fortress") {
      if (ops[1] != "on" && ops[1] != "off") return *error = "fortress is on or off", false;
    } else if (what == "max-posts") {
      if (!IsNumber(ops[1])) return *error = "max-posts needs a number", false;
    } else if (what != "more") {
      return *error = "settings set changes fortress, more or max-posts", false;
    }
    // A value for more is taken unchecked, even an empty one.
    command->text = ops[1];
  }
  return true;
}

}  // namespace

bool ParseCommand(const std::vector<std::string>& args, Command* command, std::string* error) {
  std::vector<std::string> words;
  bool options = true;  // until "--": after it, a word may start with "--"
  for (size_t i = 0; i < args.size(); ++i) {
    // A lone "-" lacks the prefix and stays a word, as bio and room info need. --password-stdin
    // stays one too, since it is counted among user add's operands.
    if (!options || args[i] == "--password-stdin" || args[i].rfind("--", 0) != 0) {
      words.push_back(args[i]);
    } else if (args[i] == "--") {
      options = false;
    } else if (args[i] == "--json") {
      command->json = true;
    } else if (args[i] == "--help") {
      // Returns before the words are looked at, so --help succeeds without a command or with an
      // unknown one.
      command->help = true;
      return true;
    } else if (args[i] == "--from") {
      // An empty directory is refused because an empty textsSource means the default. The argument
      // that follows is consumed as it stands, even if it begins with "--".
      if (i + 1 == args.size() || args[i + 1].empty())
        return *error = "--from needs a directory", false;
      command->textsSource = args[++i];
    } else if (args[i] == "--data-dir") {
      if (i + 1 == args.size() || args[i + 1].empty())
        return *error = "--data-dir needs a directory", false;
      command->dataDirectory = args[++i];
    } else {
      return *error = "unknown option " + args[i], false;
    }
  }
  if (words.empty()) return *error = "no command", false;
  for (const Shape& shape : kShapes) {
    // The candidate is built to the row's length: given "user show Ann", a one-word row is
    // compared with "user" and a two-word row with "user show".
    std::string name = words[0];
    if (shape.words == 2 && words.size() >= 2) name += " " + words[1];
    // The count test keeps out a single quoted argument such as "user show", which equals the name
    // but has no second word to step over.
    if (name != shape.name || (shape.words == 2 && words.size() < 2)) continue;
    // "settings" alone and "settings set" share their first word.
    if (shape.words == 1 && words.size() > 1 && name == control::kSettings) continue;
    // For "room rename Old New" the sum is 2 + 2, matching four words. Any other count stops here,
    // before Fill indexes the operands.
    if (int(words.size()) != shape.words + shape.operands)
      return *error = std::string(shape.name) + ": wrong number of arguments", false;
    command->request = kit::Message(control::kRequest);
    command->request.AddString(control::kFieldCommand, shape.name);
    return Fill(shape, std::vector<std::string>(words.begin() + shape.words, words.end()), command,
                error);
  }
  return *error = "unknown command " + words[0], false;
}

// The newline must go first to expose a carriage return before it: "pw\r\n" becomes "pw". At most
// one of each is removed, and spaces are kept.
std::string PasswordLine(std::string input) {
  if (!input.empty() && input.back() == '\n') input.pop_back();
  if (!input.empty() && input.back() == '\r') input.pop_back();
  return input;
}

namespace {

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// Each item ends with a newline rather than being separated by one: "Ann\nBen\n" gives two items,
// and an empty field gives none.
std::vector<std::string> Items(const kit::Message& reply) {
  std::vector<std::string> items;
  const std::string text = reply.FindString(control::kFieldItems);
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    items.push_back(text.substr(start, end - start));
  return items;
}

// One detail of a "show": its label, its JSON key, and its value (a JSON
// value, and the plain one).
struct Detail {
  const char* label;
  const char* key;
  std::string json, plain;
};

// The JSON form is quoted here so that Details can append it untouched; Number and Flag leave
// theirs bare.
Detail Text(const char* label, const char* key, const std::string& value) {
  return {label, key, Quoted(value), value};
}
Detail Number(const char* label, const char* key, int32_t value) {
  return {label, key, std::to_string(value), std::to_string(value)};
}
Detail Flag(const char* label, const char* key, bool value) {
  return {label, key, value ? "true" : "false", value ? "on" : "off"};
}

std::string Details(const std::vector<Detail>& details, bool json) {
  std::string out;
  for (const Detail& d : details) {
    if (json) {
      // out is empty only before the first detail, which therefore opens the object; later ones
      // get a comma.
      out += (out.empty() ? "{" : ",") + Quoted(d.key) + ":" + d.json;
    } else {
      // A text of several lines goes below its label.
      out += std::string(d.label) + ":";
      // back() is reached only when the text holds a newline, so it is not called on an empty one.
      // An empty value prints just the label and colon.
      if (d.plain.find('\n') == std::string::npos)
        out += (d.plain.empty() ? "" : " ") + d.plain + "\n";
      else
        out += "\n" + d.plain + (d.plain.back() == '\n' ? "" : "\n");
    }
  }
  return json ? out + "}\n" : out;
}

}  // namespace

std::string FormatReply(const std::string& name, const kit::Message& r, bool json) {
  using namespace control;
  if (name == kWho || name == kUsers || name == kRooms) {
    std::string out;
    for (const std::string& item : Items(r))
      out += json ? (out.empty() ? "[" : ",") + Quoted(item) : item + "\n";
    // With no items the loop never wrote the opening bracket, so it is added here: JSON shows []
    // and plain output is empty.
    return json ? (out.empty() ? "[" : out) + "]\n" : out;
  }
  if (name == kUserShow)
    return Details({Text("Name", "name", r.FindString(kFieldLogin)),
                    Number("Width", "width", r.FindInt32(kFieldWidth)),
                    Number("Length", "length", r.FindInt32(kFieldLength)),
                    Flag("Twit", "twit", r.FindBool(kFieldTwit)),
                    Flag("Logged in", "loggedIn", r.FindBool(kFieldLoggedIn)),
                    Text("Bio", "bio", r.FindString(kFieldBio))},
                   json);
  if (name == kRoomShow)
    return Details({Text("Name", "name", r.FindString(kFieldRoomName)),
                    Text("Info", "info", r.FindString(kFieldInfo))},
                   json);
  if (name == kSettings)
    return Details({Flag("Fortress", "fortress", r.FindBool(kFieldFortress)),
                    Text("More", "more", r.FindString(kFieldMore)),
                    Number("Max posts", "maxPosts", r.FindInt32(kFieldMaxPosts))},
                   json);
  return "";
}

}  // namespace tarnctl
