// The whole board in this process, its sysop removing and renaming rooms
// from the console while a caller is in them: at the prompt and in the
// editor, nothing the caller typed is lost.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Caller.h"
#include "InProcessBoard.h"
#include "console/ConsoleModel.h"
#include "kit/DataDir.h"
#include "kit/Files.h"
#include "model/FileNames.h"
#include "model/Post.h"
#include "model/User.h"
#include "protocol/Console.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using app_test::ConnectAtPrompt;
using app_test::FreePort;
using e2e::Caller;
using e2e::HasSubstr;
using e2e::kLobbyPrompt;
using e2e::Not;
using e2e::Piece;
using e2e::RoomPrompt;

const std::string kRemoved = "\nThis room has been removed.\n";
const std::string kSavedInLobby =
    "\nThis room has been removed; your message was saved in the Lobby.\n";

// A sysop who chooses the first button of every alert ("Delete").
class SysopView : public console::ConsoleView {
 public:
  void Attach(console::ActionSink sink) override { fSink = std::move(sink); }
  void Show(const console::ConsoleModel&) override {}
  int Alert(const console::AlertRequest&) override { return 0; }

  void Press(uint32_t code) {
    console::Action action;
    action.code = code;
    fSink(action);
  }
  void SelectRoom(int32_t i) {
    console::Action action;
    action.code = console::kRoomSelected;
    action.selection = i;
    fSink(action);
  }
  void DeleteRoom(int32_t i) {
    SelectRoom(i);
    Press(console::kDeleteRoomPressed);
  }
  void RenameRoom(int32_t i, const std::string& name) {
    SelectRoom(i);
    console::Action edit;
    edit.control = console::kRoomNameField;
    edit.text = name;
    fSink(edit);
    Press(console::kApplyPressed);
  }

 private:
  console::ActionSink fSink;
};

class RoomRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options.port = FreePort();
    options.dataDirectory = dir.Path();
    board = std::make_unique<app_test::BoardThread>(options, view);
    ann = ConnectAtPrompt(options.port);
    ASSERT_TRUE(ann);
    ann->CreateAccount("Ann", "pw", "200");
  }
  void TearDown() override {
    view->Press(console::kQuitButton);
    EXPECT_EQ(board->Join(), 0);
  }

  // Waits until the console's change reached the rooms folder.
  bool WaitForRoom(const std::string& room, bool exists) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::filesystem::exists(dir / model::RoomFolderName(room)) != exists) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  // The texts of the posts in room, oldest first.
  std::vector<std::string> PostsIn(const std::string& room) {
    kit::DataDir data(dir.Path());
    std::vector<std::string> texts;
    for (const std::string& entry : kit::ListDirectory(data.Path(model::RoomFolderName(room)))) {
      if (entry == model::kRoomSettingsFileName) continue;
      CPost post(std::stoll(entry));
      EXPECT_TRUE(post.Serialize(room, 'r', data));
      texts.push_back(post.GetPost());
    }
    return texts;
  }
  int32_t PostsOfAnn() {
    kit::DataDir data(dir.Path());
    CUser user("Ann");
    EXPECT_TRUE(user.Serialize('r', data));
    return user.GetNumPosts();
  }
  // Starts a message at room's prompt and types text, up to the editor's
  // command prompt.
  void Type(const std::string& text) {
    ann->Until("e", Piece("Enter post below: \n\n"));
    ann->Until(text + "\r\r", Piece("] entry command: "));
  }

  kit::TempDir dir;
  Options options;
  std::shared_ptr<SysopView> view = std::make_shared<SysopView>();
  std::unique_ptr<app_test::BoardThread> board;
  std::unique_ptr<Caller> ann;
};

TEST_F(RoomRemovalTest, APostTypedForARemovedRoomIsSavedInTheLobby) {
  ann->CreateRoom("Alpha");
  Type("Typed in Alpha");
  view->DeleteRoom(2);
  ASSERT_TRUE(WaitForRoom("Alpha", false));
  const std::string seen = ann->Until("s", kLobbyPrompt);
  EXPECT_THAT(seen, HasSubstr(Piece(kSavedInLobby)));
  EXPECT_THAT(seen, Not(HasSubstr("could not be saved")));
  EXPECT_EQ(PostsIn("  Lobby"), std::vector<std::string>{"Typed in Alpha\n"});
  EXPECT_EQ(PostsOfAnn(), 1);
  // Told once: the Lobby is where he is now.
  EXPECT_THAT(ann->Command("i"), Not(HasSubstr("removed")));
}

TEST_F(RoomRemovalTest, TheNextCommandInARemovedRoomRunsInTheLobby) {
  ann->CreateRoom("Beta");
  view->DeleteRoom(2);
  ASSERT_TRUE(WaitForRoom("Beta", false));
  const std::string seen = ann->Until("i", kLobbyPrompt);
  EXPECT_THAT(seen, HasSubstr(Piece(kRemoved) + Piece("\n\n  Room Information for   Lobby: \n")));
  EXPECT_THAT(ann->Command("i"), Not(HasSubstr("removed")));
}

// A rename is no removal: the caller stays in the room under its new name.
TEST_F(RoomRemovalTest, ACallerInARenamedRoomStaysInIt) {
  ann->CreateRoom("Gamma");
  Type("Typed in Gamma");
  view->RenameRoom(2, "Delta");
  ASSERT_TRUE(WaitForRoom("Delta", true));
  EXPECT_THAT(ann->Until("s", RoomPrompt("Delta")), Not(HasSubstr("removed")));
  EXPECT_EQ(PostsIn("Delta"), std::vector<std::string>{"Typed in Gamma\n"});

  view->RenameRoom(2, "Epsilon");
  ASSERT_TRUE(WaitForRoom("Epsilon", true));
  const std::string seen = ann->Until("i", RoomPrompt("Epsilon"));
  EXPECT_THAT(seen, HasSubstr(Piece("\n\n  No information is listed for Epsilon.\n")));
  EXPECT_THAT(seen, Not(HasSubstr("removed")));
}

}  // namespace
