// Requests of a caller's connection looper: codes and field names.
//
// The connection looper (CConnectionThread) is the only code that touches a
// caller's socket; every other thread reaches the caller through these
// requests, sent to the looper's messenger.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/Code.h"

// The terminal mode sent with every line read from or written to a caller
// (field "Enum").
enum iomode_enum : int32_t {
  IO_NORMAL = 0,       // echoed line; output lines count toward paging
  IO_PASSWORD = 1,     // nothing echoed
  IO_TEXT = 3,         // multi-line text ended by an empty line
  IO_COMMAND = 4,      // command keys with completion
  IO_EDITCOMMAND = 5,  // the message editor's command key
  IO_YESNO = 6,        // one-key yes or no
  IO_NUMBER = 7,       // digits
};

namespace net {

using protocol::Code;

// Longest line read in every mode but IO_TEXT; further keys are dropped
// without echo.
inline constexpr size_t kMaxLine = 255;
// Longest text: an IO_TEXT input and a message as the editor keeps it (the
// most a record's counted string can hold).
inline constexpr size_t kMaxText = 9998;

// Reads one line in the mode "Enum" (iomode_enum). Reply: code 0 with
// "String", or the bare code '_QRQ' when the connection was lost (the looper
// then ends the connection).
//
// An IO_TEXT input holds at most "Limit" characters (missing, or more than
// kMaxText: kMaxText), the line feed that closes its last line included;
// other modes kMaxLine. Keys typed into a full input are dropped without
// echo, and "Notice", when given, is written once, at the first key dropped.
// Only an Enter on a line where nothing was typed ends a text: a line whose
// keys were all dropped is no empty line, and adds nothing to the text.
// While nothing is typed on the current line (a text's line just begun
// included), an 'sstr' that another thread posts meanwhile, such as a chat
// message, is written at once and followed by the prompt again (what the
// caller's line showed when the request came); keys already received are
// read first. While the caller types, it waits for the request's end; so
// it does at a more prompt, which is part of a text being written.
// "Texts", when given, are written first, as the same texts in 'sstr'
// requests of mode 0 sent just before would be: a prompt and its line read
// cost one request.
inline constexpr uint32_t kGetString = Code(
    "gstr");  // "Enum" ["PageLength" "ScreenWidth" "Limit" "Notice" "Texts"] -> 0 "String" | '_QRQ'
// Wraps, pages and writes "String". "Enum" defaults to 0, "PageLength" to -1
// (no paging), "ScreenWidth" to 80. Once the caller's client has reported its
// window's size (telnet NAWS, which the front doors send for theirs), the
// reported width and height (at least 20 columns and 1 line) replace
// "ScreenWidth" and a "PageLength" other than -1, until the next report.
// "Texts" (owned std::vector<std::string>), when given, are written before
// "String", each in mode 0 as if sent alone; the bytes of all of them go out
// in one send, up to a more prompt. "Continue" is false when the caller
// stopped any of them at a more prompt; "Paused" says whether a more prompt
// waited for the caller at all.
inline constexpr uint32_t kSendString =
    Code("sstr");  // "String" "Enum" ["PageLength" "ScreenWidth" "Texts"] -> 'NONE' "Continue"
                   // "Paused" | '_QRQ'
// Reads one key; "Char" is 0 when the connection gave no data in time. A
// caller who has hung up is answered with the bare '_QRQ' and the connection
// ends.
inline constexpr uint32_t kGetChar = Code("gcha");  // -> 'NONE' "Char" | '_QRQ'
// Hands out what a local program needs to reach the caller's socket:
// "Descriptor" (a kit::SharedFd, owned: a duplicate of the socket, -1 once
// closed), "PeerAddress" (numeric address and port) and "Pending" (bytes
// already received from the caller but not yet read as keys; the receiver of
// the reply takes them over). From then on the looper reads nothing from the
// socket ('gcha' answers "Char" 0 at once) until its user thread reads a line
// again; it keeps owning the socket and still writes to it.
inline constexpr uint32_t kGetEndpoint =
    Code("gend");  // -> 'NONE' "Descriptor" "PeerAddress" "Pending"
// Posted by the connection's own user thread: end the connection and tell
// the console the caller has left ('ncco').
inline constexpr uint32_t kAbnormalTerminate = Code("ater");
// From the console (kick, shutdown): end the connection without 'ncco';
// answered with 'NONE' once the socket is closed and the user thread stopped.
inline constexpr uint32_t kAbnormalTerminateSilent = Code("atsi");  // -> 'NONE'
// The quit request (kit::kQuitRequested, '_QRQ') posted to the looper ends the
// connection like 'ater'.
//
// Sets the name under which the connection names its caller to the console
// ("Username" of 'ncco') and renames the connection's user thread to match;
// the user thread sends it synchronously when the caller logs in. It starts
// as "NewConnection" followed by the connection number.
inline constexpr uint32_t kSetUserThreadName = Code("sutn");  // "Username" -> 'NONE'

inline constexpr const char* kFieldString = "String";
inline constexpr const char* kFieldEnum = "Enum";
inline constexpr const char* kFieldPageLength = "PageLength";
inline constexpr const char* kFieldScreenWidth = "ScreenWidth";
inline constexpr const char* kFieldContinue = "Continue";
inline constexpr const char* kFieldTexts = "Texts";    // owned std::vector<std::string>
inline constexpr const char* kFieldPaused = "Paused";  // bool
inline constexpr const char* kFieldLimit = "Limit";    // int32
inline constexpr const char* kFieldNotice = "Notice";  // string
inline constexpr const char* kFieldChar = "Char";
inline constexpr const char* kFieldUsername = "Username";
inline constexpr const char* kFieldDescriptor = "Descriptor";
inline constexpr const char* kFieldPeerAddress = "PeerAddress";
inline constexpr const char* kFieldPending = "Pending";

}  // namespace net
