#include "storage/SettingsStore.h"

#include "kit/Files.h"
#include "kit/Log.h"
#include "model/Codec.h"
#include "model/FileNames.h"
#include "model/RecordFile.h"
#include "model/Room.h"
#include "protocol/Storage.h"

namespace storage {

namespace {

constexpr const char* kDefaultMorePrompt = "< MORE >";
// A valid file is at most 9,999 + 9 bytes; anything far larger is no
// settings file.
constexpr size_t kMaxSettingsFileSize = 1 << 20;

struct DefaultText {
  const char* path;
  const char* text;
};
constexpr DefaultText kDefaultTexts[] = {
    {"banners/welcome",
     "If you can read this, please yell at your sysop to edit the banners/welcome file."},
    {"banners/goodbye",
     "If you can read this, please yell at your sysop to edit the banners/goodbye file."},
    {"help/help", "If you can read this, please yell at your sysop to edit the help/help file."},
    {"help/about", "If you can read this, please yell at your sysop to edit the help/about file."},
};

constexpr const char* kLobbyName = "  Lobby";
constexpr const char* kLobbyInformation =
    "  This is the first room on the board, and is used for general chat and system "
    "announcements.";
constexpr const char* kMailName = " Mail";
constexpr const char* kMailInformation = "  You can send and recieve private mail from this room.";

}  // namespace

Reply SettingsStore::Serialize(const kit::Message& request) {
  if (uint8_t(request.FindInt16(kFieldMode)) == uint8_t(kModeWrite)) {
    Save();
  } else {
    Load();
  }
  return kit::Message(kit::kNone);
}

void SettingsStore::Load() {
  const std::string path = fDir.Path(model::kSettingsFileName);
  if (!kit::Exists(path)) {
    LayOut();
    fMorePrompt = kDefaultMorePrompt;
    WriteSettings();
    return;
  }
  std::string bytes;
  if (!kit::ReadWholeFile(path, &bytes, kMaxSettingsFileSize)) {
    kit::Log("cannot read %s; board settings kept", path.c_str());
    return;
  }
  model::Decoder in(bytes);
  std::string prompt;
  uint8_t fortress;
  int32_t maxPosts;
  if (!(in.GetCountedString(&prompt) && in.GetByte(&fortress) && in.GetInt32(&maxPosts))) {
    kit::Log("cannot read %s (%s); board settings kept", path.c_str(), in.Error());
    return;
  }
  fMorePrompt = std::move(prompt);
  fFortressMode = fortress != 0;
  if (maxPosts > 0) {
    fMaxPosts = maxPosts;
  } else {
    // Such a limit would remove every post, the new one included.
    kit::Log("%s holds max posts %d; kept %d", path.c_str(), int(maxPosts), int(fMaxPosts));
  }
}

void SettingsStore::Save() {
  if (!kit::IsDirectory(fDir.Root())) LayOut();
  WriteSettings();
}

void SettingsStore::WriteSettings() {
  model::Encoder out;
  out.PutCountedString(fMorePrompt);
  out.PutByte(fFortressMode ? 1 : 0);
  out.PutInt32(fMaxPosts);
  model::WriteRecordFile(fDir, fDir.Path(model::kSettingsFileName), out);
}

void SettingsStore::LayOut() {
  kit::Log("laying out the data directory %s", fDir.Root().c_str());
  CreateDirectoriesLogged(fDir.Root());
  for (const char* directory : model::kBoardFolders) {
    CreateDirectoriesLogged(fDir.Path(directory));
  }
  for (const DefaultText& text : kDefaultTexts) WriteTextIfMissing(text.path, text.text);
  WriteRoomIfMissing(kLobbyName, kLobbyInformation);
  WriteRoomIfMissing(kMailName, kMailInformation);
}

void SettingsStore::WriteTextIfMissing(const std::string& relative, const std::string& text) {
  const std::string path = fDir.Path(relative);
  if (kit::Exists(path)) return;
  // The texts are stored with their NUL, as every reader expects.
  fDir.ReplaceFile(path, std::string_view(text.c_str(), text.size() + 1));
}

void SettingsStore::WriteRoomIfMissing(const std::string& name, const std::string& information) {
  if (kit::Exists(fDir.Path(model::RoomSettingsFileName(name)))) return;
  // A failed write is logged by the record or the data directory.
  CRoom(name, information).Serialize('w', fDir);
}

Reply SettingsStore::GetFortressMode(const kit::Message&) {
  kit::Message reply(kit::kNone);
  reply.AddBool(kFieldMode, fFortressMode);
  return reply;
}

Reply SettingsStore::SetFortressMode(const kit::Message& request) {
  fFortressMode = request.FindBool(kFieldMode);
  return kit::Message(kit::kNone);
}

Reply SettingsStore::GetMaxPosts(const kit::Message&) {
  kit::Message reply(kit::kNone);
  reply.AddInt32(kFieldMaxPosts, fMaxPosts);
  return reply;
}

Reply SettingsStore::SetMaxPosts(const kit::Message& request) {
  int32_t maxPosts = request.FindInt32(kFieldMaxPosts);
  if (maxPosts > 0) fMaxPosts = maxPosts;
  return kit::Message(kit::kNone);
}

Reply SettingsStore::GetMorePrompt(const kit::Message&) {
  kit::Message reply(0);
  reply.AddString(kFieldMore, fMorePrompt);
  return reply;
}

Reply SettingsStore::UpdateMorePrompt(const kit::Message& request) {
  fMorePrompt = request.FindString(kFieldMore);
  return kit::Message(kit::kNone);
}

}  // namespace storage
