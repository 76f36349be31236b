#include "console/ConsoleThread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "kit/Log.h"
#include "kit/Thread.h"
#include "kit/Time.h"
#include "model/Room.h"
#include "model/User.h"
#include "protocol/Application.h"
#include "protocol/Console.h"
#include "protocol/Control.h"
#include "protocol/Online.h"
#include "protocol/Storage.h"

namespace {

using Handler = void (CConsoleThread::*)(kit::Message&);
using namespace console;

constexpr const char* kPasswordUnchanged = "(unchanged)";
constexpr const char* kNewRoomInfo = "This is a blank room created at the console.";
constexpr const char* kUnreadableAccount =
    "This account's file could not be read; nothing was changed.";

// The position of name among items; -1 when it is not there.
int32_t IndexOf(const std::vector<std::string>& items, const std::string& name) {
  auto it = std::find(items.begin(), items.end(), name);
  return it == items.end() ? -1 : int32_t(it - items.begin());
}

// Gives a list new items; the item chosen before stays chosen wherever it
// now stands, and nothing is chosen once it is gone.
void Refill(Control& list, std::vector<std::string> items) {
  const bool chosen = list.selected >= 0 && size_t(list.selected) < list.items.size();
  const std::string name = chosen ? list.items[size_t(list.selected)] : std::string();
  list.items = std::move(items);
  list.selected = chosen ? IndexOf(list.items, name) : -1;
}

// Stops the threads and waits (bounded) until they are gone.
void StopAndWait(const std::vector<kit::ThreadHandle>& threads) {
  for (const auto& t : threads) t->Stop();
  for (const auto& t : threads) t->JoinFor(std::chrono::seconds(2));
}

}  // namespace

CConsoleThread::CConsoleThread(ConsolePeers peers)
    : Looper(app::kConsoleThread, app::kQueueCapacity), fPeers(std::move(peers)) {
  if (!fPeers.view) fPeers.view = std::make_shared<HeadlessView>();
  fPeers.view->Attach([console = GetMessenger()](const Action& action) {
    kit::Message m(action.code == 0 ? kControlEdited : action.code);
    if (action.code == 0) {
      m.AddString(kFieldControl, action.control);
      m.AddString(kFieldText, action.text);
    }
    m.AddBool(kFieldTicked, action.ticked);
    m.AddInt32(kFieldSelection, action.selection);
    // An operator's action comes at a person's pace: it is queued even when
    // callers' requests fill the queue, never dropped (Quit above all).
    console.PostNotice(std::move(m));
  });
  fModel.Change(kFortressBox).ticked =
      PostToStorageThread(kit::Message(storage::kGetFortressMode)).FindBool(storage::kFieldMode);
  ShowMaxPosts();
  fModel.Change(kMoreName).text =
      PostToStorageThread(kit::Message(storage::kGetMorePrompt)).FindString(storage::kFieldMore);
  fModel.Change(kPasswordField).placeholder = kPasswordUnchanged;
  InitializeRoomsList();
  // From here on the registry tells of every change to the callers online.
  kit::Message watch(online::kWatch);
  watch.AddMessenger(online::kFieldWatcher, GetMessenger());
  PostToRegistry(watch);
  FetchOnlineUsers();
  Publish();
}

CConsoleThread::~CConsoleThread() = default;

void CConsoleThread::LooperStarted() {
  // Hashes run on a worker (HashOffLooper), never here.
  kit::ForbidSlowWorkOnThisThread();
}

