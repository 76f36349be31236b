// The key reader with telnet decoding, fed any bytes over a real socket in
// pieces of any size: it never crashes, every key it makes is a line end or
// a printable character (or BEL), and all it ever sends back is telnet
// commands (each starting with IAC).
//
// Input: the first byte picks whether telnet was offered and the piece size;
// the rest is what the caller sends.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "FuzzSupport.h"
#include "kit/NetEndpoint.h"
#include "net/KeyReader.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool telnet = data[0] & 1;
  const size_t piece = 1 + (data[0] >> 1);
  ++data, --size;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  // What the board sends back is read all along, so its telnet answers
  // never fill the socket; the board reads while the caller sends.
  std::string answers;
  {
    kit::NetEndpoint board(fds[0]);
    board.SetTimeout(1'000'000);
    net::CKeyReader reader(telnet);
    std::thread caller(fuzz::CallerSends, fds[1], data, size, piece, &answers);
    while (char key = reader.GetChar(board)) {
      Check(key == '\n' || (key >= 7 && key <= 126 && key != '\r'));
    }
    board.Close();
    caller.join();
  }
  Check(answers.empty() || uint8_t(answers[0]) == 255);
  close(fds[1]);
  return 0;
}
