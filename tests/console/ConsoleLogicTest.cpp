// The console logic over a real storage looper, seen through its model and a
// view that records every snapshot and answers alerts as told.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "console/ConsoleThread.h"
#include "kit/Thread.h"
#include "kit/Time.h"
#include "model/Room.h"
#include "model/User.h"
#include "online/OnlineRegistry.h"
#include "protocol/Application.h"
#include "protocol/Console.h"
#include "protocol/Control.h"
#include "protocol/Online.h"
#include "protocol/Storage.h"
#include "storage/StorageThread.h"
#include "support/TempDir.h"

namespace {

using namespace console;
using namespace std::chrono_literals;

// The console's thread calls this view while the test's thread reads it, so one mutex guards the
// snapshot, the alerts and the answers. Both readers return copies, which stay as they were when
// the console shows its next model.
class FakeView : public ConsoleView {
 public:
  void Show(const ConsoleModel& model) override {
    std::lock_guard<std::mutex> lock(fMutex);
    fModel = model;
  }
  // Answers at once instead of waiting for an operator: the oldest queued answer is taken, and
  // with none queued the result is -1, which the tests use for a question closed without a choice.
  // The alert is recorded either way, so a test can count questions it gave no answer to.
  int Alert(const AlertRequest& alert) override {
    std::lock_guard<std::mutex> lock(fMutex);
    fAlerts.push_back(alert);
    if (fAnswers.empty()) return -1;
    int answer = fAnswers.front();
    fAnswers.pop_front();
    return answer;
  }
  // Must be called before the action that raises the alert, since Alert does not wait for one. An
  // answer no alert takes stays queued and goes to the next alert of the same test.
  void Answer(int button) {
    std::lock_guard<std::mutex> lock(fMutex);
    fAnswers.push_back(button);
  }
  ConsoleModel Model() {
    std::lock_guard<std::mutex> lock(fMutex);
    return fModel;
  }
  std::vector<AlertRequest> Alerts() {
    std::lock_guard<std::mutex> lock(fMutex);
    return fAlerts;
  }

 private:
  std::mutex fMutex;
  ConsoleModel fModel;
  std::vector<AlertRequest> fAlerts;
  std::deque<int> fAnswers;
};

// Stands in for a caller's connection looper; kBusy keeps it in its handler
// the way a caller typing a line keeps a connection.
constexpr uint32_t kBusy = kit::Code("busy");
// Replies to whatever it receives, so a peer that sends to it and waits is released. The exception
// in time is kBusy: the reply comes after the snooze, and messages queued behind it wait as long.
class Connection : public kit::Looper {
 public:
  explicit Connection(std::string name) : Looper(std::move(name), app::kQueueCapacity) {}

 protected:
  void MessageReceived(kit::Message& m) override {
    if (m.what == kBusy) kit::ThisThread::Snooze(int64_t(600) * 1000000);
    m.SendReply(kit::kNone);
  }
};

// Takes the application's place and counts the quit requests that reach it. Refusing each one
// keeps the looper running, so a test can press Quit twice and see the count go from 1 to 2.
class Sink : public kit::Looper {
 public:
  Sink() : Looper("app", app::kQueueCapacity) {}
  // Atomic because the looper's thread raises it while the test's thread polls it.
  std::atomic<int> quits{0};

