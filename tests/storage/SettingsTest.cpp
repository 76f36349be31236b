// The looper itself (no-reply requests, unknown codes, answers before the
// first load), the board settings and their file, and the first-run layout.
#include <filesystem>
#include <string>

#include "StorageFixture.h"
#include "kit/Files.h"

namespace storage_test {
namespace {

using namespace std::string_literals;
using kit::SendStatus;

// The texts are compared with the files byte for byte, so one changed space or letter fails the
// layout test. The files end in a NUL that is not part of these strings; each test adds it.
const std::string kWelcome =
    "If you can read this, please yell at your sysop to edit the banners/welcome file.";
const std::string kGoodbye =
    "If you can read this, please yell at your sysop to edit the banners/goodbye file.";
const std::string kHelp =
    "If you can read this, please yell at your sysop to edit the help/help file.";
const std::string kAbout =
    "If you can read this, please yell at your sysop to edit the help/about file.";
// 93 characters, the two leading spaces included. Stored as a counted string, the count is 94
// because it takes in the NUL.
const std::string kLobbyInformation =
    "  This is the first room on the board, and is used for general chat and system "
    "announcements.";
const std::string kMailInformation = "  You can send and recieve private mail from this room.";

// The settings file: prompt, Fortress byte, max posts.
std::string SettingsFile(const std::string& prompt, bool fortress, int32_t maxPosts) {
  // The middle term is a char, so it adds exactly one byte. SettingsFile("p", true, 3) is 02 00 00
  // 00, 'p', 00, then 01, then 03 00 00 00: 11 bytes.
  return Counted(prompt) + char(fortress ? 1 : 0) + Int32(maxPosts);
}

// A room settings file with no read times and no forgotten users.
std::string EmptyRoomFile(const std::string& information) {
  // The two zeros are the entry counts of the two lists, and an empty list has nothing after its
  // count.
  return Counted(information) + Int32(0) + Int32(0);
}

// The three values are held together so that a test can compare them in one step, and a request
// that disturbs a setting it should leave alone shows up too.
struct Settings {
  std::string more;
  bool fortress;
  int32_t maxPosts;
  bool operator==(const Settings&) const = default;
};

// GoogleTest prints a failed comparison through this operator. Fortress mode shows as 0 or 1.
std::ostream& operator<<(std::ostream& out, const Settings& s) {
  return out << "{\"" << s.more << "\", " << s.fortress << ", " << s.maxPosts << "}";
}

class SettingsTest : public StorageTest {
 protected:
  // Reads what the looper holds in memory, not the file. The prompt's reply carries the code 0
  // while the other two carry kNone, so the codes are checked apart.
  Settings Get() {
    kit::Message more = Send(storage::kGetMorePrompt);
    EXPECT_EQ(more.what, 0u);
    kit::Message fortress = Send(storage::kGetFortressMode);
    kit::Message maxPosts = Send(storage::kGetMaxPosts);
    EXPECT_EQ(fortress.what, kit::kNone);
    EXPECT_EQ(maxPosts.what, kit::kNone);
    return {more.FindString(storage::kFieldMore), fortress.FindBool(storage::kFieldMode),
            maxPosts.FindInt32(storage::kFieldMaxPosts)};
  }
  // Each setting travels in its own request, so a refused max posts does not keep the prompt or
  // the mode from changing.
  void Set(const Settings& s) {
    kit::Message more(storage::kUpdateMorePrompt);
    more.AddString(storage::kFieldMore, s.more);
    kit::Message fortress(storage::kSetFortressMode);
    fortress.AddBool(storage::kFieldMode, s.fortress);
    kit::Message maxPosts(storage::kSetMaxPosts);
    maxPosts.AddInt32(storage::kFieldMaxPosts, s.maxPosts);
    // The list holds pointers because the elements of an initializer list are const, and a const
    // message could not be moved into Send.
    for (kit::Message* m : {&more, &fortress, &maxPosts}) {
      EXPECT_EQ(Send(std::move(*m)).what, kit::kNone);
    }
  }
  // The reply's "Status"; "Error" names the settings file whenever it fails.
  int Serialize(int16_t mode) {
    kit::Message request(storage::kSerialize);
    request.AddInt16(storage::kFieldMode, mode);
    kit::Message reply = Send(std::move(request));
    EXPECT_EQ(reply.what, kit::kNone);
    const int status = reply.FindInt32(storage::kFieldStatus);
    // Checked both ways: a failure must carry the error text, and a success must not.
    EXPECT_EQ(reply.HasString(storage::kFieldError), status != 0);
    return status;
  }
};

TEST_F(SettingsTest, AnswersWithItsInitialSettingsBeforeTheFirstLoad) {
  // These values differ from the first-run file only in the prompt, "" against "< MORE >", so the
  // prompt tells whether a load has taken place.
  EXPECT_EQ(Get(), (Settings{"", false, 50}));
  EXPECT_TRUE(Snapshot().empty()) << "nothing is laid out before 'seri'";
}

TEST_F(SettingsTest, ThreeRequestsGetNoReplyWithoutTheirField) {
  LayOut();
  AddUser("Bob");
  const Tree before = Snapshot();
  CUser bob("Bob");
  // A null field sends the bare code. The last case does carry a field, so there it is the code
  // alone that leaves the request unanswered.
  static const struct {
    const char* what;
    uint32_t code;
    const char* field;  // the one field sent
  } cases[] = {
      {"'gnop' without \"User\"", storage::kGetNumOfPosts, storage::kFieldRoom},
      {"'gnop' without \"Room\"", storage::kGetNumOfPosts, storage::kFieldUser},
      {"'kroo' without \"TheUser\"", storage::kKnownRooms, nullptr},
      {"'suse' without \"User\"", storage::kSaveUser, nullptr},
      {"a code no handler knows", kit::Code("zzzz"), storage::kFieldUser},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kit::Message request(c.code);
    if (c.field) request.AddString(c.field, "  Lobby");
    SendStatus status;
    kit::Message reply = Send(std::move(request), &status);
    // kNoReply is not the same as a timeout: the sender learns that no answer will come, and Send
    // fails the test only on a timeout.
    EXPECT_EQ(status, SendStatus::kNoReply);
    EXPECT_TRUE(reply.IsEmpty());
  }
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(SettingsTest, FirstRunLaysOutTheTreeByteForByte) {
  LayOut();
  const Tree expected = {
      {"TarnSettingsFile", SettingsFile("< MORE >", false, 50)},
      {"banners", "<dir>"},
      {"banners/welcome", kWelcome + '\0'},
      {"banners/goodbye", kGoodbye + '\0'},
      {"help", "<dir>"},
      {"help/help", kHelp + '\0'},
      {"help/about", kAbout + '\0'},
      {"doors", "<dir>"},
      {"users", "<dir>"},
      {"rooms", "<dir>"},
      {"rooms/  Lobby", "<dir>"},
      {"rooms/  Lobby/ RoomSettings", EmptyRoomFile(kLobbyInformation)},
      {"rooms/ Mail", "<dir>"},
      {"rooms/ Mail/ RoomSettings", EmptyRoomFile(kMailInformation)},
  };
  // The whole tree is compared, so an extra entry fails the test just as a missing one does.
  EXPECT_EQ(Snapshot(), expected);
  // The sizes are plain numbers, which also checks the helpers that built the expected bytes.
  // Settings: 4 for the count, 9 for the prompt and its NUL, 1 for the mode and 4 for max posts
  // make 18. Lobby: 4 + 94 + 4 + 4 = 106.
  EXPECT_EQ(ReadFile("TarnSettingsFile").size(), 18u);
  EXPECT_EQ(ReadFile("banners/welcome").size(), 82u);
  EXPECT_EQ(ReadFile("banners/goodbye").size(), 82u);
  EXPECT_EQ(ReadFile("help/help").size(), 76u);
  EXPECT_EQ(ReadFile("help/about").size(), 77u);
  EXPECT_EQ(ReadFile("rooms/  Lobby/ RoomSettings").size(), 106u);
  EXPECT_EQ(Get(), (Settings{"< MORE >", false, 50}));
}

// The sysop's texts and the first rooms' lists survive a restart that comes
// before the first save, and a layout over a partly filled directory adds
// only what is missing.
TEST_F(SettingsTest, FirstRunNeverReplacesWhatExists) {
  LayOut();
  WriteFile("banners/welcome", "Welcome to my board\0"s);
  WriteFile("help/help", "Press keys\0"s);
  WriteFile("rooms/  Lobby/100", "a post");
  // Leaving the Lobby stores ann's time in that room's file, which gives the second layout a list
  // entry it could lose. It is read back below.
  ASSERT_NE(Goto(storage::kDirectionNext, "  Lobby", "ann", 12345), nullptr);
  Restart();
  LayOut();
  EXPECT_EQ(ReadFile("banners/welcome"), "Welcome to my board\0"s);
  EXPECT_EQ(ReadFile("help/help"), "Press keys\0"s);
  EXPECT_EQ(StoredRoom("  Lobby")->GetNameTime("ann"), 12345);

  // No settings file (the board was never saved): only the missing pieces.
  ASSERT_TRUE(kit::RemoveEntry(Path("TarnSettingsFile")));
  ASSERT_TRUE(kit::RemoveEntry(Path("help/about")));
  ASSERT_TRUE(kit::RemoveEntry(Path("rooms/ Mail/ RoomSettings")));
  // Taken after the removals, so it still holds the edited banner, the edited help and the post.
  // Only the three removed files are added to it, and any other change by the layout fails the
  // comparison.
  Tree expected = Snapshot();
  expected["help/about"] = kAbout + '\0';
  expected["rooms/ Mail/ RoomSettings"] = EmptyRoomFile(kMailInformation);
  expected["TarnSettingsFile"] = SettingsFile("< MORE >", false, 50);
  Restart();
  LayOut();
  EXPECT_EQ(Snapshot(), expected);
}

TEST_F(SettingsTest, SaveAndLoadRoundTrip) {
  LayOut();
  Set({"-- more --", true, 7});
  Serialize(storage::kModeWrite);
  EXPECT_EQ(ReadFile("TarnSettingsFile"), SettingsFile("-- more --", true, 7));
  // The new looper starts from its initial settings, so the values read after the load can only
  // have come from the file.
  Restart();
  EXPECT_EQ(Get(), (Settings{"", false, 50}));
  Serialize(storage::kModeRead);
  EXPECT_EQ(Get(), (Settings{"-- more --", true, 7}));

  // Only the low byte of "Mode" counts: 'w' + 256 saves.
  Set({"", false, 9});
  // 'w' is 119, so the mode sent is 375, whose low byte is 119 again. The settings were changed
  // just before, so the file shows whether this save took place.
  Serialize(int16_t(storage::kModeWrite + 256));
  EXPECT_EQ(ReadFile("TarnSettingsFile"), SettingsFile("", false, 9));

  // A save into a data directory that has gone lays it out afresh and still
  // saves the settings it was asked to save.
  std::filesystem::remove_all(Root());
  Set({"Go on?", true, 12});
  Serialize(storage::kModeWrite);
  EXPECT_EQ(ReadFile("TarnSettingsFile"), SettingsFile("Go on?", true, 12));
  EXPECT_EQ(ReadFile("banners/welcome"), kWelcome + '\0');
  EXPECT_EQ(Send(storage::kGetRoomsList).FindString(storage::kFieldTheRoomsList),
            "  Lobby\n Mail\n");
}

TEST_F(SettingsTest, SetRequests) {
  static const struct {
    const char* what;
    int32_t maxPosts;
    int32_t expected;
  } cases[] = {
      {"zero is refused", 0, 50},
      {"a negative value is refused", -5, 50},
      {"one is taken", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Brings max posts back to 50, so a refused value shows as 50 and not as what an earlier case
    // left. Nothing is loaded, so no file plays a part.
    Restart();
    Set({"", true, c.maxPosts});
    EXPECT_EQ(Get(), (Settings{"", true, c.expected}));
  }
  // Missing fields read as "" and false; a missing max posts changes nothing.
  Set({"prompt", true, 3});
  // Bare codes without fields. Max posts stays at 3, not 50, which shows that the request is
  // ignored and does not reset the value.
  Send(storage::kUpdateMorePrompt);
  Send(storage::kSetFortressMode);
  Send(storage::kSetMaxPosts);
  EXPECT_EQ(Get(), (Settings{"", false, 3}));
}

TEST_F(SettingsTest, DamagedSettingsFileKeepsThePreviousSettings) {
  LayOut();
  // 18 bytes: count 0-3, prompt with NUL 4-12, mode 13, max posts 14-17. Cutting at 10 ends inside
  // the prompt, at 13 just before the mode, and at 16 halfway through max posts.
  const std::string good = SettingsFile("< MORE >", true, 20);
  static const struct {
    const char* what;
    std::string bytes;
    Settings expected;
    bool loads;
  } cases[] = {
      {"empty file", "", {"kept", false, 33}, false},
      {"count cut short", "\x09\x00"s, {"kept", false, 33}, false},
      {"prompt cut short", good.substr(0, 10), {"kept", false, 33}, false},
      {"no Fortress byte", good.substr(0, 13), {"kept", false, 33}, false},
      {"max posts cut short", good.substr(0, 16), {"kept", false, 33}, false},
      {"count above 9,999",
       Int32(10000) + std::string(10000, 'x') + "\x01" + Int32(20),
       {"kept", false, 33},
       false},
      {"negative count", Int32(-1) + "\x01" + Int32(20), {"kept", false, 33}, false},
      {"count of 9,999 is taken",
       Int32(9999) + std::string(9998, 'x') + '\0' + "\x01" + Int32(20),
       {std::string(9998, 'x'), true, 20},
       true},
      {"max posts of 0 keeps only max posts", SettingsFile("p", true, 0), {"p", true, 33}, true},
      {"max posts below 0 keeps only max posts",
       SettingsFile("p", true, -4),
       {"p", true, 33},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("TarnSettingsFile", c.bytes);
    // Set again for each case, since an earlier load may have replaced the values. 33 is neither
    // the initial 50 nor the 20 in the files, so the result shows where max posts came from.
    Set({"kept", false, 33});
    // A refused file fails the load, so the board never runs on settings
    // that are not the sysop's.
    EXPECT_EQ(Serialize(storage::kModeRead) == 0, c.loads);
    EXPECT_EQ(Get(), c.expected);
    EXPECT_EQ(ReadFile("TarnSettingsFile"), c.bytes) << "a load never rewrites the file";
  }
}

}  // namespace
}  // namespace storage_test
