/*
 * Turns a message into the bytes of its post file and back. A write encodes the four fields in a
 * fixed order and hands them to the shared record writer; a read goes through ReadShared, which
 * decodes in the same order, and copies the result into the record. Both directions build the path
 * from the room name and the post time, so these two must be set before a record is read or
 * written.
 */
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
  // Integer division drops the fraction: 1999999 microseconds become second 1.
  return model::FormatBoardTime(fTime / 1000000);
}

bool CPost::Serialize(const std::string& room, char mode, kit::DataDir& dir, kit::Status* status) {
  KIT_DCHECK(dir.CalledOnOwnerThread());
  if (!kit::IsUsableName(room) || fTime <= 0) {
    return model::FailWrite(status, kit::Status::Error(EINVAL, "unusable room name or post time"));
  }
  const std::string roomPath = dir.Path(model::RoomFolderName(room));
  const std::string path = dir.Path(model::PostFileName(room, fTime));

  if (mode == 'w') {
    if (!dir.IsDirectory(roomPath)) {
      return model::FailWrite(status, kit::Status::Error(ENOENT, "no room directory " + roomPath));
    }
    model::Encoder out;
    // ReadShared decodes in exactly this order, so a change here must be made there too. The fixed
    // part is 8 bytes of time and three 4-byte counts, 20 in all.
    out.PutInt64(fTime);
    out.PutCountedString(fUsername);
    out.PutCountedString(fPost);
    out.PutCountedString(fToUser);
    kit::Status written = model::WriteRecordFile(dir, path, out);
    return written.ok() || model::FailWrite(status, std::move(written));
  }

  // The stored post is const and may be shared with other readers, so it is copied, not moved
  // from, and only once it is known to exist.
  std::shared_ptr<const CPost> stored = ReadShared(dir, room, fTime);
  if (!stored) return false;
  *this = *stored;
  return true;
}

std::shared_ptr<const CPost> CPost::ReadShared(const kit::DataDir& dir, const std::string& room,
                                               int64_t time) {
  KIT_DCHECK(dir.CalledOnOwnerThread());
  if (!kit::IsUsableName(room) || time <= 0) return nullptr;
  const std::string path = dir.Path(model::PostFileName(room, time));
  return dir.ReadParsed<CPost>(
      path, model::kMaxRecordFileSize,
      [&](const std::string& bytes) -> std::shared_ptr<const CPost> {
        model::Decoder in(bytes);
        auto post = std::make_shared<CPost>();
        // The chain stops at the first field that fails, and the half-filled post is dropped
        // instead of being returned.
        if (!(in.GetInt64(&post->fTime) && in.GetCountedString(&post->fUsername) &&
              in.GetCountedString(&post->fPost) && in.GetCountedString(&post->fToUser))) {
          model::RefuseRecordFile(path, in);
          return nullptr;
        }
        return post;
      });
}
