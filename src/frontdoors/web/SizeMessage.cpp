#include "frontdoors/web/SizeMessage.h"

#include <optional>

namespace frontdoors::web {

namespace {

// A cursor over the message's bytes that reads its few JSON tokens.
class Tokens {
 public:
  explicit Tokens(std::string_view text) : fText(text) {}

  bool Take(char c) {
    SkipSpace();
    if (fAt >= fText.size() || fText[fAt] != c) return false;
    ++fAt;
    return true;
  }
  // A member name: a string without escapes (the two names have none).
  std::optional<std::string_view> Name() {
    if (!Take('"')) return std::nullopt;
    const size_t end = fText.find_first_of("\"\\", fAt);
    if (end == std::string_view::npos || fText[end] != '"') return std::nullopt;
    std::string_view name = fText.substr(fAt, end - fAt);
    fAt = end + 1;
    return name;
  }
  // A JSON number that is a whole number up to 65535: digits without a
  // leading zero, no sign, fraction or exponent.
  std::optional<uint16_t> Size() {
    SkipSpace();
    const size_t begin = fAt;
    uint32_t value = 0;
    while (fAt < fText.size() && fText[fAt] >= '0' && fText[fAt] <= '9') {
      value = value * 10 + uint32_t(fText[fAt++] - '0');
      if (value > 0xffff) return std::nullopt;
    }
    const size_t digits = fAt - begin;
    if (digits == 0 || (digits > 1 && fText[begin] == '0')) return std::nullopt;
    if (fAt < fText.size() && (fText[fAt] == '.' || fText[fAt] == 'e' || fText[fAt] == 'E')) {
      return std::nullopt;
    }
    return uint16_t(value);
  }
  bool AtEnd() {
    SkipSpace();
    return fAt == fText.size();
  }

 private:
  void SkipSpace() {
    while (fAt < fText.size() &&
           (fText[fAt] == ' ' || fText[fAt] == '\t' || fText[fAt] == '\n' || fText[fAt] == '\r')) {
      ++fAt;
    }
  }

  std::string_view fText;
  size_t fAt = 0;
};

}  // namespace

bool ParseSizeMessage(std::string_view text, uint16_t* cols, uint16_t* rows) {
  Tokens tokens(text);
  std::optional<uint16_t> gotCols, gotRows;
  if (!tokens.Take('{')) return false;
  for (int member = 0; member < 2; ++member) {
    if (member > 0 && !tokens.Take(',')) return false;
    std::optional<std::string_view> name = tokens.Name();
    if (!name || !tokens.Take(':')) return false;
    std::optional<uint16_t>& slot = *name == "cols" ? gotCols : gotRows;
    if ((*name != "cols" && *name != "rows") || slot) return false;
    slot = tokens.Size();
    if (!slot) return false;
  }
  if (!tokens.Take('}') || !tokens.AtEnd()) return false;
  *cols = *gotCols;
  *rows = *gotRows;
  return true;
}

}  // namespace frontdoors::web
