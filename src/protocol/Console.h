// Requests of the console looper: codes and field names.
//
// Nobody waits on the console: callers, the board and the registry only post
// to it (an alert may hold it for as long as the sysop takes). Who is online
// is the online registry's (protocol/Online.h).
#pragma once

#include <cstdint>

#include "protocol/Code.h"

namespace console {

using protocol::Code;

// Controls and notices: they change nothing a sender waits for, are posted
// as notices (kit::Messenger::PostNotice) and answered with nothing.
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
// The Quit button: asks first when anyone is online, then kQuitButton's
// Quit sequence.
inline constexpr uint32_t kQuitPressed = Code("qprs");
// The operator edited a field or text view ("Text") or ticked a box that
// sends nothing of its own ("Ticked"); "Control" is its view name. The
// console only records it: the contents are read when a button is pressed.
inline constexpr uint32_t kControlEdited = Code("cedt");  // "Control" "Text" | "Ticked"

inline constexpr const char* kFieldSelection = "Selection";
inline constexpr const char* kFieldTicked = "Ticked";
inline constexpr const char* kFieldControl = "Control";
inline constexpr const char* kFieldText = "Text";

}  // namespace console
