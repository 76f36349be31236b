// What the fuzz targets share: a property check, a scratch data directory,
// and a caller that sends bytes over a socket.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

// A property of the input that must hold: the run stops here when not.
inline void Check(bool ok) {
  if (!ok) std::abort();
}

// The caller's side of a connection on fd: sends size bytes in writes of
// piece bytes each, keeping what the board sends back in *received, hangs
// up (its writing side), and reads on until the board closes its end (or
// three seconds pass without a byte).
inline void CallerSends(int fd, const uint8_t* data, size_t size, size_t piece,
                        std::string* received) {
  timeval limit{3, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  auto drain = [&](int flags) {
    char buffer[512];
    ssize_t got;
    while ((got = recv(fd, buffer, sizeof buffer, flags)) > 0)
      received->append(buffer, size_t(got));
  };
  for (size_t sent = 0; sent < size;) {
    const size_t n = std::min(piece, size - sent);
    if (send(fd, data + sent, n, MSG_NOSIGNAL) != ssize_t(n)) break;
    sent += n;
    drain(MSG_DONTWAIT);
  }
  shutdown(fd, SHUT_WR);
  drain(0);
}

// A data directory for one fuzzing process, on a memory file system when the
// machine has one (the records' writes sync), removed at exit.
inline const std::string& ScratchDirectory() {
  // Never freed: the exit handler that removes the directory runs after
  // the static objects are gone.
  static const std::string* path = [] {
    std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/tarn-fuzz-XXXXXX";
    auto* made = new std::string(mkdtemp(pattern.data()) ? pattern : std::string());
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*path, ignored);
    });
    return made;
  }();
  return *path;
}

}  // namespace fuzz
