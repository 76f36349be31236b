#include "kit/DataDir.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "kit/Files.h"
#include "kit/Log.h"
#include "kit/Thread.h"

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
int FileOps::Link(const char* from, const char* to) {
  return link(from, to);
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

void DataDir::BindToCurrentThread() const {
  fOwner.store(ThisThread::Current()->Id());
}

bool DataDir::CalledOnOwnerThread() const {
  uint64_t owner = fOwner.load();
  return owner == 0 || owner == ThisThread::Current()->Id();
}

bool DataDir::IsTemporaryName(std::string_view name) {
  return name.substr(0, kTemporaryPrefix.size()) == kTemporaryPrefix;
}

std::string DataDir::TemporaryPath() const {
  return Path(std::string(kTemporaryPrefix) + std::to_string(getpid()) + "." +
              std::to_string(gTemporaryCounter.fetch_add(1)));
}

bool DataDir::ReplaceFile(const std::string& path, std::string_view bytes, int* cause) const {
  return WriteFile(path, bytes, true, cause);
}

bool DataDir::CreateFile(const std::string& path, std::string_view bytes, int* cause) const {
  return WriteFile(path, bytes, false, cause);
}

bool DataDir::WriteFile(const std::string& path, std::string_view bytes, bool replace,
                        int* cause) const {
  const std::string temporary = TemporaryPath();
  std::string step;
  int failure = 0;
  auto fail = [&](const char* what) {
    failure = errno;
    step = std::string(what) + ": " + strerror(failure);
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
    if (replace) {
      if (fOps->Rename(temporary.c_str(), path.c_str()) != 0) return fail("rename");
    } else {
      // A hard link never replaces an entry: the name is taken or it is not.
      if (fOps->Link(temporary.c_str(), path.c_str()) != 0) return fail("link");
      fOps->Unlink(temporary.c_str());
    }
    return true;
  }();

  if (!ok) {
    fOps->Unlink(temporary.c_str());
    // A name that is taken is the answer asked for, not a failure to log.
    if (!(failure == EEXIST && !replace))
      Log("write of %s failed (%s)", path.c_str(), step.c_str());
    if (cause) *cause = failure;
    return false;
  }

  // The new name is durable only once its directory is synced.
  int dirFd = fOps->Open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  bool synced = dirFd >= 0 && fOps->Fsync(dirFd) == 0;
  if (!synced) fail("fsync directory");
  if (dirFd >= 0) fOps->Close(dirFd);
  if (!synced) {
    Log("write of %s failed (%s)", path.c_str(), step.c_str());
    if (cause) *cause = failure;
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
