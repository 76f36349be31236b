#include "kit/DataDir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "kit/Files.h"
#include "kit/Log.h"
#include "support/TempDir.h"

namespace kit {
namespace {

std::string Content(int version) {
  // Large enough that a write takes several system calls.
  std::string s = "version " + std::to_string(version) + "\n";
  std::string out;
  while (out.size() < 65536) out += s;
  return out;
}

// Returns the version whose whole content the file holds, or -1.
int VersionOf(const std::string& path) {
  std::string content;
  if (!ReadWholeFile(path, &content)) return -1;
  size_t space = content.find(' '), end = content.find('\n');
  if (space == std::string::npos || end == std::string::npos) return -1;
  int version = std::stoi(content.substr(space + 1, end - space - 1));
  return content == Content(version) ? version : -1;
}

TEST(DataDirTest, ReplaceCreatesAndReplacesWithoutLeavingTemporaries) {
  TempDir dir;
  DataDir data(dir.Path());
  ASSERT_TRUE(CreateDirectories(data.Path("rooms/  Lobby")));
  const std::string target = data.Path("rooms/  Lobby/ RoomSettings");
  ASSERT_TRUE(data.ReplaceFile(target, "first"));
  ASSERT_TRUE(data.ReplaceFile(target, "second"));
  std::string content;
  ASSERT_TRUE(ReadWholeFile(target, &content));
  EXPECT_EQ(content, "second");
  EXPECT_EQ(ListDirectory(data.Path("rooms/  Lobby")), std::vector<std::string>{" RoomSettings"});
  EXPECT_EQ(ListDirectory(dir.Path()), std::vector<std::string>{"rooms"});
}

void KillWriterAtRandomPoints(bool batched);

// Replaced one at a time, or all together in batches.
TEST(DataDirTest, KilledWriterLeavesOldOrNewContentNeverAMix) {
  for (bool batched : {false, true}) {
    SCOPED_TRACE(batched ? "batched" : "one at a time");
    KillWriterAtRandomPoints(batched);
  }
}

void KillWriterAtRandomPoints(bool batched) {
  TempDir dir;
  DataDir data(dir.Path());
  ASSERT_TRUE(CreateDirectories(data.Path("users")));
  const std::vector<std::string> targets = {data.Path("users/alice"), data.Path("users/Bob"),
                                            data.Path("TarnSettingsFile")};
  for (const auto& t : targets) ASSERT_TRUE(data.ReplaceFile(t, Content(0)));
  std::mt19937 random(12345);
  int lastVersion = 0;
  SetLogEnabled(false);
  constexpr int kTrials = 200;
  for (int trial = 0; trial < kTrials; ++trial) {
    int first = lastVersion + 1;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int v = first;; ++v) {
        if (batched) data.BeginBatch();
        for (const auto& t : targets) data.ReplaceFile(t, Content(v));
        if (batched) data.Commit();
      }
    }
    usleep(std::uniform_int_distribution<int>(0, 20000)(random));
    kill(child, SIGKILL);
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    for (const auto& t : targets) {
      int v = VersionOf(t);
      ASSERT_GE(v, 0) << "torn file " << t << " in trial " << trial;
      lastVersion = std::max(lastVersion, v);
    }
    EXPECT_EQ(ListDirectory(data.Path("users")), (std::vector<std::string>{"Bob", "alice"}));
    data.RemoveLeftoverTemporaries();
    EXPECT_EQ(ListDirectory(dir.Path()), (std::vector<std::string>{"TarnSettingsFile", "users"}));
  }
  SetLogEnabled(true);
  EXPECT_GT(lastVersion, 0);  // the writer did get somewhere
}

