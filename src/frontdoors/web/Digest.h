// SHA-1 and base64, as the WebSocket handshake needs them for
// Sec-WebSocket-Accept (RFC 6455 section 4.2.2). Pure functions, safe from
// any thread.
#pragma once

#include <string>
#include <string_view>

namespace frontdoors {

// The 20-byte SHA-1 digest of data (FIPS 180-4).
std::string Sha1(std::string_view data);
// data in base64 with padding (RFC 4648 section 4).
std::string Base64(std::string_view data);

}  // namespace frontdoors
