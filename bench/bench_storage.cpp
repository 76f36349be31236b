// The storage looper's two hottest requests, with no cache behind them: the
// prompt's 'gnop' (count a room's posts for a reader) and a goto's 'groo'
// (find the next room with new posts), each beside the bare cost of listing
// and reading the same files in the same run.
//
// Boards: 50 rooms of 50 posts each (besides the Lobby and the Mail room),
// and a Mail room at its limit for 1,000 accounts: (1000 / 2 + 1) * 50 =
// 25,050 posts. Built once per run in a temporary directory; the files are
// in the page cache while measured.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/DataDir.h"
#include "kit/Files.h"
#include "kit/Log.h"
#include "kit/Looper.h"
#include "model/Post.h"
#include "model/Room.h"
#include "model/User.h"
#include "protocol/Storage.h"
#include "storage/StorageThread.h"

namespace {

constexpr int kRooms = 50;
constexpr int kPostsPerRoom = 50;
constexpr int kAccounts = 1000;
constexpr int kMailPosts = (kAccounts / 2 + 1) * 50;
constexpr int64_t kFirstPostTime = 1700000000000000;  // 16 digits, as every real post time

// Building the boards needs no durability: skip the syncs.
struct NoSyncOps : kit::FileOps {
  int Fsync(int) override { return 0; }
};

std::string RoomName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "Room%02d", i);
  return name;
}

std::string UserName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "user%04d", i);
  return name;
}

class Board {
 public:
  // Lays out a new board through the looper, lets fill add its files, and
  // starts the looper afresh, as at a start-up over the filled board.
  Board(const char* what, const std::function<void(kit::DataDir&)>& fill) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarn-bench-XXXXXX").string();
    fRoot = mkdtemp(pattern.data()) ? pattern + "/" + what : "";
    Start();
    kit::Message load(storage::kSerialize);
    load.AddInt16(storage::kFieldMode, storage::kModeRead);
    Send(std::move(load));
    NoSyncOps ops;
    kit::DataDir dir(fRoot, &ops);
    fill(dir);
    Start();
  }
  ~Board() {
    fStorage.reset();
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(fRoot).parent_path(), ignored);
  }
  kit::Message Send(kit::Message request) const {
    return fStorage->GetMessenger().SendMessage(std::move(request));
  }
  std::string Path(const std::string& relative) const { return fRoot + "/" + relative; }

 private:
  void Start() {
    if (fStorage) fStorage->Quit();
    fStorage = kit::StartLooper<CStorageThread>(fRoot);
  }
  std::string fRoot;
  std::shared_ptr<CStorageThread> fStorage;
};

void WritePost(kit::DataDir& dir, const std::string& room, int64_t time, const std::string& author,
               const std::string& to) {
  CPost post(time);
  post.SetUsername(author);
  post.SetToUser(to);
  post.SetPost("A message of a few words, as most of them are on a board like this one.");
  post.Serialize(room, 'w', dir);
}

// 50 rooms of 50 public posts. "reader" has read every room; "reader2" every
// room but the last.
void FillRooms(kit::DataDir& dir) {
  const int64_t newest = kFirstPostTime + kPostsPerRoom - 1;
  for (const char* first : {"  Lobby", " Mail"}) {
    CRoom room(first, "info");
    room.SetNameTime("reader", newest);
    room.SetNameTime("reader2", newest);
    room.Serialize('w', dir);
  }
  for (int r = 0; r < kRooms; ++r) {
    CRoom room(RoomName(r), "A room for talking about things.");
    room.SetNameTime("reader", newest);
    if (r != kRooms - 1) room.SetNameTime("reader2", newest);
    room.Serialize('w', dir);
    for (int p = 0; p < kPostsPerRoom; ++p) {
      WritePost(dir, room.GetRoomname(), kFirstPostTime + p, UserName(p % 7), "");
    }
  }
}

const Board& RoomsBoard() {
  static Board board("rooms", FillRooms);
  return board;
}

// 1,000 accounts and a full Mail room of mail between them; user0000 has
// read nothing there.
void FillMail(kit::DataDir& dir) {
  // One hash, copied: hashing a thousand passwords would only time the
  // hash.
  CUser first(UserName(0), "password");
  first.Serialize('w', dir);
  std::string bytes;
  kit::ReadWholeFile(dir.Path("users/" + UserName(0)), &bytes);
  for (int u = 1; u < kAccounts; ++u) {
    dir.ReplaceFile(dir.Path("users/" + UserName(u)), bytes).IgnoreError();
  }
  for (int p = 0; p < kMailPosts; ++p) {
    WritePost(dir, " Mail", kFirstPostTime + p, UserName(p % kAccounts),
              UserName((p * 7 + 1) % kAccounts));
  }
}

const Board& MailBoard() {
  static Board board("mail", FillMail);
  return board;
}

kit::Message CountRequest(const std::string& room, const std::string& user) {
  kit::Message request(storage::kGetNumOfPosts);
  request.AddString(storage::kFieldRoom, room);
  request.AddString(storage::kFieldUser, user);
  return request;
}