 protected:
  bool QuitRequested() override {
    ++quits;
    return false;
  }
};

class ConsoleLogicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage = kit::StartLooper<CStorageThread>(dir.Path());
    // The storage has to be read in before anything is added and before the console starts,
    // because the console fills its first model from it. A status other than 0 ends SetUp here,
    // with no console started.
    kit::Message load(storage::kSerialize);
    load.AddInt16(storage::kFieldMode, storage::kModeRead);
    ASSERT_EQ(Store(load).FindInt32(storage::kFieldStatus), 0);
    // Turned on ahead of the console, so the ticked box in its first snapshot shows that the value
    // was read from the storage.
    kit::Message fortress(storage::kSetFortressMode);
    fortress.AddBool(storage::kFieldMode, true);
    Store(fortress);
    for (const char* name : {"alice", "bob"}) AddAccount(name);
    StartConsole();
  }
  void TearDown() override {
    // There is no console when SetUp stopped early or when a test has already ended it. Otherwise
    // it goes first, as it holds messengers to the three loopers ended after it.
    if (console) console->Quit();
    registry->Quit();
    storage->Quit();
    app->Quit();
  }
  // Comes last in SetUp because it hands over messengers of the storage, the registry and the
  // application, all of which must be running by then.
  void StartConsole() {
    console = kit::StartLooper<CConsoleThread>(
        ConsolePeers{storage->GetMessenger(), registry->GetMessenger(), app->GetMessenger(), view});
  }

  // Sends and waits for the reply, so the storage has carried out the request when this returns.
  // The accounts and rooms a test reads this way are the storage's own, not the console's view of
  // them.
  kit::Message Store(kit::Message m) { return storage->GetMessenger().SendMessage(std::move(m)); }
  // The password is the name with "-pw" added, so alice logs in with "alice-pw". It is hashed
  // before the account is handed over. The console is not told: its list shows the new name only
  // after it reads the accounts again.
  void AddAccount(const std::string& name, int32_t width = 80) {
    CUser user(name, name + "-pw", width, 24);
    ASSERT_TRUE(user.HashPlainPassword());
    kit::Message add(storage::kAddUser);
    add.AddLent(storage::kFieldUser, user);
    ASSERT_EQ(Store(add).FindInt32(storage::kFieldStatus), 0);
  }
  // The caller owns the account returned, and changing it changes nothing in the storage until it
  // is saved. Null means there is no such account, which is how the tests check a deletion.
  std::unique_ptr<CUser> Account(const std::string& name) {
    kit::Message get(storage::kGetUser);
    get.AddString(storage::kFieldUsername, name);
    return Store(get).TakeOwned<CUser>(storage::kFieldUser);
  }
  // Looks a room up by its position, not by a lasting number: 0 is the first room, 1 is Mail, and
  // further rooms follow from 2 in list order. Null when no room stands there, as for 2 once the
  // only added room is deleted.
  std::unique_ptr<CRoom> Room(int32_t i) {
    kit::Message get(storage::kGetRoom);
    get.AddInt32(storage::kFieldRoomNum, i);
    get.AddInt16(storage::kFieldDirection, storage::kDirectionNumber);
    return Store(get).TakeOwned<CRoom>(storage::kFieldRoom);
  }
  // Goes straight to the storage, past the console. A test that wants to choose the room must
  // first make the console read its list again, by pressing Revert or posting kRoomAdded.
  void AddRoom(const std::string& name) {
    kit::Message add(storage::kAddRoom);
    add.AddLent(storage::kFieldRoom, CRoom(name, "info of " + name));
    Store(add);
  }
  // The file's time tells whether an action got as far as writing the settings. Tests that depend
  // on a difference sleep between the first reading and the action, so that two writes do not
  // share one time.
  std::filesystem::file_time_type SettingsWritten() {
    return std::filesystem::last_write_time(dir / "TarnSettingsFile");
  }

  // The operator's actions, as the view posts them; each returns once the
  // console has handled it.
  void Send(kit::Message m) { console->GetMessenger().SendMessage(std::move(m)); }
  void Press(uint32_t code) { Send(kit::Message(code)); }
  // The index is a row of the list as the console last showed it; -1 clears the choice.
  void Select(uint32_t code, int32_t i) {
    kit::Message m(code);
    m.AddInt32(kFieldSelection, i);
    Send(m);
  }
  // Turns the name into a row of the All Users list last shown, so an account the console has not
  // yet read fails here. The assertion leaves only this helper; the calling test runs on.
  void SelectUser(const std::string& name) {
    const std::vector<std::string> items = Model().Get(kAllUsers).items;
    auto it = std::find(items.begin(), items.end(), name);
    ASSERT_NE(it, items.end()) << name;
    Select(kAllUsersSelected, int32_t(it - items.begin()));
  }
  // The text is the field's whole new content, not keys added to it: typing "25" over "50" gives
  // 25. It stays an edit in the window until Apply is pressed.
  void Type(const char* id, const std::string& text) {
    kit::Message m(kControlEdited);
    m.AddString(kFieldControl, id);
    m.AddString(kFieldText, text);
    Send(m);
  }
  // Puts the name online with that connection and returns the registry's verdict. The Sync before
  // returning lets the console take in the registry's notice, so the tests can read the online
  // list straight away.
  bool Register(const std::string& name, const kit::Messenger& connection) {
    kit::Message m(online::kNewConnection);
    m.AddString(online::kFieldUsername, name);
    m.AddMessenger(online::kFieldUserConnection, connection);
    const bool registered =
        registry->GetMessenger().SendMessage(m).FindBool(online::kFieldRegistered);
    Sync();
    return registered;
  }
  // Returns once the console has handled everything posted to it so far
  // (the registry's notice of a change among them).
  void Sync() { Send(kit::Message(kit::Code("sync"))); }
  ConsoleModel Model() { return view->Model(); }
  // The reference points into the model passed in. With a temporary, as in Text(Model(), id), it
  // lasts only to the end of that expression, so use it there or keep the model in a variable.
  const std::string& Text(const ConsoleModel& m, const char* id) { return m.Get(id).text; }

  // Declared first and so destroyed last, after the members that hold the storage working in this
  // directory.
  kit::TempDir dir;
  std::shared_ptr<CStorageThread> storage;
  // This looper, the registry and the view exist before SetUp runs, because member initializers
  // come first. The storage and the console start empty and are set there in the order they depend
  // on each other.
  std::shared_ptr<Sink> app = kit::StartLooper<Sink>();
  std::shared_ptr<COnlineRegistry> registry = kit::StartLooper<COnlineRegistry>();
  std::shared_ptr<FakeView> view = std::make_shared<FakeView>();
  std::shared_ptr<CConsoleThread> console;
};

