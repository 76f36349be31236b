// What the stores of the storage looper share: the shape of a handler's
// answer and the logged removal of a board file. Storage looper only.
#pragma once

#include <optional>
#include <string>

#include "kit/DataDir.h"
#include "kit/Message.h"

namespace storage {

// A handler's answer: the reply to send, or nullopt to send none (the kit
// then releases the sender with an empty reply).
using Reply = std::optional<kit::Message>;

// The answer of a write request: 'NONE' with "Status" (0, or the errno of
// what failed).
kit::Message StatusReply(int status);

// Removes a file or an empty directory; a failure is logged once with the
// path and its cause, whose errno goes to *cause when given.
bool RemoveLogged(const kit::DataDir& dir, const std::string& path, int* cause = nullptr);

// Creates a directory with any missing parents; a failure is logged once,
// and its errno goes to *cause when given.
bool CreateDirectoriesLogged(const kit::DataDir& dir, const std::string& path,
                             int* cause = nullptr);

// The names in directory in byte order, each followed by "\n" (the lists of
// 'guli' and 'grli'); kListError when the directory cannot be read.
std::string NameList(const kit::DataDir& dir, const std::string& directory);

}  // namespace storage
