#include "storage/Store.h"

#include <cerrno>
#include <cstring>

#include "kit/Files.h"
#include "kit/Log.h"

namespace storage {

bool RemoveLogged(const std::string& path) {
  if (kit::RemoveEntry(path)) return true;
  kit::Log("cannot remove %s (%s)", path.c_str(), strerror(errno));
  return false;
}

bool CreateDirectoriesLogged(const std::string& path) {
  if (kit::CreateDirectories(path)) return true;
  kit::Log("cannot create directory %s (%s)", path.c_str(), strerror(errno));
  return false;
}

}  // namespace storage
