// Reading and writing one record file: the steps the three records share.
// Called on the storage looper only (through the records' Serialize).
#pragma once

#include <cstddef>
#include <string>

#include "kit/DataDir.h"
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
// exists). An encoding that failed writes nothing and is logged (EINVAL); a
// failed replace is logged by the data directory. False on either, with the
// errno in *cause when given.
bool WriteRecordFile(const kit::DataDir& dir, const std::string& path, const Encoder& encoder,
                     int* cause = nullptr, bool create = false);

// Sets *cause (when given) to error and returns false: the shape of every
// refused write.
bool FailWrite(int* cause, int error);

}  // namespace model
