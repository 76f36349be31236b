// CPost: one message in a room, and its post file.
//
// The post file is "rooms/" + room name + "/" + the post time in decimal
// inside the data directory, so a room directory's byte-ordered listing is
// its posts in time order. Layout, little-endian, no gaps:
//   post time (int64 microseconds since 1970), author (counted string),
//   text (counted string), recipient (counted string; "" for a public post)
// so a file is A + T + R + 20 bytes, A, T and R being the three counts.
//
// No locking: a record is used by one thread at a time. Copy freely.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kit/DataDir.h"
#include "kit/Status.h"

class CPost {
 public:
  explicit CPost(int64_t time = 0);
  virtual ~CPost();
  CPost(const CPost&) = default;
  CPost& operator=(const CPost&) = default;
  CPost(CPost&&) = default;
  CPost& operator=(CPost&&) = default;

  // The author's user name.
  std::string GetUsername() const { return fUsername; }
  void SetUsername(std::string username) { fUsername = std::move(username); }
  // The message text; may hold line ends.
  std::string GetPost() const { return fPost; }
  void SetPost(std::string text) { fPost = std::move(text); }
  // "" for a public post, the addressee for mail, the author for a twit.
  std::string GetToUser() const { return fToUser; }
  void SetToUser(std::string username) { fToUser = std::move(username); }

  // Post time in microseconds since 1970; also the post file's name.
  void SetTime(int64_t time) { fTime = time; }
  int64_t GetBigTime() const { return fTime; }
  // The post time as board time text (seconds truncated toward zero).
  std::string GetTime() const;

  // mode 'w' writes the post file into the existing directory of room
  // through dir's atomic replace (a post of the same time is replaced), any
  // other character reads it, taking the post time from the content. False,
  // touching no file, for an unusable room name (see kit::IsUsableName), a
  // post time of 0 or less (such a file could never be read back), or, when
  // writing, a room directory that does not exist. A read fails, leaving the
  // record as it was, when the file cannot be opened, ends inside a field or
  // holds a text count outside 0..9999. A write fails, leaving the file as it
  // was, when a text is longer than 9998 bytes or the replace fails. *status
  // (when given) gets why a write failed (EINVAL for a refused one, ENOENT
  // for a missing room); a read that fails leaves it alone. Storage looper
  // only.
  bool Serialize(const std::string& room, char mode, kit::DataDir& dir,
                 kit::Status* status = nullptr);
  // The post of that time in room as a read gives it, shared with the other
  // readers of the same file content (see kit::DataDir::ReadParsed); null
  // when the read fails. Storage looper only.
  static std::shared_ptr<const CPost> ReadShared(const kit::DataDir& dir, const std::string& room,
                                                 int64_t time);

 private:
  std::string fUsername;
  std::string fPost;
  int64_t fTime;
  std::string fToUser;
};
