#include "model/Password.h"

#include <crypt.h>
#include <string.h>

#include <cerrno>
#include <memory>

#include "kit/Check.h"
#include "kit/Log.h"

namespace model {

namespace {

constexpr const char* kYescryptPrefix = "$y$";

// crypt_data is large (tens of KiB); keep it off the caller's stack and wipe
// it afterwards, since it holds intermediate state of the typed password.
struct CryptArea {
  CryptArea() : data(std::make_unique<crypt_data>()) {}
  ~CryptArea() { explicit_bzero(data.get(), sizeof(crypt_data)); }
  std::unique_ptr<crypt_data> data;
};

// The hash of plain under setting, or "" when the library refuses.
std::string Crypt(const std::string& plain, const char* setting) {
  CryptArea area;
  const char* result = crypt_r(plain.c_str(), setting, area.data.get());
  // On failure libxcrypt answers null or a string starting with '*'.
  if (!result || result[0] == '*') return "";
  return result;
}

}  // namespace

bool IsPasswordHash(const std::string& text) {
  // crypt_checksalt reads a C string, and a crypt hash never holds a NUL.
  if (!text.starts_with('$') || text.find('\0') != std::string::npos) return false;
  // Too cheap, legacy or disabled methods are still hashes: they must never
  // be taken for plain text, which would make the hash's text the password.
  return crypt_checksalt(text.c_str()) != CRYPT_SALT_INVALID;
}

bool HashPassword(const std::string& plain, std::string* hash) {
  // Tens of milliseconds of work: never on a looper every caller waits on.
  KIT_DCHECK(kit::SlowWorkAllowedHere());
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // Count 0 and no random bytes: the library's default cost, and it reads
  // the salt's randomness itself.
  if (!crypt_gensalt_rn(kYescryptPrefix, 0, nullptr, 0, setting, sizeof setting)) {
    kit::Log("cannot make a password salt (%s)", strerror(errno));
    return false;
  }
  std::string result = Crypt(plain, setting);
  if (!IsPasswordHash(result)) {
    kit::Log("cannot hash a password (%s)", strerror(errno));
    return false;
  }
  *hash = std::move(result);
  return true;
}

bool MatchesPasswordHash(const std::string& typed, const std::string& hash) {
  // Tens of milliseconds of work: never on a looper every caller waits on.
  KIT_DCHECK(kit::SlowWorkAllowedHere());
  if (!IsPasswordHash(hash) || typed.find('\0') != std::string::npos) return false;
  // With the whole hash as the setting, the library takes the method, cost
  // and salt from it and ignores the rest.
  std::string computed = Crypt(typed, hash.c_str());
  if (computed.size() != hash.size()) return false;
  // Compare every byte, so the time taken tells nothing about the match.
  unsigned char difference = 0;
  for (size_t i = 0; i < hash.size(); ++i) difference |= uint8_t(computed[i] ^ hash[i]);
  return difference == 0;
}

}  // namespace model
