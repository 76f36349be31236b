// The whole board in this process, its console behind a view whose alerts
// the sysop never answers: callers go on as if no alert were open.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Caller.h"
#include "InProcessBoard.h"
#include "console/ConsoleModel.h"
#include "protocol/Console.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using app_test::AddEchoDoor;
using app_test::ConnectAtPrompt;
using app_test::FreePort;
using e2e::Caller;
using e2e::Contains;
using e2e::HasSubstr;
using e2e::Piece;

// A sysop who opens an alert and walks away: Alert waits until Release or
// the board's Shutdown.
class WalkedAwayView : public console::ConsoleView {
 public:
  void Attach(console::ActionSink sink) override { fSink = std::move(sink); }
  void Show(const console::ConsoleModel&) override {}
  int Alert(const console::AlertRequest& alert) override {
    std::unique_lock<std::mutex> lock(fMutex);
    fAlerts.push_back(alert.name);
    fChanged.notify_all();
    fChanged.wait(lock, [&] { return fReleased; });
    return -1;
  }
  void Shutdown() override { Release(); }

  void Press(uint32_t code) {
    console::Action action;
    action.code = code;
    fSink(action);
  }
  bool WaitForAlert(const std::string& name, std::chrono::seconds deadline) {
    std::unique_lock<std::mutex> lock(fMutex);
    return fChanged.wait_for(lock, deadline, [&] {
      return std::find(fAlerts.begin(), fAlerts.end(), name) != fAlerts.end();
    });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(fMutex);
    fReleased = true;
    fChanged.notify_all();
  }

 private:
  console::ActionSink fSink;
  std::mutex fMutex;
  std::condition_variable fChanged;
  std::vector<std::string> fAlerts;
  bool fReleased = false;
};

TEST(AlertTest, AnAlertLeftOpenHoldsUpNoCaller) {
  kit::TempDir dir;
  AddEchoDoor(dir.Path());
  auto view = std::make_shared<WalkedAwayView>();
  Options options;
  options.port = FreePort();
  options.dataDirectory = dir.Path();
  options.doorCountdownSeconds = 0;
  app_test::BoardThread board(options, view);

  auto ann = ConnectAtPrompt(options.port);
  ASSERT_TRUE(ann);
  ann->CreateAccount("Ann", "pw", "200");
  // Kick with nobody chosen still asks first; the sysop never answers.
  view->Press(console::kKickPressed);
  ASSERT_TRUE(view->WaitForAlert("KickConfirm", 30s));

  // A new account, a login, who's online, a chat and a door's keys, each
  // within the caller's usual deadline while the alert stays open.
  auto ben = ConnectAtPrompt(options.port);
  ASSERT_TRUE(ben);
  EXPECT_THAT(ben->CreateAccount("Ben", "pw", "200"), HasSubstr(e2e::kLobbyPrompt));
  auto again = ConnectAtPrompt(options.port);
  ASSERT_TRUE(again);
  again->Login("Ben", "pw");
  // The refusal is followed at once by the guest's prompt: wait for that,
  // since both may come in one read.
  const std::string refused = again->Until("", e2e::kLobbyPrompt);
  EXPECT_THAT(refused, HasSubstr("Ben is already logged in!"));
  EXPECT_THAT(refused, HasSubstr(Piece("\nLogin Failed.\n")));
  EXPECT_THAT(ann->Command("w"), HasSubstr("Ann, Ben.\r\n"));
  ann->Until(".cBen\r", Piece("\nEnter your message (one line): "));
  ann->Command("still there?\r");
  ben->Client().Send("w");
  EXPECT_TRUE(ben->Client().ReadUntil(
      [](const std::string& r) { return Contains(r, "still there?"); }, 10s));
  ben->Command("");
  ben->Until(".decho\r", Piece("Echo door, Ben.\n"));
  EXPECT_THAT(ben->Until("k", net::test::Wire({"[k]"})), HasSubstr("[k]"));
  ben->Command("x");

  view->Release();
  view->Press(console::kQuitButton);
  EXPECT_EQ(board.Join(), 0);
}

}  // namespace
