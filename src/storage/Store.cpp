#include "storage/Store.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "kit/Log.h"
#include "protocol/Storage.h"

namespace storage {

kit::Message StatusReply(int status) {
  kit::Message reply(kit::kNone);
  reply.AddInt32(kFieldStatus, status);
  return reply;
}

bool RemoveLogged(const kit::DataDir& dir, const std::string& path, int* cause) {
  if (dir.RemoveEntry(path)) return true;
  int error = errno;
  kit::Log("cannot remove %s (%s)", path.c_str(), strerror(error));
  if (cause) *cause = error;
  return false;
}

bool CreateDirectoriesLogged(const kit::DataDir& dir, const std::string& path, int* cause) {
  if (dir.CreateDirectories(path)) return true;
  int error = errno;
  kit::Log("cannot create directory %s (%s)", path.c_str(), strerror(error));
  if (cause) *cause = error;
  return false;
}

std::string NameList(const kit::DataDir& dir, const std::string& directory) {
  bool ok;
  std::vector<std::string> names = dir.ListDirectory(directory, &ok);
  if (!ok) return kListError;
  std::string list;
  for (const std::string& name : names) list += name + "\n";
  return list;
}

}  // namespace storage
