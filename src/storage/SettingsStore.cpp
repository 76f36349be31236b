/*
 * Keeps the board's settings (the more prompt, Fortress mode and the limit on posts) in memory and
 * moves them to and from one file when asked to serialize. The get and set requests touch memory
 * only, so a change reaches the disk with the next save. Loading also looks after the data
 * directory: it lays out a new one when there is no settings file, and fills in missing folders or
 * first rooms when there is. Each layout step leaves what already exists as it is. A failure
 * travels up as an Outcome, a status with its text, into the reply.
 */
#include "storage/SettingsStore.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kit/Files.h"
#include "kit/Log.h"
#include "model/Codec.h"
#include "model/FileNames.h"
#include "model/RecordFile.h"
#include "model/Room.h"
#include "model/Texts.h"
#include "protocol/Storage.h"

namespace storage {

namespace {

constexpr const char* kDefaultMorePrompt = "< MORE >";
// A valid file is at most 9,999 + 9 bytes; anything far larger is no
// settings file.
constexpr size_t kMaxSettingsFileSize = 1 << 20;

constexpr const char* kLobbyInformation =
    "  This is the first room on the board, and is used for general chat and system "
    "announcements.";
constexpr const char* kMailInformation = "  You can send and recieve private mail from this room.";

}  // namespace

Reply SettingsStore::Serialize(const kit::Message& request) {
  // Only the low byte of the mode is compared, and any value but the write mode loads.
  Outcome outcome = uint8_t(request.FindInt16(kFieldMode)) == uint8_t(kModeWrite) ? Save() : Load();
  kit::Message reply = StatusReply(outcome.status);
  if (outcome.status != 0) reply.AddString(kFieldError, outcome.error);
  return reply;
}

SettingsStore::Outcome SettingsStore::Load() {
  const std::string path = fDir.Path(model::kSettingsFileName);
  if (!fDir.Exists(path)) {
    Outcome outcome = LayOut();
    fMorePrompt = kDefaultMorePrompt;
    // Written only after a complete layout. While the settings file is missing, the next load
    // comes back to this branch and tries again.
    if (outcome.status == 0) outcome = WriteSettings();
    return outcome;
  }
  // A file that is there but cannot be read is left exactly as it is and the
  // settings stay unknown: running on defaults would quietly open a board in
  // Fortress mode, and the next save would replace the sysop's settings.
  std::string bytes;
  if (!kit::ReadWholeFile(path, &bytes, kMaxSettingsFileSize)) {
    // EIO stands in when errno is 0, so that a failed read does not carry a code that means
    // success.
    return Failed("cannot read " + path, kit::Status::Error(errno ? errno : EIO, "read"));
  }
  model::Decoder in(bytes);
  // Decoded into locals first: a file that ends early or is malformed returns below with all the
  // settings in memory unchanged.
  std::string prompt;
  uint8_t fortress;
  int32_t maxPosts;
  // The order must be the one WriteSettings uses, as each value is read where the one before it
  // ended.
  if (!(in.GetCountedString(&prompt) && in.GetByte(&fortress) && in.GetInt32(&maxPosts))) {
    return {EINVAL, "cannot read " + path + " (" + in.Error() + ")"};
  }
  fMorePrompt = std::move(prompt);
  fFortressMode = fortress != 0;
  if (maxPosts > 0) {
    fMaxPosts = maxPosts;
  } else {
    // Such a limit would remove every post, the new one included.
    kit::Log("%s holds max posts %d; kept %d", path.c_str(), int(maxPosts), int(fMaxPosts));
  }
  // The settings are already taken over at this point. The layout only adds what is missing and
  // does not write the settings file again.
  if (const char* missing = MissingPart()) {
    kit::Log("the data directory %s has no %s", fDir.Root().c_str(), missing);
    return LayOut();
  }
  return {};
}

SettingsStore::Outcome SettingsStore::Save() {
  // The file needs its directory, so a missing root is laid out first, and nothing is saved if
  // that fails.
  if (!fDir.IsDirectory(fDir.Root())) {
    Outcome outcome = LayOut();
    if (outcome.status != 0) return outcome;
  }
  return WriteSettings();
}

SettingsStore::Outcome SettingsStore::WriteSettings() {
  model::Encoder out;
  // Load reads these three values back in this order; a change here needs the same change there.
  out.PutCountedString(fMorePrompt);
  out.PutByte(fFortressMode ? 1 : 0);
  out.PutInt32(fMaxPosts);
  const std::string path = fDir.Path(model::kSettingsFileName);
  // A failure is logged by the data directory.
  kit::Status written = model::WriteRecordFile(fDir, path, out);
  if (written.ok()) return {};
  return Failed("cannot write " + path, written);
}

SettingsStore::Outcome SettingsStore::Failed(const std::string& what, const kit::Status& failure) {
  // The text is made from the converted status, so the number and the words in a reply agree.
  const int32_t status = WireStatus(failure);
  return {status, what + " (" + strerror(status) + ")"};
}

// Returns the first thing found missing, as words for the log line, or null when the layout is
// complete.
const char* SettingsStore::MissingPart() const {
  for (const char* folder : model::kBoardFolders) {
    if (!fDir.IsDirectory(fDir.Path(folder))) return folder;
  }
  for (const char* room : {model::kLobbyRoom, model::kMailRoom}) {
    // Asks for the settings file, not the directory, so a room left half made counts as missing.
    if (!fDir.Exists(fDir.Path(model::RoomSettingsFileName(room)))) return "first two rooms";
  }
  return nullptr;
}

SettingsStore::Outcome SettingsStore::LayOut() {
  kit::Log("laying out the data directory %s", fDir.Root().c_str());
  Outcome outcome;
  // Keeps the first failure only. The steps after it still run, so one bad path does not stop the
  // rest from being laid out.
  auto note = [&outcome](const kit::Status& status, const std::string& path) {
    if (!status.ok() && outcome.status == 0) outcome = Failed("cannot lay out " + path, status);
  };
  // The root comes first because everything below is created inside it.
  note(CreateDirectoriesLogged(fDir, fDir.Root()), fDir.Root());
  for (const char* directory : model::kBoardFolders) {
    note(CreateDirectoriesLogged(fDir, fDir.Path(directory)), fDir.Path(directory));
  }
  for (const std::string& path : model::FirstRunTextFiles()) {
    note(WriteTextIfMissing(path, model::PlaceholderText(path)), fDir.Path(path));
  }
  note(WriteRoomIfMissing(model::kLobbyRoom, kLobbyInformation),
       fDir.Path(model::RoomFolderName(model::kLobbyRoom)));
  note(WriteRoomIfMissing(model::kMailRoom, kMailInformation),
       fDir.Path(model::RoomFolderName(model::kMailRoom)));
  return outcome;
}

kit::Status SettingsStore::WriteTextIfMissing(const std::string& relative,
                                              const std::string& text) {
  const std::string path = fDir.Path(relative);
  // A text that is already there is kept, whatever it says.
  if (fDir.Exists(path)) return kit::Status::Ok();
  return fDir.ReplaceFile(path, text);
}

kit::Status SettingsStore::WriteRoomIfMissing(const std::string& name,
                                              const std::string& information) {
  kit::Status status;
  // A room directory without a settings file is not skipped; it gets one here.
  if (fDir.Exists(fDir.Path(model::RoomSettingsFileName(name)))) return status;
  // A failed write is logged by the record or the data directory.
  CRoom(name, information).Serialize('w', fDir, &status);
  return status;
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
  // A limit of 0 or less is ignored, as in Load, and the reply does not show it; GetMaxPosts tells
  // the limit in force.
  if (maxPosts > 0) fMaxPosts = maxPosts;
  return kit::Message(kit::kNone);
}

Reply SettingsStore::GetMorePrompt(const kit::Message&) {
  kit::Message reply(0);
  reply.AddString(kFieldMore, fMorePrompt);
  return reply;
}

Reply SettingsStore::UpdateMorePrompt(const kit::Message& request) {
  // Takes any text, an empty one included; the default prompt is set only when Load finds no
  // settings file.
  fMorePrompt = request.FindString(kFieldMore);
  return kit::Message(kit::kNone);
}

}  // namespace storage
