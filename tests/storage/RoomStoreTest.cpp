// Rooms: numbering and lookups, goto and skip, the overview, forgetting,
// creating, updating and deleting, refused names and a missing rooms
// directory.
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "StorageFixture.h"
#include "kit/Files.h"
#include "kit/Time.h"

namespace storage_test {
namespace {

using namespace std::string_literals;

// Sends requests to the storage and compares the replies, the settings stored for a room and the
// files under the data directory with what each case expects. The fixture lays out the same five
// rooms before each test, and its helpers build one request each, so a test reads as a list of
// steps. Room numbers are positions in the sorted list of names, so an added, renamed or deleted
// room can shift the numbers behind it. Requests that must be refused are checked by comparing a
// snapshot of the tree taken before with one taken after. NameOf turns a null room into text, so a
// failed lookup can stand in a table of expected names.
std::string NameOf(const std::unique_ptr<CRoom>& room) {
  return room ? room->GetRoomname() : "<null>";
}

// The tests count on these numbers: 0 is "  Lobby", 1 is " Mail", 2 is Apple, 3 is Berry and 4 is
// Cherry. The leading spaces sort the first two rooms ahead of any letter. Another room added in
// the constructor would shift the numbers written into the tests.
class RoomStoreTest : public StorageTest {
 protected:
  RoomStoreTest() {
    LayOut();
    for (const char* name : {"Apple", "Berry", "Cherry"})
      AddRoom(name, std::string(name) + " info");
  }

  // The reply is one string with a newline after each name, in number order, so a comparison
  // checks names, order and numbering together.
  std::string RoomsList() {
    return Send(storage::kGetRoomsList).FindString(storage::kFieldTheRoomsList);
  }
  std::string KnownRooms(const std::string& user) {
    kit::Message request(storage::kKnownRooms);
    request.AddString(storage::kFieldTheUser, user);
    return Send(std::move(request)).FindString(storage::kFieldTheRooms);
  }
  void Forget(const std::string& room, const std::string& user) {
    kit::Message request(storage::kForgetRoom);
    request.AddString(storage::kFieldRoomname, room);
    request.AddString(storage::kFieldUsername, user);
    EXPECT_EQ(Send(std::move(request)).what, kit::kNone);
  }
  // Matches the name exactly, case and leading spaces included; the search that ignores them needs
  // kDirectionSameName instead.
  std::unique_ptr<CRoom> ByName(const std::string& name) {
    kit::Message request(storage::kGetRoom);
    request.AddInt16(storage::kFieldDirection, storage::kDirectionExact);
    request.AddString(storage::kFieldRoomName, name);
    return GetRoom(std::move(request));
  }
  // A negative 'seconds' leaves out both the time and the user, so the update touches no read
  // time. The time goes out in seconds but is stored in microseconds: 1000 here reads back as
  // 1000000000. Goto, in contrast, passes microseconds directly.
  kit::Message Update(int32_t number, const std::string& name, const std::string& info,
                      int64_t seconds = -1, const std::string& user = "") {
    kit::Message request(storage::kUpdateRoom);
    request.AddInt32(storage::kFieldRoomNum, number);
    request.AddString(storage::kFieldName, name);
    request.AddString(storage::kFieldInfo, info);
    if (seconds >= 0) {
      request.AddInt64(storage::kFieldTime, seconds);
      request.AddString(storage::kFieldUsername, user);
    }
    kit::Message reply = Send(std::move(request));
    EXPECT_EQ(reply.what, kit::kNone);
    return reply;
  }
  // Hands back the reply, so a test can look at the status and at the name of the room in the way.
  // The room is only lent to the request, so it has to live until Send returns.
  kit::Message Add(const std::string& name) {
    CRoom room(name, "New info");
    kit::Message request(storage::kAddRoom);
    request.AddLent(storage::kFieldRoom, room);
    return Send(std::move(request));
  }
  // Checks only that an answer came, not its status, so it also serves for deletions that are
  // refused or name no room.
  void Delete(int32_t number) {
    kit::Message request(storage::kDeleteRoom);
    request.AddInt32(storage::kFieldRoomNum, number);
    EXPECT_EQ(Send(std::move(request)).what, kit::kNone);
  }
  // In microseconds; -1 when the room itself cannot be loaded, which no stored time in these tests
  // equals.
  int64_t ReadTime(const std::string& room, const std::string& user) const {
    auto stored = StoredRoom(room);
    return stored ? stored->GetNameTime(user) : -1;
  }
};

TEST_F(RoomStoreTest, RoomNumbersAndLookups) {
  EXPECT_EQ(RoomsList(), "  Lobby\n Mail\nApple\nBerry\nCherry\n");
  // Written after the list is checked. A plain file among the room directories is no room, so
  // looking up "Junk" by name below must find nothing.
  WriteFile("rooms/Junk", "a plain file");

  kit::Message other(storage::kGetRoom);
  // A direction the storage does not know answers the first room instead of null.
  other.AddInt16(storage::kFieldDirection, '?');
  EXPECT_EQ(NameOf(GetRoom(std::move(other))), "  Lobby");
  for (int16_t direction : {storage::kDirectionUngoto, storage::kDirectionFirst}) {
    kit::Message request(storage::kGetRoom);
    request.AddInt16(storage::kFieldDirection, direction);
    std::unique_ptr<CRoom> room = GetRoom(std::move(request));
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->GetRoomname(), "  Lobby");
    // The expected text is 38 characters long; cutting there leaves the rest of the information
    // free to change.
    EXPECT_EQ(room->GetInformation().substr(0, 38), "  This is the first room on the board,");
  }

