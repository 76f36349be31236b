/*
 * Holds an account's settings, counters and password, and moves them to and from the user file.
 * Serialize and Create check the name first; both write through Write, which differs for them only
 * in whether an existing file may be replaced. The password and fPasswordHashed belong together:
 * the flag decides whether CheckPassword compares text or asks the hash library, and whether a
 * write must hash first. Write and Read must keep the same field order.
 */
#include "model/User.h"

#include <algorithm>
#include <limits>

#include <cerrno>

#include "kit/Check.h"
#include "kit/Files.h"
#include "model/Codec.h"
#include "model/FileNames.h"
#include "model/Password.h"
#include "model/RecordFile.h"
#include "model/TimeText.h"

namespace {

// Takes the sum or quotient in 64 bits and pins it to the range: 2147483648 becomes 2147483647.
int32_t ClampToInt32(int64_t value) {
  return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max()));
}

}  // namespace

CUser::CUser(std::string username, std::string password, int32_t screenWidth, int32_t pageLength,
             kit::Messenger connection) {
  // Reset gives the number and flag fields their first values, so a new field of that kind must be
  // set there or it starts out indeterminate.
  Reset(std::move(username), std::move(password), screenWidth, pageLength, std::move(connection));
}

CUser::~CUser() = default;

void CUser::Reset(std::string username, std::string password, int32_t screenWidth,
                  int32_t pageLength, kit::Messenger connection) {
  fUsername = std::move(username);
  fPassword = std::move(password);
  fScreenWidth = screenWidth;
  fPageLength = pageLength;
  fConnection = std::move(connection);
  fBiography = "";
  fLastLogin = 0;
  fLastPost = "Never posted!";
  fNumPosts = 0;
  fTotalPostLength = 0;
  fTwit = false;
  fPasswordHashed = false;
}

void CUser::SetPassword(std::string password) {
  if (password == fPassword) return;
  fPassword = std::move(password);
  fPasswordHashed = false;
}

bool CUser::HashPlainPassword() {
  // Hashing a hash again would make its text the password, and the typed one would stop matching.
  if (fPasswordHashed) return true;
  std::string hash;
  if (!model::HashPassword(fPassword, &hash)) return false;
  fPassword = std::move(hash);
  fPasswordHashed = true;
  return true;
}

bool CUser::CheckPassword(const std::string& typed) const {
  // No account is made without a password, so an empty one, stored or typed
  // (an empty field of a damaged file, or one hashed since), never logs in.
  if (typed.empty() || fPassword.empty()) return false;
  if (fPasswordHashed) return model::MatchesPasswordHash(typed, fPassword);
  return typed == fPassword;
}

std::string CUser::GetLastLogin() const {
  // Zero is the mark for no login, so it is not formatted as a date in 1970.
  if (fLastLogin == 0) return "Never logged in!";
  return model::FormatBoardTime(fLastLogin);
}

void CUser::Posted(int length, std::string timeText) {
  // Widened before the addition: at 2147483647 posts the sum is computed without overflow and
  // clamped back to 2147483647.
  fNumPosts = ClampToInt32(int64_t(fNumPosts) + 1);
  fTotalPostLength = ClampToInt32(int64_t(fTotalPostLength) + length);
  fLastPost = std::move(timeText);
}

int CUser::GetAvgPostLen() const {
  // Also keeps the division below from dividing by zero. With 3 posts of 250 characters in total
  // the result is 83.
  if (fNumPosts == 0) return -1;
  // In 64 bits, so a damaged file's INT32_MIN / -1 cannot overflow.
  return ClampToInt32(int64_t(fTotalPostLength) / int64_t(fNumPosts));
}

bool CUser::Serialize(char mode, kit::DataDir& dir, kit::Status* status) {
  KIT_DCHECK(dir.CalledOnOwnerThread());
  if (!kit::IsUsableName(fUsername)) return model::FailWrite(status, UnusableName());
  return mode == 'w' ? Write(dir, false, status) : Read(dir);
}

bool CUser::Create(kit::DataDir& dir, kit::Status* status) {
  KIT_DCHECK(dir.CalledOnOwnerThread());
  if (!kit::IsUsableName(fUsername)) return model::FailWrite(status, UnusableName());
  return Write(dir, true, status);
}

kit::Status CUser::UnusableName() {
  return kit::Status::Error(EINVAL, "unusable user name");
}

bool CUser::Write(kit::DataDir& dir, bool create, kit::Status* status) {
  // The hash goes into a local first, so when hashing or writing fails the record still holds its
  // plain password and a flag that fits it.
  std::string stored = fPassword;
  if (!fPasswordHashed && !model::HashPassword(fPassword, &stored)) {
    return model::FailWrite(status, kit::Status::Error(EIO, "hash password"));
  }

  model::Encoder out;
  // Read takes the fields in this same order. Three 4-byte counts, five int32 values and one byte
  // make the fixed 33 bytes.
  out.PutCountedString(stored);
  out.PutCountedString(fBiography);
  out.PutCountedString(fLastPost);
  out.PutInt32(fLastLogin);
  out.PutInt32(fScreenWidth);
  out.PutInt32(fPageLength);
  out.PutInt32(fNumPosts);
  out.PutInt32(fTotalPostLength);
  out.PutByte(fTwit ? 1 : 0);
  kit::Status written =
      model::WriteRecordFile(dir, dir.Path(model::UserFileName(fUsername)), out, create);
  if (!written.ok()) return model::FailWrite(status, std::move(written));

  // The plain text need not outlive its first write.
  fPassword = std::move(stored);
  fPasswordHashed = true;
  return true;
}

bool CUser::Read(const kit::DataDir& dir) {
  const std::string path = dir.Path(model::UserFileName(fUsername));
  std::string bytes;
  if (!model::ReadRecordFile(dir, path, &bytes)) return false;

  model::Decoder in(bytes);
  std::string password, biography, lastPost;
  // These have no initial values; they are used only after the whole chain below has succeeded and
  // filled them.
  int32_t lastLogin, screenWidth, pageLength, numPosts, totalPostLength;
  uint8_t twit;
  if (!(in.GetCountedString(&password) && in.GetCountedString(&biography) &&
        in.GetCountedString(&lastPost) && in.GetInt32(&lastLogin) && in.GetInt32(&screenWidth) &&
        in.GetInt32(&pageLength) && in.GetInt32(&numPosts) && in.GetInt32(&totalPostLength) &&
        in.GetByte(&twit))) {
    return model::RefuseRecordFile(path, in);
  }

  // Any hash the library knows, ours or another system's, is kept as it is;
  // only text it does not take for a hash is an older board's plain password.
  fPasswordHashed = model::IsPasswordHash(password);
  // The move comes after the hash test, which still needs the text. From here on nothing can fail,
  // so the record changes as a whole or not at all.
  fPassword = std::move(password);
  fBiography = std::move(biography);
  fLastPost = std::move(lastPost);
  fLastLogin = lastLogin;
  fScreenWidth = screenWidth;
  fPageLength = pageLength;
  fNumPosts = numPosts;
  fTotalPostLength = totalPostLength;
  // Any byte other than 0 reads as true, and the next write stores it as 1.
  fTwit = twit != 0;
  return true;
}
