// Which door program a name typed by a caller picks: only an executable
// file doors/<name>/<name> that no link leads out of the doors directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "doors/DoorThread.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

TEST(DoorProgramTest, OnlyAnExecutableInsideTheDoorsDirectory) {
  kit::TempDir board, elsewhere;
  const std::string doors = board / "doors";
  auto program = [](const std::string& path, fs::perms perms) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, perms);
  };
  program(doors + "/echo/echo", fs::perms::owner_all);
  program(doors + "/plain/plain", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(doors + "/folder/folder");
  fs::create_directories(doors + "/empty");
  // Links: out of the doors directory, by the door's folder or its program,
  // and one that stays inside.
  program(elsewhere / "away/away", fs::perms::owner_all);
  fs::create_directory_symlink(elsewhere / "away", doors + "/away");
  fs::create_directories(doors + "/leaks");
  fs::create_symlink(elsewhere / "away/away", doors + "/leaks/leaks");
  fs::create_directory_symlink(doors + "/echo", doors + "/alias");
  fs::create_symlink(doors + "/echo/echo", doors + "/echo/alias");

  const std::string echo = fs::canonical(doors + "/echo/echo");
  static const struct {
    const char* name;
    bool found;
  } cases[] = {
      {"echo", true},       {"", false},        {".", false},     {"..", false},
      {"echo/echo", false}, {"missing", false}, {"plain", false}, {"folder", false},
      {"empty", false},     {"away", false},    {"leaks", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(doors::CDoorThread::DoorProgram(doors, c.name), c.found ? echo : "");
  }
  // doors/alias/alias: the folder is a link to echo's, whose "alias" is a
  // link to its program, all inside.
  EXPECT_EQ(doors::CDoorThread::DoorProgram(doors, "alias"), echo);
}

}  // namespace
