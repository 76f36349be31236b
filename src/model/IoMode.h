// The terminal mode sent with every line read from or written to a caller
// (message field "Enum"). Shared by the connection looper, the user thread and
// the user record; the values are part of the request protocol.
#pragma once

#include <cstdint>

enum iomode_enum : int32_t {
  IO_NORMAL = 0,       // echoed line; output lines count toward paging
  IO_PASSWORD = 1,     // nothing echoed
  IO_TEXT = 3,         // multi-line text ended by an empty line
  IO_COMMAND = 4,      // command keys with completion
  IO_EDITCOMMAND = 5,  // the message editor's command key
  IO_YESNO = 6,        // one-key yes or no
  IO_NUMBER = 7,       // digits
};
