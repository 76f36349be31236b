// Reading and writing one record file: the steps the three records share.
// Called on the storage looper only (through the records' Serialize).
#pragma once

#include <cstddef>
#include <string>

#include "kit/DataDir.h"
#include "kit/Status.h"
#include "model/Codec.h"

namespace model {

// Far above any file the board writes (a room read by many thousands of
// users stays well below it), low enough that a stray huge file is refused.
inline constexpr size_t kMaxRecordFileSize = size_t(16) << 20;

// Reads the file at path whole (or the content dir's open batch holds for
// it); false, silently, when it cannot be opened or read (a lookup of a
// missing record is no failure worth a log line).
bool ReadRecordFile(const kit::DataDir& dir, const std::string& path, std::string* bytes);

// Logs once that the file at path was refused and why; returns false.
bool RefuseRecordFile(const std::string& path, const Decoder& decoder);

// Replaces the file at path with the encoded bytes through the data
// directory's atomic replace (with create, only when no file of that name
// exists). An encoding that failed writes nothing and is logged (EINVAL,
// with the encoder's reason); a failed replace is logged by the data
// directory.
kit::Status WriteRecordFile(kit::DataDir& dir, const std::string& path, const Encoder& encoder,
                            bool create = false);

// Gives failure to *status (when given) and returns false: the shape of every
// refused write of a record.
bool FailWrite(kit::Status* status, kit::Status failure);

}  // namespace model
