// Line input: the 'gstr' handler and command-key completion.
#include <string>

#include "net/Completion.h"
#include "net/ConnectionThread.h"
#include "protocol/Connection.h"

namespace net {

namespace {

constexpr char kLineFeed = '\n';
constexpr char kBackspace = '\b';

bool LowerCases(int32_t mode) {
  return mode == IO_COMMAND || mode == IO_EDITCOMMAND || mode == IO_YESNO;
}

void ToLower(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
}

// Whether one more ordinary key fits; an IO_TEXT input keeps room for the
// line feed that closes its last line.
bool HasRoom(const std::string& buffer, int32_t mode) {
  if (mode == IO_TEXT) return buffer.size() + 1 < kMaxText;
  return buffer.size() < kMaxLine;
}

// For the log line of a connection that gave no key.
const char* WhyNoKey(kit::ReceiveStatus status) {
  switch (status) {
    case kit::ReceiveStatus::kClosed:
      return "the caller hung up";
    case kit::ReceiveStatus::kTimeout:
      return "no input in time";
    case kit::ReceiveStatus::kStopped:
      return "stopped";
    default:
      return "receive or send error";
  }
}

}  // namespace

void CConnectionThread::GetString(kit::Message& request) {
  KIT_DCHECK_ON_LOOPER();
  int32_t mode = request.FindInt32(kFieldEnum);
  std::string buffer;
  fLineCount = 0;
  // The user thread reads again: any door visit is over.
  fHeldByDoor = false;
  for (;;) {
    char key = GetChar();
    if (key == 0) return LoseConnection(request, WhyNoKey(fKeys.LastStatus()));
    if (key != kLineFeed && key != kBackspace && !HasRoom(buffer, mode)) continue;
    if (mode != IO_PASSWORD && !Echo(std::string(1, key), mode)) {
      return LoseConnection(request, "write failed");
    }
    if (mode == IO_COMMAND && (key == ',' || key == ' ')) key = '.';
    if (key == kLineFeed) {
      if (mode == IO_TEXT && (buffer.empty() || buffer.back() != kLineFeed)) {
        buffer += kLineFeed;
        continue;
      }
      break;
    }
    if (key == kBackspace) {
      if (!buffer.empty()) buffer.pop_back();
      continue;
    }
    bool goesOn = true;
    if (mode != IO_NORMAL && mode != IO_TEXT) {
      bool ok = true;
      goesOn = CompleteCommand(buffer, mode, key, &ok);
      if (!ok) return LoseConnection(request, "write failed");
    }
    buffer += key;
    if (LowerCases(mode)) ToLower(buffer);
    if (mode == IO_COMMAND) {
      if (TakesArgument(buffer)) {
        mode = IO_NORMAL;
      } else {
        buffer = std::string(RewriteCommand(buffer));
      }
    }
    if (!goesOn) break;
  }
  kit::Message reply(0);
  reply.AddString(kFieldString, buffer);
  request.SendReply(std::move(reply));
}

bool CConnectionThread::CompleteCommand(const std::string& buffer, int32_t mode, char key,
                                        bool* ok) {
  Completion completion = LookupCompletion(buffer, mode, key);
  *ok = completion.text.empty() || Echo(completion.text, mode);
  return completion.goesOn;
}

}  // namespace net
