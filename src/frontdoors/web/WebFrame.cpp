/*
 * Builds and reads WebSocket frames. FrameReader::Feed buffers the bytes that arrive, checks each
 * header as soon as it is complete, and hands each complete frame to TakeFrame, which unmasks it
 * and appends events; text goes on through TakeText, which joins fragments. A close frame or a
 * failure sets fDone, after which Feed takes nothing more. The reader accepts masked frames only,
 * as clients send them, while EncodeFrame can write either kind.
 */
#include "frontdoors/web/WebFrame.h"

#include <utility>

namespace frontdoors::ws {

namespace {

bool IsControl(uint8_t opcode) {
  return opcode & 0x8;
}

// Codes a close frame may carry (RFC 6455 section 7.4): the defined ones
// that are meant to be sent, and those registered or private (3000-4999).
bool IsSendableCloseCode(uint16_t code) {
  if (code >= 3000 && code <= 4999) return true;
  return code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006;
}

}  // namespace

// A mask of four bytes makes a masked frame; with any other size the payload goes out plain. The
// length takes the shortest form: up to 125 fits the second byte, 126 to 65535 takes two more
// bytes, anything larger eight.
std::string EncodeFrame(uint8_t opcode, std::string_view payload, bool fin, std::string_view mask) {
  std::string frame;
  frame.reserve(payload.size() + 14);
  frame += char((fin ? 0x80 : 0) | (opcode & 0x0f));
  const char maskBit = mask.size() == 4 ? char(0x80) : 0;
  if (payload.size() < 126) {
    frame += char(maskBit | char(payload.size()));
  } else if (payload.size() <= 0xffff) {
    frame += char(maskBit | 126);
    frame += char(payload.size() >> 8);
    frame += char(payload.size());
  } else {
    frame += char(maskBit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += char(uint64_t(payload.size()) >> shift);
  }
  if (!maskBit) return frame.append(payload);
  frame.append(mask);
  for (size_t i = 0; i < payload.size(); ++i) frame += char(payload[i] ^ mask[i % 4]);
  return frame;
}

std::string ClosePayload(uint16_t code, std::string_view reason) {
  std::string payload = {char(code >> 8), char(code)};
  return payload.append(reason);
}

// False means that more bytes are needed; header may then be partly filled and must not be used.
bool ParseFrameHeader(std::string_view bytes, FrameHeader* header) {
  if (bytes.size() < 2) return false;
  const auto byte = [&](size_t i) { return uint8_t(bytes[i]); };
  header->fin = byte(0) & 0x80;
  header->rsv = (byte(0) >> 4) & 0x7;
  header->opcode = byte(0) & 0x0f;
  header->masked = byte(1) & 0x80;
  uint64_t length = byte(1) & 0x7f;
  size_t at = 2;
  // A second byte of 0xfe means masked with a 16-bit length, so the header is 2 + 2 + 4 = 8 bytes.
  size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
  if (bytes.size() < at + extra + (header->masked ? 4 : 0)) return false;
  if (extra) {
    length = 0;
    for (size_t i = 0; i < extra; ++i) length = length << 8 | byte(at + i);
    at += extra;
  }
  header->length = length;
  for (int i = 0; i < 4; ++i) header->mask[i] = header->masked ? byte(at + i) : 0;
  header->size = at + (header->masked ? 4 : 0);
  return true;
}

bool FrameReader::Fail(uint16_t code, std::string why, std::vector<FrameEvent>* events) {
  fDone = true;
  fBuffer.clear();
  fText.clear();
  events->push_back({FrameEvent::Kind::kFailed, std::move(why), code});
  return false;
}

// False once a close frame or a failure has ended the reader; events of the frames before it stay
// in the list.
bool FrameReader::Feed(std::string_view bytes, std::vector<FrameEvent>* events) {
  if (fDone) return false;
  fBuffer.append(bytes);
  size_t at = 0;
  bool going = true;
  while (going) {
    FrameHeader header;
    std::string_view rest = std::string_view(fBuffer).substr(at);
    if (!ParseFrameHeader(rest, &header)) break;
    // Judged before the payload comes, so no more than one frame is held.
    if (!header.masked) return Fail(kCloseProtocolError, "unmasked frame", events);
    if (header.rsv) return Fail(kCloseProtocolError, "reserved bits set", events);
    const uint8_t op = header.opcode;
    if (op != kContinuation && op != kText && op != kBinary && op != kClose && op != kPing &&
        op != kPong) {
      return Fail(kCloseProtocolError, "unknown opcode " + std::to_string(op), events);
    }
    if (IsControl(op) && (!header.fin || header.length > kMaxControlPayload)) {
      return Fail(kCloseProtocolError, "fragmented or oversized control frame", events);
    }
    if (header.length > fMaxPayload) {
      return Fail(kCloseTooBig, "frame of " + std::to_string(header.length) + " bytes", events);
    }
    if (op == kContinuation && !fInMessage) {
      return Fail(kCloseProtocolError, "continuation without a message", events);
    }
    if ((op == kText || op == kBinary) && fInMessage) {
      return Fail(kCloseProtocolError, "new message inside a fragmented one", events);
    }
    if (rest.size() < header.size + header.length) break;
    going = TakeFrame(header, rest.substr(0, header.size + size_t(header.length)), events);
    at += header.size + size_t(header.length);
  }
  if (!going) {
    fBuffer.clear();
    return false;
  }
  // Whole frames go in one erase after the loop. The start of an unfinished one stays, and its
  // header is parsed again at the next call.
  fBuffer.erase(0, at);
  return true;
}

// The limit holds for the joined message too, so many small fragments cannot grow fText past
// fMaxPayload.
bool FrameReader::TakeText(std::string_view payload, bool fin, std::vector<FrameEvent>* events) {
  if (fText.size() + payload.size() > fMaxPayload) {
    return Fail(kCloseTooBig, "text message over " + std::to_string(fMaxPayload) + " bytes",
                events);
  }
  fText.append(payload);
  if (fin) events->push_back({FrameEvent::Kind::kText, std::exchange(fText, {})});
  return true;
}

bool FrameReader::TakeFrame(const FrameHeader& header, std::string_view frame,
                            std::vector<FrameEvent>* events) {
  std::string payload(frame.substr(header.size));
  for (size_t i = 0; i < payload.size(); ++i) payload[i] ^= char(header.mask[i % 4]);
  switch (header.opcode) {
    case kContinuation:
    case kText:
    case kBinary:
      // A continuation keeps the type of the frame that opened its message. Pings and pongs leave
      // fInText and fInMessage alone, so they may come between fragments: text "He", a ping, then
      // a final "llo" give a ping event and one text event "Hello".
      if (header.opcode != kContinuation) fInText = header.opcode == kText;
      fInMessage = !header.fin;
      if (fInText) return TakeText(payload, header.fin, events);
      // Binary fragments are passed on as they come, unjoined, and an empty one makes no event.
      if (!payload.empty()) events->push_back({FrameEvent::Kind::kData, std::move(payload)});
      return true;
    case kPing:
      events->push_back({FrameEvent::Kind::kPing, std::move(payload)});
      return true;
    case kPong:
      events->push_back({FrameEvent::Kind::kPong, std::move(payload)});
      return true;
    default:
      break;
  }
  // Only a close frame gets here, since Feed refuses unknown opcodes. An empty payload gives code
  // 0; bytes 03 e8 give 1000, and what follows them is the reason.
  if (payload.size() == 1) return Fail(kCloseProtocolError, "close payload of one byte", events);
  uint16_t code = 0;
  if (payload.size() >= 2) {
    code = uint16_t(uint8_t(payload[0]) << 8 | uint8_t(payload[1]));
    if (!IsSendableCloseCode(code)) {
      return Fail(kCloseProtocolError, "close code " + std::to_string(code), events);
    }
  }
  fDone = true;
  events->push_back({FrameEvent::Kind::kClose, payload.size() >= 2 ? payload.substr(2) : "", code});
  return false;
}

}  // namespace frontdoors::ws
