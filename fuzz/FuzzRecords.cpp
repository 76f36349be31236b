// The record files as the storage reads them: any bytes in a user, room,
// post or board settings file. A read never crashes, a refused file leaves
// the record (or the settings) exactly as it was, and an accepted one keeps
// every text within its limit.
//
// Input: the first byte picks the record, the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "FuzzSupport.h"
#include "kit/DataDir.h"
#include "kit/Log.h"
#include "model/FileNames.h"
#include "model/Post.h"
#include "model/Room.h"
#include "model/User.h"
#include "protocol/Storage.h"
#include "storage/SettingsStore.h"

namespace {

// The bound, in bytes, that the checks below hold accepted texts to. It is this target's own
// number, so it has to move together with the limit the record readers apply.
constexpr size_t kMaxText = 9999;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Truncating keeps the tail of a longer earlier input out of this one. The stream is a temporary,
// so the file is flushed and closed before the caller reads it back.
void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

// make_tuple stores values rather than references, so a snapshot taken before a read stays as it
// was while the record changes.
auto UserFields(const CUser& u) {
  return std::make_tuple(u.GetPassword(), u.IsPasswordHashed(), u.GetScreenWidth(),
                         u.GetPageLength(), u.GetBiography(), u.GetLastLoginTime(), u.GetTwit(),
                         u.GetNumPosts(), u.GetLastPost(), u.GetAvgPostLen());
}

auto RoomFields(const CRoom& r) {
  return std::make_tuple(r.GetInformation(), r.GetReadTimes(), r.GetForgotten());
}

auto PostFields(const CPost& p) {
  return std::make_tuple(p.GetUsername(), p.GetPost(), p.GetToUser(), p.GetBigTime());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A static initializer runs once, so logging is switched off on the first input only; the comma
  // expression just supplies the value.
  static const bool quiet = (kit::SetLogEnabled(false), true);
  (void)quiet;
  if (size == 0) return 0;
  kit::DataDir dir(fuzz::ScratchDirectory());
  // 0 is a user, 1 a room, 3 the settings and 2, the final else, a post: a first byte of 7 gives 7
  // % 4 = 3, the settings.
  const uint8_t kind = data[0] % 4;
  // A one-byte input leaves size 0 here, which tests an empty file.
  ++data, --size;
  if (kind == 0) {
    CUser user("Fuzz", "");
    // Recognizable values set beforehand let a half-applied refused file show up as a difference.
    user.SetBiography("before");
    user.SetScreenWidth(72);
    const auto before = UserFields(user);
    WriteFile(dir.Path(model::UserFileName("Fuzz")), data, size);
    if (user.Serialize('r', dir)) {
      Check(user.GetBiography().size() <= kMaxText && user.GetLastPost().size() <= kMaxText);
      // The name comes from the constructor, and an accepted file must not change it.
      Check(user.GetUsername() == "Fuzz");
    } else {
      Check(UserFields(user) == before);
    }
  } else if (kind == 1) {
    CRoom room("Fuzz", "before");
    room.SetNameTime("ann", 5);
    const auto before = RoomFields(room);
    WriteFile(dir.Path(model::RoomSettingsFileName("Fuzz")), data, size);
    // Both ways of reading a room must agree on the same bytes: either both refuse the file or
    // both accept it.
    if (CRoom::ReadShared(dir, "Fuzz") == nullptr) {
      Check(!room.Serialize('r', dir) && RoomFields(room) == before);
    } else {
      Check(room.Serialize('r', dir));
      Check(room.GetInformation().size() <= kMaxText);
      for (const auto& entry : room.GetReadTimes()) Check(entry.username.size() <= kMaxText);
    }
  } else if (kind == 3) {
    storage::SettingsStore settings(dir);
    // Each call asks the store afresh, so calling it before and after the load compares the live
    // settings.
    auto look = [&settings] {
      kit::Message none(0);
      return std::make_tuple(settings.GetMorePrompt(none)->FindString(storage::kFieldMore),
                             settings.GetMaxPosts(none)->FindInt32(storage::kFieldMaxPosts),
                             settings.GetFortressMode(none)->FindBool(storage::kFieldMode));
    };
    const auto before = look();
    WriteFile(dir.Path(model::kSettingsFileName), data, size);
    kit::Message load(storage::kSerialize);
    load.AddInt16(storage::kFieldMode, storage::kModeRead);
    // Status 0 means the file was accepted; then the post limit must also be above zero.
    if (settings.Serialize(load)->FindInt32(storage::kFieldStatus) == 0) {
      Check(std::get<0>(look()).size() <= kMaxText && std::get<1>(look()) > 0);
    } else {
      Check(look() == before);
    }
  } else {
    CPost post(1000);
    post.SetUsername("before");
    const auto before = PostFields(post);
    // The room name and number match those given to the post and its Serialize call.
    WriteFile(dir.Path(model::PostFileName("Fuzz", 1000)), data, size);
    if (post.Serialize("Fuzz", 'r', dir)) {
      Check(post.GetPost().size() <= kMaxText && post.GetUsername().size() <= kMaxText);
    } else {
      Check(PostFields(post) == before);
    }
  }
  return 0;
}
