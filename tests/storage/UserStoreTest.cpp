// Accounts: numbering, lookups, the login check, writing, deleting, the
// start-up rewrite of plain-text passwords, and refused names.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "StorageFixture.h"
#include "kit/Files.h"
#include "kit/Log.h"
#include "storage/PasswordVerifier.h"

namespace storage_test {
namespace {

using namespace std::chrono_literals;

using namespace std::string_literals;

class UserStoreTest : public StorageTest {
 protected:
  UserStoreTest() { LayOut(); }

  std::string UsersList() {
    return Send(storage::kGetUsersList).FindString(storage::kFieldTheUsersList);
  }
  // 'guse' by name (when not "") and by number (when given); the user's
  // name, or "<null>".
  std::string GetUser(const std::string* name, const int32_t* number) {
    kit::Message request(storage::kGetUser);
    if (name) request.AddString(storage::kFieldUsername, *name);
    if (number) request.AddInt32(storage::kFieldUserNum, *number);
    kit::Message reply = Send(std::move(request));
    EXPECT_EQ(reply.what, 0u);
    const CUser* user = reply.FindOwned<CUser>(storage::kFieldUser);
    return user ? user->GetUsername() : "<null>";
  }
  bool Ask(uint32_t code, const char* field, const std::string& name,
           const std::string& password = "") {
    CUser user(name, password);
    kit::Message request(code);
    request.AddLent(storage::kFieldUser, user);
    kit::Message reply = Send(std::move(request));
    EXPECT_EQ(reply.what, 0u);
    return reply.FindBool(field);
  }
  bool Duplicated(const std::string& name) {
    return Ask(storage::kDuplicateOK, storage::kFieldDuplicated, name);
  }
  bool LoginOK(const std::string& name, const std::string& password) {
    return Ask(storage::kLoginOK, storage::kFieldLoginOK, name, password);
  }
  void DeleteUser(int32_t number) {
    kit::Message request(storage::kDeleteUser);
    request.AddInt32(storage::kFieldUserNum, number);
    EXPECT_EQ(Send(std::move(request)).what, kit::kNone);
  }
};

TEST_F(UserStoreTest, NumbersAccountsInByteOrderOfTheirNames) {
  EXPECT_EQ(UsersList(), "");
  EXPECT_EQ(GetUser(nullptr, nullptr), "<null>") << "no accounts: user 0 does not exist";
  for (const char* name : {"alice", "carol", "Bob"}) AddUser(name);
  EXPECT_EQ(UsersList(), "Bob\nalice\ncarol\n");

  static const struct {
    const char* what;
    const char* name;  // nullptr: field missing
    bool hasNumber;
    int32_t number;
    const char* expected;
  } cases[] = {
      {"number 0", nullptr, true, 0, "Bob"},
      {"number 2", nullptr, true, 2, "carol"},
      {"number equal to the count", nullptr, true, 3, "<null>"},
      {"number -1", nullptr, true, -1, "<null>"},
      {"neither field: number 0", nullptr, false, 0, "Bob"},
      {"empty name: the number counts", "", true, 1, "alice"},
      {"exact name", "carol", true, 0, "carol"},
      {"names differing in case are other accounts", "bob", false, 0, "<null>"},
      {"unknown name", "dave", true, 0, "<null>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = c.name ? c.name : "";
    EXPECT_EQ(GetUser(c.name ? &name : nullptr, c.hasNumber ? &c.number : nullptr), c.expected);
  }
  EXPECT_TRUE(Duplicated("Bob"));
  EXPECT_FALSE(Duplicated("bob"));
  EXPECT_FALSE(Duplicated("dave"));
}

TEST_F(UserStoreTest, GetUserReadsEveryStoredField) {
  CUser bob("Bob", "pw", 132, 50);
  bob.SetBiography("Likes\nboats");
  bob.SetLastLogin(1000);
  bob.Posted(10, "99Oct 6 14:05:09PM");
  bob.SetTwit(true);
  kit::Message add = UserRequest(storage::kAddUser, bob);
  EXPECT_EQ(Send(std::move(add)).what, kit::kNone);

  kit::Message request(storage::kGetUser);
  request.AddString(storage::kFieldUsername, "Bob");
  std::unique_ptr<CUser> read = Send(std::move(request)).TakeOwned<CUser>(storage::kFieldUser);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->GetScreenWidth(), 132);
  EXPECT_EQ(read->GetPageLength(), 50);
  EXPECT_EQ(read->GetBiography(), "Likes\nboats");
  EXPECT_EQ(read->GetLastLoginTime(), 1000);
  EXPECT_EQ(read->GetLastPost(), "99Oct 6 14:05:09PM");
  EXPECT_EQ(read->GetNumPosts(), 1);
  EXPECT_TRUE(read->GetTwit());
  EXPECT_TRUE(read->CheckPassword("pw"));
}

TEST_F(UserStoreTest, LoginCheckIsCaseSensitiveAndNeverStoresThePassword) {
  AddUser("Bob", "Secret");
  EXPECT_EQ(ReadFile("users/Bob").find("Secret"), std::string::npos);
  static const struct {
    const char* name;
    const char* password;
    bool expected;
  } cases[] = {
      {"Bob", "Secret", true},           {"Bob", "secret", false},
      {"Bob", "Secret ", false},         {"Bob", "", false},
      {"bob", "Secret", false},          {"Nobody", "Secret", false},
      {"../users/Bob", "Secret", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.password);
    EXPECT_EQ(LoginOK(c.name, c.password), c.expected);
  }

  // 'suse' rewrites the account from its own copy of the record: the
  // sender's record keeps the typed password.
  CUser bob("Bob", "Other");
  kit::Message save = UserRequest(storage::kSaveUser, bob);
  EXPECT_EQ(Send(std::move(save)).what, kit::kNone);
  EXPECT_FALSE(bob.IsPasswordHashed());
  EXPECT_TRUE(LoginOK("Bob", "Other"));
  EXPECT_FALSE(LoginOK("Bob", "Secret"));
}

// A user file of an older board, password in plain text: rewritten with the
// hash as the looper is constructed, before any request, and still logs in.
TEST_F(UserStoreTest, PlainTextPasswordsAreHashedAtStartUp) {
  const std::string tail = Counted("") + Counted("Never posted!") + Int32(0) + Int32(80) +
                           Int32(24) + Int32(0) + Int32(0) + '\0';
  WriteFile("users/Old", Counted("hunter2") + tail);
  WriteFile(".tarn-tmp.1.1", "left by a crash");
  Restart();
  const std::string stored = ReadFile("users/Old");
  EXPECT_EQ(stored.find("hunter2"), std::string::npos);
  EXPECT_EQ(stored.substr(stored.size() - tail.size()), tail) << "only the password changes";
  EXPECT_EQ(ReadFile(".tarn-tmp.1.1"), "<missing>");
  EXPECT_TRUE(LoginOK("Old", "hunter2"));
  EXPECT_FALSE(LoginOK("Old", "Hunter2"));

  // A second start leaves the hashed file as it is.
  Restart();
  EXPECT_EQ(ReadFile("users/Old"), stored);
}

TEST_F(UserStoreTest, DeleteUserRenumbersTheAccountsAfterIt) {
  for (const char* name : {"alice", "carol", "Bob"}) AddUser(name);
  DeleteUser(3);
  DeleteUser(-1);
  EXPECT_EQ(UsersList(), "Bob\nalice\ncarol\n");
  DeleteUser(0);
  EXPECT_EQ(UsersList(), "alice\ncarol\n");
  const int32_t zero = 0;
  EXPECT_EQ(GetUser(nullptr, &zero), "alice");
  EXPECT_EQ(ReadFile("users/Bob"), "<missing>");
}

TEST_F(UserStoreTest, UnusableNamesTouchNoFile) {
  const Tree before = Snapshot();
  for (const char* name : {"", ".", "..", "../x", "a/b", "../users/x"}) {
    SCOPED_TRACE(name);
    AddUser(name);
    CUser user(name);
    kit::Message save = UserRequest(storage::kSaveUser, user);
    Send(std::move(save));
    EXPECT_FALSE(Duplicated(name));
    const std::string n = name;
    if (!n.empty()) {
      EXPECT_EQ(GetUser(&n, nullptr), "<null>");
    }
  }
  EXPECT_EQ(Snapshot(), before);
}

// 'adus' creates an account only under a name nobody holds: two creations of
// one name, however they interleave, leave exactly one account, with its
// creator's password, and the loser learns it from "Status".
TEST_F(UserStoreTest, AddUserNeverReplacesAnAccount) {
  AddUser("Ann", "first");
  const std::string stored = ReadFile("users/Ann");
  CUser rival("Ann", "second");
  kit::Message add = UserRequest(storage::kAddUser, rival);
  EXPECT_EQ(Send(std::move(add)).FindInt32(storage::kFieldStatus), EEXIST);
  EXPECT_EQ(ReadFile("users/Ann"), stored);

  std::atomic<int> created{0}, refused{0};
  std::vector<std::thread> racers;
  for (const char* password : {"red", "blue"}) {
    racers.emplace_back([&, password] {
      CUser user("Cy", password);
      kit::Message request = UserRequest(storage::kAddUser, user);
      int status = Send(std::move(request)).FindInt32(storage::kFieldStatus);
      (status == 0 ? created : refused) += 1;
    });
  }
  for (auto& t : racers) t.join();
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(refused.load(), 1);
  EXPECT_NE(LoginOK("Cy", "red"), LoginOK("Cy", "blue"));
}

// A password check runs on the verifier pool: while one is held up, the
// storage goes on answering everyone else, and the held check still gets
// the answer the storage itself would give.
TEST_F(UserStoreTest, APasswordCheckNeverHoldsUpTheNextRequest) {
  AddUser("Bob", "Secret");
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  storage::CPasswordVerifier::SetHookForTesting([&] {
    if (first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
  });
  auto check = std::async(std::launch::async, [this] { return LoginOK("Bob", "Secret"); });
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(GetUser(nullptr, nullptr), "Bob");  // answered while the check waits
  EXPECT_EQ(check.wait_for(0s), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(check.get());
  storage::CPasswordVerifier::SetHookForTesting(nullptr);
}

// The storage only writes bytes: a record whose password is still plain
// text is refused, and nothing is written for it.
TEST_F(UserStoreTest, ARecordWithAPlainPasswordIsRefused) {
  AddUser("Bob", "Secret");
  const Tree before = Snapshot();
  for (uint32_t code : {storage::kAddUser, storage::kSaveUser}) {
    CUser plain(code == storage::kAddUser ? "Ann" : "Bob", "typed");
    kit::Message request(code);
    request.AddLent(storage::kFieldUser, plain);
    EXPECT_EQ(Send(std::move(request)).FindInt32(storage::kFieldStatus), EINVAL);
  }
  EXPECT_EQ(Snapshot(), before);
  EXPECT_TRUE(LoginOK("Bob", "Secret"));
}

// A held write is answered even while readers keep the queue from ever
// emptying: a batch is never kept open for long.
TEST_F(UserStoreTest, AWriteIsAnsweredWhileReadersKeepTheQueueBusy) {
  AddUser("Bob", "pw");
  std::atomic<bool> flooding{true};
  std::vector<std::thread> readers;
  const kit::Messenger storage = StorageMessenger();
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      // Posted, not sent: the queue stays full for as long as this runs.
      while (flooding.load()) storage.PostMessage(kit::Message(storage::kGetUsersList));
    });
  }
  CUser bob("Bob", "pw");
  bob.SetBiography("while busy");
  auto save = std::async(std::launch::async,
                         [&] { return Send(UserRequest(storage::kSaveUser, bob)).what; });
  const bool answered = save.wait_for(10s) == std::future_status::ready;
  const bool stillFlooding = flooding.load();
  flooding.store(false);
  for (auto& t : readers) t.join();
  EXPECT_TRUE(answered && stillFlooding);
  EXPECT_EQ(save.get(), kit::kNone);
}

// Fails every sync of the whole file system: what a batch's commit needs.
class FailingSync : public kit::FileOps {
 public:
  int Syncfs(int) override { return errno = EIO, -1; }
};

// Account writes wait in a batch and are answered when it is committed: a
// commit that fails answers each with its errno, and the old file stays.
TEST_F(UserStoreTest, ABatchThatCannotBeCommittedAnswersEveryWriteWithItsCause) {
  AddUser("Bob", "pw");
  const std::string before = ReadFile("users/Bob");
  FailingSync ops;
  Stop();
  Start(&ops);
  kit::SetLogEnabled(false);
  CUser bob("Bob", "pw");
  bob.SetBiography("changed");
  EXPECT_EQ(Send(UserRequest(storage::kSaveUser, bob)).FindInt32(storage::kFieldStatus), EIO);
  kit::SetLogEnabled(true);
  EXPECT_EQ(ReadFile("users/Bob"), before);
  for (const std::string& name : kit::ListDirectory(Path("")))
    EXPECT_FALSE(kit::DataDir::IsTemporaryName(name)) << name;
}

// A batch is made durable beside the looper: while its sync takes long, the
// write waits for its answer, and reads are answered at once with what it
// wrote; once the sync is done the write is answered and the file holds it.
TEST_F(UserStoreTest, ReadsAreAnsweredWhileABatchIsBeingSynced) {
  AddUser("Bob", "pw");
  StuckSync ops;
  std::future<int32_t> save;  // waited for only once the guard below is gone
  std::shared_ptr<void> stuck = RestartOver(ops);
  CUser bob("Bob", "pw");
  bob.SetBiography("changed");
  kit::Messenger storage = StorageMessenger();
  save = std::async(std::launch::async, [&] {
    return storage.SendMessage(UserRequest(storage::kSaveUser, bob))
        .FindInt32(storage::kFieldStatus);
  });
  ASSERT_TRUE(ops.WaitEntered());
  EXPECT_EQ(save.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  kit::Message get(storage::kGetUser);
  get.AddString(storage::kFieldUsername, "Bob");
  std::unique_ptr<CUser> read = Send(std::move(get)).TakeOwned<CUser>(storage::kFieldUser);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetBiography(), "changed");
  ops.Release();
  ASSERT_EQ(save.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(save.get(), 0);
  Restart();
  kit::Message again(storage::kGetUser);
  again.AddString(storage::kFieldUsername, "Bob");
  read = Send(std::move(again)).TakeOwned<CUser>(storage::kFieldUser);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetBiography(), "changed");
}

// A write that fails (here: a directory stands where the user file goes) is
// logged once, with the path and the cause, and its errno is the "Status".
TEST_F(UserStoreTest, FailedWriteIsLoggedOnceWithPathAndCause) {
  MakeDirectory("users/Bob/inside");
  testing::internal::CaptureStderr();
  CUser bob("Bob", "Zq9-secret");
  kit::Message save = UserRequest(storage::kSaveUser, bob);
  kit::Message reply = Send(std::move(save));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(reply.what, kit::kNone);
  EXPECT_EQ(reply.FindInt32(storage::kFieldStatus), EISDIR);
  const std::string path = Path("users/Bob");
  const size_t first = log.find(path);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(path, first + 1), std::string::npos) << log;
  EXPECT_NE(log.find("rename"), std::string::npos) << log;
  EXPECT_EQ(log.find("Zq9-secret"), std::string::npos) << "never a password in the log";
}

}  // namespace
}  // namespace storage_test
