/*
 * Runs a storage looper over a directory below a temporary one and drives it for the tests. The
 * request helpers build a message and pass it through Send, which waits for the reply under one
 * deadline. The file helpers go past the looper straight to the disk, so they show what has been
 * written, not what the looper holds in memory. The looper is running once the constructor is
 * done, and Stop must come before another Start.
 */
#include "StorageFixture.h"

#include <sys/stat.h>

#include <filesystem>

#include "kit/DataDir.h"
#include "kit/Files.h"

namespace storage_test {

namespace {
// Ten seconds, in microseconds.
constexpr int64_t kDeadlineUsecs = 10 * 1000 * 1000;
}

std::string Int32(int32_t value) {
  std::string bytes;
  // Lowest byte first. The cast to unsigned makes a negative value's bits well defined: -4 gives
  // FC FF FF FF, and 10000 gives 10 27 00 00.
  for (int i = 0; i < 4; ++i) bytes += char(uint32_t(value) >> (8 * i));
  return bytes;
}

std::string Int64(int64_t value) {
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes += char(uint64_t(value) >> (8 * i));
  return bytes;
}

std::string Counted(const std::string& text) {
  // Counted("pw") is 03 00 00 00, 'p', 'w', 00. An empty text still has a count of 1 and its NUL.
  return Int32(int32_t(text.size() + 1)) + text + std::string(1, '\0');
}

// Starting here lets a derived fixture send requests from its own constructor. fTemp is declared
// before fRoot, so its path is ready for this initializer.
StorageTest::StorageTest() : fRoot(fTemp.Path() + "/Tarn") {
  Start();
}

// The body runs before the members are destroyed, so the looper is told to quit while fTemp still
// exists.
StorageTest::~StorageTest() {
  Stop();
}

void StorageTest::Start(kit::FileOps* ops) {
  fStorage = kit::StartLooper<CStorageThread>(fRoot, ops);
}

void StorageTest::Stop() {
  // The check lets Stop run twice, as when the guard from RestartOver has already stopped the
  // looper before the destructor does.
  if (fStorage) fStorage->Quit();
  fStorage.reset();
}

kit::Message StorageTest::Send(kit::Message request, kit::SendStatus* status) {
  // A local status is always passed, so the deadline is checked even when the caller asks for no
  // status. Having no reply is not a failure here; the caller judges that.
  kit::SendStatus local;
  kit::Message reply =
      fStorage->GetMessenger().SendMessage(std::move(request), &local, kDeadlineUsecs);
  EXPECT_NE(local, kit::SendStatus::kTimedOut) << "the storage looper did not answer in time";
  if (status) *status = local;
  return reply;
}

void StorageTest::LayOut() {
  kit::Message request(storage::kSerialize);
  request.AddInt16(storage::kFieldMode, storage::kModeRead);
  Send(std::move(request));
}

void StorageTest::AddUser(const std::string& name, const std::string& password) {
  Send(UserRequest(storage::kAddUser, CUser(name, password)));
}

kit::Message StorageTest::UserRequest(uint32_t code, CUser user) {
  // The parameter is a copy, so the caller's record keeps its plain password. The hash is needed
  // because the storage refuses a plain one with EINVAL.
  EXPECT_TRUE(user.HashPlainPassword());
  kit::Message request(code);
  request.AddLent(storage::kFieldUser, user);
  return request;
}

void StorageTest::AddRoom(const std::string& name, const std::string& information) {
  CRoom room(name, information);
  kit::Message request(storage::kAddRoom);
  request.AddLent(storage::kFieldRoom, room);
  Send(std::move(request));
}

void StorageTest::Post(const std::string& room, int64_t time, const std::string& author,
                       const std::string& recipient, const std::string& text) {
  CPost post(time);
  post.SetUsername(author);
  post.SetToUser(recipient);
  post.SetPost(text);
  CRoom in(room);
  kit::Message request(storage::kAddPost);
  request.AddLent(storage::kFieldPost, post);
  request.AddLent(storage::kFieldRoom, in);
  Send(std::move(request));
}

kit::Message StorageTest::CountPosts(const std::string& room, const std::string& user) {
  kit::Message request(storage::kGetNumOfPosts);
  request.AddString(storage::kFieldRoom, room);
  request.AddString(storage::kFieldUser, user);
  return Send(std::move(request));
}

std::unique_ptr<CRoom> StorageTest::GetRoom(kit::Message request) {
  return Send(std::move(request)).TakeOwned<CRoom>(storage::kFieldRoom);
}

std::unique_ptr<CRoom> StorageTest::GetRoomNum(int32_t n) {
  kit::Message request(storage::kGetRoom);
  request.AddInt16(storage::kFieldDirection, storage::kDirectionNumber);
  request.AddInt32(storage::kFieldRoomNum, n);
  return GetRoom(std::move(request));
}

std::unique_ptr<CRoom> StorageTest::Goto(int16_t direction, const std::string& current,
                                         const std::string& user, int64_t time,
                                         const std::string& search) {
  kit::Message request(storage::kGetRoom);
  request.AddInt16(storage::kFieldDirection, direction);
  request.AddString(storage::kFieldCurrentRoom, current);
  request.AddString(storage::kFieldTheUser, user);
  request.AddInt64(storage::kFieldTheTime, time);
  // An empty search leaves the field out altogether instead of sending an empty name.
  if (!search.empty()) request.AddString(storage::kFieldRoomName, search);
  return GetRoom(std::move(request));
}

std::unique_ptr<CRoom> StorageTest::StoredRoom(const std::string& name) const {
  auto room = std::make_unique<CRoom>(name);
  kit::DataDir dir(fRoot);
  return room->Serialize('r', dir) ? std::move(room) : nullptr;
}

std::string StorageTest::ReadFile(const std::string& relative) const {
  std::string bytes;
  return kit::ReadWholeFile(Path(relative), &bytes) ? bytes : "<missing>";
}

void StorageTest::WriteFile(const std::string& relative, const std::string& bytes) const {
  kit::DataDir dir(fRoot);
  // A failed ASSERT returns from this helper only; the calling test is marked as failed but goes
  // on.
  ASSERT_TRUE(dir.ReplaceFile(Path(relative), bytes).ok());
}

void StorageTest::MakeDirectory(const std::string& relative) const {
  ASSERT_TRUE(kit::CreateDirectories(Path(relative)));
}

Tree StorageTest::Snapshot() const {
  Tree tree;
  std::error_code error;
  // With the error code, a root that does not exist gives an empty tree instead of an exception,
  // which the test before the first load relies on.
  for (auto it = std::filesystem::recursive_directory_iterator(fRoot, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::string relative = std::filesystem::relative(it->path(), fRoot).string();
    tree[relative] = it->is_directory() ? "<dir>" : ReadFile(relative);
  }
  return tree;
}

}  // namespace storage_test
