// Room navigation: moving between rooms, the read time, known rooms,
// forgetting, creating rooms and catch-up.
#include <cerrno>

#include "dialogue/TerminalText.h"
#include "dialogue/UserThread.h"
#include "kit/Time.h"
#include "protocol/Console.h"
#include "protocol/Storage.h"

namespace {

using dialogue::FilterEscapes;

constexpr int64_t kCatchUpKeeps = 172800;  // the last two days stay unread

std::string AlreadyExists(const std::string& name) {
  return "\n\n" + name + " already exists.\nRoom creation cancelled.\n";
}

}  // namespace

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
  request.AddBool(storage::kFieldWithCounts, true);
  kit::Message reply = PostToStorageThread(std::move(request));
  fCurrentRoom.Reset();
  std::unique_ptr<CRoom> room = reply.TakeOwned<CRoom>(storage::kFieldRoom);
  if (room) {
    fCurrentRoom.CopyFromCRoomPtr(room.get());
    KeepPromptCounts(reply, room->GetRoomname());
  } else if (direction != 'x') {
    GotoRoom('x', "");
  }
  // (With 'x' and no answer the caller stays in an empty room record until
  // the next move; the storage always answers 'x' while the first room exists.)
  SetReadTime(0);
}

bool CUserThread::FollowCurrentRoom() {
  // An empty record is no room the sysop could have changed.
  if (fCurrentRoom.GetRoomname().empty()) return true;
  // Read before asking: a change made meanwhile is counted after it, so the
  // next command asks again.
  std::optional<uint64_t> before;
  if (fRoomMoves) before = fRoomMoves->load(std::memory_order_acquire);
  kit::Message request(storage::kWhereIsRoom);
  request.AddString(storage::kFieldRoomName, fCurrentRoom.GetRoomname());
  if (!fRoomMoves) request.AddBool(storage::kFieldMoves, true);
  kit::Message reply = PostToStorageThread(std::move(request));
  // Without an answer nothing is known to have changed.
  if (reply.what != kit::kNone) return true;
  if (auto moves = reply.TakeOwned<storage::RoomMoves>(storage::kFieldMoves); moves && *moves) {
    fRoomMoves = std::move(*moves);
    before = uint64_t(reply.FindInt64(storage::kFieldMovesNow));
  }
  fMovesSeen = before;
  const std::string now = reply.FindString(storage::kFieldRoomName);
  if (now.empty()) {
    GotoRoom('x', "");
    return false;
  }
  // The posts and read times moved with the room: the read time holds.
  fCurrentRoom.SetRoomname(now);
  return true;
}

bool CUserThread::FollowMovedRoom() {
  // A goto since the last answer needs no asking either: it went by name
  // to a room that existed, and no room has moved since.
  if (fRoomMoves && fMovesSeen == fRoomMoves->load(std::memory_order_acquire)) return true;
  return FollowCurrentRoom();
}

void CUserThread::KnownRooms() {
  kit::Message request(storage::kKnownRooms);
  request.AddString(storage::kFieldTheUser, fUser.GetUsername());
  request.AddString(storage::kFieldCurrentRoom, fCurrentRoom.GetRoomname());
  request.AddBool(storage::kFieldWithCounts, true);
  const kit::Message reply = PostToStorageThread(std::move(request));
  KeepPromptCounts(reply, fCurrentRoom.GetRoomname());
  // Room names are typed by callers.
  PostString(FilterEscapes(reply.FindString(storage::kFieldTheRooms)));
}

void CUserThread::KeepPromptCounts(const kit::Message& reply, const std::string& room) {
  // What 'gnop' answers: "New" and "Read", or only "Num" for a room that
  // cannot be opened, which the prompt shows as no messages.
  if (!reply.HasInt32(storage::kFieldNew) && !reply.HasInt32(storage::kFieldNum)) return;
  fPromptCounts = PromptCounts{room, fUser.GetUsername(), reply.FindInt32(storage::kFieldNew),
                               reply.FindInt32(storage::kFieldRead)};
}

void CUserThread::ReadInformation() {
  const std::string info = fCurrentRoom.GetInformation();
  const std::string name = FilterEscapes(fCurrentRoom.GetRoomname());
  if (info.empty()) {
    SendString("\n\n  No information is listed for " + name + ".\n");
  } else {
    SendString("\n\n  Room Information for " + name + ": \n" + FilterEscapes(info));
  }
}