// Fails one chosen system call.
class FailingOps : public FileOps {
 public:
  enum Step { kOpen, kWrite, kShortThenFull, kFsync, kClose, kRename, kDirFsync, kSyncfs };
  explicit FailingOps(Step step) : fStep(step) {}
  int Open(const char* path, int flags, mode_t mode) override {
    if (fStep == kOpen) return errno = EACCES, -1;
    return FileOps::Open(path, flags, mode);
  }
  ssize_t Write(int fd, const void* buffer, size_t size) override {
    if (fStep == kWrite && fWrites++ > 0) return errno = ENOSPC, -1;
    // One byte at a time, interrupted in between: short writes and EINTR.
    if (fStep == kShortThenFull) {
      if (fWrites++ % 2) return errno = EINTR, -1;
      return FileOps::Write(fd, buffer, 1);
    }
    return FileOps::Write(fd, buffer, size > 3 ? 3 : size);
  }
  int Fsync(int fd) override {
    ++fFsyncs;
    if ((fStep == kFsync && fFsyncs == 1) || (fStep == kDirFsync && fFsyncs == 2))
      return errno = EIO, -1;
    return FileOps::Fsync(fd);
  }
  int Close(int fd) override {
    int rc = FileOps::Close(fd);
    if (fStep == kClose && fCloses++ == 0) return errno = EIO, -1;
    return rc;
  }
  int Rename(const char* from, const char* to) override {
    if (fStep == kRename) return errno = EXDEV, -1;
    return FileOps::Rename(from, to);
  }
  int Syncfs(int fd) override {
    if (fStep == kSyncfs) return errno = EIO, -1;
    return FileOps::Syncfs(fd);
  }

 private:
  Step fStep;
  int fWrites = 0, fFsyncs = 0, fCloses = 0;
};

TEST(DataDirTest, FailureAtAnyStepKeepsTheOldFileAndIsReported) {
  struct {
    FailingOps::Step step;
    bool ok;
    const char* expected;  // file content afterwards
  } cases[] = {
      {FailingOps::kOpen, false, "old content"},
      {FailingOps::kWrite, false, "old content"},
      {FailingOps::kFsync, false, "old content"},
      {FailingOps::kClose, false, "old content"},
      {FailingOps::kRename, false, "old content"},
      // After the rename the new content is in place, but not known to be
      // durable, so the write is still reported as failed.
      {FailingOps::kDirFsync, false, "new content"},
      {FailingOps::kShortThenFull, true, "new content"},
  };
  SetLogEnabled(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.step));
    TempDir dir;
    ASSERT_TRUE(DataDir(dir.Path()).ReplaceFile(dir / "f", "old content"));
    FailingOps ops(c.step);
    DataDir data(dir.Path(), &ops);
    int cause = 0;
    EXPECT_EQ(data.ReplaceFile(dir / "f", "new content", &cause), c.ok);
    EXPECT_EQ(cause == 0, c.ok) << cause;
    std::string content;
    ASSERT_TRUE(ReadWholeFile(dir / "f", &content));
    EXPECT_EQ(content, c.expected);
    EXPECT_EQ(ListDirectory(dir.Path()), std::vector<std::string>{"f"});
  }
  SetLogEnabled(true);
}

// In a batch, a replace of a file that exists waits for Commit (readers of
// the data directory see it at once); a file that does not exist yet is
// written at once.
TEST(DataDirTest, ABatchHoldsReplacesUntilCommitAndReadsSeeThem) {
  TempDir dir;
  DataDir data(dir.Path());
  ASSERT_TRUE(data.ReplaceFile(dir / "a", "old a"));
  data.BeginBatch();
  ASSERT_TRUE(data.ReplaceFile(dir / "a", "new a"));
  ASSERT_TRUE(data.ReplaceFile(dir / "a", "newer a"));
  ASSERT_TRUE(data.ReplaceFile(dir / "b", "new b"));
  EXPECT_EQ(data.TakeBatchedPaths(), std::vector<std::string>({dir / "a", dir / "a"}));
  std::string content;
  ASSERT_TRUE(ReadWholeFile(dir / "a", &content));
  EXPECT_EQ(content, "old a");
  ASSERT_TRUE(data.ReadFile(dir / "a", &content, 100));
  EXPECT_EQ(content, "newer a");
  ASSERT_TRUE(ReadWholeFile(dir / "b", &content));
  EXPECT_EQ(content, "new b");
  EXPECT_TRUE(data.Commit().empty());
  ASSERT_TRUE(ReadWholeFile(dir / "a", &content));
  EXPECT_EQ(content, "newer a");
  EXPECT_EQ(ListDirectory(dir.Path()), (std::vector<std::string>{"a", "b"}));
  // Closed: the next replace goes to disk at once.
  ASSERT_TRUE(data.ReplaceFile(dir / "a", "last a"));
  ASSERT_TRUE(ReadWholeFile(dir / "a", &content));
  EXPECT_EQ(content, "last a");
}

