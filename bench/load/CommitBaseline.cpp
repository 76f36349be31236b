/*
 * Times a group commit made in plain system calls: temporary files are written at a scratch root,
 * the file system is synced once, the files are renamed into place, and each directory touched is
 * synced. The shape functions turn a number of callers into file counts and sizes. MeasureCommit
 * repeats CommitOnce in one scratch directory, first untimed and then timed, and reports the
 * median. The first failed step ends the rounds, and its text goes out in the figures.
 */
#include "load/CommitBaseline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace load {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3;
// About what the peer session writes: a post of 21 lines, an account record.
constexpr size_t kPostBytes = 1500;
constexpr size_t kAccountBytes = 300;
// A read time in a room's settings: a counted name and a 64-bit time.
constexpr size_t kReadTimeBytes = 24;

// O_EXCL makes an existing name an error, so the temporary names carry the round. The descriptor
// is closed even after a short write, and either failure fails the file.
bool WriteFile(const std::string& path, size_t bytes) {
  const std::string content(bytes, 'x');
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool written = write(fd, content.data(), content.size()) == ssize_t(content.size());
  return close(fd) == 0 && written;
}

// With whole set, one syncfs covers the data of every temporary file on that file system;
// otherwise fsync flushes just this directory's entries.
bool SyncDirectory(const std::string& path, bool whole) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = (whole ? syncfs(fd) : fsync(fd)) == 0;
  close(fd);
  return synced;
}

// One commit: shape's new files into room/, its replaced ones in users/;
// false with *error on the first failed step.
bool CommitOnce(const std::string& root, int round, const CommitShape& shape, std::string* error) {
  auto fail = [error](const char* step) {
    *error = std::string(step) + ": " + std::strerror(errno);
    return false;
  };
  std::vector<std::pair<std::string, std::string>> renames;
  for (int i = 0; i < shape.added; ++i) {
    const std::string post = root + "/.tmp.post." + std::to_string(round) + "." + std::to_string(i);
    if (!WriteFile(post, shape.addedBytes)) return fail("write");
    // Posts get fresh numbers each round: with 200 added, round 2 makes 400 to 599. Accounts keep
    // the same numbers, so their renames replace.
    renames.emplace_back(post, root + "/room/" + std::to_string(round * shape.added + i));
  }
  for (int i = 0; i < shape.replaced; ++i) {
    const std::string file = root + "/.tmp.user." + std::to_string(round) + "." + std::to_string(i);
    if (!WriteFile(file, shape.replacedBytes)) return fail("write");
    renames.emplace_back(file, root + "/users/" + std::to_string(i));
  }
  // The contents must be durable before any rename, or a crash could leave a final name on a file
  // without its data.
  if (!SyncDirectory(root, true)) return fail("syncfs");
  for (const auto& [from, to] : renames) {
    if (rename(from.c_str(), to.c_str()) != 0) return fail("rename");
  }
  if ((shape.added > 0 && !SyncDirectory(root + "/room", false)) ||
      (shape.replaced > 0 && !SyncDirectory(root + "/users", false)))
    return fail("fsync directory");
  return true;
}

}  // namespace

CommitShape PostsSaved(int callers) {
  return {callers, kPostBytes, callers, kAccountBytes};
}

CommitShape GotosMade(int callers) {
  // For 200 callers this is one file of 200 * 24 = 4,800 bytes.
  return {0, 0, 1, size_t(callers) * kReadTimeBytes};
}

CommitFigures MeasureCommit(int callers, const CommitShape& shape, const std::string& dir) {
  CommitFigures figures;
  std::string scratch = dir + "/tarn-load-commit.XXXXXX";
  if (!mkdtemp(scratch.data())) {
    figures.error = std::string("mkdtemp: ") + std::strerror(errno);
    return figures;
  }
  std::error_code ignored;
  std::filesystem::create_directories(scratch + "/room", ignored);
  std::filesystem::create_directories(scratch + "/users", ignored);
  std::vector<double> walls;
  // Round 0 makes the files replaced, as the board's exist before they are
  // saved; the rounds timed replace them.
  for (int round = 0; round <= kRounds && figures.error.empty(); ++round) {
    const Clock::time_point start = Clock::now();
    if (!CommitOnce(scratch, round, shape, &figures.error)) break;
    if (round > 0)
      walls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  // Removed before the error is looked at, so a failed run is cleaned up too.
  std::filesystem::remove_all(scratch, ignored);
  if (!figures.error.empty()) return figures;
  std::sort(walls.begin(), walls.end());
  figures.callers = callers;
  // Of three sorted times, index 3 / 2 = 1 is the middle one.
  figures.wallMs = walls[walls.size() / 2];
  return figures;
}

}  // namespace load