  // The two ends differ: a number below zero gives the first room, one past the last room gives
  // none.
  static const struct {
    int32_t number;
    const char* expected;
  } numbers[] = {{0, "  Lobby"}, {1, " Mail"}, {4, "Cherry"}, {6, "<null>"}, {-3, "  Lobby"}};
  for (const auto& c : numbers) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(NameOf(GetRoomNum(c.number)), c.expected);
  }
  EXPECT_EQ(GetRoomNum(2)->GetInformation(), "Apple info");

  // The lookup is exact, so " mail" does not find " Mail". The empty name and "." must not resolve
  // to the rooms directory itself.
  static const struct {
    const char* name;
    const char* expected;
  } names[] = {{" Mail", " Mail"}, {"Berry", "Berry"}, {" mail", "<null>"}, {"berry", "<null>"},
               {"Junk", "<null>"}, {"Nope", "<null>"}, {".", "<null>"},     {"", "<null>"}};
  for (const auto& c : names) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NameOf(ByName(c.name)), c.expected);
  }
}

TEST_F(RoomStoreTest, GotoMarksTheRoomLeftAsReadAndSkipDoesNot) {
  Post("Apple", 100, "cy");
  Post("Berry", 200, "cy");
  // Leaving Apple stores 150 as ann's read time there; Berry is next because its post at 200 is
  // new to her.
  EXPECT_EQ(NameOf(Goto(storage::kDirectionNext, "Apple", "ann", 150)), "Berry");
  EXPECT_EQ(ReadTime("Apple", "ann"), 150);
  EXPECT_EQ(NameOf(Goto(storage::kDirectionSkip, "Apple", "ann", 999)), "Berry");
  EXPECT_EQ(ReadTime("Apple", "ann"), 150) << "skip marks nothing";
  // 120 lies before the stored 150, so the goto still moves on but the mark stays.
  EXPECT_EQ(NameOf(Goto(storage::kDirectionNext, "Apple", "ann", 120)), "Berry");
  EXPECT_EQ(ReadTime("Apple", "ann"), 150) << "a read time never moves back";

  // TheTime 0 marks the room read up to now.
  const int64_t before = kit::RealTimeClockUsecs();
  // The mark comes from the storage's own clock, so it can only be pinned between a reading taken
  // before the request and one taken after.
  Goto(storage::kDirectionNext, "Berry", "ann", 0);
  const int64_t marked = ReadTime("Berry", "ann");
  EXPECT_GE(marked, before);
  EXPECT_LE(marked, kit::RealTimeClockUsecs());
}

