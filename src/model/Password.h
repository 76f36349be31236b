// Password hashing for the user file: yescrypt through libxcrypt at the
// library's default cost, with a fresh random salt per hash. Plain functions,
// safe from any thread (each call uses its own work area). Nothing here ever
// logs a password.
#pragma once

#include <string>
#include <string_view>

namespace model {

// True when text is shaped like a hash HashPassword makes:
// "$y$" params "$" salt "$" 43 characters of the crypt alphabet. A password
// stored by an older board in plain text does not look like this.
bool IsPasswordHash(std::string_view text);

// Hashes plain into *hash; false (logged, *hash untouched) when the library
// cannot make a salt or a hash.
bool HashPassword(const std::string& plain, std::string* hash);

// True when typed hashes to hash (which must satisfy IsPasswordHash).
bool MatchesPasswordHash(const std::string& typed, const std::string& hash);

}  // namespace model
