// The door message decoder: any bytes a door sends as one message. A
// refused message leaves the target untouched; an accepted one is exactly
// what the encoder writes for it, so nothing outside the format gets in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kit/FlatMessage.h"
#include "kit/Message.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kit::Message message(kit::Code("untd"));
  message.AddString("Sentinel", "kept");
  if (kit::Unflatten(bytes, &message)) {
    Check(kit::Flatten(message) == bytes);
  } else {
    Check(message.what == kit::Code("untd") && message.FindString("Sentinel") == "kept");
  }
  return 0;
}
