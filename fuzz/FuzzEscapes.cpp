// The escape filter: whatever one caller wrote, what reaches another
// caller's terminal holds no control byte but the line end and the tab, and
// no escape sequence but a colour or attribute one (ESC "[" digits and ";"
// then "m"); filtering twice changes nothing more.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dialogue/TerminalText.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string shown = dialogue::FilterEscapes(text);
  for (size_t i = 0; i < shown.size(); ++i) {
    const auto byte = uint8_t(shown[i]);
    if (byte == 0x1b) {
      // Only ESC [ [0-9;]* m.
      size_t j = i + 1;
      Check(j < shown.size() && shown[j] == '[');
      ++j;
      while (j < shown.size() && (std::isdigit(uint8_t(shown[j])) || shown[j] == ';')) ++j;
      Check(j < shown.size() && shown[j] == 'm');
      i = j;
      continue;
    }
    Check(byte >= 32 || byte == '\n' || byte == '\t' || byte == '\r');
  }
  Check(dialogue::FilterEscapes(shown) == shown);
  return 0;
}
