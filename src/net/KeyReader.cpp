#include "net/KeyReader.h"

#include <algorithm>
#include <utility>

namespace net {

namespace {

constexpr int kEsc = 27;
constexpr int kDel = 127;
constexpr int kBackspace = 8;

// Receives as the endpoint does, but waits at most waitUsecs when that is
// not -1 (and shorter than the endpoint's own timeout).
size_t ReceiveWithin(kit::NetEndpoint& endpoint, char* buffer, size_t size, int64_t waitUsecs,
                     kit::ReceiveStatus* status) {
  if (waitUsecs < 0) return endpoint.Receive(buffer, size, status);
  const int64_t usual = endpoint.Timeout();
  endpoint.SetTimeout(usual >= 0 ? std::min(usual, waitUsecs) : waitUsecs);
  const size_t received = endpoint.Receive(buffer, size, status);
  endpoint.SetTimeout(usual);
  return received;
}

}  // namespace

char CKeyReader::GetChar(kit::NetEndpoint& endpoint) {
  for (;;) {
    const bool escaped = fEscape == Escape::kEscape;
    const int byte =
        fHeld >= 0 ? std::exchange(fHeld, -1) : NextByte(endpoint, escaped ? kEscapeWaitUsecs : -1);
    // A wait ended by a text for the caller's screen leaves an ESC pending:
    // the rest of its sequence may still come.
    if (escaped && byte < 0 && fStatus == kit::ReceiveStatus::kInterrupted) return 0;
    if (escaped && byte != '[' && byte != 'O') {
      // A lone ESC is a key as typed; what came after it is the next one.
      fEscape = Escape::kNone;
      fHeld = byte;
      return char(kEsc);
    }
    if (byte < 0) return 0;
    if (!InSequence(byte)) return char(byte);
  }
}

int CKeyReader::NextByte(kit::NetEndpoint& endpoint, int64_t waitUsecs) {
  for (;;) {
    if (fNext == fEnd) {
      fNext = fEnd = 0;
      fEnd = ReceiveWithin(endpoint, fBuffer, sizeof fBuffer, waitUsecs, &fStatus);
      if (fEnd == 0) return -1;
    }
    auto byte = uint8_t(fBuffer[fNext++]);
    std::string answer;
    bool data = fTelnet.Feed(byte, &answer);
    if (!answer.empty() && endpoint.Send(answer.data(), answer.size()) != ssize_t(answer.size())) {
      // A terminal that takes no answer takes no text either: report it like
      // a receive error, so a line being read ends the connection.
      fStatus = kit::ReceiveStatus::kError;
      return -1;
    }
    if (!data) continue;  // telnet command bytes are not keys, nor do they end a CR pair
    bool afterCr = fAfterCr;
    fAfterCr = false;
    if (afterCr && (byte == '\n' || byte == 0)) continue;
    if (byte == kDel) return kBackspace;
    if (byte < 7 || byte > 126) continue;
    if (byte == '\r') {
      fAfterCr = true;
      return '\n';
    }
    return byte;
  }
}

bool CKeyReader::InSequence(int byte) {
  switch (fEscape) {
    case Escape::kNone:
      break;
    case Escape::kEscape:  // GetChar lets only '[' and 'O' through
      fEscape = byte == '[' ? Escape::kCsiFirst : Escape::kBody;
      return true;
    case Escape::kCsiFirst:
      if (byte == '[') {
        fEscape = Escape::kLinuxKey;
        return true;
      }
      [[fallthrough]];
    case Escape::kBody:
      if (byte < 0x20) break;
      // Parameter and intermediate bytes go on; a final byte (0x40 to 0x7e)
      // ends the sequence.
      if (byte >= 0x40) fEscape = Escape::kNone;
      return true;
    case Escape::kLinuxKey:
      if (byte < 0x20) break;
      fEscape = Escape::kNone;
      return true;
  }
  // A control byte ends a sequence begun and is read as typed; an ESC begins
  // a new one.
  fEscape = byte == kEsc ? Escape::kEscape : Escape::kNone;
  return byte == kEsc;
}

std::string CKeyReader::TakePending() {
  std::string pending;
  if (fHeld >= 0) pending += char(std::exchange(fHeld, -1));
  pending.append(fBuffer + fNext, fEnd - fNext);
  fNext = fEnd = 0;
  fEscape = Escape::kNone;
  return pending;
}

}  // namespace net
