/*
 * Checks CUser in memory and as a file under users named after the user, with most weight on the
 * password. Serialize('w') turns a plain password into a hash, and after a successful write the
 * record holds that hash; Serialize('r') takes the stored text as a hash or as plain text by its
 * form, and CheckPassword works with either. A refused read or write leaves record and file as
 * they were. The byte constants at the top are joined to build expected files, and the last test
 * checks that file methods stop the process off the thread the directory is bound to.
 */
#include "model/User.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "BoardDir.h"
#include "kit/Check.h"
#include "kit/Looper.h"
#include "model/Password.h"

namespace {

using model_test::BoardDir;
using namespace std::string_literals;

// Everything of a user file after its password: biography "Hi" (count 3),
// last post "Never posted!" (count 14), last login 0x01020304, width 79,
// page length 25, 2 posts, total length 300, twit set.
const std::string kAfterPassword =
    "\x03\x00\x00\x00"
    "Hi\x00"
    "\x0e\x00\x00\x00"
    "Never posted!\x00"
    "\x04\x03\x02\x01"
    "\x4f\x00\x00\x00"
    "\x19\x00\x00\x00"
    "\x02\x00\x00\x00"
    "\x2c\x01\x00\x00"
    "\x01"s;

// The same account as an older board wrote it, password "Swordfish" in
// plain text: P + B + L + 33 = 10 + 3 + 14 + 33 bytes.
const std::string kLegacyFile =
    "\x0a\x00\x00\x00"
    "Swordfish\x00"s +
    kAfterPassword;

const std::string kBobFile = "users/Bob";

// Its fields match kAfterPassword: two posts of 100 and 200 give the count 2 and the total 300.
// The password is still plain, as nothing has been written yet.
CUser SampleUser() {
  CUser user("Bob", "Swordfish", 79, 25, {});
  user.SetBiography("Hi");
  user.SetLastLogin(0x01020304);
  user.SetTwit(true);
  user.Posted(100, "Never posted!");
  user.Posted(200, "Never posted!");
  return user;
}

// Leaves out name, password and connection, which the tests compare themselves. The total post
// length shows through the average, 300 / 2 = 150.
void ExpectSameStoredFields(const CUser& actual, const CUser& expected) {
  EXPECT_EQ(actual.GetBiography(), expected.GetBiography());
  EXPECT_EQ(actual.GetLastLoginTime(), expected.GetLastLoginTime());
  EXPECT_EQ(actual.GetLastPost(), expected.GetLastPost());
  EXPECT_EQ(actual.GetScreenWidth(), expected.GetScreenWidth());
  EXPECT_EQ(actual.GetPageLength(), expected.GetPageLength());
  EXPECT_EQ(actual.GetNumPosts(), expected.GetNumPosts());
  EXPECT_EQ(actual.GetAvgPostLen(), expected.GetAvgPostLen());
  EXPECT_EQ(actual.GetTwit(), expected.GetTwit());
}

// The stored password field of a user file: its count and text.
std::string StoredPassword(const std::string& file) {
  if (file.size() < 4) return "";
  // Reads the low two bytes of the little-endian count, enough for counts below 65536. The count
  // must be at least 1: it includes the NUL, which the subtraction below drops.
  uint32_t count = uint8_t(file[0]) | uint8_t(file[1]) << 8;
  return file.substr(4, count - 1);
}

TEST(UserFileTest, WritesEveryFieldWithTheHashedPassword) {
  BoardDir board;
  CUser user = SampleUser();
  ASSERT_TRUE(user.Serialize('w', board.Dir()));

  std::string file = board.Read(kBobFile);
  std::string hash = StoredPassword(file);
  EXPECT_TRUE(model::IsPasswordHash(hash)) << hash;
  // One char holds the count as long as the hash and its NUL stay under 256 bytes.
  EXPECT_EQ(file.substr(0, 4), std::string(1, char(hash.size() + 1)) + "\x00\x00\x00"s);
  // The first NUL ends the hash; the rest must be exactly the fields after it.
  EXPECT_EQ(file.substr(4 + hash.size()), "\x00"s + kAfterPassword);
  // 33 is the fixed part: three 4-byte string counts, five 4-byte numbers and the twit byte.
  EXPECT_EQ(file.size(), (hash.size() + 1) + 3 + 14 + 33);
  EXPECT_EQ(file.find("Swordfish"), std::string::npos);
  // The record now holds the hash too, so no later write hashes again.
  EXPECT_TRUE(user.IsPasswordHashed());
  EXPECT_EQ(user.GetPassword(), hash);
  ASSERT_TRUE(user.Serialize('w', board.Dir()));
  // Hashing again would use a fresh salt and change these bytes.
  EXPECT_EQ(board.Read(kBobFile), file);
}

TEST(UserFileTest, RoundTripsEveryFieldButNameAndConnection) {
  BoardDir board;
  CUser user = SampleUser();
  ASSERT_TRUE(user.Serialize('w', board.Dir()));

  auto looper = kit::StartLooper<kit::Looper>("conn", 100);
  // Width 80 and page length 24 differ from the stored 79 and 25, so a read that skipped them
  // would show.
  CUser back("Bob", "", 80, 24, looper->GetMessenger());
  ASSERT_TRUE(back.Serialize('r', board.Dir()));
  ExpectSameStoredFields(back, SampleUser());
  EXPECT_EQ(back.GetUsername(), "Bob");
  EXPECT_TRUE(back.GetConnection() == looper->GetMessenger());
  EXPECT_TRUE(back.IsPasswordHashed());
  EXPECT_EQ(back.GetPassword(), user.GetPassword());
  looper->Quit();

  CUser plain("Bob", "x", 80, 24, {});
  plain.SetTwit(false);
  ASSERT_TRUE(plain.Serialize('w', board.Dir()));
  EXPECT_EQ(board.Read(kBobFile).back(), '\x00');
  // The biography starts after the 4-byte count, the hash and its NUL, at hash size + 5.
  EXPECT_EQ(board.Read(kBobFile).substr(StoredPassword(board.Read(kBobFile)).size() + 5, 5),
            "\x01\x00\x00\x00\x00"s);  // empty biography: count 1 and one NUL
}

TEST(UserFileTest, PasswordsCheckAgainstTheHash) {
  BoardDir board;
  CUser user = SampleUser();
  ASSERT_TRUE(user.Serialize('w', board.Dir()));
  CUser stored("Bob");
  ASSERT_TRUE(stored.Serialize('r', board.Dir()));

  EXPECT_TRUE(stored.CheckPassword("Swordfish"));
  EXPECT_FALSE(stored.CheckPassword("swordfish"));
  EXPECT_FALSE(stored.CheckPassword("Swordfish2"));
  EXPECT_FALSE(stored.CheckPassword(""));
  EXPECT_FALSE(stored.CheckPassword(stored.GetPassword()));  // the hash is no password

  // Copies know the password is a hash; handing the same hash back keeps it.
  CUser copy = stored;
  // If this marked the hash as plain text, the next write would hash the hash and Swordfish would
  // no longer log in.
  copy.SetPassword(stored.GetPassword());
  EXPECT_TRUE(copy.IsPasswordHashed());
  EXPECT_TRUE(copy.CheckPassword("Swordfish"));

  // A new typed password replaces it at the next write.
  copy.SetPassword("Marlin");
  EXPECT_FALSE(copy.IsPasswordHashed());
  EXPECT_TRUE(copy.CheckPassword("Marlin"));
  ASSERT_TRUE(copy.Serialize('w', board.Dir()));
  CUser changed("Bob");
  ASSERT_TRUE(changed.Serialize('r', board.Dir()));
  EXPECT_TRUE(changed.CheckPassword("Marlin"));
  EXPECT_FALSE(changed.CheckPassword("Swordfish"));
  EXPECT_EQ(board.Read(kBobFile).find("Marlin"), std::string::npos);
}

TEST(UserFileTest, APlainPasswordOfAnOlderBoardLogsInAndIsHashedOnWrite) {
  BoardDir board;
  board.Write(kBobFile, kLegacyFile);
  EXPECT_EQ(kLegacyFile.size(), 10u + 3u + 14u + 33u);

  CUser user("Bob");
  ASSERT_TRUE(user.Serialize('r', board.Dir()));
  ExpectSameStoredFields(user, SampleUser());
  EXPECT_FALSE(user.IsPasswordHashed());
  EXPECT_TRUE(user.CheckPassword("Swordfish"));
  EXPECT_FALSE(user.CheckPassword("SWORDFISH"));

  ASSERT_TRUE(user.Serialize('w', board.Dir()));
  std::string file = board.Read(kBobFile);
  EXPECT_EQ(file.find("Swordfish"), std::string::npos);
  // The write may change the password field alone; the fields after it keep their bytes.
  EXPECT_EQ(file.substr(file.size() - kAfterPassword.size()), kAfterPassword);
  CUser again("Bob");
  ASSERT_TRUE(again.Serialize('r', board.Dir()));
  EXPECT_TRUE(again.IsPasswordHashed());
  EXPECT_TRUE(again.CheckPassword("Swordfish"));
}

// A user file whose password field holds password, then kAfterPassword.
std::string FileWithPassword(const std::string& password) {
  // Two count bytes are written and the upper two are zero, so the password must stay under 65535
  // characters. An empty one gives count 1, just its NUL.
  const uint32_t count = uint32_t(password.size() + 1);
  return std::string{char(count), char(count >> 8), '\x00', '\x00'} + password + '\x00' +
         kAfterPassword;
}

// Hashes of "Hello world!" that another system stored, and a damaged one.
TEST(UserFileTest, AForeignHashIsCheckedAsItStandsAndWrittenBackUnchanged) {
  static const struct {
    const char* stored;
    const char* password;  // "" when nothing matches
  } cases[] = {
      {"$6$saltstring$svn8UoSVapNtMuq1ukKS4tPQd8iKwSMHWjl/O817G3uBnIFNjnQJuesI68u4"
       "OTLiBFdcbYEdFCoEOfaS35inz1",
       "Hello world!"},
      {"$2b$04$abcdefghijklmnopqrstuuyeG8laUfZvsCmc.AE6qIDYSPGM2efmK", "Hello world!"},
      {"$1$saltsalt$le8lFSqqnPaRFOlmAZpvH1", "Hello world!"},
      {"$6$saltstring$svn8UoSVapNtMuq1ukKS4tPQd8iKwSMHWjl", ""},
  };
  BoardDir board;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::string file = FileWithPassword(c.stored);
    board.Write(kBobFile, file);
    CUser user("Bob");
    ASSERT_TRUE(user.Serialize('r', board.Dir()));
    EXPECT_TRUE(user.IsPasswordHashed());
    EXPECT_EQ(user.CheckPassword(c.password), *c.password != '\0');
    EXPECT_FALSE(user.CheckPassword("hello world!"));
    EXPECT_FALSE(user.CheckPassword(c.stored));

    ASSERT_TRUE(user.Serialize('w', board.Dir()));
    // Whole-file equality shows that the hash was neither hashed again nor converted to the
    // board's own method.
    EXPECT_EQ(board.Read(kBobFile), file);
  }
}

