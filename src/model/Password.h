// Password hashing for the user file through libxcrypt. New hashes are
// yescrypt at the library's default cost, with a fresh random salt per hash;
// a hash another system made (SHA-512 crypt, bcrypt, md5crypt...) is checked
// as it stands. Plain functions, safe from any thread (each call uses its own
// work area) but a thread that forbids slow work (the storage looper): a hash
// takes tens of milliseconds. Nothing here ever logs a password.
#pragma once

#include <string>

namespace model {

// True when text is a hash in the "$id$..." form of a method the library
// knows (crypt_checksalt does not call it invalid). Cheap: nothing is hashed,
// so a damaged hash of a known method still counts, and matches nothing. A
// traditional DES hash (13 characters, no '$') is not recognised: any short
// plain password an older board stored could look like one.
bool IsPasswordHash(const std::string& text);

// Hashes plain into *hash; false (logged, *hash untouched) when the library
// cannot make a salt or a hash.
bool HashPassword(const std::string& plain, std::string* hash);

// True when typed hashes to exactly hash under hash's own method and salt,
// compared in constant time. False when hash fails IsPasswordHash or typed
// holds a NUL (the library would see only the text before it).
bool MatchesPasswordHash(const std::string& typed, const std::string& hash);

}  // namespace model
