// How the board's console starts: with its window when there is a display,
// headless (and saying so) otherwise. The board is stopped at once by a data
// directory it cannot lay out, after the console's choice is logged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "BoardProcess.h"
#include "support/TempDir.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;

TEST(ConsoleStartTest, WindowWithADisplayHeadlessWithout) {
  struct Case {
    const char* display;  // nullptr: none
    bool headless;
    const char* logged;
    enum { kAny, kWithWindow, kWithout } build;
  } cases[] = {
      {nullptr, false, "tarn: no display: the console runs without its window\n",
       Case::kWithWindow},
      {":0", false, "tarn: the console's window is open\n", Case::kWithWindow},
      {":0", true, "tarn: --headless: the console runs without its window\n", Case::kAny},
      {":0", false, "tarn: built without a window: the console runs headless\n", Case::kWithout},
  };
#ifdef TARN_HAVE_QT
  const bool window = true;
#else
  const bool window = false;
#endif
  for (const Case& c : cases) {
    if (c.build == (window ? Case::kWithout : Case::kWithWindow)) continue;
    SCOPED_TRACE(c.logged);
    kit::TempDir dir;
    std::ofstream(dir / "rooms") << "a file, not a folder";
    unsetenv("WAYLAND_DISPLAY");
    if (c.display) {
      setenv("DISPLAY", c.display, 1);
    } else {
      unsetenv("DISPLAY");
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<std::string> args = {"--port", "0", "--data-dir", dir.Path()};
    if (c.headless) args.push_back("--headless");
    std::string output;
    EXPECT_EQ(RunTarn(args, &output), 2);
    EXPECT_THAT(output, HasSubstr(c.logged));
  }
}

}  // namespace
}  // namespace e2e
