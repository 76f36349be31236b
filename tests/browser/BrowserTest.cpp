// The web terminal in a real browser against the real board: the script
// web-terminal.mjs signs up, posts and reads the post back through the page
// in headless chromium; here the board's side is checked: the account and
// the post on disk, and the log naming the browser's own address. The
// screenshots it takes are kept in the build directory, under
// tests/browser/: web-terminal.png, the window-filling pair
// web-terminal-fit-1280.png and web-terminal-fit-400.png (the widths in
// pixels), and NAME-failed.png for a script that failed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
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
  const std::string base = screenshot.substr(0, screenshot.rfind('.'));
  const std::string log = base + ".log";
  unlink((base + "-failed.png").c_str());  // a failed run's screenshot, from an earlier run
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
  // Starts a board with its web terminal (and extra arguments) as fBoard;
  // fUrl is then its page.
  void StartBoard(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"--web", "0"});
    fBoard = std::make_unique<e2e::BoardProcess>(extra);
    ASSERT_NE(fBoard->Port(), 0) << fBoard->Log();
    const uint16_t webPort = fBoard->WebPort();
    ASSERT_NE(webPort, 0) << fBoard->Log();
    fUrl = "http://127.0.0.1:" + std::to_string(webPort) + "/";
  }
  // Runs the browser script against fUrl, taking its screenshots as
  // SCREENSHOT_DIR/name.png; a failure shows what it printed and the
  // board's log.
  void ExpectScript(const std::string& name, const std::string& mode = "") {
    std::string output;
    EXPECT_EQ(RunScript(fUrl, Screenshot(name), &output, mode), 0)
        << output << "\nthe board's log:\n"
        << fBoard->Log();
  }
  static std::string Screenshot(const std::string& name) {
    return std::string(SCREENSHOT_DIR) + "/" + name + ".png";
  }

  std::unique_ptr<e2e::BoardProcess> fBoard;
  std::string fUrl;
};

TEST_F(BrowserTest, ACallerSignsUpPostsAndReadsThePostBackInARealBrowser) {
  ASSERT_NO_FATAL_FAILURE(StartBoard());
  ExpectScript("web-terminal");
  EXPECT_TRUE(Exists(Screenshot("web-terminal")));
  const e2e::BoardProcess& board = *fBoard;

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

// The terminal fills the window at 1280 and at 400 pixels wide, every
// column shown, and the page tells the board each size.
TEST_F(BrowserTest, TheTerminalFillsTheWindowAtEachWidth) {
  ASSERT_NO_FATAL_FAILURE(StartBoard());
  ExpectScript("web-terminal-fit", "--fit");
  EXPECT_TRUE(Exists(Screenshot("web-terminal-fit-1280")));
  EXPECT_TRUE(Exists(Screenshot("web-terminal-fit-400")));
}

// With --telnet every caller, a web one too, is offered character mode
// first (IAC WILL ECHO IAC WILL SUPPRESS-GO-AHEAD): bytes that are no UTF-8
// and controls xterm.js shows as nothing, so the first screen stays clean.
TEST_F(BrowserTest, TelnetOfferLeavesTheFirstScreenClean) {
  ASSERT_NO_FATAL_FAILURE(StartBoard({"--telnet"}));
  ExpectScript("web-terminal-telnet", "--first-screen");
}

}  // namespace
