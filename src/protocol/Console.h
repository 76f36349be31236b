// Registry requests of the console looper: codes and field names.
//
// The registry requests are sent synchronously, except 'ncco' from a
// connection looper, which is posted as a notice (kit::Messenger::PostNotice:
// queued even when the console's queue is full, so a connection never waits
// on the console). "UserConnection" is a kit::Messenger naming the caller's
// connection looper; an empty messenger means "not online".
#pragma once

#include <cstdint>

#include "protocol/Code.h"

namespace console {

using protocol::Code;

inline constexpr uint32_t kLoggedIn = Code("lin_");  // "User" -> 0 "LoginOK"
// Registers a caller who has logged in. "Registered" is false, and nothing
// changes, when the name is registered already (two logins that passed
// 'lin_' at the same moment): that login must fail.
inline constexpr uint32_t kNewConnection =
    Code("nnco");  // "Username" "UserConnection" -> 'NONE' "Registered"
// Removes the registry entry of "Username", but only when "UserConnection"
// names the connection that registered it: a name is only a name, and a
// connection that ends must never log out someone else.
inline constexpr uint32_t kCloseConnection =
    Code("ncco");  // ["Username"] "UserConnection" -> 'NONE'
inline constexpr uint32_t kGetConnectionThread = Code("gcth");  // "Username" -> 0 "UserConnection"
inline constexpr uint32_t kWhosOnline = Code("wonl");           // -> 0 "OnlineList"

// Controls and notices: they change nothing a sender waits for, and are
// answered with nothing (a synchronous sender is released with an empty
// reply).
inline constexpr uint32_t kQuitButton = Code("qbut");  // the Quit sequence: the board shuts down
inline constexpr uint32_t kUserAdded = Code("adus");   // a caller created an account
inline constexpr uint32_t kRoomAdded = Code("aroo");   // a caller created a room

// The window's controls, posted by the view. The three lists carry their new
// "Selection" (-1 for none), the Fortress box its "Ticked" state.
inline constexpr uint32_t kAllUsersSelected = Code("ause");     // "Selection"
inline constexpr uint32_t kOnlineUsersSelected = Code("ouse");  // "Selection"
inline constexpr uint32_t kRoomSelected = Code("rsel");         // "Selection"
inline constexpr uint32_t kKickPressed = Code("kuse");
inline constexpr uint32_t kNewUserPressed = Code("aunu");
inline constexpr uint32_t kDeleteUserPressed = Code("duse");
inline constexpr uint32_t kNewRoomPressed = Code("rnro");
inline constexpr uint32_t kDeleteRoomPressed = Code("droo");
inline constexpr uint32_t kApplyPressed = Code("sapp");
inline constexpr uint32_t kRevertPressed = Code("srev");
inline constexpr uint32_t kFortressToggled = Code("fbox");  // "Ticked"
// The operator edited a field or text view ("Text") or ticked a box that
// sends nothing of its own ("Ticked"); "Control" is its view name. The
// console only records it: the contents are read when a button is pressed.
inline constexpr uint32_t kControlEdited = Code("cedt");  // "Control" "Text" | "Ticked"

inline constexpr const char* kFieldUser = "User";
inline constexpr const char* kFieldUsername = "Username";
inline constexpr const char* kFieldUserConnection = "UserConnection";
inline constexpr const char* kFieldLoginOK = "LoginOK";
inline constexpr const char* kFieldOnlineList = "OnlineList";
inline constexpr const char* kFieldRegistered = "Registered";
inline constexpr const char* kFieldSelection = "Selection";
inline constexpr const char* kFieldTicked = "Ticked";
inline constexpr const char* kFieldControl = "Control";
inline constexpr const char* kFieldText = "Text";

}  // namespace console
