// The board as a whole: the names of the threads that components look up by
// name, the capacity of every looper's queue, and the rule for names a caller
// may never take.
#pragma once

#include <cstddef>
#include <string_view>

namespace app {

// Every looper's queue holds this many messages; a sender to a full queue
// waits (synchronous) or fails at once (posted).
inline constexpr size_t kQueueCapacity = 100;

// Thread names: every thread the board spawns carries one of these, or is a
// caller's (below). The console's Quit sequence finds the listener by its
// name and the callers who have not logged in by the prefix; a caller's user
// thread is renamed to the user name at login, and its connection looper is
// named by the decimal connection number.
inline constexpr const char* kApplicationThread = "Tarn";
inline constexpr const char* kListenThread = "Listen";
inline constexpr const char* kStorageThread = "Storage";
// The storage's group commit, and the pool that checks typed passwords.
inline constexpr const char* kCommitThread = "Commit";
inline constexpr const char* kVerifierThread = "Verifier";
inline constexpr const char* kConsoleThread = "Console";
// The online registry: who is logged in and where each caller's connection is.
inline constexpr const char* kOnlineThread = "Online";
// A short-lived worker of the console's (a password hash for an account edit).
inline constexpr const char* kConsoleWorkThread = "ConsoleWork";
inline constexpr const char* kControlThread = "Control";  // the control socket's service
inline constexpr const char* kSignalsThread = "Signals";
// The door service and its helpers.
inline constexpr const char* kDoorsThread = "Doors";
inline constexpr const char* kDoorListenThread = "DoorListen";
inline constexpr const char* kDoorReadThread = "DoorRead";
inline constexpr const char* kDoorRequestThread = "DoorRequest";
inline constexpr const char* kStdioDoorThread = "StdioDoor";
// The SSH door's accept loop, each SSH caller's handshake, and the relays
// that move their bytes.
inline constexpr const char* kSshListenThread = "SshListen";
inline constexpr const char* kSshCallerThread = "SshCaller";
inline constexpr const char* kSshRelayThread = "SshRelay";
// The web terminal's accept loop and each web caller's relay.
inline constexpr const char* kWebListenThread = "WebListen";
inline constexpr const char* kWebCallerThread = "WebCaller";
// The platform layer's own threads, which it names itself (it includes
// nothing of ours): kit::kWakerThread and kit::kGiveBackThread, spelled
// again here so that no account takes them; the app tests hold the two
// spellings to each other.
inline constexpr const char* kWakerThread = "Waker";
inline constexpr const char* kGiveBackThread = "GiveBack";

// Every fixed thread name above.
inline constexpr std::string_view kBoardThreadNames[] = {
    kApplicationThread, kListenThread,    kStorageThread,     kCommitThread,    kVerifierThread,
    kConsoleThread,     kOnlineThread,    kConsoleWorkThread, kSignalsThread,   kDoorsThread,
    kDoorListenThread,  kDoorReadThread,  kDoorRequestThread, kStdioDoorThread, kSshListenThread,
    kSshCallerThread,   kWebListenThread, kWebCallerThread,   kWakerThread,     kGiveBackThread,
    kControlThread,     kSshRelayThread};

inline constexpr std::string_view kNewConnectionPrefix = "NewConnection";

// True for "NewConnection" followed by one or more decimal digits: the user
// thread of a caller who has not logged in.
constexpr bool IsPreLoginThreadName(std::string_view name) {
  if (name.size() <= kNewConnectionPrefix.size() ||
      name.substr(0, kNewConnectionPrefix.size()) != kNewConnectionPrefix) {
    return false;
  }
  for (char c : name.substr(kNewConnectionPrefix.size()))
    if (c < '0' || c > '9') return false;
  return true;
}

// True for a name that one of the board's own threads carries: the fixed
// thread names and "NewConnection" + digits. A user thread takes its user's
// name at login, so no account may be called like this: the registry and the
// Quit sequence find threads by these names.
constexpr bool IsBoardThreadName(std::string_view name) {
  for (std::string_view fixed : kBoardThreadNames) {
    if (name == fixed) return true;
  }
  return IsPreLoginThreadName(name);
}

}  // namespace app
