// Moving between rooms, known rooms, forgetting, creating rooms and
// catch-up, against the real board over loopback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Caller.h"
#include "kit/Files.h"
#include "kit/Time.h"
#include "model/FileNames.h"
#include "model/Room.h"

namespace e2e {
namespace {

constexpr int64_t kSecond = 1000000;
constexpr int64_t kDay = 86400 * kSecond;

class RoomsTest : public BoardTest {
 protected:
  // Bob, in rooms Alpha and Beta of his own making, each with posts: Alpha
  // three, Beta one. Bob ends in Beta.
  void MakeAlphaAndBeta() {
    bob = ConnectAtPrompt();
    bob->CreateAccount("Bob", "b");
    bob->CreateRoom("Alpha");
    bob->CreateRoom("Beta");
    const int64_t now = kit::RealTimeClockUsecs();
    for (int i = 3; i >= 1; --i) WritePost("Alpha", now - i * kSecond, "Bob", "alpha\n");
    WritePost("Beta", now - kSecond, "Bob", "beta\n");
  }
  std::vector<std::string> Rooms() { return kit::ListDirectory(Data().Path("rooms")); }

  std::unique_ptr<Caller> bob;
};

TEST_F(RoomsTest, GotoMarksReadSkipChangesNothingUngotoLandsInTheLobby) {
  MakeAlphaAndBeta();
  auto ann = ConnectAtPrompt();
  ann->CreateAccount("Ann", "a");
  const std::string alpha = RoomPrompt("Alpha"), beta = RoomPrompt("Beta");

  // The Mail room holds nothing new: goto passes it by.
  EXPECT_THAT(ann->Until("g", alpha), HasSubstr(CountsOf(3, 3)));
  // Skip leaves Alpha as it was.
  EXPECT_THAT(ann->Until("s", beta), HasSubstr(CountsOf(1, 1)));
  EXPECT_THAT(ann->Until(".sAlpha\r", alpha), HasSubstr(CountsOf(3, 3)));
  // Leaving a room never read in marks all of it read.
  EXPECT_THAT(ann->Until("g", beta), HasSubstr(CountsOf(1, 1)));
  EXPECT_THAT(ann->Until(".sAlpha\r", alpha), HasSubstr(CountsOf(3, 0)));
  ann->Until(".sBeta\r", beta);

  // Read up to the last message shown, and no further.
  ann->Until("n", beta);
  WritePost("Beta", kit::RealTimeClockUsecs(), "Bob", "later\n");
  ann->Command("g");
  EXPECT_THAT(ann->Until(".gbeta\r", beta), HasSubstr(CountsOf(2, 1)));

  // From the last room with unread messages, goto wraps to the Lobby even
  // though Alpha, before it, has a new one.
  WritePost("Alpha", kit::RealTimeClockUsecs(), "Bob", "new in alpha\n");
  EXPECT_THAT(ann->Command("g"), HasSubstr(CountsOf(0, 0)));
  EXPECT_THAT(ann->Until("g", alpha), HasSubstr(CountsOf(4, 1)));

  // Ungoto: the Lobby, whichever room the caller came from.
  ann->Command("u");
  ann->Until(".gBeta\r", beta);
  ann->Command("u");
}

TEST_F(RoomsTest, AQuestionMarkAfterGotoSkipOrUngotoListsTheRoomsAndStays) {
  MakeAlphaAndBeta();
  auto ann = ConnectAtPrompt();
  ann->CreateAccount("Ann", "a");
  const std::string alpha = RoomPrompt("Alpha");
  ann->Until(".gAlpha\r", alpha);
  const std::string known = Piece(
      "\n\nRooms with unread messages:\n\n    Alpha>  Beta>  "
      "\n\nRooms with no unread messages:\n\n      Lobby>   Mail>  ");
  for (const char* keys : {".g?\r", ".s?\r", ".u?\r"}) {
    SCOPED_TRACE(keys);
    std::string seen = ann->Until(keys, alpha);
    EXPECT_THAT(seen, HasSubstr(known));
    // Still in Alpha, and Alpha still unread.
    EXPECT_THAT(seen, HasSubstr(CountsOf(3, 3)));
  }
}

TEST_F(RoomsTest, ForgettingARoomAndGoingBackToIt) {
  MakeAlphaAndBeta();
  auto ann = ConnectAtPrompt();
  ann->CreateAccount("Ann", "a");
  const std::string alpha = RoomPrompt("Alpha");
  ann->Until(".gAlpha\r", alpha);
  std::string seen = ann->Until("zn", alpha);
  EXPECT_THAT(seen, HasSubstr(Piece("\n\nAre you sure you want to forget Alpha> ? ")));
  EXPECT_THAT(seen, HasSubstr(Piece("\nRoom forgetting cancelled.")));
  // Forgotten: the next room with unread messages after Alpha is Beta.
  seen = ann->Until("zy", RoomPrompt("Beta"));
  EXPECT_THAT(seen, HasSubstr(Piece("\nAlpha> forgotten.") +
                              Piece("\nIf you want to remember it, simply do a .(G)oto later on.") +
                              Piece("\n\nGoing to the next room...")));
  ann->Command("g");
  EXPECT_THAT(ann->Command("k"), HasSubstr(Piece("\n\nForgotten rooms:\n\n    Alpha>  ")));
  // Goto passes a forgotten room by, new messages or not.
  WritePost("Alpha", kit::RealTimeClockUsecs(), "Bob", "unseen\n");
  ann->Command("g");
  // Going there by name makes it known again.
  ann->Until(".galpha\r", alpha);
  seen = ann->Until("k", alpha);
  EXPECT_THAT(seen, Not(HasSubstr("Forgotten")));
  EXPECT_THAT(seen, HasSubstr("Alpha>  "));
}

TEST_F(RoomsTest, TheBoardsOwnRoomsCannotBeForgotten) {
  auto ann = ConnectAtPrompt();
  ann->CreateAccount("Ann", "a");
  EXPECT_THAT(ann->Command("z"), HasSubstr(Piece("\n\nYou can't forget   Lobby> !")));
  ann->Until(".gmail\r", kMailPrompt);
  EXPECT_THAT(ann->Until("z", kMailPrompt), HasSubstr(Piece("\n\nYou can't forget  Mail> !")));
  ann->Until("k", kMailPrompt);
  CRoom mail(" Mail");
  ASSERT_TRUE(mail.Serialize('r', Data()));
  EXPECT_TRUE(mail.GetForgotten().empty());
}

TEST_F(RoomsTest, RoomCreationRefusalsComeInTheirOrderAndChangeNothing) {
  MakeAlphaAndBeta();
  // Alpha has information, read times and a forgotten entry to lose.
  CRoom before("Alpha");
  ASSERT_TRUE(before.Serialize('r', Data()));
  before.SetInformation("About alpha\n");
  before.SetNameTime("Bob", 5);
  before.Forget("Cy");
  ASSERT_TRUE(before.Serialize('w', Data()));
  std::string settings;
  ASSERT_TRUE(kit::ReadWholeFile(Data().Path(model::RoomSettingsFileName("Alpha")), &settings));
  const std::vector<std::string> posts = RoomEntries("Alpha");
  const std::vector<std::string> rooms = Rooms();

  auto ann = ConnectAtPrompt();
  ann->CreateAccount("Ann", "a");
  static const struct {
    const char* name;
    std::string typed;
    std::string refusal;
  } cases[] = {
      {"empty", "", "\nRoom Creation Cancelled\n"},
      {"leading space", " Games",
       "\n\nRoom names may not begin with a space.\nRoom creation cancelled.\n"},
      {"two dots", "a..b",
       "\n\na..b is not a valid room name.\nRoom names cannot contain more than one . in a row."},
      {"two dots before a colon and a slash", "x..y:z/",
       "\n\nx..y:z/ is not a valid room name.\nRoom names cannot contain more than one . in a "
       "row."},
      {"colon", "a:b", "\n\na:b is not a valid room name.\nRoom names cannot contain :'s."},
      {"slash", "a/b", "\n\na/b is not a valid room name.\nRoom names cannot contain /'s.\n"},
      {"a single dot", ".", "\n\n. is not a valid room name.\nRoom creation cancelled.\n"},
      {"taken", "Alpha", "\n\nAlpha already exists.\nRoom creation cancelled.\n"},
      // Going to a room by name ignores case: no second room that only a
      // letter's case or the board's own leading spaces tell apart.
      {"taken in another case", "aLPHA", "\n\naLPHA already exists.\nRoom creation cancelled.\n"},
      {"the Lobby without its spaces", "lobby",
       "\n\nlobby already exists.\nRoom creation cancelled.\n"},
      {"the Mail room without its space", "MAIL",
       "\n\nMAIL already exists.\nRoom creation cancelled.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ann->Until(".er", Piece("\nEnter Room Name: "));
    std::string seen = ann->Command(c.typed + "\r");
    EXPECT_THAT(seen, HasSubstr(Piece(c.refusal)));
    EXPECT_THAT(seen, Not(HasSubstr("Is This correct?")));
  }
  // Not confirmed: nothing either.
  ann->Until(".er", Piece("\nEnter Room Name: "));
  ann->Until("Games\r", Piece("\nGames>\nIs This correct? "));
  ann->Command("n");

  EXPECT_EQ(Rooms(), rooms);
  std::string after;
  ASSERT_TRUE(kit::ReadWholeFile(Data().Path(model::RoomSettingsFileName("Alpha")), &after));
  EXPECT_EQ(after, settings);
  EXPECT_EQ(RoomEntries("Alpha"), posts);

  // Single dots between other characters are fine.
  ann->CreateRoom("a.b.c");
  EXPECT_TRUE(kit::IsDirectory(Data().Path("rooms/a.b.c")));
  EXPECT_THAT(ann->Until("i", RoomPrompt("a.b.c")),
              HasSubstr(Piece("\n\n  No information is listed for a.b.c.\n")));
}

TEST_F(RoomsTest, ANewRoomsInformationAndItsFirstPost) {
  auto ann = ConnectAtPrompt();
  ann->CreateAccount("Ann", "a");
  // Ann has read the Lobby's one message.
  WritePost("  Lobby", kit::RealTimeClockUsecs() - kSecond, "Bob", "hello\n");
  ann->Command("n");

  auto create = [&](const std::string& name, const std::string& info, const char* first) {
    ann->Until(".er", Piece("\nEnter Room Name: "));
    ann->Until(name + "\r", Piece("Is This correct? "));
    ann->Until("y", Piece("description of this room? "));
    ann->Until("y", Piece("\n\nEnter the room's information below:\n"));
    ann->Until(info + "\r\r",
               Piece("\n\n [") + Piece(name + " : Information ") + Piece("] entry command: "));
    ann->Until("s", Piece("\nMake Information the First Post? "));
    return ann->Until(first, RoomPrompt(name));
  };
  // Kept as information only.
  EXPECT_THAT(create("Games", "Fun and games", "n"), HasSubstr(CountsOf(0, 0)));
  EXPECT_THAT(ann->Until("i", RoomPrompt("Games")),
              HasSubstr(Piece("\n\n  Room Information for Games: \nFun and games\n")));
  EXPECT_EQ(ReadUser("Ann").GetNumPosts(), 0);

  // Also the first post, counted in Ann's statistics.
  EXPECT_THAT(create("Chess", "Pawns", "y"), HasSubstr(CountsOf(1, 1)));
  ASSERT_EQ(RoomEntries("Chess").size(), 2u);
  const CPost first = ReadPost("Chess", 1);
  EXPECT_EQ(first.GetUsername(), "Ann");
  EXPECT_EQ(first.GetPost(), "Pawns\n");
  const CUser user = ReadUser("Ann");
  EXPECT_EQ(user.GetNumPosts(), 1);
  EXPECT_EQ(user.GetAvgPostLen(), 6);
  EXPECT_EQ(user.GetLastPost(), first.GetTime());
  EXPECT_THAT(ann->Until("i", RoomPrompt("Chess")),
              HasSubstr(Piece("\n\n  Room Information for Chess: \nPawns\n")));
  // A new room starts unread: leaving it marks all of it read, whatever Ann
  // had read in the room she came from.
  ann->Command("g");
  EXPECT_THAT(ann->Until(".gchess\r", RoomPrompt("Chess")), HasSubstr(CountsOf(1, 0)));
}

TEST_F(RoomsTest, CatchUpLeavesTheLastTwoDaysUnreadInEveryRoom) {
  const int64_t now = kit::RealTimeClockUsecs();
  for (const char* room : {"  Lobby", " Mail"}) {
    WritePost(room, now - 3 * kDay, "Bob", "old\n");
    WritePost(room, now - kDay, "Bob", "yesterday\n");
  }
  WritePost("  Lobby", now - kSecond, "Bob", "just now\n");

  auto ann = ConnectAtPrompt();
  EXPECT_THAT(ann->CreateAccount("Ann", "a", "80", "24", true), HasSubstr(CountsOf(3, 2)));
  EXPECT_THAT(ann->Until(".gmail\r", kMailPrompt), HasSubstr(CountsOf(2, 1)));
  // Without the catch-up everything stays unread.
  auto cy = ConnectAtPrompt();
  EXPECT_THAT(cy->CreateAccount("Cy", "c"), HasSubstr(CountsOf(3, 3)));
}

}  // namespace
}  // namespace e2e
