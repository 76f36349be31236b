#include "model/RecordFile.h"

#include <cerrno>

#include "kit/Files.h"
#include "kit/Log.h"

namespace model {

namespace {

// Far above any file the board writes (a room read by many thousands of
// users stays well below it), low enough that a stray huge file is refused.
constexpr size_t kMaxRecordFileSize = size_t(16) << 20;

}  // namespace

bool ReadRecordFile(const kit::DataDir& dir, const std::string& path, std::string* bytes) {
  return dir.ReadFile(path, bytes, kMaxRecordFileSize);
}

bool RefuseRecordFile(const std::string& path, const Decoder& decoder) {
  kit::Log("cannot read %s (%s); left as it is", path.c_str(), decoder.Error());
  return false;
}

bool WriteRecordFile(const kit::DataDir& dir, const std::string& path, const Encoder& encoder,
                     int* cause, bool create) {
  if (!encoder.Ok()) {
    kit::Log("write of %s refused (%s)", path.c_str(), encoder.Error());
    return FailWrite(cause, EINVAL);
  }
  if (create) return dir.CreateFile(path, encoder.Bytes(), cause);
  return dir.ReplaceFile(path, encoder.Bytes(), cause);
}

bool FailWrite(int* cause, int error) {
  if (cause) *cause = error;
  return false;
}

}  // namespace model
