#include "storage/Store.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "kit/Files.h"
#include "kit/Log.h"
#include "protocol/Storage.h"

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

std::string NameList(const std::string& directory) {
  bool ok;
  std::vector<std::string> names = kit::ListDirectory(directory, &ok);
  if (!ok) return kListError;
  std::string list;
  for (const std::string& name : names) list += name + "\n";
  return list;
}

}  // namespace storage