kit::Message GotoRequest(const std::string& user) {
  kit::Message request(storage::kGetRoom);
  request.AddInt16(storage::kFieldDirection, storage::kDirectionNext);
  request.AddString(storage::kFieldCurrentRoom, "  Lobby");
  request.AddString(storage::kFieldTheUser, user);
  request.AddInt64(storage::kFieldTheTime, 1);  // marks nothing new after the first time
  return request;
}

// The bare cost: list a room directory and read each of its files whole.
size_t ListAndReadRoom(const Board& board, const std::string& room) {
  size_t bytes = 0;
  const std::string path = board.Path("rooms/" + room);
  std::string content;
  for (const std::string& name : kit::ListDirectory(path)) {
    kit::ReadWholeFile(path + "/" + name, &content);
    bytes += content.size();
  }
  return bytes;
}

// What a goto that finds nothing new must at least touch: the rooms
// listing, and each room's settings file and listing.
size_t ListRoomsAndReadSettings(const Board& board) {
  size_t bytes = 0;
  std::string content;
  for (const std::string& room : kit::ListDirectory(board.Path("rooms"))) {
    kit::ReadWholeFile(board.Path("rooms/" + room + "/ RoomSettings"), &content);
    bytes += content.size() + kit::ListDirectory(board.Path("rooms/" + room)).size();
  }
  return bytes;
}

void ExpectRoom(benchmark::State& state, const kit::Message& reply, const char* name) {
  const CRoom* room = reply.FindOwned<CRoom>(storage::kFieldRoom);
  if (!room || room->GetRoomname() != name) state.SkipWithError("goto reached the wrong room");
}

void BM_CountPosts_Room50(benchmark::State& state) {
  const Board& board = RoomsBoard();
  for (auto _ : state) {
    kit::Message reply = board.Send(CountRequest(RoomName(25), "reader"));
    if (reply.FindInt32(storage::kFieldTotal) != kPostsPerRoom) state.SkipWithError("bad count");
  }
}
BENCHMARK(BM_CountPosts_Room50)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Bare_ListAndRead_Room50(benchmark::State& state) {
  const Board& board = RoomsBoard();
  for (auto _ : state) benchmark::DoNotOptimize(ListAndReadRoom(board, RoomName(25)));
}
BENCHMARK(BM_Bare_ListAndRead_Room50)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Every room read: the goto lists and reads the settings of all 51 rooms
// after the Lobby and comes back to it.
void BM_Goto_AllRead_50Rooms(benchmark::State& state) {
  const Board& board = RoomsBoard();
  for (auto _ : state) ExpectRoom(state, board.Send(GotoRequest("reader")), "  Lobby");
}
BENCHMARK(BM_Goto_AllRead_50Rooms)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Bare_ListRoomsAndReadSettings_50Rooms(benchmark::State& state) {
  const Board& board = RoomsBoard();
  for (auto _ : state) benchmark::DoNotOptimize(ListRoomsAndReadSettings(board));
}
BENCHMARK(BM_Bare_ListRoomsAndReadSettings_50Rooms)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Only the last room is new: the same scan, plus reading its 50 posts.
void BM_Goto_NewInLastRoom_50Rooms(benchmark::State& state) {
  const Board& board = RoomsBoard();
  const std::string last = RoomName(kRooms - 1);
  for (auto _ : state) ExpectRoom(state, board.Send(GotoRequest("reader2")), last.c_str());
}
BENCHMARK(BM_Goto_NewInLastRoom_50Rooms)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Bare_GotoNewInLastRoom_50Rooms(benchmark::State& state) {
  const Board& board = RoomsBoard();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ListRoomsAndReadSettings(board) +
                             ListAndReadRoom(board, RoomName(kRooms - 1)));
  }
}
BENCHMARK(BM_Bare_GotoNewInLastRoom_50Rooms)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_CountPosts_Mail25050(benchmark::State& state) {
  const Board& board = MailBoard();
  for (auto _ : state) {
    kit::Message reply = board.Send(CountRequest(" Mail", UserName(0)));
    if (reply.FindInt32(storage::kFieldTotal) != kMailPosts) state.SkipWithError("bad count");
  }
}
BENCHMARK(BM_CountPosts_Mail25050)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Bare_ListAndRead_Mail25050(benchmark::State& state) {
  const Board& board = MailBoard();
  for (auto _ : state) benchmark::DoNotOptimize(ListAndReadRoom(board, " Mail"));
}
BENCHMARK(BM_Bare_ListAndRead_Mail25050)->UseRealTime()->Unit(benchmark::kMillisecond);

// A goto from the Lobby to unread mail counts the whole Mail room.
void BM_Goto_ToMail25050(benchmark::State& state) {
  const Board& board = MailBoard();
  for (auto _ : state) ExpectRoom(state, board.Send(GotoRequest(UserName(0))), " Mail");
}
BENCHMARK(BM_Goto_ToMail25050)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
