#include "kit/Log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace kit {

namespace {

std::atomic<bool> gEnabled{true};

// Callers may still look at errno after logging a failure.
struct KeepErrno {
  ~KeepErrno() { errno = saved; }
  int saved = errno;
};

// The formatted text, however long; false when the format cannot be applied.
bool Format(const char* format, va_list args, std::string* text) {
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(nullptr, 0, format, args);
  if (n > 0) {
    text->resize(size_t(n));
    // vsnprintf writes the closing NUL too; std::string keeps room for it.
    n = vsnprintf(text->data(), text->size() + 1, format, again);
  }
  va_end(again);
  return n >= 0;
}

void AppendEscaped(std::string_view text, std::string* line) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      line->append("\\\\");
    } else if (byte < 32 || byte == 127) {
      line->append({'\\', 'x', kHex[byte >> 4], kHex[byte & 15]});
    } else {
      line->push_back(c);
    }
  }
}

}  // namespace

void SetLogEnabled(bool enabled) {
  gEnabled.store(enabled);
}

void Log(const char* format, ...) {
  if (!gEnabled.load()) return;
  KeepErrno keep;
  va_list args;
  va_start(args, format);
  std::string text;
  bool formatted = Format(format, args, &text);
  va_end(args);
  if (!formatted) return;

  std::string line = "tarn: ";
  AppendEscaped(text, &line);
  line += '\n';
  // One write for the whole line; only a signal or a full pipe splits it.
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
}

}  // namespace kit
