// One line per event on stderr, written whole so lines of threads never mix.
// Safe from any thread. Never pass a password.
#pragma once

#include <string_view>

namespace kit {

// Writes "tarn: " + the formatted text + "\n" in a single write, of any
// length. The text may carry what callers typed (user names, room names), so
// it never reaches the sysop's terminal raw: every control byte (below 32,
// and 127) is written as "\x" and two lower-case hex digits, a backslash as
// "\\"; bytes from 128 up pass as they are, so UTF-8 names stay readable.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Silences (or re-enables) logging, for tests that provoke failures on purpose.
void SetLogEnabled(bool enabled);

}  // namespace kit
