// The telnet filter's window size: the reports it takes and the ones it
// leaves, byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/TelnetFilter.h"
#include "protocol/Telnet.h"

namespace net::test {
namespace {

// Takes ints because 255 does not fit a signed char, and appends byte by byte so that zero bytes
// stay in the string.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += char(v);
  return out;
}

// Feeds bytes one at a time; every one must belong to a telnet command.
void FeedAll(CTelnetFilter& filter, const std::string& bytes) {
  // One answer string gathers whatever the filter adds over the whole report, so the single check
  // below covers every byte.
  std::string answer;
  for (char c : bytes) EXPECT_FALSE(filter.Feed(uint8_t(c), &answer));
  EXPECT_EQ(answer, "") << "a size report is never answered";
}

TEST(TelnetFilterTest, WindowSizeReports) {
  using F = CTelnetFilter;
  const std::string sb = Bytes({255, F::kSb, F::kNaws});
  const std::string se = Bytes({255, F::kSe});
  static const struct {
    const char* name;
    std::vector<std::string> reports;  // sent in order
    // Each size is two bytes, high byte first, with a 255 inside it sent twice: 1, 44 is 1 * 256 +
    // 44 = 300, and 0, 255, 255 is 255.
    int32_t width;
    int32_t height;
  } cases[] = {
      {"none", {}, 0, 0},
      {"40x20", {sb + Bytes({0, 40, 0, 20}) + se}, 40, 20},
      {"a later report replaces it",
       {sb + Bytes({0, 40, 0, 20}) + se, sb + Bytes({0, 100, 0, 30}) + se},
       100,
       30},
      {"high bytes and an escaped 255", {sb + Bytes({1, 44, 0, 255, 255}) + se}, 300, 255},
      {"0 is not known", {sb + Bytes({0, 40, 0, 20}) + se, sb + Bytes({0, 0, 0, 30}) + se}, 0, 30},
      {"three size bytes are no report",
       {sb + Bytes({0, 40, 0, 20}) + se, sb + Bytes({0, 50, 0}) + se},
       40,
       20},
      {"five size bytes are no report", {sb + Bytes({0, 50, 0, 20, 7}) + se}, 0, 0},
      {"another option's subnegotiation",
       {Bytes({255, F::kSb, 24, 0, 40, 0, 20, 255, F::kSe})},
       0,
       0},
      {"as the front doors write it", {telnet::SizeReport(255, 65535)}, 255, 65535},
  };
  for (const auto& c : cases) {
    // A new filter for each case, so a size left by one case cannot pass for the result of the
    // next.
    CTelnetFilter filter;
    for (const std::string& report : c.reports) FeedAll(filter, report);
    EXPECT_EQ(filter.Width(), c.width) << c.name;
    EXPECT_EQ(filter.Height(), c.height) << c.name;
    // Data after a report is data again.
    std::string answer;
    // Fails if the filter still takes itself to be inside a subnegotiation, which matters most
    // after the reports it ignores.
    EXPECT_TRUE(filter.Feed('k', &answer)) << c.name;
  }
}

// Checks the writer against literal bytes, since a round trip through the filter would miss a
// mistake both sides share.
TEST(TelnetFilterTest, SizeReportBytes) {
  using F = CTelnetFilter;
  static const struct {
    int32_t width;
    int32_t height;
    // Sizes are clamped to 0 through 65535 before they are split: 70000 becomes 65535, two 255
    // bytes each doubled, and -3 becomes 0.
    std::string bytes;
  } cases[] = {
      {80, 24, Bytes({255, F::kSb, F::kNaws, 0, 80, 0, 24, 255, F::kSe})},
      {255, 511, Bytes({255, F::kSb, F::kNaws, 0, 255, 255, 1, 255, 255, 255, F::kSe})},
      {70000, -3, Bytes({255, F::kSb, F::kNaws, 255, 255, 255, 255, 0, 0, 255, F::kSe})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(telnet::SizeReport(c.width, c.height), c.bytes) << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace net::test