void CConsoleThread::MessageReceived(kit::Message& message) {
  static const struct {
    uint32_t code;
    Handler handler;
  } kHandlers[] = {
      {online::kOnlineChanged, &CConsoleThread::OnlineChanged},
      {console::kQuitButton, &CConsoleThread::QuitButtonDown},
      {kQuitPressed, &CConsoleThread::QuitPressed},
      {console::kUserAdded, &CConsoleThread::UserAdded},
      {console::kRoomAdded, &CConsoleThread::RoomAdded},
      {kAllUsersSelected, &CConsoleThread::AllUsersSelected},
      {kOnlineUsersSelected, &CConsoleThread::OnlineUsersSelected},
      {kKickPressed, &CConsoleThread::KickUser},
      {kNewUserPressed, &CConsoleThread::NewUser},
      {kDeleteUserPressed, &CConsoleThread::DeleteUser},
      {kRoomSelected, &CConsoleThread::RoomSelect},
      {kNewRoomPressed, &CConsoleThread::RoomsNewRoom},
      {kDeleteRoomPressed, &CConsoleThread::DeleteRoom},
      {kApplyPressed, &CConsoleThread::SettingsApply},
      {kRevertPressed, &CConsoleThread::SettingsRevert},
      {kFortressToggled, &CConsoleThread::FortressBox},
      {kControlEdited, &CConsoleThread::ControlEdited},
      {control::kRequest, &CConsoleThread::ControlRequest},
  };
  for (const auto& h : kHandlers) {
    if (h.code == message.what) {
      (this->*h.handler)(message);
      return Publish();
    }
  }
  Looper::MessageReceived(message);
}

void CConsoleThread::Publish() {
  if (fModel.Version() == fPublished) return;
  fPublished = fModel.Version();
  fPeers.view->Show(fModel);
}

int CConsoleThread::Alert(AlertRequest alert) {
  // A control request answers its own alerts (ConsoleControl.cpp).
  if (fScript) return ScriptAlert(alert);
  // The operator sees the window as it stands behind the alert.
  Publish();
  return fPeers.view->Alert(alert);
}

bool CConsoleThread::IsOnline(const std::string& name) const {
  return std::find(fOnlineNames.begin(), fOnlineNames.end(), name) != fOnlineNames.end();
}

void CConsoleThread::OnlineChanged(kit::Message&) {
  KIT_DCHECK_ON_LOOPER();
  FetchOnlineUsers();
}

void CConsoleThread::FetchOnlineUsers() {
  const std::string text =
      PostToRegistry(kit::Message(online::kGetOnlineNames)).FindString(online::kFieldNames);
  std::vector<std::string> names;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    names.push_back(text.substr(start, end - start));
  fOnlineNames = std::move(names);
  ShowOnlineUsers();
  // Someone logged in or out: the account list is read again, as at every
  // change of who is online.
  InitializeUsersList();
}

void CConsoleThread::UserAdded(kit::Message&) {
  KIT_DCHECK_ON_LOOPER();
  InitializeUsersList();
}

void CConsoleThread::RoomAdded(kit::Message&) {
  KIT_DCHECK_ON_LOOPER();
  InitializeRoomsList();
}

void CConsoleThread::ShowOnlineUsers() {
  Refill(fModel.Change(kOnlineUsers), fOnlineNames);
}

void CConsoleThread::FillList(const char* id, uint32_t code, const char* field) {
  const std::string text = PostToStorageThread(kit::Message(code)).FindString(field);
  std::vector<std::string> items;
  // Text after the last newline is no complete name and is left out.
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    items.push_back(text.substr(start, end - start));
  Refill(fModel.Change(id), std::move(items));
}

void CConsoleThread::InitializeUsersList() {
  FillList(kAllUsers, storage::kGetUsersList, storage::kFieldTheUsersList);
  FollowShownUser();
}

void CConsoleThread::FollowShownUser() {
  if (fShownUser.empty()) return;
  const int32_t i = IndexOf(fModel.Get(kAllUsers).items, fShownUser);
  // Deleted: the panel holds nothing, and Delete User has nothing to delete.
  if (i < 0) return ShowNoUser();
  const bool online = IsOnline(fShownUser);
  // What the operator typed in the panel stays while the account's state
  // is as shown.
  if (online == fModel.Get(kLoggedInBox).ticked) return;
  std::unique_ptr<CUser> user = GetUserNamed(fShownUser);
  if (!user) return ShowNoUser();
  // A caller who left is chosen among all accounts, where Delete User
  // finds him.
  if (!online && fModel.Get(kOnlineUsers).selected < 0 && fModel.Get(kAllUsers).selected < 0)
    fModel.Change(kAllUsers).selected = i;
  ShowUser(*user, online);
}

