/*
 * Gives the record classes one way to read a file within a size limit, report bytes that do not
 * decode, and write an encoding, so that they differ only in their fields and paths.
 */
#include "model/RecordFile.h"

#include <cerrno>
#include <utility>

#include "kit/Files.h"
#include "kit/Log.h"

namespace model {

bool ReadRecordFile(const kit::DataDir& dir, const std::string& path, std::string* bytes) {
  return dir.ReadFile(path, bytes, kMaxRecordFileSize);
}

bool RefuseRecordFile(const std::string& path, const Decoder& decoder) {
  kit::Log("cannot read %s (%s); left as it is", path.c_str(), decoder.Error());
  return false;
}

kit::Status WriteRecordFile(kit::DataDir& dir, const std::string& path, const Encoder& encoder,
                            bool create) {
  // Tested before the directory is called, so an incomplete encoding cannot replace a good file.
  if (!encoder.Ok()) {
    kit::Log("write of %s refused (%s)", path.c_str(), encoder.Error());
    return kit::Status::Error(EINVAL, encoder.Error());
  }
  if (create) return dir.CreateFile(path, encoder.Bytes());
  return dir.ReplaceFile(path, encoder.Bytes());
}

bool FailWrite(kit::Status* status, kit::Status failure) {
  if (status) *status = std::move(failure);
  return false;
}

}  // namespace model
