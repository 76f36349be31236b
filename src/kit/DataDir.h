// The board's data directory and its one way of writing a file.
//
// ReplaceFile writes a temporary file at the data directory's root (same file
// system, never inside a directory the board lists), syncs it, renames it over
// the target and syncs the target's directory: a crash at any moment leaves
// the old content or the new one, never a torn file. A failure at any step
// leaves the old file untouched, is logged once and is reported to the caller.
//
// A DataDir is immutable after construction; any thread may use it, though the
// board writes only from its storage looper.
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

namespace kit {

// The system calls that ReplaceFile makes, as a seam for tests that inject
// failures (disk full, failed sync, failed rename).
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual int Open(const char* path, int flags, mode_t mode);
  virtual ssize_t Write(int fd, const void* buffer, size_t size);
  virtual int Fsync(int fd);
  virtual int Close(int fd);
  virtual int Rename(const char* from, const char* to);
  virtual int Unlink(const char* path);
};

class DataDir {
 public:
  // root is the data directory; ops (not owned, must outlive this) defaults
  // to the real system calls.
  explicit DataDir(std::string root, FileOps* ops = nullptr);

  const std::string& Root() const { return fRoot; }
  // root joined with a relative path ("users/Bob").
  std::string Path(std::string_view relative) const;

  // Replaces (or creates) the file at path, which must lie inside the data
  // directory, with bytes. Returns false, with the cause in *error when
  // given, if any step failed.
  bool ReplaceFile(const std::string& path, std::string_view bytes,
                   std::string* error = nullptr) const;

  // Removes temporary files that a crash left at the root; returns how many.
  int RemoveLeftoverTemporaries() const;
  static bool IsTemporaryName(std::string_view name);

 private:
  std::string TemporaryPath() const;

  std::string fRoot;
  FileOps* fOps;
};

}  // namespace kit
