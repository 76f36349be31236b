/*
 * Answers the account requests straight from the user files, listing the directory or reading the
 * file again for each one. Lookups by number go through GetUserNum, those by name pass HasAccount
 * first, and creating and saving share WriteUser. A login check is started here but finished by
 * the verifier pool.
 */
#include "storage/UserStore.h"

#include <cerrno>

#include "kit/Files.h"
#include "kit/Log.h"
#include "protocol/Storage.h"

namespace storage {

namespace {

const CUser* LentUser(const kit::Message& request) {
  return request.FindLent<CUser>(kFieldUser);
}

}  // namespace

int UserStore::RehashPlainPasswords() {
  int rewritten = 0;
  for (const std::string& name : fDir.ListDirectory(UsersPath())) {
    CUser user(name);
    // A file that cannot be read is skipped as well: writing it back would replace its contents
    // with whatever the failed read left in the record.
    if (!user.Serialize('r', fDir) || user.IsPasswordHashed()) continue;
    if (user.Serialize('w', fDir)) ++rewritten;
  }
  if (rewritten > 0) kit::Log("stored the passwords of %d accounts hashed", rewritten);
  return rewritten;
}

bool UserStore::HasAccount(const std::string& name) const {
  // The name is checked before it becomes part of a path, so an unusable one counts as having no
  // account.
  return kit::IsUsableName(name) && fDir.Exists(kit::JoinPath(UsersPath(), name));
}

std::unique_ptr<CUser> UserStore::ReadUser(const std::string& name) const {
  auto user = std::make_unique<CUser>(name);
  // The result of the read is dropped, so callers get a record, never null, even when the read
  // failed.
  user->Serialize('r', fDir);
  return user;
}

int32_t UserStore::CountUsers() const {
  return int32_t(fDir.ListDirectory(UsersPath()).size());
}

std::unique_ptr<CUser> UserStore::GetUserNum(int32_t n) const {
  bool ok;
  std::vector<std::string> names = fDir.ListDirectory(UsersPath(), &ok);
  // Numbers are positions, not lasting ids: with "Bob" and "alice", alice is 1, and becomes 0 once
  // Bob is deleted.
  if (!ok || n < 0 || size_t(n) >= names.size()) return nullptr;
  return ReadUser(names[size_t(n)]);
}

Reply UserStore::GetUsersList(const kit::Message&) {
  kit::Message reply(kit::kNone);
  reply.AddString(kFieldTheUsersList, NameList(fDir, UsersPath()));
  return reply;
}

Reply UserStore::GetUser(const kit::Message& request) {
  const std::string name = request.FindString(kFieldUsername);
  std::unique_ptr<CUser> user;
  // The number counts only when the name is empty. When neither finds an account, the reply goes
  // out without a "User" field.
  if (name.empty()) {
    user = GetUserNum(request.FindInt32(kFieldUserNum));
  } else if (HasAccount(name)) {
    user = ReadUser(name);
  }
  kit::Message reply(0);
  if (user) reply.AddOwned(kFieldUser, std::move(user));
  return reply;
}

Reply UserStore::DuplicateOK(const kit::Message& request) {
  const CUser* user = LentUser(request);
  kit::Message reply(0);
  reply.AddBool(kFieldDuplicated, user && HasAccount(user->GetUsername()));
  return reply;
}

Reply UserStore::LoginOK(const kit::Message& request) {
  const CUser* user = LentUser(request);
  if (user && HasAccount(user->GetUsername())) {
    CUser stored(user->GetUsername());
    // The pool answers this very request (a copy shares its return address);
    // the looper goes on to the next one meanwhile.
    if (stored.Serialize('r', fDir) &&
        fVerifier.Verify(request, std::move(stored), user->GetPassword())) {
      return std::nullopt;
    }
  }
  // No record, no account, an unreadable file and a pool that did not take the check all end in
  // this same answer.
  kit::Message reply(0);
  reply.AddBool(kFieldLoginOK, false);
  return reply;
}

kit::Status UserStore::WriteUser(const CUser* lent, bool creating) {
  if (!lent) return kit::Status::Error(EINVAL, "no user");
  // The lent record belongs to the waiting sender, so the write works on a copy.
  CUser user(*lent);
  const std::string name = user.GetUsername();
  if (!kit::IsUsableName(name)) {
    kit::Log("account name \"%s\" refused: not a usable file name", name.c_str());
    return kit::Status::Error(EINVAL, "unusable user name");
  }
  // Hashing is the sender's work: a hash here would hold up every caller.
  if (!user.IsPasswordHashed()) {
    kit::Log("account %s not written: its password is not hashed", name.c_str());
    return kit::Status::Error(EINVAL, "password not hashed");
  }
  // A failed write has been logged by the record or the data directory.
  kit::Status status;
  if (!creating) {
    user.Serialize('w', fDir, &status);
    return status;
  }
  // Create itself reports a taken name, as EEXIST, with no HasAccount test before it.
  if (!user.Create(fDir, &status)) {
    if (status.code() == EEXIST) {
      kit::Log("account %s not created: the name is taken", name.c_str());
    }
    return status;
  }
  kit::Log("account created: %s", name.c_str());
  return status;
}

Reply UserStore::AddUser(const kit::Message& request) {
  return StatusReply(WriteUser(LentUser(request), true));
}

Reply UserStore::SaveUser(const kit::Message& request) {
  if (!LentUser(request)) return std::nullopt;
  return StatusReply(WriteUser(LentUser(request), false));
}

Reply UserStore::DeleteUser(const kit::Message& request) {
  std::unique_ptr<CUser> user = GetUserNum(request.FindInt32(kFieldUserNum));
  if (user && RemoveLogged(fDir, kit::JoinPath(UsersPath(), user->GetUsername())).ok()) {
    kit::Log("account deleted: %s", user->GetUsername().c_str());
  }
  // The sender gets this same reply when the number is unknown or the removal fails; it carries no
  // "Status".
  return kit::Message(kit::kNone);
}

}  // namespace storage
