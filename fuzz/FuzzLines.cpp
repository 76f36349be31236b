// Line input in every mode, through a real connection looper over a socket:
// any bytes, arriving in pieces of any size, then a hang-up. The looper
// never crashes, a line never passes its cap, in password mode nothing
// typed is shown, and nothing reaches the terminal but what the board
// writes itself (printable characters, line ends, NULs, backspaces, the
// bell, telnet commands) and the keys it echoes.
//
// Input: the first byte picks the mode and the piece size; the rest is what
// the caller sends.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "FuzzSupport.h"
#include "kit/Log.h"
#include "kit/Looper.h"
#include "kit/Message.h"
#include "kit/NetEndpoint.h"
#include "net/ConnectionThread.h"
#include "protocol/Connection.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr int32_t kModes[] = {IO_NORMAL,      IO_PASSWORD, IO_TEXT,  IO_COMMAND,
                              IO_EDITCOMMAND, IO_YESNO,    IO_NUMBER};

// The bytes the board wrote, telnet commands taken out.
std::string WithoutTelnet(const std::string& out) {
  std::string kept;
  for (size_t i = 0; i < out.size(); ++i) {
    if (uint8_t(out[i]) != 255) {
      kept += out[i];
      continue;
    }
    const uint8_t command = i + 1 < out.size() ? uint8_t(out[i + 1]) : 0;
    i += command >= 251 && command <= 254 ? 2 : 1;  // WILL/WONT/DO/DONT take an option
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (kit::SetLogEnabled(false), true);
  (void)quiet;
  if (size == 0) return 0;
  const int32_t mode = kModes[(data[0] & 7) % 7];
  const size_t piece = 1 + (data[0] >> 3);
  const bool telnet = data[0] & 128;
  ++data, --size;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  auto endpoint = std::make_unique<kit::NetEndpoint>(fds[0]);
  endpoint->SetTimeout(2'000'000);
  endpoint->SetSendTimeout(2'000'000);
  auto connection = kit::StartLooper<net::CConnectionThread>(
      "0", std::move(endpoint), "NewConnection0", net::ConnectionPeers{}, telnet);
  std::string out;
  std::thread caller(fuzz::CallerSends, fds[1], data, size, piece, &out);
  kit::Message request(net::kGetString);
  request.AddInt32(net::kFieldEnum, mode);
  kit::Message reply =
      connection->GetMessenger().SendMessage(std::move(request), nullptr, 10'000'000);
  const std::string line = reply.FindString(net::kFieldString);
  Check(line.size() <= (mode == IO_TEXT ? net::kMaxText : net::kMaxLine));
  connection->Quit();
  connection.reset();
  caller.join();
  close(fds[1]);
  // Besides its own text, the board shows the keys it echoes, nothing else.
  const std::string shown = WithoutTelnet(out);
  const std::string typed(reinterpret_cast<const char*>(data), size);
  for (char c : shown) {
    const auto byte = uint8_t(c);
    Check(byte == 0 || byte == 7 || byte == 8 || byte == '\r' || byte == '\n' ||
          (byte >= 32 && byte <= 126) || typed.find(c) != std::string::npos);
  }
  // A password's keys are never shown: at most the line end.
  if (mode == IO_PASSWORD) {
    Check(shown.find_first_not_of(std::string("\r\n\0", 3)) == std::string::npos);
  }
  return 0;
}
