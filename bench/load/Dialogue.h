// What a scripted caller sends and waits for in each step of its session.
//
// A step sends its keys and then answers what arrives: whenever the bytes
// received so far end with one of its rules' tails, the caller sends that
// rule's keys. The step ends at the room prompt, when the board closes the
// connection, or (for the bare echo) at a given tail. Text in keys and
// answers may hold "{name}" and "{password}", replaced by the caller's own.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace load {

struct Rule {
  std::string tail;  // the end of what has arrived, NULs and all
  std::string keys;  // the answer
};

enum class End {
  kRoomPrompt,  // "<line end><room name>> " as the board writes it
  kClosed,      // the board closes the connection
  kConnected,   // the TCP connection is established
  kTail,        // what has arrived ends with Step::endTail
};

struct Step {
  std::string name;
  bool connect = false;  // opens the connection; keys are not sent
  // Only for the callers the connect step before it failed: each connects
  // again, one caller at a time.
  bool retry = false;
  bool oneAtATime = false;               // a caller starts only when the one before is done
  std::chrono::milliseconds timeout{0};  // a caller's limit; 0: the run's
  std::string keys;
  std::vector<Rule> rules;
  End end = End::kRoomPrompt;
  std::string endTail;
  // Text which, seen anywhere in the step, makes it fail with that text as
  // the reason (checked in order when the step ends).
  std::vector<std::string> refusals;
  // Text which, seen in the step, is noted on its outcome without failing it.
  std::string note;
};

// True when received ends with a room prompt; *room gets the room's name
// without its leading spaces. The board writes a prompt as the pieces
// "  Lobby" and "> ", each followed by a NUL, after a line end.
bool EndsWithRoomPrompt(std::string_view received, std::string* room);

// Replaces "{name}" and "{password}" in text.
std::string Expand(std::string text, const std::string& name, const std::string& password);

// The session's steps one by one. Connect: until the first room prompt (the
// welcome banner's end). Login: "l", name, password until the room prompt.
// A command: its key until the next room prompt, refused when the board
// does not know the caller or the key. Logoff: "t", "y" until the board
// closes the connection.
Step ConnectStep();
Step LoginStep();
Step CommandStep(const std::string& name, const std::string& key);
Step LogoffStep();
// The timed session: connect (all at once, each caller allowed
// connectTimeout), reconnect (one at a time, the callers that connect left
// without a prompt), login, k, w, g, logoff.
std::vector<Step> SessionSteps(std::chrono::milliseconds connectTimeout);
// Account creation as a new caller does it (connecting one at a time), then
// logoff; a name that exists already is noted on the creation step.
std::vector<Step> CreationSteps();
// The session board benchmarks compare: connect, login, go to the room
// kPeerRoom, read its three newest posts one key at a time (each post of
// kPeerPostLines lines fills one page of 24, so a key at the more prompt
// shows the next), stop the listing, write one post in the editor and save
// it, logoff. tag makes the post's text unique to the run (with the
// caller's name); the steps "next post shown" and "post saved" are the ones
// the goals time.
inline constexpr const char* kPeerRoom = "Peer";
inline constexpr int kPeerPostLines = 21;
std::vector<Step> PeerSessionSteps(std::chrono::milliseconds connectTimeout,
                                   const std::string& tag);
// Made ready untimed, by one caller: the room kPeerRoom (kept when it exists)
// and three posts of kPeerPostLines lines in it, then logoff.
std::vector<Step> PeerSetupSteps();
// One caller's look at the room: connect, login, go to kPeerRoom, logoff;
// the goto step's bytes hold the room's message count.
std::vector<Step> PeerCountSteps();
// The count of messages the prompt shows in received ("N messages" or "1
// message"), the last one; -1 when there is none.
int MessageCount(const std::string& received);

// The bare echo: connect, then rounds of one short line and its echo.
Step EchoConnectStep();
Step EchoRoundStep();

}  // namespace load
