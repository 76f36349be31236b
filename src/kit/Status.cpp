/*
 * Builds the immutable state that copies of a failure share, and turns it into text for the logs.
 */
#include "kit/Status.h"

#include <cerrno>
#include <cstring>

namespace kit {

Status Status::Error(int code, std::string_view context) {
  return Status(std::make_shared<const State>(State{code, std::string(context)}));
}

Status Status::FromErrno(std::string_view context) {
  return Error(errno, context);
}

const std::string& Status::context() const noexcept {
  // Static because a reference is returned: an ok status has no state whose string could be lent.
  static const std::string kNone;
  return fState ? fState->context : kNone;
}

std::string Status::ToString() const {
  if (ok()) return "OK";
  if (fState->code == 0) return fState->context;
  const char* cause = std::strerror(fState->code);
  if (fState->context.empty()) return cause;
  return fState->context + ": " + cause;
}

}  // namespace kit
