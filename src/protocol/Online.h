// Requests of the online registry: who is logged in, and which connection
// looper serves each of them. Codes, field names and reply shapes.
//
// The registry answers every request at once: it never waits on anyone, so
// a login, `w`, a chat or a door keystroke is never held up by the console or
// by a caller. Requests are sent synchronously, except 'ncco' from a
// connection looper, which is posted as a notice (kit::Messenger::PostNotice:
// queued even when the queue is full, so a connection never waits on it).
// "UserConnection" is a kit::Messenger naming a caller's connection looper;
// an empty messenger means "not online".
#pragma once

#include <cstdint>

#include "protocol/Code.h"

namespace online {

using protocol::Code;

// "LoginOK" is false when a caller with exactly this name is online.
inline constexpr uint32_t kLoggedIn = Code("lin_");  // "User" -> 0 "LoginOK"
// Registers a caller who has logged in. "Registered" is false, and nothing
// changes, when the name is registered already (two logins that passed
// 'lin_' at the same moment) or the board is shutting down ('dall'): that
// login must fail.
inline constexpr uint32_t kNewConnection =
    Code("nnco");  // "Username" "UserConnection" -> 'NONE' "Registered"
// Removes the entry of "Username", but only when "UserConnection" names the
// connection that registered it: a name is only a name, and a connection
// that ends must never log out someone else.
inline constexpr uint32_t kCloseConnection =
    Code("ncco");  // ["Username"] "UserConnection" -> 'NONE'
inline constexpr uint32_t kGetConnectionThread = Code("gcth");  // "Username" -> 0 "UserConnection"
inline constexpr uint32_t kWhosOnline = Code("wonl");           // -> 0 "OnlineList"

// The names online, in login order, each ended by "\n". Also re-arms the
// change notice (see kWatch).
inline constexpr uint32_t kGetOnlineNames = Code("gonl");  // -> 0 "Names"
// Ends the connection of the caller online as "Username" (the looper is
// stopped: whatever it waits for returns at once) and removes the entry at
// once. "Disconnected" is false when nobody was online under that name;
// "UserConnection" is the connection ended, for the sender to wait for it to
// be gone (it may be gone already).
inline constexpr uint32_t kDisconnect =
    Code("dcon");  // "Username" -> 'NONE' "Disconnected" "UserConnection"
// The shutdown: ends every connection as kDisconnect does, empties the
// registry and refuses every registration from then on. "Connections"
// (an owned std::vector<kit::Messenger>) are the connections ended.
inline constexpr uint32_t kDisconnectAll = Code("dall");  // -> 'NONE' "Connections"
// "Watcher" (a messenger) is told of changes from now on: after a change the
// registry posts it kOnlineChanged, a bare notice, and posts no other until
// the watcher has asked kGetOnlineNames, so a watcher that is busy (the
// console behind an open alert) gets one notice for any number of changes.
inline constexpr uint32_t kWatch = Code("wtch");          // "Watcher" -> 'NONE'
inline constexpr uint32_t kOnlineChanged = Code("onch");  // to the watcher, no fields

inline constexpr const char* kFieldUser = "User";
inline constexpr const char* kFieldUsername = "Username";
inline constexpr const char* kFieldUserConnection = "UserConnection";
inline constexpr const char* kFieldLoginOK = "LoginOK";
inline constexpr const char* kFieldOnlineList = "OnlineList";
inline constexpr const char* kFieldRegistered = "Registered";
inline constexpr const char* kFieldDisconnected = "Disconnected";
inline constexpr const char* kFieldNames = "Names";
inline constexpr const char* kFieldConnections = "Connections";
inline constexpr const char* kFieldWatcher = "Watcher";

}  // namespace online
