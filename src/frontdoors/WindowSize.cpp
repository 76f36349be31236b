#include "frontdoors/WindowSize.h"

namespace frontdoors {

namespace {

// Telnet's bytes (RFC 854, RFC 1073): the doors sit below the connection
// and so write them without its telnet filter.
constexpr char kIac = char(255);
constexpr char kSb = char(250);
constexpr char kSe = char(240);
constexpr char kNaws = char(31);

void AppendSizeByte(std::string* out, uint8_t byte) {
  *out += char(byte);
  if (char(byte) == kIac) *out += kIac;
}

}  // namespace

std::string NawsReport(uint16_t cols, uint16_t rows) {
  std::string out = {kIac, kSb, kNaws};
  for (uint16_t value : {cols, rows}) {
    AppendSizeByte(&out, uint8_t(value >> 8));
    AppendSizeByte(&out, uint8_t(value));
  }
  out += kIac;
  out += kSe;
  return out;
}

}  // namespace frontdoors
