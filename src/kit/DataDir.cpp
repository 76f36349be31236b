#include "kit/DataDir.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "kit/Files.h"
#include "kit/Log.h"

namespace kit {

namespace {

constexpr std::string_view kTemporaryPrefix = ".tarn-tmp.";
std::atomic<uint64_t> gTemporaryCounter{0};

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

int FileOps::Open(const char* path, int flags, mode_t mode) {
  return open(path, flags, mode);
}
ssize_t FileOps::Write(int fd, const void* buffer, size_t size) {
  return write(fd, buffer, size);
}
int FileOps::Fsync(int fd) {
  return fsync(fd);
}
int FileOps::Close(int fd) {
  return close(fd);
}
int FileOps::Rename(const char* from, const char* to) {
  return rename(from, to);
}
int FileOps::Unlink(const char* path) {
  return unlink(path);
}

DataDir::DataDir(std::string root, FileOps* ops) : fRoot(std::move(root)) {
  static FileOps realOps;
  fOps = ops ? ops : &realOps;
  while (fRoot.size() > 1 && fRoot.back() == '/') fRoot.pop_back();
}

std::string DataDir::Path(std::string_view relative) const {
  return JoinPath(fRoot, relative);
}

bool DataDir::IsTemporaryName(std::string_view name) {
  return name.substr(0, kTemporaryPrefix.size()) == kTemporaryPrefix;
}

std::string DataDir::TemporaryPath() const {
  return Path(std::string(kTemporaryPrefix) + std::to_string(getpid()) + "." +
              std::to_string(gTemporaryCounter.fetch_add(1)));
}

bool DataDir::ReplaceFile(const std::string& path, std::string_view bytes,
                          std::string* error) const {
  const std::string temporary = TemporaryPath();
  std::string step;
  auto fail = [&](const char* what) {
    int cause = errno;
    step = std::string(what) + ": " + strerror(cause);
    return false;
  };

  bool ok = [&] {
    int fd;
    do {
      fd = fOps->Open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail("create temporary file");
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = fOps->Write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = ENOSPC;
        fail("write");
        fOps->Close(fd);
        return false;
      }
      done += size_t(n);
    }
    if (fOps->Fsync(fd) != 0) {
      fail("fsync");
      fOps->Close(fd);
      return false;
    }
    // Deliberately no retry on EINTR: the descriptor is gone either way.
    if (fOps->Close(fd) != 0) return fail("close");
    if (fOps->Rename(temporary.c_str(), path.c_str()) != 0) return fail("rename");
    return true;
  }();

  if (!ok) {
    fOps->Unlink(temporary.c_str());
    Log("write of %s failed (%s)", path.c_str(), step.c_str());
    if (error) *error = step;
    return false;
  }

  // The new name is durable only once its directory is synced.
  int dirFd = fOps->Open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  bool synced = dirFd >= 0 && fOps->Fsync(dirFd) == 0;
  if (!synced) fail("fsync directory");
  if (dirFd >= 0) fOps->Close(dirFd);
  if (!synced) {
    Log("write of %s failed (%s)", path.c_str(), step.c_str());
    if (error) *error = step;
    return false;
  }
  return true;
}

int DataDir::RemoveLeftoverTemporaries() const {
  int removed = 0;
  for (const std::string& name : ListDirectory(fRoot)) {
    if (IsTemporaryName(name) && fOps->Unlink(Path(name).c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace kit
