/*
 * Checks what Log writes to standard error, byte for byte. Each test points the descriptor at a
 * temporary file through CapturedStderr, logs, and compares everything the file then holds, prefix
 * and line end included.
 */
#include "kit/Log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace kit {
namespace {

// Points stderr at a temporary file for its lifetime; Take() hands back what
// was written so far.
class CapturedStderr {
 public:
  CapturedStderr() : fFile(tmpfile()), fSaved(dup(STDERR_FILENO)) {
    // Bytes still buffered in stderr must reach the old target before the descriptor is switched.
    fflush(stderr);
    if (fFile) dup2(fileno(fFile), STDERR_FILENO);
  }
  ~CapturedStderr() {
    dup2(fSaved, STDERR_FILENO);
    close(fSaved);
    if (fFile) fclose(fFile);
  }
  std::string Take() {
    std::string bytes;
    if (!fFile) return bytes;
    char buffer[4096];
    // The descriptor and fFile share one file offset, so reading to the end also puts it back
    // where the next write belongs.
    rewind(fFile);
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, fFile)) > 0;) bytes.append(buffer, n);
    return bytes;
  }

 private:
  FILE* fFile;
  int fSaved;
};

TEST(LogTest, EscapesControlBytesAndBackslashesButPassesUtf8) {
  static const struct {
    std::string name;
    std::string written;
  } cases[] = {
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
      {"ding\x07", "ding\\x07"},
      {"a\tb\rc\nd", "a\\x09b\\x0dc\\x0ad"},
      {"\x01\x1f\x7f ~", "\\x01\\x1f\\x7f ~"},
      // A typed "\x1b" stays apart from an escaped ESC.
      {"C:\\x1b", "C:\\\\x1b"},
      {"J\xc3\xbcrgen \xe2\x98\x83 \xff", "J\xc3\xbcrgen \xe2\x98\x83 \xff"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    CapturedStderr captured;
    Log("login: %s.", c.name.c_str());
    EXPECT_EQ(captured.Take(), "tarn: login: " + c.written + ".\n");
  }
}

TEST(LogTest, WritesALongLineWhole) {
  // The ESC follows 5000 plain bytes, so a line cut short would lose its escape.
  const std::string name = std::string(5000, 'n') + "\x1b";
  CapturedStderr captured;
  Log("account created: %s", name.c_str());
  Log("next");
  EXPECT_EQ(captured.Take(),
            "tarn: account created: " + std::string(5000, 'n') + "\\x1b\ntarn: next\n");
}

}  // namespace
}  // namespace kit
