// The board's door service ("Doors") and the messages that cross a door
// program's socket: codes and field names.
//
// A door program connects to the Unix socket named by TARN_SOCKET and
// exchanges flattened messages (kit/FlatMessage.h) in frames
// (kit/LocalSocket.h). Requests on the socket carry "Serial" int32, chosen by
// the side that asks; the answer carries the same "Serial".
#pragma once

#include <cstdint>

#include "protocol/Code.h"

namespace doors {

using protocol::Code;

// --- From a caller's user thread to the door service -------------------------
// Starts the door unless a process the board started for it runs already.
// "Launched" is false when it cannot be started (no such door, no executable,
// a name that leads outside the doors directory).
inline constexpr uint32_t kLaunchDoor = Code("ldoo");  // "DoorName" -> 'NONE' "Launched"
// "Stdio" is true for a door that runs on a pseudo-terminal (door.conf
// "type=stdio"): nothing is started yet, the caller's visit is kRunStdioDoor.
//
// Hands the caller to the running door: 'sdoo' goes to the door, and its
// answer comes back. "Answered" is false when the door did not answer within
// the limit (kHandOverLimitUsecs unless the board was told otherwise) or is
// gone; "theThreadName" is the door's. Always answered within the limit.
// "Connection" and "LaunchText" (a connection request writing the text that
// says the door has opened): once the door answers, the text is queued to
// that connection before the answer, and so before anything the door then
// sends the caller.
inline constexpr uint32_t kHandOver =
    Code("hdoo");  // "DoorName" "UserName" "Connection" "LaunchText" -> 'NONE' "Answered"
                   // ["theThreadName"]
// Whether the thread the door named for this caller still runs.
inline constexpr uint32_t kThreadAlive =
    Code("tdoo");  // "UserName" "theThreadName" -> 'NONE' "Alive"
// Runs a stdio door for the caller and answers when the visit is over (the
// program ended, the caller hung up or stopped waiting). "Descriptor" is the
// caller's socket as 'gend' gave it (kit::SharedFd), "Pending" the bytes with
// it; "Node" the connection number. "Launched" false: it could not start.
inline constexpr uint32_t kRunStdioDoor =
    Code("rsdo");  // "DoorName" "UserName" "Descriptor" "Pending" "ScreenWidth" "PageLength" "Node"
                   // -> 'NONE' "Launched"
// Posted when the caller leaves the door: the door may no longer address it.
inline constexpr uint32_t kEndVisit = Code("edoo");  // "UserName"

// --- On a door's socket ---------------------------------------------------------
// Board to door: serve this caller. The door answers with 'NONE' and
// "theThreadName".
inline constexpr uint32_t kStartDoor = Code("sdoo");  // "UserName" "Serial"
// Door to board: the named thread has ended (the caller left the door).
inline constexpr uint32_t kThreadEnded = Code("tend");  // "theThreadName"
// Door to board: 'gcha', 'sstr' and 'gend' with "UserName" and "Serial", as a
// connection looper takes them (protocol/Connection.h). The answer is the
// looper's, with "Serial"; 'gend' brings the caller's socket beside it. A
// request for a caller not handed to this door, or whose connection is gone,
// is answered with the bare '_QRQ' and "Serial".

inline constexpr const char* kFieldDoorName = "DoorName";
inline constexpr const char* kFieldUserName = "UserName";
inline constexpr const char* kFieldThreadName = "theThreadName";
inline constexpr const char* kFieldSerial = "Serial";
inline constexpr const char* kFieldLaunched = "Launched";
inline constexpr const char* kFieldAnswered = "Answered";
inline constexpr const char* kFieldAlive = "Alive";
inline constexpr const char* kFieldStdio = "Stdio";
inline constexpr const char* kFieldDescriptor = "Descriptor";
inline constexpr const char* kFieldPending = "Pending";
inline constexpr const char* kFieldScreenWidth = "ScreenWidth";
inline constexpr const char* kFieldPageLength = "PageLength";
inline constexpr const char* kFieldNode = "Node";
inline constexpr const char* kFieldConnection = "Connection";
inline constexpr const char* kFieldLaunchText = "LaunchText";

// The environment variable that names the board's door socket.
inline constexpr const char* kSocketVariable = "TARN_SOCKET";
// How long a caller waits for a door to answer 'sdoo', unless the board is
// told otherwise.
inline constexpr int64_t kHandOverLimitUsecs = 60 * 1000 * 1000;

}  // namespace doors
