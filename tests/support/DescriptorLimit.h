// Descriptor limits for tests of what happens when descriptors run out.
#pragma once

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

namespace kit {

// The RLIMIT_NOFILE value that leaves process pid exactly room more
// descriptors: new ones take the lowest free numbers below the limit.
inline int LimitLeavingRoom(pid_t pid, int room) {
  std::set<int> open;
  if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    const int own = pid == getpid() ? dirfd(dir) : -1;  // closed again below
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own) {
        open.insert(std::atoi(entry->d_name));
      }
    }
    closedir(dir);
  }
  // The number of the free descriptor after the room ones: everything below
  // it may be used, so the limit is as high as it can be (poll() refuses to
  // watch more descriptors than the limit).
  for (int fd = 0, free = 0;; ++fd) {
    if (open.count(fd) == 0 && free++ == room) return fd;
  }
}

// Lowers this process's soft descriptor limit so that only room more
// descriptors can be made, until Restore or the end of the scope.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(int room) {
    if (getrlimit(RLIMIT_NOFILE, &fSaved) != 0) return;
    rlimit tight = fSaved;
    tight.rlim_cur = rlim_t(LimitLeavingRoom(getpid(), room));
    fActive = setrlimit(RLIMIT_NOFILE, &tight) == 0;
  }
  ~DescriptorLimit() { Restore(); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

  bool Active() const { return fActive; }
  void Restore() {
    if (fActive) setrlimit(RLIMIT_NOFILE, &fSaved);
    fActive = false;
  }

 private:
  rlimit fSaved{};
  bool fActive = false;
};

}  // namespace kit
