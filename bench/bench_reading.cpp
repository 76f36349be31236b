// Reading and posting as a caller sees them, over loopback against the real
// board (the tarn program), beside the storage's bare file scan of the same
// room measured in the same run.
//
// "Next message shown": the n key until the end of the one message it shows
// (the reader has read up to the newest message, which n shows again).
// "Post saved": the editor's Save until the room prompt is back. Rooms of 50
// and of 5,000 messages; max posts is set high enough that nothing is pruned.
// The bare scan lists the room directory and reads every file in it whole.
// Goal: each within 2 times the bare scan of its room.
#include <benchmark/benchmark.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "BoardSpawn.h"
#include "kit/DataDir.h"
#include "kit/Files.h"
#include "kit/NetEndpoint.h"
#include "model/Post.h"
#include "model/Room.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kFirstPostTime = 1700000000000000;  // 16 digits, as every real post time
// One line of text, typed and stored with its line end.
const std::string kLine = "A message of a few words, as most of them are on a board like this.";
const std::string kText = kLine + "\n";
constexpr const char* kReader = "reader";

// Filling the rooms needs no durability: skip the syncs.
struct NoSyncOps : kit::FileOps {
  int Fsync(int) override { return 0; }
};

std::string ReadRoom(int posts) {
  return "Read" + std::to_string(posts);
}
std::string PostRoom(int posts) {
  return "Post" + std::to_string(posts);
}

// A room of posts messages; the reader has read up to the newest.
void FillRoom(kit::DataDir& dir, const std::string& name, int posts) {
  CRoom room(name, "A room for benchmarks.");
  room.SetNameTime(kReader, kFirstPostTime + posts - 1);
  room.Serialize('w', dir);
  for (int p = 0; p < posts; ++p) {
    CPost post(kFirstPostTime + p);
    post.SetUsername("author" + std::to_string(p % 7));
    post.SetPost(kText);
    post.Serialize(name, 'w', dir);
  }
}

// The board in a process of its own on a free port, its data directory laid
// out and filled before it starts.
class Board {
 public:
  Board() : fScratch("tarn-bench") {
    if (!fScratch.Made()) return;
    const std::string root = fScratch.DataDir();
    NoSyncOps ops;
    kit::DataDir dir(root, &ops);
    kit::CreateDirectories(dir.Path("rooms"));
    // More prompt "< MORE >", no Fortress mode, max posts 1,000,000.
    dir.ReplaceFile(dir.Path("TarnSettingsFile"),
                    std::string("\x09\0\0\0< MORE >\0\0\x40\x42\x0f\0", 18))
        .IgnoreError();
    for (int posts : {50, 5000}) {
      FillRoom(dir, ReadRoom(posts), posts);
      FillRoom(dir, PostRoom(posts), posts);
    }
    if (fScratch.Start(TARN_BINARY, {"--port", "0"}))
      fPort = fScratch.Port(std::regex("tarn: listening on port ([0-9]+)"));
  }
  uint16_t Port() const { return fPort; }
  std::string RoomPath(const std::string& room) const {
    return fScratch.DataDir() + "/rooms/" + room;
  }

 private:
  bench::ScratchBoard fScratch;
  uint16_t fPort = 0;
};

// One caller: sends keys, reads until the bytes received hold a text, and
// keeps what came after it for the next wait.
class Caller {
 public:
  explicit Caller(uint16_t port) : fEndpoint(kit::NetEndpoint::Connect("127.0.0.1", port)) {
    if (fEndpoint) fEndpoint->SetTimeout(30 * 1000000);
  }
  bool Until(const std::string& keys, const std::string& text) {
    if (!fEndpoint) return false;
    if (!keys.empty() && fEndpoint->Send(keys.data(), keys.size()) != ssize_t(keys.size())) {
      return false;
    }
    char buffer[65536];
    for (;;) {
      if (size_t at = fReceived.find(text); at != std::string::npos) {
        fReceived.erase(0, at + text.size());
        return true;
      }
      size_t n = fEndpoint->Receive(buffer, sizeof buffer);
      if (n == 0) return false;
      fReceived.append(buffer, n);
    }
  }

