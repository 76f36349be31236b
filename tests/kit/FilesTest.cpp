/*
 * Checks the calls that list, create, rename, remove, read and write files, and the one that
 * enlarges the process's descriptor table, against the real file system. Tests that need files
 * work in their own TempDir, fill it through Touch or File, then ask about the same paths through
 * other calls. The two helpers that read /proc supply the figures for the descriptor test, which
 * compares them before and after.
 */
#include "kit/Files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/TempDir.h"

namespace kit {
namespace {

// The slots of this process's descriptor table, as the kernel reports them.
int DescriptorTableSize() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("FDSize:", 0) == 0) return std::stoi(line.substr(7));
  }
  return -1;
}

// The walk itself holds a descriptor open on /proc/self/fd, and that one is counted too, so two
// results may be compared with each other but neither is exact.
int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// ASSERT_TRUE needs a function returning void, and a failure here leaves only Touch: the calling
// test is marked failed but runs on.
void Touch(const std::string& path) {
  File f(path, File::Mode::kWriteOnlyCreateErase);
  ASSERT_TRUE(f.InitCheck()) << path;
}

TEST(FilesTest, ListingIsInByteOrderWithoutDotEntries) {
  TempDir dir;
  for (const char* name : {"alice", "Bob", "1000000000000000", " RoomSettings", " Mail", "  Lobby",
                           "999", ".hidden"}) {
    Touch(dir / name);
  }
  // A space sorts before the dot, then come digits, capitals and small letters. Names compare byte
  // by byte, not by value, so 1000000000000000 comes before 999, and two spaces come before a
  // space and a letter.
  const std::vector<std::string> expected = {
      "  Lobby", " Mail", " RoomSettings", ".hidden", "1000000000000000", "999", "Bob", "alice"};
  EXPECT_EQ(ListDirectory(dir.Path()), expected);

  Directory d(dir.Path());
  ASSERT_TRUE(d.InitCheck());
  // Counting must not use up entries: the walk below still finds all eight.
  EXPECT_EQ(d.CountEntries(), 8);
  std::string name;
  std::vector<std::string> walked;
  while (d.GetNextEntry(&name) == EntryStatus::kOk) walked.push_back(name);
  EXPECT_EQ(walked, expected);
  EXPECT_EQ(d.GetNextEntry(&name), EntryStatus::kEntryNotFound);
  Touch(dir / "Zed");
  d.Rewind();  // a rewind lists afresh
  EXPECT_EQ(d.CountEntries(), 9);
  EXPECT_TRUE(d.Contains("Zed"));
  EXPECT_TRUE(d.Contains("  Lobby"));
  EXPECT_FALSE(d.Contains("lobby"));
  EXPECT_FALSE(d.Contains(".."));
}

TEST(FilesTest, MissingDirectoryIsAnErrorNotAnEmptyListing) {
  TempDir dir;
  Directory d(dir / "nope");
  EXPECT_FALSE(d.InitCheck());
  std::string name;
  EXPECT_EQ(d.GetNextEntry(&name), EntryStatus::kError);
  // Starts as true so that the check below proves the call cleared it.
  bool ok = true;
  EXPECT_TRUE(ListDirectory(dir / "nope", &ok).empty());
  EXPECT_FALSE(ok);
}

TEST(FilesTest, UsableNames) {
  struct {
    std::string name;
    bool usable;
  } cases[] = {
      {"Bob", true},
      {"  Lobby", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"...", true},
      {std::string(255, 'x'), true},
      {std::string(256, 'x'), false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUsableName(c.name), c.usable) << c.name;
}

TEST(FilesTest, CreateRemoveRename) {
  TempDir dir;
  EXPECT_TRUE(CreateDirectories(dir / "rooms/  Lobby"));
  EXPECT_TRUE(CreateDirectories(dir / "rooms/  Lobby"));  // existing is fine
  EXPECT_TRUE(IsDirectory(dir / "rooms"));
  Touch(dir / "a");
  Touch(dir / "b");
  EXPECT_FALSE(RenameNoReplace(dir / "a", dir / "b"));  // never replaces
  EXPECT_TRUE(Exists(dir / "a"));
  EXPECT_TRUE(RenameNoReplace(dir / "a", dir / "c"));
  EXPECT_FALSE(Exists(dir / "a"));
  EXPECT_FALSE(RemoveEntry(dir / "rooms"));  // not empty
  EXPECT_TRUE(RemoveEntry(dir / "rooms/  Lobby"));
  EXPECT_TRUE(RemoveEntry(dir / "c"));
  EXPECT_FALSE(RemoveEntry(dir / "c"));
}

TEST(FilesTest, FileReadWrite) {
  TempDir dir;
  {
    File f(dir / "x", File::Mode::kWriteOnlyCreateErase);
    ASSERT_EQ(f.Write("hello", 5), 5);
  }
  {
    File f(dir / "x", File::Mode::kWriteOnlyCreateErase);  // erases
    ASSERT_EQ(f.Write("hi", 2), 2);
  }
  std::string content;
  ASSERT_TRUE(ReadWholeFile(dir / "x", &content));
  EXPECT_EQ(content, "hi");
  EXPECT_FALSE(ReadWholeFile(dir / "x", &content, 1));  // longer than allowed
  File r(dir / "x", File::Mode::kReadOnly);
  char c;
  EXPECT_EQ(r.Read(&c, 1), 1);
  EXPECT_EQ(r.Write("z", 1), -1);  // read-only
  File missing(dir / "none", File::Mode::kReadOnly);
  EXPECT_FALSE(missing.InitCheck());
  // A FIFO or a directory is no file to read, and opening one never blocks.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  File fifo(dir / "fifo", File::Mode::kReadOnly);
  EXPECT_FALSE(fifo.InitCheck());
  EXPECT_FALSE(ReadWholeFile(dir.Path(), &content));
}

TEST(FilesTest, DescriptorTableGrownAheadLeavesNothingOpen) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Aims at four times the present table, 256 giving 1024, but not beyond the soft limit, past
  // which the request would be refused.
  const int want = int(std::min<rlim_t>(limit.rlim_cur, rlim_t(4 * DescriptorTableSize())));
  const int open = OpenDescriptors();
  ASSERT_TRUE(ReserveDescriptorTable(want));
  EXPECT_GE(DescriptorTableSize(), want);
  EXPECT_EQ(OpenDescriptors(), open);
  // Past the limit nothing can be reserved, and nothing is left open either.
  if (limit.rlim_cur < rlim_t(INT32_MAX)) {
    // The guard keeps the sum within int, which an unlimited or very large rlim_cur would
    // overflow.
    EXPECT_FALSE(ReserveDescriptorTable(int(limit.rlim_cur) + 1));
  }
  EXPECT_FALSE(ReserveDescriptorTable(0));
  EXPECT_EQ(OpenDescriptors(), open);
}

}  // namespace
}  // namespace kit