TEST(DataDirTest, ACommitThatFailsAtAnyStepKeepsTheOldFilesAndSaysWhich) {
  // Each file fails or succeeds on its own: x's temporary is written first.
  struct {
    FailingOps::Step step;
    int causeX, causeY;  // 0: committed
    const char *x, *y;   // the files' content afterwards
  } cases[] = {
      {FailingOps::kOpen, EACCES, EACCES, "old", "old"},
      {FailingOps::kWrite, 0, ENOSPC, "new", "old"},  // the second write fails
      {FailingOps::kClose, EIO, 0, "old", "new"},     // the first close fails
      {FailingOps::kSyncfs, EIO, EIO, "old", "old"},
      {FailingOps::kRename, EXDEV, EXDEV, "old", "old"},
      // After the renames the new content is in place, but not known to be
      // durable, so the writes are still reported as failed.
      {FailingOps::kFsync, EIO, EIO, "new", "new"},
      {FailingOps::kShortThenFull, 0, 0, "new", "new"},
  };
  SetLogEnabled(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.step));
    TempDir dir;
    for (const char* name : {"x", "y"})
      ASSERT_TRUE(DataDir(dir.Path()).ReplaceFile(dir / name, "old"));
    FailingOps ops(c.step);
    DataDir data(dir.Path(), &ops);
    data.BeginBatch();
    for (const char* name : {"x", "y"}) ASSERT_TRUE(data.ReplaceFile(dir / name, "new"));
    std::map<std::string, int> expected;
    if (c.causeX) expected[dir / "x"] = c.causeX;
    if (c.causeY) expected[dir / "y"] = c.causeY;
    EXPECT_EQ(data.Commit(), expected);
    for (auto [name, want] : {std::pair{"x", c.x}, std::pair{"y", c.y}}) {
      std::string content;
      ASSERT_TRUE(ReadWholeFile(dir / name, &content));
      EXPECT_EQ(content, want) << name;
    }
    EXPECT_EQ(ListDirectory(dir.Path()), (std::vector<std::string>{"x", "y"}));
  }
  SetLogEnabled(true);
}

TEST(DataDirTest, CreateFileNeverReplacesAnEntry) {
  TempDir dir;
  DataDir data(dir.Path());
  int cause = 0;
  ASSERT_TRUE(data.CreateFile(dir / "f", "first", &cause));
  EXPECT_EQ(cause, 0);
  EXPECT_FALSE(data.CreateFile(dir / "f", "second", &cause));
  EXPECT_EQ(cause, EEXIST);
  std::string content;
  ASSERT_TRUE(ReadWholeFile(dir / "f", &content));
  EXPECT_EQ(content, "first");
  // Neither attempt leaves its temporary file behind.
  EXPECT_EQ(ListDirectory(dir.Path()), std::vector<std::string>{"f"});
}

TEST(DataDirTest, LeftoverTemporariesAreRemovedAtStart) {
  TempDir dir;
  DataDir data(dir.Path());
  for (const char* name : {".tarn-tmp.1.0", ".tarn-tmp.99.7", "TarnSettingsFile"}) {
    File f(dir / name, File::Mode::kWriteOnlyCreateErase);
  }
  EXPECT_EQ(data.RemoveLeftoverTemporaries(), 2);
  EXPECT_EQ(ListDirectory(dir.Path()), std::vector<std::string>{"TarnSettingsFile"});
}

}  // namespace
}  // namespace kit
