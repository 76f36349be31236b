/*
 * Reads the standard library's clocks as whole microsecond counts, dropping any finer fraction.
 */
#include "kit/Time.h"

#include <chrono>

namespace kit {

int64_t SystemTime() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t RealTimeClockUsecs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t RealTimeClock() {
  // Integer division drops the fraction: 1999999 microseconds give 1.
  return RealTimeClockUsecs() / 1000000;
}

}  // namespace kit
