// Line input: the 'gstr' handler and command-key completion.
#include <algorithm>
#include <string>
#include <utility>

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

// The most characters the input may hold: kMaxLine, or for a text its
// "Limit", never more than kMaxText.
size_t LimitOf(const kit::Message& request, int32_t mode) {
  if (mode != IO_TEXT) return kMaxLine;
  if (!request.HasInt32(kFieldLimit)) return kMaxText;
  return std::min(size_t(std::max(request.FindInt32(kFieldLimit), 0)), kMaxText);
}

// Whether one more ordinary key fits; an IO_TEXT input keeps room for the
// line feed that closes its last line.
bool HasRoom(const std::string& buffer, int32_t mode, size_t limit) {
  if (mode == IO_TEXT) return buffer.size() + 1 < limit;
  return buffer.size() < limit;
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
  const size_t limit = LimitOf(request, mode);
  std::string notice = request.FindString(kFieldNotice);
  // Keys dropped since the last line feed: the line they were typed on is
  // not empty, whatever the buffer shows, so its Enter does not end a text.
  bool dropped = false;
  std::string buffer;
  // The prompt's own texts, written as 'sstr' requests just before would be.
  if (request.HasOwned(kFieldTexts) &&
      WriteTexts(request, std::string_view(), IO_NORMAL) == Written::kFailed) {
    return LoseConnection(request, "write failed");
  }
  fLineCount = 0;
  // The user thread reads again: any door visit is over.
  fHeldByDoor = false;
  // The caller's line as the request found it: the prompt.
  const std::string prompt = fLineTail;
  for (;;) {
    // While nothing is typed on the current line, a chat message is written
    // at once; a line of keys dropped is no empty line.
    const bool lineEmpty = !dropped && (buffer.empty() || buffer.back() == kLineFeed);
    bool failed = false;
    char key = lineEmpty ? GetCharAtEmptyLine(buffer.empty() ? prompt : "", &failed) : GetChar();
    if (failed) return LoseConnection(request, "write failed");
    if (key == 0) return LoseConnection(request, WhyNoKey(fKeys.LastStatus()));
    if (key != kLineFeed && key != kBackspace && !HasRoom(buffer, mode, limit)) {
      dropped = true;
      if (!notice.empty() && !Echo(std::exchange(notice, ""), mode)) {
        return LoseConnection(request, "write failed");
      }
      continue;
    }
    if (mode != IO_PASSWORD && !Echo(std::string(1, key), mode)) {
      return LoseConnection(request, "write failed");
    }
    if (mode == IO_COMMAND && (key == ',' || key == ' ')) key = '.';
    if (key == kLineFeed) {
      if (mode != IO_TEXT) break;
      const bool lineStart = !buffer.empty() && buffer.back() == kLineFeed;
      if (!dropped && (lineStart || buffer.size() >= limit)) break;
      // A line typed wholly into a full text leaves nothing, not even its end.
      if (!(dropped && lineStart) && buffer.size() < limit) buffer += kLineFeed;
      dropped = false;
      continue;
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
