// The control socket's requests (protocol/Control.h), run by the window's own
// handlers: each command does what the sysop would do in the window (select
// the item, fill the fields, press the button) on a model of its own, so the
// window's selection and what the operator typed there stay as they are, and
// the refusals, the order of effects and the log lines are the window's.
#include <algorithm>
#include <cctype>

#include "console/ConsoleThread.h"
#include "model/Room.h"
#include "protocol/Console.h"
#include "protocol/Control.h"
#include "protocol/Storage.h"

using namespace console;

// Lives on ControlRequest's stack while fScript points to it. A set fScript is what makes Refuse
// keep a text for the reply.
struct CConsoleThread::Script {
  std::string error;  // the first refusal
};

namespace {

constexpr const char* kNotOnline = " is not online.";
constexpr const char* kNoAccount = "There is no account named ";
constexpr const char* kNoRoom = "There is no room named ";
constexpr const char* kAccountInUse = " is logged in: kick the caller first.";
constexpr const char* kRoomKept = "The first room and Mail are never deleted.";
constexpr const char* kMailName = "Mail cannot be renamed.";
constexpr const char* kUnknownCommand = "Unknown command.";

// Drops leading spaces and lowers the case byte by byte: "  Main Hall" becomes "main hall". For an
// empty or all-blank text the search gives npos, which min cuts to the size, so substr returns an
// empty string instead of throwing.
std::string Folded(const std::string& text) {
  std::string out = text.substr(std::min(text.find_first_not_of(' '), text.size()));
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The item named exactly so, else the one that differs only in letter case
// and leading spaces (the first room's name starts with two).
int32_t IndexOf(const std::vector<std::string>& items, const std::string& name) {
  // The exact pass runs over the whole list first, so of "Anna" and "anna" each stays reachable by
  // its own spelling, whichever is listed first.
  auto exact = std::find(items.begin(), items.end(), name);
  if (exact != items.end()) return int32_t(exact - items.begin());
  for (size_t i = 0; i < items.size(); ++i)
    if (Folded(items[i]) == Folded(name)) return int32_t(i);
  return -1;
}

// The message a list would send for item i, so the window's selection handlers can be called
// directly.
kit::Message Selection(uint32_t code, int32_t i) {
  kit::Message m(code);
  m.AddInt32(kFieldSelection, i);
  return m;
}

std::string ListText(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += item + "\n";
  return text;
}

}  // namespace

// Runs one request on the looper's thread. The handlers all work on fModel, so the window's model
// is moved aside, a scratch one takes its place for the command, and the window's is put back
// before the reply is sent.
void CConsoleThread::ControlRequest(kit::Message& request) {
  KIT_DCHECK_ON_LOOPER();
  const std::string command = request.FindString(control::kFieldCommand);
  kit::Message reply(kit::kNone);
  if (command == control::kQuit) {
    // Answered first: the Quit sequence ends the socket's service too.
    reply.AddInt32(control::kFieldStatus, 0);
    request.SendReply(std::move(reply));
    // On the window's model, so the window shows the callers leaving; a
    // question on the way is answered as tarnctl's other questions are.
    Script quitting;
    fScript = &quitting;
    kit::Message quit(console::kQuitButton);
    QuitButtonDown(quit);
    // Cleared before the function returns, as it points to a local.
    fScript = nullptr;
    return;
  }
  Script script;
  // From here to the move back, fModel is the scratch model. RunControl may return early at many
  // points, but each return comes back here, so the window's model is always restored.
  ConsoleModel window = std::move(fModel);
  fModel = ConsoleModel();
  fScript = &script;
  // The scratch model starts as the window did, from the storage.
  kit::Message revert(kRevertPressed);
  SettingsRevert(revert);
  // The names in a request are looked up in the model's lists, so these must be filled before the
  // command runs.
  RefreshAfterControl();
  RunControl(command, request, &reply);
  fScript = nullptr;
  fModel = std::move(window);
  // The window's model was aside while the command ran, so it is brought up to date from the
  // storage and the registry only now.
  RefreshAfterControl();
  reply.AddInt32(control::kFieldStatus, script.error.empty() ? 0 : 1);
  if (!script.error.empty()) reply.AddString(control::kFieldError, script.error);
  // The window shows the change by the time the request is answered.
  Publish();
  request.SendReply(std::move(reply));
}

// Run twice for a request: on the scratch model before the command, and on the window's after it.
void CConsoleThread::RefreshAfterControl() {
  fModel.Change(kFortressBox).ticked =
      PostToStorageThread(kit::Message(storage::kGetFortressMode)).FindBool(storage::kFieldMode);
  FetchOnlineUsers();
  InitializeRoomsList();
}

// Stands in for the sysop at an alert. One button means a plain notice, whose text becomes the
// request's refusal; with more buttons it is a question, answered with the first button (index 0)
// and not counted as a refusal.
int CConsoleThread::ScriptAlert(const AlertRequest& alert) {
  if (alert.buttons.size() == 1) Refuse(alert.text);
  return 0;
}

// Only the first text is kept, so a later alert that follows from the first refusal does not hide
// the cause. Without a script it does nothing.
void CConsoleThread::Refuse(const std::string& text) {
  if (fScript && fScript->error.empty()) fScript->error = text;
}

// Looks the name up in the list, then runs the window's own handler, which fills the panel that
// the later steps read and change. On false the refusal is already recorded and the caller just
// returns.
bool CConsoleThread::SelectUser(const std::string& name) {
  const int32_t i = IndexOf(fModel.Get(kAllUsers).items, name);
  if (i < 0) return Refuse(kNoAccount + name + "."), false;
  kit::Message select = Selection(kAllUsersSelected, i);
  AllUsersSelected(select);
  // Deleted meanwhile: the panel shows no account.
  if (fModel.Get(kLoginField).text.empty()) return Refuse(kNoAccount + name + "."), false;
  return true;
}

bool CConsoleThread::SelectOnline(const std::string& name) {
  const int32_t i = IndexOf(fModel.Get(kOnlineUsers).items, name);
  if (i < 0) return Refuse(name + kNotOnline), false;
  kit::Message select = Selection(kOnlineUsersSelected, i);
  OnlineUsersSelected(select);
  return true;
}

bool CConsoleThread::SelectRoom(const std::string& name) {
  const int32_t i = IndexOf(fModel.Get(kRooms).items, name);
  if (i < 0) return Refuse(kNoRoom + name + "."), false;
  kit::Message select = Selection(kRoomSelected, i);
  RoomSelect(select);
  // The handler can end with no room selected although the list had the name; that counts as no
  // such room, and nothing is applied.
  if (fModel.Get(kRooms).selected < 0) return Refuse(kNoRoom + name + "."), false;
  return true;
}

// One Apply serves accounts, rooms and board settings alike, so the caller selects the item and
// records the new values first.
void CConsoleThread::PressApply() {
  kit::Message apply(kApplyPressed);
  SettingsApply(apply);
}

// Reads the panel that SelectUser has just filled, so it must follow a successful selection. Width
// and length are text there; an empty field is sent as 0.
void CConsoleThread::ShowControlUser(kit::Message* reply) const {
  reply->AddString(control::kFieldLogin, fModel.Get(kLoginField).text);
  reply->AddInt32(control::kFieldWidth, ReadDecimal(fModel.Get(kWidthField).text));
  reply->AddInt32(control::kFieldLength, ReadDecimal(fModel.Get(kLengthField).text));
  reply->AddBool(control::kFieldTwit, fModel.Get(kTwitBox).ticked);
  reply->AddBool(control::kFieldLoggedIn, fModel.Get(kLoggedInBox).ticked);
  reply->AddString(control::kFieldBio, fModel.Get(kUserInfo).text);
}

// Adds only a command's own results to the reply. Refusals go to fScript, from which
// ControlRequest makes the status and error, so a plain return is enough to end a refused command.
void CConsoleThread::RunControl(const std::string& command, const kit::Message& request,
                                kit::Message* reply) {
  const std::string name = request.FindString(control::kFieldName);
  const std::string value = request.FindString(control::kFieldValue);
  const std::string text = request.FindString(control::kFieldText);
  if (command == control::kWho) {
    reply->AddString(control::kFieldItems, ListText(fModel.Get(kOnlineUsers).items));
  } else if (command == control::kKick) {
    if (!SelectOnline(name)) return;
    kit::Message kick(kKickPressed);
    KickUser(kick);
  } else if (command == control::kUsers) {
    reply->AddString(control::kFieldItems, ListText(fModel.Get(kAllUsers).items));
  } else if (command == control::kUserShow) {
    if (SelectUser(name)) ShowControlUser(reply);
  } else if (command == control::kUserAdd) {
    fModel.Record(kNewUserNameField).text = name;
    kit::Message add(kNewUserPressed);
    NewUser(add);
    // A refused name must not go on: SelectUser could find an account that already has it, and the
    // password below would be applied to that one.
    if (!fScript->error.empty() || !SelectUser(name)) return;
    fModel.Record(kPasswordField).text = text;
    PressApply();
  } else if (command == control::kUserDelete) {
    if (!SelectUser(name)) return;
    // A disabled button cannot be pressed in the window, but this code calls the handler directly,
    // so it has to test the state that the selection left.
    if (!fModel.Get(kDeleteUserButton).enabled) return Refuse(name + kAccountInUse);
    kit::Message remove(kDeleteUserPressed);
    DeleteUser(remove);
  } else if (command == control::kUserPassword || command == control::kUserSet) {
    if (!SelectUser(name)) return;
    // The password field's state stands for the whole panel: when it is disabled, none of the
    // account's settings is changed.
    if (!fModel.Get(kPasswordField).enabled) return Refuse(name + kAccountInUse);
    // For kUserSet, value names the setting and text holds what to put in it.
    if (command == control::kUserPassword) {
      fModel.Record(kPasswordField).text = text;
    } else if (value == "width") {
      fModel.Record(kWidthField).text = text;
    } else if (value == "length") {
      fModel.Record(kLengthField).text = text;
    } else if (value == "twit") {
      // Any text other than "on" clears the box.
      fModel.Record(kTwitBox).ticked = text == "on";
    } else if (value == "bio") {
      fModel.Record(kUserInfo).text = text;
    } else {
      // Leaves before PressApply, so an unknown setting applies nothing.
      return Refuse(kUnknownCommand);
    }
    PressApply();
  } else if (command == control::kRooms) {
    reply->AddString(control::kFieldItems, ListText(fModel.Get(kRooms).items));
  } else if (command == control::kRoomShow) {
    if (!SelectRoom(name)) return;
    reply->AddString(control::kFieldRoomName, fModel.Get(kRoomNameField).text);
    reply->AddString(control::kFieldInfo, fModel.Get(kRoomInfo).text);
  } else if (command == control::kRoomAdd) {
    RunRoomAdd(name);
  } else if (command == control::kRoomRename || command == control::kRoomInfo) {
    if (!SelectRoom(name)) return;
    if (command == control::kRoomInfo) {
      // Set without looking at the name field's state: a room that cannot be renamed can still get
      // a new info text.
      fModel.Record(kRoomInfo).text = text;
    } else if (!fModel.Get(kRoomNameField).enabled) {
      return Refuse(kMailName);
    } else {
      fModel.Record(kRoomNameField).text = request.FindString(control::kFieldNewName);
    }
    PressApply();
  } else if (command == control::kRoomDelete) {
    if (!SelectRoom(name)) return;
    if (!fModel.Get(kDeleteRoomButton).enabled) return Refuse(kRoomKept);
    kit::Message remove(kDeleteRoomPressed);
    DeleteRoom(remove);
  } else if (command == control::kSettings) {
    reply->AddBool(control::kFieldFortress, fModel.Get(kFortressBox).ticked);
    reply->AddString(control::kFieldMore, fModel.Get(kMoreName).text);
    reply->AddInt32(control::kFieldMaxPosts, ReadDecimal(fModel.Get(kMaxPosts).text));
  } else if (command == control::kSettingsSet) {
    if (value == "fortress") {
      // The box acts through its own handler as soon as it is toggled, so this setting returns
      // without an Apply.
      kit::Message box(kFortressToggled);
      box.AddBool(kFieldTicked, text == "on");
      return FortressBox(box);
    }
    if (value == "more") {
      fModel.Record(kMoreName).text = text;
    } else if (value == "max-posts") {
      fModel.Record(kMaxPosts).text = text;
    } else {
      return Refuse(kUnknownCommand);
    }
    PressApply();
  } else {
    Refuse(kUnknownCommand);
  }
}

// Makes a room under the name the New Room button gives it, finds it by comparing the list before
// and after, then renames it through the panel.
void CConsoleThread::RunRoomAdd(const std::string& name) {
  // The window makes "RoomN" and the sysop renames it; a name that rename
  // would refuse is refused before any room is made.
  kit::Message get(storage::kGetRoom);
  get.AddString(storage::kFieldRoomName, name);
  get.AddInt16(storage::kFieldDirection, storage::kDirectionSameName);
  if (PostToStorageThread(get).FindOwned<CRoom>(storage::kFieldRoom))
    return Refuse(name + " already exists.");
  if (!name.empty() && name[0] == ' ')
    return Refuse("Only the first room and Mail may start with a space.  Please try again.");
  // A copy, not a reference: RoomsNewRoom changes the list, and the comparison needs the old one.
  const std::vector<std::string> before = fModel.Get(kRooms).items;
  kit::Message add(kNewRoomPressed);
  RoomsNewRoom(add);
  if (!fScript->error.empty()) return;
  const std::vector<std::string>& after = fModel.Get(kRooms).items;
  for (size_t i = 0; i < after.size(); ++i) {
    // With "Mail" and "Room2" before and "Mail", "Room2", "Room3" after, the first two are skipped
    // and index 2 is selected.
    if (std::find(before.begin(), before.end(), after[i]) != before.end()) continue;
    kit::Message select = Selection(kRoomSelected, int32_t(i));
    RoomSelect(select);
    fModel.Record(kRoomNameField).text = name;
    // Returns at the first new item; the loop must not go on, as the handlers may have rebuilt the
    // list that after refers to.
    return PressApply();
  }
}
