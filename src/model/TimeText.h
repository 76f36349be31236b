// The board's one way of showing a time: strftime "%y%h%e %T%p" in local
// time, e.g. "99Oct 6 14:05:09PM" (the 24-hour clock followed by AM/PM is
// intended). Safe from any thread; follows the process's TZ setting.
#pragma once

#include <cstdint>
#include <string>

namespace model {

// seconds since 1970-01-01 00:00 UTC as text; "" when the host cannot
// convert it (a year out of range).
std::string FormatBoardTime(int64_t seconds);

}  // namespace model
