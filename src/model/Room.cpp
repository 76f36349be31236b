/*
 * Keeps a room's information, its users' last-read times and its forgotten list, and moves them to
 * and from the settings file. Serialize checks the name and passes control to Write or Read. Write
 * encodes everything before it makes a directory; Read takes its data from ReadShared, where
 * Decode parses the bytes. Write and Decode must agree on the field order, since the file has no
 * field names.
 */
#include "model/Room.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kit/Check.h"
#include "kit/Files.h"
#include "kit/Log.h"
#include "model/Codec.h"
#include "model/FileNames.h"
#include "model/RecordFile.h"

namespace {

// Makes a new directory entry durable; a failure only weakens durability
// (the room's settings file is written and synced regardless).
void SyncDirectory(const std::string& path) {
  // O_DIRECTORY makes the open fail on anything but a directory, and fsync on the descriptor then
  // flushes the directory's entries rather than a file's content.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

CRoom::CRoom(std::string roomname, std::string information)
    : fRoomname(std::move(roomname)), fInformation(std::move(information)) {}

CRoom::~CRoom() = default;

void CRoom::CopyFromCRoomPtr(const CRoom* other) {
  // The name is copied as well, so a later write of this record goes to the other room's
  // directory.
  if (other && other != this) *this = *other;
}

void CRoom::Reset() {
  *this = CRoom();
}

int64_t CRoom::GetNameTime(const std::string& username) const {
  if (username.empty()) return 0;
  // Linear search in stored order; the first entry with the name counts, here and in SetNameTime
  // alike.
  for (const ReadTime& entry : fReadTimes) {
    if (entry.username == username) return entry.time;
  }
  return 0;
}

void CRoom::SetNameTime(const std::string& username, int64_t time) {
  for (ReadTime& entry : fReadTimes) {
    if (entry.username == username) {
      // With 500 stored, a time of 300 leaves 500 and a time of 700 gives 700, so reading an old
      // post does not make newer ones unread.
      entry.time = std::max(entry.time, time);
      return;
    }
  }
  fReadTimes.push_back({username, time});
}

void CRoom::Forget(const std::string& username) {
  if (!fRoomname.empty() && fRoomname[0] == ' ') return;
  // The lookup first keeps a repeated call from adding the name twice, so Remember has a single
  // entry to erase.
  if (!IsForgotten(username)) fForgotten.push_back(username);
}

bool CRoom::IsForgotten(const std::string& username) const {
  return std::find(fForgotten.begin(), fForgotten.end(), username) != fForgotten.end();
}

void CRoom::Remember(const std::string& username) {
  auto it = std::find(fForgotten.begin(), fForgotten.end(), username);
  if (it != fForgotten.end()) fForgotten.erase(it);
}

bool CRoom::Serialize(char mode, kit::DataDir& dir, kit::Status* status) {
  KIT_DCHECK(dir.CalledOnOwnerThread());
  // The name becomes part of a path in both directions, so it is checked here, before either
  // branch builds one.
  if (!kit::IsUsableName(fRoomname)) {
    return model::FailWrite(status, kit::Status::Error(EINVAL, "unusable room name"));
  }
  return mode == 'w' ? Write(dir, status) : Read(dir);
}

bool CRoom::Write(kit::DataDir& dir, kit::Status* status) {
  const std::string roomsPath = dir.Path(model::kRoomsFolder);
  // Only the first-run layout makes the rooms directory; a room written
  // without one would be a room nobody can list.
  if (!dir.IsDirectory(roomsPath)) {
    kit::Log("write of %s failed (no rooms directory %s)",
             dir.Path(model::RoomFolderName(fRoomname)).c_str(), roomsPath.c_str());
    return model::FailWrite(status, kit::Status::Error(ENOENT, "no rooms directory " + roomsPath));
  }
  model::Encoder out;
  out.PutCountedString(fInformation);
  // Each list is preceded by its length, which tells Decode where the list ends and the next field
  // starts.
  out.PutCount(fReadTimes.size());
  for (const ReadTime& entry : fReadTimes) {
    out.PutCountedString(entry.username);
    out.PutInt64(entry.time);
  }
  out.PutCount(fForgotten.size());
  for (const std::string& name : fForgotten) out.PutCountedString(name);
  const std::string roomPath = dir.Path(model::RoomFolderName(fRoomname));
  // A refused encoding is logged and writes nothing; checked before the room
  // directory is made, so a failed write leaves no empty room behind.
  if (!out.Ok()) return model::FailWrite(status, model::WriteRecordFile(dir, roomPath, out));

  // Exists, not IsDirectory: a plain file of this name skips the creation and is reported by the
  // ENOTDIR check below.
  if (!dir.Exists(roomPath)) {
    if (kit::Status made = dir.CreateDirectories(roomPath); !made.ok()) {
      kit::Log("write of %s failed (%s)", roomPath.c_str(), made.ToString().c_str());
      return model::FailWrite(status, std::move(made));
    }
    // The new entry lives in the parent, so it is the rooms directory that gets synced, not the
    // room's own.
    SyncDirectory(roomsPath);
  }
  if (!dir.IsDirectory(roomPath)) {
    kit::Status failure = kit::Status::Error(ENOTDIR, "an entry of that name is no directory");
    kit::Log("write of %s failed (%s)", roomPath.c_str(), failure.context().c_str());
    return model::FailWrite(status, std::move(failure));
  }
  // The encoding has already passed its check, so a failure here comes from replacing the file.
  kit::Status written =
      model::WriteRecordFile(dir, dir.Path(model::RoomSettingsFileName(fRoomname)), out);
  return written.ok() || model::FailWrite(status, std::move(written));
}

std::shared_ptr<const CRoom> CRoom::ReadShared(const kit::DataDir& dir, const std::string& name) {
  KIT_DCHECK(dir.CalledOnOwnerThread());
  if (!kit::IsUsableName(name)) return nullptr;
  const std::string path = dir.Path(model::RoomSettingsFileName(name));
  return dir.ReadParsed<CRoom>(path, model::kMaxRecordFileSize,
                               [&](const std::string& bytes) -> std::shared_ptr<const CRoom> {
                                 // The settings file does not hold the room's name, so the name
                                 // asked for is put into the record before decoding.
                                 auto room = std::make_shared<CRoom>(name, "");
                                 if (!room->Decode(path, bytes)) return nullptr;
                                 return room;
                               });
}

bool CRoom::Read(const kit::DataDir& dir) {
  std::shared_ptr<const CRoom> stored = ReadShared(dir, fRoomname);
  if (!stored) return false;
  // Only the stored fields are copied, because the name is already the one that was looked up.
  // They are copies since other readers may share the object.
  fInformation = stored->fInformation;
  fReadTimes = stored->fReadTimes;
  fForgotten = stored->fForgotten;
  return true;
}

bool CRoom::Decode(const std::string& path, const std::string& bytes) {
  // Everything is decoded into locals and moved into the record at the end, so refused bytes leave
  // the fields as they were.
  model::Decoder in(bytes);
  std::string information;
  std::vector<ReadTime> readTimes;
  std::vector<std::string> forgotten;
  int32_t count = 0;
  // Results are not tested one by one here; the loops and the final check ask in.Ok() instead.
  in.GetCountedString(&information);
  in.GetCount(&count);
  // Each entry takes at least a count and a time: a count the bytes cannot
  // hold reserves no more than they can.
  readTimes.reserve(std::min<size_t>(size_t(std::max(count, 0)), bytes.size() / 12));
  // A count of 1000000 in a 120-byte file reserves 10 entries, and the loop ends as soon as the
  // decoder fails. A negative count runs no turn.
  for (int32_t i = 0; i < count && in.Ok(); ++i) {
    ReadTime entry{"", 0};
    if (in.GetCountedString(&entry.username) && in.GetInt64(&entry.time))
      readTimes.push_back(std::move(entry));
  }
  // Cleared so that the first list's length cannot be taken for the second's.
  count = 0;
  in.GetCount(&count);
  for (int32_t i = 0; i < count && in.Ok(); ++i) {
    std::string name;
    if (in.GetCountedString(&name)) forgotten.push_back(std::move(name));
  }
  if (!in.Ok()) return model::RefuseRecordFile(path, in);

  fInformation = std::move(information);
  fReadTimes = std::move(readTimes);
  fForgotten = std::move(forgotten);
  return true;
}
