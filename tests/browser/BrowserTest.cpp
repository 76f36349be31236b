// The web terminal in a real browser against the real board: the script
// web-terminal.mjs signs up, posts and reads the post back through the page
// in headless chromium; here the board's side is checked: the account and
// the post on disk, and the log naming the browser's own address. The
// screenshot it takes is kept in the build directory
// (tests/browser/web-terminal.png; web-terminal-failed.png on a failure).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "BoardProcess.h"
#include "kit/DataDir.h"
#include "kit/Files.h"
#include "model/FileNames.h"
#include "model/Post.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Runs the browser script to its end (killed after the deadline); its exit
// status, and what it printed in *output.
int RunScript(const std::string& url, const std::string& screenshot, std::string* output,
              const std::string& mode = "") {
  const std::string log = screenshot.substr(0, screenshot.rfind('.')) + ".log";
  std::vector<std::string> argv = {NODE_BINARY, BROWSER_SCRIPT, url, screenshot};
  if (!mode.empty()) argv.push_back(mode);
  const pid_t pid = e2e::SpawnProgram(argv, log);
  if (pid < 0) return -1;
  int status = 0;
  for (auto until = std::chrono::steady_clock::now() + 120s;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  kit::ReadWholeFile(log, output);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* chromium = getenv("CHROMIUM");
    ASSERT_TRUE(Exists(chromium ? chromium : "/usr/bin/chromium"))
        << "no chromium: make deps installs Debian's package";
    ASSERT_TRUE(Exists(std::string(BROWSER_MODULES) + "/playwright-core"))
        << "no playwright-core: make deps runs npm ci in tests/browser";
  }
};

TEST_F(BrowserTest, ACallerSignsUpPostsAndReadsThePostBackInARealBrowser) {
  e2e::BoardProcess board({"--web", "0"});
  ASSERT_NE(board.Port(), 0) << board.Log();
  const uint16_t webPort = board.WebPort();
  ASSERT_NE(webPort, 0) << board.Log();

  const std::string screenshot = std::string(SCREENSHOT_DIR) + "/web-terminal.png";
  std::string output;
  EXPECT_EQ(RunScript("http://127.0.0.1:" + std::to_string(webPort) + "/", screenshot, &output), 0)
      << output << "\nthe board's log:\n"
      << board.Log();
  EXPECT_TRUE(Exists(screenshot));

  // The board's side: the account, the post in the Lobby, and a log that
  // names the browser's own address as the caller's.
  kit::DataDir data(board.DataDir());
  EXPECT_TRUE(Exists(data.Path("users/Webber")));
  const std::vector<std::string> posts =
      kit::ListDirectory(data.Path(model::RoomFolderName("  Lobby")));
  // The room's settings file (" RoomSettings" sorts first), then the post.
  ASSERT_EQ(posts.size(), 2u) << board.Log();
  CPost post(std::stoll(posts[1]));
  ASSERT_TRUE(post.Serialize("  Lobby", 'r', data));
  EXPECT_EQ(post.GetUsername(), "Webber");
  EXPECT_EQ(post.GetPost(), "Hello from the web terminal\n");
  const std::string log = board.Log();
  EXPECT_THAT(log, HasSubstr("connection 0 from 127.0.0.1:"));
  EXPECT_THAT(log, HasSubstr("login of Webber"));
}

// With --telnet every caller, a web one too, is offered character mode
// first (IAC WILL ECHO IAC WILL SUPPRESS-GO-AHEAD): bytes that are no UTF-8
// and controls xterm.js shows as nothing, so the first screen stays clean.
TEST_F(BrowserTest, TelnetOfferLeavesTheFirstScreenClean) {
  e2e::BoardProcess board({"--web", "0", "--telnet"});
  ASSERT_NE(board.Port(), 0) << board.Log();
  const uint16_t webPort = board.WebPort();
  ASSERT_NE(webPort, 0) << board.Log();
  std::string output;
  EXPECT_EQ(RunScript("http://127.0.0.1:" + std::to_string(webPort) + "/",
                      std::string(SCREENSHOT_DIR) + "/web-terminal-telnet.png", &output,
                      "--first-screen"),
            0)
      << output;
}

}  // namespace
