/*
 * Thin wrappers over POSIX calls that report failure through return values instead of exceptions.
 * A Directory holds a sorted snapshot that ListDirectory took at SetTo or Rewind; GetNextEntry
 * walks that snapshot, while Contains asks the disk. A File owns one descriptor from SetTo until
 * Unset, and ReadWholeFile drives one in a loop. The free functions share JoinPath and
 * IsUsableName, and several leave the reason for a failure in errno, so the order of calls after a
 * failure matters.
 */
#include "kit/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace kit {

std::vector<std::string> ListDirectory(const std::string& path, bool* ok) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (ok) *ok = dir != nullptr;
  if (!dir) return names;
  while (struct dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  closedir(dir);
  // The host's order is arbitrary; the board's numbering rests on byte order.
  std::sort(names.begin(), names.end());
  return names;
}

bool Directory::SetTo(std::string path) {
  fPath = std::move(path);
  Rewind();
  return fOpen;
}

// When the directory cannot be read, the listing is left empty and fOpen false, so GetNextEntry
// gives kError rather than a plain end.
void Directory::Rewind() {
  fEntries = ListDirectory(fPath, &fOpen);
  fNext = 0;
}

EntryStatus Directory::GetNextEntry(std::string* name) {
  if (!fOpen) return EntryStatus::kError;
  if (fNext >= fEntries.size()) return EntryStatus::kEntryNotFound;
  *name = fEntries[fNext++];
  return EntryStatus::kOk;
}

bool Directory::Contains(std::string_view name) const {
  if (!fOpen || !IsUsableName(name)) return false;
  struct stat st;
  // lstat does not follow links, so a symbolic link whose target is gone still counts as an entry.
  return lstat(JoinPath(fPath, name).c_str(), &st) == 0;
}

std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  // An empty directory adds no slash, so the name stays relative instead of turning into a path
  // from the root.
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

bool IsUsableName(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  // Unlike Exists, stat follows links: a link to a directory counts as one, and a dangling link
  // does not.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveEntry(const std::string& path) {
  return remove(path.c_str()) == 0;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only these two errors mean that the flag or the call itself is unsupported. Others, EEXIST
  // among them, are the real answer and must not reach the plain rename below, which would replace
  // the target.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: refuse an existing target first.
  // (Not atomic against a racing creator, which the board's single storage
  // looper never is.)
  if (Exists(to)) {
    errno = EEXIST;
    return false;
  }
  return rename(from.c_str(), to.c_str()) == 0;
}

bool CreateDirectories(const std::string& path) {
  if (path.empty()) return false;
  if (IsDirectory(path)) return true;
  // The search starts before the last byte so that a trailing slash is not taken for the
  // separator: for "a/b/" it starts at index 2, finds the slash at 1 and creates "a" first. A
  // slash at index 0 is the root and needs no creating.
  size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
  if (slash != std::string::npos && slash > 0) {
    if (!CreateDirectories(path.substr(0, slash))) return false;
  }
  if (mkdir(path.c_str(), 0777) == 0) return true;
  // Someone else may have created the directory since the check above; that counts as success, but
  // a file of that name does not.
  return errno == EEXIST && IsDirectory(path);
}

bool File::SetTo(const std::string& path, Mode mode) {
  Unset();
  // Not blocking while opening: a FIFO left in the data directory must not
  // hang the reader. Only regular files are read.
  int flags = mode == Mode::kReadOnly ? (O_RDONLY | O_NONBLOCK) : (O_WRONLY | O_CREAT | O_TRUNC);
  do {
    fFd = open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fFd < 0 && errno == EINTR);
  if (fFd >= 0 && mode == Mode::kReadOnly) {
    struct stat st;
    if (fstat(fFd, &st) != 0 || !S_ISREG(st.st_mode)) {
      Unset();
      // Set after Unset, because close may change errno.
      errno = EINVAL;
    }
  }
  return fFd >= 0;
}

ssize_t File::Read(void* buffer, size_t size) {
  if (fFd < 0) return -1;
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fFd, static_cast<char*>(buffer) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // Bytes already read are handed over before the error is reported; a caller sees -1 only when
    // nothing was read in this call.
    if (n < 0) return done > 0 ? ssize_t(done) : -1;
    if (n == 0) break;
    done += size_t(n);
  }
  return ssize_t(done);
}

ssize_t File::Write(const void* buffer, size_t size) {
  if (fFd < 0) return -1;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fFd, static_cast<const char*>(buffer) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? ssize_t(done) : -1;
    done += size_t(n);
  }
  return ssize_t(done);
}

void File::Unset() {
  if (fFd >= 0) close(fFd);
  fFd = -1;
}

// Once the file is open, out is cleared and filled piece by piece, so a false return may leave
// part of the content in it.
bool ReadWholeFile(const std::string& path, std::string* out, size_t maxBytes) {
  File file(path, File::Mode::kReadOnly);
  if (!file.InitCheck()) return false;
  out->clear();
  char buffer[8192];
  for (;;) {
    ssize_t n = file.Read(buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    // Checked before appending, so out never grows past maxBytes. A file of exactly maxBytes
    // passes, since the next read returns 0.
    if (out->size() + size_t(n) > maxBytes) return false;
    out->append(buffer, size_t(n));
  }
}

std::string ResolveInside(const std::string& directory, std::string_view name) {
  if (!IsUsableName(name)) return "";
  char base[PATH_MAX], resolved[PATH_MAX];
  if (!realpath(directory.c_str(), base)) return "";
  if (!realpath(JoinPath(directory, name).c_str(), resolved)) return "";
  const std::string_view inside(resolved), root(base);
  // A matching prefix is not enough: with root "/srv/data", the path "/srv/database/x" begins with
  // the same 9 bytes, but its byte at index 9 is "b", not "/". The size test also refuses the root
  // itself, which a link could lead back to.
  if (inside.size() <= root.size() + 1 || inside.substr(0, root.size()) != root ||
      (root != "/" && inside[root.size()] != '/')) {
    return "";
  }
  return resolved;
}

std::string FindCompanionProgram(const std::string& self, std::string_view name) {
  const size_t slash = self.rfind('/');
  if (slash == std::string::npos) return "";
  // Keeps the slash, so a name can be appended directly.
  const std::string dir = self.substr(0, slash + 1);
  for (const std::string& program :
       {dir + std::string(name), dir + "../lib/tarn/" + std::string(name)}) {
    if (access(program.c_str(), X_OK) == 0) return program;
  }
  return "";
}

bool ReserveDescriptorTable(int count) {
  if (count <= 0) return false;
  // Any descriptor serves as the one copied high; "/" is there in every
  // sandbox.
  const int probe = open("/", O_PATH | O_CLOEXEC);
  if (probe < 0) return false;
  // F_DUPFD_CLOEXEC takes the lowest free number not below its argument. For a count of 1024 that
  // is 1023 or higher, which forces a table of at least 1024 entries. A probe already that high
  // has done the work itself.
  const int high = probe >= count - 1 ? probe : fcntl(probe, F_DUPFD_CLOEXEC, count - 1);
  // Saved because the two close calls may overwrite the reason fcntl failed.
  const int error = errno;
  if (high >= 0 && high != probe) close(high);
  close(probe);
  errno = error;
  return high >= 0;
}

}  // namespace kit