TEST(UserFileTest, AnEmptyPasswordNeverLogsInNotEvenOnceHashed) {
  BoardDir board;
  board.Write(kBobFile, FileWithPassword(""));
  CUser user("Bob");
  ASSERT_TRUE(user.Serialize('r', board.Dir()));
  // An empty field is no hash, so it counts as a plain password, and one that nothing matches.
  EXPECT_FALSE(user.IsPasswordHashed());
  EXPECT_FALSE(user.CheckPassword(""));

  // What the start-up rewrite of plain passwords does to it.
  ASSERT_TRUE(user.Serialize('w', board.Dir()));
  CUser again("Bob");
  ASSERT_TRUE(again.Serialize('r', board.Dir()));
  EXPECT_TRUE(again.IsPasswordHashed());
  EXPECT_FALSE(again.CheckPassword(""));
  EXPECT_FALSE(again.CheckPassword(again.GetPassword()));
}

TEST(UserFileTest, RefusesDamagedFilesWithoutTouchingTheRecord) {
  model_test::QuietLog quiet;
  std::vector<std::string> damaged;
  for (size_t length = 0; length < kLegacyFile.size(); ++length)
    damaged.push_back(kLegacyFile.substr(0, length));
  const std::string padding(10040, 'x');
  // Password count 10000 followed by a file that would be complete.
  damaged.push_back("\x10\x27\x00\x00"s + std::string(10000, 'x') + kAfterPassword);
  damaged.push_back("\xff\xff\xff\xff"s + padding);  // password count -1
  // Empty password and biography, 5 bytes each, come first so that the reader reaches the
  // last-post count.
  damaged.push_back("\x01\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x80"s +
                    padding);  // last post count INT32_MIN

  BoardDir board;
  for (const std::string& bytes : damaged) {
    SCOPED_TRACE(bytes.size());
    board.Write(kBobFile, bytes);
    CUser user = SampleUser();
    EXPECT_FALSE(user.Serialize('r', board.Dir()));
    ExpectSameStoredFields(user, SampleUser());
    EXPECT_EQ(user.GetPassword(), "Swordfish");
    EXPECT_FALSE(user.IsPasswordHashed());
  }
}