void CUserThread::CatchUp() {
  // The time as the caller's clock gives it, two days back, as an unsigned
  // 32-bit count of seconds.
  const int64_t time = int64_t(uint32_t(kit::RealTimeClock() - kCatchUpKeeps));
  bool allStored = true;
  for (int32_t n = 0;; ++n) {
    kit::Message request(storage::kGetRoom);
    request.AddInt16(storage::kFieldDirection, storage::kDirectionNumber);
    request.AddInt32(storage::kFieldRoomNum, n);
    std::unique_ptr<CRoom> room =
        PostToStorageThread(std::move(request)).TakeOwned<CRoom>(storage::kFieldRoom);
    if (!room) break;
    kit::Message update(storage::kUpdateRoom);
    update.AddInt32(storage::kFieldRoomNum, n);
    update.AddString(storage::kFieldName, room->GetRoomname());
    update.AddString(storage::kFieldInfo, room->GetInformation());
    update.AddInt64(storage::kFieldTime, time);
    update.AddString(storage::kFieldUsername, fUser.GetUsername());
    if (StatusOf(PostToStorageThread(std::move(update))) != 0) allStored = false;
  }
  // Said once: the rooms that were stored stay caught up.
  if (!allStored)
    SendString("\nThe catch-up could not be saved in every room. Please tell your sysop.\n");
}

void CUserThread::Forget() {
  const std::string room = fCurrentRoom.GetRoomname();
  const std::string name = FilterEscapes(room);
  // The board's own rooms (their names begin with a space) stay known.
  if (!room.empty() && room[0] == ' ') {
    SendString("\n\nYou can't forget " + name + "> !");
    return;
  }
  SendString("\n\nAre you sure you want to forget " + name + "> ? ");
  if (GetString(IO_YESNO) != "y") {
    SendString("\nRoom forgetting cancelled.");
    return;
  }
  kit::Message request(storage::kForgetRoom);
  request.AddString(storage::kFieldRoomname, room);
  request.AddString(storage::kFieldUsername, fUser.GetUsername());
  if (StatusOf(PostToStorageThread(std::move(request))) != 0) {
    // The caller stays, and the room stays known.
    SendString("\n" + name + "> could not be forgotten. Please tell your sysop.\n");
    return;
  }
  SendString("\n" + name + "> forgotten.");
  SendString("\nIf you want to remember it, simply do a .(G)oto later on.");
  SendString("\n\nGoing to the next room...");
  GotoRoom('n', "");
}

void CUserThread::EnterRoom() {
  SendString("\nEnter Room Name: ");
  const std::string name = GetString(IO_NORMAL);
  if (const std::string refusal = dialogue::RoomNameRefusal(name); !refusal.empty()) {
    SendString(refusal);
    return;
  }
  // Refused before the questions; the room store refuses it again should
  // another caller create the name meanwhile. A name another room has in
  // other letter cases is taken too: going to a room by name could not tell
  // the two apart.
  kit::Message exists(storage::kGetRoom);
  exists.AddInt16(storage::kFieldDirection, storage::kDirectionSameName);
  exists.AddString(storage::kFieldRoomName, name);
  if (PostToStorageThread(std::move(exists)).FindOwned<CRoom>(storage::kFieldRoom)) {
    SendString(AlreadyExists(name));
    return;
  }
  SendString("\n" + name + ">\nIs This correct? ");
  if (GetString(IO_YESNO) != "y") return;

  const CRoom previousRoom = fCurrentRoom;
  const int64_t previousReadTime = fReadTime;
  fCurrentRoom = CRoom(name);
  // Nothing is read yet in a new room; the read time of the room left
  // behind says nothing about this one.
  SetReadTime(0);
  std::unique_ptr<CPost> information;
  SendString("\nWould you like to enter a description of this room? ");
  if (GetString(IO_YESNO) == "y") {
    SendString("\n\nEnter the room's information below:\n");
    information = GetPost(name + " : Information ");
    if (information) fCurrentRoom.SetInformation(information->GetPost());
  }
  kit::Message add(storage::kAddRoom);
  add.AddLent(storage::kFieldRoom, fCurrentRoom);
  const int status = StatusOf(PostToStorageThread(std::move(add)));
  if (status != 0) {
    // The caller stays where they were.
    fCurrentRoom = previousRoom;
    fReadTime = previousReadTime;
    SendString(status == EEXIST ? AlreadyExists(name)
                                : "\nThe room could not be created. Please tell your sysop.\n");
    return;
  }
  PostToConsoleThread(kit::Message(console::kRoomAdded));
  if (information) {
    SendString("\nMake Information the First Post? ");
    if (GetString(IO_YESNO) == "y") PostAndRecord(*information);
  }
}
