// Clocks.
#pragma once

#include <cstdint>

namespace kit {

// Monotonic clock in microseconds since an arbitrary start (uptimes, waits).
int64_t SystemTime();
// Wall clock in microseconds since 1970-01-01 00:00 UTC.
int64_t RealTimeClockUsecs();
// Wall clock in seconds since 1970-01-01 00:00 UTC.
int64_t RealTimeClock();

}  // namespace kit