void CConsoleThread::InitializeRoomsList() {
  const bool chosen = fModel.Get(kRooms).selected >= 0;
  FillList(kRooms, storage::kGetRoomsList, storage::kFieldTheRoomsList);
  // The room shown is gone (deleted, or renamed elsewhere).
  if (chosen && fModel.Get(kRooms).selected < 0) ShowNoRoom();
}

void CConsoleThread::ControlEdited(kit::Message& request) {
  KIT_DCHECK_ON_LOOPER();
  const std::string id = request.FindString(kFieldControl);
  if (!fModel.Controls().count(id)) return;
  Control& control = fModel.Record(id);
  if (id == kTwitBox) {
    control.ticked = request.FindBool(kFieldTicked);
  } else {
    control.text = request.FindString(kFieldText);
  }
}

// --- Accounts ---------------------------------------------------------------

void CConsoleThread::AllUsersSelected(kit::Message& request) {
  KIT_DCHECK_ON_LOOPER();
  fModel.Record(kAllUsers).selected = request.FindInt32(kFieldSelection);
  SetUserInfo(kAllUsers, kOnlineUsers);
}

void CConsoleThread::OnlineUsersSelected(kit::Message& request) {
  KIT_DCHECK_ON_LOOPER();
  fModel.Record(kOnlineUsers).selected = request.FindInt32(kFieldSelection);
  SetUserInfo(kOnlineUsers, kAllUsers);
}

void CConsoleThread::SetUserInfo(const char* list, const char* other) {
  // The other list is cleared in the model only: the view applies it without
  // reporting a selection change, so its handler does not run.
  if (fModel.Get(other).selected >= 0) fModel.Change(other).selected = -1;
  const Control& source = fModel.Get(list);
  if (source.selected < 0 || size_t(source.selected) >= source.items.size()) return ShowNoUser();
  std::unique_ptr<CUser> user = GetUserNamed(source.items[size_t(source.selected)]);
  // An account removed meanwhile: the panel shows no record at all.
  if (!user) return ShowNoUser();
  ShowUser(*user, IsOnline(user->GetUsername()));
}

std::unique_ptr<CUser> CConsoleThread::GetUserNamed(const std::string& name) const {
  kit::Message request(storage::kGetUser);
  request.AddString(storage::kFieldUsername, name);
  return PostToStorageThread(request).TakeOwned<CUser>(storage::kFieldUser);
}

void CConsoleThread::ShowNoUser() {
  fShownUser.clear();
  for (const char* id : {kLoginField, kPasswordField, kWidthField, kLengthField}) {
    Control& field = fModel.Change(id);
    field.text.clear();
    field.enabled = false;
  }
  Control& info = fModel.Change(kUserInfo);
  info.text.clear();
  info.editable = false;
  for (const char* id : {kTwitBox, kLoggedInBox}) {
    Control& box = fModel.Change(id);
    box.ticked = false;
    box.enabled = false;
  }
  fModel.Change(kDeleteUserButton).enabled = false;
  fModel.Change(kKickButton).enabled = false;
}

void CConsoleThread::ShowUser(const CUser& user, bool online) {
  fShownUser = user.GetUsername();
  fModel.Change(kLoginField).text = user.GetUsername();
  // The stored password is a hash: the field starts empty, and only what
  // the operator types into it replaces the password.
  Control& password = fModel.Change(kPasswordField);
  password.text.clear();
  password.enabled = !online;
  Control& width = fModel.Change(kWidthField);
  width.text = std::to_string(user.GetScreenWidth());
  width.enabled = !online;
  Control& length = fModel.Change(kLengthField);
  length.text = std::to_string(user.GetPageLength());
  length.enabled = !online;
  Control& info = fModel.Change(kUserInfo);
  info.text = user.GetBiography();
  info.editable = !online;
  Control& twit = fModel.Change(kTwitBox);
  twit.ticked = user.GetTwit();
  twit.enabled = !online;
  fModel.Change(kLoggedInBox).ticked = online;
  fModel.Change(kDeleteUserButton).enabled = !online;
  fModel.Change(kKickButton).enabled = online;
}

