// The floor the board is measured against: a bare TCP server on loopback
// with one thread per connection, sending back every byte it receives.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace load {

class EchoServer {
 public:
  EchoServer() = default;
  // Closes the listener and waits for its thread; connection threads end
  // when their callers hang up.
  ~EchoServer();
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  // Listens on 127.0.0.1 at a free port; false with *error set on failure.
  bool Start(std::string* error);
  uint16_t Port() const { return fPort; }

 private:
  void Accept();
  static void Echo(int fd);

  int fListener = -1;
  uint16_t fPort = 0;
  std::atomic<bool> fStopping{false};
  std::thread fThread;
};

}  // namespace load
