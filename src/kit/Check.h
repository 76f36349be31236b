// Checks of the contracts that headers state, such as which thread may call a
// function. Active when the build defines TARN_DCHECK, which every build type
// does (CMake option TARN_DCHECK, on by default); without it the condition is
// compiled but never evaluated.
#pragma once

#if defined(TARN_DCHECK)
#define KIT_DCHECK_IS_ON 1
#else
#define KIT_DCHECK_IS_ON 0
#endif

namespace kit {

// Logs the failed condition with its place and aborts the process.
[[noreturn]] void CheckFailed(const char* file, int line, const char* condition);

// Marks the calling thread as one that must never do slow work (a password
// hash): a looper every caller waits on. Functions that are slow check
// SlowWorkAllowedHere().
void ForbidSlowWorkOnThisThread();
bool SlowWorkAllowedHere();

}  // namespace kit

#define KIT_DCHECK(condition)                             \
  do {                                                    \
    if (KIT_DCHECK_IS_ON && !(condition)) {               \
      ::kit::CheckFailed(__FILE__, __LINE__, #condition); \
    }                                                     \
  } while (0)
