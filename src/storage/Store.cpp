/*
 * Builds the status replies of the storage looper and wraps directory operations so that a failure
 * is logged as well as returned. Both StatusReply overloads end in the int one, the kit::Status
 * overload passing through WireStatus first.
 */
#include "storage/Store.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "kit/Log.h"
#include "protocol/Storage.h"

namespace storage {

int32_t WireStatus(const kit::Status& status) {
  if (status.ok()) return 0;
  // A failure with code 0 would read as success to the requester, so it becomes EIO.
  return status.code() != 0 ? status.code() : EIO;
}

kit::Message StatusReply(int status) {
  kit::Message reply(kit::kNone);
  reply.AddInt32(kFieldStatus, status);
  return reply;
}

kit::Message StatusReply(const kit::Status& status) {
  return StatusReply(WireStatus(status));
}

kit::Status RemoveLogged(kit::DataDir& dir, const std::string& path) {
  kit::Status removed = dir.RemoveEntry(path);
  if (!removed.ok()) kit::Log("cannot remove %s (%s)", path.c_str(), strerror(removed.code()));
  return removed;
}

kit::Status CreateDirectoriesLogged(kit::DataDir& dir, const std::string& path) {
  kit::Status made = dir.CreateDirectories(path);
  if (!made.ok()) {
    kit::Log("cannot create directory %s (%s)", path.c_str(), strerror(made.code()));
  }
  return made;
}

std::string NameList(const kit::DataDir& dir, const std::string& directory) {
  bool ok;
  std::vector<std::string> names = dir.ListDirectory(directory, &ok);
  // An empty directory is no error: it gives "", while "Bob" and "alice" give "Bob\nalice\n".
  if (!ok) return kListError;
  std::string list;
  for (const std::string& name : names) list += name + "\n";
  return list;
}

}  // namespace storage
