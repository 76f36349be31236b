/*
 * Builds data paths by joining a folder and a name with one slash; a room's files take two such
 * joins. Names go in unchanged, so a slash inside one would add a path level. Only the default
 * directory depends on the process's environment and user.
 */
#include "model/FileNames.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "kit/Files.h"

namespace model {

namespace {

std::string Join(std::string_view folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder).append("/").append(name);
  return path;
}

}  // namespace

std::string UserFileName(std::string_view user) {
  return Join(kUsersFolder, user);
}

std::string RoomFolderName(std::string_view room) {
  return Join(kRoomsFolder, room);
}

std::string RoomSettingsFileName(std::string_view room) {
  return Join(RoomFolderName(room), kRoomSettingsFileName);
}

std::string PostFileName(std::string_view room, int64_t time) {
  return Join(RoomFolderName(room), std::to_string(time));
}

std::string BannerFileName(std::string_view banner) {
  return Join(kBannersFolder, banner);
}

std::string HelpFileName(std::string_view topic) {
  return Join(kHelpFolder, topic);
}

std::string DefaultDataDirectory() {
  const char* home = std::getenv("HOME");
  std::string base = home && *home ? home : "";
  if (base.empty()) {
    // A null entry leaves base empty, which ends in "."; otherwise the string copies pw_dir, whose
    // storage a later getpwuid may overwrite.
    if (const passwd* pw = getpwuid(getuid())) base = pw->pw_dir;
  }
  return kit::JoinPath(base.empty() ? "." : base, "Tarn/");
}

}  // namespace model
