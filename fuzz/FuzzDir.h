// A data directory for one fuzzing process, on a memory file system when the
// machine has one (the records' writes sync), removed at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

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