TEST(UserFileTest, UnusableNamesTouchNoFile) {
  model_test::QuietLog quiet;
  BoardDir board;
  for (const char* name : {"", "/", ".", "..", "../x", "a/b"}) {
    SCOPED_TRACE(name);
    CUser user = SampleUser();
    user.SetUsername(name);
    EXPECT_FALSE(user.Serialize('w', board.Dir()));
    EXPECT_FALSE(user.Serialize('r', board.Dir()));
    // A refused write must not leave a hash behind in the record.
    EXPECT_EQ(user.GetPassword(), "Swordfish");
  }
  CUser missing("Nobody");
  EXPECT_FALSE(missing.Serialize('r', board.Dir()));
  EXPECT_EQ(board.List("users"), std::vector<std::string>{});
  // Catches ../x, which would land in the directory above users.
  EXPECT_EQ(board.List(), (std::vector<std::string>{"rooms", "users"}));
}

// Fails every rename, so no replace can complete.
class FailingRename : public kit::FileOps {
 public:
  // The comma operator sets errno and then yields -1, the way rename reports a failure.
  int Rename(const char*, const char*) override { return errno = EIO, -1; }
};

TEST(UserFileTest, AFailedWriteKeepsTheOldFileAndThePlainPassword) {
  model_test::QuietLog quiet;
  BoardDir board;
  board.Write(kBobFile, kLegacyFile);
  FailingRename ops;
  kit::DataDir failing(board.Dir().Root(), &ops);

  CUser user = SampleUser();
  user.SetPassword("Marlin");
  EXPECT_FALSE(user.Serialize('w', failing));
  EXPECT_EQ(board.Read(kBobFile), kLegacyFile);
  // The hash may enter the record only once the file holds it; until then the plain text stays, so
  // that a later write can hash it.
  EXPECT_FALSE(user.IsPasswordHashed());
  EXPECT_EQ(user.GetPassword(), "Marlin");
  EXPECT_EQ(board.List(), (std::vector<std::string>{"rooms", "users"}));

  // Here the rename would work; the text is refused for its count of 10000.
  user.SetBiography(std::string(9999, 'x'));
  EXPECT_FALSE(user.Serialize('w', board.Dir()));
  EXPECT_EQ(board.Read(kBobFile), kLegacyFile);
}

