// Requests of the storage looper ("Storage"): codes and field names.
//
// Every request is sent synchronously, without time limit; the looper handles
// one at a time, in arrival order. A record a request hands to the looper
// travels as the message's own copy (AddLent<T>; the handler reads it with
// FindLent<T>), so nothing the sender holds is touched after the sender stops
// waiting, whatever stopped it. Records handed over in a reply travel as owned
// values (AddOwned; the requester takes them with TakeOwned<T>) and belong to
// the requester.
//
// Write requests ('adus', 'suse', 'npos', 'aroo', 'uroo', 'droo', 'froo' and
// 'seri' with mode 'w') add "Status" int32 to their reply: 0 when every write
// succeeded, otherwise the errno of one that failed or of why nothing was
// written (EEXIST for an 'adus' whose name is taken, ENOENT for a room that
// is not there). 'seri' with mode 'r' answers "Status" too, and
// "Error" (a line naming the file and what is wrong) when it fails.
//
// Room names are one name when they differ only in letter case or in
// leading spaces ("Lobby", "  lobby"): going to a room by name cannot tell
// them apart. An 'aroo' or a renaming 'uroo' whose name another room holds
// in that sense is refused with "Status" EEXIST and "TakenBy", the name of
// the room that holds it, as stored. A room may take a new spelling of its
// own name (a 'uroo' from "Case" to "case").
//
// "Nothing found" is the owned field left out of the reply, so a sender tests
// FindOwned<T>(field) != nullptr (or TakeOwned<T>(field) != nullptr).
//
// Reply codes: 'NONE' (kit::kNone) or 0, as noted per request. Three requests
// get no reply at all when a field is missing ('gnop' without "Room" or
// "User", 'kroo' without "TheUser", 'suse' without "User"): the sender is
// released with an empty reply (kit::SendStatus::kNoReply).
//
//   code    request fields                          reply
//   'adus'  "User" CUser                             'NONE' "Status"
//   'aroo'  "Room" CRoom                             'NONE' "Status" ["TakenBy" string]
//   'cdup'  "User" CUser                             0     "Duplicated" bool
//   'droo'  "RoomNum" int32                          'NONE' "Status"
//   'duse'  "UserNum" int32                          'NONE'
//   'froo'  "Roomname" "Username" string             'NONE' "Status"
//   'gfmo'  -                                        'NONE' "Mode" bool
//   'gmpo'  -                                        'NONE' "MaxPosts" int32
//   'gmpr'  -                                        0     "More" string
//   'gnop'  "Room" "User" string                     'NONE' "New" "Read" "Total" int32,
//                                                    or only "Num" int32 = -1
//   'gpos'  "Username" "Roomname" string,            'NONE' ["Post" owned CPost]
//           "Time" int64, "Dir" int16
//   'grli'  -                                        'NONE' "TheRoomsList" string
//   'groo'  "Direction" int16 and, as it needs,      0     ["Room" owned CRoom]
//           "RoomNum" int32, "RoomName" "CurrentRoom"
//           "TheUser" string, "TheTime" int64,           [with "WithCounts": as 'gnop']
//           optional "WithCounts" bool
//   'guli'  -                                        'NONE' "TheUsersList" string
//   'guse'  "Username" string or "UserNum" int32     0     ["User" owned CUser]
//   'kroo'  "TheUser" string                         'NONE' "TheRooms" string
//   'lok_'  "User" CUser (name, typed password)      0     "LoginOK" bool
//   'npos'  "Post" CPost, "Room" CRoom               'NONE' "Status"
//   'seri'  "Mode" int16 'w' | 'r'                   'NONE' "Status" ["Error" string]
//   'sfmo'  "Mode" bool                              'NONE'
//   'smpo'  "MaxPosts" int32                         'NONE'
//   'suse'  "User" CUser                             'NONE' "Status"
//   'umpr'  "More" string                            'NONE'
//   'uroo'  "RoomNum" int32, "Name" "Info" string,   'NONE' "Status" ["TakenBy" string]
//           optional "Time" int64 seconds with "Username" string
//   'wroo'  "RoomName" string                        'NONE' "RoomName" string
//           optional "Moves" bool                    [with it: "Moves" RoomMoves,
//                                                     "MovesNow" int64]
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "protocol/Code.h"