void CConsoleThread::KickUser(kit::Message&) {
  KIT_DCHECK_ON_LOOPER();
  const std::string name = fModel.Get(kLoginField).text;
  if (Alert({"KickConfirm", "Are you sure you want to kick " + name + "?", {"Boot!", "Cancel"}}) !=
      0)
    return;
  kit::Message disconnect(online::kDisconnect);
  disconnect.AddString(online::kFieldUsername, name);
  const kit::Message ended = PostToRegistry(disconnect);
  // Not online (an offline account in the panel): nothing was ended.
  if (!ended.FindBool(online::kFieldDisconnected)) return;
  EndConnections({ended.FindMessenger(online::kFieldUserConnection)},
                 kit::SystemTime() + kKickWait);
  // Shows the caller gone and reads the account list again.
  FetchOnlineUsers();
  kit::Log("%s kicked from the console", name.c_str());
}

void CConsoleThread::NewUser(kit::Message&) {
  KIT_DCHECK_ON_LOOPER();
  const std::string name = fModel.Get(kNewUserNameField).text;
  if (name.empty()) {
    Alert({"a", "You will need to indicate a name for the new user.", {"OK"}});
    return;
  }
  CUser user(name, "", 80, 24);
  kit::Message check(storage::kDuplicateOK);
  check.AddLent(storage::kFieldUser, user);
  if (PostToStorageThread(check).FindBool(storage::kFieldDuplicated)) {
    Alert({"a", "We already have a " + user.GetUsername() + ".", {"OK"}});
    return;
  }
  // The new account's password is its own name, stored as a hash.
  user.SetPassword(name);
  if (!HashOffLooper(&user)) return;  // logged; nothing is created
  kit::Message add(storage::kAddUser);
  add.AddLent(storage::kFieldUser, user);
  if (!Stored(PostToStorageThread(add), "The account " + name + " could not be created")) return;
  fModel.Change(kNewUserNameField).text.clear();
  kit::Message revert(kRevertPressed);
  SettingsRevert(revert);
}

void CConsoleThread::DeleteUser(kit::Message&) {
  KIT_DCHECK_ON_LOOPER();
  const int32_t i = fModel.Get(kAllUsers).selected;
  if (i < 0) return;
  kit::Message request(storage::kGetUser);
  request.AddInt32(storage::kFieldUserNum, i);
  kit::Message reply = PostToStorageThread(request);
  const CUser* user = reply.FindOwned<CUser>(storage::kFieldUser);
  if (!user) return;
  if (ConfirmDelete(user->GetUsername() +
                        "? (Only the user is deleted: you will have to delete the user's "
                        "messages manually)",
                    storage::kDeleteUser, storage::kFieldUserNum, i)
          .what != 0)
    InitializeUsersList();
}

void CConsoleThread::ApplyUser() {
  const std::string name = fModel.Get(kLoginField).text;
  if (name.empty()) return;
  std::unique_ptr<CUser> user = GetUserNamed(name);
  if (!user) return;
  // A file that could not be read answers the defaults with no password;
  // written back, it would be an account that an empty password opens.
  if (user->GetPassword().empty()) {
    Alert({"a", kUnreadableAccount, {"OK"}});
    return;
  }
  const std::string password = fModel.Get(kPasswordField).text;
  if (!password.empty()) {
    user->SetPassword(password);
    if (!HashOffLooper(user.get())) return;  // logged; the account stays as it is
  }
  user->SetBiography(fModel.Get(kUserInfo).text);
  user->SetScreenWidth(std::max(ReadDecimal(fModel.Get(kWidthField).text), int32_t(20)));
  user->SetPageLength(std::max(ReadDecimal(fModel.Get(kLengthField).text), int32_t(1)));
  user->SetTwit(fModel.Get(kTwitBox).ticked);
  kit::Message save(storage::kSaveUser);
  save.AddLent(storage::kFieldUser, *user);
  if (!Stored(PostToStorageThread(save), "The account " + name + " could not be saved")) return;
  // The typed password is gone from the window once it is stored.
  if (!password.empty()) fModel.Change(kPasswordField).text.clear();
}

