// Requests of a caller's connection looper: codes and field names.
#pragma once

#include <cstdint>

#include "kit/Message.h"

namespace net {

using kit::Code;

inline constexpr uint32_t kGetString =
    Code("gstr");  // "Enum" ["PageLength" "ScreenWidth"] -> 0 "String" | '_QRQ'
inline constexpr uint32_t kSendString =
    Code("sstr");  // "String" "Enum" ["PageLength" "ScreenWidth"] -> 'NONE' "Continue" | '_QRQ'
inline constexpr uint32_t kGetChar = Code("gcha");            // -> 'NONE' "Char"
inline constexpr uint32_t kGetEndpoint = Code("gend");        // -> the endpoint's hand-over reply
inline constexpr uint32_t kAbnormalTerminate = Code("ater");  // posted by the own user thread
inline constexpr uint32_t kAbnormalTerminateSilent = Code("atsi");  // from the console -> 'NONE'

inline constexpr const char* kFieldString = "String";
inline constexpr const char* kFieldEnum = "Enum";
inline constexpr const char* kFieldPageLength = "PageLength";
inline constexpr const char* kFieldScreenWidth = "ScreenWidth";
inline constexpr const char* kFieldContinue = "Continue";
inline constexpr const char* kFieldChar = "Char";

}  // namespace net