TEST_F(RoomStoreTest, GotoAndSkipTakeTheRoomReachedOffTheForgottenList) {
  Forget("Berry", "ann");
  // Forgetting twice must leave a single entry, or taking ann off the list once would not be
  // enough.
  Forget("Berry", "ann");
  EXPECT_EQ(StoredRoom("Berry")->GetForgotten(), std::vector<std::string>{"ann"});
  // The first room cannot be forgotten: it is where a goto ends when no other room qualifies.
  Forget("  Lobby", "ann");
  EXPECT_EQ(StoredRoom("  Lobby")->GetForgotten(), std::vector<std::string>{});
  Post("Berry", 200, "cy");
  // Berry has a new post, but ann has forgotten it, and no room after it has any, so the goto
  // falls back to the first room.
  EXPECT_EQ(NameOf(Goto(storage::kDirectionNext, "Apple", "ann", 1)), "  Lobby")
      << "a forgotten room is passed over";
  EXPECT_TRUE(StoredRoom("Berry")->IsForgotten("ann"));
  // A search by name does reach a forgotten room: "ERR" matches inside "Berry", and arriving there
  // takes ann off its list.
  EXPECT_EQ(NameOf(Goto(storage::kDirectionSkip, "Apple", "ann", 1, "ERR")), "Berry");
  EXPECT_FALSE(StoredRoom("Berry")->IsForgotten("ann"));
}

TEST_F(RoomStoreTest, GotoLeadsToTheNextRoomWithVisibleNewPostsAndNeverWraps) {
  Post("Apple", 100, "cy");
  Post("Berry", 200, "dan", "eve");  // mail: new only for dan and eve
  Post("Cherry", 300, "cy");
  // From Apple, ann passes over Berry, whose only post is mail between dan and eve, and lands in
  // Cherry; eve, the recipient, stops at Berry.
  static const struct {
    const char* from;
    const char* user;
    const char* expected;
  } cases[] = {
      {"  Lobby", "ann", "Apple"},  {"Apple", "ann", "Cherry"}, {"Apple", "eve", "Berry"},
      {"Cherry", "ann", "  Lobby"},  // Apple is still unread, but lies before
      {"Gone", "ann", "  Lobby"},    // the current room does not exist
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " as " + c.user);
    // Time 1 leaves every post above unread.
    EXPECT_EQ(NameOf(Goto(storage::kDirectionNext, c.from, c.user, 1)), c.expected);
  }
  EXPECT_EQ(ReadFile("rooms/Gone"), "<missing>") << "leaving a missing room creates nothing";
}

TEST_F(RoomStoreTest, NameSearchIgnoresCaseWrapsAndFallsBackToTheCurrentRoom) {
  // The text may match anywhere in a name, and the search starts behind the current room: "E" from
  // Apple gives Berry although "Apple" has an e too. "app" from Berry wraps around to Apple.
  // Without a match the caller stays put, and from a room that does not exist the answer is the
  // first room, even though "app" would match Apple.
  static const struct {
    const char* from;
    const char* text;
    const char* expected;
  } cases[] = {
      {"  Lobby", "mai", " Mail"},    {"Apple", "E", "Berry"},   {"Berry", "app", "Apple"},
      {"Cherry", "LOBBY", "  Lobby"}, {"Apple", "zzz", "Apple"}, {"Gone", "app", "  Lobby"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " / " + c.text);
    EXPECT_EQ(NameOf(Goto(storage::kDirectionSkip, c.from, "ann", 0, c.text)), c.expected);
  }
}

