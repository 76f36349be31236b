// Texts from other threads written while the caller's line is empty, and the
// record of the caller's current line that lets his prompt be shown again
// after them.
#include <algorithm>
#include <string>

#include "kit/Time.h"
#include "net/ConnectionThread.h"
#include "protocol/Connection.h"

namespace net {

namespace {

// More than any prompt takes; the rest of a longer line is not kept.
constexpr size_t kMaxLineTail = 1024;

}  // namespace

void CConnectionThread::NoteWritten(std::string_view bytes) {
  const size_t lineEnd = bytes.rfind('\n');
  if (lineEnd != std::string_view::npos) {
    fLineTail.clear();
    bytes.remove_prefix(lineEnd + 1);
    // The NUL that ends the line's piece belongs to that line.
    if (bytes.starts_with('\0')) bytes.remove_prefix(1);
  }
  fLineTail.append(bytes.substr(0, kMaxLineTail - std::min(fLineTail.size(), kMaxLineTail)));
}

char CConnectionThread::GetCharAtEmptyLine(std::string_view prompt, bool* failed) {
  KIT_DCHECK_ON_LOOPER();
  if (!fEndpoint) return 0;
  // A text written meanwhile is no input: the time the caller has to type
  // runs on through it.
  const int64_t timeout = fEndpoint->Timeout();
  const int64_t deadline = timeout < 0 ? -1 : kit::SystemTime() + timeout;
  // Whether a text queued already may end the wait: not once the message
  // at the head of the queue has been found to be no text.
  bool queuedToo = true;
  for (;;) {
    if (deadline >= 0) fEndpoint->SetTimeout(std::max<int64_t>(deadline - kit::SystemTime(), 0));
    // Keys received first are read first: the receive is ended by a message
    // only while no key waits.
    WatchArrivals(queuedToo);
    fEndpoint->SetInterruptible(true);
    const char key = GetChar();
    fEndpoint->SetInterruptible(false);
    fEndpoint->SetTimeout(timeout);
    UnwatchArrivals();
    if (key != 0 || fKeys.LastStatus() != kit::ReceiveStatus::kInterrupted) return key;
    kit::Message text;
    queuedToo = TakeNextIf(kSendString, &text);
    if (!queuedToo) continue;
    // A failed write has ended the connection (and answered the text).
    SendString(text);
    if (!fEndpoint || (!prompt.empty() && !WriteBytes(prompt))) {
      *failed = true;
      return 0;
    }
  }
}

}  // namespace net
