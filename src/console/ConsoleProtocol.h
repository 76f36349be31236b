// Registry requests of the console looper: codes and field names.
//
// All are sent synchronously. "UserConnection" is a kit::Messenger naming the
// caller's connection looper; an empty messenger means "not online".
#pragma once

#include <cstdint>

#include "kit/Message.h"

namespace console {

using kit::Code;

inline constexpr uint32_t kLoggedIn = Code("lin_");         // "User" -> 0 "LoginOK"
inline constexpr uint32_t kNewConnection = Code("nnco");    // "Username" "UserConnection" -> 'NONE'
inline constexpr uint32_t kCloseConnection = Code("ncco");  // ["Username"] -> 'NONE'
inline constexpr uint32_t kGetConnectionThread = Code("gcth");  // "Username" -> 0 "UserConnection"
inline constexpr uint32_t kWhosOnline = Code("wonl");           // -> 0 "OnlineList"

inline constexpr const char* kFieldUser = "User";
inline constexpr const char* kFieldUsername = "Username";
inline constexpr const char* kFieldUserConnection = "UserConnection";
inline constexpr const char* kFieldLoginOK = "LoginOK";
inline constexpr const char* kFieldOnlineList = "OnlineList";

}  // namespace console
