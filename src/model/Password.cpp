#include "model/Password.h"

#include <crypt.h>
#include <string.h>

#include <cerrno>
#include <memory>

#include "kit/Log.h"

namespace model {

namespace {

constexpr std::string_view kYescryptPrefix = "$y$";
constexpr size_t kHashLength = 43;

bool IsCryptAlphabet(std::string_view text) {
  for (char c : text) {
    bool ok = c == '.' || c == '/' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
              (c >= 'a' && c <= 'z');
    if (!ok) return false;
  }
  return true;
}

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

bool IsPasswordHash(std::string_view text) {
  if (text.substr(0, kYescryptPrefix.size()) != kYescryptPrefix) return false;
  std::string_view rest = text.substr(kYescryptPrefix.size());
  size_t paramsEnd = rest.find('$');
  if (paramsEnd == std::string_view::npos || paramsEnd == 0) return false;
  std::string_view params = rest.substr(0, paramsEnd);
  rest = rest.substr(paramsEnd + 1);
  size_t saltEnd = rest.find('$');
  if (saltEnd == std::string_view::npos || saltEnd == 0) return false;
  std::string_view salt = rest.substr(0, saltEnd);
  std::string_view hash = rest.substr(saltEnd + 1);
  return hash.size() == kHashLength && IsCryptAlphabet(params) && IsCryptAlphabet(salt) &&
         IsCryptAlphabet(hash);
}

bool HashPassword(const std::string& plain, std::string* hash) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // Count 0 and no random bytes: the library's default cost, and it reads
  // the salt's randomness itself.
  if (!crypt_gensalt_rn(kYescryptPrefix.data(), 0, nullptr, 0, setting, sizeof setting)) {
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
  if (!IsPasswordHash(hash)) return false;
  std::string computed = Crypt(typed, hash.c_str());
  if (computed.size() != hash.size()) return false;
  // Compare every byte, so the time taken tells nothing about the match.
  unsigned char difference = 0;
  for (size_t i = 0; i < hash.size(); ++i) difference |= uint8_t(computed[i] ^ hash[i]);
  return difference == 0;
}

}  // namespace model
