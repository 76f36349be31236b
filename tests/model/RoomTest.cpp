/*
 * Checks CRoom as a record in memory and as the settings file in its room's directory.
 * Serialize('w') creates the directory when needed and replaces the file; Serialize('r') loads
 * information, read times and forgotten names, while the room name comes from the record and is
 * not in the file. A failed call changes neither record nor file. The list tests need no disk and
 * cover read times that do not go back, two rooms on which Forget has no effect, and copying.
 */
#include "model/Room.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BoardDir.h"

namespace {

using model_test::BoardDir;
using namespace std::string_literals;
using ReadTimes = std::vector<CRoom::ReadTime>;
using Names = std::vector<std::string>;

// 93 characters, so the count in the file is 94 (0x5e) with the NUL.
const std::string kLobbyInformation =
    "  This is the first room on the board, and is used for general chat and system "
    "announcements.";

// Information "Info", read times (Ann, 5) and (Bob, -1), forgotten Cy.
const std::string kListsFile =
    "\x05\x00\x00\x00"
    "Info\x00"
    "\x02\x00\x00\x00"
    "\x04\x00\x00\x00"
    "Ann\x00"
    "\x05\x00\x00\x00\x00\x00\x00\x00"
    "\x04\x00\x00\x00"
    "Bob\x00"
    "\xff\xff\xff\xff\xff\xff\xff\xff"
    "\x01\x00\x00\x00"
    "\x03\x00\x00\x00"
    "Cy\x00"s;

// The record whose file is kListsFile. The calls are in the file's order, since each list is
// written in the order its names were added.
CRoom ListsRoom() {
  CRoom room("Chat", "Info");
  room.SetNameTime("Ann", 5);
  room.SetNameTime("Bob", -1);
  room.Forget("Cy");
  return room;
}

// List order counts too, because the vectors are compared element by element.
void ExpectSameRoom(const CRoom& actual, const CRoom& expected) {
  EXPECT_EQ(actual.GetRoomname(), expected.GetRoomname());
  EXPECT_EQ(actual.GetInformation(), expected.GetInformation());
  EXPECT_EQ(actual.GetReadTimes(), expected.GetReadTimes());
  EXPECT_EQ(actual.GetForgotten(), expected.GetForgotten());
}

// The space before RoomSettings belongs to the file name.
const std::string kChatSettings = "rooms/Chat/ RoomSettings";

TEST(RoomFileTest, LayoutsByteForByte) {
  static const struct {
    const char* what;
    CRoom room;
    std::string bytes;
  } cases[] = {
      {"empty room: 13 bytes", CRoom("Chat", ""),
       "\x01\x00\x00\x00\x00"
       "\x00\x00\x00\x00"
       "\x00\x00\x00\x00"s},
      {"first-run Lobby: 106 bytes", CRoom("Chat", kLobbyInformation),
       "\x5e\x00\x00\x00"s + kLobbyInformation +
           "\x00"
           "\x00\x00\x00\x00"
           "\x00\x00\x00\x00"s},
      {"lists in order", ListsRoom(), kListsFile},
  };
  EXPECT_EQ(cases[0].bytes.size(), 13u);
  // 4 for the count, 94 for the text with its NUL, and 4 for each of the two empty lists.
  EXPECT_EQ(cases[1].bytes.size(), 106u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BoardDir board;
    CRoom room = c.room;
    ASSERT_TRUE(room.Serialize('w', board.Dir()));
    EXPECT_EQ(board.Read(kChatSettings), c.bytes);
    EXPECT_EQ(board.List("rooms/Chat"), Names{" RoomSettings"});

    CRoom back("Chat", "stale");
    // Loading must replace this entry, not add the file's entries to it.
    back.SetNameTime("stale", 1);
    ASSERT_TRUE(back.Serialize('r', board.Dir()));
    ExpectSameRoom(back, c.room);
  }
}

TEST(RoomFileTest, FirstWriteCreatesTheRoomAndLaterWritesReplaceIt) {
  BoardDir board;
  CRoom room("Chat", "first");
  ASSERT_TRUE(room.Serialize('w', board.Dir()));
  room.SetInformation("second");
  ASSERT_TRUE(room.Serialize('w', board.Dir()));
  EXPECT_EQ(board.Read(kChatSettings),
            "\x07\x00\x00\x00"
            "second\x00"
            "\x00\x00\x00\x00\x00\x00\x00\x00"s);
  EXPECT_EQ(board.List("rooms"), Names{"Chat"});
  EXPECT_EQ(board.List(), (Names{"rooms", "users"}));  // no temporary left behind
}

TEST(RoomFileTest, FailedCallsLeaveRecordAndFilesAlone) {
  BoardDir board;
  board.Write("rooms/Plain", "not a directory");
  for (const char* name : {"", "/", ".", "..", "a/b", "Missing", "Plain"}) {
    SCOPED_TRACE(name);
    CRoom room = ListsRoom();
    room.SetRoomname(name);
    // Kept as the reference because ListsRoom() carries another name.
    CRoom before = room;
    EXPECT_FALSE(room.Serialize('r', board.Dir()));
    ExpectSameRoom(room, before);
    // Writing Missing would succeed and create the room, so it is tried for reading alone.
    if (std::string(name) != "Missing") {
      EXPECT_FALSE(room.Serialize('w', board.Dir()));
    }
  }
  EXPECT_EQ(board.List("rooms"), Names{"Plain"});
  EXPECT_EQ(board.Read("rooms/Plain"), "not a directory");

  // A write that fails for want of a room directory, or of the rooms
  // directory itself, says so once, with the path, in the log; without a
  // rooms directory nothing is created at all.
  auto expectOneLogLine = [&](CRoom room) {
    SCOPED_TRACE(room.GetRoomname());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(room.Serialize('w', board.Dir()));
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string path = board.Path("rooms/" + room.GetRoomname());
    ASSERT_NE(log.find(path), std::string::npos) << log;
    // Searching again one past the first hit finds a second mention of the path, if there is one.
    EXPECT_EQ(log.find(path, log.find(path) + 1), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  };
  expectOneLogLine(CRoom("Plain", ""));
  // Plain goes first so that rooms is empty when it is removed.
  ASSERT_TRUE(kit::RemoveEntry(board.Path("rooms/Plain")));
  ASSERT_TRUE(kit::RemoveEntry(board.Path("rooms")));
  expectOneLogLine(CRoom("Chat", ""));
  EXPECT_EQ(board.List(), Names{"users"});
}

TEST(RoomFileTest, RefusesATextTooLongBeforeCreatingTheRoom) {
  model_test::QuietLog quiet;
  BoardDir board;
  CRoom room("Chat", std::string(9999, 'x'));
  EXPECT_FALSE(room.Serialize('w', board.Dir()));
  EXPECT_EQ(board.List("rooms"), Names{});
}

TEST(RoomFileTest, RefusesDamagedFilesWithoutTouchingTheRecord) {
  model_test::QuietLog quiet;
  std::vector<std::string> damaged;
  // Each proper prefix of a good file, from empty to one byte short.
  for (size_t length = 0; length < kListsFile.size(); ++length)
    damaged.push_back(kListsFile.substr(0, length));
  const std::string info = "\x01\x00\x00\x00\x00"s;
  // Long enough that a bad count is not refused merely because the file ends right after it.
  const std::string padding(10020, 'x');
  const std::string zeroCounts(8, '\0');
  // Counts of 10000 followed by files that would be complete.
  damaged.push_back("\x10\x27\x00\x00"s + std::string(10000, 'x') + zeroCounts);
  // One read time, whose name has the count 10000.
  damaged.push_back(info + "\x01\x00\x00\x00\x10\x27\x00\x00"s + std::string(10000, 'x') +
                    zeroCounts + "\x00\x00\x00\x00"s);
  damaged.push_back(info + "\xff\xff\xff\xff"s + padding);                        // R = -1
  // Positive, so the sign does not give it away; the padding then reads as a name count of
  // 0x78787878, which is far over the limit.
  damaged.push_back(info + "\xff\xff\xff\x7f"s + padding);                        // R = 2^31 - 1
  damaged.push_back(info + "\x00\x00\x00\x00\xfe\xff\xff\xff"s + padding);        // F = -2
  damaged.push_back(info + "\x00\x00\x00\x00\x01\x00\x00\x00\xff\xff\xff\xff"s);  // name -1

  BoardDir board;
  ASSERT_TRUE(kit::CreateDirectories(board.Path("rooms/Chat")));
  for (const std::string& bytes : damaged) {
    SCOPED_TRACE(bytes.size());
    board.Write(kChatSettings, bytes);
    CRoom room = ListsRoom();
    EXPECT_FALSE(room.Serialize('r', board.Dir()));
    ExpectSameRoom(room, ListsRoom());
  }
}

TEST(RoomListTest, LastReadTimesNeverMoveBackwards) {
  CRoom room("Chat", "");
  room.SetNameTime("Ann", 500);
  // An older time is ignored and 500 stays.
  room.SetNameTime("Ann", 400);
  EXPECT_EQ(room.GetNameTime("Ann"), 500);
  room.SetNameTime("Ann", 600);
  EXPECT_EQ(room.GetNameTime("Ann"), 600);
  room.SetNameTime("ann", 100);  // names are case-sensitive
  room.SetNameTime("", 700);     // stored, but "" never has a time
  EXPECT_EQ(room.GetNameTime("ann"), 100);
  EXPECT_EQ(room.GetNameTime(""), 0);
  EXPECT_EQ(room.GetNameTime("Nobody"), 0);
  EXPECT_EQ(room.GetReadTimes(), (ReadTimes{{"Ann", 600}, {"ann", 100}, {"", 700}}));
}

TEST(RoomListTest, ForgetAndRemember) {
  // The leading spaces, two and one, are part of these names; Forget has no effect on either room.
  for (const char* name : {"  Lobby", " Mail"}) {
    CRoom fixed(name, "");
    fixed.Forget("Ann");
    EXPECT_FALSE(fixed.IsForgotten("Ann"));
    EXPECT_EQ(fixed.GetForgotten(), Names{});
  }

  CRoom room("Chat", "");
  room.Forget("Ann");
  room.Forget("Bob");
  // A repeated name is not added again and keeps its first place.
  room.Forget("Ann");
  EXPECT_EQ(room.GetForgotten(), (Names{"Ann", "Bob"}));
  EXPECT_TRUE(room.IsForgotten("Ann"));
  EXPECT_FALSE(room.IsForgotten("ann"));
  room.Remember("Ann");
  room.Remember("Ann");
  EXPECT_FALSE(room.IsForgotten("Ann"));
  EXPECT_EQ(room.GetForgotten(), Names{"Bob"});
}

TEST(RoomListTest, CopiesAreDeepAndResetEmpties) {
  CRoom source = ListsRoom();
  // Starts with other contents, so that the copy has something to replace, the name included.
  CRoom copy("Other", "other");
  copy.SetNameTime("Zed", 9);
  copy.CopyFromCRoomPtr(&source);
  ExpectSameRoom(copy, ListsRoom());

  // Later changes to the source must not reach the copy, which would happen if the lists were
  // shared.
  source.SetNameTime("Ann", 50);
  source.Forget("Dee");
  source.SetInformation("changed");
  ExpectSameRoom(copy, ListsRoom());

  copy.CopyFromCRoomPtr(nullptr);
  ExpectSameRoom(copy, ListsRoom());
  // Copying onto itself must not empty the lists before they are read.
  copy.CopyFromCRoomPtr(&copy);
  ExpectSameRoom(copy, ListsRoom());

  copy.Reset();
  ExpectSameRoom(copy, CRoom());
  EXPECT_EQ(copy.GetRoomname(), "");
}

}  // namespace