TEST_F(RoomStoreTest, KnownRoomsListsUnreadReadAndForgottenRooms) {
  Post("Apple", 100, "cy");
  Post("Berry", 200, "dan", "eve");
  // Each name is followed by ">" and two spaces and keeps its own leading spaces, hence the three
  // before "Mail". Berry counts as read for ann because its mail is not hers to see. There is no
  // heading for forgotten rooms while there are none.
  const std::string base =
      "\n\nRooms with unread messages:\n\n    Apple>  "
      "\n\nRooms with no unread messages:\n\n      Lobby>   Mail>  Berry>  Cherry>  ";
  EXPECT_EQ(KnownRooms("ann"), base);
  Forget("Cherry", "ann");
  // Cherry moves out of the read rooms into a section of its own, rather than being listed twice.
  EXPECT_EQ(KnownRooms("ann"),
            "\n\nRooms with unread messages:\n\n    Apple>  "
            "\n\nRooms with no unread messages:\n\n      Lobby>   Mail>  Berry>  "
            "\n\nForgotten rooms:\n\n    Cherry>  ");
}

TEST_F(RoomStoreTest, RequestsOnADeletedRoomDoNotBringItBack) {
  // Removed directly on disk, not by a delete request, so the storage has to notice by itself.
  // Forget and goto both write to a room's settings and could otherwise create the directory anew.
  std::filesystem::remove_all(Path("rooms/Berry"));
  Forget("Berry", "ann");
  Goto(storage::kDirectionNext, "Berry", "ann", 5);
  EXPECT_EQ(ReadFile("rooms/Berry"), "<missing>");
  EXPECT_EQ(RoomsList(), "  Lobby\n Mail\nApple\nCherry\n");
}

TEST_F(RoomStoreTest, AddRoomCreatesANewRoomAndKeepsAnExistingOneExactly) {
  AddRoom("Dates", "Sweet\nand brown");
  // Pins the exact bytes of fresh settings: the information with its length, then two zero
  // numbers.
  EXPECT_EQ(ReadFile("rooms/Dates/ RoomSettings"),
            Counted("Sweet\nand brown") + Int32(0) + Int32(0));

  // A post, a read time and a forgotten entry give Apple something to lose, so a settings file
  // written afresh would show in the snapshot.
  Post("Apple", 100, "cy");
  Goto(storage::kDirectionNext, "Apple", "ann", 100);
  Forget("Apple", "bob");
  const Tree before = Snapshot();
  AddRoom("Apple", "Replaced?");
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(RoomStoreTest, UpdateRoomRenamesAndSetsInformationAndReadTime) {
  Post("Apple", 100, "cy");
  // Apricot still sorts before Berry, so the room keeps number 2 for the updates that follow.
  Update(2, "Apricot", "New info", 1000, "ann");
  EXPECT_EQ(RoomsList(), "  Lobby\n Mail\nApricot\nBerry\nCherry\n");
  std::unique_ptr<CRoom> room = StoredRoom("Apricot");
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(room->GetInformation(), "New info");
  EXPECT_EQ(room->GetNameTime("ann"), 1000 * 1000000LL);
  EXPECT_NE(ReadFile("rooms/Apricot/100"), "<missing>") << "the posts move with the room";
  // Keeping its own name is no clash, so this update goes through; only the earlier time is
  // ignored.
  Update(2, "Apricot", "New info", 500, "ann");
  EXPECT_EQ(ReadTime("Apricot", "ann"), 1000 * 1000000LL) << "a read time never moves back";

  const Tree before = Snapshot();
  // Number 5 is one past the last room. Each case also sends new information and a later read
  // time, so a refused name must stop the whole update: applying just those two would change the
  // snapshot.
  static const struct {
    const char* what;
    int32_t number;
    const char* name;
  } unchanged[] = {
      {"a name another room holds", 2, "Berry"},          {"an empty name", 2, ""},
      {"a number that names no room", 5, "Other"},        {"a name with a slash", 2, "a/b"},
      {"a name leading out of the rooms", 2, "../users"},
  };
  for (const auto& c : unchanged) {
    SCOPED_TRACE(c.what);
    Update(c.number, c.name, "Changed", 2000, "ann");
    EXPECT_EQ(Snapshot(), before);
  }
}

// A caller going to a room by name cannot tell these names apart, so a new
// room, or a room renamed from the console, may not take one of them; a room
// may take another spelling of its own name.
TEST_F(RoomStoreTest, NamesThatDifferOnlyInCaseOrLeadingSpacesAreTaken) {
  Post("Apple", 100, "cy");
  const Tree before = Snapshot();
  // Case and leading spaces are both ignored, so " LOBBY" clashes with "  Lobby". The reply names
  // the room in the way by its stored spelling.
  static const struct {
    const char* name;
    const char* takenBy;
  } taken[] = {
      {"Apple", "Apple"},   {"apple", "Apple"},    {"APPLE", "Apple"},     {" Apple", "Apple"},
      {"lobby", "  Lobby"}, {" LOBBY", "  Lobby"}, {"  lobby", "  Lobby"}, {"MAIL", " Mail"},
  };
  for (const auto& c : taken) {
    SCOPED_TRACE(c.name);
    kit::Message added = Add(c.name);
    EXPECT_EQ(added.FindInt32(storage::kFieldStatus), EEXIST);
    EXPECT_EQ(added.FindString(storage::kFieldTakenBy), c.takenBy);
    // Room 3 is Berry.
    kit::Message renamed = Update(3, c.name, "Changed");
    EXPECT_EQ(renamed.FindInt32(storage::kFieldStatus), EEXIST);
    EXPECT_EQ(renamed.FindString(storage::kFieldTakenBy), c.takenBy);
    EXPECT_EQ(Snapshot(), before);
    // What a caller's room creation asks before its questions.
    kit::Message lookup(storage::kGetRoom);
    // Unlike the exact lookup, this direction finds the room under any of these spellings, by the
    // same rule that refuses them above.
    lookup.AddInt16(storage::kFieldDirection, storage::kDirectionSameName);
    lookup.AddString(storage::kFieldRoomName, c.name);
    EXPECT_EQ(NameOf(GetRoom(std::move(lookup))), c.takenBy);
  }

  // The cases build on each other: the first respells Apple, the second repeats the name it now
  // has, and the third respells the first room, which keeps its two leading spaces and so its
  // place.
  static const struct {
    int32_t number;
    const char* name;
    const char* list;
  } own[] = {
      {2, "APPLE", "  Lobby\n Mail\nAPPLE\nBerry\nCherry\n"},
      {2, "APPLE", "  Lobby\n Mail\nAPPLE\nBerry\nCherry\n"},
      {0, "  LOBBY", "  LOBBY\n Mail\nAPPLE\nBerry\nCherry\n"},
  };
  for (const auto& c : own) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Update(c.number, c.name, "Own").FindInt32(storage::kFieldStatus), 0);
    EXPECT_EQ(RoomsList(), c.list);
  }
  EXPECT_NE(ReadFile("rooms/APPLE/100"), "<missing>") << "the posts move with the room";
}

