// Requests of the storage looper ("Storage"): codes and field names.
//
// Every request is sent synchronously. Records lent in a request travel as
// plain pointers (AddPointer), valid while the sender waits; records handed
// over in a reply travel as owned values (AddOwned / TakeOwned) and belong to
// the requester.
#pragma once

#include <cstdint>

#include "kit/Message.h"

namespace storage {

using kit::Code;

inline constexpr uint32_t kAddUser = Code("adus");          // "User" -> 'NONE'
inline constexpr uint32_t kAddRoom = Code("aroo");          // "Room" -> 'NONE'
inline constexpr uint32_t kDuplicateOK = Code("cdup");      // "User" -> 0 "Duplicated"
inline constexpr uint32_t kDeleteRoom = Code("droo");       // "RoomNum" -> 'NONE'
inline constexpr uint32_t kDeleteUser = Code("duse");       // "UserNum" -> 'NONE'
inline constexpr uint32_t kForgetRoom = Code("froo");       // "Roomname" "Username" -> 'NONE'
inline constexpr uint32_t kGetFortressMode = Code("gfmo");  // -> 'NONE' "Mode"
inline constexpr uint32_t kGetMaxPosts = Code("gmpo");      // -> 'NONE' "MaxPosts"
inline constexpr uint32_t kGetMorePrompt = Code("gmpr");    // -> 0 "More"
inline constexpr uint32_t kGetNumOfPosts =
    Code("gnop");  // "Room" "User" -> 'NONE' "New" "Read" "Total" | "Num"
inline constexpr uint32_t kGetPost =
    Code("gpos");  // "Username" "Roomname" "Time" "Dir" -> 'NONE' "Post"
inline constexpr uint32_t kGetRoomsList = Code("grli");      // -> 'NONE' "TheRoomsList"
inline constexpr uint32_t kGetRoom = Code("groo");           // "Direction" ... -> 0 "Room"
inline constexpr uint32_t kGetUsersList = Code("guli");      // -> 'NONE' "TheUsersList"
inline constexpr uint32_t kGetUser = Code("guse");           // "Username" | "UserNum" -> 0 "User"
inline constexpr uint32_t kKnownRooms = Code("kroo");        // "TheUser" -> 'NONE' "TheRooms"
inline constexpr uint32_t kLoginOK = Code("lok_");           // "User" -> 0 "LoginOK"
inline constexpr uint32_t kAddPost = Code("npos");           // "Post" "Room" -> 'NONE'
inline constexpr uint32_t kSerialize = Code("seri");         // "Mode" int16 'w' | 'r' -> 'NONE'
inline constexpr uint32_t kSetFortressMode = Code("sfmo");   // "Mode" -> 'NONE'
inline constexpr uint32_t kSetMaxPosts = Code("smpo");       // "MaxPosts" -> 'NONE'
inline constexpr uint32_t kSaveUser = Code("suse");          // "User" -> 'NONE'
inline constexpr uint32_t kUpdateMorePrompt = Code("umpr");  // "More" -> 'NONE'
inline constexpr uint32_t kUpdateRoom =
    Code("uroo");  // "RoomNum" "Name" "Info" ["Time" "Username"] -> 'NONE'

// Field names.
inline constexpr const char* kFieldUser = "User";
inline constexpr const char* kFieldRoom = "Room";
inline constexpr const char* kFieldPost = "Post";
inline constexpr const char* kFieldMore = "More";
inline constexpr const char* kFieldMode = "Mode";
inline constexpr const char* kFieldMaxPosts = "MaxPosts";

}  // namespace storage
