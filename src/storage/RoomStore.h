// The room store: the room directories in "rooms/", each holding its room
// settings file and its posts. Room number n is the n-th entry of the rooms
// directory in byte order of the names, so "  Lobby" is room 0 and " Mail"
// room 1. Room names compare byte for byte, except in the name search of a
// goto, which ignores letter case, and where a name is taken: a new name is
// refused when a room's differs from it only in letter case or leading
// spaces. Nothing is kept in memory but the renames made since start, so
// that a caller still in a renamed room finds it again, and their count.
//
// A room that cannot be read (missing, or a damaged settings file) is never
// written back by a request that only meant to change one of its lists:
// leaving a room that was deleted meanwhile does not bring it back, and a
// damaged file stays as it was for the sysop to inspect. Storage looper only.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "kit/DataDir.h"
#include "model/FileNames.h"
#include "model/Room.h"
#include "storage/Store.h"

namespace storage {

class PostStore;

class RoomStore {
 public:
  // dir and posts must outlive the store.
  RoomStore(kit::DataDir& dir, const PostStore& posts) : fDir(dir), fPosts(posts) {}

  Reply GetRoomsList(const kit::Message& request);  // 'grli'

  // At start: a room directory without its settings file is what a crash
  // leaves while the room is being made (the directory comes first). An
  // empty one was never a room and is removed; one that holds posts gets
  // settings with no information. Each is logged; returns how many.
  int RepairHalfMadeRooms();
  Reply GetRoom(const kit::Message& request);     // 'groo'
  Reply KnownRooms(const kit::Message& request);  // 'kroo'
  Reply ForgetRoom(const kit::Message& request);  // 'froo'
  // 'aroo': creates the room; a room that has its name (SameNamedRoom) is
  // kept exactly as it is.
  Reply AddRoom(const kit::Message& request);
  // 'uroo': a "Name" that is empty, unusable or held by another room
  // (SameNamedRoom), or a room that cannot be read, changes nothing.
  Reply UpdateRoom(const kit::Message& request);
  // 'droo': removes the room's entries in one pass, then the room directory;
  // what cannot be removed stays (logged), and so does the directory then.
  // The first room and the Mail room are refused.
  Reply DeleteRoom(const kit::Message& request);
  // 'wroo': the name a caller's room has now, and when asked the count of
  // removals and renames (see protocol/Storage.h).
  Reply WhereIsRoom(const kit::Message& request);

  // Room number n (negative counts as 0), read from its settings file; null
  // when there is no such number. *loaded (when given) tells whether the
  // settings file could be read.
  std::unique_ptr<CRoom> GetRoomNum(int32_t n, bool* loaded = nullptr) const;
  // The entry of the rooms directory other than self that holds name:
  // named exactly so, or else the same but for letter case and leading
  // spaces; "" when there is none.
  std::string SameNamedRoom(const std::string& name, const std::string& self) const;
  // The next room after current whose name contains text (ignoring case),
  // wrapping round once; current itself when none does. Room 0 when current
  // is not a room.
  std::unique_ptr<CRoom> GetNextRoomNamed(const std::string& current,
                                          const std::string& text) const;
  // The next room after current (no wrapping) that user has not forgotten
  // and that has new posts for user; room 0 when there is none.
  std::unique_ptr<CRoom> GetNextNewRoom(const std::string& current, const std::string& user) const;
  // True when room holds a post visible to user and newer than user's read
  // time there. Reads the post files only when the newest one is newer.
  bool RoomHasUnread(const CRoom& room, const std::string& user) const;

 private:
  std::string RoomsPath() const { return fDir.Path(model::kRoomsFolder); }
  std::unique_ptr<CRoom> ReadRoom(const std::string& name, bool* loaded = nullptr) const;
  // Goto's first step: raises user's read time in room to time, when the
  // room can be read.
  void MarkRead(const std::string& room, const std::string& user, int64_t time) const;
  std::unique_ptr<CRoom> GetRoomNextOrSkip(const kit::Message& request, bool markRead) const;
  // The room 'groo' answers.
  std::unique_ptr<CRoom> ChooseRoom(const kit::Message& request) const;

  bool RoomExists(const std::string& name) const;
  // Records a rename: every name that led to from leads to to now.
  void Renamed(const std::string& from, const std::string& to);
  // Forgets every rename that led to a removed room.
  void Removed(const std::string& name);
  // Tells every caller's thread that a room may be elsewhere now.
  void Moved() { fMoves->fetch_add(1, std::memory_order_release); }

  kit::DataDir& fDir;
  const PostStore& fPosts;
  // Each name a room had before a rename since start, and the name that
  // room has now; a removed room's entries are dropped.
  std::map<std::string, std::string> fRenamedTo;
  // Raised here only; read by the callers' threads.
  const std::shared_ptr<std::atomic<uint64_t>> fMoves = std::make_shared<std::atomic<uint64_t>>(0);
};

}  // namespace storage
