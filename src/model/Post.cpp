#include "model/Post.h"

#include <cerrno>

#include "kit/Check.h"
#include "kit/Files.h"
#include "model/Codec.h"
#include "model/FileNames.h"
#include "model/RecordFile.h"
#include "model/TimeText.h"

CPost::CPost(int64_t time) : fTime(time) {}

CPost::~CPost() = default;

std::string CPost::GetTime() const {
  return model::FormatBoardTime(fTime / 1000000);
}

bool CPost::Serialize(const std::string& room, char mode, const kit::DataDir& dir, int* cause) {
  KIT_DCHECK(dir.CalledOnOwnerThread());
  if (!kit::IsUsableName(room) || fTime <= 0) return model::FailWrite(cause, EINVAL);
  const std::string roomPath = dir.Path(model::RoomFolderName(room));
  const std::string path = dir.Path(model::PostFileName(room, fTime));

  if (mode == 'w') {
    if (!dir.IsDirectory(roomPath)) return model::FailWrite(cause, ENOENT);
    model::Encoder out;
    out.PutInt64(fTime);
    out.PutCountedString(fUsername);
    out.PutCountedString(fPost);
    out.PutCountedString(fToUser);
    return model::WriteRecordFile(dir, path, out, cause);
  }

  std::string bytes;
  if (!model::ReadRecordFile(dir, path, &bytes)) return false;
  model::Decoder in(bytes);
  int64_t time;
  std::string username, text, toUser;
  if (!(in.GetInt64(&time) && in.GetCountedString(&username) && in.GetCountedString(&text) &&
        in.GetCountedString(&toUser))) {
    return model::RefuseRecordFile(path, in);
  }
  fTime = time;
  fUsername = std::move(username);
  fPost = std::move(text);
  fToUser = std::move(toUser);
  return true;
}