TEST_F(RoomStoreTest, DeleteRoomRemovesItWithItsPosts) {
  Post("Apple", 100, "cy");
  Post("Apple", 200, "cy");
  Delete(2);
  // Number 9 names no room, so this must change nothing.
  Delete(9);
  EXPECT_EQ(RoomsList(), "  Lobby\n Mail\nBerry\nCherry\n");
  EXPECT_EQ(ReadFile("rooms/Apple"), "<missing>");
  // The rooms behind a deleted one move up: Berry was number 3 and is now 2.
  EXPECT_EQ(NameOf(GetRoomNum(2)), "Berry");
}

// An entry that cannot be removed (a directory with a file in it) ends the
// deletion after one pass; the room directory stays.
TEST_F(RoomStoreTest, DeleteRoomStopsAtAnEntryItCannotRemove) {
  Post("Berry", 100, "cy");
  MakeDirectory("rooms/Berry/sub");
  WriteFile("rooms/Berry/sub/file", "x");
  Delete(3);
  const Tree tree = Snapshot();
  EXPECT_EQ(tree.count("rooms/Berry"), 1u);
  EXPECT_EQ(tree.count("rooms/Berry/sub/file"), 1u);
  // The entries that could be removed are gone, settings and post alike; only the directory
  // holding a file stays behind, and with it the room directory.
  EXPECT_EQ(tree.count("rooms/Berry/ RoomSettings"), 0u);
  EXPECT_EQ(tree.count("rooms/Berry/100"), 0u);
}