// --- Rooms ------------------------------------------------------------------

void CConsoleThread::RoomSelect(kit::Message& request) {
  KIT_DCHECK_ON_LOOPER();
  const int32_t i = request.FindInt32(kFieldSelection);
  fModel.Record(kRooms).selected = i;
  if (i < 0) return ShowNoRoom();
  std::unique_ptr<CRoom> room = GetRoomNumber(i);
  if (!room) {
    // The list no longer matches the storage: nothing is shown, and with no
    // selection Apply cannot write this panel into another room.
    fModel.Change(kRooms).selected = -1;
    return ShowNoRoom();
  }
  fModel.Change(kDeleteRoomButton).enabled = i > 1;
  Control& name = fModel.Change(kRoomNameField);
  name.enabled = i != 1;
  name.text = room->GetRoomname();
  Control& info = fModel.Change(kRoomInfo);
  info.editable = true;
  info.text = room->GetInformation();
}

void CConsoleThread::ShowNoRoom() {
  fModel.Change(kDeleteRoomButton).enabled = false;
  Control& name = fModel.Change(kRoomNameField);
  name.enabled = false;
  name.text.clear();
  Control& info = fModel.Change(kRoomInfo);
  info.editable = false;
  info.text.clear();
}

void CConsoleThread::RoomsNewRoom(kit::Message&) {
  KIT_DCHECK_ON_LOOPER();
  for (int n = 0;; ++n) {
    const std::string name = "Room" + std::to_string(n);
    kit::Message get(storage::kGetRoom);
    get.AddString(storage::kFieldRoomName, name);
    // Any spelling of the name taken (letter case, leading spaces) is taken.
    get.AddInt16(storage::kFieldDirection, storage::kDirectionSameName);
    if (PostToStorageThread(get).FindOwned<CRoom>(storage::kFieldRoom)) continue;
    kit::Message add(storage::kAddRoom);
    add.AddLent(storage::kFieldRoom, CRoom(name, kNewRoomInfo));
    Stored(PostToStorageThread(add), "The room " + name + " could not be created");
    break;
  }
  InitializeRoomsList();
}

void CConsoleThread::DeleteRoom(kit::Message&) {
  KIT_DCHECK_ON_LOOPER();
  const int32_t i = fModel.Get(kRooms).selected;
  // The first room and the Mail room are never deleted.
  if (i < 2) return;
  std::unique_ptr<CRoom> room = GetRoomNumber(i);
  if (!room) return;
  const kit::Message removed = ConfirmDelete(
      room->GetRoomname() + "? (All messages in this room will be automatically deleted)",
      storage::kDeleteRoom, storage::kFieldRoomNum, i);
  if (removed.what == 0) return;  // cancelled
  Stored(removed, "The room " + room->GetRoomname() + " could not be deleted");
  InitializeRoomsList();
}

std::unique_ptr<CRoom> CConsoleThread::GetRoomNumber(int32_t i) const {
  kit::Message get(storage::kGetRoom);
  get.AddInt32(storage::kFieldRoomNum, i);
  get.AddInt16(storage::kFieldDirection, storage::kDirectionNumber);
  return PostToStorageThread(get).TakeOwned<CRoom>(storage::kFieldRoom);
}

kit::Message CConsoleThread::ConfirmDelete(const std::string& what, uint32_t code,
                                           const char* field, int32_t i) {
  if (Alert({"DeleteConfirm", "Are you sure you want to delete " + what, {"Delete", "Cancel"}}) !=
      0)
    return kit::Message();
  kit::Message remove(code);
  remove.AddInt32(field, i);
  kit::Message reply = PostToStorageThread(remove);
  // A storage that did not answer still means the operator said Delete.
  if (reply.what == 0) reply.what = kit::kNone;
  return reply;
}

