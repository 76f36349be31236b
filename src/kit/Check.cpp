/*
 * Keeps a per-thread mark against slow work, which nothing here clears once set, and logs a failed
 * check before aborting the process.
 */
#include "kit/Check.h"

#include <cstdlib>

#include "kit/Log.h"

namespace kit {

namespace {
thread_local bool tSlowWorkForbidden = false;
}  // namespace

void ForbidSlowWorkOnThisThread() {
  tSlowWorkForbidden = true;
}

bool SlowWorkAllowedHere() {
  return !tSlowWorkForbidden;
}

void CheckFailed(const char* file, int line, const char* condition) {
  Log("check failed at %s:%d: %s", file, line, condition);
  std::abort();
}

}  // namespace kit
