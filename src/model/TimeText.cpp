#include "model/TimeText.h"

#include <ctime>

#include "kit/Mutex.h"

namespace model {

std::string FormatBoardTime(int64_t seconds) {
  static_assert(sizeof(time_t) >= sizeof(int64_t), "the board needs a 64-bit time_t");
  time_t when = time_t(seconds);
  struct tm local;
  {
    // localtime_r need not look at TZ again; tzset makes a changed zone
    // count. tzset replaces the C library's copy of TZ each time: callers on
    // several threads (two callers saving posts at once) take turns.
    static kit::Mutex zone;
    kit::MutexLock lock(zone);
    tzset();
    if (!localtime_r(&when, &local)) return "";
  }
  char text[64];
  size_t length = strftime(text, sizeof text, "%y%h%e %T%p", &local);
  return std::string(text, length);
}

}  // namespace model
