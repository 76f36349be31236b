/*
 * Runs a loopback echo server: Start binds a port the system picks and launches the accepting
 * thread, which hands each connection to a detached thread of its own, and the destructor stops
 * and joins only the accepting one.
 */
#include "load/EchoServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace load {

EchoServer::~EchoServer() {
  if (fListener < 0) return;
  // Set before the shutdown, so that Accept, woken with an error, finds the flag and returns
  // without printing it.
  fStopping = true;
  // Wakes the blocked accept.
  shutdown(fListener, SHUT_RDWR);
  if (fThread.joinable()) fThread.join();
  close(fListener);
}

bool EchoServer::Start(std::string* error) {
  fListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fListener < 0 || bind(fListener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(fListener, SOMAXCONN) != 0 ||
      getsockname(fListener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    *error = std::string("echo server: ") + std::strerror(errno);
    return false;
  }
  fPort = ntohs(address.sin_port);
  fThread = std::thread([this] { Accept(); });
  return true;
}

void EchoServer::Accept() {
  while (!fStopping) {
    const int fd = accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (!fStopping)
        std::fprintf(stderr, "tarn-load: echo server accept: %s\n", std::strerror(errno));
      return;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread(Echo, fd).detach();
  }
}

void EchoServer::Echo(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes mean the caller hung up. A failed or short send also ends the connection, and
    // MSG_NOSIGNAL keeps a vanished caller from raising SIGPIPE.
    if (got <= 0 || send(fd, buffer, size_t(got), MSG_NOSIGNAL) != got) break;
  }
  close(fd);
}

}  // namespace load