TEST_F(ConsoleLogicTest, StartsFilledFromTheStorage) {
  ConsoleModel m = Model();
  EXPECT_TRUE(m.Get(kFortressBox).ticked);
  EXPECT_EQ(Text(m, kMaxPosts), "50") << "the first-run maximum";
  EXPECT_EQ(Text(m, kMoreName).empty(), false);
  EXPECT_EQ(m.Get(kAllUsers).items, (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(m.Get(kRooms).items, (std::vector<std::string>{"  Lobby", " Mail"}));
  EXPECT_EQ(m.Get(kUserInfo).placeholder, "User Biography");
  EXPECT_EQ(m.Get(kRoomInfo).placeholder, "Room Info");
  EXPECT_EQ(m.Get(kPasswordField).placeholder, "(unchanged)");
  // Nothing is chosen yet, so what acts on a chosen account, room or caller is off, while the
  // board's own settings and the New buttons are on.
  for (const char* id : {kKickButton, kDeleteUserButton, kDeleteRoomButton, kLoginField,
                         kPasswordField, kRoomNameField})
    EXPECT_FALSE(m.Get(id).enabled) << id;
  for (const char* id : {kApplyButton, kRevertButton, kQuitButtonControl, kNewUserButton,
                         kNewRoomButton, kMaxPosts, kMoreName, kNewUserNameField})
    EXPECT_TRUE(m.Get(id).enabled) << id;
  EXPECT_FALSE(m.Get(kUserInfo).editable);
  EXPECT_FALSE(m.Get(kRoomInfo).editable);
  // Fixes the number of controls in the layout, so adding or removing one means changing this
  // count.
  EXPECT_EQ(Layout().size(), 24u);
}

// Covers the three states of the panel: an account that is offline can be edited and deleted, one
// that is online can only be kicked, and with no choice the fields are empty and off.
TEST_F(ConsoleLogicTest, UserPanelStates) {
  auto connection = kit::StartLooper<Connection>("c1");
  ASSERT_TRUE(Register("bob", connection->GetMessenger()));
  struct Case {
    const char* select;  // in All Users; nullptr: none
    bool online;
  };
  for (const Case& c : {Case{"alice", false}, Case{"bob", true}, Case{nullptr, false}}) {
    SCOPED_TRACE(c.select ? c.select : "none");
    if (c.select)
      SelectUser(c.select);
    else
      Select(kAllUsersSelected, -1);
    ConsoleModel m = Model();
    // For alice shown is true and online false, so editable is true; for bob online makes it
    // false; for no choice shown is already false.
    const bool shown = c.select != nullptr, editable = shown && !c.online;
    EXPECT_EQ(Text(m, kLoginField), c.select ? c.select : "");
    EXPECT_EQ(Text(m, kPasswordField), "") << "a stored password is never shown";
    EXPECT_EQ(Text(m, kWidthField), shown ? "80" : "");
    EXPECT_EQ(Text(m, kLengthField), shown ? "24" : "");
    for (const char* id : {kPasswordField, kWidthField, kLengthField, kTwitBox, kDeleteUserButton})
      EXPECT_EQ(m.Get(id).enabled, editable) << id;
    EXPECT_EQ(m.Get(kUserInfo).editable, editable);
    EXPECT_EQ(m.Get(kLoggedInBox).ticked, c.online);
    EXPECT_FALSE(m.Get(kLoggedInBox).enabled);
    EXPECT_FALSE(m.Get(kLoginField).enabled);
    EXPECT_EQ(m.Get(kKickButton).enabled, c.online);
  }
  // A choice in one list clears the other's.
  Select(kOnlineUsersSelected, 0);
  EXPECT_EQ(Model().Get(kAllUsers).selected, -1);
  EXPECT_EQ(Text(Model(), kLoginField), "bob");
  SelectUser("alice");
  EXPECT_EQ(Model().Get(kOnlineUsers).selected, -1);
  connection->Quit();
}

TEST_F(ConsoleLogicTest, RoomPanelByPosition) {
  AddRoom("Zeta");
  // Revert makes the console read the rooms again; without it row 2 would not exist, as AddRoom
  // went past the console.
  Press(kRevertPressed);
  struct Case {
    int32_t i;
    bool nameEnabled, deletable;
    const char* name;
  } cases[] = {{0, true, false, "  Lobby"},
               {1, false, false, " Mail"},
               {2, true, true, "Zeta"},
               {-1, false, false, ""}};
  // The position decides the rights: the first room can be renamed but not deleted, Mail neither,
  // an added room both. The info text can be edited for all three and not when no room is chosen.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.i);
    Select(kRoomSelected, c.i);
    ConsoleModel m = Model();
    EXPECT_EQ(Text(m, kRoomNameField), c.name);
    EXPECT_EQ(m.Get(kRoomNameField).enabled, c.nameEnabled);
    EXPECT_EQ(m.Get(kDeleteRoomButton).enabled, c.deletable);
    EXPECT_EQ(m.Get(kRoomInfo).editable, c.i >= 0);
    if (c.i == 2) {
      EXPECT_EQ(Text(m, kRoomInfo), "info of Zeta");
    }
  }
}

// Width has a floor of 20 and length one of 1. Text is read as a leading number: " +40x" gives 40,
// while "letters" gives none and ends at the floor. Numbers too long for 32 bits stop at the
// limit, so the twenty nines become 2147483647, and the long negative one falls to the floor of 1.
TEST_F(ConsoleLogicTest, ApplyClampsWidthAndLength) {
  struct Case {
    const char* width;
    const char* length;
    int32_t storedWidth, storedLength;
  } cases[] = {
      {"5", "0", 20, 1},
      {"letters", "-3", 20, 1},
      {"132", " +40x", 132, 40},
      {"99999999999999999999", "-99999999999999999999", 2147483647, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    SelectUser("alice");
    Type(kWidthField, c.width);
    Type(kLengthField, c.length);
    Press(kApplyPressed);
    auto alice = Account("alice");
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->GetScreenWidth(), c.storedWidth);
    EXPECT_EQ(alice->GetPageLength(), c.storedLength);
    // The password field was left empty, and Apply must take that as no change and not as a new,
    // empty password.
    EXPECT_TRUE(alice->CheckPassword("alice-pw")) << "an empty password field changes nothing";
  }
}

// Checks the stored account and not the model, since the point is what Apply hands to the storage:
// the typed password must work for a login, yet must not be what is stored.
TEST_F(ConsoleLogicTest, ApplyWritesTheUserPanelAndATypedPasswordHashed) {
  SelectUser("bob");
  Type(kPasswordField, "new secret");
  Type(kUserInfo, "A new biography");
  kit::Message twit(kControlEdited);
  twit.AddString(kFieldControl, kTwitBox);
  twit.AddBool(kFieldTicked, true);
  Send(twit);
  Press(kApplyPressed);
  auto bob = Account("bob");
  ASSERT_TRUE(bob);
  EXPECT_TRUE(bob->IsPasswordHashed());
  EXPECT_NE(bob->GetPassword(), "new secret");
  EXPECT_TRUE(bob->CheckPassword("new secret"));
  EXPECT_EQ(bob->GetBiography(), "A new biography");
  EXPECT_TRUE(bob->GetTwit());
  EXPECT_EQ(Text(Model(), kPasswordField), "") << "the typed password leaves the window";
}

TEST_F(ConsoleLogicTest, ApplyRefusesAnAccountWhoseFileCouldNotBeRead) {
  { std::ofstream(dir / "users/alice", std::ios::trunc) << "xx"; }
  SelectUser("alice");
  Type(kWidthField, "100");
  // Presses OK on the one alert expected. Writing the account back here would replace the damaged
  // file with whatever was read from it, so the next checks want the two bytes unchanged.
  view->Answer(0);
  Press(kApplyPressed);
  ASSERT_EQ(view->Alerts().size(), 1u);
  EXPECT_EQ(view->Alerts()[0].text, "This account's file could not be read; nothing was changed.");
  EXPECT_EQ(view->Alerts()[0].buttons, std::vector<std::string>{"OK"});
  std::ifstream in(dir / "users/alice");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "xx");
  // Nor does the login take the empty password the damaged file reads as.
  kit::Message login(storage::kLoginOK);
  login.AddLent(storage::kFieldUser, CUser("alice", ""));
  EXPECT_FALSE(Store(login).FindBool(storage::kFieldLoginOK));
  // Delete User still removes it.
  SelectUser("alice");
  view->Answer(0);
  Press(kDeleteUserPressed);
  EXPECT_FALSE(std::filesystem::exists(dir / "users/alice"));
}

