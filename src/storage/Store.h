// What the stores of the storage looper share: the shape of a handler's
// answer and the logged removal of a board file. Storage looper only.
#pragma once

#include <optional>
#include <string>

#include "kit/DataDir.h"
#include "kit/Message.h"
#include "kit/Status.h"

namespace storage {

// A handler's answer: the reply to send, or nullopt to send none (the kit
// then releases the sender with an empty reply).
using Reply = std::optional<kit::Message>;

// The wire form of a status, as a reply's "Status" field carries it: 0 when
// ok, otherwise its errno (EIO for a failure that has none).
int32_t WireStatus(const kit::Status& status);

// The answer of a write request: 'NONE' with "Status" (0, or the errno of
// what failed).
kit::Message StatusReply(int status);
kit::Message StatusReply(const kit::Status& status);

// Removes a file or an empty directory; a failure is logged once with the
// path and its cause, and returned.
kit::Status RemoveLogged(kit::DataDir& dir, const std::string& path);

// Creates a directory with any missing parents; a failure is logged once
// with the path and its cause, and returned.
kit::Status CreateDirectoriesLogged(kit::DataDir& dir, const std::string& path);

// The names in directory in byte order, each followed by "\n" (the lists of
// 'guli' and 'grli'); kListError when the directory cannot be read.
std::string NameList(const kit::DataDir& dir, const std::string& directory);

}  // namespace storage
