#include "kit/DataDir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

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
  ASSERT_TRUE(data.ReplaceFile(target, "first").ok());
  ASSERT_TRUE(data.ReplaceFile(target, "second").ok());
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
  for (const auto& t : targets) ASSERT_TRUE(data.ReplaceFile(t, Content(0)).ok());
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
        for (const auto& t : targets) data.ReplaceFile(t, Content(v)).IgnoreError();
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
    ASSERT_TRUE(DataDir(dir.Path()).ReplaceFile(dir / "f", "old content").ok());
    FailingOps ops(c.step);
    DataDir data(dir.Path(), &ops);
    Status status = data.ReplaceFile(dir / "f", "new content");
    EXPECT_EQ(status.ok(), c.ok) << status.ToString();
    EXPECT_EQ(status.code() == 0, c.ok) << status.ToString();
    std::string content;
    ASSERT_TRUE(ReadWholeFile(dir / "f", &content));
    EXPECT_EQ(content, c.expected);
    EXPECT_EQ(ListDirectory(dir.Path()), std::vector<std::string>{"f"});
  }
  SetLogEnabled(true);
}

// In a batch, a replace of a file that exists, or of a new file in a
// directory that exists, waits for Commit, and readers of the data directory
// see it at once (its content, its name in the listing); a file in no
// directory is tried, and fails, at once.
TEST(DataDirTest, ABatchHoldsReplacesUntilCommitAndReadsSeeThem) {
  TempDir dir;
  DataDir data(dir.Path());
  ASSERT_TRUE(data.ReplaceFile(dir / "a", "old a").ok());
  data.BeginBatch();
  ASSERT_TRUE(data.ReplaceFile(dir / "a", "new a").ok());
  ASSERT_TRUE(data.ReplaceFile(dir / "a", "newer a").ok());
  ASSERT_TRUE(data.ReplaceFile(dir / "b", "new b").ok());
  SetLogEnabled(false);
  Status status = data.ReplaceFile(dir / "none/c", "c");
  SetLogEnabled(true);
  EXPECT_EQ(status.code(), ENOENT);
  EXPECT_EQ(data.TakeBatchedPaths(), std::vector<std::string>({dir / "a", dir / "a", dir / "b"}));
  std::string content;
  ASSERT_TRUE(ReadWholeFile(dir / "a", &content));
  EXPECT_EQ(content, "old a");
  EXPECT_EQ(ListDirectory(dir.Path()), std::vector<std::string>{"a"});
  ASSERT_TRUE(data.ReadFile(dir / "a", &content, 100));
  EXPECT_EQ(content, "newer a");
  ASSERT_TRUE(data.ReadFile(dir / "b", &content, 100));
  EXPECT_EQ(content, "new b");
  EXPECT_TRUE(data.Exists(dir / "b"));
  EXPECT_EQ(data.ListDirectory(dir.Path()), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(data.Commit().empty());
  ASSERT_TRUE(ReadWholeFile(dir / "a", &content));
  EXPECT_EQ(content, "newer a");
  ASSERT_TRUE(ReadWholeFile(dir / "b", &content));
  EXPECT_EQ(content, "new b");
  EXPECT_EQ(ListDirectory(dir.Path()), (std::vector<std::string>{"a", "b"}));
  // Closed: the next replace goes to disk at once.
  ASSERT_TRUE(data.ReplaceFile(dir / "a", "last a").ok());
  ASSERT_TRUE(ReadWholeFile(dir / "a", &content));
  EXPECT_EQ(content, "last a");
}

// Removing what a batch holds: from the open batch the file is forgotten
// (a new one never appears, an existing one is gone for good); from a batch
// being written it is refused until the batch has landed.
TEST(DataDirTest, RemovingAFileABatchHoldsNeverBringsItBack) {
  TempDir dir;
  DataDir data(dir.Path());
  data.BindToCurrentThread();
  ASSERT_TRUE(data.ReplaceFile(dir / "old", "old").ok());
  data.BeginBatch();
  ASSERT_TRUE(data.ReplaceFile(dir / "old", "replaced").ok());
  ASSERT_TRUE(data.ReplaceFile(dir / "new", "created").ok());
  ASSERT_TRUE(data.ReplaceFile(dir / "kept", "kept").ok());
  EXPECT_TRUE(data.RemoveEntry(dir / "old").ok());
  EXPECT_TRUE(data.RemoveEntry(dir / "new").ok());
  EXPECT_FALSE(data.Exists(dir / "new"));
  EXPECT_EQ(data.ListDirectory(dir.Path()), std::vector<std::string>{"kept"});
  std::string content;
  ASSERT_TRUE(data.ReadFile(dir / "kept", &content, 100));
  EXPECT_EQ(content, "kept");
  EXPECT_TRUE(data.Commit().empty());
  EXPECT_EQ(ListDirectory(dir.Path()), std::vector<std::string>{"kept"});

  data.BeginBatch();
  ASSERT_TRUE(data.ReplaceFile(dir / "late", "late").ok());
  std::shared_ptr<const DataDir::Batch> batch = data.TakeBatch();
  EXPECT_EQ(data.ListDirectory(dir.Path()), (std::vector<std::string>{"kept", "late"}));
  EXPECT_EQ(data.RemoveEntry(dir / "late").code(), EBUSY);
  DataDir::Written written = data.WriteBatch(*batch);
  data.BatchWritten(batch, written);
  EXPECT_TRUE(written.failed.empty());
  EXPECT_TRUE(data.RemoveEntry(dir / "late").ok());
  EXPECT_EQ(ListDirectory(dir.Path()), std::vector<std::string>{"kept"});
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
      ASSERT_TRUE(DataDir(dir.Path()).ReplaceFile(dir / name, "old").ok());
    FailingOps ops(c.step);
    DataDir data(dir.Path(), &ops);
    data.BeginBatch();
    for (const char* name : {"x", "y"}) ASSERT_TRUE(data.ReplaceFile(dir / name, "new").ok());
    std::map<std::string, int> expected, failed;
    if (c.causeX) expected[dir / "x"] = c.causeX;
    if (c.causeY) expected[dir / "y"] = c.causeY;
    for (const auto& [path, status] : data.Commit()) failed[path] = status.code();
    EXPECT_EQ(failed, expected);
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
  ASSERT_TRUE(data.CreateFile(dir / "f", "first").ok());
  Status taken = data.CreateFile(dir / "f", "second");
  EXPECT_EQ(taken.code(), EEXIST);
  EXPECT_EQ(taken.ToString(), std::string("link: ") + strerror(EEXIST));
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

// What the disk holds at these paths, read with the plain file calls, against
// what a cached data directory answers.
std::string View(const TempDir& dir,
                 const std::function<bool(const std::string&, std::string*)>& read,
                 const std::function<std::vector<std::string>(const std::string&, bool*)>& list) {
  std::string view;
  for (const char* name : {"rooms", "rooms/A", "rooms/B", "rooms/C", "rooms/C/D"}) {
    bool ok = false;
    std::vector<std::string> names = list(dir / name, &ok);
    view += std::string(name) + (ok ? ":" : " unreadable");
    for (const std::string& n : names) view += " " + n;
    view += "\n";
  }
  for (const char* name : {"rooms/A/f", "rooms/A/g", "rooms/A/h", "rooms/B/f", "rooms/B/h"}) {
    std::string content;
    view += std::string(name) + (read(dir / name, &content) ? " = " + content : " missing") + "\n";
  }
  return view;
}

// Every change, the board's own or one made by hand while it runs, shows in
// the cached answers at once, with room in the cache for everything or for
// almost nothing.
TEST(DataDirCacheTest, ACachedDirectoryAnswersWhatTheDiskHolds) {
  // A change by hand lands a clock tick after the board's last look, as one
  // made by a person does; within one tick, the stamp could not tell.
  auto byHand = [](const std::function<void()>& change) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    change();
  };
  for (size_t budget : {size_t(1) << 20, size_t(40)}) {
    SCOPED_TRACE(budget);
    TempDir dir;
    DataDir data(dir.Path());
    data.BindToCurrentThread();
    data.EnableCache(budget);
    auto handWrite = [&](const std::string& name, const std::string& text) {
      byHand([&] { std::ofstream(dir / name, std::ios::trunc) << text; });
    };
    const struct {
      const char* what;
      std::function<void()> step;
    } steps[] = {
        {"nothing yet", [] {}},
        {"directories made", [&] { ASSERT_TRUE(data.CreateDirectories(dir / "rooms/A").ok()); }},
        {"file replaced in", [&] { ASSERT_TRUE(data.ReplaceFile(dir / "rooms/A/f", "one").ok()); }},
        {"file created", [&] { ASSERT_TRUE(data.CreateFile(dir / "rooms/A/g", "two").ok()); }},
        {"file replaced, same size",
         [&] { ASSERT_TRUE(data.ReplaceFile(dir / "rooms/A/f", "uno").ok()); }},
        {"batch committed",
         [&] {
           data.BeginBatch();
           ASSERT_TRUE(data.ReplaceFile(dir / "rooms/A/f", "four").ok());
           ASSERT_TRUE(data.ReplaceFile(dir / "rooms/A/g", "five").ok());
           ASSERT_TRUE(data.Commit().empty());
         }},
        {"batch with new files committed",
         [&] {
           data.BeginBatch();
           ASSERT_TRUE(data.ReplaceFile(dir / "rooms/A/e", "six").ok());
           ASSERT_TRUE(data.ReplaceFile(dir / "rooms/A/i", "seven").ok());
           ASSERT_TRUE(data.ReplaceFile(dir / "rooms/A/g", "eight").ok());
           ASSERT_TRUE(data.Commit().empty());
         }},
        {"batched new files removed",
         [&] {
           ASSERT_TRUE(data.RemoveEntry(dir / "rooms/A/e").ok());
           ASSERT_TRUE(data.RemoveEntry(dir / "rooms/A/i").ok());
         }},
        {"file removed", [&] { ASSERT_TRUE(data.RemoveEntry(dir / "rooms/A/g").ok()); }},
        {"file added by hand", [&] { handWrite("rooms/A/h", "by hand"); }},
        {"file rewritten in place by hand", [&] { handWrite("rooms/A/f", "longer by hand"); }},
        {"file removed by hand",
         [&] { byHand([&] { std::filesystem::remove(dir / "rooms/A/h"); }); }},
        {"directory renamed",
         [&] { ASSERT_TRUE(data.RenameNoReplace(dir / "rooms/A", dir / "rooms/B").ok()); }},
        {"nested directories made",
         [&] { ASSERT_TRUE(data.CreateDirectories(dir / "rooms/C/D").ok()); }},
        {"empty directory removed", [&] { ASSERT_TRUE(data.RemoveEntry(dir / "rooms/C/D").ok()); }},
        {"tree removed by hand",
         [&] { byHand([&] { std::filesystem::remove_all(dir / "rooms"); }); }},
        {"file written where the tree was",
         [&] {
           ASSERT_TRUE(data.CreateDirectories(dir / "rooms/B").ok());
           ASSERT_TRUE(data.ReplaceFile(dir / "rooms/B/f", "again").ok());
         }},
    };
    auto diskRead = [](const std::string& path, std::string* bytes) {
      return ReadWholeFile(path, bytes);
    };
    auto diskList = [](const std::string& path, bool* ok) { return ListDirectory(path, ok); };
    auto cachedRead = [&](const std::string& path, std::string* bytes) {
      return data.ReadFile(path, bytes, 1 << 20);
    };
    auto cachedList = [&](const std::string& path, bool* ok) {
      return data.ListDirectory(path, ok);
    };
    for (const auto& s : steps) {
      SCOPED_TRACE(s.what);
      s.step();
      // Asked twice: once filled from the disk, once answered from memory.
      const std::string disk = View(dir, diskRead, diskList);
      EXPECT_EQ(View(dir, cachedRead, cachedList), disk);
      EXPECT_EQ(View(dir, cachedRead, cachedList), disk);
    }
  }
}

// What a reader parsed is handed out again only for the very content it came
// from: a replace, a batch holding new content, a change by hand and an
// unreadable file each show at once.
TEST(DataDirCacheTest, AParsedFileIsSharedOnlyWhileItsContentLasts) {
  TempDir dir;
  DataDir data(dir.Path());
  data.BindToCurrentThread();
  data.EnableCache(1 << 20);
  int parses = 0;
  auto read = [&] {
    std::shared_ptr<const std::string> parsed =
        data.ReadParsed<std::string>(dir / "f", 100, [&](const std::string& bytes) {
          ++parses;
          return bytes == "refused" ? nullptr : std::make_shared<const std::string>(bytes);
        });
    return parsed ? *parsed : std::string("<none>");
  };
  const struct {
    const char* what;
    std::function<void()> change;
    std::string seen;
    int parsesAfter;
  } steps[] = {
      {"missing", [] {}, "<none>", 0},
      {"written", [&] { ASSERT_TRUE(data.ReplaceFile(dir / "f", "one").ok()); }, "one", 1},
      {"unchanged", [] {}, "one", 1},
      {"replaced", [&] { ASSERT_TRUE(data.ReplaceFile(dir / "f", "two").ok()); }, "two", 2},
      {"in an open batch",
       [&] {
         data.BeginBatch();
         ASSERT_TRUE(data.ReplaceFile(dir / "f", "three").ok());
       },
       "three", 3},
      {"committed", [&] { ASSERT_TRUE(data.Commit().empty()); }, "three", 4},
      {"committed, again", [] {}, "three", 4},
      {"changed by hand",
       [&] {
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         std::ofstream(dir / "f", std::ios::trunc) << "by hand";
       },
       "by hand", 5},
      {"refused by the parser", [&] { ASSERT_TRUE(data.ReplaceFile(dir / "f", "refused").ok()); },
       "<none>", 6},
      {"refused, again", [] {}, "<none>", 7},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    EXPECT_EQ(read(), s.seen);
    EXPECT_EQ(parses, s.parsesAfter);
  }
}

// A write that fails at any step leaves the cached answer equal to the file
// on disk, old or new.
TEST(DataDirCacheTest, FailedWritesLeaveTheCachedAnswerTrue) {
  SetLogEnabled(false);
  for (auto step : {FailingOps::kOpen, FailingOps::kWrite, FailingOps::kFsync, FailingOps::kRename,
                    FailingOps::kDirFsync, FailingOps::kSyncfs}) {
    for (bool batched : {false, true}) {
      SCOPED_TRACE(std::to_string(int(step)) + (batched ? " batched" : ""));
      TempDir dir;
      ASSERT_TRUE(DataDir(dir.Path()).ReplaceFile(dir / "x", "old").ok());
      FailingOps ops(step);
      DataDir data(dir.Path(), &ops);
      data.BindToCurrentThread();
      data.EnableCache(1 << 20);
      std::string cached, disk;
      ASSERT_TRUE(data.ReadFile(dir / "x", &cached, 100));
      if (batched) data.BeginBatch();
      data.ReplaceFile(dir / "x", "new").IgnoreError();
      if (batched) data.Commit();
      ASSERT_TRUE(ReadWholeFile(dir / "x", &disk));
      ASSERT_TRUE(data.ReadFile(dir / "x", &cached, 100));
      EXPECT_EQ(cached, disk);
    }
  }
  SetLogEnabled(true);
}

}  // namespace
}  // namespace kit