TEST_F(ConsoleLogicTest, ApplyBoardSettingsAndRevert) {
  Type(kMaxPosts, "25");
  Type(kMoreName, "-- more --");
  Press(kApplyPressed);
  EXPECT_EQ(Text(Model(), kMaxPosts), "25");
  // Each refused value is followed by 25 in the field again: Apply replaces the typed text with
  // the maximum in force, so the window does not go on showing a number the board does not use.
  for (const char* refused : {"0", "letters", "-4"}) {
    Type(kMaxPosts, refused);
    Press(kApplyPressed);
    EXPECT_EQ(Text(Model(), kMaxPosts), "25") << refused;
  }
  // These edits are not applied, so Revert must drop both and show the values from the last Apply.
  Type(kMaxPosts, "7");
  Type(kMoreName, "edited");
  Press(kRevertPressed);
  EXPECT_EQ(Text(Model(), kMaxPosts), "25");
  EXPECT_EQ(Text(Model(), kMoreName), "-- more --");
  // The settings file holds them: a new storage reads them back.
  console->Quit();
  console.reset();
  storage->Quit();
  // A fresh looper on the same directory knows only what it reads from there, so the 25 it answers
  // must have come from the settings file.
  storage = kit::StartLooper<CStorageThread>(dir.Path());
  kit::Message load(storage::kSerialize);
  load.AddInt16(storage::kFieldMode, storage::kModeRead);
  Store(load);
  EXPECT_EQ(Store(kit::Message(storage::kGetMaxPosts)).FindInt32(storage::kFieldMaxPosts), 25);
}

TEST_F(ConsoleLogicTest, FirstRoomKeepsTwoLeadingSpaces) {
  struct Case {
    const char* typed;
    const char* stored;
  } cases[] = {{"Hall", "  Hall"}, {" Lobby", "  Lobby"}, {"    Hall", "  Hall"}};
  // The three passes rename the same room in turn. However many spaces are typed in front, two are
  // stored: none gains two, one gains one, and four lose two. These two spaces also keep the room
  // ahead of " Mail" in the list.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Select(kRoomSelected, 0);
    Type(kRoomNameField, c.typed);
    Press(kApplyPressed);
    auto first = Room(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetRoomname(), c.stored);
    EXPECT_EQ(Model().Get(kRooms).items[0], c.stored);
  }
}

