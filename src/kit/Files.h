// Directory and file services over POSIX.
//
// Paths are byte strings; names compare case-sensitively and may begin with
// spaces. Every listing is in ascending byte order of the names and never
// holds "." or "..". These are plain blocking calls, safe from any thread; the
// board funnels all of its own data access through the storage looper.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

// The result of stepping through a directory.
enum class EntryStatus { kOk, kEntryNotFound, kError };

// A directory opened by path, with a listing taken at opening and at Rewind.
class Directory {
 public:
  Directory() = default;
  explicit Directory(std::string path) { SetTo(std::move(path)); }

  // Opens (or reopens) the directory; false when it cannot be read.
  bool SetTo(std::string path);
  bool InitCheck() const { return fOpen; }
  const std::string& Path() const { return fPath; }

  // Number of entries in the listing; 0 when not open.
  int32_t CountEntries() const { return int32_t(fEntries.size()); }
  // The next name in byte order; kEntryNotFound after the last one, kError
  // when the directory is not open.
  EntryStatus GetNextEntry(std::string* name);
  // Lists the directory afresh and starts again from its first entry.
  void Rewind();
  // True when an entry (of any kind) of this name exists now.
  bool Contains(std::string_view name) const;

 private:
  std::string fPath;
  std::vector<std::string> fEntries;
  size_t fNext = 0;
  bool fOpen = false;
};

// The names in a directory in ascending byte order; ok (if given) tells
// whether the directory could be read at all.
std::vector<std::string> ListDirectory(const std::string& path, bool* ok = nullptr);

std::string JoinPath(std::string_view directory, std::string_view name);
// True when name can be one entry of a directory: not empty, at most 255
// bytes, no "/" or NUL, and not "." or "..".
bool IsUsableName(std::string_view name);
// The real path of directory/name (links followed) when name is usable and
// that path lies inside the real directory; "" otherwise, or when it does not
// exist. For names that come from outside.
std::string ResolveInside(const std::string& directory, std::string_view name);

bool Exists(const std::string& path);
// A program that comes with the one at self (an absolute path): name beside
// it (a build directory) or in ../lib/tarn/ (installed), whichever is there
// and executable; "" when neither is.
std::string FindCompanionProgram(const std::string& self, std::string_view name);
bool IsDirectory(const std::string& path);
// Removes a file or an empty directory.
bool RemoveEntry(const std::string& path);
// Renames an entry; fails rather than replace an existing one.
bool RenameNoReplace(const std::string& from, const std::string& to);
// Creates a directory and any missing parents (mode 0777 before umask);
// succeeds when it exists already.
bool CreateDirectories(const std::string& path);

// A file opened by path for reading (regular files only; opening never
// blocks), or for writing with create and erase.
// For the board's data use DataDir::ReplaceFile, which never tears a file.
class File {
 public:
  enum class Mode { kReadOnly, kWriteOnlyCreateErase };
  File() = default;
  File(const std::string& path, Mode mode) { SetTo(path, mode); }
  ~File() { Unset(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool SetTo(const std::string& path, Mode mode);
  bool InitCheck() const { return fFd >= 0; }
  // Moves up to size bytes; returns the count moved, 0 at the end, -1 on error.
  // EINTR and short writes are handled.
  ssize_t Read(void* buffer, size_t size);
  ssize_t Write(const void* buffer, size_t size);
  void Unset();

 private:
  int fFd = -1;
};

// Reads a whole file of at most maxBytes; false when it cannot be opened or
// read, or is longer.
bool ReadWholeFile(const std::string& path, std::string* out, size_t maxBytes = 1 << 24);

// Grows the process's table of descriptors to hold count of them (it never
// shrinks). The kernel grows it by doubling as descriptors are opened, and
// in a process with threads each growth first waits for every processor to
// pass a quiescent point, some milliseconds during which every accept and
// socket of every thread waits too: the first burst of a thousand callers
// would pay five of those. Call from main before any thread starts, when a
// growth waits for nothing. False when the table could not be grown (count
// above the descriptor limit, say); nothing is left open either way.
bool ReserveDescriptorTable(int count);

}  // namespace kit