namespace storage {

using protocol::Code;

// --- Accounts ---------------------------------------------------------------
// Creates the account's user file, hashing the record's password; refused
// ("Status" EEXIST) when an account of that name exists, so one account can
// never replace another.
inline constexpr uint32_t kAddUser = Code("adus");  // "User" -> 'NONE'
// Whether an account of the record's user name exists (names compare byte for
// byte; an unusable name never exists).
inline constexpr uint32_t kDuplicateOK = Code("cdup");  // "User" -> 0 "Duplicated"
// Removes user number "UserNum" (its position in 'guli'); no such number
// changes nothing.
inline constexpr uint32_t kDeleteUser = Code("duse");  // "UserNum" -> 'NONE'
// Every user name in byte order, each followed by "\n"; kListError when the
// users directory cannot be read.
inline constexpr uint32_t kGetUsersList = Code("guli");  // -> 'NONE' "TheUsersList"
// The account named "Username", or, when that is missing or "", user number
// "UserNum" (missing: 0).
inline constexpr uint32_t kGetUser = Code("guse");  // "Username" | "UserNum" -> 0 ["User"]
// Whether the record's password (as typed) is the account's password. A
// stored password that is empty never matches.
inline constexpr uint32_t kLoginOK = Code("lok_");  // "User" -> 0 "LoginOK"
// Rewrites the account's user file; no reply without "User".
inline constexpr uint32_t kSaveUser = Code("suse");  // "User" -> 'NONE'

// --- Rooms ------------------------------------------------------------------
// Creates the room (directory and settings file). A room of that name, or of
// the same name in another case or with other leading spaces, is kept
// exactly as it is: "Status" EEXIST, "TakenBy" its name.
inline constexpr uint32_t kAddRoom = Code("aroo");  // "Room" -> 'NONE'
// Deletes room number "RoomNum" with all its posts. The first room and the
// Mail room are never deleted ("Status" EPERM): a caller whose room is
// removed is taken to the first room, and mail has nowhere else to go.
inline constexpr uint32_t kDeleteRoom = Code("droo");  // "RoomNum" -> 'NONE'
// Adds "Username" to the forgotten list of the existing room "Roomname" (the
// Lobby and the Mail room cannot be forgotten).
inline constexpr uint32_t kForgetRoom = Code("froo");  // "Roomname" "Username" -> 'NONE'
// Every room name in byte order, each followed by "\n"; kListError when the
// rooms directory cannot be read.
inline constexpr uint32_t kGetRoomsList = Code("grli");  // -> 'NONE' "TheRoomsList"
// A room chosen by "Direction" (kDirection* below); absent "Room" when none.
inline constexpr uint32_t kGetRoom = Code("groo");  // "Direction" ... -> 0 ["Room"]
// With "WithCounts" true, 'groo' (for the room it answers, when it answers
// one) and 'kroo' (for "CurrentRoom") also answer what 'gnop' would for
// that room and "TheUser", counted as the request is served: the room
// prompt that follows needs no 'gnop' of its own.
// The caller's overview of rooms with and without unread posts, and of the
// forgotten ones; kKnownRoomsError when the rooms directory cannot be read.
// No reply without "TheUser".
inline constexpr uint32_t kKnownRooms = Code("kroo");  // "TheUser" -> 'NONE' "TheRooms"
// Renames room number "RoomNum" to "Name" and sets its information to
// "Info"; with "Time" (seconds since 1970) and "Username" also raises that
// user's read time to Time * 1,000,000. An empty "Name", an unusable name,
// or a name another room holds (ignoring case and leading spaces: "Status"
// EEXIST, "TakenBy" that room's name) changes nothing.
inline constexpr uint32_t kUpdateRoom =
    Code("uroo");  // "RoomNum" "Name" "Info" ["Time" "Username"] -> 'NONE'
// Where a caller's room is now: "RoomName" is the name the room had when the
// caller entered it; the reply's "RoomName" is that name while the room
// exists, the name it was renamed to since the board started (following
// every later rename), or "" when it was removed.
inline constexpr uint32_t kWhereIsRoom = Code("wroo");  // "RoomName" -> 'NONE' "RoomName"
// The count of rooms removed or renamed since the storage started, raised by
// the storage looper before it answers the request that made the change; any
// thread may read it. A 'wroo' with "Moves" true is also answered with it
// and with its value as the answer was made ("MovesNow"): while it stays at
// the value a caller's last answer came with, that caller's room is still
// where the answer said, and there is no need to ask again.
using RoomMoves = std::shared_ptr<const std::atomic<uint64_t>>;

// --- Posts ------------------------------------------------------------------
// Counts the posts of room "Room" visible to "User": "New" (newer than the
// user's read time), "Read" and "Total" (every post file, visible or not).
// Only "Num" = -1 when the room cannot be opened. No reply without "Room" or
// "User".
inline constexpr uint32_t kGetNumOfPosts =
    Code("gnop");  // "Room" "User" -> 'NONE' "New" "Read" "Total" | "Num"
// One post of "Roomname" visible to "Username", chosen by "Dir" (kDir* below)
// and "Time" (microseconds); absent "Post" when none.
inline constexpr uint32_t kGetPost =
    Code("gpos");  // "Username" "Roomname" "Time" "Dir" -> 'NONE' ["Post"]
// Writes the post into the room named by the record and trims the room to its
// limit. A post whose time is taken in that room gets the next free
// microsecond (the lent post itself is not changed).
inline constexpr uint32_t kAddPost = Code("npos");  // "Post" "Room" -> 'NONE'

// --- Board settings ---------------------------------------------------------
// Mode 'w' saves the board settings; any other value loads them (start-up
// sends 'r'). A load that finds no settings file lays out what is missing of
// the data directory and then writes the settings file.
inline constexpr uint32_t kSerialize = Code("seri");        // "Mode" int16 -> 'NONE'
inline constexpr uint32_t kGetFortressMode = Code("gfmo");  // -> 'NONE' "Mode"
inline constexpr uint32_t kSetFortressMode = Code("sfmo");  // "Mode" -> 'NONE'
inline constexpr uint32_t kGetMaxPosts = Code("gmpo");      // -> 'NONE' "MaxPosts"
// Values of 0 or less change nothing.
inline constexpr uint32_t kSetMaxPosts = Code("smpo");       // "MaxPosts" -> 'NONE'
inline constexpr uint32_t kGetMorePrompt = Code("gmpr");     // -> 0 "More"
inline constexpr uint32_t kUpdateMorePrompt = Code("umpr");  // "More" -> 'NONE'

// --- Field names ------------------------------------------------------------
inline constexpr const char* kFieldUser = "User";  // CUser (lent or owned); 'gnop' string
inline constexpr const char* kFieldRoom = "Room";  // CRoom (lent or owned); 'gnop' string
inline constexpr const char* kFieldPost = "Post";  // CPost (lent or owned)
inline constexpr const char* kFieldDuplicated = "Duplicated";      // bool
inline constexpr const char* kFieldLoginOK = "LoginOK";            // bool
inline constexpr const char* kFieldUserNum = "UserNum";            // int32
inline constexpr const char* kFieldUsername = "Username";          // string
inline constexpr const char* kFieldTheUsersList = "TheUsersList";  // string
inline constexpr const char* kFieldRoomNum = "RoomNum";            // int32
inline constexpr const char* kFieldRoomname = "Roomname";          // string ('froo', 'gpos')
inline constexpr const char* kFieldRoomName = "RoomName";          // string ('groo', 'wroo')
inline constexpr const char* kFieldCurrentRoom = "CurrentRoom";    // string
inline constexpr const char* kFieldTheUser = "TheUser";            // string
inline constexpr const char* kFieldTheTime = "TheTime";            // int64 microseconds
inline constexpr const char* kFieldDirection = "Direction";        // int16
inline constexpr const char* kFieldTheRoomsList = "TheRoomsList";  // string
inline constexpr const char* kFieldTheRooms = "TheRooms";          // string
inline constexpr const char* kFieldName = "Name";                  // string
inline constexpr const char* kFieldInfo = "Info";                  // string
inline constexpr const char* kFieldTime = "Time";    // int64: 'gpos' microseconds, 'uroo' seconds
inline constexpr const char* kFieldDir = "Dir";      // int16
inline constexpr const char* kFieldNew = "New";      // int32
inline constexpr const char* kFieldRead = "Read";    // int32
inline constexpr const char* kFieldTotal = "Total";  // int32
inline constexpr const char* kFieldNum = "Num";      // int32, -1
inline constexpr const char* kFieldMode = "Mode";    // 'seri' int16; 'gfmo' 'sfmo' bool
inline constexpr const char* kFieldMaxPosts = "MaxPosts";  // int32
inline constexpr const char* kFieldMore = "More";          // string
inline constexpr const char* kFieldStatus = "Status";      // int32: 0 or an errno
inline constexpr const char* kFieldError = "Error";        // string
inline constexpr const char* kFieldTakenBy = "TakenBy";    // string ('aroo', 'uroo')
inline constexpr const char* kFieldMoves = "Moves";        // 'wroo': bool asked, RoomMoves answered
inline constexpr const char* kFieldWithCounts = "WithCounts";  // bool ('groo', 'kroo')
inline constexpr const char* kFieldMovesNow = "MovesNow";      // int64 ('wroo')

// --- Values -----------------------------------------------------------------
// 'seri' "Mode" (only the low byte counts).
inline constexpr int16_t kModeWrite = 'w';
inline constexpr int16_t kModeRead = 'r';

// 'groo' "Direction".
inline constexpr int16_t kDirectionNumber = '#';  // "RoomNum": room number RoomNum
// Goto: marks "CurrentRoom" read by "TheUser" up to "TheTime" (0: now), then
// the next room whose name contains "RoomName" (ignoring case, wrapping round,
// the current room when none matches) or, without "RoomName", the next room
// after the current one with new posts for the user (room 0 when there is
// none). The room returned is taken off the user's forgotten list.
inline constexpr int16_t kDirectionNext = 'n';
inline constexpr int16_t kDirectionSkip = 's';   // as 'n', without marking read
inline constexpr int16_t kDirectionExact = 'v';  // "RoomName": the room of exactly this name
// "RoomName": the room whose name is the same but for letter case and leading
// spaces (the one that takes the name from a new room), exact match first.
inline constexpr int16_t kDirectionSameName = 'c';
inline constexpr int16_t kDirectionUngoto = 'p';  // room 0 (as any other value)
inline constexpr int16_t kDirectionFirst = 'x';   // room 0

// 'gpos' "Dir": forward gives the first visible post newer than "Time",
// backward the last visible post older than "Time"; other values give none.
inline constexpr int16_t kDirForward = 'f';
inline constexpr int16_t kDirNew = 'n';  // forward
inline constexpr int16_t kDirReverse = 'r';
inline constexpr int16_t kDirOld = 'o';  // backward

// 'gnop' "Num" when the room cannot be opened.
inline constexpr int32_t kNoRoom = -1;

// Texts of failed listings.
inline constexpr const char* kListError = "ERROR\n";  // 'guli', 'grli'
inline constexpr const char* kKnownRoomsError =
    "\n\nThere has been an error processing your request.  Please try again later.\n\n";

}  // namespace storage
