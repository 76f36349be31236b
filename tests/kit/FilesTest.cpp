#include "kit/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/TempDir.h"

namespace kit {
namespace {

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
  const std::vector<std::string> expected = {
      "  Lobby", " Mail", " RoomSettings", ".hidden", "1000000000000000", "999", "Bob", "alice"};
  EXPECT_EQ(ListDirectory(dir.Path()), expected);

  Directory d(dir.Path());
  ASSERT_TRUE(d.InitCheck());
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

}  // namespace
}  // namespace kit
