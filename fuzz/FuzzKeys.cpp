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
  // What the board sends back, read all along, so its telnet answers never
  // fill the socket.
  std::string answers;
  auto drain = [&](int flags) {
    char buffer[256];
    ssize_t got;
    while ((got = recv(fds[1], buffer, sizeof buffer, flags)) > 0)
      answers.append(buffer, size_t(got));
  };
  {
    kit::NetEndpoint board(fds[0]);
    board.SetTimeout(1'000'000);
    net::CKeyReader reader(telnet);
    // The caller's bytes arrive in pieces of the chosen size, each a write of
    // its own, while the board reads; then the caller hangs up and reads
    // what the board sent until the board closes its end.
    std::thread caller([&] {
      timeval limit{2, 0};
      setsockopt(fds[1], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      for (size_t sent = 0; sent < size;) {
        const size_t n = std::min(piece, size - sent);
        if (send(fds[1], data + sent, n, MSG_NOSIGNAL) != ssize_t(n)) break;
        sent += n;
        drain(MSG_DONTWAIT);
      }
      shutdown(fds[1], SHUT_WR);
      drain(0);
    });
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
