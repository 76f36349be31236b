// One line per event on stderr, written whole so lines of threads never mix.
// Safe from any thread. Never pass a password.
#pragma once

#include <string_view>

namespace kit {

// Writes "tarn: " + the formatted text + "\n" in a single write.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Silences (or re-enables) logging, for tests that provoke failures on purpose.
void SetLogEnabled(bool enabled);

}  // namespace kit
