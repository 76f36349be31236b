// Room navigation: moving between rooms, the read time, known rooms, catch-up.

#include "dialogue/UserThread.h"
#include "kit/Time.h"
#include "protocol/Console.h"
#include "protocol/Storage.h"

namespace {
constexpr int64_t kCatchUpKeeps = 172800;  // the last two days stay unread
}

void CUserThread::SetReadTime(int64_t time) {
  fReadTime = time != 0 ? time : fCurrentRoom.GetNameTime(fUser.GetUsername());
}

void CUserThread::GotoRoom(char direction, const std::string& roomName) {
  if (roomName == "?") return KnownRooms();
  // The read time never lags behind what the room already has stored.
  if (fCurrentRoom.GetNameTime(fUser.GetUsername()) > fReadTime) SetReadTime(0);
  kit::Message request(storage::kGetRoom);
  request.AddString(storage::kFieldRoomName, roomName);
  request.AddInt16(storage::kFieldDirection, int16_t(direction));
  request.AddString(storage::kFieldCurrentRoom, fCurrentRoom.GetRoomname());
  request.AddString(storage::kFieldTheUser, fUser.GetUsername());
  request.AddInt64(storage::kFieldTheTime, fReadTime);
  kit::Message reply = PostToStorageThread(std::move(request));
  fCurrentRoom.Reset();
  std::unique_ptr<CRoom> room = reply.TakeOwned<CRoom>(storage::kFieldRoom);
  if (room) {
    fCurrentRoom.CopyFromCRoomPtr(room.get());
  } else if (direction != 'x') {
    GotoRoom('x', "");
  }
  // (With 'x' and no answer the caller stays in an empty room record until
  // the next move; the storage always answers 'x' while the first room exists.)
  SetReadTime(0);
}

void CUserThread::KnownRooms() {
  kit::Message request(storage::kKnownRooms);
  request.AddString(storage::kFieldTheUser, fUser.GetUsername());
  PostString(PostToStorageThread(std::move(request)).FindString(storage::kFieldTheRooms));
}

void CUserThread::ReadInformation() {
  const std::string info = fCurrentRoom.GetInformation();
  if (info.empty()) {
    SendString("\n\n  No information is listed for " + fCurrentRoom.GetRoomname() + ".\n");
  } else {
    SendString("\n\n  Room Information for " + fCurrentRoom.GetRoomname() + ": \n" + info);
  }
}

void CUserThread::CatchUp() {
  // The time as the caller's clock gives it, two days back, as an unsigned
  // 32-bit count of seconds.
  const int64_t time = int64_t(uint32_t(kit::RealTimeClock() - kCatchUpKeeps));
  for (int32_t n = 0;; ++n) {
    kit::Message request(storage::kGetRoom);
    request.AddInt16(storage::kFieldDirection, storage::kDirectionNumber);
    request.AddInt32(storage::kFieldRoomNum, n);
    std::unique_ptr<CRoom> room =
        PostToStorageThread(std::move(request)).TakeOwned<CRoom>(storage::kFieldRoom);
    if (!room) return;
    kit::Message update(storage::kUpdateRoom);
    update.AddInt32(storage::kFieldRoomNum, n);
    update.AddString(storage::kFieldName, room->GetRoomname());
    update.AddString(storage::kFieldInfo, room->GetInformation());
    update.AddInt64(storage::kFieldTime, time);
    update.AddString(storage::kFieldUsername, fUser.GetUsername());
    PostToStorageThread(std::move(update));
  }
}