bool CConsoleThread::Stored(const kit::Message& reply, const std::string& what) {
  const int32_t status = reply.what == kit::kNone ? reply.FindInt32(storage::kFieldStatus) : EIO;
  if (status == 0) return true;
  // The storage has logged the failed write with its file.
  Alert({"a", what + " (" + std::strerror(status) + ").", {"OK"}});
  return false;
}

bool CConsoleThread::ApplyRoom() {
  const int32_t i = fModel.Get(kRooms).selected;
  if (i < 0) return true;
  std::string name = fModel.Get(kRoomNameField).text;
  if (i == 0) {
    name.erase(0, name.find_first_not_of(' ') == std::string::npos ? name.size()
                                                                   : name.find_first_not_of(' '));
    name = "  " + name;
  } else if (i >= 2 && !name.empty() && name[0] == ' ') {
    Alert({"a", "Only the first room and Mail may start with a space.  Please try again.", {"OK"}});
    return false;
  }
  kit::Message update(storage::kUpdateRoom);
  update.AddString(storage::kFieldName, name);
  update.AddString(storage::kFieldInfo, fModel.Get(kRoomInfo).text);
  update.AddInt32(storage::kFieldRoomNum, i);
  const kit::Message updated = PostToStorageThread(update);
  if (updated.what == kit::kNone && updated.FindInt32(storage::kFieldStatus) == EEXIST) {
    Alert({"a", name + " already exists.", {"OK"}});
    return false;
  }
  if (!Stored(updated, "The room " + name + " could not be saved")) return false;
  // Renamed: the room stays chosen under its new name when the list is
  // read again.
  Control& rooms = fModel.Change(kRooms);
  if (size_t(i) < rooms.items.size()) rooms.items[size_t(i)] = name;
  return true;
}

// --- Board settings -----------------------------------------------------------

void CConsoleThread::ShowMaxPosts() {
  fModel.Change(kMaxPosts).text = std::to_string(
      PostToStorageThread(kit::Message(storage::kGetMaxPosts)).FindInt32(storage::kFieldMaxPosts));
}

void CConsoleThread::SaveSettings() {
  kit::Message save(storage::kSerialize);
  save.AddInt16(storage::kFieldMode, storage::kModeWrite);
  Stored(PostToStorageThread(save), "The board settings could not be saved");
}

void CConsoleThread::FortressBox(kit::Message& request) {
  KIT_DCHECK_ON_LOOPER();
  const bool on = request.FindBool(kFieldTicked);
  fModel.Record(kFortressBox).ticked = on;
  kit::Message set(storage::kSetFortressMode);
  set.AddBool(storage::kFieldMode, on);
  PostToStorageThread(set);
  SaveSettings();
}

void CConsoleThread::SettingsApply(kit::Message&) {
  KIT_DCHECK_ON_LOOPER();
  kit::Message more(storage::kUpdateMorePrompt);
  more.AddString(storage::kFieldMore, fModel.Get(kMoreName).text);
  PostToStorageThread(more);
  kit::Message max(storage::kSetMaxPosts);
  max.AddInt32(storage::kFieldMaxPosts, ReadDecimal(fModel.Get(kMaxPosts).text));
  PostToStorageThread(max);
  ShowMaxPosts();
  ApplyUser();
  if (!ApplyRoom()) return;
  InitializeUsersList();
  InitializeRoomsList();
  SaveSettings();
}

void CConsoleThread::SettingsRevert(kit::Message&) {
  KIT_DCHECK_ON_LOOPER();
  ShowMaxPosts();
  fModel.Change(kMoreName).text =
      PostToStorageThread(kit::Message(storage::kGetMorePrompt)).FindString(storage::kFieldMore);
  InitializeUsersList();
  InitializeRoomsList();
}

