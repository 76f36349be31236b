// The names of the data directory's files and folders, relative to its root:
// the one place that knows them.
//
//   TarnSettingsFile                       the board settings
//   ssh_host_ed25519_key                   the SSH front door's host key
//   users/<name>                           one user file per account
//   rooms/<room>/ RoomSettings             a room's settings file
//   rooms/<room>/<post time in decimal>    one post file per message
//   banners/<name>, help/<topic>           texts shown to callers
//   doors/<door>/<door>                    door programs
//   run/doors.socket                       the door service's socket
//
// The door service reads doors/ and keeps run/ through the paths the wiring
// builds from these names: it may not include this layer.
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
inline constexpr const char* kSshHostKeyFileName = "ssh_host_ed25519_key";

// The two rooms every board has. The leading spaces sort them first in byte
// order (the Lobby is room 0, the Mail room room 1) and keep a caller from
// naming them.
inline constexpr const char* kLobbyRoom = "  Lobby";
inline constexpr const char* kMailRoom = " Mail";

// The banners shown at connect and at logout, and the help topics a first run
// writes: "help" is the topic of a bare help command.
inline constexpr const char* kWelcomeBanner = "welcome";
inline constexpr const char* kGoodbyeBanner = "goodbye";
inline constexpr const char* kHelpTopic = "help";
inline constexpr const char* kAboutTopic = "about";

inline constexpr const char* kUsersFolder = "users";
inline constexpr const char* kRoomsFolder = "rooms";
inline constexpr const char* kBannersFolder = "banners";
inline constexpr const char* kHelpFolder = "help";
inline constexpr const char* kDoorsFolder = "doors";
// Every folder a board holds, in the order a first run creates them.
inline constexpr const char* kBoardFolders[] = {kRoomsFolder, kBannersFolder, kHelpFolder,
                                                kDoorsFolder, kUsersFolder};
// The door service's own folder (made when it starts, mode 0700): its socket
// and each stdio door visit's folder.
inline constexpr const char* kRunFolder = "run";
inline constexpr const char* kDoorsSocketName = "doors.socket";

std::string UserFileName(std::string_view user);          // "users/" + user
std::string RoomFolderName(std::string_view room);        // "rooms/" + room
std::string RoomSettingsFileName(std::string_view room);  // "rooms/" + room + "/ RoomSettings"
std::string PostFileName(std::string_view room, int64_t time);  // "rooms/" + room + "/" + time
std::string BannerFileName(std::string_view banner);            // "banners/" + banner
std::string HelpFileName(std::string_view topic);               // "help/" + topic

// The data directory when none is given: "Tarn/" in $HOME, or in the user's
// home from the password database when $HOME is unset or empty, or in ".".
std::string DefaultDataDirectory();

}  // namespace model
