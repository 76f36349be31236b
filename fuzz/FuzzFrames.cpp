// The WebSocket frame reader: any bytes a browser sends after the
// handshake, fed whole and in pieces. The events are the same however the
// bytes are split, nothing follows a failure or a close, no data event is
// larger than a frame may be, and the reader never holds more than one
// frame and the last piece.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "frontdoors/web/WebFrame.h"

namespace {

bool Same(const std::vector<frontdoors::ws::FrameEvent>& a,
          const std::vector<frontdoors::ws::FrameEvent>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].payload != b[i].payload || a[i].code != b[i].code) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the piece size; a small frame limit reaches the
  // bound's checks without megabytes of input.
  const size_t piece = size_t(data[0] % 31) + 1;
  const size_t limit = 200;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  frontdoors::ws::FrameReader whole(limit);
  std::vector<frontdoors::ws::FrameEvent> once;
  whole.Feed(bytes, &once);

  frontdoors::ws::FrameReader split(limit);
  std::vector<frontdoors::ws::FrameEvent> pieces;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    split.Feed(bytes.substr(at, piece), &pieces);
    fuzz::Check(split.Pending() <= limit + 14 + piece);
  }
  fuzz::Check(Same(once, pieces));
  for (size_t i = 0; i < once.size(); ++i) {
    const auto& event = once[i];
    const bool last = event.kind == frontdoors::ws::FrameEvent::Kind::kFailed ||
                      event.kind == frontdoors::ws::FrameEvent::Kind::kClose;
    fuzz::Check(!last || i + 1 == once.size());
    fuzz::Check(event.kind != frontdoors::ws::FrameEvent::Kind::kData ||
                event.payload.size() <= limit);
  }
  return 0;
}