void CConsoleThread::EndConnections(const std::vector<kit::Messenger>& connections, int64_t until) {
  for (const kit::Messenger& connection : connections) connection.StopTarget();
  for (const kit::Messenger& connection : connections) {
    while (connection.IsValid() && kit::SystemTime() < until) kit::ThisThread::Snooze(5000);
  }
}

void CConsoleThread::RunQuitSequence() {
  // No new connection from here on.
  if (kit::ThreadHandle listen = kit::FindThread(app::kListenThread)) StopAndWait({listen});
  // No login can complete once the pre-login user threads are gone. A thread
  // that will not stop is not waited for again and again.
  for (int round = 0; round < 5; ++round) {
    std::vector<kit::ThreadHandle> preLogin;
    for (auto& t : kit::FindThreadsWithPrefix(std::string(app::kNewConnectionPrefix)))
      if (app::IsPreLoginThreadName(t->Name())) preLogin.push_back(t);
    if (preLogin.empty()) break;
    StopAndWait(preLogin);
  }
  // Every logged-in caller's connection, ended by force and all at once: a
  // caller sits at the prompt in the middle of reading a line nearly all the
  // time, and asking each connection in turn would hold the shutdown for as
  // long as each caller takes to press Enter.
  kit::Message ended = PostToRegistry(kit::Message(online::kDisconnectAll));
  if (const auto* connections =
          ended.FindOwned<std::vector<kit::Messenger>>(online::kFieldConnections))
    EndConnections(*connections, kit::SystemTime() + kDisconnectWait);
  fOnlineNames.clear();
  ShowOnlineUsers();
  InitializeUsersList();
  Publish();
  kit::Message save(storage::kSerialize);
  save.AddInt16(storage::kFieldMode, 'w');
  kit::Message saved = PostToStorageThread(save);
  if (saved.what != kit::kNone || saved.FindInt32(storage::kFieldStatus) != 0) {
    const std::string error = saved.FindString(storage::kFieldError);
    kit::Log("the board settings were not saved: %s",
             error.empty() ? "the storage did not answer" : error.c_str());
    fSettingsSaveFailed.store(true);
  }
}

void CConsoleThread::QuitButtonDown(kit::Message&) {
  KIT_DCHECK_ON_LOOPER();
  kit::Log("shutting down");
  RunQuitSequence();
  // Delivered even to a full queue: a shutdown that is asked for happens.
  fPeers.application.PostNotice(kit::Message(kit::kQuitRequested));
}

void CConsoleThread::QuitPressed(kit::Message& request) {
  KIT_DCHECK_ON_LOOPER();
  // Counted afresh: the question names everyone the Quit would disconnect.
  FetchOnlineUsers();
  const size_t online = fOnlineNames.size();
  if (online != 0 && Alert({"QuitConfirm",
                            "Disconnect " + std::to_string(online) +
                                (online == 1 ? " caller" : " callers") + " and quit?",
                            {"Quit", "Cancel"}}) != 0)
    return;
  QuitButtonDown(request);
}

bool CConsoleThread::QuitRequested() {
  RunQuitSequence();
  fPeers.application.PostNotice(kit::Message(kit::kQuitRequested));
  return true;
}

kit::Message CConsoleThread::PostToStorageThread(kit::Message request) const {
  return fPeers.storage.SendMessage(std::move(request));
}

kit::Message CConsoleThread::PostToRegistry(kit::Message request) const {
  // The registry answers at once, whatever callers are doing.
  return fPeers.online.SendMessage(std::move(request));
}

bool CConsoleThread::HashOffLooper(CUser* user) {
  // The worker hashes its own copy; the console waits for it, which holds up
  // nobody but the sysop (no caller waits on the console).
  auto copy = std::make_shared<CUser>(*user);
  auto hashed = std::make_shared<bool>(false);
  kit::ThreadHandle worker = kit::SpawnThread(
      app::kConsoleWorkThread, [copy, hashed] { *hashed = copy->HashPlainPassword(); });
  if (!worker) {
    kit::Log("cannot hash a password: no thread (%s)", strerror(errno));
    return false;
  }
  worker->Join();
  if (*hashed) *user = *copy;
  return *hashed;
}
