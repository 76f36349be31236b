#include "kit/Log.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace kit {

namespace {
std::atomic<bool> gEnabled{true};
}

void SetLogEnabled(bool enabled) {
  gEnabled.store(enabled);
}

void Log(const char* format, ...) {
  if (!gEnabled.load()) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  std::string line = "tarn: ";
  line.append(text, std::min<size_t>(size_t(n), sizeof text - 1));
  line += '\n';
  ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

}  // namespace kit
