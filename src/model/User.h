// CUser: one account of the board, and its user file.
//
// The user file is "users/" + user name inside the data directory; the name
// itself is not stored in it. Layout, little-endian, no gaps:
//   password (counted string), biography (counted string), last post
//   (counted string), last login (int32 seconds), screen width (int32),
//   page length (int32), number of posts (int32), total post length (int32),
//   twit (1 byte, 1 or 0)
// so a file is P + B + L + 33 bytes, P, B and L being the three counts.
//
// The password field holds a crypt hash (yescrypt when this board made it;
// any other method the library knows is kept and checked as it stands). A
// record knows whether its password is plain text just typed (constructor,
// SetPassword, Reset) or a hash: HashPlainPassword, or writing, hashes a plain
// one (and keeps the hash in the record), a hash is written as it is; copies
// keep that knowledge. A file written by an older board may hold the password
// in plain text; such a record reads as not hashed, still passes
// CheckPassword, and its next write stores the hash. An empty password, typed
// or stored, never matches.
//
// No locking: a record is used by one thread at a time (a request to the
// storage looper carries a copy of it). Copy freely.
#pragma once

#include <cstdint>
#include <string>

#include "kit/DataDir.h"
#include "kit/Messenger.h"
#include "kit/Status.h"

class CUser {
 public:
  // The defaults are those of every lookup: empty password, 80 columns,
  // 24 lines, no connection.
  explicit CUser(std::string username = "", std::string password = "", int32_t screenWidth = 80,
                 int32_t pageLength = 24, kit::Messenger connection = {});
  virtual ~CUser();
  CUser(const CUser&) = default;
  CUser& operator=(const CUser&) = default;
  CUser(CUser&&) = default;
  CUser& operator=(CUser&&) = default;

  // Puts the record into exactly the state the constructor gives.
  void Reset(std::string username = "", std::string password = "", int32_t screenWidth = 80,
             int32_t pageLength = 24, kit::Messenger connection = {});

  std::string GetUsername() const { return fUsername; }
  void SetUsername(std::string username) { fUsername = std::move(username); }

  // The password as typed, or the stored hash once read or written.
  std::string GetPassword() const { return fPassword; }
  // Takes a typed password (plain text). Handing back the very value the
  // record holds (a form that showed the stored hash, unchanged) keeps it as
  // it is, so a hash is never mistaken for a typed password.
  void SetPassword(std::string password);
  // True when the password is a hash (read from the file or written).
  bool IsPasswordHashed() const { return fPasswordHashed; }
  // Replaces a plain password by its hash (a hash stays as it is); false,
  // logged, when it cannot be hashed. Slow (a hash): the thread that set the
  // password does it, never the storage looper.
  bool HashPlainPassword();
  // True when typed is this account's password: checked against the hash,
  // or byte for byte against a plain one (case matters either way).
  bool CheckPassword(const std::string& typed) const;

  int32_t GetScreenWidth() const { return fScreenWidth; }
  void SetScreenWidth(int32_t columns) { fScreenWidth = columns; }
  int32_t GetPageLength() const { return fPageLength; }
  void SetPageLength(int32_t lines) { fPageLength = lines; }

  // The caller's connection looper, never stored; empty when there is none.
  kit::Messenger GetConnection() const { return fConnection; }
  void SetConnection(kit::Messenger connection) { fConnection = std::move(connection); }

  std::string GetBiography() const { return fBiography; }
  void SetBiography(std::string biography) { fBiography = std::move(biography); }

  // Last login in seconds since 1970 (0: never).
  int32_t GetLastLoginTime() const { return fLastLogin; }
  void SetLastLogin(int32_t seconds) { fLastLogin = seconds; }
  // The last login as board time text, or "Never logged in!".
  std::string GetLastLogin() const;

  bool GetTwit() const { return fTwit; }
  void SetTwit(bool twit) { fTwit = twit; }

  int32_t GetNumPosts() const { return fNumPosts; }
  // The time text of the latest post, or "Never posted!".
  std::string GetLastPost() const { return fLastPost; }
  // Records one new post of length characters made at timeText (a post's
  // GetTime). The counters stop at the int32 limits instead of wrapping.
  void Posted(int length, std::string timeText);
  // Total post length / number of posts, truncated; -1 with no posts.
  int GetAvgPostLen() const;

  // mode 'w' writes the user file through dir's atomic replace, any other
  // character reads it. False, touching no file, for an unusable user name
  // (see kit::IsUsableName). A read fails, leaving the record as it was, when
  // the file cannot be opened, ends inside a field or holds a text count
  // outside 0..9999. A write fails, leaving the file as it was, when a text
  // is longer than 9998 bytes, the password cannot be hashed or the replace
  // fails. The user name and the connection are never touched. *status (when
  // given) gets why a write failed (EINVAL for a refused one); a read that
  // fails leaves it alone. Storage looper only.
  bool Serialize(char mode, kit::DataDir& dir, kit::Status* status = nullptr);
  // Writes the user file as Serialize('w') does, but only when no account of
  // this name exists, in one step: false with EEXIST in *status otherwise,
  // and the existing file is left exactly as it was. Storage looper only.
  bool Create(kit::DataDir& dir, kit::Status* status = nullptr);

 private:
  static kit::Status UnusableName();
  bool Write(kit::DataDir& dir, bool create, kit::Status* status);
  bool Read(const kit::DataDir& dir);

  std::string fUsername;
  std::string fPassword;
  int32_t fScreenWidth;
  int32_t fPageLength;
  kit::Messenger fConnection;
  std::string fBiography;
  int32_t fLastLogin;
  std::string fLastPost;
  int32_t fNumPosts;
  int32_t fTotalPostLength;
  bool fTwit;
  bool fPasswordHashed;
};