TEST_F(RoomStoreTest, TheFirstRoomAndTheMailRoomAreNeverDeleted) {
  const Tree before = Snapshot();
  for (int32_t number : {0, 1}) {
    SCOPED_TRACE(number);
    kit::Message request(storage::kDeleteRoom);
    request.AddInt32(storage::kFieldRoomNum, number);
    // The refusal is reported as EPERM, so a caller can tell it from a deletion that worked.
    EXPECT_EQ(Send(std::move(request)).FindInt32(storage::kFieldStatus), EPERM);
  }
  EXPECT_EQ(Snapshot(), before);
}

// A caller in a room the sysop renamed finds it under its new name, after
// any number of renames; one in a room removed, or renamed and then
// removed, finds none.
TEST_F(RoomStoreTest, WhereIsRoomFollowsRenamesAndFindsNoRemovedRoom) {
  // The new names are chosen to keep each room's place: Apple becomes Apricot and then Avocado as
  // number 2, Cherry becomes Date and then Cherry again as number 4, and Berry becomes Blueberry
  // as number 3, which is then deleted.
  Update(2, "Apricot", "");
  Update(2, "Avocado", "");
  Update(4, "Date", "");
  Update(4, "Cherry", "");
  Update(3, "Blueberry", "");
  Delete(3);
  ASSERT_EQ(RoomsList(), "  Lobby\n Mail\nAvocado\nCherry\n");
  // Old names lead through the whole chain: "Apple" gives Avocado, not Apricot. A room back under
  // its first name is found by that name and by the one between. Removed, unknown and unusable
  // names give the empty string.
  static const struct {
    const char* entered;
    const char* now;
  } cases[] = {
      {"  Lobby", "  Lobby"},
      {"Avocado", "Avocado"},
      {"Apple", "Avocado"},
      {"Apricot", "Avocado"},
      {"Cherry", "Cherry"},
      {"Date", "Cherry"},
      {"Berry", ""},
      {"Blueberry", ""},
      {"Nowhere", ""},
      {"", ""},
      {"..", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entered);
    kit::Message request(storage::kWhereIsRoom);
    request.AddString(storage::kFieldRoomName, c.entered);
    EXPECT_EQ(Send(std::move(request)).FindString(storage::kFieldRoomName), c.now);
  }
}