// Pins the order of Apply's steps: the maximum reaches the storage first, then the room's name is
// refused and Apply stops, and the settings file would have come after that. So the storage
// answers 33 while the file keeps its old time.
TEST_F(ConsoleLogicTest, LeadingSpaceEndsApplyBeforeTheSettingsAreWritten) {
  AddRoom("Zeta");
  Press(kRevertPressed);
  const auto before = SettingsWritten();
  // Gives a wrongly made write a later file time, so the comparison below can notice it.
  std::this_thread::sleep_for(20ms);
  Select(kRoomSelected, 2);
  Type(kRoomNameField, " Spaced");
  Type(kMaxPosts, "33");
  view->Answer(0);
  Press(kApplyPressed);
  ASSERT_EQ(view->Alerts().size(), 1u);
  EXPECT_EQ(view->Alerts()[0].text,
            "Only the first room and Mail may start with a space.  Please try again.");
  EXPECT_EQ(Room(2)->GetRoomname(), "Zeta");
  EXPECT_EQ(SettingsWritten(), before);
  EXPECT_EQ(Store(kit::Message(storage::kGetMaxPosts)).FindInt32(storage::kFieldMaxPosts), 33)
      << "the earlier steps took effect";
}

// A change the storage refuses or cannot write is told, never taken for
// done: a name another room holds ends Apply before the settings are written,
// and a settings file that cannot be replaced says so.
TEST_F(ConsoleLogicTest, RefusedAndFailedWritesAreTold) {
  AddRoom("Zeta");
  AddRoom("Omega");
  Press(kRevertPressed);
  const auto before = SettingsWritten();
  // The list is in name order, not in order of adding: Omega takes row 2 and Zeta row 3. The test
  // renames Zeta to the name next to it.
  Select(kRoomSelected, 3);
  Type(kRoomNameField, "Omega");
  view->Answer(0);
  Press(kApplyPressed);
  ASSERT_EQ(view->Alerts().size(), 1u);
  EXPECT_EQ(view->Alerts()[0].text, "Omega already exists.");
  EXPECT_EQ(Room(3)->GetRoomname(), "Zeta");
  EXPECT_EQ(SettingsWritten(), before);

  // A non-empty directory where the settings file was: nothing can be
  // renamed over it.
  std::filesystem::remove(dir / "TarnSettingsFile");
  std::filesystem::create_directories(dir / "TarnSettingsFile/in-the-way");
  kit::Message tick(kFortressToggled);
  // This box acts at once, without Apply, so the one message is enough to make the storage try to
  // write the file.
  tick.AddBool(kFieldTicked, false);
  view->Answer(0);
  Send(tick);
  ASSERT_EQ(view->Alerts().size(), 2u);
  // Compares only the start of the text; the reason in the parentheses is left open.
  EXPECT_EQ(view->Alerts()[1].text.rfind("The board settings could not be saved (", 0), 0u)
      << view->Alerts()[1].text;
}

// Three presses: with an empty field, with a name already taken, and with a free one. The first
// two raise alerts and create nothing, and the taken name stays in the field to be corrected. A
// new account gets its own name as its password, and an 80 by 24 screen.
TEST_F(ConsoleLogicTest, NewUser) {
  Press(kNewUserPressed);
  Type(kNewUserNameField, "alice");
  Press(kNewUserPressed);
  EXPECT_EQ(Text(Model(), kNewUserNameField), "alice");
  Type(kNewUserNameField, "carol");
  Press(kNewUserPressed);
  auto alerts = view->Alerts();
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0].text, "You will need to indicate a name for the new user.");
  EXPECT_EQ(alerts[1].text, "We already have a alice.");
  EXPECT_EQ(alerts[1].name, "a");
  auto carol = Account("carol");
  ASSERT_TRUE(carol);
  EXPECT_TRUE(carol->IsPasswordHashed());
  EXPECT_TRUE(carol->CheckPassword("carol"));
  EXPECT_EQ(carol->GetScreenWidth(), 80);
  EXPECT_EQ(carol->GetPageLength(), 24);
  EXPECT_EQ(Text(Model(), kNewUserNameField), "");
  EXPECT_EQ(Model().Get(kAllUsers).items, (std::vector<std::string>{"alice", "bob", "carol"}));
}

