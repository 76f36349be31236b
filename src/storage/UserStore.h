// The account store: the user files in "users/", one per account, named by
// the user name. User number n is the n-th entry of the users directory in
// byte order of the names ("Bob" before "alice"). Nothing is kept in memory.
// Storage looper only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/DataDir.h"
#include "model/FileNames.h"
#include "model/User.h"
#include "storage/PasswordVerifier.h"
#include "storage/Store.h"

namespace storage {

class UserStore {
 public:
  // dir and verifier (which checks the passwords of 'lok_') must outlive
  // the store.
  UserStore(kit::DataDir& dir, CPasswordVerifier& verifier) : fDir(dir), fVerifier(verifier) {}

  // Rewrites every account whose file still holds its password in plain text
  // (a file of an older board) so that it holds the hash; returns how many.
  // Called once when the storage looper is constructed.
  int RehashPlainPasswords();

  Reply GetUsersList(const kit::Message& request);  // 'guli'
  Reply GetUser(const kit::Message& request);       // 'guse'
  Reply DuplicateOK(const kit::Message& request);   // 'cdup'
  // 'lok_': reads the account and hands the check to the verifier pool,
  // which answers the request; answers false itself, at once, when there is
  // no such account or no verifier thread.
  Reply LoginOK(const kit::Message& request);
  // 'adus' creates the user file of the lent record only when no account of
  // its name exists; 'suse' rewrites it, and answers nothing without a "User"
  // field. Both answer "Status"; a record whose password is not hashed yet
  // (the sender hashes it) is refused with EINVAL.
  Reply AddUser(const kit::Message& request);
  Reply SaveUser(const kit::Message& request);
  Reply DeleteUser(const kit::Message& request);  // 'duse'

  // The account of user number n, read from its file (a file that cannot be
  // read still gives the record with the name and the lookup defaults);
  // null when there is no such number.
  std::unique_ptr<CUser> GetUserNum(int32_t n) const;
  // Entries in the users directory; 0 when it cannot be read.
  int32_t CountUsers() const;

 private:
  std::string UsersPath() const { return fDir.Path(model::kUsersFolder); }
  bool HasAccount(const std::string& name) const;
  std::unique_ptr<CUser> ReadUser(const std::string& name) const;
  // Writes a copy of the lent record; logs what the record cannot say
  // itself. A failure carries its errno (EEXIST: the name is taken).
  kit::Status WriteUser(const CUser* lent, bool creating);

  kit::DataDir& fDir;
  CPasswordVerifier& fVerifier;
};

}  // namespace storage
