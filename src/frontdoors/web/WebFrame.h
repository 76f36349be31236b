// The WebSocket frame codec (RFC 6455 section 5): frames written by the
// board (unmasked) or by a client (masked), and a reader of the frames a
// client sends that enforces the web door's bounds. Pure code without I/O,
// safe from any thread; a reader belongs to one connection's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace frontdoors::ws {

enum Opcode : uint8_t {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kClose = 0x8,
  kPing = 0x9,
  kPong = 0xa,
};

// Close codes (RFC 6455 section 7.4.1).
inline constexpr uint16_t kCloseNormal = 1000;
inline constexpr uint16_t kCloseGoingAway = 1001;
inline constexpr uint16_t kCloseProtocolError = 1002;
inline constexpr uint16_t kCloseTooBig = 1009;

// The largest payload of one frame a client may send: a terminal's keys
// never come near it, and the reader holds at most one frame.
inline constexpr size_t kMaxFramePayload = 64 * 1024;
// A control frame's payload limit (section 5.5).
inline constexpr size_t kMaxControlPayload = 125;

// One frame: fin, opcode, payload; mask is the client's key (4 bytes) or
// empty for a frame the board sends.
std::string EncodeFrame(uint8_t opcode, std::string_view payload, bool fin = true,
                        std::string_view mask = {});
// A close frame's payload: the code (big-endian), then the reason.
std::string ClosePayload(uint16_t code, std::string_view reason = {});

struct FrameHeader {
  bool fin = false;
  uint8_t rsv = 0;  // the three reserved bits
  uint8_t opcode = 0;
  bool masked = false;
  uint8_t mask[4] = {};
  uint64_t length = 0;
  size_t size = 0;  // bytes of the header itself: 2 to 14
};

// Reads the header at the start of bytes. False when bytes do not yet hold
// a whole header.
bool ParseFrameHeader(std::string_view bytes, FrameHeader* header);

// What a client's frames amount to, in the order they came.
struct FrameEvent {
  enum class Kind { kData, kText, kPing, kPong, kClose, kFailed } kind;
  // kData: terminal bytes (unmasked) of a binary message; kText: a whole
  // text message; kPing/kPong: the payload; kClose: the code (0 when the
  // client gave none) and reason; kFailed: why, for the log.
  std::string payload;
  // kClose: the client's code; kFailed: the code to close with.
  uint16_t code = 0;
};

// Takes a client's bytes as they arrive and turns them into events. Binary
// frames and their continuations pass on as bytes as soon as each frame is
// whole; a binary message is never held. A text message (a page's word to
// the board, not keys) is held until its last frame and passes on whole, as
// one event, even when empty. Everything the protocol
// forbids ends in one kFailed event, after which the reader takes nothing
// more: an unmasked frame, reserved bits, an unknown opcode, a continuation
// with no message begun or a new message inside one, a fragmented or
// oversized control frame, a close payload of one byte or a close code no
// endpoint may send (1002); a data frame, or a whole text message, over
// maxPayload (1009). After a kClose it takes nothing more either.
class FrameReader {
 public:
  explicit FrameReader(size_t maxPayload = kMaxFramePayload) : fMaxPayload(maxPayload) {}

  // Appends events for what bytes complete; false once the reader has
  // failed or seen a close (events then end with that kFailed or kClose).
  bool Feed(std::string_view bytes, std::vector<FrameEvent>* events);
  // Bytes held of frames not yet whole: a header is judged as soon as it is
  // whole, so this never exceeds one largest frame plus the last bytes fed.
  // A text message begun is held apart, up to maxPayload.
  size_t Pending() const { return fBuffer.size(); }

 private:
  // One whole frame (header and payload) into events; false when the reader
  // stops.
  bool TakeFrame(const FrameHeader& header, std::string_view frame,
                 std::vector<FrameEvent>* events);
  // A text frame's payload, held until the message's last frame.
  bool TakeText(std::string_view payload, bool fin, std::vector<FrameEvent>* events);
  bool Fail(uint16_t code, std::string why, std::vector<FrameEvent>* events);

  const size_t fMaxPayload;
  std::string fBuffer;
  bool fInMessage = false;  // a fragmented data message has begun
  bool fInText = false;     // ... and it is a text message, held in fText
  std::string fText;
  bool fDone = false;
};

}  // namespace frontdoors::ws