TEST_F(ConsoleLogicTest, DeleteUserAndRoomWithDeleteAndCancel) {
  AddRoom("Zeta");
  Press(kRevertPressed);
  // 1 is Cancel, -1 a closed question and 0 Delete. The deleting answer comes last because the
  // earlier rounds need bob and Zeta still there. Two questions in each of three rounds make the
  // six alerts counted below.
  for (int answer : {1, -1, 0}) {
    SCOPED_TRACE(answer);
    SelectUser("bob");
    Select(kRoomSelected, 2);
    view->Answer(answer);
    Press(kDeleteUserPressed);
    view->Answer(answer);
    Press(kDeleteRoomPressed);
    const bool deleted = answer == 0;
    EXPECT_EQ(Account("bob") == nullptr, deleted);
    EXPECT_EQ(Room(2) == nullptr, deleted);
    EXPECT_EQ(Model().Get(kAllUsers).items.size(), deleted ? 1u : 2u);
    EXPECT_EQ(Model().Get(kRooms).items.size(), deleted ? 2u : 3u);
  }
  auto alerts = view->Alerts();
  ASSERT_EQ(alerts.size(), 6u);
  EXPECT_EQ(alerts[0].name, "DeleteConfirm");
  EXPECT_EQ(alerts[0].text,
            "Are you sure you want to delete bob? (Only the user is deleted: you will have to "
            "delete the user's messages manually)");
  EXPECT_EQ(alerts[1].text,
            "Are you sure you want to delete Zeta? (All messages in this room will be "
            "automatically deleted)");
  EXPECT_EQ(alerts[1].buttons, (std::vector<std::string>{"Delete", "Cancel"}));
  // The first room and Mail are never deleted.
  for (int32_t i : {0, 1}) {
    Select(kRoomSelected, i);
    // With Delete already queued, a question asked by mistake would be confirmed and the room
    // count below would drop.
    view->Answer(0);
    Press(kDeleteRoomPressed);
  }
  EXPECT_EQ(Model().Get(kRooms).items.size(), 2u);
}

// The panels show the current state: a kicked caller is shown offline, a
// deleted account or room leaves its panel empty, a list read again keeps
// what was chosen where it now stands, and choosing again reads anew.
TEST_F(ConsoleLogicTest, PanelsFollowTheCurrentState) {
  auto connection = kit::StartLooper<Connection>("alice's connection");
  ASSERT_TRUE(Register("alice", connection->GetMessenger()));
  Select(kOnlineUsersSelected, 0);
  ASSERT_TRUE(Model().Get(kLoggedInBox).ticked);
  view->Answer(0);
  Press(kKickPressed);
  ASSERT_TRUE(connection->Thread()->JoinFor(5s));
  ConsoleModel m = Model();
  EXPECT_TRUE(m.Get(kOnlineUsers).items.empty());
  EXPECT_EQ(Text(m, kLoginField), "alice");
  EXPECT_FALSE(m.Get(kLoggedInBox).ticked);
  EXPECT_FALSE(m.Get(kKickButton).enabled);
  EXPECT_TRUE(m.Get(kDeleteUserButton).enabled);
  EXPECT_EQ(m.Get(kAllUsers).selected, 0) << "alice, chosen where Delete User finds her";

  // An account created before the one chosen: the choice moves with it, and
  // Delete User deletes the account shown.
  AddAccount("aaron");
  console->GetMessenger().PostMessage(console::kUserAdded);
  Sync();
  SelectUser("bob");
  AddAccount("abe");
  console->GetMessenger().PostMessage(console::kUserAdded);
  Sync();
  // The list was aaron, alice, bob with bob at 2; abe sorts between aaron and alice and moves bob
  // to 3. A choice kept at 2 would now mean alice, and Delete User would remove the wrong account,
  // which is why both are looked up afterwards.
  EXPECT_EQ(Model().Get(kAllUsers).selected, 3);
  view->Answer(0);
  Press(kDeleteUserPressed);
  EXPECT_FALSE(Account("bob"));
  EXPECT_TRUE(Account("alice"));
  m = Model();
  EXPECT_EQ(Text(m, kLoginField), "");
  EXPECT_EQ(Text(m, kWidthField), "");
  EXPECT_FALSE(m.Get(kDeleteUserButton).enabled);
  EXPECT_FALSE(m.Get(kUserInfo).editable);
  EXPECT_EQ(m.Get(kAllUsers).selected, -1);

  // Changed elsewhere (another tool, the caller's own settings): choosing
  // the account again shows it.
  SelectUser("alice");
  // Saves a changed copy directly to the storage without telling the console. Choosing alice again
  // must therefore read the account anew, though she is already the one chosen.
  auto alice = Account("alice");
  alice->SetScreenWidth(132);
  kit::Message save(storage::kSaveUser);
  save.AddLent(storage::kFieldUser, *alice);
  Store(save);
  SelectUser("alice");
  EXPECT_EQ(Text(Model(), kWidthField), "132");

  // A room renamed by Apply stays chosen; a room deleted leaves the panel.
  AddRoom("Zeta");
  Press(kRevertPressed);
  Select(kRoomSelected, 2);
  Type(kRoomNameField, "Garden");
  Press(kApplyPressed);
  m = Model();
  EXPECT_EQ(m.Get(kRooms).selected, 2);
  EXPECT_EQ(Text(m, kRoomNameField), "Garden");
  view->Answer(0);
  Press(kDeleteRoomPressed);
  m = Model();
  EXPECT_EQ(m.Get(kRooms).items.size(), 2u);
  EXPECT_EQ(m.Get(kRooms).selected, -1);
  EXPECT_EQ(Text(m, kRoomNameField), "");
  EXPECT_EQ(Text(m, kRoomInfo), "");
  EXPECT_FALSE(m.Get(kDeleteRoomButton).enabled);
  EXPECT_FALSE(m.Get(kRoomInfo).editable);
}