// The count a caller's thread reads to know whether to ask where its room
// is: raised by every rename and removal, by nothing else.
TEST_F(RoomStoreTest, WhereIsRoomHandsOutTheCountOfRemovalsAndRenames) {
  kit::Message ask(storage::kWhereIsRoom);
  ask.AddString(storage::kFieldRoomName, "Apple");
  // Without the flag the reply carries no counter. The same field holds a bool in the request and
  // the counter object in the reply.
  EXPECT_FALSE(Send(ask).HasOwned(storage::kFieldMoves));
  ask.AddBool(storage::kFieldMoves, true);
  kit::Message reply = Send(ask);
  EXPECT_EQ(reply.FindString(storage::kFieldRoomName), "Apple");
  EXPECT_EQ(reply.FindInt64(storage::kFieldMovesNow), 0);
  // Taken out of the reply once and then read after each change without another request, so it
  // must refer to the storage's own count, not to a copy.
  std::unique_ptr<storage::RoomMoves> moves =
      reply.TakeOwned<storage::RoomMoves>(storage::kFieldMoves);
  ASSERT_TRUE(moves && *moves);
  // The cases run in order on one board and the counts add up: four changes that move no room
  // leave 0, the rename makes it 1, the removal 2. "berry" is refused because room 3 is Berry.
  const struct {
    const char* what;
    std::function<void()> change;
    uint64_t count;
  } cases[] = {
      {"information only", [this] { Update(2, "Apple", "New"); }, 0},
      {"a room added", [this] { Add("Dates"); }, 0},
      {"a name taken", [this] { Update(2, "berry", ""); }, 0},
      {"the first room kept", [this] { Delete(0); }, 0},
      {"renamed", [this] { Update(2, "Apricot", ""); }, 1},
      {"removed", [this] { Delete(3); }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    EXPECT_EQ((*moves)->load(), c.count);
  }
  EXPECT_EQ(Send(ask).FindInt64(storage::kFieldMovesNow), 2);
}

// A goto and the known rooms, asked to, bring the next prompt's counts:
// what a 'gnop' right after them answers; asked nothing, they answer as
// they always did.
TEST_F(RoomStoreTest, GotoAndKnownRoomsBringThePromptsCountsWhenAsked) {
  Post("Berry", 100, "cy");
  Post("Berry", 200, "ann");
  Post("Berry", 300, "cy", "bob");  // for bob only
  // Joins new, read, total and the error number. A field that is absent reads as 0, so a room that
  // exists ends in "/0", while a missing room shows its error there.
  auto counts = [](const kit::Message& m) {
    return std::to_string(m.FindInt32(storage::kFieldNew)) + "/" +
           std::to_string(m.FindInt32(storage::kFieldRead)) + "/" +
           std::to_string(m.FindInt32(storage::kFieldTotal)) + "/" +
           std::to_string(m.FindInt32(storage::kFieldNum));
  };
  // Both start rooms, Apple and Cherry, hold no posts, so sending the goto twice leaves Berry's
  // posts new for ann.
  auto gotoRequest = [](const std::string& from) {
    kit::Message request(storage::kGetRoom);
    request.AddInt16(storage::kFieldDirection, storage::kDirectionNext);
    request.AddString(storage::kFieldCurrentRoom, from);
    request.AddString(storage::kFieldTheUser, "ann");
    return request;
  };
  auto knownRequest = [](const std::string& current) {
    kit::Message request(storage::kKnownRooms);
    request.AddString(storage::kFieldTheUser, "ann");
    request.AddString(storage::kFieldCurrentRoom, current);
    return request;
  };
  const struct {
    const char* what;
    kit::Message request;
    const char* room;  // the room counted
  } cases[] = {
      {"a goto to a room with new posts", gotoRequest("Apple"), "Berry"},
      {"a goto back to the first room", gotoRequest("Cherry"), "  Lobby"},
      {"the known rooms", knownRequest("Berry"), "Berry"},
      {"the known rooms from no room", knownRequest("Nowhere"), "Nowhere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Send(c.request).HasInt32(storage::kFieldNew));
    // A copy, because the table is const; the request without the flag has already been sent as it
    // stands.
    kit::Message asked = c.request;
    asked.AddBool(storage::kFieldWithCounts, true);
    const kit::Message reply = Send(asked);
    // Only the goto replies carry a room; those for the known rooms skip this check.
    if (const CRoom* room = reply.FindOwned<CRoom>(storage::kFieldRoom)) {
      EXPECT_EQ(room->GetRoomname(), c.room);
    }
    // The expected counts come from a separate count request sent straight afterwards, so the two
    // ways of counting cannot drift apart. "Nowhere" compares the error in the same manner.
    EXPECT_EQ(counts(reply), counts(CountPosts(c.room, "ann")));
  }
  // Counts worth comparing: new posts, and one ann may not see.
  EXPECT_EQ(counts(CountPosts("Berry", "ann")), "2/0/3/0");
}

TEST_F(RoomStoreTest, UnusableRoomNamesTouchNoFile) {
  // What a request for ".." would reach: the data directory itself.
  WriteFile("1", "looks like a post");
  WriteFile("2", "looks like a post");
  // With a limit of 1, a post that reached ".." would also prune there and delete the two files
  // above, which the snapshot would show.
  kit::Message maxPosts(storage::kSetMaxPosts);
  maxPosts.AddInt32(storage::kFieldMaxPosts, 1);
  Send(std::move(maxPosts));
  const Tree before = Snapshot();
  // "../rooms/Apple" leads back to a real room and must still be refused: the form of the name
  // decides, not where it ends up.
  for (const char* name : {"", ".", "..", "../users", "a/b", "../rooms/Apple"}) {
    SCOPED_TRACE(name);
    AddRoom(name, "x");
    Forget(name, "ann");
    Post(name, 5, "ann");
    Goto(storage::kDirectionNext, name, "ann", 5);
    EXPECT_EQ(ByName(name), nullptr);
    EXPECT_EQ(CountPosts(name, "ann").FindInt32(storage::kFieldNum), storage::kNoRoom);
    kit::Message get(storage::kGetPost);
    get.AddString(storage::kFieldRoomname, name);
    get.AddInt16(storage::kFieldDir, storage::kDirForward);
    EXPECT_FALSE(Send(std::move(get)).HasOwned(storage::kFieldPost));
  }
  EXPECT_EQ(Snapshot(), before);
}

// What a crash can leave of a room being made, tidied at start: an empty
// room directory goes, one with posts gets empty settings, a whole room is
// left as it is.
TEST_F(RoomStoreTest, HalfMadeRoomsAreTidiedAtStart) {
  MakeDirectory("rooms/Empty");
  MakeDirectory("rooms/Posts");
  Post("Apple", 100, "ann");
  // Copies a post the storage wrote itself. The bytes include the post's time, so the copy is also
  // named 100.
  const std::string post = ReadFile("rooms/Apple/100");
  WriteFile("rooms/Posts/100", post);
  const std::string apple = ReadFile("rooms/Apple/ RoomSettings");
  Restart();
  EXPECT_EQ(ReadFile("rooms/Empty"), "<missing>");
  EXPECT_FALSE(std::filesystem::exists(Path("rooms/Empty")));
  std::unique_ptr<CRoom> posts = StoredRoom("Posts");
  ASSERT_TRUE(posts);
  // The posts are worth keeping, so the room is completed with empty information instead of being
  // removed.
  EXPECT_EQ(posts->GetInformation(), "");
  EXPECT_EQ(ReadFile("rooms/Posts/100"), post);
  EXPECT_EQ(ReadFile("rooms/Apple/ RoomSettings"), apple);
}

// Without a rooms directory every request answers at once, null or with its
// error text, and creates nothing.
TEST_F(RoomStoreTest, MissingRoomsDirectory) {
  std::filesystem::remove_all(Path("rooms"));
  // Taken after the removal, so a rooms directory created by any request below would show as a
  // difference.
  const Tree before = Snapshot();
  EXPECT_EQ(RoomsList(), "ERROR\n");
  EXPECT_EQ(KnownRooms("ann"), storage::kKnownRoomsError);
  for (int16_t direction : {'n', 's', '#', 'v', 'p', 'x'}) {
    SCOPED_TRACE(char(direction));
    kit::Message request(storage::kGetRoom);
    request.AddInt16(storage::kFieldDirection, direction);
    // Both names and the user are filled in, so a null answer comes from the missing directory and
    // not from an empty field.
    request.AddString(storage::kFieldCurrentRoom, "  Lobby");
    request.AddString(storage::kFieldRoomName, "  Lobby");
    request.AddString(storage::kFieldTheUser, "ann");
    EXPECT_EQ(GetRoom(std::move(request)), nullptr);
  }
  EXPECT_EQ(NameOf(Goto(storage::kDirectionNext, "  Lobby", "ann", 0, "obb")), "<null>");
  kit::Message counted = CountPosts("  Lobby", "ann");
  EXPECT_EQ(counted.FindInt32(storage::kFieldNum), storage::kNoRoom);
  // The error number is the only field: no zero counts that could pass for an empty room.
  EXPECT_EQ(counted.CountFields(), 1u);
  // The writing requests come last. Each must return without making the directory anew; the
  // helpers for forget, update and delete also check that an answer came.
  Post("  Lobby", 5, "ann");
  AddRoom("Dates");
  Forget("Apple", "ann");
  Update(0, "Other", "x");
  Delete(0);
  EXPECT_EQ(Snapshot(), before);
}

}  // namespace
}  // namespace storage_test
