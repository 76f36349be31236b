// Output: the 'sstr' handler, word wrap and the more prompt.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "kit/Log.h"
#include "kit/Thread.h"
#include "net/ConnectionThread.h"
#include "protocol/Connection.h"
#include "protocol/Storage.h"

namespace net {

namespace {

constexpr int32_t kNoPaging = -1;
constexpr int32_t kDefaultWidth = 80;
// The least width and page length an account may set; a reported window
// smaller than that is taken as that.
constexpr int32_t kMinWidth = 20;
constexpr int32_t kMinPageLength = 1;
constexpr char kStopKey = 's';

std::string ToCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

std::string CConnectionThread::FormatString(std::string text, int32_t width) {
  if (width < 2) return text;
  const size_t length = text.size();
  int32_t column = 0;
  for (size_t pos = 0; pos < length; ++pos) {
    ++column;
    if (text[pos] == '\n') {
      column = 0;
      continue;
    }
    if (column < width) continue;
    // The line is full: break at its last space, or before this character.
    size_t space = text.find_last_of(" \n", pos);
    if (space != std::string::npos && text[space] == ' ') {
      text[space] = '\n';
      pos = space;
    } else {
      text.insert(pos, 1, '\n');
    }
    column = 0;
  }
  return text;
}

std::string CConnectionThread::Unpaged(std::string_view text) {
  const std::string out = ToCrLf(FormatString(std::string(text), kDefaultWidth));
  std::string bytes;
  for (size_t start = 0; start < out.size();) {
    const size_t end = std::min(out.find('\n', start), out.size() - 1) + 1;
    bytes.append(out, start, end - start);
    bytes += '\0';
    start = end;
  }
  return bytes;
}

void CConnectionThread::SendString(kit::Message& request) {
  KIT_DCHECK_ON_LOOPER();
  const uint64_t morePrompts = fMorePrompts;
  Written written =
      WriteTexts(request, request.FindString(kFieldString), request.FindInt32(kFieldEnum));
  if (written == Written::kFailed) return LoseConnection(request, "write failed");
  kit::Message reply(kit::kNone);
  reply.AddBool(kFieldContinue, written == Written::kAll);
  reply.AddBool(kFieldPaused, fMorePrompts != morePrompts);
  request.SendReply(std::move(reply));
}

auto CConnectionThread::WriteTexts(const kit::Message& request, std::string_view last, int32_t mode)
    -> Written {
  int32_t pageLength = kNoPaging;
  int32_t width = kDefaultWidth;
  request.FindInt32(kFieldPageLength, &pageLength);
  request.FindInt32(kFieldScreenWidth, &width);
  pageLength = SessionPageLength(pageLength);
  width = SessionWidth(width);
  // Each text is written as if it came alone, but their bytes are held and
  // sent together: a first screen is one send, not one for each of its texts.
  fGathering = true;
  Written written = Written::kAll;
  if (const auto* texts = request.FindOwned<std::vector<std::string>>(kFieldTexts)) {
    for (const std::string& text : *texts) {
      const Written one = WriteText(text, IO_NORMAL, pageLength, width);
      if (one == Written::kFailed) return EndGathering(Written::kFailed);
      if (one == Written::kStopped) written = one;
    }
  }
  const Written one = WriteText(last, mode, pageLength, width);
  return EndGathering(one == Written::kAll ? written : one);
}

auto CConnectionThread::EndGathering(Written written) -> Written {
  fGathering = false;
  // A write refused while gathering (a stopped looper) sends nothing more.
  if (written == Written::kFailed) fGathered.clear();
  if (!SendGathered()) return Written::kFailed;
  return written;
}

bool CConnectionThread::SendGathered() {
  if (fGathered.empty()) return true;
  return SendBytes(std::exchange(fGathered, std::string()));
}

int32_t CConnectionThread::SessionWidth(int32_t stored) const {
  const int32_t reported = fKeys.Telnet().Width();
  return reported > 0 ? std::max(reported, kMinWidth) : stored;
}

int32_t CConnectionThread::SessionPageLength(int32_t stored) const {
  // A text sent unpaged stays unpaged whatever the window.
  const int32_t reported = fKeys.Telnet().Height();
  if (stored == kNoPaging || reported <= 0) return stored;
  return std::max(reported, kMinPageLength);
}

auto CConnectionThread::WriteText(std::string_view text, int32_t mode, int32_t pageLength,
                                  int32_t width) -> Written {
  std::string out = ToCrLf(FormatString(std::string(text), width));
  // Every line goes out followed by a NUL, as the terminal has always been
  // sent it; the lines of one text are gathered and sent together, up to a
  // more prompt, so a long text costs one write instead of one per line.
  std::string gathered;
  gathered.reserve(out.size() + out.size() / 8 + 1);
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    end = end == std::string::npos ? out.size() : end + 1;
    gathered.append(out, start, end - start);
    gathered += '\0';
    if (out[end - 1] == '\n' && mode == IO_NORMAL) ++fLineCount;
    if (pageLength != kNoPaging && int64_t(fLineCount) >= int64_t(pageLength) - 1) {
      if (!WriteBytes(gathered)) return Written::kFailed;
      gathered.clear();
      fLineCount = 0;
      bool failed = false;
      char key = MorePrompt(&failed);
      if (failed) return Written::kFailed;
      if (key == kStopKey) return Written::kStopped;
    }
    start = end;
  }
  if (!gathered.empty() && !WriteBytes(gathered)) return Written::kFailed;
  return Written::kAll;
}

bool CConnectionThread::Echo(std::string_view text, int32_t mode) {
  return WriteText(text, mode, kNoPaging, kDefaultWidth) == Written::kAll;
}

bool CConnectionThread::WritePiece(std::string_view piece) {
  std::string bytes(piece);
  bytes += '\0';
  return WriteBytes(bytes);
}

bool CConnectionThread::WriteBytes(std::string_view bytes) {
  // A stopped looper thread (the forced end of a connection) writes no more.
  if (!fEndpoint || kit::ThisThread::StopRequested()) return false;
  if (fGathering) {
    fGathered.append(bytes);
    NoteWritten(bytes);
    return true;
  }
  const bool sent = SendBytes(bytes);
  NoteWritten(bytes);
  return sent;
}

bool CConnectionThread::SendBytes(std::string_view bytes) {
  if (fEndpoint && fEndpoint->Send(bytes.data(), bytes.size()) == ssize_t(bytes.size()))
    return true;
  kit::Log("connection %s (%s): write failed", Name().c_str(), fPeerAddress.c_str());
  return false;
}

char CConnectionThread::MorePrompt(bool* failed) {
  std::string prompt =
      PostToStorageThread(kit::Message(storage::kGetMorePrompt)).FindString(storage::kFieldMore);
  ++fMorePrompts;
  // Whatever is held goes out before the caller is waited for.
  if (!Echo(prompt, IO_NORMAL) || !SendGathered()) {
    *failed = true;
    return 0;
  }
  char key = GetChar();
  // The erasing sequence is written unwrapped: wrapping would turn one of its
  // spaces into a line break once the prompt is long enough.
  size_t n = prompt.size();
  std::string erase = std::string(n, '\b') + std::string(n, ' ') + std::string(n, '\b');
  if (!erase.empty() && !WritePiece(erase)) {
    *failed = true;
    return 0;
  }
  if (key == 's' || key == 'S') {
    if (!Echo("\n<display aborted>\n", IO_NORMAL)) *failed = true;
    return kStopKey;
  }
  return key;
}

}  // namespace net
