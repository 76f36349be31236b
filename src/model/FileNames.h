// The names of the data directory's files and folders, relative to its root:
// the one place that knows them.
//
//   TarnSettingsFile                       the board settings
//   users/<name>                           one user file per account
//   rooms/<room>/ RoomSettings             a room's settings file
//   rooms/<room>/<post time in decimal>    one post file per message
//   banners/<name>, help/<topic>           texts shown to callers
//   doors/<door>/<door>                    door programs
//
// Plain functions of their arguments; safe from any thread. Whether a name is
// usable as one file name is for the caller to check (kit::IsUsableName).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace model {

inline constexpr const char* kSettingsFileName = "TarnSettingsFile";
inline constexpr const char* kRoomSettingsFileName = " RoomSettings";

inline constexpr const char* kUsersFolder = "users";
inline constexpr const char* kRoomsFolder = "rooms";
inline constexpr const char* kBannersFolder = "banners";
inline constexpr const char* kHelpFolder = "help";
inline constexpr const char* kDoorsFolder = "doors";
// Every folder a board holds, in the order a first run creates them.
inline constexpr const char* kBoardFolders[] = {kRoomsFolder, kBannersFolder, kHelpFolder,
                                                kDoorsFolder, kUsersFolder};

std::string UserFileName(std::string_view user);          // "users/" + user
std::string RoomFolderName(std::string_view room);        // "rooms/" + room
std::string RoomSettingsFileName(std::string_view room);  // "rooms/" + room + "/ RoomSettings"
std::string PostFileName(std::string_view room, int64_t time);  // "rooms/" + room + "/" + time

}  // namespace model
