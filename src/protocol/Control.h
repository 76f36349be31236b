// The board's control socket: what tarnctl asks of a running board, and the
// answer. Codes and field names.
//
// The socket is <data directory>/run/control.socket, mode 0600 in a 0700
// folder; the board serves only a peer of its own user or root (SO_PEERCRED).
// One connection carries one request and its answer, each one flattened
// message in a frame (kit/FlatMessage.h, kit/LocalSocket.h).
#pragma once

#include <cstdint>

#include "protocol/Code.h"

namespace control {

using protocol::Code;

inline constexpr const char* kSocketName = "control.socket";  // in the data directory's run/

// A console action: "Command" is one of the commands below, "Name" the
// account or room it is about, "Value" its argument ("NewName" for a
// rename), "Text" what tarnctl read from its standard input (a password, a
// biography, a room's information).
//   -> 'NONE' "Status" (0 done; 1 refused: "Error" says why, one line)
//      and what the command shows (the fields below).
inline constexpr uint32_t kRequest = Code("ctlr");

inline constexpr const char* kFieldCommand = "Command";
inline constexpr const char* kFieldName = "Name";
inline constexpr const char* kFieldValue = "Value";
inline constexpr const char* kFieldNewName = "NewName";
inline constexpr const char* kFieldText = "Text";

inline constexpr const char* kFieldStatus = "Status";
inline constexpr const char* kFieldError = "Error";
// Listings: one "\n"-ended name per item.
inline constexpr const char* kFieldItems = "Items";
// An account ("user show").
inline constexpr const char* kFieldLogin = "Login";
inline constexpr const char* kFieldWidth = "Width";
inline constexpr const char* kFieldLength = "Length";
inline constexpr const char* kFieldTwit = "Twit";
inline constexpr const char* kFieldLoggedIn = "LoggedIn";
inline constexpr const char* kFieldBio = "Bio";
// A room ("room show").
inline constexpr const char* kFieldRoomName = "RoomName";
inline constexpr const char* kFieldInfo = "Info";
// The board settings ("settings").
inline constexpr const char* kFieldFortress = "Fortress";
inline constexpr const char* kFieldMore = "More";
inline constexpr const char* kFieldMaxPosts = "MaxPosts";

// The commands ("Command").
inline constexpr const char* kWho = "who";                     // -> "Items"
inline constexpr const char* kKick = "kick";                   // "Name"
inline constexpr const char* kUsers = "users";                 // -> "Items"
inline constexpr const char* kUserShow = "user show";          // "Name" -> the account's fields
inline constexpr const char* kUserAdd = "user add";            // "Name" "Text": the password
inline constexpr const char* kUserDelete = "user delete";      // "Name"
inline constexpr const char* kUserPassword = "user password";  // "Name" "Text"
// "Name", "Value" "width" | "length" | "twit" | "bio", and "Text": the
// number, "on" or "off", or the biography.
inline constexpr const char* kUserSet = "user set";
inline constexpr const char* kRooms = "rooms";             // -> "Items"
inline constexpr const char* kRoomShow = "room show";      // "Name" -> the room's fields
inline constexpr const char* kRoomAdd = "room add";        // "Name"
inline constexpr const char* kRoomRename = "room rename";  // "Name" "NewName"
inline constexpr const char* kRoomDelete = "room delete";  // "Name"
inline constexpr const char* kRoomInfo = "room info";      // "Name" "Text"
inline constexpr const char* kSettings = "settings";       // -> the settings' fields
// "Value" "fortress" | "more" | "max-posts", and "Text": "on" or "off",
// the prompt, the number.
inline constexpr const char* kSettingsSet = "settings set";
// The Quit sequence: answered at once, before it starts; the board then
// exits.
inline constexpr const char* kQuit = "quit";
// Run by tarnctl itself on the data directory's files, not sent to the board.
inline constexpr const char* kTextsInstall = "texts install";

}  // namespace control