TEST(UserRecordTest, FreshRecordAndResetShowTheInitialValues) {
  CUser user("Ann", "pw", 100, 40, {});
  EXPECT_EQ(user.GetLastLogin(), "Never logged in!");
  EXPECT_EQ(user.GetLastPost(), "Never posted!");
  EXPECT_EQ(user.GetAvgPostLen(), -1);
  EXPECT_EQ(user.GetNumPosts(), 0);
  EXPECT_EQ(user.GetBiography(), "");
  EXPECT_FALSE(user.GetTwit());
  EXPECT_FALSE(user.IsPasswordHashed());

  user.Posted(10, "24Mar12 09:00:07AM");
  user.Posted(5, "24Mar12 09:10:07AM");
  // Integer division: (10 + 5) / 2 = 7.
  EXPECT_EQ(user.GetAvgPostLen(), 7);
  EXPECT_EQ(user.GetNumPosts(), 2);
  EXPECT_EQ(user.GetLastPost(), "24Mar12 09:10:07AM");

  user.SetBiography("bio");
  user.SetLastLogin(5);
  user.SetTwit(true);
  user.Reset("Bea", "", 80, 24, {});
  // CUser("Bea") supplies the initial values, so the width 80 and page length 24 given to Reset
  // must equal its defaults.
  ExpectSameStoredFields(user, CUser("Bea"));
  EXPECT_EQ(user.GetUsername(), "Bea");
  EXPECT_EQ(user.GetPassword(), "");
}

TEST(UserRecordTest, LastLoginShowsLocalTime) {
  model_test::UseFixedTimeZone();
  CUser user("Ann");
  // Seconds here, while a post's time is in microseconds.
  user.SetLastLogin(939236709);  // 19:05:09 UTC
  EXPECT_EQ(user.GetLastLogin(), "99Oct 6 14:05:09PM");
  user.SetLastLogin(1710252007);
  EXPECT_EQ(user.GetLastLogin(), "24Mar12 09:00:07AM");
}

// Only the thread the data directory is bound to (the storage looper's) may
// read or write records.
TEST(UserFileDeathTest, FileMethodsOffTheOwningThreadStopTheProcess) {
  if (!KIT_DCHECK_IS_ON) GTEST_SKIP() << "built with TARN_DCHECK=OFF: the checks are compiled out";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  kit::DataDir dir("/nonexistent-tarn-dir");
  // The directory stays bound to a thread that has ended, so the calls below come from a foreign
  // thread. The join makes sure the binding is done first.
  std::thread([&dir] { dir.BindToCurrentThread(); }).join();
  CUser user("Ann");
  // The pattern names the check, so a crash for another reason would not pass.
  EXPECT_DEATH(user.Serialize('r', dir), "check failed at .*CalledOnOwnerThread");
  EXPECT_DEATH(user.Create(dir), "check failed at .*CalledOnOwnerThread");
}

}  // namespace
