#include "model/RecordFile.h"

#include <cerrno>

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
