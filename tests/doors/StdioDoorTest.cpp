// A stdio door's door.conf and the drop file its program reads.
#include "doors/StdioDoor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace {

using Words = std::vector<std::string>;

TEST(StdioDoorTest, ReadConfig) {
  static const struct {
    const char* text;  // nullptr: no door.conf
    const char* type;
    Words command;
  } cases[] = {
      {nullptr, "", {}},
      {"", "", {}},
      {"type=stdio\ncommand=adventure\n", "stdio", {"adventure"}},
      // CR LF lines, runs of spaces, a later command in place of the first,
      // unknown keys and lines without "=" ignored.
      {"type=stdio\r\ncommand=a\r\ncolour=blue\nnonsense\ncommand=  bin/game  -q   x \r\n",
       "stdio",
       {"bin/game", "-q", "x"}},
      {"type=\ncommand=\n", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(no file)");
    kit::TempDir door;
    if (c.text) std::ofstream(door / "door.conf") << c.text;
    const doors::stdio::Config config = doors::stdio::ReadConfig(door.Path());
    EXPECT_EQ(config.type, c.type);
    EXPECT_EQ(config.command, c.command);
  }
}

TEST(StdioDoorTest, ALongConfigIsNotRead) {
  kit::TempDir door;
  std::ofstream(door / "door.conf") << "type=stdio\n#" << std::string(4096, 'x') << "\n";
  EXPECT_EQ(doors::stdio::ReadConfig(door.Path()).type, "");
}

TEST(StdioDoorTest, DropFileBytes) {
  EXPECT_EQ(doors::stdio::DropFile("Ann Smith", 7, 132),
            "0\r\n0\r\n0\r\nTarn\r\n0\r\nAnn Smith\r\nAnn Smith\r\n10\r\n60\r\n1\r\n7\r\n132\r\n");
}

}  // namespace
