// The key reader of a connection: turns the bytes a caller sends into keys.
//
// Receives up to kBufferSize bytes per system call and hands them out one at
// a time. Telnet commands are swallowed (and answered, see CTelnetFilter);
// DEL (127) is a backspace (8), as most terminals send it for that key; the
// other bytes below 7 and above 126 are dropped; a CR is a line end
// (returned as LF) at once, and a LF or NUL right after a CR is dropped, so
// CR LF, CR NUL and a bare CR each give exactly one line end and lose no key.
//
// The sequences a terminal sends for its cursor, editing and function keys
// are dropped whole, however they were split across reads: CSI (ESC '[',
// parameter and intermediate bytes, one final byte), the Linux console's
// ESC '[' '[' and one byte, and SS3 (ESC 'O', parameters, one final byte). A
// control byte inside one ends it and counts as typed. An ESC that no '[' or
// 'O' follows within kEscapeWaitUsecs is a key of its own, as is the key
// after it.
//
// Used by one connection looper; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/NetEndpoint.h"
#include "net/TelnetFilter.h"

namespace net {

class CKeyReader {
 public:
  static constexpr size_t kBufferSize = 512;
  // How long an ESC at the end of what was received waits for the rest of a
  // sequence: a terminal sends a key's sequence in one write.
  static constexpr int64_t kEscapeWaitUsecs = 500'000;

  explicit CKeyReader(bool telnetOffered) : fTelnet(telnetOffered) {}

  // The next key, or 0 when the endpoint gives no more data (hang-up, receive
  // error, receive timeout or a stop of the calling thread; see LastStatus).
  // Telnet answers are sent on the endpoint as they arise; one that cannot be
  // sent whole also gives 0, with LastStatus kError.
  char GetChar(kit::NetEndpoint& endpoint);
  // Why the last receive returned nothing.
  kit::ReceiveStatus LastStatus() const { return fStatus; }
  // What the telnet commands read so far told: the window size reported.
  const CTelnetFilter& Telnet() const { return fTelnet; }

  // Hands over the bytes received but not yet read as keys, unfiltered (a
  // key read past a lone ESC first), and forgets them along with any
  // sequence begun.
  std::string TakePending();

 private:
  // Where a key sequence stands: an ESC read; ESC '[' read; ESC '[' '['
  // read (one byte ends it); inside the parameters of a CSI or SS3.
  enum class Escape { kNone, kEscape, kCsiFirst, kLinuxKey, kBody };

  // The next byte after the telnet filter and the line-end and dropping
  // rules, waiting up to waitUsecs (-1: the endpoint's timeout) for one;
  // -1 when none came.
  int NextByte(kit::NetEndpoint& endpoint, int64_t waitUsecs);
  // Takes byte into the sequence begun; false when it is no part of one and
  // stands as a key.
  bool InSequence(int byte);

  CTelnetFilter fTelnet;
  char fBuffer[kBufferSize];
  size_t fNext = 0;
  size_t fEnd = 0;
  bool fAfterCr = false;
  Escape fEscape = Escape::kNone;
  int fHeld = -1;  // the key read past a lone ESC, given next
  kit::ReceiveStatus fStatus = kit::ReceiveStatus::kData;
};

}  // namespace net
