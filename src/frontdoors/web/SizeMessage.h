// The page's one word to the board: its terminal's size, sent in a
// WebSocket text message {"cols":C,"rows":R} on connect and on every
// resize (keys travel in binary messages). Pure code, safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace frontdoors::web {

// Reads a size message: a JSON object with exactly the members "cols" and
// "rows", in either order, each a whole number from 0 to 65535 (0: not
// known), white space allowed between tokens. False for anything else,
// which the relay ignores; *cols and *rows are then left as they were.
bool ParseSizeMessage(std::string_view text, uint16_t* cols, uint16_t* rows);

}  // namespace frontdoors::web
