// The key reader of a connection: turns the bytes a caller sends into keys.
//
// Receives up to kBufferSize bytes per system call and hands them out one at
// a time. Telnet commands are swallowed (and answered, see CTelnetFilter);
// bytes below 7 and above 126 are dropped; a CR is a line end (returned as
// LF) at once, and a LF or NUL right after a CR is dropped, so CR LF, CR NUL
// and a bare CR each give exactly one line end and lose no key.
//
// Used by one connection looper; not thread-safe.
#pragma once

#include <cstddef>
#include <string>

#include "kit/NetEndpoint.h"
#include "net/TelnetFilter.h"

namespace net {

class CKeyReader {
 public:
  static constexpr size_t kBufferSize = 512;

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

  // Hands over the bytes received but not yet read as keys, unfiltered, and
  // forgets them.
  std::string TakePending();

 private:
  CTelnetFilter fTelnet;
  char fBuffer[kBufferSize];
  size_t fNext = 0;
  size_t fEnd = 0;
  bool fAfterCr = false;
  kit::ReceiveStatus fStatus = kit::ReceiveStatus::kData;
};

}  // namespace net
