#include "net/KeyReader.h"

namespace net {

char CKeyReader::GetChar(kit::NetEndpoint& endpoint) {
  for (;;) {
    if (fNext == fEnd) {
      fNext = fEnd = 0;
      fEnd = endpoint.Receive(fBuffer, sizeof fBuffer, &fStatus);
      if (fEnd == 0) return 0;
    }
    auto byte = uint8_t(fBuffer[fNext++]);
    std::string answer;
    bool data = fTelnet.Feed(byte, &answer);
    if (!answer.empty() && endpoint.Send(answer.data(), answer.size()) != ssize_t(answer.size())) {
      // A terminal that takes no answer takes no text either: report it like
      // a receive error, so a line being read ends the connection.
      fStatus = kit::ReceiveStatus::kError;
      return 0;
    }
    if (!data) continue;  // telnet command bytes are not keys, nor do they end a CR pair
    bool afterCr = fAfterCr;
    fAfterCr = false;
    if (afterCr && (byte == '\n' || byte == 0)) continue;
    if (byte < 7 || byte > 126) continue;
    if (byte == '\r') {
      fAfterCr = true;
      return '\n';
    }
    return char(byte);
  }
}

std::string CKeyReader::TakePending() {
  std::string pending(fBuffer + fNext, fEnd - fNext);
  fNext = fEnd = 0;
  return pending;
}

}  // namespace net
