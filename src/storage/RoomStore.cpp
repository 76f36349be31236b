/*
 * Answers requests about rooms from the directories on disk. The rooms directory is listed anew
 * for each lookup that needs an order or a loose name match, so a room's number is only its place
 * in that listing. Most requests go the same way: a number, name or direction is turned into a
 * room record, the record is changed in memory and then written whole. Whether a room has unread
 * posts is worked out with the post store from the user's read time in the record. Renames and
 * removals also raise a shared count and keep a map of old names, from which a caller whose room
 * has moved is answered.
 */
#include "storage/RoomStore.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "kit/Files.h"
#include "kit/Log.h"
#include "kit/Time.h"
#include "protocol/Storage.h"
#include "storage/PostStore.h"

namespace storage {

namespace {

// Compares byte by byte. The casts are needed because tolower is undefined for the negative values
// a plain char can hold.
bool ContainsIgnoringCase(const std::string& text, const std::string& part) {
  auto equal = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  };
  return std::search(text.begin(), text.end(), part.begin(), part.end(), equal) != text.end();
}

// A room name as a caller tells rooms apart: leading spaces dropped, letters
// lower-cased.
std::string NameKey(const std::string& name) {
  // A name that is empty or all spaces makes find_first_not_of return npos; capping it at the size
  // makes substr give "" where it would otherwise throw. "  Lobby" and "LOBBY" both become
  // "lobby".
  std::string key = name.substr(std::min(name.find_first_not_of(' '), name.size()));
  for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// Carries the name as the room has it on disk, which may differ in letter case or leading spaces
// from the one that was asked for.
kit::Message TakenReply(const std::string& takenBy) {
  kit::Message reply = StatusReply(EEXIST);
  reply.AddString(kFieldTakenBy, takenBy);
  return reply;
}

// Seconds to microseconds, saturating instead of overflowing.
int64_t SecondsToMicroseconds(int64_t seconds) {
  // The limit is 9223372036854 seconds. Anything beyond it in either direction is cut to it before
  // the multiplication, so the product is at most 9223372036854000000 and still fits.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 1000000;
  return std::clamp(seconds, -kMax, kMax) * 1000000;
}

// A null room gives a reply without the room field; otherwise the reply takes ownership of the
// record.
kit::Message RoomReply(std::unique_ptr<CRoom> room) {
  kit::Message reply(0);
  if (room) reply.AddOwned(kFieldRoom, std::move(room));
  return reply;
}

}  // namespace

// Returns a record even when the read fails, so the pointer says nothing about success. MarkRead,
// ForgetRoom and UpdateRoom look at *loaded before they write a record back.
std::unique_ptr<CRoom> RoomStore::ReadRoom(const std::string& name, bool* loaded) const {
  auto room = std::make_unique<CRoom>(name, "");
  bool ok = room->Serialize('r', fDir);
  if (loaded) *loaded = ok;
  return room;
}

std::unique_ptr<CRoom> RoomStore::GetRoomNum(int32_t n, bool* loaded) const {
  std::vector<std::string> names = fDir.ListDirectory(RoomsPath());
  // Raised to 0 before the cast: -1 cast directly would become a huge index and give null instead
  // of room 0.
  size_t index = size_t(std::max(n, 0));
  if (index >= names.size()) return nullptr;
  return ReadRoom(names[index], loaded);
}

std::string RoomStore::SameNamedRoom(const std::string& name, const std::string& self) const {
  // The exact name is tried before the scan so that it wins over a looser match listed earlier.
  // With both " chat" and "Chat" present, the scan alone would answer " chat" for "Chat".
  if (name != self && fDir.Exists(kit::JoinPath(RoomsPath(), name))) return name;
  const std::string key = NameKey(name);
  for (const std::string& other : fDir.ListDirectory(RoomsPath())) {
    // Passing over self lets a room be respelled, such as "chat" to "Chat", without being in its
    // own way.
    if (other != self && NameKey(other) == key) return other;
  }
  return "";
}

std::unique_ptr<CRoom> RoomStore::GetNextRoomNamed(const std::string& current,
                                                   const std::string& text) const {
  std::vector<std::string> names = fDir.ListDirectory(RoomsPath());
  auto here = std::find(names.begin(), names.end(), current);
  if (here == names.end()) return GetRoomNum(0);
  const size_t start = size_t(here - names.begin());
  // One turn at most: the current room ends it.
  for (size_t step = 1; step <= names.size(); ++step) {
    // The remainder wraps the walk round: with 4 rooms and start 2, the steps visit 3, 0, 1 and
    // then 2, which is current and ends the search.
    const std::string& name = names[(start + step) % names.size()];
    if (name == current || ContainsIgnoringCase(name, text)) return ReadRoom(name);
  }
  return GetRoomNum(0);
}

std::unique_ptr<CRoom> RoomStore::GetNextNewRoom(const std::string& current,
                                                 const std::string& user) const {
  std::vector<std::string> names = fDir.ListDirectory(RoomsPath());
  auto here = std::find(names.begin(), names.end(), current);
  if (here == names.end()) return GetRoomNum(0);
  for (auto it = here + 1; it != names.end(); ++it) {
    // A room that gives no shared record is judged by a blank one of the same name, not passed
    // over.
    std::shared_ptr<const CRoom> room = CRoom::ReadShared(fDir, *it);
    const CRoom empty(*it, "");
    const CRoom& seen = room ? *room : empty;
    // The forgotten list is tested first because it is already in memory, while RoomHasUnread has
    // to list the room's directory. The caller gets a copy of its own: the shared record is const,
    // and GetRoomNextOrSkip may change what it is given.
    if (!seen.IsForgotten(user) && RoomHasUnread(seen, user)) return std::make_unique<CRoom>(seen);
  }
  return GetRoomNum(0);
}

bool RoomStore::RoomHasUnread(const CRoom& room, const std::string& user) const {
  // Starts out false so that a name unfit for a path, which is never listed, ends the same way as
  // a listing that failed.
  bool ok = false;
  std::vector<std::string> names;
  if (kit::IsUsableName(room.GetRoomname())) {
    names = fDir.ListDirectory(fDir.Path(model::RoomFolderName(room.GetRoomname())), &ok);
  }
  if (!ok) return false;
  // The last entry has the greatest name: the newest post.
  const int64_t newest = names.empty() ? 0 : PostStore::PostTimeOf(names.back());
  const int64_t lastRead = room.GetNameTime(user);
  // When even the newest post is not newer than the read time, no other can be, and no post file
  // needs reading. With the newest at 500, a read time of 500 stops here and one of 400 goes on to
  // the count.
  if (lastRead >= newest) return false;
  // A newer post alone does not settle it, since it may be private between two other users; the
  // count takes in visible posts only.
  return fPosts.CountListedPosts(room.GetRoomname(), names, user, lastRead).newPosts > 0;
}

void RoomStore::MarkRead(const std::string& name, const std::string& user, int64_t time) const {
  bool loaded;
  std::unique_ptr<CRoom> room = ReadRoom(name, &loaded);
  if (!loaded) return;
  const auto& times = room->GetReadTimes();
  // Searches the list itself so that a user without an entry is told apart from one with an old
  // time. The first gets an entry below; the second only when the time moves forward, so 900 is
  // not set back to 700.
  auto entry = std::find_if(times.begin(), times.end(),
                            [&](const CRoom::ReadTime& e) { return e.username == user; });
  // Unchanged lists are not written again.
  if (entry != times.end() && entry->time >= time) return;
  room->SetNameTime(user, time);
  room->Serialize('w', fDir);
}

std::unique_ptr<CRoom> RoomStore::GetRoomNextOrSkip(const kit::Message& request,
                                                    bool markRead) const {
  const std::string current = request.FindString(kFieldCurrentRoom);
  const std::string user = request.FindString(kFieldTheUser);
  const std::string search = request.FindString(kFieldRoomName);
  if (markRead) {
    int64_t time = request.FindInt64(kFieldTheTime);
    // A time of 0 stands for now.
    if (time == 0) time = kit::RealTimeClockUsecs();
    MarkRead(current, user, time);
  }
  // The two searches differ in what they accept: a search text can lead to a room with nothing new
  // or one the user has forgotten, while an empty text looks for unread posts only.
  std::unique_ptr<CRoom> next =
      search.empty() ? GetNextNewRoom(current, user) : GetNextRoomNamed(current, search);
  // Reaching a room takes it off the user's forgotten list (a room that
  // could not be read has an empty list, so it is never written here).
  if (next && next->IsForgotten(user)) {
    // This matters mostly after a search by name, as GetNextNewRoom passes forgotten rooms by.
    next->Remember(user);
    next->Serialize('w', fDir);
  }
  return next;
}

std::unique_ptr<CRoom> RoomStore::ChooseRoom(const kit::Message& request) const {
  switch (request.FindInt16(kFieldDirection)) {
    case kDirectionNumber:
      return GetRoomNum(request.FindInt32(kFieldRoomNum));
    // Next and skip choose the room in the same way; only next raises the user's read time in the
    // room being left.
    case kDirectionNext:
      return GetRoomNextOrSkip(request, true);
    case kDirectionSkip:
      return GetRoomNextOrSkip(request, false);
    // A room whose settings cannot be read is answered as no room here, whereas a choice by number
    // still returns a record for it.
    case kDirectionExact: {
      const std::string name = request.FindString(kFieldRoomName);
      bool loaded = false;
      std::unique_ptr<CRoom> room;
      if (kit::IsUsableName(name)) room = ReadRoom(name, &loaded);
      // The move has to be written out: a local named inside a conditional expression is not moved
      // implicitly, and a unique_ptr cannot be copied.
      return loaded ? std::move(room) : nullptr;
    }
    case kDirectionSameName: {
      // The room is read under the spelling SameNamedRoom found, not the one in the request.
      const std::string name = SameNamedRoom(request.FindString(kFieldRoomName), "");
      bool loaded = false;
      std::unique_ptr<CRoom> room;
      if (!name.empty()) room = ReadRoom(name, &loaded);
      return loaded ? std::move(room) : nullptr;
    }
    default:
      return GetRoomNum(0);
  }
}

Reply RoomStore::GetRoom(const kit::Message& request) {
  std::unique_ptr<CRoom> room = ChooseRoom(request);
  // Copied out now because RoomReply takes the room away, and the counts below still need its
  // name.
  const std::string name = room ? room->GetRoomname() : "";
  kit::Message reply = RoomReply(std::move(room));
  if (request.FindBool(kFieldWithCounts) && !name.empty())
    fPosts.AddCounts(name, request.FindString(kFieldTheUser), reply);
  return reply;
}

int RoomStore::RepairHalfMadeRooms() {
  int repaired = 0;
  for (const std::string& name : fDir.ListDirectory(RoomsPath())) {
    const std::string folder = fDir.Path(model::RoomFolderName(name));
    // Skips plain files in the rooms directory and rooms that have their settings file; what
    // remains is a directory without one.
    if (!fDir.IsDirectory(folder) || fDir.Exists(fDir.Path(model::RoomSettingsFileName(name)))) {
      continue;
    }
    if (fDir.ListDirectory(folder).empty()) {
      if (RemoveLogged(fDir, folder).ok())
        kit::Log("removed room \"%s\", left half made", name.c_str());
    } else {
      // The posts are left alone. Only a settings file is added, with blank information and lists.
      CRoom room(name, "");
      if (room.Serialize('w', fDir)) {
        kit::Log("room \"%s\" had no settings; given empty ones", name.c_str());
      }
    }
    ++repaired;
  }
  return repaired;
}

Reply RoomStore::GetRoomsList(const kit::Message&) {
  kit::Message reply(kit::kNone);
  reply.AddString(kFieldTheRoomsList, NameList(fDir, RoomsPath()));
  return reply;
}

Reply RoomStore::KnownRooms(const kit::Message& request) {
  // The three groups depend on the user, so a request that names none gets no message at all.
  if (!request.HasString(kFieldTheUser)) return std::nullopt;
  const std::string user = request.FindString(kFieldTheUser);
  kit::Message reply(kit::kNone);
  bool ok;
  std::vector<std::string> names = fDir.ListDirectory(RoomsPath(), &ok);
  if (!ok) {
    reply.AddString(kFieldTheRooms, kKnownRoomsError);
    return reply;
  }
  std::string unread, read, forgotten;
  for (const std::string& name : names) {
    std::shared_ptr<const CRoom> room = CRoom::ReadShared(fDir, name);
    const CRoom empty(name, "");
    const CRoom& seen = room ? *room : empty;
    // Forgotten is tested first, so a forgotten room is listed as such even if it holds new posts,
    // and its directory is not looked at.
    std::string& group = seen.IsForgotten(user)      ? forgotten
                         : RoomHasUnread(seen, user) ? unread
                                                     : read;
    // Each name is followed by the same mark, so "Chat" and "Games" in one group read "Chat>
    // Games>  ".
    group += name + ">  ";
  }
  std::string text = "\n\nRooms with unread messages:\n\n    " + unread +
                     "\n\nRooms with no unread messages:\n\n    " + read;
  if (!forgotten.empty()) text += "\n\nForgotten rooms:\n\n    " + forgotten;
  reply.AddString(kFieldTheRooms, std::move(text));
  if (request.FindBool(kFieldWithCounts))
    fPosts.AddCounts(request.FindString(kFieldCurrentRoom), user, reply);
  return reply;
}

Reply RoomStore::ForgetRoom(const kit::Message& request) {
  const std::string user = request.FindString(kFieldUsername);
  bool loaded = false;
  std::unique_ptr<CRoom> room;
  const std::string name = request.FindString(kFieldRoomname);
  if (kit::IsUsableName(name)) room = ReadRoom(name, &loaded);
  // An unusable name, a missing room and unreadable settings all get the same answer.
  if (!loaded) return StatusReply(ENOENT);
  // Stays a success when nothing has to be written, as for a room that is already forgotten.
  kit::Status status;
  if (!room->IsForgotten(user)) {
    room->Forget(user);
    // Forget leaves the Lobby and the Mail room as they are.
    if (room->IsForgotten(user)) room->Serialize('w', fDir, &status);
  }
  return StatusReply(status);
}

Reply RoomStore::AddRoom(const kit::Message& request) {
  const CRoom* lent = request.FindLent<CRoom>(kFieldRoom);
  if (!lent) return StatusReply(EINVAL);
  const std::string name = lent->GetRoomname();
  if (!kit::IsUsableName(name)) {
    kit::Log("room name \"%s\" refused: not a usable file name", name.c_str());
    return StatusReply(EINVAL);
  }
  if (const std::string taken = SameNamedRoom(name, ""); !taken.empty()) {
    kit::Log("room \"%s\" not created: \"%s\" exists already", name.c_str(), taken.c_str());
    return TakenReply(taken);
  }
  // The lent record is const and stays with the request, so a copy is what gets written.
  CRoom room(*lent);
  // A failed write has been logged by the record or the data directory.
  kit::Status status;
  if (!room.Serialize('w', fDir, &status)) return StatusReply(status);
  kit::Log("room created: \"%s\"", name.c_str());
  return StatusReply(0);
}

Reply RoomStore::UpdateRoom(const kit::Message& request) {
  bool loaded = false;
  // The number counts in the order of names at this moment. A rename can shift it, for this room
  // and for others: "Zoo" renamed to "Attic" moves ahead of "Chat".
  std::unique_ptr<CRoom> room = GetRoomNum(request.FindInt32(kFieldRoomNum), &loaded);
  const std::string name = request.FindString(kFieldName);
  if (!room) return StatusReply(ENOENT);
  if (name.empty()) return StatusReply(EINVAL);
  const std::string oldName = room->GetRoomname();
  // Tested before the rename, so that a room with unreadable settings keeps its name as well as
  // its file.
  if (!loaded) {
    kit::Log("room \"%s\" not updated: its settings cannot be read", oldName.c_str());
    return StatusReply(EIO);
  }
  if (name != oldName) {
    if (!kit::IsUsableName(name)) {
      kit::Log("room name \"%s\" refused: not a usable file name", name.c_str());
      return StatusReply(EINVAL);
    }
    // Its own name in another spelling is no other room's.
    if (const std::string taken = SameNamedRoom(name, oldName); !taken.empty()) {
      kit::Log("room \"%s\" not renamed to \"%s\": \"%s\" exists already", oldName.c_str(),
               name.c_str(), taken.c_str());
      return TakenReply(taken);
    }
    const std::string to = kit::JoinPath(RoomsPath(), name);
    // Counted first, as a removal is.
    Moved();
    if (kit::Status renamed = fDir.RenameNoReplace(kit::JoinPath(RoomsPath(), oldName), to);
        !renamed.ok()) {
      kit::Log("cannot rename room \"%s\" to \"%s\" (%s)", oldName.c_str(), name.c_str(),
               strerror(renamed.code()));
      return StatusReply(renamed);
    }
    kit::Log("room \"%s\" renamed to \"%s\"", oldName.c_str(), name.c_str());
    // Recorded only once the directory has its new name; a failed rename has returned above and
    // leaves the map as it was.
    Renamed(oldName, name);
  }
  if (request.HasInt64(kFieldTime) && request.HasString(kFieldUsername)) {
    // The request counts in seconds and read times in microseconds, so 5 is stored as 5000000.
    room->SetNameTime(request.FindString(kFieldUsername),
                      SecondsToMicroseconds(request.FindInt64(kFieldTime)));
  }
  // Comes after the rename, so that the record is written under the name the directory has now.
  room->SetRoomname(name);
  room->SetInformation(request.FindString(kFieldInfo));
  kit::Status status;
  room->Serialize('w', fDir, &status);
  return StatusReply(status);
}

Reply RoomStore::DeleteRoom(const kit::Message& request) {
  const int32_t number = request.FindInt32(kFieldRoomNum);
  std::unique_ptr<CRoom> room = GetRoomNum(number);
  if (!room) return StatusReply(ENOENT);
  // GetRoomNum takes a negative number as room 0, so the test covers those too. The Mail room is
  // known by name because its number depends on what sorts before it.
  if (number <= 0 || room->GetRoomname() == model::kMailRoom) {
    kit::Log("room \"%s\" not deleted: the board keeps it", room->GetRoomname().c_str());
    return StatusReply(EPERM);
  }
  const std::string path = kit::JoinPath(RoomsPath(), room->GetRoomname());
  bool ok;
  // Tells a plain file lying in the rooms directory from a room before anything is removed.
  std::vector<std::string> names = fDir.ListDirectory(path, &ok);
  if (!ok) {
    kit::Log("room \"%s\" not deleted: it is no directory", room->GetRoomname().c_str());
    return StatusReply(ENOTDIR);
  }
  // Counted before anything goes: whoever sees a file of the room gone also
  // sees the count moved, and asks where his room is. A removal that then
  // fails costs a caller one question more.
  Moved();
  // One pass: an entry that cannot be removed stays, and with it the room.
  kit::Status status;
  // The settings file sorts first and so goes first. If a post then cannot be removed, the room
  // that stays has no settings, which is what RepairHalfMadeRooms looks for at start.
  for (const std::string& name : names) {
    if (kit::Status removed = RemoveLogged(fDir, kit::JoinPath(path, name)); !removed.ok()) {
      status = std::move(removed);
    }
  }
  if (status.ok()) {
    status = RemoveLogged(fDir, path);
    if (status.ok()) {
      kit::Log("room deleted: \"%s\"", room->GetRoomname().c_str());
      Removed(room->GetRoomname());
    }
  }
  return StatusReply(status);
}

Reply RoomStore::WhereIsRoom(const kit::Message& request) {
  std::string name = request.FindString(kFieldRoomName);
  // A room that has the name today wins over the rename map. If "A" became "B" and a new "A" was
  // made since, "A" means the new one. The map is followed only to a room that still exists;
  // otherwise the answer is "".
  if (!RoomExists(name)) {
    auto renamed = fRenamedTo.find(name);
    name = renamed != fRenamedTo.end() && RoomExists(renamed->second) ? renamed->second : "";
  }
  kit::Message reply(kit::kNone);
  reply.AddString(kFieldRoomName, name);
  if (request.FindBool(kFieldMoves)) {
    reply.AddOwned(kFieldMoves, std::make_unique<RoomMoves>(fMoves));
    // Relaxed order is enough for this read, because the count is raised only by this store, on
    // the same looper.
    reply.AddInt64(kFieldMovesNow, int64_t(fMoves->load(std::memory_order_relaxed)));
  }
  return reply;
}

bool RoomStore::RoomExists(const std::string& name) const {
  // The name is tested before a path is built from it. Only the directory is asked for, so a room
  // with damaged settings still exists.
  return kit::IsUsableName(name) && fDir.IsDirectory(fDir.Path(model::RoomFolderName(name)));
}

void RoomStore::Renamed(const std::string& from, const std::string& to) {
  // Keeps each entry one step from the present name. After "A" to "B" and "B" to "C", the map
  // holds A:C and B:C, so a lookup never has to follow a chain.
  for (auto& [old, now] : fRenamedTo) {
    if (now == from) now = to;
  }
  // Has to come before the erase below. Renaming "C" back to "A" first gives A:A, B:A and C:A; the
  // erase then drops A:A.
  fRenamedTo[from] = to;
  // The new name is a room's own now; a rename back leaves no loop.
  fRenamedTo.erase(to);
}

void RoomStore::Removed(const std::string& name) {
  // Goes by the name led to. An entry left behind would send callers of the removed room to any
  // later room given that name.
  std::erase_if(fRenamedTo, [&](const auto& entry) { return entry.second == name; });
}

}  // namespace storage
