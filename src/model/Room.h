// CRoom: one room of the board, and its room settings file.
//
// A room is the directory "rooms/" + room name inside the data directory; it
// holds the room settings file " RoomSettings" (the leading space sorts it
// before every post file) and one file per post. The name is the directory's
// name and is not stored. Settings file layout, little-endian, no gaps:
//   information (counted string)
//   R (int32), then R times: user name (counted string), last-read time
//     (int64 microseconds since 1970)
//   F (int32), then F times: user name (counted string)
//
// Names in the lists compare byte for byte. No locking: a record is used by
// one thread at a time. Copy freely (copies are deep).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/DataDir.h"
#include "kit/Status.h"

class CRoom {
 public:
  struct ReadTime {
    std::string username;
    int64_t time;  // microseconds since 1970: every post up to it is read
    bool operator==(const ReadTime&) const = default;
  };

  explicit CRoom(std::string roomname = "", std::string information = "");
  virtual ~CRoom();
  CRoom(const CRoom&) = default;
  CRoom& operator=(const CRoom&) = default;
  CRoom(CRoom&&) = default;
  CRoom& operator=(CRoom&&) = default;

  // Makes this room a deep copy of other (all fields); null changes nothing.
  void CopyFromCRoomPtr(const CRoom* other);
  // Empties the lists and sets the name and information to "".
  void Reset();

  std::string GetRoomname() const { return fRoomname; }
  void SetRoomname(std::string roomname) { fRoomname = std::move(roomname); }
  std::string GetInformation() const { return fInformation; }
  void SetInformation(std::string information) { fInformation = std::move(information); }

  // The user's last-read time; 0 for "" and for a user with no entry.
  int64_t GetNameTime(const std::string& username) const;
  // Raises the user's last-read time to time (never lowers it), adding an
  // entry at the end for a user who has none.
  void SetNameTime(const std::string& username, int64_t time);

  // Adds the user to the forgotten list once. Rooms whose name begins with a
  // space (the Lobby and the Mail room) cannot be forgotten.
  void Forget(const std::string& username);
  bool IsForgotten(const std::string& username) const;
  // Takes the user off the forgotten list; harmless when absent.
  void Remember(const std::string& username);

  // The lists in stored order, for inspection.
  const std::vector<ReadTime>& GetReadTimes() const { return fReadTimes; }
  const std::vector<std::string>& GetForgotten() const { return fForgotten; }

  // mode 'w' writes the room settings file through dir's atomic replace,
  // creating the room directory when the rooms directory has no entry of
  // that name; any other character reads it. False, touching no file, for an
  // unusable room name (see kit::IsUsableName) or a missing rooms directory.
  // A read fails, leaving the record as it was, when the file cannot be
  // opened, ends inside a field, holds a text count outside 0..9999 or a
  // negative list count. A write fails, leaving the file as it was, when the
  // rooms directory is missing, a text is longer than 9998 bytes, the room
  // directory cannot be made (or an entry of its name is no directory) or
  // the replace fails; each such failure is logged once with the path and
  // its cause, and *status (when given) gets it (EINVAL for a refused write,
  // ENOENT without a rooms directory); a read that fails leaves it alone.
  // Storage looper only.
  bool Serialize(char mode, kit::DataDir& dir, kit::Status* status = nullptr);
  // The room of that name as its settings file holds it, read as
  // Serialize('r') reads and shared with every other reader of the same
  // content (dir's cache keeps it); null when it cannot be read or the name
  // is unusable. For requests that only look. Storage looper only.
  static std::shared_ptr<const CRoom> ReadShared(const kit::DataDir& dir, const std::string& name);

 private:
  bool Write(kit::DataDir& dir, kit::Status* status);
  bool Read(const kit::DataDir& dir);
  // Fills the lists from a settings file's bytes; false (logged with path)
  // when they are refused.
  bool Decode(const std::string& path, const std::string& bytes);

  std::string fRoomname;
  std::string fInformation;
  std::vector<ReadTime> fReadTimes;
  std::vector<std::string> fForgotten;
};