TEST_F(ConsoleLogicTest, NewRoomTakesTheFirstFreeNumber) {
  Press(kNewRoomPressed);
  EXPECT_EQ(Model().Get(kRooms).items.back(), "Room0");
  Press(kNewRoomPressed);
  // Leaves a gap: Room0, Room1 and Room3 exist, so the next press must give Room2 and not Room4.
  // The list also gains Room3, since the press makes the console read the rooms again. Room2 then
  // stands at position 4, after the first room, Mail, Room0 and Room1.
  AddRoom("Room3");
  Press(kNewRoomPressed);
  EXPECT_EQ(Model().Get(kRooms).items,
            (std::vector<std::string>{"  Lobby", " Mail", "Room0", "Room1", "Room2", "Room3"}));
  EXPECT_EQ(Room(4)->GetInformation(), "This is a blank room created at the console.");
}

TEST_F(ConsoleLogicTest, CallersNewAccountsAndRoomsAppearUnasked) {
  AddAccount("dave");
  AddRoom("Garden");
  // The notices carry no name, so the console has to read its lists again. Posting does not wait,
  // hence the Sync before the model is looked at.
  console->GetMessenger().PostMessage(console::kUserAdded);
  console->GetMessenger().PostMessage(console::kRoomAdded);
  Sync();
  EXPECT_EQ(Model().Get(kAllUsers).items.back(), "dave");
  EXPECT_EQ(Model().Get(kRooms).items.back(), "Garden");
}

// The control socket's requests run the window's handlers on a model of
// their own: the window keeps its panel and what the operator typed, never
// sees an alert, and its lists show what the request changed.
TEST_F(ConsoleLogicTest, ControlRequestsLeaveTheWindowsPanelAndTypingAlone) {
  SelectUser("alice");
  Type(kMoreName, "typed");
  // Sends one request and returns the console's reply, which holds the status and, on a refusal,
  // the error text. The command decides how the fields are used: setting a user takes the
  // setting's name in value and its new value in text, and adding one takes the password in text.
  const auto control = [this](const char* command, const std::string& name,
                              const std::string& value, const std::string& text) {
    kit::Message m(control::kRequest);
    m.AddString(control::kFieldCommand, command);
    m.AddString(control::kFieldName, name);
    m.AddString(control::kFieldValue, value);
    m.AddString(control::kFieldText, text);
    return console->GetMessenger().SendMessage(m);
  };
  const kit::Message set = control(control::kUserSet, "bob", "width", "120");
  EXPECT_EQ(set.FindInt32(control::kFieldStatus), 0);
  EXPECT_EQ(Account("bob")->GetScreenWidth(), 120);
  // A refusal that would be an alert at the window comes back as status 1 and a text in the reply;
  // the view must see none, as checked at the end.
  const kit::Message refused = control(control::kRoomDelete, " Mail", "", "");
  EXPECT_EQ(refused.FindInt32(control::kFieldStatus), 1);
  EXPECT_EQ(refused.FindString(control::kFieldError), "The first room and Mail are never deleted.");
  EXPECT_EQ(control(control::kUserAdd, "carol", "", "pw").FindInt32(control::kFieldStatus), 0);

  const ConsoleModel window = Model();
  EXPECT_EQ(Text(window, kLoginField), "alice");
  EXPECT_EQ(Text(window, kMoreName), "typed");
  EXPECT_EQ(window.Get(kAllUsers).items, (std::vector<std::string>{"alice", "bob", "carol"}));
  EXPECT_TRUE(view->Alerts().empty());
}

TEST_F(ConsoleLogicTest, KickBootCancelAndNotOnline) {
  auto typing = kit::StartLooper<Connection>("typing");
  auto other = kit::StartLooper<Connection>("other");
  ASSERT_TRUE(Register("alice", typing->GetMessenger()));
  ASSERT_TRUE(Register("bob", other->GetMessenger()));
  // Keeps alice's looper inside its handler when the kick comes, so the console cannot count on a
  // quit message being read and has to cut the handler short.
  typing->PostMessage(kBusy);

  SelectUser("alice");
  view->Answer(1);
  Press(kKickPressed);
  EXPECT_EQ(Model().Get(kOnlineUsers).items.size(), 2u) << "Cancel changes nothing";

  view->Answer(0);
  const int64_t before = kit::SystemTime();
  Press(kKickPressed);
  // The kick must finish inside the console's own limit; reaching it would mean the caller was
  // waited for and not interrupted.
  EXPECT_LT(kit::SystemTime() - before, CConsoleThread::kKickWait) << "not cut off in time";
  EXPECT_TRUE(typing->Thread()->JoinFor(5s));
  EXPECT_EQ(Model().Get(kOnlineUsers).items, std::vector<std::string>{"bob"});
  EXPECT_TRUE(other->GetMessenger().IsValid());
  auto alerts = view->Alerts();
  EXPECT_EQ(alerts[0].name, "KickConfirm");
  EXPECT_EQ(alerts[0].text, "Are you sure you want to kick alice?");
  EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"Boot!", "Cancel"}));

  // The panel still names alice, who is no longer online: nothing happens.
  view->Answer(0);
  Press(kKickPressed);
  EXPECT_EQ(Model().Get(kOnlineUsers).items, std::vector<std::string>{"bob"});
  other->Quit();
}

