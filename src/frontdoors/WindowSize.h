// How a front door tells the board its caller's terminal size: in band, in
// the caller's byte stream, as the telnet NAWS subnegotiation that the
// connection's telnet filter reads from every caller, whatever door it came
// by. Pure code, safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace frontdoors {

// IAC SB NAWS <cols hi> <cols lo> <rows hi> <rows lo> IAC SE, with a 255
// among the four size bytes doubled as telnet requires. 0 in either place
// means "not known": the board keeps what it has for that dimension.
std::string NawsReport(uint16_t cols, uint16_t rows);

}  // namespace frontdoors
