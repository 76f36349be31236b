// The telnet bytes every caller's connection reads in-band, whatever
// transport the caller came by, and the window size report that tells the
// connection the caller's terminal size.
//
// A front door whose transport carries the terminal's size out of band (an
// SSH pty request, a web page's resize) writes SizeReport into the board's
// end of its socket pair, as a telnet client would send it; the connection's
// telnet filter reads it from every caller. Constants and pure code: safe
// from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace telnet {

inline constexpr uint8_t kIac = 255;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kSe = 240;
inline constexpr uint8_t kEcho = 1;
inline constexpr uint8_t kSuppressGoAhead = 3;
inline constexpr uint8_t kNaws = 31;

// IAC SB NAWS <width hi> <width lo> <height hi> <height lo> IAC SE for a
// window of width columns and height lines; a 255 among the four size bytes
// is doubled. Values above 65535 go as 65535, below 0 as 0 ("not known").
inline std::string SizeReport(int32_t width, int32_t height) {
  std::string report{char(kIac), char(kSb), char(kNaws)};
  for (int32_t value : {width, height}) {
    const auto size = uint16_t(value < 0 ? 0 : value > 0xffff ? 0xffff : value);
    for (uint8_t byte : {uint8_t(size >> 8), uint8_t(size & 0xff)}) {
      report += char(byte);
      if (byte == kIac) report += char(byte);
    }
  }
  return report + char(kIac) + char(kSe);
}

}  // namespace telnet