 private:
  std::unique_ptr<kit::NetEndpoint> fEndpoint;
  std::string fReceived;
};

// A text as the caller receives it: CR LF line ends, a NUL after each piece.
std::string OnWire(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\r\n";
      out += '\0';
    } else {
      out += c;
    }
  }
  if (!text.empty() && text.back() != '\n') out += '\0';
  return out;
}

std::string PromptOf(const std::string& room) {
  return OnWire(room) + OnWire("> ");
}

// The reader, logged in (its account created at the first call), at the
// prompt of room.
Caller* ReaderIn(const Board& board, const std::string& room) {
  static Caller* caller = [&board] {
    auto* c = new Caller(board.Port());
    const std::string lobby = PromptOf("  Lobby");
    bool ok = c->Until("", lobby) && c->Until("l", OnWire("(leave blank for new): ")) &&
              c->Until("\r", OnWire("(Y/N) ")) && c->Until("y", OnWire("Enter username: ")) &&
              c->Until(std::string(kReader) + "\r", OnWire("Enter password: ")) &&
              c->Until("pw\r", OnWire("(Y/N)\n")) && c->Until("y", OnWire("(Usually 80): ")) &&
              c->Until("80\r", OnWire("(Usually 24): ")) && c->Until("500\r", OnWire("now? ")) &&
              c->Until("n", OnWire("up?")) && c->Until("n", lobby);
    return ok ? c : nullptr;
  }();
  // A goto by name from Read50 would find Read5000: the benchmark library
  // runs a benchmark more than once, and the caller may be there already.
  static std::string current = "  Lobby";
  if (!caller || current == room) return caller;
  if (!caller->Until(".g" + room + "\r", PromptOf(room))) return nullptr;
  current = room;
  return caller;
}

const Board& TheBoard() {
  static Board board;
  return board;
}

void BM_NextMessageShown(benchmark::State& state) {
  const int posts = int(state.range(0));
  const std::string room = ReadRoom(posts);
  Caller* caller = TheBoard().Port() ? ReaderIn(TheBoard(), room) : nullptr;
  if (!caller) return state.SkipWithError("no board");
  // The end of the message: its text, then the prompt's count lines follow.
  const std::string end = OnWire(kText);
  for (auto _ : state) {
    const auto start = Clock::now();
    bool ok = caller->Until("n", end);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!ok || !caller->Until("", PromptOf(room))) return state.SkipWithError("no message");
  }
}
BENCHMARK(BM_NextMessageShown)->Arg(50)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PostSaved(benchmark::State& state) {
  const int posts = int(state.range(0));
  const std::string room = PostRoom(posts);
  Caller* caller = TheBoard().Port() ? ReaderIn(TheBoard(), room) : nullptr;
  if (!caller) return state.SkipWithError("no board");
  for (auto _ : state) {
    bool ok = caller->Until("e", OnWire("Enter post below: \n\n")) &&
              caller->Until(kLine + "\r\r", OnWire("] entry command: "));
    const auto start = Clock::now();
    ok = ok && caller->Until("s", PromptOf(room));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!ok) return state.SkipWithError("not saved");
  }
}
BENCHMARK(BM_PostSaved)->Arg(50)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The bare scan: the room directory listed and every file in it read whole.
void BM_Bare_ListAndReadRoom(benchmark::State& state) {
  const std::string path = TheBoard().RoomPath(ReadRoom(int(state.range(0))));
  std::string content;
  for (auto _ : state) {
    size_t bytes = 0;
    for (const std::string& name : kit::ListDirectory(path)) {
      kit::ReadWholeFile(path + "/" + name, &content);
      bytes += content.size();
    }
    if (bytes == 0) return state.SkipWithError("empty room");
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_Bare_ListAndReadRoom)
    ->Arg(50)
    ->Arg(5000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