// A connection that ends on its own posts 'ncco' while the console ends it
// (Kick, and the Quit sequence in the last round, after which nobody can
// register): neither waits on the other.
TEST_F(ConsoleLogicTest, KickOrQuitWhileTheCallerLeavesNeitherHangsNorCrashes) {
  for (int round = 0; round < 20; ++round) {
    auto connection = kit::StartLooper<Connection>("leaving");
    ASSERT_TRUE(Register("alice", connection->GetMessenger()));
    SelectUser("alice");
    // Leaves from a second thread while the main one presses Kick or Quit, so either side may end
    // the connection first. Over the rounds both orders have a chance to happen.
    std::thread leave([&] {
      kit::Message m(online::kCloseConnection);
      m.AddString(online::kFieldUsername, "alice");
      m.AddMessenger(online::kFieldUserConnection, connection->GetMessenger());
      registry->GetMessenger().PostNotice(m);
      connection->Quit();
    });
    // In a round where no question is asked this answer stays queued; as each round answers 0, it
    // also fits the next.
    view->Answer(0);
    const int64_t before = kit::SystemTime();
    Press(round == 19 ? console::kQuitButton : kKickPressed);
    EXPECT_LT(kit::SystemTime() - before, CConsoleThread::kKickWait);
    leave.join();
    // The registry goes first: once it replies it has handled the close notice, and any change it
    // tells the console of is queued before the Sync that follows. The other way round, the
    // console could be read too early.
    registry->GetMessenger().SendMessage(kit::Code("sync"));
    Sync();
    EXPECT_TRUE(Model().Get(kOnlineUsers).items.empty());
  }
}

// The window's Quit button asks only when someone is online; Cancel and a
// closed question leave everyone online and the board running.
TEST_F(ConsoleLogicTest, QuitButtonAsksWhenCallersAreOnline) {
  std::vector<std::shared_ptr<Connection>> connections;
  // One caller, then two: the question counts them.
  for (const char* name : {"alice", "bob"}) {
    connections.push_back(kit::StartLooper<Connection>(name));
    ASSERT_TRUE(Register(name, connections.back()->GetMessenger()));
    // Asks once with one caller online and cancels, for the singular wording. The two presses
    // after the loop ask with two, which makes three alerts.
    if (connections.size() == 1) {
      view->Answer(1);
      Press(kQuitPressed);
    }
  }
  for (int answer : {1, -1}) {
    view->Answer(answer);
    Press(kQuitPressed);
  }
  auto alerts = view->Alerts();
  ASSERT_EQ(alerts.size(), 3u);
  EXPECT_EQ(alerts[0].text, "Disconnect 1 caller and quit?");
  EXPECT_EQ(alerts[1].name, "QuitConfirm");
  EXPECT_EQ(alerts[1].text, "Disconnect 2 callers and quit?");
  EXPECT_EQ(alerts[1].buttons, (std::vector<std::string>{"Quit", "Cancel"}));
  EXPECT_EQ(Model().Get(kOnlineUsers).items.size(), 2u);
  // A quit would arrive on another thread, so a mistaken one is given a little time to show before
  // the count is checked.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(app->quits.load(), 0);

  view->Answer(0);
  Press(kQuitPressed);
  for (auto& c : connections) EXPECT_TRUE(c->Thread()->JoinFor(5s));
  auto until = std::chrono::steady_clock::now() + 10s;
  // The request reaches the application after the press has returned, so the count is polled, with
  // a limit that turns a lost request into a failure and not a hang.
  while (app->quits.load() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(app->quits.load(), 1);

  // Nobody online: no question.
  Press(kQuitPressed);
  EXPECT_EQ(view->Alerts().size(), 4u);
  until = std::chrono::steady_clock::now() + 10s;
  while (app->quits.load() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(app->quits.load(), 2);
}

TEST_F(ConsoleLogicTest, QuitEndsEveryCallerAndTheLoginPrompt) {
  std::vector<std::shared_ptr<Connection>> connections;
  // Carol has no account in the storage; the registry takes her name all the same, and Quit must
  // end her connection like the others.
  for (const char* name : {"alice", "bob", "carol"}) {
    connections.push_back(kit::StartLooper<Connection>(name));
    ASSERT_TRUE(Register(name, connections.back()->GetMessenger()));
  }
  connections[1]->PostMessage(kBusy);
  // This thread is not in the registry and the console gets no messenger to it; its name in the
  // thread list is all there is to find it by.
  kit::ThreadHandle atLogin =
      kit::SpawnThread("NewConnection9", [] { kit::ThisThread::Snooze(int64_t(600) * 1000000); });
  const auto before = SettingsWritten();
  std::this_thread::sleep_for(20ms);
  // Unlike kQuitPressed, this code starts the quit without a question. No answer is queued here,
  // so a question would get -1 and leave the board running.
  Press(console::kQuitButton);
  for (auto& c : connections) EXPECT_TRUE(c->Thread()->JoinFor(5s));
  EXPECT_TRUE(atLogin->JoinFor(5s));
  auto until = std::chrono::steady_clock::now() + 10s;
  while (app->quits.load() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(app->quits.load(), 1);
  EXPECT_TRUE(Model().Get(kOnlineUsers).items.empty());
  // Quitting also writes the settings file; the sleep before the press keeps the new time apart
  // from the old one.
  EXPECT_NE(SettingsWritten(), before);
}

}  // namespace
